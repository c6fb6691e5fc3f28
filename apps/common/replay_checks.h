// What a replay's inputs must be for a person to have made them, beyond what
// reading the file checks (each time step within the engine's 0 to 1/3 s).
//
// The view's turn: at most kFastestTurn degrees a second over each frame,
// from the attitude before the song's click on. A frame shorter than
// kShortestTurnFrame counts as that long: sensors report some 60 times a
// second, so a short frame may carry a whole report's turn.
#pragma once

#include <string>

#include "apps/common/replay.h"

namespace tb {

// A phone's gyroscope measures up to about 2000 degrees a second and a wrist
// flicks at about half that; the bot turns at most 9 radians (516 degrees) a second.
inline constexpr double kFastestTurn = 3600;
inline constexpr double kShortestTurnFrame = 1.0 / 60;

// The angle between two attitudes, in degrees (0 to 180).
double turnDegrees(Quat from, Quat to);
// The fastest turn of the run, degrees a second over a frame, as kFastestTurn measures it.
double fastestTurn(const Replay& replay);
// Empty, or why the inputs are not a person's.
std::string implausibleInputs(const Replay& replay);

}  // namespace tb
