// Sound in the browser on Web Audio: the music player plays one decoded
// piece at a time, one-shot sounds play over it, each through its own gain
// (the player's music and effects volumes, and mute), and the looped clip
// through the music's. Emscripten only; the page's side is web_audio.js.
//
// The music position comes from the audio clock (AudioContext.currentTime),
// as the desktop's comes from the samples handed to the device, so it cannot
// drift from what is heard. While the browser keeps the clock stopped (no tap
// yet to allow sound, or the page hidden) a playing piece keeps time with the
// game, as the silent stand-in does, and sounds from there once the clock runs.
//
// A clip's source is the address of its file. Pieces are fetched only when
// asked for (fetch), decoded when a song is about to start (prepare), and a
// few are kept decoded; a piece that is not decoded when it is played, or
// that does not decode, plays silently with the same timing.
#pragma once

#include <string>
#include <vector>

#include "platform/audio.h"

namespace tb {

class WebAudio final : public AudioBackend {
public:
    WebAudio();
    ~WebAudio() override;
    WebAudio(const WebAudio&) = delete;
    WebAudio& operator=(const WebAudio&) = delete;

    // Loads the file of `clip` into memory, not yet decoded.
    void fetch(const Clip& clip);
    // Fetches and decodes it, so that playing it waits for nothing. An
    // effect stays decoded; a song may give its samples back once others are.
    void prepare(const Clip& clip, bool effect = false);
    bool ready(const Clip& clip) const;
    // The clip's file will not decode, or could not be fetched.
    bool failed(const Clip& clip) const;

    int openVoice() override;
    void closeVoice(int voice) override;
    void play(int voice, const Clip& clip, bool loop) override;
    void pause(int voice) override;
    void resume(int voice) override;
    bool playing(int voice) const override;
    double position(int voice) const override;
    void oneShot(int voice, const Clip& clip) override;
    // The looped clip waits, silent, for its piece to be decoded and the clock to run.
    void startLoop(const Clip& clip, float fadeIn) override;
    void stopLoop(float fadeOut) override;
    const Clip* loop() const override { return loop_; }
    void advance(float scaledDt) override;
    // Says once, in a trace line, what the audio clock runs at, once it runs.
    void endOfFrame() override;

protected:
    void applyVolumes(const Volumes& v) override;

private:
    std::vector<bool> voices_;
    int musicVoice_ = -1;
    const Clip* loop_ = nullptr;
    bool reported_ = false;
};

}  // namespace tb
