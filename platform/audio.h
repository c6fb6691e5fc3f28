// Music and sounds: clips, the music player component and the audio backend.
//
// A Clip is process-lifetime data (Engine::clip makes or finds one by name).
// An AudioSource is a component: one voice for its clip plus one-shot sounds.
// Beside the voices, the backend plays one looped clip of its own (startLoop).
// Backends: headless (keeps each voice's position in game time), mixer (real
// sound), web (the browser's).
#pragma once

#include <string>
#include <string_view>

#include "platform/object.h"
#include "platform/service.h"

namespace tb {

struct Clip {
    std::string name;
    float length = 0;  // seconds
    // Where the sound comes from, for backends that play it: a file, or "" for
    // the backend's own generated tone.
    std::string source;
};

// Ticked by the frame: after the update step it moves on by the scaled frame time.
class AudioBackend : public FrameService {
public:
    virtual ~AudioBackend() = default;
    virtual int openVoice() = 0;
    virtual void closeVoice(int voice) = 0;
    // Starts `clip` on the voice from its beginning.
    virtual void play(int voice, const Clip& clip, bool loop) = 0;
    virtual void pause(int voice) = 0;
    virtual void resume(int voice) = 0;
    virtual bool playing(int voice) const = 0;
    virtual double position(int voice) const = 0;
    virtual void oneShot(int voice, const Clip& clip) = 0;
    // A looped clip beside the music player (the menus' piece): one at a time,
    // at the music's volume and mute, never touching a voice, its position or
    // its playing state. It fades in over `fadeIn` seconds and stopLoop fades
    // it out; starting the clip that is already sounding changes nothing.
    virtual void startLoop(const Clip& clip, float fadeIn) = 0;
    virtual void stopLoop(float fadeOut) = 0;
    // The looped clip sounding or fading in; null when none is, or it fades out.
    virtual const Clip* loop() const = 0;
    // Once a frame, with the scaled frame time.
    virtual void advance(float scaledDt) = 0;
    void afterUpdate(float scaledDt) final { advance(scaledDt); }

    // The player's volumes, 0..100 each, and mute: the music, and the one-shots.
    struct Volumes {
        int music = 80, effects = 80;
        bool mute = false;
        friend bool operator==(const Volumes&, const Volumes&) = default;
    };
    void setVolumes(const Volumes& v) {
        volumes_ = v;
        applyVolumes(v);
    }
    const Volumes& volumes() const { return volumes_; }

protected:
    // What the backend does with them; a silent one keeps them only.
    virtual void applyVolumes(const Volumes&) {}

private:
    Volumes volumes_;
};

class AudioSource : public Component {
public:
    const Clip* clip = nullptr;
    bool loop = false;

    AudioSource() = default;
    AudioSource(const AudioSource& o) : Component(o), clip(o.clip), loop(o.loop) {}
    ~AudioSource() override;
    // The voice is opened up front, so the first sound in play allocates nothing.
    void awake() override { voice(); }

    // Plays `clip` from the start.
    void play();
    void pause();
    // Continues from where pause stopped.
    void unPause();
    void playOneShot(const Clip* c);
    bool isPlaying() const;
    // Position in the clip, in seconds.
    double time() const;

private:
    int voice();
    int voice_ = -1;
};

}  // namespace tb
