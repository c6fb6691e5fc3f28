// tembrilo-sim: runs a scenario script against the real play scene, headless.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "apps/common/cli.h"
#include "apps/common/replay_run.h"
#include "apps/tembrilo-sim/sim.h"
#include "platform/format.h"

namespace fs = std::filesystem;

namespace {

void usage() {
    std::fputs(
        "usage: tembrilo-sim [--seed N] [--fps F] [--data-dir DIR] [--trace] [--no-gyro] [--practice]\n"
        "                    [--ad-load-frames N|never] [--ad-show-frames N]\n"
        "                    [--version-url URL] [--board-url URL] [--http-timeout S] [--ca-file FILE]\n"
        "                    [--record FILE] [SCRIPT]\n"
        "       tembrilo-sim --verify FILE [--frames]\n"
        "  Runs SCRIPT (standard input if none) against the play scene; JSON lines on standard output.\n"
        "  --record writes the replay of the first song played from its start to its end panel.\n"
        "  --verify re-plays a replay and prints the score it reaches against its claims;\n"
        "           --frames adds the score wherever it changes and a digest of every frame.\n"
        "  --version-url fetches the version page from URL over the real network (else there is none).\n"
        "  --board-url submits the leaderboard's bests to the online board at URL, over the real network.\n"
        "  --practice offers the practice after the first screen (else it is taken as done).\n",
        stderr);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "tembrilo-sim: %s\n", message.c_str());
    usage();
    std::exit(2);
}

// A frame count of an advert option, from `least` to the most a command runs.
bool adFrames(const std::string& v, long long least, long long& out) {
    long long n = 0;
    if (!tb::parseInt64(v, n) || n < least || n > tb::kMostFramesACommand) return false;
    out = n;
    return true;
}

// A fresh folder removed at exit, so a run never touches the player's data.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tembrilo-sim-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("tembrilo-sim: cannot make a temporary data folder");
            std::exit(1);
        }
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    tb::SimOptions options;
    std::string script;
    bool haveDataDir = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--seed") {
            std::string v = value();
            if (!tb::parseSeed(v, options.seed))
                fail("--seed takes a whole number from 0 to 18446744073709551615, not " + tb::quoted(v));
        } else if (a == "--fps") {
            std::string v = value();
            if (!tb::parseDouble(v, options.fps) ||
                !(options.fps >= tb::kLeastFps && options.fps <= tb::kMostFps))
                fail("--fps takes frames per second from " + tb::brief(tb::kLeastFps) + " to " +
                     tb::brief(tb::kMostFps) + ", not " + tb::quoted(v));
        } else if (a == "--data-dir") {
            options.dataDir = value();
            haveDataDir = true;
        } else if (a == "--trace") {
            options.trace = true;
        } else if (a == "--no-gyro") {
            options.gyro = false;
        } else if (a == "--practice") {
            options.practice = true;
        } else if (a == "--ad-load-frames") {
            std::string v = value();
            if (v == "never")
                options.adLoadFrames = -1;
            else if (!adFrames(v, 0, options.adLoadFrames))
                fail("--ad-load-frames takes a frame count from 0 to " +
                     std::to_string(tb::kMostFramesACommand) + " or never, not " + tb::quoted(v));
        } else if (a == "--ad-show-frames") {
            std::string v = value();
            if (!adFrames(v, 1, options.adShowFrames))
                fail("--ad-show-frames takes a frame count from 1 to " +
                     std::to_string(tb::kMostFramesACommand) + ", not " + tb::quoted(v));
        } else if (a == "--version-url") {
            options.versionUrl = value();
            if (!options.versionUrl.starts_with("http://") && !options.versionUrl.starts_with("https://"))
                fail("--version-url takes an http:// or https:// address, not " +
                     tb::quoted(options.versionUrl));
        } else if (a == "--board-url") {
            options.boardUrl = value();
            if (!options.boardUrl.starts_with("http://") && !options.boardUrl.starts_with("https://"))
                fail("--board-url takes an http:// or https:// address, not " + tb::quoted(options.boardUrl));
        } else if (a == "--http-timeout") {
            std::string v = value();
            if (!tb::parseDouble(v, options.httpTimeout) ||
                !(options.httpTimeout > 0 && options.httpTimeout <= tb::kLongestHttpTimeout))
                fail("--http-timeout takes seconds above 0 and up to " + tb::brief(tb::kLongestHttpTimeout) +
                     ", not " + tb::quoted(v));
        } else if (a == "--ca-file") {
            options.caFile = value();
            std::error_code ec;
            std::ifstream probe(options.caFile);
            if (!fs::is_regular_file(options.caFile, ec) || !probe)
                fail("--ca-file needs a readable file, not " + tb::quoted(options.caFile));
        } else if (a == "--record") {
            options.record = value();
        } else if (a == "--verify") {
            std::string file = value();
            bool frames = argc == 4 && std::string(argv[3]) == "--frames";
            if (i != 2 || argc != (frames ? 4 : 3)) fail("--verify FILE takes no other option or script but --frames");
            return tb::verifyReplayFile(file, stdout, stderr, "tembrilo-sim", frames);
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            fail("unknown option " + a);
        } else if (script.empty()) {
            script = a;
        } else {
            fail("only one script file, got " + tb::quoted(script) + " and " + tb::quoted(a));
        }
    }

    if (!options.record.empty() && (!options.gyro || options.fps > tb::kReplayMostFps))
        fail("--record needs the gyroscope and at most " + tb::brief(tb::kReplayMostFps) + " fps");
    if (options.versionUrl.empty() && options.boardUrl.empty() &&
        (options.httpTimeout > 0 || !options.caFile.empty()))
        fail(std::string(options.httpTimeout > 0 ? "--http-timeout" : "--ca-file") +
             " is for the real network: it needs --version-url or --board-url");
    std::ifstream file;
    if (!script.empty()) {
        std::error_code ec;
        if (fs::is_directory(script, ec))
            fail("the script " + tb::quoted(script) + " is a folder, not a file");
        file.open(script);
        if (!file) fail("cannot read the script " + tb::quoted(script));
    }
    std::unique_ptr<TempDir> temp;
    if (!haveDataDir) {
        temp = std::make_unique<TempDir>();
        options.dataDir = temp->path.string();
    }
    int status;
    {
        tb::SimRunner runner(options, stdout, stderr);
        status = script.empty() ? runner.run(std::cin, "<stdin>") : runner.run(file, script);
        if (std::string why = runner.recordOutcome();
            !options.record.empty() && !why.empty() && status == 0) {
            std::fprintf(stderr, "tembrilo-sim: nothing recorded to %s: %s\n", options.record.c_str(),
                         why.c_str());
            status = 1;
        }
    }
    return status;
}
