// tembrilo-replay: records a song's run from a script and verifies replays, on
// the services in memory alone, so it builds for WebAssembly and runs under
// node. Its scripts are the runner's (tembrilo-sim) commands click, frames,
// run, attitude and autoplay, at 60 frames a second.
//
//   node tembrilo-replay.js [--seed N] --record FILE SCRIPT
//   node tembrilo-replay.js --verify FILE [--frames]
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apps/common/autoplay.h"
#include "apps/common/cli.h"
#include "apps/common/memory_services.h"
#include "apps/common/replay_run.h"
#include "platform/engine.h"
#include "platform/format.h"
#include "platform/ui.h"
#include "scene/sahne.h"

namespace {

constexpr double kFps = 60;
constexpr long long kMostFrames = 10'000'000;

// Returns the exit status 2 so that main can end with `return usage()`.
int usage() {
    std::fputs(
        "usage: tembrilo-replay [--seed N] --record FILE SCRIPT\n"
        "       tembrilo-replay --verify FILE [--frames]\n",
        stderr);
    return 2;
}

// The play scene driven by a script, recording the first song played from its start to its end panel.
class Recorder {
public:
    // The scene hook is set before the first load, so the recorder is already listening then. It
    // captures `this`, so a Recorder must stay where it was built. The opening frame runs through
    // the clock and not through `frames`, so it makes no frameDone call.
    explicit Recorder(uint64_t seed) : seed_(seed), clock_(kFps) {
        engine_ = std::make_unique<tb::Engine>(set_.services(), seed);
        engine_->onSceneLoaded = [this](std::string_view) { recorder_.sceneLoaded(*engine_); };
        sahneyiKaydet(*engine_);
        engine_->loadSceneNow(oyunSahnesi);
        clock_.run(*engine_, 1);
    }

    // Empty, or why the line is no command this runner takes.
    std::string command(const std::vector<std::string>& w) {
        // A blank line, or one holding only a comment, has no words and succeeds.
        if (w.empty()) return {};
        if (w[0] == "click" && w.size() == 2) return click(w[1]);
        if ((w[0] == "frames" || w[0] == "run") && w.size() == 2) {
            double n = 0;
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too.
            if (!tb::parseDouble(w[1], n) || !(n >= 0 && n <= kMostFrames)) return "not a count: " + tb::quoted(w[1]);
            // Seconds round up to whole frames: `run 0.51` is 30.6 frames and plays 31. A fraction
            // given to `frames` is cut off.
            frames(w[0] == "run" ? (long long)std::ceil(n * kFps) : (long long)n);
            return {};
        }
        if (w[0] == "attitude" && w.size() == 5) {
            tb::Quat q;
            std::string why = tb::parseAttitude({w.begin() + 1, w.end()}, q);
            if (why.empty()) set_.device.setAttitude(q);
            return why;
        }
        // A second `on` keeps the present bot and its progress; `off` and then `on` builds a new
        // one from the same seed.
        if (w[0] == "autoplay" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
            if (w[1] == "off") bot_.reset();
            else if (!bot_) bot_ = std::make_unique<tb::Autoplay>(seed_);
            return {};
        }
        // Accepted but without effect here, so a script that holds `state` lines still runs.
        if (w[0] == "state") return {};
        return "not a command of this runner: " + tb::quoted(w[0]);
    }

    const tb::ReplayRecorder& recorder() const { return recorder_; }

private:
    // The recorder is told before the button acts, while the engine is still in the state the
    // click was made in. A null `b` also covers a name that was not found.
    std::string click(const std::string& name) {
        tb::GameObject* g = engine_->findAny(name);
        tb::Button* b = g ? g->get<tb::Button>() : nullptr;
        if (!b || !g->activeInHierarchy()) return "control " + tb::quoted(name) + " is not shown";
        recorder_.clicking(*engine_, name);
        b->click();
        return {};
    }

    // The order within a frame matters: the bot's attitude goes in first so that this frame uses
    // it, and the recorder looks only once the frame is done. While the bot is on, it overwrites
    // any attitude the script has set.
    void frames(long long n) {
        for (long long i = 0; i < n; ++i) {
            if (bot_) set_.device.setAttitude(bot_->step(*engine_, clock_.frameTime()));
            engine_->frame(clock_.frameTime());
            recorder_.frameDone(*engine_, clock_.frameTime());
        }
    }

    uint64_t seed_;
    // Declared before `engine_`, which is built from these services. Members are destroyed in
    // reverse order, so the engine goes first and its services outlast it.
    tb::MemoryServices set_;
    tb::FixedClock clock_;
    std::unique_ptr<tb::Engine> engine_;
    std::unique_ptr<tb::Autoplay> bot_;
    tb::ReplayRecorder recorder_;
};

// Returns 2 for a script that cannot be read or has a bad line, 1 when no whole song was played or
// the replay cannot be written, and 0 once it is written.
int record(uint64_t seed, const std::string& file, const std::string& script) {
    std::ifstream in(script);
    if (!in) return std::fprintf(stderr, "tembrilo-replay: cannot read the script %s\n", script.c_str()), 2;
    Recorder r(seed);
    std::string line;
    for (size_t n = 1; std::getline(in, line); ++n) {
        // Everything from the first '#' is dropped; without one, find gives npos and substr keeps
        // the whole line.
        std::istringstream words(line.substr(0, line.find('#')));
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (std::string why = r.command(w); !why.empty())
            return std::fprintf(stderr, "tembrilo-replay: %s:%zu: %s\n", script.c_str(), n, why.c_str()), 2;
    }
    // Checked only after the last line, so the whole script has to run without an error before a
    // file is written.
    if (!r.recorder().complete())
        return std::fprintf(stderr, "tembrilo-replay: no song was played from its start to its end panel\n"), 1;
    std::string why;
    if (!tb::writeReplayFile(file, r.recorder().replay(), why))
        return std::fprintf(stderr, "tembrilo-replay: %s\n", why.c_str()), 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    // The exact sizes refuse stray arguments, and a size of 3 doubles as the --frames flag.
    if (a.size() >= 2 && a[0] == "--verify" && (a.size() == 2 || (a.size() == 3 && a[2] == "--frames")))
        return tb::verifyReplayFile(a[1], stdout, stderr, "tembrilo-replay", a.size() == 3);
    uint64_t seed = 1;
    // Five arguments less the two erased leave the three that --record needs. A seed before
    // --verify ends in the usage text.
    if (a.size() == 5 && a[0] == "--seed") {
        if (!tb::parseSeed(a[1], seed)) return usage();
        a.erase(a.begin(), a.begin() + 2);
    }
    if (a.size() == 3 && a[0] == "--record") return record(seed, a[1], a[2]);
    return usage();
}
