/*
 * Serves the Api over HTTP or HTTPS, with one thread to each event loop. serve() prepares TLS, the
 * loops and the listener, then blocks until a signal; Listener deals accepted sockets out to the
 * loops, a session for each. A session goes from readRequest through parse, dispatch, answer and
 * send, and back to readRequest while the connection is kept alive; preflights and refusals join
 * on the way to send. The Api answers by callback, which is posted to the connection's own loop,
 * so session state has no lock. Pending handlers hold a shared_ptr to their session, which ends
 * with the last of them.
 */
#include "board/server.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace board {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

constexpr size_t kHeaderMost = 8 * 1024;
// Also the limit on an idle kept-alive connection, which gathers no bytes in its window, and on
// the TLS handshake.
constexpr auto kWindow = std::chrono::seconds(10);
constexpr size_t kWindowLeast = 10 * 1024;  // bytes a window: 1 KiB/s
constexpr auto kWriteMost = std::chrono::seconds(10);

// Used by reference from the listener and every session, on all loop threads, so it must not
// change once the loops run and must outlive them.
struct Shared {
    Api& api;
    std::vector<std::string> cors;

    bool allowed(std::string_view origin) const {
        // A request without an Origin header has an empty origin and gets no CORS headers, even
        // when the list holds "*".
        return !origin.empty() && std::any_of(cors.begin(), cors.end(),
                                              [&](const std::string& o) { return o == "*" || o == origin; });
    }
};

// One connection: requests read and answered one after another. Derived
// gives stream() and closeGracefully(); every handler runs on the one thread of
// the stream's event loop.
template <class Derived>
class Session {
public:
    Session(const Shared& shared, net::any_io_executor ex) : shared_(shared), slow_(ex) {}

protected:
    Derived& derived() { return static_cast<Derived&>(*this); }

    void readRequest() {
        // A parser reads one message only, so each request gets a new one. buffer_ is kept: it may
        // already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderMost);
        // The header alone first: its request line decides the body's limit.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        // Not eager, put() stops at the end of the header, which lets limitBody() run before any
        // of the body is parsed.
        parser_->eager(false);
        limited_ = false;
        // Bytes left over from the previous read count towards this request's first window.
        windowBytes_ = buffer_.size();
        // Armed before parse(), which may find a whole request in the buffer and dispatch it,
        // cancelling the timer; the other way round the timer would run on while the Api works.
        armWindow();
        parse();
    }

private:
    // Starts a window and rearms itself while enough bytes arrive. Cancelling cannot recall a
    // handler that is already queued with success, so the generation captured here must still
    // match when it runs.
    void armWindow() {
        slow_.expires_after(kWindow);
        slow_.async_wait([self = derived().shared_from_this(), generation = ++generation_](error_code ec) {
            if (ec || generation != self->generation_) return;
            // With 10239 bytes in ten seconds the connection closes, with 10240 it gets another
            // window. A request completed within the window never reaches this test, however
            // small.
            if (self->windowBytes_ < kWindowLeast) return self->hardClose();
            self->windowBytes_ = 0;
            self->armWindow();
        });
    }

    void readMore() {
        derived().stream().async_read_some(buffer_.prepare(4096),
                                           [self = derived().shared_from_this()](error_code ec, size_t n) {
                                               self->buffer_.commit(n);
                                               self->windowBytes_ += n;
                                               // The peer's end of stream comes here too, as does
                                               // the read cut short when the window timer closes
                                               // the socket.
                                               if (ec) return self->hardClose();
                                               self->parse();
                                           });
    }

    // Feeds the buffer to the parser until the request is done or more bytes are needed. For a
    // POST that arrives in one piece, the first put() takes the header, limitBody() sets the
    // limit, and the second takes the body and leads to dispatch().
    void parse() {
        while (buffer_.size() > 0) {
            error_code ec;
            size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            // The header is still incomplete; what put() did not use stays in buffer_ and is
            // offered again with the next bytes.
            if (ec == http::error::need_more) break;
            if (ec == http::error::body_limit) return refuse(413, limit_.error);
            // A malformed request or a header past its limit is closed without an answer.
            if (ec) return hardClose();
            if (parser_->is_header_done() && !limited_ && !limitBody()) return;
            if (parser_->is_done()) return dispatch();
            // No progress was made, so looping again on the same bytes would spin.
            if (used == 0) break;
        }
        readMore();
    }

