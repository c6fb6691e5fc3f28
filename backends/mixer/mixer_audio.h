// Real sound on SDL2_mixer: the music player streams one piece at a time
// from its file, one-shot sounds mix over it on their own channels, and the
// looped clip (the menus' piece) plays decoded on a channel kept for it.
//
// The music position is counted from what the mixer has really handed to the
// device (samples after each mix), never summed from frame times, so it
// cannot drift from what is heard. Files are opened when a clip is first
// prepared (the app prepares every clip before the first song), so starting
// a song only tells the mixer which stream to read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"

struct _Mix_Music;
struct Mix_Chunk;

namespace tb {

struct MixerOptions {
    int rate = 48000;
    // About 10 ms at 48 kHz: low enough that a cut is heard with the swing.
    int bufferFrames = 480;
    // Volumes 0..100 and mute, as the settings store keeps them.
    int musicVolume = 80, effectsVolume = 80;
    bool mute = false;
};

class MixerAudio final : public AudioBackend {
public:
    // Opens the default audio device; null with the reason when there is none.
    static std::unique_ptr<MixerAudio> open(const MixerOptions& options, std::string& why);
    ~MixerAudio() override;
    MixerAudio(const MixerAudio&) = delete;
    MixerAudio& operator=(const MixerAudio&) = delete;

    // What the device really took.
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    // Sample frames per device buffer, known once the mixer has run once (0 before).
    int bufferFrames() const { return bufferFrames_.load(); }

    // Opens a file as a music stream (clips whose source it is play it): its
    // length in seconds, or a negative value with the reason when it does not decode.
    double openMusic(const std::string& path, std::string& why);
    // Decodes a file whole, for one-shots and the looped clip.
    bool openSound(const std::string& path, std::string& why);


    int openVoice() override;
    void closeVoice(int voice) override;
    void play(int voice, const Clip& clip, bool loop) override;
    void pause(int voice) override;
    void resume(int voice) override;
    bool playing(int voice) const override;
    double position(int voice) const override;
    void oneShot(int voice, const Clip& clip) override;
    void startLoop(const Clip& clip, float fadeIn) override;
    void stopLoop(float fadeOut) override;
    const Clip* loop() const override;
    void advance(float) override {}
    // Says once, in a trace line, what the device took, as soon as it has mixed.
    void endOfFrame() override;

    // Sample frames of music handed to the device since the current piece started.
    int64_t musicFrames() const { return musicFrames_.load(); }
    // When the mixer first handed the device a buffer of the current piece
    // (std::chrono::steady_clock, nanoseconds), 0 until it has.
    int64_t musicHeardAt() const { return musicHeardAt_.load(); }
    // When the mixer last handed the device a buffer, on the same clock.
    int64_t lastMixAt() const { return lastMixAt_.load(); }
    // Total sample frames mixed since the device opened.
    int64_t mixedFrames() const { return mixedFrames_.load(); }

protected:
    void applyVolumes(const Volumes& v) override;

private:
    MixerAudio() = default;
    static void postMix(void* self, uint8_t* stream, int len);
    static void musicFinished();

    struct Voice {
        bool open = false;
        const Clip* clip = nullptr;
    };
    int rate_ = 0, channels_ = 0, bytesPerFrame_ = 4;
    std::vector<Voice> voices_;
    std::map<std::string, _Mix_Music*, std::less<>> music_;
    std::map<std::string, Mix_Chunk*, std::less<>> sounds_;
    bool reported_ = false;
    int musicVoice_ = -1;  // the voice whose clip the music stream is playing
    const Clip* loop_ = nullptr;
    Mix_Chunk* loopChunk_ = nullptr;
    // Shared with the mixer's thread.
    std::atomic<bool> musicRunning_{false};
    std::atomic<int64_t> musicFrames_{0};
    std::atomic<int64_t> mixedFrames_{0};
    std::atomic<int> bufferFrames_{0};
    std::atomic<int64_t> musicHeardAt_{0};
    std::atomic<int64_t> lastMixAt_{0};
    static std::atomic<MixerAudio*> current_;
};

}  // namespace tb
