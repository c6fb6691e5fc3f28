// The online leaderboard the game submits new bests to.
//
// Fire and forget: the game never observes the outcome. A board that queues
// submissions sends or stores them at the frame's end (it is also a
// FrameService then); its listener hears of each one once that has settled.
// Backends: backends/sqlite (a local board kept in the settings database).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tb {

class Leaderboard {
public:
    // `saved` false: the board's store could not take it, so it is held in memory.
    using SubmitListener = std::function<void(std::string_view board, int64_t score, bool saved)>;

    virtual ~Leaderboard() = default;
    // One submission of `score` to the board named `board`.
    virtual void submit(std::string_view board, int64_t score) = 0;
    // The best score submitted to `board` so far, 0 when none.
    virtual int64_t best(std::string_view board) = 0;
    // One listener; an empty one stops the reports.
    virtual void setSubmitListener(SubmitListener listener) = 0;
};

// The submissions a board with a backing (a file, the browser's storage)
// holds until a commit has settled where they went: those earlier commits
// could not save, then those of this frame, in the order submitted.
class PendingSubmissions {
public:
    struct Submission {
        const std::string* board;  // the board's own name, which outlives it
        int64_t score;
    };

    PendingSubmissions() { queue_.reserve(16); }
    void add(const std::string& board, int64_t score) { queue_.push_back({&board, score}); }
    bool queued() const { return !queue_.empty(); }
    bool unsaved() const { return !unsaved_.empty(); }
    // Every one not yet saved, in order.
    template <class F>
    void forEach(F&& f) const {
        for (const auto* list : {&unsaved_, &queue_})
            for (const Submission& s : *list) f(s);
    }
    // `board`'s best and count with these laid over what its backing holds.
    int64_t best(std::string_view board, int64_t stored) const {
        forEach([&](const Submission& s) {
            if (*s.board == board) stored = std::max(stored, s.score);
        });
        return stored;
    }
    int64_t count(std::string_view board, int64_t stored) const {
        forEach([&](const Submission& s) { stored += *s.board == board; });
        return stored;
    }
    // The commit saved every one, or kept this frame's in memory with the
    // earlier ones; the listener hears of each saved one, and of each of this
    // frame's kept.
    void settle(bool saved, const Leaderboard::SubmitListener& listener) {
        if (saved) {
            if (listener) forEach([&](const Submission& s) { listener(*s.board, s.score, true); });
            unsaved_.clear();
        } else {
            for (const Submission& s : queue_) {
                unsaved_.push_back(s);
                if (listener) listener(*s.board, s.score, false);
            }
        }
        queue_.clear();
    }

private:
    std::vector<Submission> queue_;
    std::vector<Submission> unsaved_;
};

}  // namespace tb
