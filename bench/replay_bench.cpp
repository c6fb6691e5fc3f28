// tembrilo-replay-bench: how large a replay is for a minute of play, and how
// fast one re-plays on one core. It reports; it never fails.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "apps/common/replay.h"
#include "apps/common/replay_run.h"
#include "apps/tembrilo-sim/sim.h"
#include "bench/figures.h"
#include "flow/sarkilar.h"
#include "scene/names.h"
#include "scene/sahne.h"

namespace fs = std::filesystem;

namespace {

constexpr double kBytesGoal = 16 * 1024;               // a minute of play: a megabyte an hour
constexpr double kRunsGoal = 50;                       // re-plays of a 3.5-minute song a CPU second
constexpr std::string_view kVerifiedSong = "cradles";  // 210 s

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Recorded {
    std::vector<uint8_t> bytes;
    tb::Replay replay;
    double minutes = 0;  // of play: the frames' time steps summed
};

// The bot plays `song` from the menu to its end panel, the runner recording it.
bool record(const ŞarkıSatırı& song, const fs::path& dir, Recorded& out) {
    freshProcess();
    tb::SimOptions o;
    o.dataDir = (dir / std::string(song.anahtar)).string();
    o.record = o.dataDir + ".tbr";
    std::FILE* null = std::fopen("/dev/null", "w");
    {
        tb::SimRunner runner(o, null, null);
        std::istringstream script("click kalibretamam\nclick play\nautoplay on\nclick " +
                                  std::string(adlar::şarkıKontrolü(song)) + "\nrun 300\n");
        runner.run(script, "bench");
    }
    std::fclose(null);
    std::ifstream f(o.record, std::ios::binary);
    out.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (!tb::decodeReplay(out.bytes, out.replay).empty()) return false;
    for (const tb::ReplayFrame& fr : out.replay.frames) out.minutes += double(fr.dt) / 60;
    return true;
}

// Re-plays per CPU second, the file's decoding included: the best of a few rounds.
double runsASecond(const Recorded& r, int runs) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        double t0 = cpuSeconds();
        for (int i = 0; i < runs; ++i) {
            tb::Replay back;
            tb::RunResult got;
            if (!tb::decodeReplay(r.bytes, back).empty() || !tb::replayRun(back, got).empty() ||
                !tb::asClaimed(back, got))
                return 0;
        }
        best = std::max(best, double(runs) / (cpuSeconds() - t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    std::error_code ec;
    fs::path dir = fs::temp_directory_path() / ("tembrilo-replay-bench-" + std::to_string(getpid()));
    fs::create_directories(dir, ec);
    std::printf("Tembrilo replay benchmarks%s: the bot's run of each song, recorded by the runner\n\n",
                quick ? " (quick)" : "");
    std::printf("1. Size: the replay file for a minute of play (zstd level 19)\n\n");
    std::printf("   %-10s %8s %10s %8s %14s\n", "song", "frames", "bytes", "minutes", "bytes/minute");
    double most = 0;
    Recorded verified;
    for (const ŞarkıSatırı& song : şarkılar) {
        Recorded r;
        if (!record(song, dir, r)) {
            std::printf("   %-10.*s not recorded\n", int(song.anahtar.size()), song.anahtar.data());
            continue;
        }
        double perMinute = double(r.bytes.size()) / r.minutes;
        most = std::max(most, perMinute);
        std::printf("   %-10.*s %8zu %10zu %8.2f %14.0f\n", int(song.anahtar.size()), song.anahtar.data(),
                    r.replay.frames.size(), r.bytes.size(), r.minutes, perMinute);
        if (song.anahtar == kVerifiedSong) verified = std::move(r);
    }
    std::printf("\n   largest: %.0f bytes a minute, goal under %.0f: %s\n\n", most, kBytesGoal,
                most > 0 && most < kBytesGoal ? "met" : "NOT MET");
    bench::figure("replay: bytes a minute of play (the largest song)", bench::fixed(most, 0),
                  "under " + bench::fixed(kBytesGoal, 0), most > 0 && most < kBytesGoal);

    double runs = verified.bytes.empty() ? 0 : runsASecond(verified, quick ? 5 : 30);
    std::printf("2. Verifying: %.*s (%.1f minutes) decoded and re-played headless on one core\n\n",
                int(kVerifiedSong.size()), kVerifiedSong.data(), verified.minutes);
    std::printf("   %.1f runs a CPU second (%.2f ms a run), goal at least %.0f: %s\n", runs,
                runs > 0 ? 1e3 / runs : 0.0, kRunsGoal, runs >= kRunsGoal ? "met" : "NOT MET");
    bench::figure("replay: verifications of a 3.5-minute song a CPU second", bench::fixed(runs, 1),
                  "at least " + bench::fixed(kRunsGoal, 0), runs >= kRunsGoal);
    fs::remove_all(dir, ec);
    return 0;
}
