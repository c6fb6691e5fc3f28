// What the API talks to: the leaderboard of one server (Service, over one
// Record) or of a cluster's server (ClusterService). The parts every mode
// shares live here: devices and their tokens, names, and keeping a run.
//
// Threads: every call but start and stop may come from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "board/ranks.h"
#include "board/record.h"

namespace board {

// A status of the API: 200 and 201 done; 401, 404, 409 refused; 503 the
// database is unavailable.
struct Submission {
    int status = 503;
    Answer answer;
};

struct Entry {
    int64_t rank = 0;
    std::string name;
    int32_t score = 0;
    bool verified = false;
    int64_t run = 0;  // the run that verified it; 0 for none
};

struct Listing {
    int status = 503;
    int64_t total = 0;
    Placed own;  // around(): the owner's place
    std::vector<Entry> entries;
    std::string reason;  // 503: why, when it is not the database
};

// 202 kept (new, or resent with the same bytes), 409 another replay under the
// same client id, 503 the database is unavailable or no verifier is set.
struct RunUpload {
    int status = 503;
    RunRow run;
};

struct VerifyOptions {
    std::string program;  // empty: runs are not taken
    size_t children = 1;
    std::chrono::milliseconds timeout{10000};
};

struct NewDevice {
    int status = 503;
    int64_t id = 0;
    std::string token;
};

// A resend's answer: the first one again when it names the same board and
// score, else 409.
inline Submission resent(const Answer& first, int board, int32_t score) {
    return {first.board == board && first.score == score ? 200 : 409, first};
}

class Leaderboard {
public:
    Leaderboard(std::unique_ptr<Record> record, VerifyOptions verify)
        : record_(std::move(record)), verify_(std::move(verify)) {}
    virtual ~Leaderboard() = default;
    Leaderboard(const Leaderboard&) = delete;
    Leaderboard& operator=(const Leaderboard&) = delete;

    // Starts the writers and the verifiers; false when the record cannot be read.
    virtual bool start() = 0;
    // Ends the verifiers (their runs stay verifying for the next start), then
    // commits and answers every queued submission; later ones are answered 503.
    virtual void stop() = 0;

    virtual const char* kind() const { return record_->kind(); }
    virtual bool healthy() { return record_->ping(); }

    NewDevice registerDevice();
    // 200 with `device` set, 401 for a token no device holds, 503.
    int authenticate(std::string_view token, int64_t& device);
    int setName(int64_t device, const std::string& name);
    // `done` runs on a writer thread (or at once, after stop), after the commit.
    virtual void submit(int64_t device, int board, std::string id, int32_t score,
                        std::function<void(Submission)> done) = 0;
    virtual Listing top(int board, int limit) = 0;
    // The owner's place and up to `around` places either side; 404 when the
    // owner has no best on the board.
    virtual Listing around(int board, int64_t device, int around) = 0;

    bool verifies() const { return !verify_.program.empty(); }
    // Keeps the replay `bytes` as the owner's run `clientId` on a song's
    // board and queues it for a verifier.
    RunUpload putRun(int64_t device, int board, std::string clientId, const std::string& bytes);
    // 200 with the run (and its bytes, when asked for), 404 for none, 503.
    int findRun(int64_t id, RunRow& out, std::string* bytes = nullptr);
    // Whether the run is its owner's verified best on its board (and so can be watched).
    virtual bool ranked(const RunRow& run) = 0;

protected:
    // A run newly kept, for a verifier to take.
    virtual void queued(int64_t run) = 0;
    // The entries of these places, with their owners' names.
    bool withNames(const std::vector<Placed>& placed, Listing& out);

    std::unique_ptr<Record> record_;
    const VerifyOptions verify_;

private:
    // Token hash to device. A token's device never changes, so a hash once found stays true.
    std::shared_mutex tokensMutex_;
    std::unordered_map<std::string, int64_t> tokens_;
};

}  // namespace board
