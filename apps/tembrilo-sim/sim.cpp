#include "apps/tembrilo-sim/sim.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "apps/common/autoplay.h"
#include "apps/common/cli.h"
#include "apps/common/headless_services.h"
#include "apps/common/json_trace.h"
#include "apps/common/play_rules.h"
#include "apps/common/replay_run.h"
#include "apps/common/state_line.h"
#include "backends/sqlite/sqlite_store.h"
#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/format.h"
#include "platform/online_board.h"
#include "platform/ui.h"
#include "scene/sahne.h"

namespace tb {

namespace {
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

struct SimRunner::Impl {
    SimOptions options;
    std::FILE* err;
    JsonLineSink sink;
    TraceSink* previousSink = nullptr;
    HeadlessServices services;
    HeadlessDevice& device = services.device;
    SettingsStore* store = &services.store();
    std::unique_ptr<Engine> engine;
    FixedClock clock;
    std::unique_ptr<Autoplay> bot;
    std::unique_ptr<ReplayRecorder> recorder;
    std::string recordOutcome = "no song was played from its start to its end panel";

    void frames(long long n) {
        for (long long i = 0; i < n; ++i) {
            if (bot) device.setAttitude(bot->step(*engine, clock.frameTime()));
            engine->frame(clock.frameTime());
            if (recorder) recordFrame();
        }
    }

    // Writes the replay in the frame a run's end panel shows: each over the
    // last, so the file holds the latest run with the session before it.
    void recordFrame() {
        if (!recorder->frameDone(*engine, clock.frameTime())) return;
        if (writeReplayFile(options.record, recorder->replay(), recordOutcome)) recordOutcome.clear();
    }

    static HouseAdsSetup adverts(const SimOptions& o) {
        return {.load = o.adLoadFrames < 0 ? AdWait::never() : AdWait::frames(o.adLoadFrames),
                .stay = AdWait::frames(o.adShowFrames)};
    }

    static std::optional<CurlOptions> networkFor(const SimOptions& o) {
        if (o.versionUrl.empty() && o.boardUrl.empty()) return std::nullopt;
        CurlOptions c = o.httpTimeout > 0 ? CurlOptions::timingOutAfter(o.httpTimeout) : CurlOptions{};
        c.caFile = o.caFile;
        return c;
    }

    // Frames until no request of the real network is under way, and one more,
    // in which the routines awaiting them go on. Then the online board's
    // requests, until it has sent what it can or waits to retry, with the
    // game's time standing still: its grouping waits the wall's second. The
    // time-outs bound both.
    void settleNetwork() {
        CurlHttp* net = services.network();
        if (!net) return;
        if (net->pending() > 0) {
            while (net->pending() > 0) frames(1);
            frames(1);
        }
        OnlineBoard* online = services.online();
        while (online && !online->settled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            online->endOfFrame();
            net->endOfFrame();
        }
    }

    // The sink goes in first: opening the settings file may already report.
    static TraceSink* sinkFor(const SimOptions& o, JsonLineSink& sink) {
        return o.trace ? setTraceSink(&sink) : nullptr;
    }

    Impl(const SimOptions& o, std::FILE* out, std::FILE* e)
        : options(o),
          err(e),
          sink(out),
          previousSink(sinkFor(o, sink)),
          services({.dataDir = o.dataDir,
                    .traced = true,
                    .gyroscope = o.gyro,
                    .adverts = adverts(o),
                    .network = networkFor(o),
                    .boardUrl = o.boardUrl,
                    // The wall's seconds, which the board's rate limit and Retry-After
                    // count in: the runner's frames go faster than they do.
                    .boardClock = steadySeconds,
                    .boardSeed = o.seed,
                    .boardSong = songBeingPlayed,
                    .history = false}),
          clock(o.fps) {
        if (!o.record.empty()) recorder = std::make_unique<ReplayRecorder>();
        engine = std::make_unique<Engine>(services.services(), options.seed);
        engine->onSceneLoaded = [this](std::string_view name) {
            trace("scene", {{"name", name}});
            if (recorder) recorder->sceneLoaded(*engine);
        };
        sahneyiKaydet(*engine, {.versiyonAdresi = o.versionUrl, .alıştırma = o.practice});
        engine->loadSceneNow(oyunSahnesi);
        clock.run(*engine, 1);
    }

    ~Impl() {
        engine.reset();
        // Writes queued after the last frame, or kept from a file that was
        // locked, are committed while their lines can still be printed.
        if (SqliteStore* file = services.file()) file->commit(true);
        if (options.trace) setTraceSink(previousSink);
    }

    // The shown modal panel drawn last (roots in creation order, each object
    // before its children), as the window finds it: it alone takes clicks.
    static void lastModal(GameObject& g, GameObject*& top) {
        if (!g.activeInHierarchy()) return;
        if (Panel* p = g.get<Panel>(); p && p->modal && p->enabled()) top = &g;
        for (GameObject* child : g.children()) lastModal(*child, top);
    }

    // The modal panel over a control outside it: a person could not reach the control.
    GameObject* modalOver(const GameObject& control) {
        GameObject* top = nullptr;
        for (GameObject* g : engine->objects())
            if (!g->parent() && !g->isTemplate()) lastModal(*g, top);
        for (const GameObject* up = &control; up; up = up->parent())
            if (up == top) return nullptr;
        return top;
    }

