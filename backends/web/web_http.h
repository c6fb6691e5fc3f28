// HTTP in the browser on Emscripten's fetch: a request (its method, headers
// and body as given) made during a frame is sent at its end, and the browser's
// answer is read at a later frame's end, as the desktop's libcurl client does.
// Emscripten only.
//
// The browser checks certificates, follows redirects and applies CORS itself;
// this caps the body read at `maxBody` (the transfer is stopped once it passes
// it), gives up after `timeoutSeconds`, and refuses at once, with nothing
// sent, addresses in the reserved .invalid domain and what the browser would
// not send (a method or header name that is no token, a header value outside
// printable ASCII). Each failure is a network error, said on the diagnostics
// ("http: METHOD ADDRESS: why") and traced as {"type":"http","method":…,
// "url":…,"error":…}; a completed exchange is traced with its "status" and
// "bytes". Neither shows a header. A page on another origin is readable only
// when its server allows it (Access-Control-Allow-Origin), otherwise the
// browser gives no answer at all, a network error; its Retry-After only when
// the server exposes it (Access-Control-Expose-Headers).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/http.h"
#include "platform/service.h"

namespace tb {

struct WebHttpOptions {
    double timeoutSeconds = 20;
    size_t maxBody = 64 * 1024;
};

class WebHttp final : public Http, public FrameService {
public:
    explicit WebHttp(WebHttpOptions options = {});
    ~WebHttp() override;
    WebHttp(const WebHttp&) = delete;
    WebHttp& operator=(const WebHttp&) = delete;

    Id send(HttpCall call) override;
    const HttpResponse* response(Id id) const override;
    void release(Id id) override;
    void endOfFrame() override;

    struct Transfer;

private:
    WebHttpOptions options_;
    std::vector<std::unique_ptr<Transfer>> transfers_;
    Id next_ = 1;
};

}  // namespace tb
