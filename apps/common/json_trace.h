// Event lines for the apps' --trace: one JSON object a line, and the
// decorators that report what the platform services did.
#pragma once

#include <cstdio>
#include <string>

#include <map>

#include "platform/leaderboard.h"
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

// Reports each write once the store has committed it.
class TracingStore final : public SettingsStore {
public:
    explicit TracingStore(SettingsStore& inner) : inner_(inner) {}
    int32_t getInt(std::string_view key, int32_t fallback = 0) override {
        return inner_.getInt(key, fallback);
    }
    void setInt(std::string_view key, int32_t value) override {
        inner_.setInt(key, value);
        trace("store", {{"key", key}, {"value", value}});
    }
    bool hasKey(std::string_view key) override { return inner_.hasKey(key); }
    std::vector<std::pair<std::string, int32_t>> all() override { return inner_.all(); }

private:
    SettingsStore& inner_;
};

// Reports each leaderboard submission.
class TracingLeaderboard final : public Leaderboard {
public:
    explicit TracingLeaderboard(Leaderboard& inner) : inner_(inner) {}
    void submit(std::string_view board, int64_t score) override {
        inner_.submit(board, score);
        trace("submit", {{"score", score}});
    }
    int64_t best(std::string_view board) override { return inner_.best(board); }

private:
    Leaderboard& inner_;
};

// The boards the game submits to, by internal name, with the build's identifiers.
std::map<std::string, std::string, std::less<>> leaderboardBoards();

}  // namespace tb
