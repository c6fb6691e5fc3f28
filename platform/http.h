// HTTP for the game. The platform sends a request at the end of the frame it
// was made in and polls it once a frame after that; no frame waits on the
// network. A routine awaits a GET:
//
//   tb::HttpRequest page = tb::HttpRequest::get(uri);
//   co_await page;                 // frames go on meanwhile
//   if (!page.networkError()) read(page.responseCode(), page.text());
//
// The request belongs to the routine's frame: it is released when the routine
// ends, or when the routine is discarded while it waits (its component
// destroyed, the scene reloaded), which stops the transfer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/routine.h"

namespace tb {

// One request. Headers go as given; an Authorization header is a secret that
// no trace, log or diagnostic shows (they name the method and the address).
struct HttpCall {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent as is when not empty
    // A network error is the caller's to say: no diagnostic line (still traced).
    bool quiet = false;
    // The longest body taken, past which the transfer is a network error; 0 for the client's own cap.
    size_t mostBody = 0;
};

// What a finished request gave. A network error means no HTTP exchange
// completed (no connection, a time-out, a refused certificate, a redirect not
// followed, a body over the platform's cap); an error status is not one.
struct HttpResponse {
    bool networkError = false;
    int status = 0;  // the HTTP status; 0 with a network error
    std::string body;
    std::string retryAfter{};  // the Retry-After header as sent, "" when none
};

// The platform's HTTP client, provided as a service. Its transfers run inside
// the platform; the engine's thread only starts, polls and releases them.
class Http {
public:
    using Id = uint64_t;
    virtual ~Http() = default;
    // Starts `call`; sent at the end of the frame. Never returns 0.
    virtual Id send(HttpCall call) = 0;
    // A GET of `url` with no extra headers.
    Id get(std::string_view url) {
        HttpCall call;
        call.url = std::string(url);
        return send(std::move(call));
    }
    // The response once the transfer is over; null while it runs.
    virtual const HttpResponse* response(Id id) const = 0;
    // Forgets `id`, stopping its transfer if it still runs.
    virtual void release(Id id) = 0;
};

// One GET, owned by whoever holds it (a routine's local); released with it.
class HttpRequest {
public:
    // A GET of `url` through the current engine's Http service.
    static HttpRequest get(std::string_view url);

    HttpRequest() = default;
    HttpRequest(HttpRequest&& o) noexcept : http_(o.http_), id_(o.id_) { o.id_ = 0; }
    HttpRequest& operator=(HttpRequest&& o) noexcept;
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;
    ~HttpRequest() { dispose(); }

    // Suspends the routine until the transfer is over, checked once a frame.
    until operator co_await() const { return {&HttpRequest::over, this}; }

    bool isDone() const { return over(this); }
    // What the finished transfer gave; a request that is not over (or was
    // released) reads as a network error with no body.
    bool networkError() const { return !response() || response()->networkError; }
    int responseCode() const { return response() ? response()->status : 0; }
    std::string_view text() const {
        return response() ? std::string_view(response()->body) : std::string_view();
    }

    // Releases the request now; what it gave is gone with it.
    void dispose();

private:
    HttpRequest(Http& http, Http::Id id) : http_(&http), id_(id) {}
    static bool over(const void* request);
    const HttpResponse* response() const { return id_ ? http_->response(id_) : nullptr; }

    Http* http_ = nullptr;
    Http::Id id_ = 0;
};

}  // namespace tb
