// The online leaderboard the game submits new bests to.
//
// Fire and forget: the game never observes the outcome. Backends:
// backends/sqlite (a local board kept in the settings database).
#pragma once

#include <cstdint>
#include <string_view>

namespace tb {

class Leaderboard {
public:
    virtual ~Leaderboard() = default;
    // One submission of `score` to the board named `board`.
    virtual void submit(std::string_view board, int64_t score) = 0;
    // The best score submitted to `board` so far, 0 when none.
    virtual int64_t best(std::string_view board) = 0;
};

}  // namespace tb
