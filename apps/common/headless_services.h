// The services of the headless targets: the runner, the bench and the tests
// build them here and nowhere else.
//
//   tb::MemoryStore store;
//   tb::HeadlessServices set({.store = &store});
//   tb::Engine engine(set.services(), seed);
//   set.device.setAttitude(q);   // the stand-ins stay in reach
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backends/ads/house_ads.h"
#include "backends/curl/curl_http.h"
#include "backends/headless/headless.h"
#include "platform/service.h"

namespace tb {

class SettingsStore;
class SqliteStore;
class DiskServices;

struct HeadlessSetup {
    // The caller's own store, with `memoryBoard` as the leaderboard (the
    // tests); when null, the settings file in `dataDir` and the leaderboard
    // kept in it (the runner, the bench).
    SettingsStore* store = nullptr;
    std::string dataDir{};
    // The application's log, and the settings file's store and leaderboard,
    // report as trace lines.
    bool traced = false;
    bool gyroscope = true;
    // An advert loads 30 frames after it is asked for and stays 60.
    HouseAdsSetup adverts{.load = AdWait::frames(30), .stay = AdWait::frames(60)};
    // The real network through libcurl, in place of none (the runner's --version-url).
    std::optional<CurlOptions> network{};
    // The online board the settings file's leaderboard also submits to, over
    // `network`; "" for none. Its clock and seed as OnlineBoard::Setup says.
    std::string boardUrl{};
    std::function<double()> boardClock{};
    uint64_t boardSeed = 0;
    // The stand-ins keep a history of what they did, for tests; a run that
    // goes on for long (the runner) keeps none, so its memory stays flat.
    bool history = true;
};

class HeadlessServices {
public:
    explicit HeadlessServices(const HeadlessSetup& setup);
    ~HeadlessServices();
    HeadlessServices(const HeadlessServices&) = delete;
    HeadlessServices& operator=(const HeadlessServices&) = delete;

    HeadlessDevice device;
    HeadlessApplication app;
    HeadlessAudio audio;
    HeadlessParticles particles;
    // No network, unless the setup asked for the real one.
    HeadlessHttp http;
    // The leaderboard that goes with a given store: it keeps every submission.
    HeadlessLeaderboard memoryBoard;
    HouseAds adverts;

    // What the game reads and writes.
    SettingsStore& store() { return *store_; }
    // The settings file behind it, null when the caller gave its own store.
    SqliteStore* file();
    Leaderboard& leaderboard() { return *board_; }
    // The real network, null when there is none.
    CurlHttp* network() { return network_.get(); }
    // The online board, null without a board address.
    OnlineBoard* online();
    // All of the above, by interface type.
    const Services& services() const { return services_; }

private:
    // Before the disk's services, whose online board releases its requests when it goes.
    std::unique_ptr<CurlHttp> network_;
    std::unique_ptr<DiskServices> disk_;
    SettingsStore* store_ = nullptr;
    Leaderboard* board_ = nullptr;
    Services services_;
};

}  // namespace tb
