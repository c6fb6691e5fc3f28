#include "apps/common/sound.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "backends/headless/headless.h"
#include "backends/mixer/mixer_audio.h"
#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/settings.h"
#include "scene/names.h"

namespace tb {

namespace {

std::string contentFile(std::string_view name) {
    return std::string(TEMBRILO_CONTENT_DIR) + "/" + std::string(name) + ".ogg";
}

}  // namespace

Sound::Sound(const SoundSetup& setup, const AudioBackend::Volumes& volumes, SettingsStore& store)
    : setup_(setup), store_(store) {
    std::string why;
    std::unique_ptr<MixerAudio> mixer =
        MixerAudio::open({.musicVolume = volumes.music, .effectsVolume = volumes.effects, .mute = volumes.mute}, why);
    if (mixer) {
        mixer_ = mixer.get();
        audio_ = std::move(mixer);
    } else {
        std::fprintf(stderr, "tembrilo: no sound (%s); the game plays on silently\n", why.c_str());
        audio_ = std::make_unique<HeadlessAudio>();
        audio_->setVolumes(volumes);
    }
}

Sound::~Sound() = default;

// The player's file for a song when there is one that plays, else ours.
std::string Sound::song(std::string_view key, float& length) {
    std::string own = contentFile(key), why;
    length = şarkıBul(key)->klipSüresi();
    if (!setup_.musicDir.empty()) {
        namespace fs = std::filesystem;
        for (const char* ext : {".ogg", ".mp3", ".flac", ".wav"}) {
            fs::path file = fs::path(setup_.musicDir) / (std::string(key) + ext);
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) continue;
            double seconds = mixer_ ? mixer_->openMusic(file.string(), why) : -1;
            if (seconds > 0) {
                length = float(seconds);
                return file.string();
            }
            std::fprintf(stderr, "tembrilo: %s does not play (%s); %s plays its own piece\n", file.c_str(),
                         mixer_ ? why.c_str() : "there is no sound", std::string(key).c_str());
            break;
        }
    }
    if (mixer_ && mixer_->openMusic(own, why) < 0)
        std::fprintf(stderr, "tembrilo: the piece %s does not play (%s); that song is silent\n", own.c_str(),
                     why.c_str());
    return own;
}

void Sound::makeClips(Engine& engine) {
    for (const ŞarkıSatırı& ş : şarkılar) {
        float length = 0;
        std::string file = song(ş.anahtar, length);
        engine.clip(ş.anahtar, length, file);
    }
    // The effects' file names keep to ASCII; a one-shot's length is never read.
    for (auto [clip, file] : {std::pair{adlar::kesmeses, "kesmeses"}, std::pair{adlar::mayınses, "mayinses"},
                              std::pair{adlar::tokses, "tokses"}}) {
        std::string path = contentFile(file), why;
        if (mixer_ && !mixer_->openSound(path, why))
            std::fprintf(stderr, "tembrilo: the sound %s does not play (%s)\n", path.c_str(), why.c_str());
        engine.clip(clip, 0, path);
    }
    engine.clip(adlar::menuParçası, adlar::kMenuParçasıSüresi, contentFile(adlar::menuParçası));
}

void Sound::openMenuPiece() {
    // It loops decoded, so going round it waits on nothing.
    std::string menu = contentFile(adlar::menuParçası), why;
    if (mixer_ && !mixer_->openSound(menu, why))
        std::fprintf(stderr, "tembrilo: the menus' piece %s does not play (%s)\n", menu.c_str(), why.c_str());
}

void Sound::toggleMute() {
    AudioBackend::Volumes v = audio_->volumes();
    v.mute = !v.mute;
    audio_->setVolumes(v);
    store_.setInt(ayarlar::mute, v.mute ? 1 : 0);
}

}  // namespace tb
