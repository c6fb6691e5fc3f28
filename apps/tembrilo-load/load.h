// Many owners played against one board address at the game's own submission
// pattern, over keep-alive connections, each owner one request in flight.
//
//   load::Options o;  // address, owners, connections, bounds, the runs' replays
//   load::Report r = load::run(o);
//
// Each owner registers a device, then plays runs: a run rises in `hits` steps to
// its replay's highest score, each step a submission to the song's board and
// one to HighScore while it is above the owner's best there (the game sends
// only past the best, one request a board at a time), then uploads the replay.
// Once it has played every replay, the owner is a new install: a new device.
// Registering comes first, for all owners, outside the timed part.
//
// A 503, a 5xx, a 429 or a lost connection sends the same request again (the
// same id) after a back-off; any other refusal drops it and counts an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/tembrilo-load/check.h"

namespace load {

struct ReplayFile {
    std::string song;
    int32_t highest = 0;
    std::vector<uint8_t> bytes;  // empty: the run uploads nothing
};

struct Options {
    std::string host = "127.0.0.1";
    std::string port = "8090";
    int owners = 100;
    int connections = 16;
    int threads = 1;
    double seconds = 10;           // the timed part's length
    int64_t requests = 0;          // the most requests the timed part starts; 0 no bound
    double ownerRate = 10;         // the most requests an owner sends a second
    int hits = 20;                 // steps of a run
    bool ranks = false;            // owners ask their place instead of submitting
    std::vector<ReplayFile> runs;  // played in this order, lowest score first
};

struct Latency {
    int64_t count = 0;
    double p50Ms = 0, p99Ms = 0;
};

struct Report {
    int64_t registered = 0;
    int64_t requests = 0;      // sent in the timed part, resends among them
    int64_t acknowledged = 0;  // 2xx submissions
    int64_t runs = 0;          // 202 uploads
    int64_t queries = 0;       // 2xx rank queries
    int64_t rankTotal = 0;     // the fewest owners a rank answer gave the board
    int64_t unavailable = 0;   // 503s
    int64_t limited = 0;       // 429s
    int64_t lost = 0;          // connections lost or timed out mid-request
    int64_t errors = 0;        // any other answer
    double seconds = 0;        // the timed part, measured
    double startedAt = 0;      // when it began, seconds since the epoch
    Latency scoreLatency, rankLatency;
    std::vector<int64_t> timeline;  // acknowledged submissions in each tenth of a second
    LoadRecord record;
};

Report run(const Options& options);

// The report as one JSON object, `check` (a JSON object) added when not empty.
std::string reportJson(const Report& r, const std::string& check);

}  // namespace load
