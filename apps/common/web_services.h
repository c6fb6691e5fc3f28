// The services of the browser build: the page's device (the phone's
// orientation or the mouse as the gyroscope), the GL renderer and its
// particles, Web Audio, the settings and the leaderboard in the browser's
// local storage, HTTP on the browser's fetch, and the house adverts the game
// draws.
#pragma once

#include <memory>

#include "apps/common/json_trace.h"
#include "backends/ads/house_ads.h"
#include "backends/headless/headless.h"
#include "backends/web/local_storage.h"
#include "backends/web/web_audio.h"
#include "backends/web/web_device.h"
#include "backends/web/web_http.h"
#include "backends/web/web_store.h"
#include "backends/web/web_text_input.h"
#include "platform/service.h"
#include "platform/settings.h"

namespace tb {

class Engine;
class GlRenderer;

class WebServices {
public:
    // `renderer` is made with the page's context, before this, and outlives it.
    // Traced, the log, the store and the leaderboard report as trace lines.
    WebServices(GlRenderer& renderer, bool traced);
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
    const Services& services() const { return services_; }

private:
    LocalStorage storage_;
    WebStore file_;
    WebLeaderboard board_;
    TracingStore store_{file_};
    TracingLeaderboard tracedBoard_{board_};
    HouseAds adverts_{kWindowHouseAds};
    WebHttp http_;
    Services services_;
};

}  // namespace tb
