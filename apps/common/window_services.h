// The services of the game window: the SDL device and application, the GL
// renderer and its particles, the settings file and its leaderboard, and the
// sound (SDL2_mixer, or silence with the same timing when there is no device).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/common/disk_services.h"
#include "apps/common/player_settings.h"
#include "apps/common/sound.h"
#include "backends/ads/house_ads.h"
#include "backends/curl/curl_http.h"
#include "backends/sdl/sdl_device.h"
#include "backends/sdl/sdl_text_input.h"
#include "platform/service.h"

namespace tb {

class GlRenderer;

struct WindowSetup {
    std::string dataDir{};
    // The application's log, the store and the leaderboard report as trace lines.
    bool traced = false;
    SoundSetup sound{};
    PlayerOverrides overrides{};
    CurlOptions network{};
    // Addresses the game asks for are opened (else only traced).
    bool openUrls = true;
    // The online board the leaderboard also submits to, and its clock and seed
    // as OnlineBoard::Setup says.
    std::string boardUrl = TEMBRILO_BOARD_URL;
    std::function<double()> boardClock{};
    uint64_t boardSeed = 0;
    std::function<std::string_view()> boardSong{};  // the song whose board a best also goes to
    std::function<std::string(std::string_view)> boardRun{};  // as OnlineBoard::Setup::runBytes
};

class WindowServices {
public:
    // `renderer` is made with the window, before this, and outlives it.
    WindowServices(const WindowSetup& setup, GlRenderer& renderer);
    ~WindowServices();
    WindowServices(const WindowServices&) = delete;
    WindowServices& operator=(const WindowServices&) = delete;

    Sound& sound() { return sound_; }
    OnlineBoard& online() { return *disk_.online(); }

    SdlDevice device;
    SdlApplication app;
    // The keyboard's text for a field, fed by the window's events.
    SdlTextInput textInput;
    // All of them, by interface type.
    const Services& services() const { return services_; }

private:
    // Before the disk's services, whose online board releases its requests when it goes.
    CurlHttp http_;
    DiskServices disk_;
    PlayerSettings player_;
    Sound sound_;
    HouseAds adverts_;
    Services services_;
};

}  // namespace tb
