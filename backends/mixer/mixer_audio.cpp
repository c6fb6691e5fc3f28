#include "backends/mixer/mixer_audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/trace.h"

namespace tb {

std::atomic<MixerAudio*> MixerAudio::current_{nullptr};

namespace {
constexpr int kChannels = 16;  // cuts can overlap: a burst of them must not cut each other off
// Kept from the one-shots: the looped clip's. Its fades move the channel's
// volume and the player's music volume is the chunk's, so neither undoes the other.
constexpr int kLoopChannel = 0;

int milliseconds(float seconds) { return std::max(0, int(std::lround(seconds * 1000))); }

int mixVolume(int percent, bool mute) { return mute ? 0 : std::clamp(percent, 0, 100) * MIX_MAX_VOLUME / 100; }
}  // namespace

std::unique_ptr<MixerAudio> MixerAudio::open(const MixerOptions& options, std::string& why) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = std::string("no audio: ") + SDL_GetError();
        return nullptr;
    }
    Mix_Init(MIX_INIT_OGG | MIX_INIT_MP3 | MIX_INIT_FLAC);
    // Any rate and layout the device prefers: the mixer converts.
    if (Mix_OpenAudioDevice(options.rate, AUDIO_S16SYS, 2, options.bufferFrames, nullptr,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE) != 0) {
        why = std::string("the audio device did not open: ") + Mix_GetError();
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    std::unique_ptr<MixerAudio> a(new MixerAudio());
    Uint16 format = 0;
    Mix_QuerySpec(&a->rate_, &format, &a->channels_);
    a->bytesPerFrame_ = int(SDL_AUDIO_BITSIZE(format) / 8) * a->channels_;
    Mix_AllocateChannels(kChannels + 1);
    Mix_ReserveChannels(1);
    a->setVolumes({options.musicVolume, options.effectsVolume, options.mute});
    current_ = a.get();
    Mix_HookMusicFinished(&MixerAudio::musicFinished);
    Mix_SetPostMix(&MixerAudio::postMix, a.get());
    return a;
}

