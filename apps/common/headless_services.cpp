#include "apps/common/headless_services.h"

#include "apps/common/disk_services.h"
#include "apps/common/json_trace.h"
#include "platform/settings.h"

namespace tb {

HeadlessServices::HeadlessServices(const HeadlessSetup& setup)
    : device(setup.gyroscope), app(TEMBRILO_VERSION), adverts(setup.adverts) {
    if (setup.network) network_ = std::make_unique<CurlHttp>(*setup.network);
    if (setup.store) {
        store_ = setup.store;
        board_ = &memoryBoard;
    } else {
        std::optional<BoardLink> link;
        if (!setup.boardUrl.empty())
            link = BoardLink{network_ ? static_cast<Http*>(network_.get()) : &http,
                             {.url = setup.boardUrl, .clock = setup.boardClock, .seed = setup.boardSeed}};
        disk_ = std::make_unique<DiskServices>(setup.dataDir, setup.traced, std::move(link));
        store_ = &disk_->store();
        board_ = &disk_->leaderboard();
    }
    app.keepHistory = audio.keepHistory = particles.keepHistory = setup.history;
    if (setup.traced) {
        app.onLog = [](const HeadlessApplication::Entry& e) { traceLog(e.text, e.error); };
        app.onOpenUrl = traceOpenUrl;
    }
    // The device first: its keys and attitude are in before anything else ticks.
    services_.provide<Device>(&device)
        .provide<Application>(&app)
        .provide<AudioBackend>(&audio)
        .provide<ParticleBackend>(&particles)
        .provide<SettingsStore>(store_)
        .provide<Leaderboard>(board_)
        .provide<Adverts>(&adverts)
        .provide<AdvertScreen>(&adverts)
        .provide<Http>(network_ ? static_cast<Http*>(network_.get()) : &http);
    if (OnlineBoard* o = online()) services_.provide<OnlineBoard>(o);
}

OnlineBoard* HeadlessServices::online() { return disk_ ? disk_->online() : nullptr; }

HeadlessServices::~HeadlessServices() = default;

SqliteStore* HeadlessServices::file() { return disk_ ? &disk_->file() : nullptr; }

}  // namespace tb
