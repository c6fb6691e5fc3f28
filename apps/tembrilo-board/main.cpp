// tembrilo-board: the leaderboard service, on an embedded SQLite file, on
// PostgreSQL, or as one server of a cluster on PostgreSQL and Redis.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "apps/common/replay.h"
#include "backends/sqlite/sqlite_store.h"
#include "board/api.h"
#include "board/cluster_service.h"
#include "board/postgres_record.h"
#include "board/server.h"
#include "board/service.h"
#include "board/sqlite_record.h"
#include "platform/format.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: tembrilo-board [--listen ADDR:PORT] [--data DIR | --postgres URL [--redis SEEDS]]\n"
    "                      [--tls-cert FILE --tls-key FILE] [--cors ORIGIN]... [--rate N] [--threads N]\n"
    "                      [--verifier PATH [--verifiers N] [--verify-timeout S]]\n"
    "  Serves the leaderboard API (default on 127.0.0.1:8090, from board.sqlite3 in the data folder).\n"
    "  --listen ADDR:PORT  where to listen; port 0 picks a free one ([::1]:PORT for IPv6)\n"
    "  --data DIR          keep the SQLite database in DIR (default $XDG_DATA_HOME/tembrilo)\n"
    "  --postgres URL      keep the record in PostgreSQL 15 instead (a libpq address)\n"
    "  --redis SEEDS       serve as one of a cluster's servers: ranks in this Redis Cluster\n"
    "                      (HOST:PORT[,HOST:PORT...], some of its nodes), any number of servers\n"
    "                      side by side on the one PostgreSQL\n"
    "  --tls-cert FILE --tls-key FILE  serve HTTPS with this PEM certificate chain and key\n"
    "  --cors ORIGIN       answer this origin's browser requests (repeatable; * for any)\n"
    "  --rate N            submissions a second one device may make (default 20)\n"
    "  --threads N         threads serving requests (default a quarter of the cores)\n"
    "  --verifier PATH     take runs and re-play each in a child of PATH (tembrilo-verify); without it\n"
    "                      runs are answered 503\n"
    "  --verifiers N       children verifying at once (default a quarter of the cores)\n"
    "  --verify-timeout S  a child running longer is killed and its run refused (default 10)\n";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "tembrilo-board: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

bool parseListen(const std::string& v, board::ServerOptions& o) {
    size_t colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = v.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int port = 0;
    if (!tb::parseInt(v.substr(colon + 1), port) || port < 0 || port > 65535) return false;
    o.host = host;
    o.port = static_cast<unsigned short>(port);
    return true;
}

// "a:1,b:2" as its parts; none when one is not HOST:PORT.
std::vector<std::string> seedsOf(const std::string& v) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= v.size()) {
        size_t comma = std::min(v.find(',', at), v.size());
        std::string seed = v.substr(at, comma - at);
        int port = 0;
        size_t colon = seed.rfind(':');
        if (colon == std::string::npos || colon == 0 || !tb::parseInt(seed.substr(colon + 1), port) ||
            port < 1 || port > 65535)
            return {};
        out.push_back(seed);
        at = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    board::ServerOptions server;
    // A quarter of the cores: each thread serves many connections, and the
    // rest are the database's, the writers' and the clients' on one machine.
    server.threads = std::max(1u, (std::thread::hardware_concurrency() + 3) / 4);
    std::string dataDir, postgres;
    std::vector<std::string> redisSeeds;
    int rate = 20;
    board::VerifyOptions verify;
    verify.children = server.threads;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + " needs a value");
            return argv[++i];
        };
        int n = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--listen") {
            if (!parseListen(value(), server)) fail("--listen takes ADDR:PORT, such as 127.0.0.1:8090");
        } else if (a == "--data") {
            dataDir = value();
        } else if (a == "--postgres") {
            postgres = value();
        } else if (a == "--redis") {
            redisSeeds = seedsOf(value());
            if (redisSeeds.empty()) fail("--redis takes HOST:PORT[,HOST:PORT...]");
        } else if (a == "--tls-cert") {
            server.tlsCert = value();
        } else if (a == "--tls-key") {
            server.tlsKey = value();
        } else if (a == "--cors") {
            server.cors.push_back(value());
        } else if (a == "--rate") {
            if (!tb::parseInt(value(), n) || n < 1 || n > 1000000) fail("--rate takes 1 to 1000000");
            rate = n;
        } else if (a == "--threads") {
            if (!tb::parseInt(value(), n) || n < 1 || n > 1024) fail("--threads takes 1 to 1024");
            server.threads = unsigned(n);
        } else if (a == "--verifier") {
            verify.program = value();
        } else if (a == "--verifiers") {
            if (!tb::parseInt(value(), n) || n < 1 || n > 1024) fail("--verifiers takes 1 to 1024");
            verify.children = size_t(n);
        } else if (a == "--verify-timeout") {
            double seconds = 0;
            if (!tb::parseDouble(value(), seconds) || !(seconds >= 0.1 && seconds <= 600))
                fail("--verify-timeout takes 0.1 to 600 seconds");
            verify.timeout = std::chrono::milliseconds(int64_t(seconds * 1000));
        } else {
            fail("unknown option " + a);
        }
    }
    if (server.tlsCert.empty() != server.tlsKey.empty()) fail("--tls-cert and --tls-key go together");
    if (!verify.program.empty() && access(verify.program.c_str(), X_OK) != 0)
        fail("--verifier " + verify.program + " is not a program this user can run");
    if (!postgres.empty() && !dataDir.empty())
        fail("--data and --postgres are two different stores; give one");
    if (!redisSeeds.empty() && postgres.empty()) fail("--redis needs --postgres: a cluster's record");

    // One connection a serving thread: none ever waits for another's.
    size_t readers = server.threads;
    std::unique_ptr<board::Leaderboard> service;
    std::string from;
    if (!redisSeeds.empty()) {
        board::RedisOptions redis;
        redis.seeds = redisSeeds;
        // A connection to each node for every thread that may call at once.
        redis.clients = readers + 8 + (verify.program.empty() ? 0 : verify.children);
        auto record =
            board::openPostgresCluster(postgres, readers, verify.program.empty() ? 0 : verify.children);
        if (record) service = std::make_unique<board::ClusterService>(std::move(record), redis, verify);
        from = "postgres and redis " + redisSeeds.front();
    } else if (!postgres.empty()) {
        if (auto record = board::openPostgres(postgres, readers))
            service = std::make_unique<board::Service>(std::move(record), verify);
        from = "postgres";
    } else {
        if (dataDir.empty()) dataDir = tb::defaultDataDir();
        if (dataDir.empty()) fail("no data folder: give --data DIR");
        std::error_code ec;
        fs::create_directories(dataDir, ec);
        std::string file = (fs::path(dataDir) / "board.sqlite3").string();
        if (auto record = board::openSqlite(file, readers))
            service = std::make_unique<board::Service>(std::move(record), verify);
        from = "sqlite " + file;
    }
    if (!service) {
        std::fputs("tembrilo-board: cannot open the store\n", stderr);
        return 1;
    }
    if (!service->start()) {
        std::fputs("tembrilo-board: cannot read the boards from the store\n", stderr);
        return 1;
    }
    board::Api api(*service, rate, [](std::string_view bytes) {
        return tb::replaySong(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    });
    bool ok = board::serve(
        api, server,
        [&](const std::string& address) {
            std::printf("tembrilo-board: serving %s from %s\n", address.c_str(), from.c_str());
            std::fflush(stdout);
        },
        [&] { service->stop(); });
    service->stop();
    return ok ? 0 : 1;
}
