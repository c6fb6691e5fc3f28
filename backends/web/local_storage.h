// The page's window.localStorage as a BrowserStorage. Emscripten only.
#pragma once

#include "backends/web/web_store.h"

namespace tb {

class LocalStorage final : public BrowserStorage {
public:
    bool usable(std::string& why) override;
    std::optional<std::string> get(std::string_view key) override;
    bool set(std::string_view key, std::string_view value, std::string& why) override;
    bool remove(std::string_view key, std::string& why) override;
    std::vector<std::string> keys(std::string_view prefix) override;
};

}  // namespace tb
