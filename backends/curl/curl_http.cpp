#include "backends/curl/curl_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "platform/diag.h"
#include "platform/trace.h"

namespace tb {

CurlOptions CurlOptions::timingOutAfter(double seconds) {
    CurlOptions o;
    o.connectSeconds = std::min(o.connectSeconds, seconds);
    o.transferSeconds = std::min(o.transferSeconds, seconds);
    // Past the time-out, so that a transfer that stalls ends by the time-out
    // itself: at the same second, either check could win and say why its way.
    o.lowSpeedSeconds = std::clamp(long(std::ceil(seconds)) + 1, 1L, o.lowSpeedSeconds);
    return o;
}

namespace {

bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

long millis(double seconds) { return std::max(1L, long(std::lround(seconds * 1000))); }

std::string kib(size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// RFC 6761: names under .invalid never resolve, so they are not looked up.
bool reservedInvalid(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (!host.empty() && host.back() == '.') host.pop_back();
    constexpr std::string_view kInvalid = "invalid";
    return host == kInvalid || (host.size() > kInvalid.size() && host.ends_with(".invalid"));
}

// An address as messages show it: without user, password, query or fragment,
// which may carry secrets.
struct Address {
    std::string shown = "an address that does not parse";
    std::string host;
    std::string problem;  // why it cannot be fetched at all, when it cannot
};

Address inspect(const std::string& url) {
    Address a;
    CURLU* u = curl_url();
    if (!u) {
        a.problem = "out of memory";
        return a;
    }
    if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        a.problem = std::string("not an address: ") + curl_url_strerror(rc);
        curl_url_cleanup(u);
        return a;
    }
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        a.host = part;
        curl_free(part);
    }
    for (CURLUPart p :
         {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
        curl_url_set(u, p, nullptr, 0);
    if (curl_url_get(u, CURLUPART_URL, &part, 0) == CURLUE_OK) {
        a.shown = part;
        curl_free(part);
    }
    curl_url_cleanup(u);
    if (a.problem.empty() && reservedInvalid(a.host))
        a.problem = "the host is in the reserved .invalid domain";
    return a;
}

struct Transfer {
    Http::Id id = 0;
    HttpCall call;
    Address address;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool started = false, over = false, overCap = false;
    size_t cap = 0;
    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {};
};

// The body, up to the cap: a transfer whose body would pass it is aborted,
// since a body of unknown length has no other limit.
size_t keepBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (bytes > t.cap - t.response.body.size()) {
        t.overCap = true;
        return 0;
    }
    t.response.body.append(data, bytes);
    return bytes;
}

// Retry-After, the one header a caller reads, from the last response's headers.
size_t keepHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A new status line begins a new response (after a redirect or a 100).
    if (line.starts_with("HTTP/")) t.response.retryAfter.clear();
    constexpr std::string_view kName = "retry-after:";
    if (line.size() < kName.size()) return size * count;
    std::string name(line.substr(0, kName.size()));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (name != kName) return size * count;
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    // Nobody needs more of it than a date.
    t.response.retryAfter = std::string(line.substr(0, 64));
    return size * count;
}

}  // namespace

struct CurlHttp::Impl {
    CurlOptions options;
    CURLM* multi = nullptr;
    std::vector<std::unique_ptr<Transfer>> transfers;
    Id next = 1;

    Transfer* find(Id id) const {
        for (const auto& t : transfers)
            if (t->id == id) return t.get();
        return nullptr;
    }

