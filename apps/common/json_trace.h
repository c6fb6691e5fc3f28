// Event lines for the apps' --trace: one JSON object a line, and the
// decorators that report what the platform services did.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "platform/leaderboard.h"
#include "platform/online_board.h"
#include "platform/service.h"
#include "platform/settings.h"
#include "platform/trace.h"

namespace tb {

// Writes each event as {"type":…,field:…} on one line of `out`, flushed.
class JsonLineSink final : public TraceSink {
public:
    explicit JsonLineSink(std::FILE* out) : out_(out) {}
    void event(std::string_view type, std::initializer_list<TraceField> fields) override;
    // Writes a line that is already JSON.
    void raw(const std::string& line);

private:
    std::FILE* out_;
    std::string line_;
};

// Reports each write once its store has settled it: a "store" line when it is
// in the file, with "kept":"memory" when the file could not take it (and a plain
// line later, once a commit writes it). Ticks the store it wraps, so either one
// may be the frame's service.
class TracingStore final : public SettingsStore, public FrameService {
public:
    explicit TracingStore(SettingsStore& inner);
    // Commits what is queued while the lines can still be printed.
    ~TracingStore() override;
    TracingStore(const TracingStore&) = delete;
    TracingStore& operator=(const TracingStore&) = delete;

    int32_t getInt(std::string_view key, int32_t fallback = 0) override {
        return inner_.getInt(key, fallback);
    }
    void setInt(std::string_view key, int32_t value) override { inner_.setInt(key, value); }
    bool hasKey(std::string_view key) override { return inner_.hasKey(key); }
    std::vector<std::pair<std::string, int32_t>> all() override { return inner_.all(); }
    void setWriteListener(WriteListener listener) override { listener_ = std::move(listener); }
    void endOfFrame() override {
        if (tick_) tick_->endOfFrame();
    }

private:
    SettingsStore& inner_;
    FrameService* tick_;
    WriteListener listener_;
};

// Reports each submission once its board has settled it, as a "submit" line,
// with "kept":"memory" when it could not be stored. Ticks the board it wraps.
class TracingLeaderboard final : public Leaderboard, public FrameService {
public:
    explicit TracingLeaderboard(Leaderboard& inner);
    ~TracingLeaderboard() override;
    TracingLeaderboard(const TracingLeaderboard&) = delete;
    TracingLeaderboard& operator=(const TracingLeaderboard&) = delete;

    void submit(std::string_view board, int64_t score) override { inner_.submit(board, score); }
    int64_t best(std::string_view board) override { return inner_.best(board); }
    void setSubmitListener(SubmitListener listener) override { listener_ = std::move(listener); }
    void endOfFrame() override {
        if (tick_) tick_->endOfFrame();
    }

private:
    Leaderboard& inner_;
    FrameService* tick_;
    SubmitListener listener_;
};

// The platform log as a trace line: {"type":"log","text":…} with
// "level":"error" for an error entry.
void traceLog(std::string_view text, bool error);
// An address the game asked to open: {"type":"openurl","url":…}.
void traceOpenUrl(std::string_view url);
// A request of the online board over: {"type":"board","call":…,"board":…,"score":…,"status":…,"detail":…}.
void traceBoardReport(const OnlineBoard::Report& report);

// The boards the game submits to, by internal name, with the build's identifiers.
std::map<std::string, std::string, std::less<>> leaderboardBoards();

}  // namespace tb
