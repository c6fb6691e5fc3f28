#include "apps/tembrilo-load/load.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace load {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr auto kRequestMost = std::chrono::seconds(10);
constexpr auto kBackoffLeast = std::chrono::milliseconds(50);
constexpr auto kBackoffMost = std::chrono::seconds(2);
constexpr int kTriesMost = 100;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kRegisterMost = std::chrono::seconds(120);
constexpr const char* kHighScore = "HighScore";

enum class Kind { device, score, run, rank };

struct Request {
    Kind kind = Kind::device;
    http::request<http::string_body> message;
    std::string board;
    std::string id;
    int32_t score = 0;
    int tries = 0;
};

Request request(Kind kind, std::string board = "", std::string id = "", int32_t score = 0) {
    Request r;
    r.kind = kind;
    r.board = std::move(board);
    r.id = std::move(id);
    r.score = score;
    return r;
}

struct Owner {
    int64_t device = 0;
    std::string token;
    std::map<std::string, int32_t> best;  // the board's answers
    size_t run = 0;                       // the replay played now
    int step = 0;                         // of its 2 * hits submissions, then its upload
    bool raised = false;                  // this run raised the song's best
    std::optional<Request> pending;       // sent again, unchanged, until answered
    Clock::time_point due{};
};

// One thread's share: its owners, its connections and its part of the report.
struct Worker {
    const Options& options;
    std::atomic<int64_t>& budget;
    net::io_context io;
    std::mt19937_64 random;
    std::vector<Owner> owners;
    bool timed = false;
    Clock::time_point start{}, end{};
    Report report;
    std::vector<uint32_t> scoreUs, rankUs;

    Worker(const Options& o, std::atomic<int64_t>& b, uint64_t seed) : options(o), budget(b), random(seed) {}

    std::string uuid() {
        uint64_t a = random(), b = random();
        a = (a & ~0xf000ull) | 0x4000ull;  // version 4
        b = (b & ~(3ull << 62)) | (2ull << 62);
        char text[37];
        std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32),
                      unsigned(a >> 16) & 0xffff, unsigned(a & 0xffff), unsigned(b >> 48),
                      (unsigned long long)(b & 0xffffffffffffull));
        return text;
    }
};

http::request<http::string_body> message(http::verb verb, const std::string& target, const Worker& w,
                                         const Owner& o, std::string body, const char* type) {
    http::request<http::string_body> m{verb, target, 11};
    m.set(http::field::host, w.options.host);
    if (!o.token.empty()) m.set(http::field::authorization, "Bearer " + o.token);
    if (!body.empty()) m.set(http::field::content_type, type);
    m.body() = std::move(body);
    m.keep_alive(true);
    m.prepare_payload();
    return m;
}

Request scoreRequest(Worker& w, const Owner& o, const std::string& board, int32_t score) {
    Request r = request(Kind::score, board, w.uuid(), score);
    json body = {{"id", r.id}, {"score", score}};
    r.message =
        message(http::verb::post, "/v1/boards/" + board + "/scores", w, o, body.dump(), "application/json");
    return r;
}

// The owner's next step of its run: a submission past its best, the run's
// upload, or none when the run is over.
std::optional<Request> runStep(Worker& w, Owner& o) {
    const ReplayFile& replay = w.options.runs[o.run];
    int hits = w.options.hits;
    while (o.step < 2 * hits) {
        int step = o.step++;
        const std::string& board = step % 2 == 0 ? replay.song : kHighScore;
        auto score = int32_t(int64_t(replay.highest) * (step / 2 + 1) / hits);
        if (score > o.best[board]) return scoreRequest(w, o, board, score);
    }
    if (o.step++ > 2 * hits || replay.bytes.empty() || !o.raised) return std::nullopt;
    Request r = request(Kind::run, replay.song, w.uuid(), replay.highest);
    std::string bytes(replay.bytes.begin(), replay.bytes.end());
    r.message = message(http::verb::put, "/v1/boards/" + replay.song + "/runs/" + r.id, w, o,
                        std::move(bytes), "application/octet-stream");
    return r;
}