    // Sets the body's limit once the header is in; false after refusing a
    // declared length past it, unread.
    bool limitBody() {
        // Set first, so that parse() calls this once a request.
        limited_ = true;
        const auto& msg = parser_->get();
        limit_ = Api::bodyLimit(std::string_view(msg.method_string().data(), msg.method_string().size()),
                                std::string_view(msg.target().data(), msg.target().size()));
        // A length equal to the limit passes. A chunked body declares none and is caught by the
        // parser's own limit as it grows, which parse() answers with the same 413.
        if (parser_->content_length() && *parser_->content_length() > limit_.most) {
            refuse(413, limit_.error);
            return false;
        }
        parser_->body_limit(limit_.most);
        parser_->eager(true);
        return true;
    }

    // Hands a complete request to the Api. No read is started until the answer is written, so
    // requests sent ahead wait in buffer_ and are answered in order.
    void dispatch() {
        // The Api may take longer than a window, so the timer must not close the connection
        // meanwhile.
        ++generation_;
        slow_.cancel();
        const auto& msg = parser_->get();
        // Kept for send(), which runs later and also serves refusals.
        keepAlive_ = msg.keep_alive();
        version_ = msg.version();
        origin_ = std::string(msg[http::field::origin]);
        if (msg.method() == http::verb::options) return preflight(msg);
        Request req{std::string(msg.method_string()), std::string(msg.target()),
                    std::string(msg[http::field::authorization]), msg.body()};
        shared_.api.handle(req, [self = derived().shared_from_this()](Response r) {
            // The callback may run on another thread; posting brings the answer to the one thread
            // that touches this session, and self keeps the session alive until then.
            net::post(self->derived().stream().get_executor(), [self, r = std::move(r)] { self->answer(r); });
        });
    }

    // Answers an OPTIONS request without the Api. It is a 204 either way: a browser learns that
    // the origin is not allowed from the missing headers.
    template <class Message>
    void preflight(const Message& msg) {
        auto res = std::make_shared<http::response<http::string_body>>(http::status::no_content, version_);
        if (shared_.allowed(origin_) && msg.count(http::field::access_control_request_method)) {
            res->set(http::field::access_control_allow_methods, "GET, POST, PUT");
            res->set(http::field::access_control_allow_headers, "Authorization, Content-Type");
            res->set(http::field::access_control_max_age, "600");
        }
        send(res);
    }

    void answer(const Response& r) {
        auto res = std::make_shared<http::response<http::string_body>>(http::status(r.status), version_);
        res->set(http::field::content_type, r.contentType);
        if (r.retryAfter > 0) res->set(http::field::retry_after, std::to_string(r.retryAfter));
        if (!r.allow.empty()) res->set(http::field::allow, r.allow);
        res->body() = r.body;
        send(res);
    }

    // Answers `status` and closes: the rest of the request is not read.
    void refuse(int status, const char* body) {
        // The parser may have stopped in mid-body, and the unread bytes would be taken for a new
        // request, so the connection cannot be kept.
        ++generation_;
        slow_.cancel();
        keepAlive_ = false;
        version_ = 11;
        origin_ = parser_->is_header_done() ? std::string(parser_->get()[http::field::origin]) : "";
        answer({status, body});
    }

    void send(const std::shared_ptr<http::response<http::string_body>>& res) {
        if (shared_.allowed(origin_)) {
            // The caller's own origin is echoed, even when the list holds "*", so the answer
            // differs by origin and Vary tells caches so.
            res->set(http::field::access_control_allow_origin, origin_);
            res->set(http::field::access_control_expose_headers, "Retry-After");
            res->set(http::field::vary, "Origin");
        }
        res->keep_alive(keepAlive_);
        // Sets the length from the body, so it must come after the body is filled in.
        res->prepare_payload();
        beast::get_lowest_layer(derived().stream()).expires_after(kWriteMost);
        // async_write only refers to the message, so the handler holds res until the write ends.
        http::async_write(derived().stream(), *res,
                          [self = derived().shared_from_this(), res](error_code ec, size_t) {
                              if (ec) return self->hardClose();
                              // The write's deadline must be lifted, or it would cut off the next
                              // request's read; from here slow_ does the timing.
                              beast::get_lowest_layer(self->derived().stream()).expires_never();
                              if (!self->keepAlive_) return self->derived().closeGracefully();
                              self->readRequest();
                          });
    }

