#include "apps/common/json_trace.h"

#include "apps/common/json.h"
#include "saber/LeaderboardServices.h"

namespace tb {

void JsonLineSink::event(std::string_view type, std::initializer_list<TraceField> fields) {
    line_.clear();
    JsonWriter json(line_);
    json.beginObject().field("type", type);
    for (const TraceField& f : fields) {
        json.key(f.key);
        switch (f.kind) {
            case TraceField::Kind::Int: json.value(f.i); break;
            case TraceField::Kind::Float: json.value(f.f); break;
            case TraceField::Kind::Double: json.value(f.d); break;
            case TraceField::Kind::Bool: json.value(f.b); break;
            case TraceField::Kind::Str: json.value(f.s); break;
        }
    }
    json.endObject();
    raw(line_);
}

TracingStore::TracingStore(SettingsStore& inner)
    : inner_(inner), tick_(dynamic_cast<FrameService*>(&inner)) {
    inner_.setWriteListener([this](std::string_view key, int32_t value, bool saved) {
        if (saved)
            trace("store", {{"key", key}, {"value", value}});
        else
            trace("store", {{"key", key}, {"value", value}, {"kept", "memory"}});
        if (listener_) listener_(key, value, saved);
    });
}

TracingStore::~TracingStore() {
    endOfFrame();
    inner_.setWriteListener({});
}

TracingLeaderboard::TracingLeaderboard(Leaderboard& inner)
    : inner_(inner), tick_(dynamic_cast<FrameService*>(&inner)) {
    inner_.setSubmitListener([this](std::string_view board, int64_t score, bool saved) {
        if (saved)
            trace("submit", {{"score", score}});
        else
            trace("submit", {{"score", score}, {"kept", "memory"}});
        if (listener_) listener_(board, score, saved);
    });
}

TracingLeaderboard::~TracingLeaderboard() {
    endOfFrame();
    inner_.setSubmitListener({});
}

void traceLog(std::string_view text, bool error) {
    if (error)
        trace("log", {{"text", text}, {"level", "error"}});
    else
        trace("log", {{"text", text}});
}

void traceOpenUrl(std::string_view url) { trace("openurl", {{"url", url}}); }

void traceBoardReport(const OnlineBoard::Report& r) {
    trace("board", {{"call", r.call},
                    {"board", r.board},
                    {"score", r.score},
                    {"status", r.status},
                    {"detail", r.detail}});
}

#ifndef TEMBRILO_LEADERBOARD_ID
#define TEMBRILO_LEADERBOARD_ID ""
#endif

std::map<std::string, std::string, std::less<>> leaderboardBoards() {
    return {{std::string(skorTahtası), TEMBRILO_LEADERBOARD_ID}};
}

void JsonLineSink::raw(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace tb
