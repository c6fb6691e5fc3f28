// Application services: the installed version, opening an address, the game's log.
#pragma once

#include <string>
#include <string_view>

namespace tb {

class Application {
public:
    virtual ~Application() = default;
    // The installed version string (the build's project version).
    virtual std::string_view version() const = 0;
    // Opens `url` in the system browser or store.
    virtual void openUrl(std::string_view url) = 0;
    // The platform log, where the game's own messages go.
    virtual void log(std::string_view text) = 0;
    virtual void logError(std::string_view text) = 0;
    // Asks the app to close after this frame.
    virtual void quit() = 0;
};

}  // namespace tb
