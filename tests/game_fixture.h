// The real play scene on the headless backends, for the game's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "backends/headless/headless.h"
#include "flow/gamemane.h"
#include "flow/şarkılar.h"
#include "platform/engine.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "saber/skorsc.h"
#include "saber/ışınkılıcı.h"
#include "scene/sahne.h"
#include "spawn/doğum.h"

// The process-wide values as a new process has them.
inline void freshProcess() {
    doğum::şarkıismi.reset();
    gamemane::timeStart = 0;
    ışınkılıcı::skor = 0;
    skorsc::a = 0;
}

struct Game {
    tb::HeadlessDevice device;
    tb::HeadlessAudio audio;
    tb::HeadlessApplication app{"1.0.3"};
    tb::SettingsStore& store;
    tb::Engine engine;
    tb::FixedClock clock{60};

    explicit Game(tb::SettingsStore& s, uint64_t seed = 1)
        : store(s), engine(tb::Services{&store, &device, &app, &audio}, seed) {
        sahneyiKaydet(engine);
        engine.loadSceneNow(oyunSahnesi);
        frames(1);
    }

    void frames(int64_t n) { clock.run(engine, n); }
    void seconds(double s) { frames(int64_t(s * 60 + 0.5)); }

    // Any scene object by name, shown or not; null when there is none.
    tb::GameObject* object(std::string_view name) const {
        for (tb::GameObject* g : engine.objects())
            if (g->name == name && !g->isTemplate() && !g->isClone()) return g;
        return nullptr;
    }
    tb::GameObject& must(std::string_view name) const {
        tb::GameObject* g = object(name);
        if (!g) throw std::runtime_error("no object " + std::string(name));
        return *g;
    }
    bool shown(std::string_view name) const {
        tb::GameObject* g = object(name);
        return g && g->activeInHierarchy();
    }
    const std::string& text(std::string_view name) const { return must(name).get<tb::Label>()->text; }
    tb::Image& bar(std::string_view name) const { return *must(name).get<tb::Image>(); }
    gamemane& gm() const { return *must("gamemane").get<gamemane>(); }
    // Clicks a control as a person would: it must be on screen.
    void click(std::string_view name) {
        tb::GameObject& g = must(name);
        ASSERT_TRUE(g.activeInHierarchy()) << name << " is not shown";
        g.get<tb::Button>()->click();
    }
    // Calibration dismissed, song list open.
    void toSongList() {
        if (shown("kalibretamam")) click("kalibretamam");
        click("play");
    }
};