    // Closes without an answer or a TLS goodbye. Closing the socket makes a pending read or write
    // finish with an error, which releases its hold on the session.
    void hardClose() {
        ++generation_;
        slow_.cancel();
        error_code ec;
        beast::get_lowest_layer(derived().stream()).socket().close(ec);
    }

    const Shared& shared_;
    beast::flat_buffer buffer_;
    // Optional so that emplace() can replace it for each request.
    std::optional<http::request_parser<http::string_body>> parser_;
    net::steady_timer slow_;
    size_t windowBytes_ = 0;
    bool limited_ = false;  // the body's limit set for this request
    BodyLimit limit_{0, ""};
    unsigned generation_ = 0;  // the window timer's: a timer of an earlier request does nothing
    bool keepAlive_ = true;
    unsigned version_ = 11;
    std::string origin_;
};

// Must be made with make_shared before start(), as the handlers call shared_from_this(); the same
// goes for TlsSession.
class PlainSession : public Session<PlainSession>, public std::enable_shared_from_this<PlainSession> {
public:
    PlainSession(const Shared& shared, tcp::socket socket)
        : Session(shared, socket.get_executor()), stream_(std::move(socket)) {}
    beast::tcp_stream& stream() { return stream_; }
    void start() { readRequest(); }

    // Half-closes, then drains what the client still sends for a moment, so
    // the answer is not lost to a reset.
    void closeGracefully() {
        error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Set once and not renewed by drain(), so a client that keeps sending is still cut off
        // after one second.
        stream_.expires_after(std::chrono::seconds(1));
        drain();
    }

private:
    void drain() {
        stream_.async_read_some(net::buffer(sink_), [self = shared_from_this()](error_code ec, size_t) {
            // Ends at the client's own close or at the deadline.
            if (ec) {
                error_code ignored;
                self->stream_.socket().close(ignored);
                return;
            }
            self->drain();
        });
    }

    beast::tcp_stream stream_;
    char sink_[4096];
};

class TlsSession : public Session<TlsSession>, public std::enable_shared_from_this<TlsSession> {
public:
    TlsSession(const Shared& shared, tcp::socket socket, ssl::context& ctx)
        : Session(shared, socket.get_executor()), stream_(std::move(socket), ctx) {}
    beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }

    void start() {
        beast::get_lowest_layer(stream_).expires_after(kWindow);
        stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
            // Nothing else holds the session yet, so returning destroys it and closes the socket.
            if (ec) return;
            beast::get_lowest_layer(self->stream_).expires_never();
            self->readRequest();
        });
    }

    void closeGracefully() {
        // The shutdown waits for the client's own closing message; the deadline bounds that wait,
        // and the socket is closed whatever the outcome.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(1));
        stream_.async_shutdown([self = shared_from_this()](error_code) {
            error_code ignored;
            beast::get_lowest_layer(self->stream_).socket().close(ignored);
        });
    }

private:
    beast::ssl_stream<beast::tcp_stream> stream_;
};

// Accepts one connection at a time, each accept starting the next, until stop() closes the
// acceptor.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Connections go to the loops in turn; the acceptor runs on the first.
    Listener(std::vector<std::unique_ptr<net::io_context>>& loops, const Shared& shared, ssl::context* tls)
        : loops_(loops), acceptor_(*loops[0]), shared_(shared), tls_(tls) {}

    bool open(const tcp::endpoint& at, std::string& why) {
        error_code ec;
        acceptor_.open(at.protocol(), ec);
        // Lets a restarted server bind while connections of the previous run linger in TIME_WAIT.
        // Each step is skipped once one has failed, so `why` tells of the first failure.
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(at, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) why = ec.message();
        return !ec;
    }
    tcp::endpoint local() const { return acceptor_.local_endpoint(); }
    void stop() {
        // Posted, because serve() calls this from its own thread while the acceptor belongs to the
        // first loop.
        net::post(acceptor_.get_executor(), [self = shared_from_this()] {
            error_code ec;
            self->acceptor_.close(ec);
        });
    }

    void accept() {
        // With three loops, connections go to 0, 1, 2, 0 and so on. The socket is bound to its
        // loop here, and its session's stream and timer take their executor from it.
        net::io_context& loop = *loops_[next_++ % loops_.size()];
        acceptor_.async_accept(loop, [self = shared_from_this()](error_code ec, tcp::socket s) {
            // The acceptor was closed by stop(), so the chain ends; after other errors it goes on
            // to the next connection.
            if (ec == net::error::operation_aborted) return;
            if (!ec) {
                s.set_option(tcp::no_delay(true), ec);
                if (self->tls_)
                    std::make_shared<TlsSession>(self->shared_, std::move(s), *self->tls_)->start();
                else
                    std::make_shared<PlainSession>(self->shared_, std::move(s))->start();
            }
            self->accept();
        });
    }

