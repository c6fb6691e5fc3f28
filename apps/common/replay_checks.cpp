#include "apps/common/replay_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace tb {

double turnDegrees(Quat from, Quat to) {
    // q and -q are one attitude: compare with the nearer sign, and take the
    // angle from the chord and its complement, which stays exact near 0.
    double a[4] = {from.x, from.y, from.z, from.w}, b[4] = {to.x, to.y, to.z, to.w};
    double dot = 0;
    for (int i = 0; i < 4; ++i) dot += a[i] * b[i];
    double sign = dot < 0 ? -1 : 1, apart = 0, together = 0;
    for (int i = 0; i < 4; ++i) {
        apart += (a[i] - sign * b[i]) * (a[i] - sign * b[i]);
        together += (a[i] + sign * b[i]) * (a[i] + sign * b[i]);
    }
    return 4 * std::atan2(std::sqrt(apart), std::sqrt(together)) * 180 / std::numbers::pi;
}

namespace {

double rate(Quat from, Quat to, float dt) {
    return turnDegrees(from, to) / std::max(double(dt), kShortestTurnFrame);
}

}  // namespace

double fastestTurn(const Replay& r) {
    double most = 0;
    Quat before = r.lastAttitude;
    for (const ReplayFrame& f : r.frames) {
        most = std::max(most, rate(before, f.attitude, f.dt));
        before = f.attitude;
    }
    return most;
}

std::string implausibleInputs(const Replay& r) {
    Quat before = r.lastAttitude;
    for (size_t i = 0; i < r.frames.size(); ++i) {
        const ReplayFrame& f = r.frames[i];
        if (double v = rate(before, f.attitude, f.dt); v > kFastestTurn) {
            char why[160];
            std::snprintf(why, sizeof why,
                          "frame %zu turns the view at %.0f degrees a second, faster than a hand (%.0f)", i,
                          v, kFastestTurn);
            return why;
        }
        before = f.attitude;
    }
    return {};
}

}  // namespace tb
