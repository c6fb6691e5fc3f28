// The 3D scene's render scale, picked from measured frame times so that a
// frame keeps within its budget (a frame at the display's rate).
//
//   RenderScale scale(1.0 / 60);
//   if (scale.add(frameSeconds)) renderer.setSceneScale(scale.scale());
//
// Frames are judged kFrames at a time by their median, which a stray slow
// frame does not move: above the budget the scale drops a step, under
// kWellUnder of it the scale rises a step, in between it stays. A step up
// from s draws ((s + 0.1) / s)^2 <= 1.44 times the pixels, so frames well
// under the budget before it keep under it after: the scale cannot flap
// between two steps. A step down whose frames are no faster than those before
// it is taken back: what they wait for is not the scene's pixels (a software
// renderer pays more to stretch the smaller picture than it saves), and a
// smaller picture would only blur it. The scale then tries no lower for
// kHold decisions.
#pragma once

#include <array>

namespace tb {

class RenderScale {
public:
    static constexpr int kFrames = 15;
    // The scale in tenths: 10 (1) down to 5 (0.5).
    static constexpr int kMost = 10, kLeast = 5;
    static constexpr double kWellUnder = 0.6;
    static constexpr int kHold = 16;

    // `budget`: the seconds a frame may take, above 0.
    explicit RenderScale(double budget);
    // One frame's time in seconds; true when the scale changed with it.
    bool add(double seconds);
    float scale() const { return float(tenths_) / 10.0f; }

private:
    double budget_;
    std::array<double, kFrames> frames_{};
    int count_ = 0, tenths_ = kMost;
    double beforeStepDown_ = 0;  // the median that the last decision stepped down from; 0 when it did not
    int hold_ = 0;               // decisions left before the scale may step down again
};

}  // namespace tb
