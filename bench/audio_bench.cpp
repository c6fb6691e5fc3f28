// tembrilo-audio-bench: the desktop's sound against its goals: how soon a
// song's first sample reaches the device after its control is clicked, how
// much memory the sound takes while a song plays, and how far the song time
// the choreography follows and the music heard are apart at a song's end.
//
// It opens the machine's audio device; where there is none it measures on
// SDL's disk driver (writing to /dev/null), which takes buffers at a device's
// pace. It reports; it never fails.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "apps/common/headless_services.h"
#include "apps/common/sound.h"
#include "backends/mixer/mixer_audio.h"
#include "bench/figures.h"
#include "flow/gamemane.h"
#include "flow/sarkilar.h"
#include "platform/audio.h"
#include "platform/settings.h"
#include "platform/engine.h"
#include "platform/ui.h"
#include "scene/names.h"
#include "scene/sahne.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFrame = 1.0 / 60;  // a frame at 60 frames a second, the latency goal
constexpr double kMemoryGoal = 64.0 * 1024 * 1024;

const char* verdict(bool met) { return met ? "met" : "not met"; }

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Bytes the C heap holds for the process: what the mixer and its decoders take lands here.
double heapBytes() {
    struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(std::lround(p * double(v.size() - 1)))];
}

// The machine's device, or the disk driver when there is none.
void useDiskIfSilent() {
    std::string why;
    if (auto m = tb::MixerAudio::open({}, why)) return;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    std::printf("   (no audio device here: %s; measured on SDL's disk driver)\n\n", why.c_str());
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tembrilo-audio-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::exit(1);
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// 1 and 2: a song's start to its first buffer at the device, alternately
// with the plain wait for the next buffer as the reference; the heap while
// each piece plays.
void latencyAndMemory(bool quick) {
    std::printf("1. From a song's start (its control's handler) to its first sample handed to the device,\n"
                "   each song in turn, alternately with the wait for the next buffer of any kind (reference)\n\n");
    double before = heapBytes();
    tb::MemoryStore store;
    tb::Sound sound({}, {}, store);
    tb::MixerAudio* mixer = sound.mixer();
    if (!mixer) {
        std::printf("   no sound could be opened: nothing measured\n");
        return;
    }
    tb::HeadlessServices set({.store = &store});
    tb::Engine engine(set.services());
    sound.makeClips(engine);
    double opened = heapBytes();
    std::vector<double> music, reference, playing;
    int voice = mixer->openVoice();
    int rounds = quick ? 12 : 60;
    for (int i = 0; i < rounds; ++i) {
        const ŞarkıSatırı& ş = şarkılar[size_t(i) % şarkılar.size()];
        const tb::Clip& clip = engine.clip(ş.anahtar, 0);
        // The reference: the next buffer after now, whatever is in it.
        int64_t t0 = nowNs();
        while (mixer->lastMixAt() <= t0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        reference.push_back(double(mixer->lastMixAt() - t0) * 1e-9);
        // A click comes at any moment of the device's cycle, not just after a buffer.
        std::this_thread::sleep_for(std::chrono::microseconds(rand() % 12000));
        int64_t t1 = nowNs();
        mixer->play(voice, clip, false);
        while (mixer->musicHeardAt() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        music.push_back(double(mixer->musicHeardAt() - t1) * 1e-9);
        std::this_thread::sleep_for(std::chrono::milliseconds(quick ? 150 : 400));
        playing.push_back(heapBytes() - before);
    }
    mixer->closeVoice(voice);
    double med = percentile(music, 0.5), worst = percentile(music, 1.0);
    std::printf("   device: %d Hz, %d channels, %d frames a buffer (%.1f ms)\n", mixer->rate(), mixer->channels(),
                mixer->bufferFrames(), 1e3 * mixer->bufferFrames() / std::max(1, mixer->rate()));
    std::printf("   song start: median %.2f ms, 95th percentile %.2f ms, worst %.2f ms over %d starts\n", med * 1e3,
                percentile(music, 0.95) * 1e3, worst * 1e3, rounds);
    std::printf("   next buffer (reference): median %.2f ms, worst %.2f ms; song start / reference (median) %.2f\n",
                percentile(reference, 0.5) * 1e3, percentile(reference, 1.0) * 1e3,
                med / std::max(1e-9, percentile(reference, 0.5)));
    bench::figure("sound: a song's start to its first sample at the device, worst (ms)", bench::fixed(worst * 1e3, 2),
                  "under one frame, " + bench::fixed(kFrame * 1e3, 1), worst < kFrame);
    std::printf("   worst song start %.2f ms, goal under one frame (%.2f ms): %s\n\n", worst * 1e3, kFrame * 1e3,
                verdict(worst < kFrame));

    std::printf("2. Sound's memory (C heap in use, the mixer, its decoders and the effects) while a song plays\n\n");
    double peak = *std::max_element(playing.begin(), playing.end());
    std::printf("   with the device open and the files opened: %.2f MB; while playing, at most %.2f MB\n",
                (opened - before) / 1048576, peak / 1048576);
    bench::figure("sound: heap while a song plays (MB)", bench::fixed(peak / 1048576, 2), "under 64",
                  peak < kMemoryGoal);
    std::printf("   at most %.2f MB, goal under 64 MB: %s\n\n", peak / 1048576, verdict(peak < kMemoryGoal));
}

// 3, in a child of its own: one song played in real time on the real scene
// with the mixer, frames paced at 60 a second; at its end panel (or after
// `seconds`), the song time, the music's position and the wall clock.
int driftChild(const std::string& key, double seconds) {
    TempDir dir;
    tb::HeadlessServices set({.dataDir = dir.path.string()});
    tb::Sound sound({}, {}, set.store());
    if (!sound.mixer()) return 1;
    tb::Engine engine(set.services());
    engine.services().provide<tb::AudioBackend>(&sound.backend());
    sound.makeClips(engine);
    sahneyiKaydet(engine);
    engine.loadSceneNow(oyunSahnesi);
    engine.frame(float(kFrame));
    auto find = [&](std::string_view name) -> tb::GameObject* {
        for (tb::GameObject* g : engine.objects())
            if (g->name == name && !g->isTemplate()) return g;
        return nullptr;
    };
    const ŞarkıSatırı* ş = şarkıBul(key);
    tb::GameObject* end = find(adlar::bitişpanel);
    tb::GameObject* gm = find(adlar::gamemane);
    if (tb::GameObject* k = find(adlar::kalibretamam)) k->get<tb::Button>()->click();
    find(adlar::play)->get<tb::Button>()->click();
    // The click runs between frames, as the window's does at the start of the next.
    find(adlar::şarkıKontrolü(*ş))->get<tb::Button>()->click();
    Clock::time_point start = Clock::now(), last = start, next = start;
    for (;;) {
        next += std::chrono::microseconds(int64_t(kFrame * 1e6));
        std::this_thread::sleep_until(next);
        Clock::time_point now = Clock::now();
        engine.frame(float(std::chrono::duration<double>(now - last).count()));
        last = now;
        double wall = std::chrono::duration<double>(now - start).count();
        if (end->activeInHierarchy() || wall >= seconds) {
            double music = gm->get<tb::AudioSource>()->time();
            std::printf("%s %.6f %.6f %.6f %d\n", ş->anahtar.data(), double(gamemane::timeStart), music, wall,
                        end->activeInHierarchy() ? 1 : 0);
            return 0;
        }
    }
}

void drift(const char* self, bool quick) {
    std::printf("3. Song time (the frames' times summed, which the choreography follows) against the music's\n"
                "   position (samples the mixer handed the device) %s, played in real time at 60 frames a second\n\n",
                quick ? "30 s into Cradles" : "at each song's end panel, the six at once");
    std::vector<std::string> keys;
    for (const ŞarkıSatırı& ş : şarkılar)
        if (!quick || ş.anahtar == "cradles") keys.emplace_back(ş.anahtar);
    std::vector<FILE*> pipes;
    for (const std::string& k : keys) {
        std::string cmd = std::string(self) + " --drift " + k + (quick ? " 30" : " 400");
        pipes.push_back(popen(cmd.c_str(), "r"));
    }
    std::printf("   song         song time - music   song time - wall   music - wall   (ms)\n");
    double worst = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        char name[32] = {};
        double t = 0, music = 0, wall = 0;
        int ended = 0;
        bool read = pipes[i] && std::fscanf(pipes[i], "%31s %lf %lf %lf %d", name, &t, &music, &wall, &ended) == 5;
        if (pipes[i]) pclose(pipes[i]);
        if (!read) {
            std::printf("   %-10s   no figure (the run failed)\n", keys[i].c_str());
            continue;
        }
        std::printf("   %-10s   %14.1f   %16.1f   %12.1f%s\n", name, (t - music) * 1e3, (t - wall) * 1e3,
                    (music - wall) * 1e3, ended ? "" : "   (before the end)");
        worst = std::max(worst, std::abs(t - music));
    }
    bench::figure(std::string("sound: song time against the music's position, ") +
                      (quick ? "30 s into a song" : "at the end panels") + ", most apart (ms)",
                  bench::fixed(worst * 1e3, 1), "none (stated)", -1);
    std::printf("\n   the two clocks at most %.1f ms apart (no goal: the README states it)\n\n", worst * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    // A child plays on the device its parent chose.
    if (argc == 4 && std::string(argv[1]) == "--drift") return driftChild(argv[2], std::atof(argv[3]));
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    std::printf("Tembrilo sound benchmarks%s\n\n", quick ? " (quick)" : "");
    useDiskIfSilent();
    latencyAndMemory(quick);
    drift(argv[0], quick);
    return 0;
}
