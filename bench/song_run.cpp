#include "bench/song_run.h"

#include <time.h>

#include <chrono>

// Marks for callgrind; nothing at all when the program runs without it.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "apps/common/autoplay.h"
#include "apps/common/headless_services.h"
#include "flow/gamemane.h"
#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/ui.h"
#include "saber/LeaderboardServices.h"
#include "saber/skorsc.h"
#include "saber/isinkilici.h"
#include "scene/names.h"
#include "scene/sahne.h"
#include "spawn/dogum.h"

namespace bench {

namespace {

// Longer than any song: a run that has not ended by then never will.
constexpr int64_t kFrameLimit = 300 * 60;

}  // namespace

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Session::Impl {
    // The real settings file, untraced.
    tb::HeadlessServices set;
    tb::HeadlessDevice& device = set.device;
    tb::Engine engine;
    tb::FixedClock clock{kFps};
    tb::ObjRef endPanel;

    // The stand-ins keep no history: the run goes on for long.
    Impl(const std::string& dir, uint64_t seed)
        : set({.dataDir = dir, .history = false}), engine(set.services(), seed) {
        sahneyiKaydet(engine);
        engine.loadSceneNow(oyunSahnesi);
        clock.run(engine, 1);
        for (tb::GameObject* g : engine.objects())
            if (g->name == adlar::bitişpanel && !g->isTemplate()) endPanel = g;
    }

    bool click(std::string_view name) {
        for (tb::GameObject* g : engine.objects()) {
            if (g->name != name || g->isTemplate() || !g->activeInHierarchy()) continue;
            if (tb::Button* b = g->get<tb::Button>()) {
                b->click();
                return true;
            }
        }
        return false;
    }
};

Session::Session(const std::string& dataDir, uint64_t seed) {
    freshProcess();
    impl_ = std::make_unique<Impl>(dataDir, seed);
}

Session::~Session() = default;

bool Session::startSong(size_t index) {
    impl_->click(adlar::kalibretamam);  // shown on a first start only
    return impl_->click(adlar::play) && impl_->click(adlar::şarkıKontrolü(şarkılar[index]));
}

bool Session::ended() const {
    tb::GameObject* g = impl_->endPanel.get();
    return g && g->activeInHierarchy();
}

int32_t Session::score() const { return ışınkılıcı::skor; }

SongRun Session::play(tb::Autoplay& bot, std::vector<tb::Quat>* record, bool sites, int64_t after) {
    using Clock = std::chrono::steady_clock;
    Impl& s = *impl_;
    const float dt = s.clock.frameTime();
    SongRun run;
    if (record) record->reserve(size_t(kFrameLimit));
    for (int64_t total = 0; total < kFrameLimit; ++total) {
        if (run.ended) {
            // Past the end panel only the blade's work is of interest.
            if (after-- <= 0) break;
            s.device.setAttitude(bot.step(s.engine, dt));
            s.engine.frame(dt);
            continue;
        }
        Allocs before = allocations();
        Clock::time_point t0 = Clock::now();
        tb::Quat q = bot.step(s.engine, dt);
        Clock::time_point t1 = Clock::now();
        Allocs botAllocs = allocations() - before;
        run.botSeconds += std::chrono::duration<double>(t1 - t0).count();
        run.bot += botAllocs;

        const int64_t n = ++run.frames;
        const bool steady = n > kWarmFrames && botAllocs.total() == 0;
        s.device.setAttitude(q);
        Allocs start = allocations();
        recordSites(sites && steady);
        s.engine.frame(dt);
        recordSites(false);
        Allocs game = allocations() - start;
        run.ended = ended();

        if (record) record->push_back(q);
        if (n <= kWarmFrames) {
            run.warm += game;
        } else if (!steady) {
            ++run.skippedFrames;
        } else {
            ++run.steadyFrames;
            run.steady += game;
            if (game.total() && run.allocatingFrames++ < run.firstAllocating.size())
                run.firstAllocating[run.allocatingFrames - 1] = {n, game};
        }
    }
    run.score = ışınkılıcı::skor;
    return run;
}

double Session::replay(const std::vector<tb::Quat>& attitudes, bool counted) {
    Impl& s = *impl_;
    const float dt = s.clock.frameTime();
    if (counted) {
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_TOGGLE_COLLECT;
    }
    double start = cpuSeconds();
    for (const tb::Quat& q : attitudes) {
        s.device.setAttitude(q);
        s.engine.frame(dt);
    }
    double took = cpuSeconds() - start;
    if (counted) {
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    return took;
}

}  // namespace bench
