#include "apps/tembrilo-load/check.h"

#include <algorithm>
#include <cstdio>

namespace load {

namespace {

using DeviceId = std::pair<int64_t, std::string>;

// The highest each (board, owner) was told, and how many answers went below
// one given before them: a best only rises.
std::map<BoardDevice, int32_t> acknowledgedBests(const LoadRecord& record, int64_t& lowered) {
    std::map<BoardDevice, int32_t> highest;
    for (const AckedScore& a : record.scores) {
        BoardDevice key{a.board, a.device};
        auto [it, fresh] = highest.try_emplace(key, a.best);
        if (!fresh && a.best < it->second) ++lowered;
        if (a.best < a.score) ++lowered;
        it->second = std::max({it->second, a.best, a.score});
    }
    return highest;
}

void checkBests(const LoadRecord& record, const StoredState& stored, CheckResult& r) {
    auto highest = acknowledgedBests(record, r.lowered);
    r.bests = int64_t(highest.size());
    for (const auto& [key, best] : highest) {
        auto it = stored.bests.find(key);
        if (it == stored.bests.end())
            ++r.lost;
        else if (it->second < best)
            ++r.lowered;
    }
}

void checkIds(const LoadRecord& record, const StoredState& stored, CheckResult& r) {
    std::map<DeviceId, std::vector<const StoredSubmission*>> kept;
    for (const StoredSubmission& s : stored.submissions) kept[{s.device, s.id}].push_back(&s);
    std::map<DeviceId, const AckedScore*> acked;
    for (const AckedScore& a : record.scores) acked.try_emplace({a.device, a.id}, &a);
    r.acknowledged = int64_t(acked.size());
    for (const auto& [key, a] : acked) {
        auto it = kept.find(key);
        if (it == kept.end()) {
            ++r.unkept;
            continue;
        }
        const StoredSubmission& s = *it->second.front();
        if (it->second.size() > 1 || s.board != a->board || s.score != a->score)
            ++r.doubled;
        else if (s.best != a->best)
            ++r.differs;
    }
    // A resend is answered as the first send was: every answer under one id the same.
    for (const AckedScore& a : record.scores)
        if (acked.at({a.device, a.id})->best != a.best) ++r.differs;
}

void checkRuns(const LoadRecord& record, const StoredState& stored, CheckResult& r) {
    r.runs = int64_t(record.runs.size());
    for (const AckedRun& run : record.runs) {
        auto it = stored.runs.find(run.run);
        if (it == stored.runs.end()) {
            ++r.verifiedLost;  // acknowledged, then not kept
            continue;
        }
        if (it->second.state == "verifying") {
            ++r.verifying;
            continue;
        }
        if (it->second.state != "verified") {
            ++r.refused;
            continue;
        }
        ++r.verified;
        for (const std::string& board : {run.song, std::string("HighScore")}) {
            auto v = stored.verified.find({board, run.device});
            if (v == stored.verified.end() || v->second < it->second.score) ++r.verifiedLost;
        }
    }
}

}  // namespace

CheckResult checkRecord(const LoadRecord& record, const StoredState& stored) {
    CheckResult r;
    checkBests(record, stored, r);
    checkIds(record, stored, r);
    checkRuns(record, stored, r);
    return r;
}

std::string checkJson(const CheckResult& r) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"ok\":%s,\"acknowledged\":%lld,\"bests\":%lld,\"lost\":%lld,\"lowered\":%lld,"
                  "\"doubled\":%lld,\"unkept\":%lld,\"differs\":%lld,\"runs\":%lld,\"verified\":%lld,"
                  "\"verifying\":%lld,\"refused\":%lld,\"verified_lost\":%lld}",
                  r.ok() ? "true" : "false", (long long)r.acknowledged, (long long)r.bests, (long long)r.lost,
                  (long long)r.lowered, (long long)r.doubled, (long long)r.unkept, (long long)r.differs,
                  (long long)r.runs, (long long)r.verified, (long long)r.verifying, (long long)r.refused,
                  (long long)r.verifiedLost);
    return text;
}

}  // namespace load
