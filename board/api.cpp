#include "board/api.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "board/boards.h"
#include "board/names.h"

namespace board {

namespace {

using nlohmann::json;

constexpr int kAroundMost = 50;
constexpr size_t kBodyMost = 64 * 1024;
constexpr size_t kReplayMost = 1024 * 1024;
constexpr std::string_view kBoardsPrefix = "/v1/boards/";
constexpr std::string_view kRunsTail = "/runs/";

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

Response error(int status, std::string_view message) {
    return {status, dump(json{{"error", std::string(message)}})};
}

Response unavailable() { return error(503, "the database is unavailable"); }

// The value of `name` in the query `query` ("a=1&b=2"), if given.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// A whole number in least..most, or the default when not given; nullopt when malformed.
std::optional<int> count(std::string_view query, std::string_view name, int least, int most, int otherwise) {
    std::optional<std::string_view> v = queryValue(query, name);
    if (!v) return otherwise;
    int n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || end != v->data() + v->size() || n < least || n > most) return std::nullopt;
    return n;
}

// 8-4-4-4-12 hexadecimal digits.
bool uuidShaped(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = s[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) return false;
    }
    return true;
}

std::optional<int32_t> scoreOf(const json& j) {
    if (j.is_number_unsigned()) {
        uint64_t v = j.get<uint64_t>();
        if (v <= uint64_t(std::numeric_limits<int32_t>::max())) return int32_t(v);
    } else if (j.is_number_integer()) {
        int64_t v = j.get<int64_t>();
        if (v >= 0 && v <= std::numeric_limits<int32_t>::max()) return int32_t(v);
    }
    return std::nullopt;
}

json entry(const Entry& e) {
    return {{"rank", e.rank},
            {"name", e.name},
            {"score", e.score},
            {"verified", e.verified},
            {"run", e.run ? std::to_string(e.run) : ""}};
}

json entries(const Listing& l) {
    json out = json::array();
    for (const Entry& e : l.entries) out.push_back(entry(e));
    return out;
}

// A run's id: a whole number above 0.
std::optional<int64_t> runId(std::string_view text) {
    int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size() || id <= 0 || text[0] == '+')
        return std::nullopt;
    return id;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<json> objectBody(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

}  // namespace

BodyLimit Api::bodyLimit(std::string_view method, std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    if (method == "PUT" && path.substr(0, kBoardsPrefix.size()) == kBoardsPrefix &&
        path.find(kRunsTail) != std::string_view::npos)
        return {kReplayMost, R"({"error":"the replay is over 1 MiB"})"};
    return {kBodyMost, R"({"error":"the body is over 64 KiB"})"};
}

void Api::handle(const Request& req, std::function<void(Response)> done) {
    std::string_view target = req.target;
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);

    // The path's shape first, then its method, then the token.
    enum class Route { Health, Devices, Me, Board, Around, Scores, PutRun, Run, None } route = Route::None;
    std::string_view boardName, runKey, runTail;
    constexpr std::string_view kRunPrefix = "/v1/runs/";
    if (path.substr(0, kRunPrefix.size()) == kRunPrefix) {
        std::string_view rest = path.substr(kRunPrefix.size());
        size_t slash = rest.find('/');
        runKey = rest.substr(0, slash);
        runTail = slash == std::string_view::npos ? "" : rest.substr(slash);
        if (!runKey.empty() && (runTail.empty() || runTail == "/replay")) route = Route::Run;
    } else if (path == "/v1/health")
        route = Route::Health;
    else if (path == "/v1/devices")
        route = Route::Devices;
    else if (path == "/v1/me")
        route = Route::Me;
    else if (path.substr(0, kBoardsPrefix.size()) == kBoardsPrefix) {
        std::string_view rest = path.substr(kBoardsPrefix.size());
        size_t slash = rest.find('/');
        boardName = rest.substr(0, slash);
        std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash);
        if (!boardName.empty()) {
            if (tail.empty())
                route = Route::Board;
            else if (tail == "/me")
                route = Route::Around;
            else if (tail == "/scores")
                route = Route::Scores;
            else if (tail.substr(0, kRunsTail.size()) == kRunsTail && tail.size() > kRunsTail.size() &&
                     tail.find('/', kRunsTail.size()) == std::string_view::npos) {
                route = Route::PutRun;
                runKey = tail.substr(kRunsTail.size());
            }
        }
    }
    if (route == Route::None) return done(error(404, "no such path"));

    const char* method = route == Route::Devices || route == Route::Scores ? "POST"
                         : route == Route::Me || route == Route::PutRun    ? "PUT"
                                                                           : "GET";
    if (req.method != method) {
        Response r = error(405, "method not allowed");
        r.allow = method;
        return done(r);
    }
    if (route == Route::Health) {
        if (!service_.healthy()) return done(unavailable());
        return done({200, dump(json{{"store", service_.kind()}})});
    }
    if (route == Route::Devices) {
        NewDevice d = service_.registerDevice();
        if (d.status != 201) return done(unavailable());
        return done({201, dump(json{{"device", std::to_string(d.id)}, {"token", d.token}})});
    }
    if (route == Route::Run) return getRun(runKey, runTail, req.authorization, done);

    int64_t device = 0;
    if (Response refused; !authenticated(req.authorization, device, refused)) return done(refused);

    if (route == Route::Me) {
        std::optional<json> body = objectBody(req.body);
        if (!body) return done(error(400, "the body is not a JSON object"));
        auto it = body->find("name");
        if (it == body->end() || !it->is_string()) return done(error(400, "name is not a string"));
        std::optional<std::string> name = cleanName(it->get_ref<const std::string&>());
        if (!name) return done(error(400, "a name is 1 to 16 printable characters"));
        if (service_.setName(device, *name) != 200) return done(unavailable());
        return done({200, dump(json{{"name", *name}})});
    }

    int board = boardIndex(boardName);
    if (board < 0) return done(error(404, "no such board"));
    int retryAfter = 0;
    if ((route == Route::PutRun || route == Route::Scores) && !rate_.take(device, retryAfter)) {
        Response r = error(429, "too many submissions");
        r.retryAfter = retryAfter;
        return done(r);
    }
    if (route == Route::PutRun) return putRun(device, board, runKey, req.body, done);

    if (route == Route::Board) {
        std::optional<int> limit = count(query, "limit", 1, 100, 10);
        if (!limit) return done(error(400, "limit is a whole number from 1 to 100"));
        Listing l = service_.top(board, *limit);
        if (l.status != 200) return done(l.reason.empty() ? unavailable() : error(503, l.reason));
        return done({200, dump(json{{"total", l.total}, {"entries", entries(l)}})});
    }
    if (route == Route::Around) {
        std::optional<int> around = count(query, "around", 0, kAroundMost, 5);
        if (!around) return done(error(400, "around is a whole number from 0 to 50"));
        Listing l = service_.around(board, device, *around);
        if (l.status == 404) return done(error(404, "no score on this board yet"));
        if (l.status != 200) return done(l.reason.empty() ? unavailable() : error(503, l.reason));
        return done({200, dump(json{{"rank", l.own.rank},
                                    {"score", l.own.best.shown()},
                                    {"total", l.total},
                                    {"entries", entries(l)}})});
    }

    std::optional<json> body = objectBody(req.body);
    if (!body) return done(error(400, "the body is not a JSON object"));
    auto id = body->find("id");
    if (id == body->end() || !id->is_string() || !uuidShaped(id->get_ref<const std::string&>()))
        return done(error(400, "id is a UUID"));
    auto scoreField = body->find("score");
    std::optional<int32_t> score = scoreField == body->end() ? std::nullopt : scoreOf(*scoreField);
    if (!score) return done(error(400, "score is a whole number from 0 to 2147483647"));
    std::string key = lowered(id->get_ref<const std::string&>());
    service_.submit(device, board, std::move(key), *score, [done = std::move(done)](Submission s) {
        if (s.status == 409) return done(error(409, "this id was sent before with another score"));
        if (s.status != 200) return done(unavailable());
        done({200, dump(json{{"best", s.answer.best}, {"rank", s.answer.rank}, {"total", s.answer.total}})});
    });
}

