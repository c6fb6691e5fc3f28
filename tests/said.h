// The diagnostics' lines while one lives, for tests of what a part says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/diag.h"

struct Said {
    std::vector<std::string> lines;
    Said() {
        tb::setDiagSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~Said() { tb::setDiagSink({}); }
    size_t count(std::string_view part) const {
        size_t n = 0;
        for (const std::string& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};
