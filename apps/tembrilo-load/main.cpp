// tembrilo-load: many owners against a board address at the game's submission
// pattern, a JSON report of what came back, and a check of what was
// acknowledged against what PostgreSQL keeps; or many owners put on a board
// at once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "apps/common/replay.h"
#include "apps/tembrilo-load/check.h"
#include "apps/tembrilo-load/load.h"
#include "apps/tembrilo-load/postgres.h"
#include "platform/format.h"

namespace {

constexpr const char* kUsage =
    "usage: tembrilo-load --url http://HOST:PORT [--owners N] [--connections N] [--threads N]\n"
    "                     [--seconds S] [--requests N] [--owner-rate R] [--hits K]\n"
    "                     [--replay FILE]... [--score N] [--song KEY] [--ranks]\n"
    "                     [--check --postgres URL [--settle S]]\n"
    "       tembrilo-load --bulk N --postgres URL [--board NAME]\n"
    "  Plays N owners (default 100) over keep-alive connections (default 16) for S seconds (default 10)\n"
    "  after registering them, and prints a JSON report.\n"
    "  --requests N     start at most N requests in the timed part\n"
    "  --owner-rate R   at most R requests a second an owner (default 10; the board takes 20)\n"
    "  --hits K         submissions a run makes to each of its two boards (default 20)\n"
    "  --replay FILE    a run's replay (from tembrilo-sim --record): its song and highest score make\n"
    "                   the run, and it is uploaded after it (repeatable; played lowest score first)\n"
    "  --score N --song KEY  without a replay, a run rising to N on KEY (default 100000, cradles), no "
    "upload\n"
    "  --ranks          owners ask their place on HighScore (after one submission each) instead\n"
    "  --check          compare what was acknowledged with PostgreSQL; exit status 1 when a best was\n"
    "                   lost or lowered or an id counted twice\n"
    "  --settle S       wait up to S seconds (default 30) for uploaded runs to be verified first\n"
    "  --bulk N         add N owners with a best each on --board (default HighScore), straight into\n"
    "                   PostgreSQL, for a server started after it\n";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "tembrilo-load: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

bool parseUrl(const std::string& url, load::Options& o) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) return false;
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return false;
    o.host = rest.substr(0, colon);
    o.port = rest.substr(colon + 1);
    if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
    return true;
}

load::ReplayFile readReplay(const std::string& path) {
    tb::Replay replay;
    load::ReplayFile file;
    std::string why;
    if (!tb::readReplayFile(path, replay, why) || !tb::readReplayBytes(path, file.bytes, why))
        fail("--replay " + path + ": " + why);
    file.song = replay.song;
    file.highest = replay.highest;
    return file;
}

std::vector<int64_t> devicesOf(const load::LoadRecord& record) {
    std::vector<int64_t> devices;
    for (const auto& a : record.scores) devices.push_back(a.device);
    for (const auto& r : record.runs) devices.push_back(r.device);
    std::sort(devices.begin(), devices.end());
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    return devices;
}

// The check, once no uploaded run is still verifying or `settle` seconds on.
bool check(const load::LoadRecord& record, const std::string& postgres, double settle,
           load::CheckResult& result) {
    auto devices = devicesOf(record);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(settle);
    for (;;) {
        load::StoredState stored;
        std::string why;
        if (!load::readStored(postgres, devices, stored, why)) {
            std::fprintf(stderr, "tembrilo-load: postgres: %s", why.c_str());
            return false;
        }
        result = load::checkRecord(record, stored);
        if (result.verifying == 0 || std::chrono::steady_clock::now() >= until) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

}  // namespace

int main(int argc, char** argv) {
    load::Options o;
    o.threads = int(std::max(1u, std::thread::hardware_concurrency() / 4));
    std::string url, postgres, board = "HighScore", song = "cradles";
    long long bulk = 0, requests = 0;
    int score = 100000;
    double settle = 30;
    bool checking = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + " needs a value");
            return argv[++i];
        };
        auto count = [&](int least, int most) {
            int n = 0;
            if (!tb::parseInt(value(), n) || n < least || n > most)
                fail(a + " takes " + std::to_string(least) + " to " + std::to_string(most));
            return n;
        };
        auto seconds = [&](double most) {
            double s = 0;
            if (!tb::parseDouble(value(), s) || !(s > 0 && s <= most))
                fail(a + " takes seconds above 0, to " + std::to_string(int(most)));
            return s;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--url") {
            url = value();
            if (!parseUrl(url, o)) fail("--url takes http://HOST:PORT");
        } else if (a == "--owners") {
            o.owners = count(1, 10000000);
        } else if (a == "--connections") {
            o.connections = count(1, 100000);
        } else if (a == "--threads") {
            o.threads = count(1, 1024);
        } else if (a == "--seconds") {
            o.seconds = seconds(3600);
        } else if (a == "--requests") {
            if (!tb::parseInt64(value(), requests) || requests < 1) fail("--requests takes a count above 0");
        } else if (a == "--owner-rate") {
            o.ownerRate = seconds(1000000);
        } else if (a == "--hits") {
            o.hits = count(1, 100000);
        } else if (a == "--replay") {
            o.runs.push_back(readReplay(value()));
        } else if (a == "--score") {
            score = count(1, 2147483647);
        } else if (a == "--song") {
            song = value();
        } else if (a == "--ranks") {
            o.ranks = true;
        } else if (a == "--check") {
            checking = true;
        } else if (a == "--postgres") {
            postgres = value();
        } else if (a == "--settle") {
            settle = seconds(3600);
        } else if (a == "--bulk") {
            if (!tb::parseInt64(value(), bulk) || bulk < 1) fail("--bulk takes a count above 0");
        } else if (a == "--board") {
            board = value();
        } else {
            fail("unknown option " + a);
        }
    }
    o.requests = requests;

    if (bulk > 0) {
        if (postgres.empty()) fail("--bulk needs --postgres");
        std::string why;
        if (!load::bulkLoad(postgres, bulk, board, why)) {
            std::fprintf(stderr, "tembrilo-load: postgres: %s", why.c_str());
            return 1;
        }
        std::printf("{\"bulk\":%lld,\"board\":\"%s\"}\n", bulk, board.c_str());
        return 0;
    }
    if (url.empty()) fail("give --url");
    if (checking && postgres.empty()) fail("--check needs --postgres");
    if (o.runs.empty()) o.runs.push_back({song, score, {}});
    std::sort(o.runs.begin(), o.runs.end(),
              [](const auto& a, const auto& b) { return a.highest < b.highest; });

    load::Report report;
    try {
        report = load::run(o);
    } catch (const std::exception& e) {  // the address does not resolve
        std::fprintf(stderr, "tembrilo-load: %s:%s: %s\n", o.host.c_str(), o.port.c_str(), e.what());
        return 1;
    }
    std::string checked;
    load::CheckResult result;
    if (checking) {
        if (!check(report.record, postgres, settle, result)) return 1;
        checked = load::checkJson(result);
    }
    std::printf("%s\n", load::reportJson(report, checked).c_str());
    return checking && !result.ok() ? 1 : 0;
}
