/*
 * Keeps one set of bests under two indexes: lookups and changes go through the device hash, ranks
 * and pages through the ordered index. Changes pass through set, which keeps both in step. Nothing
 * here locks, so callers must serialise changes against other calls.
 */
#include "board/ranks.h"

namespace board {

std::optional<Best> Ranks::get(int64_t device) const {
    const auto& byDevice = set_.get<ByDevice>();
    auto it = byDevice.find(device);
    if (it == byDevice.end()) return std::nullopt;
    return *it;
}

void Ranks::set(int64_t device, const std::optional<Best>& best) {
    auto& byDevice = set_.get<ByDevice>();
    auto it = byDevice.find(device);
    if (!best) {
        if (it != byDevice.end()) byDevice.erase(it);
    } else if (it == byDevice.end()) {
        set_.insert(*best);
    } else {
        // Replacing re-sorts the entry; it is refused, the old best staying, if another owner has
        // equal standing, shown score and shown reached.
        byDevice.replace(it, *best);
    }
}

// An owner already verified keeps its rank, since the order then ignores these fields.
void Ranks::setProvisional(int64_t device, int32_t score, int64_t reached) {
    Best b = get(device).value_or(Best{device});
    b.score = score;
    b.reached = reached;
    set(device, b);
}

void Ranks::setVerified(int64_t device, int32_t score, int64_t reached, int64_t run) {
    Best b = get(device).value_or(Best{device});
    b.verifiedScore = score;
    b.verifiedReached = reached;
    b.run = run;
    set(device, b);
}

int64_t Ranks::rankOf(int64_t device) const {
    const auto& byDevice = set_.get<ByDevice>();
    auto it = byDevice.find(device);
    if (it == byDevice.end()) return 0;
    const auto& byOrder = set_.get<ByOrder>();
    return int64_t(byOrder.rank(set_.project<ByOrder>(it))) + 1;
}

std::vector<Placed> Ranks::range(int64_t first, int64_t count) const {
    std::vector<Placed> out;
    if (first < 1) {
        // Places before 1 use up count: first -1, count 5 gives ranks 1 to 3.
        count += first - 1;
        first = 1;
    }
    const auto& byOrder = set_.get<ByOrder>();
    if (count <= 0 || first > total()) return out;
    auto it = byOrder.nth(size_t(first - 1));
    for (int64_t r = first; r < first + count && it != byOrder.end(); ++r, ++it) out.push_back({*it, r});
    return out;
}

}  // namespace board