    CURL* makeEasy(Transfer& t) const {
        CURL* e = curl_easy_init();
        if (!e) return nullptr;
        const CurlOptions& o = options;
        curl_easy_setopt(e, CURLOPT_URL, t.call.url.c_str());
        if (t.call.method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.call.method.c_str());
        }
        if (!t.call.body.empty() || t.call.method == "POST" || t.call.method == "PUT") {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.call.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.call.body.size()));
        }
        if (t.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Once on the way, never down to plain http.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.maxRedirects);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // Beside the system's directory of authorities, which stays in use.
        if (!o.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.caFile.c_str());
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millis(o.connectSeconds));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, millis(o.transferSeconds));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, o.lowSpeedBytes);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, o.lowSpeedSeconds);
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(o.maxBody));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keepBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, keepHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Stopping a transfer mid-lookup leaves the lookup behind instead of waiting for it.
        curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
        return e;
    }

    void fail(Transfer& t, const std::string& why) {
        t.over = true;
        t.response = {.networkError = true, .status = 0, .body = {}, .retryAfter = {}};
        if (!t.call.quiet) diag("http", t.call.method + " " + t.address.shown + ": " + why);
        trace("http", {{"method", t.call.method}, {"url", t.address.shown}, {"error", why}});
    }

    void start(Transfer& t) {
        t.started = true;
        if (!curlReady()) return fail(t, "libcurl did not start");
        if (!t.address.problem.empty()) return fail(t, t.address.problem);
        t.cap = t.call.mostBody ? t.call.mostBody : options.maxBody;
        for (const auto& [name, value] : t.call.headers) {
            curl_slist* more = curl_slist_append(t.headers, (name + ": " + value).c_str());
            if (!more) return fail(t, "out of memory");
            t.headers = more;
        }
        // Without it, curl waits a second for a "100 Continue" before sending a body.
        if (!t.call.body.empty()) {
            curl_slist* more = curl_slist_append(t.headers, "Expect:");
            if (!more) return fail(t, "out of memory");
            t.headers = more;
        }
        t.easy = makeEasy(t);
        if (!t.easy) return fail(t, "out of memory");
        if (CURLMcode rc = curl_multi_add_handle(multi, t.easy); rc != CURLM_OK) {
            stop(t);
            return fail(t, curl_multi_strerror(rc));
        }
    }

    void stop(Transfer& t) {
        if (t.easy) {
            curl_multi_remove_handle(multi, t.easy);
            curl_easy_cleanup(t.easy);
            t.easy = nullptr;
        }
        curl_slist_free_all(t.headers);
        t.headers = nullptr;
    }

    // Why a transfer ended without a page, in words for the diagnostics.
    std::string why(const Transfer& t, CURLcode rc, long redirects) const {
        if (t.overCap || rc == CURLE_FILESIZE_EXCEEDED) return "the body is over " + kib(options.maxBody);
        if (rc == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0)
            return "redirected to an address that is not https, which is not followed";
        return t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(rc));
    }

    void finish(Transfer& t, CURLcode rc) {
        long status = 0, redirects = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
        stop(t);
        if (rc != CURLE_OK) return fail(t, why(t, rc, redirects));
        t.over = true;
        t.response.networkError = false;
        t.response.status = int(status);
        int64_t bytes = int64_t(t.response.body.size());
        trace("http",
              {{"method", t.call.method}, {"url", t.address.shown}, {"status", int(status)}, {"bytes", bytes}});
    }

    void poll() {
        if (!multi) return;
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
            // Read before finish: the message goes with its handle.
            CURLcode rc = m->data.result;
            if (t) finish(*t, rc);
        }
    }
};

CurlHttp::CurlHttp(CurlOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (curlReady()) impl_->multi = curl_multi_init();
}

CurlHttp::~CurlHttp() {
    for (auto& t : impl_->transfers) impl_->stop(*t);
    if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

Http::Id CurlHttp::send(HttpCall call) {
    auto t = std::make_unique<Transfer>();
    t->id = impl_->next++;
    t->call = std::move(call);
    t->address = inspect(t->call.url);
    impl_->transfers.push_back(std::move(t));
    return impl_->transfers.back()->id;
}

const HttpResponse* CurlHttp::response(Id id) const {
    Transfer* t = impl_->find(id);
    return t && t->over ? &t->response : nullptr;
}

void CurlHttp::release(Id id) {
    auto& all = impl_->transfers;
    auto it = std::find_if(all.begin(), all.end(), [id](const auto& t) { return t->id == id; });
    if (it == all.end()) return;
    impl_->stop(**it);
    all.erase(it);
}

void CurlHttp::endOfFrame() {
    for (auto& t : impl_->transfers)
        if (!t->started) impl_->start(*t);
    if (pending() > 0) impl_->poll();
}

size_t CurlHttp::pending() const {
    return size_t(std::count_if(impl_->transfers.begin(), impl_->transfers.end(),
                                [](const auto& t) { return !t->over; }));
}

}  // namespace tb
