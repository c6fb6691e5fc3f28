// tembrilo-render-bench: how fast the soundtrack renders, and how close its
// drums sit to the instants blocks reach the blade. It reports; it never fails.
//
// Speed is audio seconds made per wall second with the pieces rendered side
// by side as the build does it: synthesis alone, encoding alone (of audio
// synthesized beforehand) and the two together, in rounds that take turns,
// the best round counting. Audio seconds per CPU second are printed beside:
// the figure the machine's load moves least.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "bench/figures.h"
#include "content/compose.h"
#include "content/midi.h"
#include "content/render.h"
#include "content/timing.h"

namespace {

constexpr double kSpeedGoal = 200;    // times real time
constexpr double kMedianGoal = 10;    // ms
constexpr double kP95Goal = 25;       // ms
constexpr double kEncodeSample = 60;  // seconds of each piece encoded on its own

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

using Clock = std::chrono::steady_clock;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs task(i) for every piece on `jobs` threads; the wall seconds it took.
template <typename F>
double parallel(size_t count, unsigned jobs, F task) {
    auto start = Clock::now();
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < std::min<size_t>(jobs, count); ++j)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < count;) task(i);
        });
    for (std::thread& t : threads) t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figure {
    double wall = 1e30;  // best round
    double cpu = 1e30;
    void add(double w, double c) {
        wall = std::min(wall, w);
        cpu = std::min(cpu, c);
    }
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    double at = p * double(v.size() - 1);
    size_t lo = size_t(at);
    size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

}  // namespace

int main(int argc, char** argv) {
    content::RenderSettings settings;
    settings.soundfont = TEMBRILO_SOUNDFONT;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) {
            rounds = 1;
        } else if (!std::strcmp(argv[i], "--soundfont") && i + 1 < argc) {
            settings.soundfont = argv[++i];
        } else {
            std::fprintf(stderr,
                         "tembrilo-render-bench: unknown argument \"%s\"\n"
                         "usage: tembrilo-render-bench [--quick] [--soundfont FILE]\n",
                         argv[i]);
            return 2;
        }
    }
    // As the build renders: half the cores' worth of pieces, a second
    // synthesizer thread each where cores are left over.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned jobs = std::clamp(cores / 2, 1u, 6u);
    settings.synthThreads = cores > 2 * jobs ? 2 : 1;

    auto t0 = Clock::now();
    std::vector<content::Piece> pieces = content::soundtrack();
    std::vector<std::vector<uint8_t>> midi;
    for (const content::Piece& p : pieces) midi.push_back(content::writeMidi(p.score));
    const double composeMs = std::chrono::duration<double>(Clock::now() - t0).count() * 1e3;
    // Longest first, as the build orders them.
    std::sort(pieces.begin(), pieces.end(),
              [](const auto& a, const auto& b) { return a.score.length() > b.score.length(); });
    midi.clear();
    for (const content::Piece& p : pieces) midi.push_back(content::writeMidi(p.score));

    double audio = 0;
    for (const content::Piece& p : pieces) audio += p.score.length();
    std::printf("soundtrack: %zu pieces, %.1f s of audio; %s\n", pieces.size(), audio,
                settings.soundfont.c_str());
    std::printf("composing and writing the MIDI files: %.1f ms\n", composeMs);
    std::printf("%u cores: %u pieces at once, %d synthesizer thread(s) each; best of %d round(s)\n\n", cores,
                jobs, settings.synthThreads, rounds);

    // Audio to encode on its own, made once.
    std::vector<std::vector<float>> left(pieces.size()), right(pieces.size());
    double sampled = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        size_t frames = size_t(std::min(kEncodeSample, pieces[i].score.length()) * content::kSampleRate);
        sampled += double(frames) / content::kSampleRate;
        content::synthesize(midi[i], frames, settings, [&](const float* l, const float* r, size_t n) {
            left[i].insert(left[i].end(), l, l + n);
            right[i].insert(right[i].end(), r, r + n);
        });
    }

    Figure synth, encode, together;
    for (int round = 0; round < rounds; ++round) {
        double cpu = processCpuSeconds();
        double wall = parallel(pieces.size(), jobs, [&](size_t i) {
            content::synthesize(midi[i],
                                size_t(std::llround(pieces[i].score.length() * content::kSampleRate)),
                                settings, [](const float*, const float*, size_t) {});
        });
        synth.add(wall, processCpuSeconds() - cpu);

        cpu = processCpuSeconds();
        wall = parallel(pieces.size(), jobs, [&](size_t i) {
            content::OggEncoder e(settings.quality);
            e.write(left[i].data(), right[i].data(), left[i].size());
            e.finish();
        });
        encode.add(wall, processCpuSeconds() - cpu);

        cpu = processCpuSeconds();
        wall = parallel(pieces.size(), jobs,
                        [&](size_t i) { content::render(midi[i], pieces[i].score.length(), settings); });
        together.add(wall, processCpuSeconds() - cpu);
    }

    std::printf("rendering speed, times real time (goal %.0f):\n", kSpeedGoal);
    auto line = [&](const char* what, const Figure& f, double seconds) {
        double speed = seconds / f.wall;
        std::printf("  %-27s %7.0f  %s   (%.2f s wall", what, speed, verdict(speed >= kSpeedGoal), f.wall);
        std::printf(", %.0f audio s per CPU s", seconds / f.cpu);
        std::printf(")\n");
    };
    line("synthesis alone", synth, audio);
    line("encoding alone (1 min each)", encode, sampled);
    line("synthesis + encoding", together, audio);
    bench::figure("soundtrack: rendering speed, synthesis and encoding, times real time",
                  bench::fixed(audio / together.wall, 0), "at least " + bench::fixed(kSpeedGoal, 0),
                  audio / together.wall >= kSpeedGoal);

    std::printf("\n|arrival - nearest drum onset| from the composition, ms (goals: median %.0f, p95 %.0f):\n",
                kMedianGoal, kP95Goal);
    for (const content::Piece& p : pieces) {
        if (p.score.sections.empty()) continue;
        std::vector<double> drums;
        for (const content::Track& t : p.score.tracks)
            if (t.channel == content::kDrums)
                for (const content::Note& n : t.notes) drums.push_back(p.score.seconds(n.tick));
        std::sort(drums.begin(), drums.end());
        std::vector<double> off;
        for (double a : content::arrivals(content::replay(content::koreografiOf(p.file)))) {
            auto it = std::lower_bound(drums.begin(), drums.end(), a);
            double d = 1e9;
            if (it != drums.end()) d = *it - a;
            if (it != drums.begin()) d = std::min(d, a - *std::prev(it));
            off.push_back(d * 1e3);
        }
        double median = percentile(off, 0.5), p95 = percentile(off, 0.95);
        std::printf("  %-10s median %6.3f  %s   p95 %6.3f  %s   (%zu arrivals)\n", p.file.c_str(), median,
                    verdict(median < kMedianGoal), p95, verdict(p95 < kP95Goal), off.size());
    }
    return 0;
}