private:
    std::vector<std::unique_ptr<net::io_context>>& loops_;
    size_t next_ = 0;
    tcp::acceptor acceptor_;
    const Shared& shared_;
    ssl::context* tls_;
};

}  // namespace

// Returns false, before any thread starts, when the address, certificate or port cannot be used;
// otherwise blocks until SIGTERM or SIGINT and returns true after an orderly stop. `ready` and
// `stopping` run on the calling thread.
bool serve(Api& api, const ServerOptions& options, const std::function<void(const std::string&)>& ready,
           const std::function<void()>& stopping) {
    error_code ec;
    net::ip::address address = net::ip::make_address(options.host, ec);
    if (ec) {
        std::fprintf(stderr, "board: listen: %s is not an IP address\n", options.host.c_str());
        return false;
    }
    std::optional<ssl::context> tls;
    if (!options.tlsCert.empty()) {
        tls.emplace(ssl::context::tls_server);
        // Leaves TLS 1.2 and later.
        tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        tls->use_certificate_chain_file(options.tlsCert, ec);
        if (!ec) tls->use_private_key_file(options.tlsKey, ssl::context::pem, ec);
        if (ec) {
            std::fprintf(stderr, "board: tls: cannot use the certificate or key: %s\n", ec.message().c_str());
            return false;
        }
    }
    unsigned threads = std::max(1u, options.threads);
    // One event loop a thread, each the only thread of its connections: an
    // answer posted from the writer wakes that loop's own thread, and no
    // connection needs a strand.
    std::vector<std::unique_ptr<net::io_context>> loops;
    for (unsigned i = 0; i < threads; ++i) loops.push_back(std::make_unique<net::io_context>(1));
    Shared shared{api, options.cors};
    auto listener = std::make_shared<Listener>(loops, shared, tls ? &*tls : nullptr);
    std::string why;
    if (!listener->open(tcp::endpoint(address, options.port), why)) {
        std::fprintf(stderr, "board: listen on %s port %u: %s\n", options.host.c_str(),
                     unsigned(options.port), why.c_str());
        return false;
    }
    listener->accept();

    std::promise<void> signalled;
    net::signal_set signals(*loops[0], SIGTERM, SIGINT);
    // Waits once, since a promise can be set only once. The signals stay registered until serve()
    // returns, so a second one does not end the process during the stop.
    signals.async_wait([&](error_code ec, int) {
        if (!ec) signalled.set_value();
    });

    // Read back from the socket, so that port 0 gives `ready` the port the system chose. Clients
    // can connect already: the system queues them until the loops run.
    tcp::endpoint at = listener->local();
    std::string host = at.address().is_v6() ? "[" + at.address().to_string() + "]" : at.address().to_string();
    ready(std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(at.port()));

    std::vector<std::thread> pool;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
    for (auto& loop : loops) {
        // Without a guard, run() would return at once on a loop with no connection yet, and
        // connections dealt to it later would get no service.
        busy.push_back(net::make_work_guard(*loop));
        pool.emplace_back([&loop] { loop->run(); });
    }
    signalled.get_future().wait();
    // New connections are stopped first, then `stopping` lets the Api finish what it holds while
    // the loops still run to write the answers.
    listener->stop();
    stopping();
    // The last answers, posted by `stopping`, go out before the loop ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Ends run() despite the guards; whatever is still unwritten is dropped.
    for (auto& loop : loops) loop->stop();
    // Joined before returning, as the threads use the loops and `shared`, which are locals here.
    for (std::thread& t : pool) t.join();
    return true;
}

}  // namespace board