// A new install: nothing known, a device to make first.
void reinstall(Owner& o) {
    Owner fresh;
    fresh.due = o.due;
    o = std::move(fresh);
}

Request nextRequest(Worker& w, Owner& o) {
    if (o.token.empty()) {
        Request r = request(Kind::device);
        r.message = message(http::verb::post, "/v1/devices", w, o, "", "");
        return r;
    }
    if (w.options.ranks) {
        if (o.best[kHighScore] > 0) {
            Request r = request(Kind::rank, kHighScore);
            r.message = message(http::verb::get, "/v1/boards/HighScore/me?around=5", w, o, "", "");
            return r;
        }
        return scoreRequest(w, o, kHighScore, int32_t(1 + w.random() % 1000000));
    }
    for (;;) {
        if (auto r = runStep(w, o)) return *r;
        o.step = 0;
        o.raised = false;
        if (++o.run == w.options.runs.size()) reinstall(o);
        if (o.token.empty()) return nextRequest(w, o);
    }
}

Clock::duration backoff(int tries) {
    auto wait = kBackoffLeast * (1 << std::min(tries, 8));
    return std::min<Clock::duration>(wait, kBackoffMost);
}

// Takes a 2xx answer into the owner and the record; throws on a body that does not read.
void acknowledge(Worker& w, Owner& o, const Request& r, const json& body) {
    switch (r.kind) {
        case Kind::device:
            o.device = std::stoll(body.at("device").get<std::string>());
            o.token = body.at("token").get<std::string>();
            ++w.report.registered;
            break;
        case Kind::score: {
            auto best = body.at("best").get<int32_t>();
            o.best[r.board] = best;
            if (r.board != kHighScore) o.raised = true;
            w.report.record.scores.push_back({o.device, r.board, r.id, r.score, best});
            ++w.report.acknowledged;
            auto tick = size_t((Clock::now() - w.start) / kTick);
            if (w.timed && tick < w.report.timeline.size()) ++w.report.timeline[tick];
            break;
        }
        case Kind::run:
            w.report.record.runs.push_back({o.device, r.board, body.at("run").get<std::string>(), r.score});
            ++w.report.runs;
            break;
        case Kind::rank: {
            auto total = body.at("total").get<int64_t>();
            if (w.report.queries++ == 0 || total < w.report.rankTotal) w.report.rankTotal = total;
            break;
        }
    }
}

void answered(Worker& w, Owner& o, const http::response<http::string_body>& answer, Clock::duration took) {
    Request& r = *o.pending;
    auto now = Clock::now();
    int status = int(answer.result_int());
    bool again = status == 429 || status >= 500;
    if (status == 503) ++w.report.unavailable;
    if (status == 429) ++w.report.limited;
    if (again && ++r.tries < kTriesMost) {
        auto wait = backoff(r.tries);
        if (status == 429)
            wait = std::chrono::seconds(
                std::max(1, std::atoi(std::string(answer[http::field::retry_after]).c_str())));
        o.due = now + wait;
        return;
    }
    json body = json::parse(answer.body(), nullptr, false);
    bool taken = status / 100 == 2 && body.is_object();
    try {
        if (taken) acknowledge(w, o, r, body);
    } catch (const std::exception&) {  // a field missing, of another type, or no number
        taken = false;
    }
    if (!taken) ++w.report.errors;
    if (taken && w.timed) {
        auto us = uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
        if (r.kind == Kind::score) w.scoreUs.push_back(us);
        if (r.kind == Kind::rank) w.rankUs.push_back(us);
    }
    // The cap counts from the send, as the board's does.
    o.due =
        now - took +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / w.options.ownerRate));
    o.pending.reset();
}

