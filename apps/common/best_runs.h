// Each song's best run, recorded, kept and sent to the online board: the
// window and the browser record alike and differ only in where a run is kept
// (a file a song, the page's storage).
//
//   tb::ReplayKeeper keeper(dataDir + "/replays");  // a RunKeeper
//   tb::BestRuns runs(keeper);
//   runs.sceneLoaded(engine);                 // after each scene load, before a recentre
//   runs.clicking(engine, control);           // before each control's handlers
//   runs.frameDone(engine, dt, online);       // after each frame
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/common/replay.h"
#include "apps/common/replay_run.h"

namespace tb {

class Engine;
class OnlineBoard;

// Keeps the replay of each song's best run: never more than one a song.
class RunKeeper {
public:
    struct Kept {
        std::string song;
        std::vector<uint8_t> bytes;  // the replay as kept
    };
    virtual ~RunKeeper() = default;
    // Kept when its highest score is above that of the song's kept run (or
    // none reads); returns without waiting for a write.
    virtual void offer(const Replay& replay) = 0;
    // A run kept since the last call, once; never waits.
    virtual std::optional<Kept> takeKept() = 0;
    // The song's kept run, empty when there is none.
    virtual std::string keptBytes(std::string_view song) = 0;
};

// Records every run that reaches its end panel, each with the session before
// it since the scene's load (up to kMostReplayRuns runs a session; the main
// menu loads the scene again and starts a new one).
class BestRuns {
public:
    // Reserves the longest song's frames, so that recording allocates nothing.
    explicit BestRuns(RunKeeper& keeper);
    void sceneLoaded(Engine& engine) { recorder_.sceneLoaded(engine); }
    void clicking(Engine& engine, std::string_view control) { recorder_.clicking(engine, control); }
    // With the frame's raw time step: a run is offered in the frame its end
    // panel shows, and what was kept goes to its song's board.
    void frameDone(Engine& engine, float dt, OnlineBoard& online);
    // For OnlineBoard::Setup::runBytes.
    std::string keptBytes(std::string_view song) { return keeper_.keptBytes(song); }

private:
    RunKeeper& keeper_;
    ReplayRecorder recorder_;
};

}  // namespace tb
