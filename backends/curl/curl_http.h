// HTTP on libcurl's multi interface, polled once a frame at the end of the
// frame: requests made during a frame are sent then, and each later frame
// moves every transfer on as far as it goes without waiting.
//
//   tb::CurlHttp http;                  // the platform's defaults
//   services.provide<tb::Http>(&http);  // a FrameService: ticked as well
//
// Every transfer verifies the server's certificate and name against the
// system's authorities (plus `caFile`, for tests), follows at most
// `maxRedirects` redirects and only to https, and is cut off past its
// time-outs or when its body grows over `maxBody`; each of these ends as a
// network error, reported on the diagnostics ("http: METHOD ADDRESS: why") and
// traced as {"type":"http","method":…,"url":…,"error":…}. A completed
// exchange is traced with its "status" and "bytes". Headers (a token among
// them) and bodies are never shown. Addresses in the reserved .invalid domain
// fail at once, with nothing sent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/service.h"

namespace tb {

struct CurlOptions {
    double connectSeconds = 10;
    double transferSeconds = 20;  // the whole transfer, redirects included
    // Slower than `lowSpeedBytes` a second for `lowSpeedSeconds` aborts.
    long lowSpeedBytes = 16;
    long lowSpeedSeconds = 10;
    long maxRedirects = 5;
    size_t maxBody = 64 * 1024;
    // A further certificate authority beside the system's, in PEM.
    std::string caFile{};

    // Every time-out cut to at most `seconds` (tests).
    static CurlOptions timingOutAfter(double seconds);
};

class CurlHttp final : public Http, public FrameService {
public:
    explicit CurlHttp(CurlOptions options = {});
    // Stops what still runs.
    ~CurlHttp() override;
    CurlHttp(const CurlHttp&) = delete;
    CurlHttp& operator=(const CurlHttp&) = delete;

    Id send(HttpCall call) override;
    const HttpResponse* response(Id id) const override;
    void release(Id id) override;
    void endOfFrame() override;

    // Requests made and not yet over.
    size_t pending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tb
