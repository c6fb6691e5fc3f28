// Recording a song's run as a replay, and re-playing one headless.
//
// A replay starts at a song's control, in a scene whose pools no song has used
// yet (the first song since the scene's load): from there what decides the
// session is the random stream, the attitudes at the scene's load and at the
// click, and each frame's time step, attitude and control (pause, resume,
// restart, back to the list, a song). A run after a restart plays on from what
// the runs before it left, so its replay holds the whole session. The re-play
// builds that start on a fresh headless game and feeds the frames.
//
//   ReplayRecorder rec;                 // beside a game the app drives:
//   rec.sceneLoaded(engine);            //   after each scene load
//   rec.clicking(engine, "şarkı5");     //   before each control's handlers
//   if (rec.frameDone(engine, dt)) ...  //   after each frame: a run ended; rec.replay()
//
//   RunResult got;
//   std::string why = replayRun(replay, got);  // empty, or why it cannot be re-played
//
//   ReplayPlayer player;                       // frame by frame, as a window shows it
//   if (player.start(replay, {.renderer = &r}).empty()) {
//       player.skipToRun();                    // the runs before the last one, unseen
//       while (player.step()) ...
//   }
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/common/play_rules.h"
#include "apps/common/replay.h"

namespace tb {

class Engine;
class Renderer;
class ParticleBackend;
class AudioBackend;
class MemoryServices;
class MemoryStore;
class OnlineBoard;

struct RunResult {
    int32_t score = 0;    // the end panel's score, or the score when the frames stopped
    int32_t highest = 0;  // the highest the run reached
    RunEnd end = RunEnd::unfinished;
    uint32_t frames = 0;  // frames re-played: up to the end panel, or all of them
    friend bool operator==(const RunResult&, const RunResult&) = default;
};

class ReplayRecorder {
public:
    // Room for `frames` frames from the start, so that recording allocates
    // nothing until a restart asks for more.
    void reserve(size_t frames) { replay_.frames.reserve(frames); }
    void sceneLoaded(Engine& engine);
    // With the control's name, before its handlers run.
    void clicking(Engine& engine, std::string_view control);
    // After each frame, with its raw time step; true in the frame in which a
    // run's end panel showed.
    bool frameDone(Engine& engine, float dt);
    // Whether a run reached its end panel since the recording started.
    bool complete() const { return endFrames_ > 0; }
    // The session up to the end of its last run that reached its end panel.
    Replay replay() const;

private:
    void startRun(const ŞarkıSatırı& song);
    bool recording_ = false;
    bool endShown_ = false;  // the current run's end panel showed
    int runs_ = 0;           // the runs the session started
    size_t endFrames_ = 0;   // the frames up to the last run's end panel; 0 for none yet
    int songsSinceLoad_ = 0;
    uint64_t allowed_ = 0;   // the frames the session's runs allow
    const ŞarkıSatırı* song_ = nullptr;
    uint8_t controls_ = kNoControl;
    Quat loadAttitude_ = Quat::identity();
    Replay replay_;
    NamedObject endPanel_{adlar::bitişpanel};
};

// The run a game has played so far, as a replay's claims are put.
RunResult runResult(Engine& engine, NamedObject& endPanel, uint32_t frames);

// Called after each re-played frame, with how many have been played.
using FrameWatch = std::function<void(Engine&, uint32_t played)>;

// What a window adds to a re-play so that it can be seen and heard: none of
// it decides anything the run does.
struct ReplayShow {
    Renderer* renderer = nullptr;
    ParticleBackend* particles = nullptr;
    AudioBackend* audio = nullptr;
    // Called with the engine before the scene is built (the sound's clips).
    std::function<void(Engine&)> made{};
};

// A replay re-played frame by frame on a fresh headless game of its own: the
// process-wide values are reset at start(), and no other engine may exist
// while it has one.
class ReplayPlayer {
public:
    ReplayPlayer();
    ~ReplayPlayer();
    ReplayPlayer(const ReplayPlayer&) = delete;
    ReplayPlayer& operator=(const ReplayPlayer&) = delete;

    // Builds the run's start (menus clicked through, attitudes and random
    // stream put back, the song clicked). Empty, or why it cannot be re-played.
    std::string start(Replay replay, const ReplayShow& show = {});
    // Plays the frames before the last run's start at once (a window shows
    // the run the claims are of, not the session before it).
    void skipToRun();
    // Plays the next frame; false, playing none, once the last run's end panel
    // showed or the frames ran out.
    bool step();
    bool over() const { return over_; }
    // The time step of the next frame, 0 once over.
    float nextStep() const;
    const Replay& replay() const { return replay_; }
    // What the run reached so far.
    RunResult result();
    uint32_t played() const { return played_; }
    Engine* engine() { return engine_.get(); }

private:
    Replay replay_;
    std::unique_ptr<MemoryServices> set_;
    std::unique_ptr<Engine> engine_;
    NamedObject endPanel_{adlar::bitişpanel};
    uint32_t played_ = 0;
    uint32_t runFrom_ = 0;  // the frame that starts the last run
    bool over_ = true;
};

// A replay shown at the wall's pace: the recorded frames its time has reached, `owed` carrying
// what is left over (at most a longest frame's worth at once). True when one was played.
bool stepByWall(ReplayPlayer& player, double& owed, float wallDt);
// The trace line a shown replay ends with: the numbers the runner's verify line has.
void traceReplayEnd(ReplayPlayer& player);

// Re-plays `replay` on a fresh headless game (the process-wide values reset
// first) to its end panel or its last frame. Empty, or why it cannot be
// re-played (another game version).
std::string replayRun(const Replay& replay, RunResult& reached, const FrameWatch& watch = {});

// The run WATCH asked the board for, once its bytes have come
// (OnlineBoard::takeRun): outside input, read with the file's checks. Bytes
// that do not read are said on `err`, after `program`, and on the panel's line.
std::optional<Replay> takeWatchedRun(OnlineBoard& online, std::FILE* err, const char* program);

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
