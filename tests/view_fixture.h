// A scene of the view alone on the test's own device: the surroundings, their
// ground and the viewer whose view component turns them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "platform/engine.h"
#include "view/vr.h"

namespace viewtest {

// Same rotation (q and -q are one rotation) within `tolerance`.
inline ::testing::AssertionResult sameRotation(tb::Quat a, tb::Quat b, float tolerance = 1e-5f) {
    float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    if (d > 1 - tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs ("
                                         << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

template <class DeviceT>
struct ViewScene : ::testing::Test {
    DeviceT device;
    tb::Services services() {
        tb::Services s;
        s.provide<tb::Device>(&device);
        return s;
    }
    tb::Engine engine{services()};
    tb::GameObject* surroundings = nullptr;
    tb::GameObject* viewer = nullptr;

    // Builds and loads the scene, its ground at `ground` in the surroundings.
    void load(tb::Vec3 ground = {}) {
        engine.registerScene("view", [this, ground](tb::Engine& e) {
            surroundings = &e.create("çevre");
            tb::GameObject& yer = e.create("yer", surroundings);
            yer.localPosition = ground;
            viewer = &e.create("Viewer");
            auto& v = viewer->add<vr>();
            v.çevre = *surroundings;
            v.yer = yer;
        });
        engine.loadSceneNow("view");
    }
    // The view's turn as seen from the surroundings.
    tb::Quat relative() const { return conjugate(surroundings->rotation()) * viewer->rotation(); }
};

}  // namespace viewtest
