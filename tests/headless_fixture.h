// An engine on the headless backends, with nothing in it yet.
#pragma once

#include <gtest/gtest.h>

#include "backends/headless/headless.h"
#include "platform/engine.h"
#include "platform/settings.h"

struct HeadlessTest : ::testing::Test {
    tb::HeadlessDevice device;
    tb::HeadlessAudio audio;
    tb::HeadlessApplication app{"1.0.3"};
    tb::MemoryStore store;
    tb::Engine engine{tb::Services{&store, &device, &app, &audio}};
};
