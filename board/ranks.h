// One board's owners in rank order, in memory: the bests of each owner, and
// its place among the others in O(log n).
//
// An owner has a provisional best (per-hit submissions), a verified best (a
// re-played run), or both; it ranks by its verified best when it has one.
// Order: verified before provisional; then higher score first; then an equal
// score reached earlier first. `reached` is a sequence number the service
// gives each new best, unique on the service, so the order is total and
// rank = 1 + the owners before this one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>

namespace board {

struct Best {
    int64_t device = 0;
    int32_t score = 0;    // the provisional best
    int64_t reached = 0;  // 0: no provisional best
    int32_t verifiedScore = 0;
    int64_t verifiedReached = 0;
    int64_t run = 0;  // the run that verified it; 0: no verified best

    bool provisional() const { return reached != 0; }
    bool verified() const { return run != 0; }
    // What the owner ranks by.
    int32_t shown() const { return verified() ? verifiedScore : score; }
    int64_t shownReached() const { return verified() ? verifiedReached : reached; }
};

// A best with its rank, 1-based.
struct Placed {
    Best best;
    int64_t rank = 0;
};

class Ranks {
public:
    std::optional<Best> get(int64_t device) const;
    // Puts the owner's bests in place, or takes the owner off with nullopt.
    void set(int64_t device, const std::optional<Best>& best);
    // Sets one of the owner's bests, keeping the other.
    void setProvisional(int64_t device, int32_t score, int64_t reached);
    void setVerified(int64_t device, int32_t score, int64_t reached, int64_t run);
    // 0 for an owner with no best here.
    int64_t rankOf(int64_t device) const;
    int64_t total() const { return int64_t(set_.size()); }
    // At most `count` places from 1-based rank `first` on.
    std::vector<Placed> range(int64_t first, int64_t count) const;

private:
    struct Before {
        bool operator()(const Best& a, const Best& b) const {
            if (a.verified() != b.verified()) return a.verified();
            return a.shown() != b.shown() ? a.shown() > b.shown() : a.shownReached() < b.shownReached();
        }
    };
    struct ByOrder {};
    struct ByDevice {};
    using Set = boost::multi_index_container<
        Best,
        boost::multi_index::indexed_by<
            boost::multi_index::ranked_unique<boost::multi_index::tag<ByOrder>,
                                              boost::multi_index::identity<Best>, Before>,
            boost::multi_index::hashed_unique<boost::multi_index::tag<ByDevice>,
                                              boost::multi_index::member<Best, int64_t, &Best::device>>>>;
    Set set_;
};

}  // namespace board
