#include "backends/web/web_http.h"

#include <emscripten/emscripten.h>
#include <emscripten/fetch.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The Retry-After header as the browser lets the page read it: across origins
// only when the server exposes it (Access-Control-Expose-Headers). Read from
// the list of all, since asking for one not exposed is an error on the console.
EM_JS(char*, tb_fetch_retry_after, (unsigned id), {
    var xhr = Fetch.xhrs[id - 1];
    var lines = xhr ? xhr.getAllResponseHeaders().split(String.fromCharCode(10)) : [];
    for (var i = 0; i < lines.length; ++i) {
        var colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].slice(0, colon).trim().toLowerCase() === 'retry-after')
            return allocateUTF8(lines[i].slice(colon + 1).trim());
    }
    return 0;
});

// Whether the browser's URL parser takes the address: the request would throw otherwise.
EM_JS(int, tb_url_parses, (const char* url), {
    try {
        new URL(UTF8ToString(url));
        return 1;
    } catch (e) {
        return 0;
    }
});
// clang-format on

// RFC 9110's token: what a method and a header name are made of.
bool token(std::string_view s) {
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return !s.empty() && std::all_of(s.begin(), s.end(), [&](unsigned char c) {
        return std::isalnum(c) || kMarks.find(char(c)) != std::string_view::npos;
    });
}

// Why the browser would refuse to send `call` (it throws rather than
// answering), "" when it would not. Header values keep to printable ASCII.
std::string unsendable(const HttpCall& call) {
    // Emscripten's fetch keeps the method in 32 bytes.
    if (!token(call.method) || call.method.size() >= 32) return "a method the browser cannot send";
    for (const auto& [name, value] : call.headers) {
        bool plain = std::all_of(value.begin(), value.end(),
                                 [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
        if (!token(name) || !plain) return "a header the browser cannot send";
    }
    return "";
}

}  // namespace

struct WebHttp::Transfer {
    Id id = 0;
    HttpCall call;
    Address address;
    emscripten_fetch_t* fetch = nullptr;
    size_t cap = 0;
    double startedAt = 0, timeout = 0;
    bool started = false, over = false;
    // The browser has answered (or been stopped): what it gave, to settle at the frame's end.
    bool answered = false, overCap = false;
    int status = 0;
    std::string body, why, retryAfter;
    HttpResponse response;

    // Starts the browser's request; why it could not, or "".
    std::string start(const WebHttpOptions& options);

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
    if (char* v = tb_fetch_retry_after(f->id)) {
        // Nobody needs more of it than a date.
        t.retryAfter.assign(v, std::min<size_t>(std::strlen(v), 64));
        std::free(v);
    }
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

std::string WebHttp::Transfer::start(const WebHttpOptions& options) {
    if (!address.problem.empty()) return address.problem;
    if (!tb_url_parses(call.url.c_str())) return "an address the browser cannot parse";
    if (std::string why = unsendable(call); !why.empty()) return why;
    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strcpy(attr.requestMethod, call.method.c_str());
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.timeoutMSecs = unsigned(std::lround(options.timeoutSeconds * 1000));
    attr.onsuccess = onSuccess;
    attr.onerror = onError;
    attr.onprogress = onProgress;
    attr.userData = this;
    // Read while the request is made, within emscripten_fetch: these need not outlive it.
    std::vector<const char*> headers;
    for (const auto& [name, value] : call.headers)
        headers.insert(headers.end(), {name.c_str(), value.c_str()});
    headers.push_back(nullptr);
    attr.requestHeaders = headers.data();
    attr.requestData = call.body.data();
    attr.requestDataSize = call.body.size();
    cap = call.mostBody ? call.mostBody : options.maxBody;
    timeout = options.timeoutSeconds;
    startedAt = emscripten_get_now() / 1000;
    fetch = emscripten_fetch(&attr, call.url.c_str());
    return fetch ? "" : "the browser did not start the request";
}

Http::Id WebHttp::send(HttpCall call) {
    auto t = std::make_unique<Transfer>();
    t->id = next_++;
    t->call = std::move(call);
    t->address = inspect(t->call.url);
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
            diag("http", t.call.method + " " + t.address.shown + ": " + why);
            trace("http", {{"method", t.call.method}, {"url", t.address.shown}, {"error", why}});
        };
        if (!t.started) {
            t.started = true;
            if (std::string why = t.start(options_); !why.empty()) fail(why);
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
            t.response = {.networkError = false,
                          .status = t.status,
                          .body = std::move(t.body),
                          .retryAfter = std::move(t.retryAfter)};
            trace("http", {{"method", t.call.method},
                           {"url", t.address.shown},
                           {"status", t.status},
                           {"bytes", int64_t(t.response.body.size())}});
        }
    }
}

}  // namespace tb
