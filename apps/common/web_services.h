// The services of the browser build: the page's device (the phone's
// orientation or the mouse as the gyroscope), the GL renderer and its
// particles, Web Audio, the settings and the leaderboard in the browser's
// local storage, the online board over that leaderboard (its identity, outbox
// and each song's best run kept in local storage too), HTTP on the browser's fetch, and the house
// adverts the game draws.
#pragma once

#include <memory>
#include <string>

#include "apps/common/json_trace.h"
#include "apps/common/web_replay_keeper.h"
#include "backends/ads/house_ads.h"
#include "backends/headless/headless.h"
#include "backends/web/local_storage.h"
#include "backends/web/web_audio.h"
#include "backends/web/web_device.h"
#include "backends/web/web_http.h"
#include "backends/web/web_store.h"
#include "backends/web/web_text_input.h"
#include "platform/online_board.h"
#include "platform/service.h"
#include "platform/settings.h"

namespace tb {

class Engine;
class GlRenderer;

class WebServices {
public:
    // `renderer` is made with the page's context, before this, and outlives it.
    // Traced, the log, the store, the leaderboard and the online board report
    // as trace lines. `boardUrl`: the online board's address.
    WebServices(GlRenderer& renderer, bool traced, std::string boardUrl);
    WebServices(const WebServices&) = delete;
    WebServices& operator=(const WebServices&) = delete;

    // Every clip the scene plays, with the address of its file, before the
    // scene is built. Nothing is fetched yet: the songs when asked for, the
    // effects and the menus' piece (fetchEffects) once the first frame is drawn.
    void makeClips(Engine& engine);
    void fetchEffects(Engine& engine);
    // Sound off or on again; kept in the settings store.
    void toggleMute();

    WebDevice device;
    HeadlessApplication app;
    WebAudio audio;
    // A field's text from the page's prompt.
    WebTextInput textInput;
    SettingsStore& store() { return store_; }
    OnlineBoard& online() { return online_; }
    Http& http() { return http_; }
    RunKeeper& runs() { return runs_; }
    const Services& services() const { return services_; }

private:
    LocalStorage storage_;
    WebStore file_;
    WebLeaderboard board_;
    WebKeep keep_{storage_};
    WebReplayKeeper runs_{storage_};
    WebHttp http_;
    OnlineBoard online_;
    TracingStore store_{file_};
    TracingLeaderboard tracedBoard_{online_};
    HouseAds adverts_{kWindowHouseAds};
    Services services_;
};

}  // namespace tb
