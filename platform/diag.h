// The engine's own diagnostics: one line per event, "area: what failed: why".
//
// Everything in platform/ and backends/ reports outside failures here, never to
// std::cerr directly, so tests can capture the lines and apps can route them.
// The game's own log (Application::log) is separate.
#pragma once

#include <functional>
#include <string_view>

namespace tb {

using DiagSink = std::function<void(std::string_view line)>;

// Writes "area: message" to the current sink (standard error by default).
void diag(std::string_view area, std::string_view message);
// Replaces the sink; returns the previous one. An empty sink restores stderr.
DiagSink setDiagSink(DiagSink sink);

}  // namespace tb
