// The 3D scene's render scale against series of frame times: where it goes,
// and that it gets there in steps and stays.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "backends/gl/render_scale.h"

using namespace tb;

namespace {

constexpr double kBudget = 0.010;
constexpr double ms = 0.001;

// A frame's time from the scale it is drawn at and its index.
using Load = std::function<double(float scale, int frame)>;

// The scales it changed to, in order, over `frames` frames.
std::vector<float> changes(const Load& load, int frames) {
    RenderScale scale(kBudget);
    std::vector<float> out;
    for (int f = 0; f < frames; ++f)
        if (scale.add(load(scale.scale(), f))) out.push_back(scale.scale());
    return out;
}

// A picture whose cost goes with its pixels: `full` at scale 1.
double fill(double full, float s) { return full * double(s) * double(s); }

struct Series {
    const char* name;
    Load load;
    std::vector<float> expected;
};

TEST(RenderScale, FollowsTheFrameTimes) {
    std::minstd_rand noise(7);
    auto jitter = [&noise](double around) {
        return around * std::uniform_real_distribution<double>(0.9, 1.1)(noise);
    };
    const Series cases[] = {
        {"steady and fast: stays whole", [](float, int) { return 4 * ms; }, {}},
        {"slow and bound by its pixels: down to half and no further",
         [](float s, int) { return fill(60 * ms, s); },
         {0.9f, 0.8f, 0.7f, 0.6f, 0.5f}},
        {"the load goes: back up to whole",
         [](float s, int f) { return f < 150 ? fill(60 * ms, s) : 3 * ms; },
         {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}},
        {"bound by its pixels: stops at the first scale that fits",
         [](float s, int) { return fill(14 * ms, s); },
         {0.9f, 0.8f}},
        // 5.9 ms at half is well under, so it rises; 8.5 ms at 0.6 is within, so it stays.
        {"a rise does not undo itself",
         [](float s, int f) { return f < 150 ? fill(60 * ms, s) : fill(23.6 * ms, s); },
         {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.6f}},
        {"a slow frame in four does not move it",
         [](float, int f) { return f % 4 == 0 ? 50 * ms : 5 * ms; },
         {}},
        {"noise over the budget at whole: one step, then no flapping",
         [&](float s, int) { return jitter(fill(10.5 * ms, s)); },
         {0.9f}},
    };
    for (const Series& c : cases) EXPECT_EQ(changes(c.load, 3000), c.expected) << c.name;
}

TEST(RenderScale, TakesBackAStepDownThatMakesFramesNoFaster) {
    // 40 decisions: a step that does not help is tried again every kHold + 1 decisions.
    static_assert(RenderScale::kHold == 16);
    const Series cases[] = {
        {"slow whatever the scale", [](float, int) { return 30 * ms; }, {0.9f, 1.0f, 0.9f, 1.0f, 0.9f, 1.0f}},
        {"slower below whole, as when stretching the picture costs more than it saves",
         [](float s, int) { return s < 1 ? 14 * ms : 12 * ms; },
         {0.9f, 1.0f, 0.9f, 1.0f, 0.9f, 1.0f}},
        {"faster down to 0.8, no faster below: keeps 0.8",
         [](float s, int) { return s > 0.75f ? fill(20 * ms, s) : 13 * ms; },
         {0.9f, 0.8f, 0.7f, 0.8f, 0.7f, 0.8f, 0.7f, 0.8f}},
    };
    for (const Series& c : cases) EXPECT_EQ(changes(c.load, 40 * RenderScale::kFrames), c.expected) << c.name;
}

TEST(RenderScale, JudgesOnlyFramesDrawnAtTheScaleItJudges) {
    // After a step down, a full set of frames passes before the next step,
    // however slow they are.
    RenderScale scale(kBudget);
    auto frame = [&scale] { return scale.add(fill(40 * ms, scale.scale())); };
    int frames = 0;
    while (!frame()) ++frames;
    EXPECT_EQ(frames + 1, RenderScale::kFrames);
    for (int f = 1; f < RenderScale::kFrames; ++f) EXPECT_FALSE(frame()) << f;
    EXPECT_TRUE(frame());
    EXPECT_FLOAT_EQ(scale.scale(), 0.8f);
}

}  // namespace
