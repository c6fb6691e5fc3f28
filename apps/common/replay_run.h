// Recording a song's run as a replay, and re-playing one headless.
//
// A replay starts at a song's control, in a scene whose pools no song has used
// yet (the first song since the scene's load): from there what decides the
// run is the random stream, the attitudes at the scene's load and at the
// click, and each frame's time step, attitude and pause or resume. The
// re-play builds that start on a fresh headless game and feeds the frames.
//
//   ReplayRecorder rec;                 // beside a game the app drives:
//   rec.sceneLoaded(engine);            //   after each scene load
//   rec.clicking(engine, "şarkı5");     //   before each control's handlers
//   if (rec.frameDone(engine, dt)) ...  //   after each frame; then rec.replay()
//
//   RunResult got;
//   std::string why = replayRun(replay, got);  // empty, or why it cannot be re-played
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "apps/common/play_rules.h"
#include "apps/common/replay.h"

namespace tb {

class Engine;

struct RunResult {
    int32_t score = 0;    // the end panel's score, or the score when the frames stopped
    int32_t highest = 0;  // the highest the run reached
    RunEnd end = RunEnd::unfinished;
    uint32_t frames = 0;  // frames re-played: up to the end panel, or all of them
    friend bool operator==(const RunResult&, const RunResult&) = default;
};

class ReplayRecorder {
public:
    void sceneLoaded(Engine& engine);
    // With the control's name, before its handlers run.
    void clicking(Engine& engine, std::string_view control);
    // After each frame, with its raw time step; true from the frame in which
    // the recorded song's end panel showed.
    bool frameDone(Engine& engine, float dt);
    bool complete() const { return state_ == State::done; }
    const Replay& replay() const { return replay_; }

private:
    enum class State { waiting, recording, done };
    State state_ = State::waiting;
    int songsSinceLoad_ = 0;
    uint8_t controls_ = kNoControl;
    Quat loadAttitude_ = Quat::identity();
    Replay replay_;
    NamedObject endPanel_{adlar::bitişpanel};
};

// The run a game has played so far, as a replay's claims are put.
RunResult runResult(Engine& engine, NamedObject& endPanel, uint32_t frames);

// Called after each re-played frame, with how many have been played.
using FrameWatch = std::function<void(Engine&, uint32_t played)>;

// Re-plays `replay` on a fresh headless game (the process-wide values reset
// first) to its end panel or its last frame. Empty, or why it cannot be
// re-played (another game version).
std::string replayRun(const Replay& replay, RunResult& reached, const FrameWatch& watch = {});

// Whether `reached` is what the replay claims, with every frame re-played.
bool asClaimed(const Replay& replay, const RunResult& reached);

// Reads the replay file at `path`, re-plays it and prints one `verify` JSON
// line to `out`: 0 when the run reached what it claims, 1 when not, 2 after a
// message on `err` when the file cannot be read or re-played. With `frames`,
// a `frame` line before it at the first frame and wherever the score changes,
// and the verify line's `digest` of every frame's score and poses.
int verifyReplayFile(const std::string& path, std::FILE* out, std::FILE* err, const char* program,
                     bool frames = false);

}  // namespace tb