// One keep-alive connection taking its owners' requests in turn, the owner due
// first next; it ends once none of them has work in this part of the run.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Worker& w, tcp::endpoint at, std::vector<Owner*> owners)
        : w_(w), at_(at), stream_(w.io), timer_(w.io), owners_(std::move(owners)) {}

    void start() { pick(); }

private:
    bool working(const Owner& o) const { return w_.timed || o.token.empty(); }

    void pick() {
        Owner* next = nullptr;
        for (Owner* o : owners_)
            if (working(*o) && (!next || o->due < next->due)) next = o;
        if (!next || Clock::now() >= w_.end || next->due >= w_.end) return;
        if (next->due > Clock::now()) {
            timer_.expires_at(next->due);
            timer_.async_wait([self = shared_from_this()](error_code) { self->pick(); });
            return;
        }
        if (!next->pending) {
            if (w_.timed && w_.budget.fetch_sub(1) <= 0) return;
            next->pending = nextRequest(w_, *next);
        }
        if (w_.timed) ++w_.report.requests;
        if (!open_) return connect(*next);
        send(*next);
    }

    void connect(Owner& o) {
        stream_.expires_after(kRequestMost);
        stream_.async_connect(at_, [self = shared_from_this(), &o](error_code ec) {
            if (ec) return self->lost(o);
            self->open_ = true;
            self->stream_.socket().set_option(tcp::no_delay(true));
            self->send(o);
        });
    }

    void send(Owner& o) {
        sentAt_ = Clock::now();
        stream_.expires_after(kRequestMost);
        http::async_write(
            stream_, o.pending->message, [self = shared_from_this(), &o](error_code ec, size_t) {
                if (ec) return self->lost(o);
                self->answer_ = {};
                http::async_read(self->stream_, self->buffer_, self->answer_,
                                 [self, &o](error_code ec, size_t) {
                                     if (ec) return self->lost(o);
                                     answered(self->w_, o, self->answer_, Clock::now() - self->sentAt_);
                                     if (!self->answer_.keep_alive()) self->close();
                                     self->pick();
                                 });
            });
    }

    // The same request goes again, on a new connection, after a back-off.
    void lost(Owner& o) {
        ++w_.report.lost;
        close();
        if (++o.pending->tries >= kTriesMost) {
            ++w_.report.errors;
            o.pending.reset();
        }
        o.due = Clock::now() + backoff(o.pending ? o.pending->tries : 0);
        pick();
    }

    void close() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        buffer_.clear();
        open_ = false;
    }

    Worker& w_;
    tcp::endpoint at_;
    beast::tcp_stream stream_;
    net::steady_timer timer_;
    std::vector<Owner*> owners_;
    bool open_ = false;
    beast::flat_buffer buffer_;
    http::response<http::string_body> answer_;
    Clock::time_point sentAt_{};
};

Latency latency(std::vector<uint32_t>& us) {
    Latency l{.count = int64_t(us.size())};
    if (us.empty()) return l;
    std::sort(us.begin(), us.end());
    l.p50Ms = us[us.size() / 2] / 1000.0;
    l.p99Ms = us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000.0;
    return l;
}

void merge(Report& into, Report& part) {
    into.registered += part.registered;
    into.requests += part.requests;
    into.acknowledged += part.acknowledged;
    into.runs += part.runs;
    if (part.queries > 0 && (into.queries == 0 || part.rankTotal < into.rankTotal))
        into.rankTotal = part.rankTotal;
    into.queries += part.queries;
    into.unavailable += part.unavailable;
    into.limited += part.limited;
    into.lost += part.lost;
    into.errors += part.errors;
    into.timeline.resize(std::max(into.timeline.size(), part.timeline.size()));
    for (size_t i = 0; i < part.timeline.size(); ++i) into.timeline[i] += part.timeline[i];
    auto move = [](auto& to, auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    move(into.record.scores, part.record.scores);
    move(into.record.runs, part.record.runs);
}

// Runs every worker's loop to its end, one thread each.
void runAll(std::vector<std::unique_ptr<Worker>>& workers) {
    std::vector<std::thread> threads;
    for (auto& w : workers)
        threads.emplace_back([&w] {
            w->io.restart();
            w->io.run();
        });
    for (auto& t : threads) t.join();
}

}  // namespace

