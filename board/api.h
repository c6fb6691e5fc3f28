// The service's HTTP API, apart from the transport: a request in, its
// answer out through `done` (at once, or from the writer after a commit).
//
//   POST /v1/devices                      201 {"device","token"}
//   PUT  /v1/me {"name"}                  200 {"name"}
//   POST /v1/boards/B/scores {"id","score"}  200 {"best","rank","total"}
//   GET  /v1/boards/B?limit=K             200 {"total","entries"}
//   GET  /v1/boards/B/me?around=K         200 {"rank","score","total","entries"}
//   PUT  /v1/boards/SONG/runs/UUID (a replay)  202 {"run","state"}
//   GET  /v1/runs/ID                      200 {"run","board","state","score"|"reason"}
//   GET  /v1/runs/ID/replay               200 the replay's bytes
//   GET  /v1/health                       200 {"store"}
//
// Every call but the first, the replay and the health takes
// "Authorization: Bearer TOKEN".
// An error is {"error":"…"}: 400 bad input, 401 no or a wrong token, 404 no
// such path or board (or no best on it), 405 a method the path does not take,
// 409 a submission id used before for another score (or a run's for other
// bytes), 413 a body over its limit, 429 too many submissions (with
// Retry-After), 503 the database is unavailable (or no verifier is set).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "board/leaderboard.h"
#include "board/rate_limit.h"

namespace board {

struct Request {
    std::string method;
    std::string target;
    std::string authorization;
    std::string body;
};

struct Response {
    Response(int status = 200, std::string body = {}) : status(status), body(std::move(body)) {}
    int status;
    std::string body;
    int retryAfter = 0;  // seconds, when above 0
    std::string allow;   // 405: the methods the path takes
    const char* contentType = "application/json";
};

// The most a request's body may hold, and the error answered past it.
struct BodyLimit {
    size_t most;
    const char* error;
};

// The song key a replay's header names, or "" when its header does not read.
using SongOfReplay = std::function<std::string(std::string_view replay)>;

class Api {
public:
    Api(Leaderboard& service, double submissionsASecond, SongOfReplay songOf = {})
        : service_(service), rate_(submissionsASecond), songOf_(std::move(songOf)) {}

    void handle(const Request& request, std::function<void(Response)> done);
    // By the request line alone, before the body is read: a run's replay may
    // take 1 MiB, every other body 64 KiB.
    static BodyLimit bodyLimit(std::string_view method, std::string_view target);

private:
    void putRun(int64_t device, int board, std::string_view clientId, const std::string& body,
                const std::function<void(Response)>& done);
    // False with the answer in `refused` when the header names no device.
    bool authenticated(std::string_view authorization, int64_t& device, Response& refused);
    void getRun(std::string_view id, std::string_view tail, const std::string& authorization,
                const std::function<void(Response)>& done);

    Leaderboard& service_;
    RateLimit rate_;
    SongOfReplay songOf_;
};

}  // namespace board
