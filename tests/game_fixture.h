// The real play scene on the headless backends, for the game's tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "apps/common/headless_services.h"
#include "flow/gamemane.h"
#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/settings.h"
#include "platform/trace.h"
#include "platform/ui.h"
#include "saber/LeaderboardServices.h"
#include "saber/skorsc.h"
#include "saber/isinkilici.h"
#include "scene/names.h"
#include "scene/sahne.h"
#include "spawn/dogum.h"

// Records trace events while it lives.
struct Recorder final : tb::TraceSink {
    struct Event {
        std::string type;
        std::map<std::string, double> num;
        std::map<std::string, std::string> str;
        double operator[](const std::string& k) const { return num.at(k); }
        bool has(const std::string& k) const { return num.count(k) || str.count(k); }
    };
    std::vector<Event> events;
    tb::TraceSink* previous;
    Recorder() { previous = tb::setTraceSink(this); }
    ~Recorder() override { tb::setTraceSink(previous); }
    void event(std::string_view type, std::initializer_list<tb::TraceField> fields) override {
        Event e{std::string(type), {}, {}};
        for (const tb::TraceField& f : fields) {
            std::string k(f.key);
            switch (f.kind) {
                case tb::TraceField::Kind::Int: e.num[k] = double(f.i); break;
                case tb::TraceField::Kind::Float: e.num[k] = f.f; break;
                case tb::TraceField::Kind::Double: e.num[k] = f.d; break;
                case tb::TraceField::Kind::Bool: e.num[k] = f.b; break;
                case tb::TraceField::Kind::Str: e.str[k] = std::string(f.s); break;
            }
        }
        events.push_back(std::move(e));
    }
    std::vector<Event> of(const std::string& type) const {
        std::vector<Event> out;
        for (auto& e : events)
            if (e.type == type) out.push_back(e);
        return out;
    }
};

struct Game {
    tb::HeadlessServices set;
    tb::HeadlessDevice& device = set.device;
    tb::HeadlessAudio& audio = set.audio;
    tb::HeadlessApplication& app = set.app;
    tb::HeadlessLeaderboard& leaderboard = set.memoryBoard;
    tb::HeadlessParticles& particles = set.particles;
    tb::HouseAds& adverts = set.adverts;
    tb::SettingsStore& store;
    tb::Engine engine;
    tb::FixedClock clock{60};

    explicit Game(tb::SettingsStore& s, uint64_t seed = 1, bool gyro = true,
                  tb::HouseAdsSetup ads = tb::HeadlessSetup{}.adverts)
        : set({.store = &s, .gyroscope = gyro, .adverts = ads}), store(s), engine(set.services(), seed) {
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
    gamemane& gm() const { return *must(adlar::gamemane).get<gamemane>(); }
    // Clicks a control as a person would: it must be on screen.
    void click(std::string_view name) {
        tb::GameObject& g = must(name);
        ASSERT_TRUE(g.activeInHierarchy()) << name << " is not shown";
        g.get<tb::Button>()->click();
    }
    // Calibration dismissed, song list open.
    void toSongList() {
        if (shown(adlar::kalibretamam)) click(adlar::kalibretamam);
        click(adlar::play);
    }
};
