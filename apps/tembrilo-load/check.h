// The load generator's check: its own record of what the board acknowledged,
// held against what the database keeps.
//
//   LoadRecord record;          // filled as answers come in
//   StoredState stored = ...;   // read from PostgreSQL for the record's devices
//   CheckResult r = checkRecord(record, stored);
//   if (!r.ok()) ...            // something acknowledged was lost, lowered or doubled
//
// A promise broken is any of: an acknowledged best missing from the bests
// (lost), kept below what was acknowledged (lowered), an acknowledged id kept
// more than once or under another board or score (doubled), an acknowledged id
// not kept at all (unkept), a kept answer other than the one the board gave
// (differs), or a verified run whose score the verified bests do not hold.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace load {

// One 2xx answer to a submission, in the order the owner got them.
struct AckedScore {
    int64_t device = 0;
    std::string board;
    std::string id;
    int32_t score = 0;
    int32_t best = 0;  // the answer's best
};

// One 202 answer to a run's upload.
struct AckedRun {
    int64_t device = 0;
    std::string song;
    std::string run;    // the board's id for it
    int32_t score = 0;  // the replay's claimed highest
};

struct LoadRecord {
    std::vector<AckedScore> scores;
    std::vector<AckedRun> runs;
};

using BoardDevice = std::pair<std::string, int64_t>;

struct StoredSubmission {
    int64_t device = 0;
    std::string id;
    std::string board;
    int32_t score = 0;
    int32_t best = 0;
};

struct StoredRun {
    std::string state;  // verifying, verified or refused
    int32_t score = 0;
};

// What the database keeps for the record's devices.
struct StoredState {
    std::map<BoardDevice, int32_t> bests;
    std::map<BoardDevice, int32_t> verified;
    std::vector<StoredSubmission> submissions;
    std::map<std::string, StoredRun> runs;  // by the board's run id
};

struct CheckResult {
    int64_t acknowledged = 0;  // acknowledged submission ids
    int64_t bests = 0;         // (board, owner) pairs with an acknowledged best
    int64_t lost = 0, lowered = 0, doubled = 0, unkept = 0, differs = 0;
    int64_t runs = 0, verified = 0, verifying = 0, refused = 0, verifiedLost = 0;
    bool ok() const { return lost + lowered + doubled + unkept + differs + verifiedLost == 0; }
};

CheckResult checkRecord(const LoadRecord& record, const StoredState& stored);

// The result as one JSON object.
std::string checkJson(const CheckResult& r);

}  // namespace load
