// The game's sound on the desktop: the mixer opened with the player's
// volumes, and the clips the scene plays made with their files.
#pragma once

#include <memory>
#include <string>

#include "platform/audio.h"

namespace tb {

class Engine;
class MixerAudio;
class SettingsStore;

struct SoundSetup {
    // The player's own pieces, each named after its song's key (cradles.ogg …).
    std::string musicDir{};
};

class Sound {
public:
    // The mixer on the default device at these volumes, or the silent
    // stand-in (same timing) with one message saying why.
    Sound(const SoundSetup& setup, const AudioBackend::Volumes& volumes, SettingsStore& store);
    ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    AudioBackend& backend() { return *audio_; }
    // Null when silent.
    MixerAudio* mixer() { return mixer_; }

    // Every clip the scene plays, with its file and length, before the scene
    // is built: the scene then finds them made. Files are opened here, so
    // that starting a song never waits on the disk.
    void makeClips(Engine& engine);
    // Decodes the menus' piece, whose clip makeClips made: after the first
    // frame is shown, so start-up does not wait on it. Until then it is silent.
    void openMenuPiece();
    // Sound off or on again; kept in the settings store.
    void toggleMute();

private:
    std::string song(std::string_view key, float& length);

    SoundSetup setup_;
    SettingsStore& store_;
    std::unique_ptr<AudioBackend> audio_;
    MixerAudio* mixer_ = nullptr;
};

}  // namespace tb
