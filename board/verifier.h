// Re-playing a run in a child process of its own, since the game keeps
// process-wide state and two re-plays cannot share a process.
//
// The verifier program, named by the operator, runs with no arguments and the
// replay on standard input (a temporary file of the server's own), and prints
// one line of JSON: {"verified":true,"score":N} or
// {"verified":false,"reason":"…"}, exit status 0. A child that runs past the
// time-out is killed; one that crashes, fails or answers what does not read
// refuses the run, with a reason saying so. A child still running when
// `stopping` turns true is killed and the run left untried.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "board/record.h"

namespace board {

struct Verdict {
    RunState state = RunState::verifying;  // verifying: not tried (no child could be started); try later
    int32_t score = 0;
    std::string reason;
};

Verdict runVerifier(const std::string& program, const std::string& replay, std::chrono::milliseconds timeout,
                    const std::atomic<bool>& stopping);

}  // namespace board