Report run(const Options& options) {
    net::io_context resolving;
    tcp::endpoint at = *tcp::resolver(resolving).resolve(options.host, options.port).begin();
    std::atomic<int64_t> budget = options.requests > 0 ? options.requests : INT64_MAX;
    std::random_device seed;
    int threads = std::max(1, options.threads);
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::vector<std::shared_ptr<Connection>>> connections(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        auto& w = *workers.emplace_back(
            std::make_unique<Worker>(options, budget, (uint64_t(seed()) << 32) ^ seed()));
        w.owners.resize(size_t(options.owners / threads + (t < options.owners % threads)));
        int count = std::max(1, options.connections / threads + (t < options.connections % threads));
        std::vector<std::vector<Owner*>> shares(static_cast<size_t>(count));
        for (size_t i = 0; i < w.owners.size(); ++i) shares[i % shares.size()].push_back(&w.owners[i]);
        for (auto& share : shares)
            if (!share.empty()) connections[size_t(t)].push_back(std::make_shared<Connection>(w, at, share));
    }
    auto startAll = [&] {
        for (auto& share : connections)
            for (auto& c : share) c->start();
    };
    // Registering has a bound of its own: a board that takes no devices ends it.
    auto registering = Clock::now() + kRegisterMost;
    for (auto& w : workers) w->end = registering;
    startAll();
    runAll(workers);

    auto start = Clock::now();
    auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    for (auto& w : workers) {
        w->timed = true;
        w->start = start;
        w->end = end;
        // The counts are the timed part's; registering's are left out but for the devices made.
        Report fresh;
        fresh.registered = w->report.registered;
        fresh.record = std::move(w->report.record);
        w->report = std::move(fresh);
        w->report.timeline.assign(size_t((end - start) / kTick) + 1, 0);
        for (Owner& o : w->owners) o.due = std::max(o.due, start);
    }
    std::fputs("tembrilo-load: timed part started\n", stderr);
    Report report;
    report.startedAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    startAll();
    runAll(workers);
    report.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<uint32_t> scoreUs, rankUs;
    for (auto& w : workers) {
        merge(report, w->report);
        scoreUs.insert(scoreUs.end(), w->scoreUs.begin(), w->scoreUs.end());
        rankUs.insert(rankUs.end(), w->rankUs.begin(), w->rankUs.end());
    }
    report.scoreLatency = latency(scoreUs);
    report.rankLatency = latency(rankUs);
    return report;
}

std::string reportJson(const Report& r, const std::string& check) {
    json j = {{"registered", r.registered},
              {"requests", r.requests},
              {"acknowledged", r.acknowledged},
              {"runs", r.runs},
              {"queries", r.queries},
              {"unavailable", r.unavailable},
              {"limited", r.limited},
              {"lost", r.lost},
              {"errors", r.errors},
              {"seconds", r.seconds},
              {"started_at", r.startedAt},
              {"per_second", r.seconds > 0 ? double(r.acknowledged) / r.seconds : 0.0},
              {"score_p50_ms", r.scoreLatency.p50Ms},
              {"score_p99_ms", r.scoreLatency.p99Ms},
              {"rank_p50_ms", r.rankLatency.p50Ms},
              {"rank_p99_ms", r.rankLatency.p99Ms},
              {"rank_total", r.rankTotal},
              {"timeline", r.timeline}};
    if (!check.empty()) j["check"] = json::parse(check);
    return j.dump();
}

}  // namespace load
