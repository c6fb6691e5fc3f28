// The database behind the service: devices, bests, the answers given to
// submissions, and runs (uploaded replays) with the verified bests they
// raised. SQLite (embedded) and PostgreSQL implement it; every statement is
// parameterised. Each store migrates its schema when opened.
//
// Threads: the writers' two calls (knownSubmissions, commit) name a writer,
// 0 to writers() - 1, and come from that writer's one thread, writers side by
// side; every other call may come from any thread at once. A call that
// returns false found the database unreachable or failing, and has said why
// once on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace board {

// What a submission was answered, kept under its owner and client id so a
// resend is answered the same.
struct Answer {
    int board = 0;
    int32_t score = 0;
    int32_t best = 0;
    int64_t rank = 0;
    int64_t total = 0;
};

struct Submitted {
    int64_t device = 0;
    std::string id;
    Answer answer;
};

// A best: a provisional one (per-hit submissions) or, with `run` set, the
// verified one that run raised.
struct BestRow {
    int board = 0;
    int64_t device = 0;
    int32_t score = 0;
    int64_t reached = 0;
    int64_t run = 0;
};

enum class RunState { verifying, verified, refused };
inline const char* runStateName(RunState s) {
    return s == RunState::verified ? "verified" : s == RunState::refused ? "refused" : "verifying";
}
inline RunState runStateOf(std::string_view name) {
    return name == "verified"  ? RunState::verified
           : name == "refused" ? RunState::refused
                               : RunState::verifying;
}

// An uploaded replay, kept under its owner and the client's id for it.
struct RunRow {
    int64_t id = 0;
    int64_t device = 0;
    int board = 0;
    std::string clientId;
    std::string digest;  // SHA-256 of the bytes, hexadecimal: a resend's test
    RunState state = RunState::verifying;
    int32_t score = 0;   // once verified
    std::string reason;  // once refused
};

class Record {
public:
    virtual ~Record() = default;
    virtual const char* kind() const = 0;
    virtual bool ping() = 0;

    // A new device with this token hash; its id, or nullopt.
    virtual std::optional<int64_t> addDevice(const std::string& tokenHash) = 0;
    // The device holding this token hash: false when down; `device` 0 when none does.
    virtual bool findDevice(const std::string& tokenHash, int64_t& device) = 0;
    virtual bool setName(int64_t device, const std::string& name) = 0;
    // Names of those of `devices` that have set one.
    virtual bool names(const std::vector<int64_t>& devices,
                       std::unordered_map<int64_t, std::string>& out) = 0;
    // Every best of every board, provisional and verified.
    virtual bool loadBests(const std::function<void(const BestRow&)>& each) = 0;

    // Keeps a new run (state verifying), or finds the one already kept under
    // its (device, clientId); `out` is the row kept, its id set, and `added`
    // whether it is new.
    virtual bool addRun(const RunRow& run, const std::string& bytes, RunRow& out, bool& added) = 0;
    // The run `id`; `found` false when there is none. Its bytes too when `bytes` is given.
    virtual bool findRun(int64_t id, RunRow& out, bool& found, std::string* bytes = nullptr) = 0;
    // The ids of the runs still verifying, oldest first.
    virtual bool verifyingRuns(std::vector<int64_t>& out) = 0;
    // One transaction: the run's verdict (state, score, reason), if it is
    // still verifying, and the verified bests it raised (each a row's final state).
    virtual bool finishRun(const RunRow& run, const std::vector<BestRow>& raised) = 0;

    // Writers that may commit side by side, each on a connection of its own.
    virtual size_t writers() const { return 1; }
    // The answers already given to these (device, id) pairs, in their order.
    virtual bool knownSubmissions(size_t writer, const std::vector<std::pair<int64_t, std::string>>& keys,
                                  std::vector<std::optional<Answer>>& out) = 0;
    enum class Commit { Done, Resent, Failed };
    // One transaction: the new answers and the bests they raised (each a
    // row's final state). Resent, with nothing written, when an answer's
    // (device, id) is already kept.
    virtual Commit commit(size_t writer, const std::vector<Submitted>& answers,
                          const std::vector<BestRow>& bests) = 0;
};

}  // namespace board
