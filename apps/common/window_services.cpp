#include "apps/common/window_services.h"

#include "apps/common/json_trace.h"
#include "backends/gl/gl_renderer.h"
#include "platform/audio.h"
#include "platform/leaderboard.h"
#include "platform/settings.h"

namespace tb {

WindowServices::WindowServices(const WindowSetup& setup, GlRenderer& renderer)
    : app(TEMBRILO_VERSION),
      http_(setup.network),
      disk_(setup.dataDir, setup.traced,
            BoardLink{&http_, {.url = setup.boardUrl, .clock = setup.boardClock, .seed = setup.boardSeed, .song = setup.boardSong, .runBytes = setup.boardRun}}),
      player_(readPlayerSettings(disk_.store(), setup.overrides)),
      sound_(setup.sound, player_.volumes, disk_.store()),
      adverts_(kWindowHouseAds) {
    if (setup.traced) {
        app.onLog = [](std::string_view text, bool error) { traceLog(text, error); };
        app.onOpenUrl = traceOpenUrl;
    }
    app.opensUrls = setup.openUrls;
    device.setPointerFeel(player_.feel);
    // The device first: its keys and attitude are in before anything else ticks.
    services_.provide<Device>(&device)
        .provide<Application>(&app)
        .provide<AudioBackend>(&sound_.backend())
        .provide<Renderer>(&renderer)
        .provide<ParticleBackend>(&renderer.effects())
        .provide<SettingsStore>(&disk_.store())
        .provide<Leaderboard>(&disk_.leaderboard())
        .provide<Adverts>(&adverts_)
        .provide<AdvertScreen>(&adverts_)
        .provide<Http>(&http_)
        .provide<OnlineBoard>(disk_.online())
        .provide<TextInput>(&textInput);
}

WindowServices::~WindowServices() = default;

}  // namespace tb
