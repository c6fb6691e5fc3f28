// The boards the service keeps: the game's one overall board and one per song.
#pragma once

#include <array>
#include <string_view>

namespace board {

// The song keys are the game's; tests/board/boards_test.cpp holds this list
// against the game's song table, which this layer may not include.
inline constexpr std::array<std::string_view, 7> kBoards{"HighScore", "cradles", "running",  "reactive",
                                                         "you",       "titan",   "freakshow"};

// Every song's best is an overall best too.
inline constexpr int kHighScoreBoard = 0;

// The board's place in kBoards, or -1 for a name that is none of them.
inline int boardIndex(std::string_view name) {
    for (size_t i = 0; i < kBoards.size(); ++i)
        if (kBoards[i] == name) return int(i);
    return -1;
}

}  // namespace board
