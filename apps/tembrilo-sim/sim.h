// The scenario runner: the real play scene on the headless backends with a
// fixed-step clock, driven by a script, observed through JSON lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>

namespace tb {

// The most frames one `frames` or `run` command runs: a song is some 15,000 at 60 fps.
constexpr long long kMostFramesACommand = 10'000'000;
// Frames per second of the fixed clock: below 3 a frame would be longer than the
// engine's longest (1/3 s) and the game's clock would fall behind the runner's.
constexpr double kLeastFps = 3;
constexpr double kMostFps = 100000;
// The longest script line read.
constexpr size_t kLongestLine = 65536;

struct SimOptions {
    uint64_t seed = 1;
    double fps = 60;
    std::string dataDir;  // where the settings store lives
    bool trace = false;
    bool gyro = true;
    // An advert loads this many frames after it is asked for (-1: never) and,
    // once shown, closes itself after this many.
    long long adLoadFrames = 30;
    long long adShowFrames = 60;
    // The version page on the real network; empty for no network at all.
    std::string versionUrl{};
    // The online board the leaderboard also submits to, on the real network; empty for none.
    std::string boardUrl{};
    // Every time-out of the network cut to this many seconds; 0 for the platform's.
    double httpTimeout = 0;
    // A further certificate authority for the network (tests).
    std::string caFile{};
    // The practice after the first screen, for a data folder that has not
    // done it; without, it is taken as done and never shown.
    bool practice = false;
    // Where the replay of the first song played from its start to its end panel goes; empty for none.
    std::string record{};
};

// The time-outs --http-timeout may give, in seconds: above 0, up to the platform's longest.
constexpr double kLongestHttpTimeout = 20;

class SimRunner {
public:
    // Builds the scene and runs its first frame; lines go to `out`, errors to `err`.
    SimRunner(const SimOptions& options, std::FILE* out, std::FILE* err);
    ~SimRunner();

    // Runs every command of `script`. Returns 0, or 2 after a message naming
    // the offending line.
    int run(std::istream& script, const std::string& scriptName);
    // Runs one command line (no comment); an empty string, or the reason it failed.
    std::string command(const std::string& line);
    std::string state() const;
    // With a record file: empty once the replay is written, else why it is not.
    std::string recordOutcome() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tb