void Api::putRun(int64_t device, int board, std::string_view clientId, const std::string& body,
                 const std::function<void(Response)>& done) {
    if (!uuidShaped(clientId)) return done(error(400, "a run's id is a UUID"));
    if (board == kHighScoreBoard) return done(error(400, "a run goes to its song's board"));
    if (!service_.verifies()) return done(error(503, "this board verifies no runs (it has no verifier)"));
    if (body.empty()) return done(error(400, "the body is the run's replay"));
    // A header that does not read is the verifier's to refuse, with its reason.
    std::string song = songOf_ ? songOf_(body) : "";
    if (!song.empty() && song != kBoards[size_t(board)])
        return done(error(400, "the replay is of " + song + ", not " + std::string(kBoards[size_t(board)])));
    RunUpload up = service_.putRun(device, board, lowered(clientId), body);
    if (up.status == 409) return done(error(409, "this run's id was sent before with another replay"));
    if (up.status != 202) return done(unavailable());
    done({202, dump(json{{"run", std::to_string(up.run.id)}, {"state", runStateName(up.run.state)}})});
}

void Api::getRun(std::string_view key, std::string_view tail, const std::string& authorization,
                 const std::function<void(Response)>& done) {
    std::optional<int64_t> id = runId(key);
    bool replay = tail == "/replay";
    int64_t device = 0;
    if (!replay) {
        if (Response refused; !authenticated(authorization, device, refused)) return done(refused);
    }
    if (!id) return done(error(404, "no such run"));
    RunRow run;
    int status = service_.findRun(*id, run);
    if (status == 503) return done(unavailable());
    if (replay) {
        // Only a ranked run is watched: what the boards show can be seen played.
        if (status != 200 || !service_.ranked(run)) return done(error(404, "no ranked run with this id"));
        std::string bytes;
        if (service_.findRun(*id, run, &bytes) != 200) return done(unavailable());
        Response r(200, std::move(bytes));
        r.contentType = "application/octet-stream";
        return done(r);
    }
    // An owner sees its own runs only.
    if (status != 200 || run.device != device) return done(error(404, "no such run"));
    json out{{"run", std::to_string(run.id)},
             {"board", kBoards[size_t(run.board)]},
             {"state", runStateName(run.state)}};
    if (run.state == RunState::verified) out["score"] = run.score;
    if (run.state == RunState::refused) out["reason"] = run.reason;
    done({200, dump(out)});
}

bool Api::authenticated(std::string_view authorization, int64_t& device, Response& refused) {
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.substr(0, kBearer.size()) != kBearer) {
        refused = error(401, "a bearer token is needed");
        return false;
    }
    int status = service_.authenticate(authorization.substr(kBearer.size()), device);
    if (status == 200) return true;
    refused = status == 401 ? error(401, "unknown token") : unavailable();
    return false;
}

}  // namespace board
