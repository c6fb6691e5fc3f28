// tembrilo-beat-bench: in a 60 frames a second run of the real scene with the
// bot playing, how far each block's arrival at the plane where the blade
// meets it lies from the nearest drum onset of its song's piece.
//
// A block's arrival is read off its flight: it moves at a constant speed, so
// from any frame it is seen in, before the plane, the moment it reaches the
// plane follows; a block the blade cuts early still has one. Music time 0 is
// the start of the frame in which the song's control is clicked, when the
// music starts. It reports; it never fails.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/common/autoplay.h"
#include "apps/common/headless_services.h"
#include "bench/figures.h"
#include "content/compose.h"
#include "flow/gamemane.h"
#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "saber/LeaderboardServices.h"
#include "saber/isinkilici.h"
#include "saber/skorsc.h"
#include "scene/geometry.h"
#include "scene/names.h"
#include "scene/sahne.h"
#include "spawn/dogum.h"
#include "spawn/kuphareket.h"

namespace {

constexpr double kFps = 60;
constexpr double kMedianGoal = 10, kP95Goal = 25;  // milliseconds

const char* verdict(bool met) { return met ? "met" : "not met"; }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(std::lround(p * double(v.size() - 1)))];
}

// The arrivals of one song's blocks, in music time.
std::vector<double> arrivals(const ŞarkıSatırı& ş, uint64_t seed) {
    freshProcess();
    tb::MemoryStore store;
    tb::HeadlessServices set({.store = &store});
    tb::Engine engine(set.services(), seed);
    sahneyiKaydet(engine);
    engine.loadSceneNow(oyunSahnesi);
    const float dt = float(1.0 / kFps);
    engine.frame(dt);
    auto click = [&](std::string_view name) {
        for (tb::GameObject* g : engine.objects())
            if (g->name == name && !g->isTemplate() && g->activeInHierarchy())
                if (tb::Button* b = g->get<tb::Button>()) b->click();
    };
    tb::GameObject* end = nullptr;
    doğum* spawner = nullptr;
    for (tb::GameObject* g : engine.objects()) {
        if (g->isTemplate()) continue;
        if (g->name == adlar::bitişpanel) end = g;
        if (auto* d = g->get<doğum>()) spawner = d;
    }
    click(adlar::kalibretamam);
    click(adlar::play);
    // Between frames, as a click handled at the start of the next: music time 0.
    click(adlar::şarkıKontrolü(ş));
    tb::Autoplay bot(seed);
    std::vector<double> out;
    std::array<bool, 10> flying{};
    std::array<bool, 10> counted{};
    for (int64_t f = 0; f < int64_t(300 * kFps) && !end->activeInHierarchy(); ++f) {
        set.device.setAttitude(bot.step(engine, dt));
        engine.frame(dt);
        double now = double(f + 1) / kFps;
        for (size_t i = 0; i < spawner->küp.size(); ++i) {
            tb::GameObject* b = spawner->küp[i].get();
            bool active = b && b->activeInHierarchy();
            if (active && !flying[i]) counted[i] = false;  // a new flight
            flying[i] = active;
            if (!active || counted[i]) continue;
            float z = b->position().z;
            // Seen moving toward the plane: when it gets there follows from its speed.
            if (z >= sahne::kKesmeZ && z < sahne::kDoğuşZ) {
                out.push_back(now + double(z - sahne::kKesmeZ) / double(küphareket::kHız));
                counted[i] = true;
            }
        }
    }
    return out;
}

}  // namespace

int main() {
    std::printf("Blocks against the beat: a 60 fps run of each song with the bot (seed 1); for each block,\n"
                "|its arrival at the blade's plane - the nearest drum onset of the piece|, in ms\n\n");
    std::printf("   song         blocks   median      p95      worst\n");
    std::vector<double> all;
    for (const ŞarkıSatırı& ş : şarkılar) {
        content::Score score = content::composeSong(ş.anahtar);
        std::vector<double> drums;
        for (const content::Track& t : score.tracks)
            if (t.channel == content::kDrums)
                for (const content::Note& n : t.notes) drums.push_back(score.seconds(n.tick));
        std::sort(drums.begin(), drums.end());
        std::vector<double> off;
        for (double a : arrivals(ş, 1)) {
            auto it = std::lower_bound(drums.begin(), drums.end(), a);
            double d = 1e9;
            if (it != drums.end()) d = *it - a;
            if (it != drums.begin()) d = std::min(d, a - *std::prev(it));
            off.push_back(d * 1e3);
        }
        all.insert(all.end(), off.begin(), off.end());
        std::printf("   %-10s   %6zu   %6.2f   %6.2f   %8.2f\n", std::string(ş.anahtar).c_str(), off.size(),
                    percentile(off, 0.5), percentile(off, 0.95), percentile(off, 1.0));
    }
    double median = percentile(all, 0.5), p95 = percentile(all, 0.95);
    bench::figure("blocks against the beat, 60 fps with the bot: median distance (ms)", bench::fixed(median, 2),
                  "under " + bench::fixed(kMedianGoal, 0), median < kMedianGoal);
    bench::figure("blocks against the beat: 95th percentile (ms)", bench::fixed(p95, 2),
                  "under " + bench::fixed(kP95Goal, 0), p95 < kP95Goal);
    std::printf("\n   all blocks: median %.2f ms, goal under %.0f: %s; 95th percentile %.2f ms, goal under %.0f: %s\n",
                median, kMedianGoal, verdict(median < kMedianGoal), p95, kP95Goal, verdict(p95 < kP95Goal));
    return 0;
}
