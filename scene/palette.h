// The interface's palette, shared by the scene's panels.
#pragma once

#include "platform/ui.h"

namespace palet {

inline constexpr tb::Color kPanel{0.04f, 0.05f, 0.11f, 0.88f};
inline constexpr tb::Color kDialog{0.05f, 0.06f, 0.13f, 0.98f};
inline constexpr tb::Color kAccent{0.16f, 0.45f, 0.85f, 1};
inline constexpr tb::Color kDim{0.35f, 0.38f, 0.48f, 1};
inline constexpr tb::Color kWarm{1.0f, 0.35f, 0.2f, 1};
inline constexpr tb::Color kText{0.94f, 0.96f, 1, 1};
inline constexpr tb::Color kGold{1.0f, 0.82f, 0.3f, 1};
inline constexpr tb::Color kSoft{0.8f, 0.86f, 1, 0.8f};
// Hints: 4.5:1 and more against the panels, and against the view on their plate.
inline constexpr tb::Color kHint{0.66f, 0.7f, 0.82f, 1};
inline constexpr tb::Color kPlate{0.02f, 0.03f, 0.08f, 0.82f};
// A hint's text height: on a touch screen, readable at arm's length (its
// capitals some 11 CSS pixels tall on a phone 390 pixels high).
inline constexpr float kHintSize = 22, kTouchHintSize = 32;

}  // namespace palet
