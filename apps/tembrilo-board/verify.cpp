// tembrilo-verify: the board's verifier. Reads one replay on standard input,
// re-plays it headless and prints one line: {"verified":true,"score":N}, the
// run's highest score (what its per-hit submissions sent), or
// {"verified":false,"reason":"…"}. Exit status 0 either way; a run of its own
// per replay, as the game's state is the process's.
#include <cstdio>
#include <string>
#include <vector>

#include "apps/common/json.h"
#include "apps/common/replay.h"
#include "apps/common/replay_checks.h"
#include "apps/common/replay_run.h"

namespace {

// More than the board takes (1 MiB), so a longer input is one it never sent.
constexpr size_t kInputMost = size_t(2) << 20;

std::string claims(int32_t score, int32_t highest, tb::RunEnd end, uint32_t frames) {
    return "score " + std::to_string(score) + ", highest " + std::to_string(highest) + ", " +
           tb::runEndName(end) + ", " + std::to_string(frames) + " frames";
}

// Empty when the run is as it claims; else why not.
std::string verdict(const std::vector<uint8_t>& bytes, int32_t& score) {
    if (bytes.size() > kInputMost) return "the file is too long for a replay";
    tb::Replay replay;
    if (std::string why = tb::decodeReplay(bytes, replay); !why.empty()) return why;
    if (std::string why = tb::implausibleInputs(replay); !why.empty()) return why;
    tb::RunResult got;
    if (std::string why = tb::replayRun(replay, got); !why.empty()) return why;
    if (!tb::asClaimed(replay, got))
        return "it re-plays to " + claims(got.score, got.highest, got.end, got.frames) +
               ", not the claimed " +
               claims(replay.score, replay.highest, replay.end, uint32_t(replay.frames.size()));
    score = got.highest;
    return {};
}

}  // namespace

int main() {
    std::vector<uint8_t> bytes;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0 && bytes.size() <= kInputMost)
        bytes.insert(bytes.end(), buf, buf + n);
    int32_t score = 0;
    std::string why = std::ferror(stdin) ? "the replay could not be read" : verdict(bytes, score);
    std::string line;
    tb::JsonWriter json(line);
    json.beginObject().field("verified", why.empty());
    if (why.empty())
        json.field("score", score);
    else
        json.field("reason", why);
    json.endObject();
    std::printf("%s\n", line.c_str());
    return 0;
}
