// What the window and the browser keep alike about a song in play: the scene's
// objects found by name, the pause toggle (Escape, a pad's Start; in the
// practice it skips) and the view looking straight ahead when a song or the
// practice starts.
//
// The pause lookups answer at any time; songStarted() wants one call after
// each frame, as it compares the panels with the frame before.
#pragma once

#include <string_view>

#include "platform/engine.h"
#include "platform/object.h"
#include "scene/names.h"

namespace tb {

// A scene object by name, shown or not. The handle is kept until a scene load
// destroys the object; it then reads as none and the next call looks again.
class NamedObject {
public:
    explicit NamedObject(std::string_view name) : name_(name) {}
    GameObject* get(Engine& engine);
    // Found, and active with every parent.
    bool shown(Engine& engine);

private:
    std::string_view name_;
    ObjRef cache_;
};

// The key of the song last played ("" before the first): the board a new
// best goes to beside HighScore, as it is the song's best too.
std::string_view songBeingPlayed();

class PlayRules {
public:
    bool playing(Engine& engine) { return gamepanel_.shown(engine); }
    // The control that pauses while a song plays, resumes while paused, or skips
    // the practice; none elsewhere.
    GameObject* pauseToggle(Engine& engine);
    // The pause control while a song plays (the window lost its focus, the page was hidden); none elsewhere.
    GameObject* pauseInPlay(Engine& engine);
    // True in the frame after a song or the practice starts: then the view is
    // recentred. Coming back from the pause is no start, so the view stays where
    // the player left it.
    bool songStarted(Engine& engine);

private:
    NamedObject gamepanel_{adlar::gamepanel}, pausepanel_{adlar::pausepanel};
    NamedObject durdur_{adlar::durdur}, resume_{adlar::resume};
    NamedObject practice_{adlar::alıştırma}, skip_{adlar::alıştırmaGeç};
    bool wasPlaying_ = false, wasPaused_ = false;
};

}  // namespace tb
