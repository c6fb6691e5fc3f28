// tembrilo-bench: how fast the real scene simulates, whether steady play
// touches the heap, and how well the bot plays. It reports; it never fails.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string>
#include <system_error>
#include <vector>

#include "apps/common/autoplay.h"
#include "backends/sqlite/sqlite_memory.h"
#include "bench/alloc_counter.h"
#include "bench/figures.h"
#include "bench/song_run.h"
#include "flow/adlar.h"
#include "flow/sarkilar.h"
#include "platform/trace.h"

namespace fs = std::filesystem;

namespace {

// Frames per CPU second: a 3.5-minute run re-simulated in under 30 ms on one core.
constexpr double kSpeedGoal = 5e5;
constexpr double kCutGoal = 0.95;
// Rounds of replays of every song; the median round counts.
constexpr int kRounds = 5;
// A block lives 5.4 s: this long past the end panel, the last ones placed have
// had their whole flight, so the bot is judged on every block it could reach.
constexpr int64_t kSettleFrames = 6 * 60;

// A fresh folder per run, all removed at exit, so no run sees another's bests.
struct DataFolders {
    fs::path root;
    int next = 0;
    DataFolders() {
        std::string pattern = (fs::temp_directory_path() / "tembrilo-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("tembrilo-bench: cannot make a temporary data folder");
            std::exit(1);
        }
        root = pattern;
    }
    ~DataFolders() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string fresh() { return (root / ("run" + std::to_string(next++))).string(); }
};

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

std::string_view songName(size_t i) { return şarkılar[i].anahtar; }

// Counts what the spawner placed and what the blade did to it.
struct Tally final : tb::TraceSink {
    int64_t blocks = 0, mines = 0, cuts = 0, mineHits = 0;
    void event(std::string_view type, std::initializer_list<tb::TraceField> fields) override {
        std::string_view placed, tag;
        bool scored = false;
        for (const tb::TraceField& f : fields) {
            if (f.key == "placed") placed = f.s;
            if (f.key == "tag") tag = f.s;
            if (f.key == "scored") scored = f.b;
        }
        if (type == "spawn") {
            blocks += placed == "block";
            mines += placed == "mine";
        } else if (type == "hit") {
            cuts += tag == etiketler::red && scored;
            mineHits += tag == etiketler::mayın;
        }
    }
    Tally& operator+=(const Tally& o) {
        blocks += o.blocks;
        mines += o.mines;
        cuts += o.cuts;
        mineHits += o.mineHits;
        return *this;
    }
    double share() const { return blocks ? double(cuts) / double(blocks) : 1.0; }
};

struct SongFigures {
    size_t song;
    bench::SongRun run;
    std::vector<tb::Quat> attitudes;
    std::vector<double> gameCpu;  // one a round
    bool replayMatched = true;
};

SongFigures playSong(size_t song, DataFolders& folders) {
    SongFigures f{song, {}, {}, {}, true};
    bench::Session s(folders.fresh(), 1);
    if (!s.startSong(song)) return f;
    tb::Autoplay bot(1);
    f.run = s.play(bot, &f.attitudes, true);
    return f;
}

// The game's time alone: the same play again from the bot's attitudes, so no
// clock is read and no bot runs inside the timed loop.
void replaySong(SongFigures& f, DataFolders& folders, bool counted = false) {
    bench::Session s(folders.fresh(), 1);
    s.startSong(f.song);
    f.gameCpu.push_back(s.replay(f.attitudes, counted));
    f.replayMatched = f.replayMatched && s.ended() == f.run.ended && s.score() == f.run.score;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Under callgrind (the bench running itself with --instructions): the songs
// played and replayed once, with only the replays counted. The frames
// replayed go to standard output for the parent to divide by.
int countedReplays(const std::vector<size_t>& songs, DataFolders& folders) {
    int64_t frames = 0;
    for (size_t song : songs) {
        SongFigures f = playSong(song, folders);
        replaySong(f, folders, true);
        frames += int64_t(f.attitudes.size());
    }
    std::printf("%lld\n", (long long)frames);
    return 0;
}

struct Instructions {
    bool measured = false;
    std::string why;  // when not
    double perFrame = 0;
};

// Runs this bench again under callgrind, which counts the instructions of the
// replays alone: a figure the host's load does not move.
Instructions countInstructions(bool quick, const DataFolders& folders) {
    Instructions out;
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        out.why = "valgrind is not installed";
        return out;
    }
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string prefix = (folders.root / "callgrind").string();
    std::string cmd = "valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no --callgrind-out-file='" +
                      prefix + ".out' '" + self + "' --instructions" + (quick ? " --quick" : "") + " 2>'" + prefix +
                      ".log'";
    std::FILE* p = popen(cmd.c_str(), "r");
    long long frames = 0;
    if (!p || std::fscanf(p, "%lld", &frames) != 1) frames = 0;
    if (p && pclose(p) != 0) frames = 0;
    std::FILE* in = std::fopen((prefix + ".out").c_str(), "r");
    unsigned long long total = 0;
    char line[512];
    // "totals:" ends the file; an early "summary:" may still read 0.
    while (in && std::fgets(line, sizeof line, in)) {
        unsigned long long n = 0;
        if ((std::sscanf(line, "totals: %llu", &n) == 1 || std::sscanf(line, "summary: %llu", &n) == 1) && n)
            total = n;
    }
    if (in) std::fclose(in);
    if (frames <= 0 || total == 0) {
        out.why = "the run under callgrind failed (see " + prefix + ".log)";
        return out;
    }
    out.measured = true;
    out.perFrame = double(total) / double(frames);
    return out;
}

void reportSpeed(const std::vector<SongFigures>& figures, const Instructions& ins) {
    std::printf(
        "1. Simulation speed: song start to end panel, bot playing, tracing off, 60 fps fixed step\n");
    std::printf(
        "   (game time from replaying the bot's attitudes, %d rounds of every song, the median round;\n"
        "   bot time measured around each step)\n\n",
        kRounds);
    std::printf("   %-10s %8s %12s %14s %14s\n", "song", "frames", "game CPU ms", "frames/s", "bot us/step");
    int64_t frames = 0;
    double bot = 0;
    std::vector<double> rounds(size_t(kRounds), 0.0);
    for (const SongFigures& f : figures) {
        const bench::SongRun& r = f.run;
        double cpu = median(f.gameCpu);
        std::printf("   %-10.*s %8lld %12.2f %14.0f %14.2f%s%s\n", int(songName(f.song).size()),
                    songName(f.song).data(), (long long)r.frames, cpu * 1e3, r.frames ? double(r.frames) / cpu : 0.0,
                    r.frames ? r.botSeconds / double(r.frames) * 1e6 : 0.0,
                    r.ended ? "" : "  (never reached the end panel)",
                    f.replayMatched ? "" : "  (replay went another way)");
        frames += r.frames;
        bot += r.botSeconds;
        for (size_t i = 0; i < f.gameCpu.size() && i < rounds.size(); ++i) rounds[i] += f.gameCpu[i];
    }
    if (frames == 0) {
        std::printf("   no song could be started\n\n");
        return;
    }
    double cpu = median(rounds);
    double fps = double(frames) / cpu;
    std::sort(rounds.begin(), rounds.end());
    std::printf("   %-10s %8lld %12.2f %14.0f %14.2f\n\n", "all", (long long)frames, cpu * 1e3, fps,
                bot / double(frames) * 1e6);
    std::printf("   game: %.0f frames per CPU second (rounds from %.0f to %.0f), goal at least %.0f: %s\n", fps,
                double(frames) / rounds.back(), double(frames) / rounds.front(), kSpeedGoal,
                verdict(fps >= kSpeedGoal));
    bench::figure("simulation: frames per CPU second (the bot's time apart)", bench::fixed(fps, 0),
                  "at least " + bench::fixed(kSpeedGoal, 0), fps >= kSpeedGoal);
    // Reported, not a goal: a count no player feels.
    bench::figure("simulation: instructions a frame (callgrind)",
                  ins.measured ? bench::fixed(ins.perFrame, 0) : "not counted", "none (stated)", -1);
    if (ins.measured)
        std::printf("   game: %.0f instructions a frame by callgrind\n", ins.perFrame);
    else
        std::printf("   game: instructions a frame not counted (%s)\n", ins.why.c_str());
    std::printf("   bot (not counted above): %.1f ms for %lld steps, %.2f us a step\n\n", bot * 1e3,
                (long long)frames, bot / double(frames) * 1e6);
}

void reportAllocations(const std::vector<SongFigures>& figures, bool sqliteCounted) {
    std::printf(
        "2. Heap allocations in steady play: from %lld frames (%.0f s) into a song to its end panel\n",
        (long long)bench::kWarmFrames, double(bench::kWarmFrames) / bench::kFps);
    if (!sqliteCounted)
        std::printf("   (SQLite's memory pool could not be put in place: it was started too early)\n");
    std::printf("\n   %-10s %8s %8s %8s %11s %9s %9s\n", "song", "frames", "ours", "sqlite", "per frame",
                "skipped", "first 5 s");
    bench::Allocs steady, bot;
    int64_t frames = 0;
    for (const SongFigures& f : figures) {
        const bench::SongRun& r = f.run;
        std::printf("   %-10.*s %8lld %8llu %8llu %11.4f %9lld %9llu\n", int(songName(f.song).size()),
                    songName(f.song).data(), (long long)r.steadyFrames, (unsigned long long)r.steady.ours,
                    (unsigned long long)r.steady.sqlite,
                    r.steadyFrames ? double(r.steady.total()) / double(r.steadyFrames) : 0.0,
                    (long long)r.skippedFrames, (unsigned long long)r.warm.total());
        steady += r.steady;
        bot += r.bot;
        frames += r.steadyFrames;
    }
    auto per = [&](uint64_t n) { return frames ? double(n) / double(frames) : 0.0; };
    bench::figure("simulation: heap allocations a frame in steady play, ours and SQLite's",
                  bench::fixed(per(steady.ours), 4) + " + " + bench::fixed(per(steady.sqlite), 4), "none",
                  steady.total() == 0);
    std::printf("\n   per frame: ours %.4f, SQLite %.4f, together %.4f; goal 0: %s\n", per(steady.ours),
                per(steady.sqlite), per(steady.total()), verdict(steady.total() == 0));
    std::printf(
        "   (skipped: steady frames in which the bot's step allocated; first 5 s: the game's allocations "
        "then)\n");
    std::printf("   bot, counted apart: %llu allocations by us, %llu by SQLite over all its steps\n",
                (unsigned long long)bot.ours, (unsigned long long)bot.sqlite);
    const tb::sqlitememory::Counts pool = tb::sqlitememory::counts();
    std::printf(
        "   SQLite's pool over the whole bench: %llu requests, %llu of them sent on to the heap;\n"
        "   at most %.0f KiB held at once, of a %.0f KiB region taken before the first frame\n\n",
        (unsigned long long)pool.requests, (unsigned long long)pool.heap, double(pool.peak) / 1024,
        double(pool.region) / 1024);

    std::printf("   first frames that allocated (frame number in the song: ours + sqlite):\n");
    for (const SongFigures& f : figures) {
        const bench::SongRun& r = f.run;
        if (!r.allocatingFrames) continue;
        std::printf("   %-10.*s %zu frames:", int(songName(f.song).size()), songName(f.song).data(),
                    r.allocatingFrames);
        for (size_t i = 0; i < std::min(r.allocatingFrames, r.firstAllocating.size()); ++i)
            std::printf("  #%lld %llu+%llu", (long long)r.firstAllocating[i].n,
                        (unsigned long long)r.firstAllocating[i].a.ours,
                        (unsigned long long)r.firstAllocating[i].a.sqlite);
        std::printf("\n");
    }
    std::printf("\n   where steady play allocates, by call stack:\n");
    bench::printSites(stdout, 8);
    std::printf("\n");
}

void reportBot(const std::vector<size_t>& songs, const std::vector<uint64_t>& seeds, DataFolders& folders) {
    std::printf(
        "3. The bot: share of placed blocks cut / mines hit, seeds %llu to %llu (game and bot alike),\n"
        "   each run going on %.0f s past the end panel so the last blocks finish their flight\n\n",
        (unsigned long long)seeds.front(), (unsigned long long)seeds.back(),
        double(kSettleFrames) / bench::kFps);
    std::printf("   %-10s", "song");
    for (uint64_t seed : seeds) std::printf("   seed %-6llu", (unsigned long long)seed);
    std::printf("   %-14s\n", "all");
    Tally all;
    for (size_t song : songs) {
        Tally row;
        std::printf("   %-10.*s", int(songName(song).size()), songName(song).data());
        for (uint64_t seed : seeds) {
            Tally t;
            bench::Session s(folders.fresh(), seed);
            bool started = s.startSong(song);
            if (started) {
                tb::Autoplay bot(seed);
                tb::TraceSink* previous = tb::setTraceSink(&t);
                s.play(bot, nullptr, false, kSettleFrames);
                tb::setTraceSink(previous);
            }
            std::printf("   %6.2f%% %-4lld", t.share() * 100, (long long)t.mineHits);
            row += t;
        }
        std::printf("   %6.2f%% %-4lld\n", row.share() * 100, (long long)row.mineHits);
        all += row;
    }
    bench::figure("bot: placed blocks cut", bench::fixed(all.share() * 100, 2) + "%",
                  "at least " + bench::fixed(kCutGoal * 100, 0) + "%", all.share() >= kCutGoal);
    bench::figure("bot: mines hit", std::to_string(all.mineHits), "none", all.mineHits == 0);
    std::printf("\n   blocks placed %lld, cut %lld (%.2f%%), goal at least %.0f%%: %s\n",
                (long long)all.blocks, (long long)all.cuts, all.share() * 100, kCutGoal * 100,
                verdict(all.share() >= kCutGoal));
    std::printf("   mines placed %lld, hit %lld, goal none: %s\n", (long long)all.mines,
                (long long)all.mineHits, verdict(all.mineHits == 0));
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, as the store would: SQLite takes its allocator only before it starts.
    const bool sqliteCounted = tb::sqlitememory::install();
    bool quick = false, instructions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--instructions") {
            instructions = true;  // the bench's own run of itself under callgrind
        } else {
            std::fprintf(
                stderr,
                "usage: tembrilo-bench [--quick]\n  --quick  one song and one seed, for a fast look\n");
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }
    std::vector<size_t> songs;
    for (size_t i = 0; i < (quick ? 1 : şarkılar.size()); ++i) songs.push_back(i);
    std::vector<uint64_t> seeds;
    for (uint64_t s = 1; s <= (quick ? 1u : 5u); ++s) seeds.push_back(s);

    DataFolders folders;
    if (instructions) return countedReplays(songs, folders);
    std::printf(
        "Tembrilo simulation benchmarks%s: the real scene, headless, SQLite store in a temporary folder\n\n",
        quick ? " (quick: one song, one seed)" : "");
    std::fflush(stdout);
    std::vector<SongFigures> figures;
    for (size_t song : songs) figures.push_back(playSong(song, folders));
    // Round by round, so that a change in the host's load falls on every song alike.
    for (int round = 0; round < kRounds; ++round)
        for (SongFigures& f : figures)
            if (!f.attitudes.empty()) replaySong(f, folders);
    Instructions ins = countInstructions(quick, folders);
    reportSpeed(figures, ins);
    reportAllocations(figures, sqliteCounted);
    reportBot(songs, seeds, folders);
    return 0;
}
