// The service's HTTP API, apart from the transport: a request in, its
// answer out through `done` (at once, or from the writer after a commit).
//
//   POST /v1/devices                      201 {"device","token"}
//   PUT  /v1/me {"name"}                  200 {"name"}
//   POST /v1/boards/B/scores {"id","score"}  200 {"best","rank","total"}
//   GET  /v1/boards/B?limit=K             200 {"total","entries"}
//   GET  /v1/boards/B/me?around=K         200 {"rank","score","total","entries"}
//   GET  /v1/health                       200 {"store"}
//
// Every call but the first and the last takes "Authorization: Bearer TOKEN".
// An error is {"error":"…"}: 400 bad input, 401 no or a wrong token, 404 no
// such path or board (or no best on it), 405 a method the path does not take,
// 409 a submission id used before for another score, 429 too many
// submissions (with Retry-After), 503 the database is unavailable.
#pragma once

#include <functional>
#include <string>

#include "board/rate_limit.h"
#include "board/service.h"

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
};

class Api {
public:
    Api(Service& service, double submissionsASecond) : service_(service), rate_(submissionsASecond) {}

    void handle(const Request& request, std::function<void(Response)> done);

private:
    Service& service_;
    RateLimit rate_;
};

}  // namespace board
