/*
 * Runs an outside program on one replay and turns its output and exit into a Verdict.
 * runVerifier() spools the replay to a temporary file, spawns the child on it and gathers its
 * output through a pipe; reap() then collects the child under the same deadline, and readAnswer()
 * parses the text once the exit status is 0. Trouble in setting up goes through notTried() and
 * leaves the run to be tried later, while the child's own failures become refusals.
 */
#include "board/verifier.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

extern char** environ;

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

// An answer is one short line; anything past this is not read.
constexpr size_t kAnswerMost = 64 * 1024;
// How often a wait looks whether the server is stopping.
constexpr auto kStopLook = std::chrono::milliseconds(100);

Verdict refused(std::string why) { return {RunState::refused, 0, std::move(why)}; }

Verdict notTried(const char* what) {
    // Reads errno, so callers must come here before another call can overwrite it.
    std::fprintf(stderr, "board: verifier: %s failed: %s\n", what, std::strerror(errno));
    return {};
}

std::string seconds(std::chrono::milliseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", double(t.count()) / 1000);
    return text;
}

// The verdict in the child's first line, or a refusal saying it does not read.
Verdict readAnswer(const std::string& out) {
    // With exceptions off, malformed text gives a discarded value, which is no object and so ends
    // in the refusal below.
    nlohmann::json j = nlohmann::json::parse(out.substr(0, out.find('\n')), nullptr, false);
    auto verified = j.is_object() ? j.find("verified") : j.end();
    if (j.is_object() && verified != j.end() && verified->is_boolean()) {
        auto score = j.find("score");
        auto reason = j.find("reason");
        // A score must fit Verdict's int32_t: -1, 2147483648 and 12.0 (a float to the parser) all
        // fall through to the refusal.
        if (*verified && score != j.end() && score->is_number_integer() && score->get<int64_t>() >= 0 &&
            score->get<int64_t>() <= std::numeric_limits<int32_t>::max())
            return {RunState::verified, int32_t(score->get<int64_t>()), {}};
        if (!*verified && reason != j.end() && reason->is_string() &&
            !reason->get_ref<const std::string&>().empty())
            return refused(reason->get<std::string>());
    }
    return refused("the verifier's answer does not read");
}

// Waits for the child until `deadline` (or a stop), then kills it; its wait
// status, and whether it ended by itself.
bool reap(pid_t pid, Clock::time_point deadline, const std::atomic<bool>& stopping, int& status) {
    // Readable once the child has ended; without it (a kernel before 5.3) the wait looks every millisecond.
    int exited = int(syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    // The child is looked at before the clock, so one that has already ended counts as ended even
    // past the deadline.
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && !stopping) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{exited, POLLIN, 0};
        if (exited < 0 || poll(&p, 1, int(std::min(left, kStopLook).count())) < 0) poll(nullptr, 0, 1);
    }
    if (exited >= 0) close(exited);
    if (ended) return true;
    kill(pid, SIGKILL);
    // Collects the killed child so that no zombie stays behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

}  // namespace

Verdict runVerifier(const std::string& program, const std::string& replay, std::chrono::milliseconds timeout,
                    const std::atomic<bool>& stopping) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::tmpfile(), std::fclose);
    if (!in) return notTried("a temporary file");
    if (std::fwrite(replay.data(), 1, replay.size(), in.get()) != replay.size() || std::fflush(in.get()) != 0)
        return notTried("writing the replay");
    // The child shares this descriptor's file offset; without the rewind it would start reading at
    // the end.
    std::rewind(in.get());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return notTried("a pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(in.get()), 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The server's sockets and database files stay the server's.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the server held this write end, read() below would never see end of file.
    close(out[1]);
    in.reset();
    if (spawned != 0) {
        close(out[0]);
        // posix_spawn returns its error instead of setting errno; it is stored after close(),
        // which may change errno.
        errno = spawned;
        return notTried("starting the verifier");
    }

    Clock::time_point deadline = Clock::now() + timeout;
    std::string answer;
    char buf[4096];
    while (!stopping) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        int ready = poll(&p, 1, int(std::min(left, kStopLook).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        if (ready < 0) break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past the cap is still read but dropped, so a talkative child does not block on a
        // full pipe. The size is checked before appending, so the answer can pass the cap by up to
        // 4095 bytes.
        if (answer.size() < kAnswerMost) answer.append(buf, size_t(n));
    }
    close(out[0]);
    int status = 0;
    bool ended = reap(pid, deadline, stopping, status);
    if (!ended && stopping) return {};
    if (!ended) return refused("the verifier took longer than " + seconds(timeout));
    if (WIFSIGNALED(status))
        return refused("the verifier crashed (signal " + std::to_string(WTERMSIG(status)) + ")");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return refused("the verifier failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
    return readAnswer(answer);
}

}  // namespace board
