#include "backends/web/web_http.h"

#include <emscripten/emscripten.h>
#include <emscripten/fetch.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/diag.h"
#include "platform/trace.h"

namespace tb {

namespace {

std::string kib(size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// An address as messages show it, without user, password, query or fragment,
// which may carry secrets; and its host.
struct Address {
    std::string shown = "an address that does not parse", host, problem;
};

Address inspect(std::string_view url) {
    Address a;
    size_t scheme = url.find("://");
    std::string s(url.substr(0, scheme == std::string_view::npos ? 0 : scheme));
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (scheme == std::string_view::npos || (s != "http" && s != "https")) {
        a.problem = "not an http:// or https:// address";
        return a;
    }
    std::string_view rest = url.substr(scheme + 3);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "/";
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        host = host.substr(0, host.find(']') + 1);
    } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty()) {
        a.problem = "an address without a host";
        return a;
    }
    a.host = std::string(host);
    std::transform(a.host.begin(), a.host.end(), a.host.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    a.shown = s + "://" + std::string(authority) + std::string(path);
    // RFC 6761: names under .invalid never resolve, so they are not looked up.
    std::string h = a.host;
    if (!h.empty() && h.back() == '.') h.pop_back();
    if (h == "invalid" || h.ends_with(".invalid")) a.problem = "the host is in the reserved .invalid domain";
    return a;
}

// The browser's request behind a fetch, stopped there: Emscripten's own
// close leaves it running, and it would write its answer into freed memory.
// (Script, which the formatter would break.)
// clang-format off
EM_JS(void, tb_fetch_abort, (unsigned id), {
    var xhr = Fetch.xhrs[id - 1];
    if (xhr) xhr.abort();
});
// clang-format on

}  // namespace

struct WebHttp::Transfer {
    Id id = 0;
    std::string url;
    Address address;
    emscripten_fetch_t* fetch = nullptr;
    size_t cap = 0;
    double startedAt = 0, timeout = 0;
    bool started = false, over = false;
    // The browser has answered (or been stopped): what it gave, to settle at the frame's end.
    bool answered = false, overCap = false;
    int status = 0;
    std::string body, why;
    HttpResponse response;

    void stopBrowser() {
        if (!fetch) return;
        if (!answered) tb_fetch_abort(fetch->id);
        emscripten_fetch_close(fetch);
        fetch = nullptr;
    }
};

namespace {

WebHttp::Transfer* transferOf(emscripten_fetch_t* f) { return static_cast<WebHttp::Transfer*>(f->userData); }

void keep(WebHttp::Transfer& t, emscripten_fetch_t* f) {
    if (f->numBytes > t.cap) {
        t.overCap = true;
        return;
    }
    t.body.assign(f->data ? f->data : "", size_t(f->numBytes));
}

void onSuccess(emscripten_fetch_t* f) {
    WebHttp::Transfer* t = transferOf(f);
    if (!t || t->answered) return;
    t->answered = true;
    t->status = f->status;
    keep(*t, f);
}

void onError(emscripten_fetch_t* f) {
    WebHttp::Transfer* t = transferOf(f);
    // Stopped by us (released, or over the cap): nothing more to read.
    if (!t || t->answered) return;
    t->answered = true;
    if (f->readyState == 4 && f->status > 0 && f->status < 600) {
        // A completed exchange with an error status: its page is read like any other.
        t->status = f->status;
        keep(*t, f);
        return;
    }
    t->status = 0;
    if (emscripten_get_now() / 1000 - t->startedAt >= t->timeout - 0.05)
        t->why = "no answer within " + std::to_string(int(std::lround(t->timeout))) + " s";
    else
        t->why =
            "the browser gave no answer (no connection, a refused certificate, or a page on another origin "
            "that does not allow this one to read it)";
}

void onProgress(emscripten_fetch_t* f) {
    WebHttp::Transfer* t = transferOf(f);
    if (!t || t->answered) return;
    if (f->dataOffset + f->numBytes > t->cap || f->totalBytes > t->cap) {
        t->overCap = true;
        t->answered = true;
        tb_fetch_abort(f->id);
    }
}

}  // namespace

WebHttp::WebHttp(WebHttpOptions options) : options_(options) {}

WebHttp::~WebHttp() {
    for (auto& t : transfers_) t->stopBrowser();
}

Http::Id WebHttp::send(HttpCall call) {
    auto t = std::make_unique<Transfer>();
    t->id = next_++;
    t->url = std::move(call.url);
    t->address = inspect(t->url);
    transfers_.push_back(std::move(t));
    return transfers_.back()->id;
}

const HttpResponse* WebHttp::response(Id id) const {
    for (const auto& t : transfers_)
        if (t->id == id) return t->over ? &t->response : nullptr;
    return nullptr;
}

void WebHttp::release(Id id) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [id](const auto& t) { return t->id == id; });
    if (it == transfers_.end()) return;
    (*it)->stopBrowser();
    transfers_.erase(it);
}

void WebHttp::endOfFrame() {
    for (auto& tp : transfers_) {
        Transfer& t = *tp;
        auto fail = [&](const std::string& why) {
            t.over = true;
            t.response = {.networkError = true, .status = 0, .body = {}, .retryAfter = {}};
            diag("http", "GET " + t.address.shown + ": " + why);
            trace("http", {{"url", t.address.shown}, {"error", why}});
        };
        if (!t.started) {
            t.started = true;
            if (!t.address.problem.empty()) {
                fail(t.address.problem);
                continue;
            }
            emscripten_fetch_attr_t attr;
            emscripten_fetch_attr_init(&attr);
            std::strcpy(attr.requestMethod, "GET");
            attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
            attr.timeoutMSecs = unsigned(std::lround(options_.timeoutSeconds * 1000));
            attr.onsuccess = onSuccess;
            attr.onerror = onError;
            attr.onprogress = onProgress;
            attr.userData = &t;
            t.cap = options_.maxBody;
            t.timeout = options_.timeoutSeconds;
            t.startedAt = emscripten_get_now() / 1000;
            t.fetch = emscripten_fetch(&attr, t.url.c_str());
            if (!t.fetch) fail("the browser did not start the request");
            continue;
        }
        if (t.over || !t.answered) continue;
        t.stopBrowser();
        if (t.overCap) {
            fail("the body is over " + kib(options_.maxBody));
        } else if (t.status == 0) {
            fail(t.why);
        } else {
            t.over = true;
            t.response = {.networkError = false, .status = t.status, .body = std::move(t.body), .retryAfter = {}};
            trace(
                "http",
                {{"url", t.address.shown}, {"status", t.status}, {"bytes", int64_t(t.response.body.size())}});
        }
    }
}

}  // namespace tb
