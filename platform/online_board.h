// The online board the game's leaderboard submits to, and what the game shows
// of it. Plain C++20 over the platform's Http and a text keep; no frame waits.
//
//   tb::OnlineBoard online(localBoard, keep, http, {.url = "http://127.0.0.1:8090"});
//   services.provide<tb::Leaderboard>(&online).provide<tb::OnlineBoard>(&online);
//
// Every submission goes to the local board as before and, when it is above what
// the board already holds for that board name, into the outbox: per board only
// the highest pending score, with a client id, so a resend is harmless. The
// outbox is sent in the background, one request in flight per board; 429, 5xx
// and network errors back off with jitter (Retry-After honoured). The device's
// identity is made on first contact and kept; its token is never traced,
// logged or shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/leaderboard.h"
#include "platform/service.h"

namespace tb {

// Text by key, kept with the settings: a table of the settings file on the
// desktop, local storage in the browser. A change is queued and written by the
// store's commit at the frame's end, like every other write (one that cannot
// be written stays queued for a later commit); a read sees every change made
// before it.
class TextKeep {
public:
    virtual ~TextKeep() = default;
    virtual std::optional<std::string> get(std::string_view key) = 0;
    virtual void set(std::string_view key, std::string_view value) = 0;
    virtual void erase(std::string_view key) = 0;
};

// Where this session's submissions to one board stand.
struct BoardStanding {
    enum class State : uint8_t {
        None,     // nothing submitted this session
        Sending,  // waiting for the board's answer
        Known,    // answered: best, rank and total as the board said
        Offline,  // not answered yet (no network, the board down or refusing): kept, sent later
    };
    State state = State::None;
    int64_t best = 0, rank = 0, total = 0;
};

struct BoardRow {
    int64_t rank = 0;
    std::string name;  // "" for an owner with no name
    int64_t score = 0;
    bool mine = false;
    bool verified = false;  // the score is one the board re-played
    std::string run;        // the run that verified it, to watch; "" when none
};

// A run's replay asked for to be watched.
struct RunFetch {
    enum class State : uint8_t { None, Loading, Ready, Failed };
    State state = State::None;
    std::string run;
    std::string reason;  // Failed: why, in words a player reads
};

// One board's page as shown: the top ten and the five around the player.
struct BoardPage {
    enum class State : uint8_t { Empty, Loading, Ready, Failed };
    State state = State::Empty;
    std::string reason;  // Failed: why, in words a player reads ("the board does not answer")
    int64_t total = 0;
    std::vector<BoardRow> top;  // best first
    std::vector<BoardRow>
        around;  // the player and two places either side; empty before the player's first score
};

class OnlineBoard final : public Leaderboard, public FrameService {
public:
    struct Setup {
        std::string url;  // the board's base address, http:// or https://
        // Seconds on a steady clock; backoff and grouping wait on it.
        std::function<double()> clock;
        uint64_t seed = 0;  // jitter and client ids
        // The boards submitted to: ready at once, so that a first submission
        // allocates nothing, and their local bests sent when the outbox lacks them.
        std::vector<std::string> boards{};
        // The songs' own boards: a submission made while a song plays goes to
        // that song's board too (`song` names it, "" in the menus), and at start
        // each one's best as the device keeps it (`songBest`) is sent when the
        // outbox lacks it, as the boards' local bests are.
        std::vector<std::string> songBoards{};
        std::function<std::string_view()> song{};
        std::function<int64_t(std::string_view board)> songBest{};
        // The replay file of the run a board's upload was left pending with
        // (at the last session's end), "" when it is gone: read at start.
        std::function<std::string(std::string_view board)> runBytes{};
    };
    OnlineBoard(Leaderboard& local, TextKeep& keep, Http& http, Setup setup);
    // Releases what is in flight; the outbox stays in the keep.
    ~OnlineBoard() override;
    OnlineBoard(const OnlineBoard&) = delete;
    OnlineBoard& operator=(const OnlineBoard&) = delete;

    void submit(std::string_view board, int64_t score) override;
    int64_t best(std::string_view board) override;
    void setSubmitListener(SubmitListener listener) override;
    // Moves the outbox and the pages on, as far as they go without waiting.
    void endOfFrame() override;
    // While paused, submissions are only noted (nothing allocated) and nothing
    // is sent or read; they go once it is not. The window pauses it while a
    // song plays, whose frames allocate nothing.
    void pause(bool paused);

    // The replay of the best run on `board` (a song's), to go to the board
    // after the song: kept until answered, under a client id of its own, with
    // the outbox's backoff; a later one replaces it. Not sent while paused.
    void sendRun(std::string_view board, std::string bytes);
    // A run's upload waits or is in flight.
    bool runPending(std::string_view board) const;

    // Asks for run `run`'s replay, to watch (no identity needed); runFetch()
    // says how it goes, and takeRun() hands over its bytes once, when Ready.
    void fetchRun(std::string_view run);
    const RunFetch& runFetch() const;
    std::optional<std::string> takeRun();
    // The bytes that came do not read as a replay: Failed with `why`.
    void runUnreadable(std::string_view why);

    const BoardStanding& standing(std::string_view board) const;
    // Asks for `board`'s page (again); page() says how it goes.
    void load(std::string_view board);
    const BoardPage& page(std::string_view board) const;

    // The player's name, "" before one is chosen.
    std::string name();
    // Kept at once and sent with the next request; false (with why) when the
    // board would refuse it, the same check as the server's.
    bool setName(std::string_view name, std::string* why = nullptr);

    // Nothing waits to be sent and nothing is in flight.
    bool idle() const;
    // Nothing is in flight, and whatever waits does so for a retry after a
    // failure (idle() included): as far as the board goes for now, what the
    // runner's `network` command waits for.
    bool settled() const;

    // What was sent and answered, never the token: one report a request.
    struct Report {
        std::string_view call;    // "devices", "name", "score", "page", "run", "replay"
        std::string_view board;   // "" when none
        int64_t score = 0;        // "score": what was sent
        int status = 0;           // 0: no answer (network error)
        std::string_view detail;  // the error, or the answer's rank/total in words
    };
    using ReportListener = std::function<void(const Report&)>;
    void setReportListener(ReportListener listener);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tb