MixerAudio::~MixerAudio() {
    Mix_SetPostMix(nullptr, nullptr);
    Mix_HookMusicFinished(nullptr);
    Mix_HaltMusic();
    Mix_HaltChannel(-1);
    current_ = nullptr;
    for (auto& [clip, m] : music_) Mix_FreeMusic(m);
    for (auto& [clip, c] : sounds_) Mix_FreeChunk(c);
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// On the mixer's thread, after each buffer is mixed.
void MixerAudio::postMix(void* self, uint8_t*, int len) {
    auto* a = static_cast<MixerAudio*>(self);
    int frames = len / a->bytesPerFrame_;
    a->bufferFrames_.store(frames, std::memory_order_relaxed);
    a->mixedFrames_.fetch_add(frames, std::memory_order_relaxed);
    int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (a->musicRunning_.load(std::memory_order_acquire) &&
        a->musicFrames_.fetch_add(frames, std::memory_order_relaxed) == 0)
        a->musicHeardAt_.store(now);
    a->lastMixAt_.store(now);
}

void MixerAudio::musicFinished() {
    if (MixerAudio* a = current_.load()) a->musicRunning_.store(false, std::memory_order_release);
}

double MixerAudio::openMusic(const std::string& path, std::string& why) {
    if (auto it = music_.find(path); it != music_.end()) return Mix_MusicDuration(it->second);
    Mix_Music* m = Mix_LoadMUS(path.c_str());
    if (!m) {
        why = Mix_GetError();
        return -1;
    }
    double length = Mix_MusicDuration(m);
    if (!(length > 0)) {
        Mix_FreeMusic(m);
        why = "its length cannot be read";
        return -1;
    }
    music_.emplace(path, m);
    return length;
}

bool MixerAudio::openSound(const std::string& path, std::string& why) {
    if (sounds_.count(path)) return true;
    Mix_Chunk* c = Mix_LoadWAV(path.c_str());
    if (!c) {
        why = Mix_GetError();
        return false;
    }
    sounds_.emplace(path, c);
    return true;
}

void MixerAudio::endOfFrame() {
    if (reported_ || bufferFrames_.load() == 0) return;
    reported_ = true;
    trace("audio", {{"rate", rate_}, {"channels", channels_}, {"buffer_frames", bufferFrames_.load()}});
}

void MixerAudio::applyVolumes(const Volumes& v) {
    Mix_VolumeMusic(mixVolume(v.music, v.mute));
    for (int c = 0; c <= kChannels; ++c)
        if (c != kLoopChannel) Mix_Volume(c, mixVolume(v.effects, v.mute));
    if (loopChunk_) Mix_VolumeChunk(loopChunk_, mixVolume(v.music, v.mute));
}

int MixerAudio::openVoice() {
    for (size_t i = 0; i < voices_.size(); ++i)
        if (!voices_[i].open) {
            voices_[i] = {true, nullptr};
            return int(i);
        }
    voices_.push_back({true, nullptr});
    return int(voices_.size() - 1);
}

void MixerAudio::closeVoice(int voice) {
    if (voice == musicVoice_) {
        musicRunning_ = false;
        Mix_HaltMusic();
        musicVoice_ = -1;
    }
    voices_.at(size_t(voice)) = {};
}

void MixerAudio::play(int voice, const Clip& clip, bool loop) {
    voices_.at(size_t(voice)).clip = &clip;
    auto it = music_.find(clip.source);
    if (it == music_.end()) return;  // never opened: silent, as a clip without a file is
    // Counting stops while the stream is switched, then starts from nothing.
    musicRunning_ = false;
    Mix_PlayMusic(it->second, loop ? -1 : 0);
    musicFrames_ = 0;
    musicHeardAt_ = 0;
    musicRunning_ = true;
    musicVoice_ = voice;
}

void MixerAudio::pause(int voice) {
    if (voice != musicVoice_) return;
    Mix_PauseMusic();
    musicRunning_ = false;
}

void MixerAudio::resume(int voice) {
    if (voice != musicVoice_ || !Mix_PausedMusic()) return;
    musicRunning_ = true;
    Mix_ResumeMusic();
}

bool MixerAudio::playing(int voice) const {
    return voice == musicVoice_ && Mix_PlayingMusic() && !Mix_PausedMusic();
}

double MixerAudio::position(int voice) const {
    if (voice != musicVoice_ || rate_ <= 0) return 0;
    return double(musicFrames_.load()) / rate_;
}

void MixerAudio::oneShot(int, const Clip& clip) {
    if (auto it = sounds_.find(clip.source); it != sounds_.end()) Mix_PlayChannel(-1, it->second, 0);
}

void MixerAudio::startLoop(const Clip& clip, float fadeIn) {
    if (loop() == &clip) return;
    auto it = sounds_.find(clip.source);
    if (it == sounds_.end()) return;  // never opened: silent
    loop_ = &clip;
    loopChunk_ = it->second;
    Mix_VolumeChunk(loopChunk_, mixVolume(volumes().music, volumes().mute));
    Mix_Volume(kLoopChannel, MIX_MAX_VOLUME);
    Mix_FadeInChannel(kLoopChannel, loopChunk_, -1, milliseconds(fadeIn));
}

void MixerAudio::stopLoop(float fadeOut) {
    loop_ = nullptr;
    if (!Mix_Playing(kLoopChannel) || Mix_FadingChannel(kLoopChannel) == MIX_FADING_OUT) return;
    // A fade from silence (a loop stopped as it starts) is none: the mixer leaves it playing.
    if (milliseconds(fadeOut) == 0 || Mix_FadeOutChannel(kLoopChannel, milliseconds(fadeOut)) == 0)
        Mix_HaltChannel(kLoopChannel);
}

const Clip* MixerAudio::loop() const {
    bool sounds = Mix_Playing(kLoopChannel) && Mix_FadingChannel(kLoopChannel) != MIX_FADING_OUT;
    return sounds ? loop_ : nullptr;
}

}  // namespace tb