    // The scene's controls by name; shown only when it and every parent are active.
    std::string click(const std::string& name) {
        for (GameObject* g : engine->objects()) {
            if (g->name != name || g->isTemplate()) continue;
            Button* b = g->get<Button>();
            if (!b) continue;
            if (!g->activeInHierarchy()) return "control " + quoted(name) + " is not shown";
            if (GameObject* m = modalOver(*g))
                return "control " + quoted(name) + " is behind " + quoted(m->name) +
                       ", which takes every click while shown";
            if (recorder) recorder->clicking(*engine, name);
            b->click();
            return {};
        }
        return "no control named " + quoted(name);
    }
};

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The keys the play scene reads, by SDL's names: B shakes the camera. Escape
// and F11 are the window's own (pause, full screen); a script clicks `durdur`.
constexpr std::string_view kGameKeys[] = {"B"};

bool gameKey(std::string_view name) {
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (std::string_view k : kGameKeys)
        if (std::equal(k.begin(), k.end(), name.begin(), name.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return true;
    return false;
}

std::string gameKeyList() {
    std::string list;
    for (std::string_view k : kGameKeys) list += (list.empty() ? "" : ", ") + std::string(k);
    return list;
}

std::string tooMany(const std::string& what, const std::string& arg, const std::string& rate) {
    return "too many " + what + ": " + quoted(arg) + " (a command runs at most " +
           std::to_string(kMostFramesACommand) + " frames" + rate + ")";
}

// The count of `frames N`, or why it is none.
std::string frameCount(const std::string& arg, long long& frames) {
    bool digits = !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos;
    if (!parseInt64(arg, frames) || frames < 0)
        return digits ? tooMany("frames", arg, "") : "not a frame count: " + quoted(arg);
    if (frames > kMostFramesACommand) return tooMany("frames", arg, "");
    return {};
}

// The frames of `run S`, ceil(S × F), or why they are none.
std::string frameCountOf(const std::string& arg, double fps, long long& frames) {
    double s = 0;
    if (!parseDouble(arg, s) || s < 0 || !std::isfinite(s)) return "not a number of seconds: " + quoted(arg);
    double n = std::ceil(s * fps);
    if (!(n <= double(kMostFramesACommand))) return tooMany("seconds", arg, ", at " + brief(fps) + " fps");
    frames = (long long)n;
    return {};
}

enum class Read { Line, TooLong, End };

// One line of the script, without its newline, at most kLongestLine bytes;
// the rest of a longer one is not read.
Read readLine(std::istream& in, std::string& line) {
    line.clear();
    std::streambuf* buf = in.rdbuf();
    for (;;) {
        int c = buf ? buf->sbumpc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) return line.empty() ? Read::End : Read::Line;
        if (c == '\n') return Read::Line;
        if (line.size() == kLongestLine) return Read::TooLong;
        line += char(c);
    }
}

}  // namespace

SimRunner::SimRunner(const SimOptions& options, std::FILE* out, std::FILE* err)
    : impl_(std::make_unique<Impl>(options, out, err)) {}

SimRunner::~SimRunner() = default;

std::string SimRunner::command(const std::string& line) {
    std::vector<std::string> w = words(line);
    if (w.empty()) return {};
    const std::string& cmd = w[0];
    auto want = [&](size_t n) -> std::string {
        if (w.size() != n + 1)
            return cmd + " takes " + std::to_string(n) + (n == 1 ? " argument" : " arguments");
        return {};
    };
    if (cmd == "click") {
        if (auto e = want(1); !e.empty()) return e;
        return impl_->click(w[1]);
    }
    if (cmd == "frames" || cmd == "run") {
        if (auto e = want(1); !e.empty()) return e;
        long long frames = 0;
        std::string e =
            cmd == "frames" ? frameCount(w[1], frames) : frameCountOf(w[1], impl_->options.fps, frames);
        if (e.empty()) impl_->frames(frames);
        return e;
    }
    if (cmd == "key") {
        if (auto e = want(1); !e.empty()) return e;
        if (!gameKey(w[1]))
            return "not a key the game reads: " + quoted(w[1]) + " (the keys: " + gameKeyList() + ")";
        impl_->device.pressKey(w[1]);
        return {};
    }
    if (cmd == "attitude") {
        if (auto e = want(4); !e.empty()) return e;
        Quat q;
        std::string e = parseAttitude({w.begin() + 1, w.end()}, q);
        if (e.empty()) impl_->device.setAttitude(q);
        return e;
    }
    if (cmd == "autoplay") {
        if (auto e = want(1); !e.empty()) return e;
        if (w[1] == "on") {
            if (!impl_->bot) impl_->bot = std::make_unique<Autoplay>(impl_->options.seed);
        } else if (w[1] == "off") {
            impl_->bot.reset();
        } else {
            return "autoplay takes on or off, not " + quoted(w[1]);
        }
        return {};
    }
    if (cmd == "network") {
        if (auto e = want(0); !e.empty()) return e;
        impl_->settleNetwork();
        return {};
    }
    if (cmd == "state") {
        if (auto e = want(0); !e.empty()) return e;
        impl_->sink.raw(state());
        return {};
    }
    return "unknown command " + quoted(cmd);
}

int SimRunner::run(std::istream& script, const std::string& scriptName) {
    std::string line;
    for (size_t n = 1;; ++n) {
        Read got = readLine(script, line);
        if (got == Read::End) return 0;
        std::string error = got == Read::TooLong
                                ? "a line longer than " + std::to_string(kLongestLine) + " bytes"
                                : command(line.substr(0, line.find('#')));
        if (!error.empty()) {
            std::fprintf(impl_->err, "tembrilo-sim: %s:%zu: %s\n", scriptName.c_str(), n, error.c_str());
            return 2;
        }
    }
}

std::string SimRunner::state() const { return stateLine(*impl_->engine, *impl_->store); }

std::string SimRunner::recordOutcome() const { return impl_->recordOutcome; }

}  // namespace tb
