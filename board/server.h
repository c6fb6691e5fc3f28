// The HTTP/1.1 server in front of the API: Boost.Beast over Asio, a thread
// pool, keep-alive, optional TLS and CORS.
//
// Limits: a header section over 8 KiB closes the connection; a body over its
// limit (Api::bodyLimit: 1 MiB for a run's replay, else 64 KiB) is answered
// 413 as soon as its length is known, and the connection closed without
// reading the rest; a connection that, while a request is
// awaited or arriving, brings less than 10 KiB in 10 s (under 1 KiB/s) is
// closed, an idle keep-alive connection among them; an answer not taken by
// the client within 10 s closes it too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/api.h"

namespace board {

struct ServerOptions {
    std::string host = "127.0.0.1";
    unsigned short port = 8090;
    std::string tlsCert, tlsKey;    // both set: HTTPS
    std::vector<std::string> cors;  // origins answered with CORS headers; "*" any
    unsigned threads = 1;
};

// Serves until SIGTERM or SIGINT. `ready` gets the address served once it
// listens; `stopping` runs on the signal, on a thread of its own, and may
// block: the server answers what it is given until `stopping` returns, then
// stops. False, said on standard error, when it cannot listen.
bool serve(Api& api, const ServerOptions& options, const std::function<void(const std::string&)>& ready,
           const std::function<void()>& stopping);

}  // namespace board
