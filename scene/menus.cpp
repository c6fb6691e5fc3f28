#include "scene/menus.h"

#include <array>
#include <vector>

#include "platform/audio.h"
#include "platform/engine.h"
#include "platform/render.h"
#include "scene/names.h"

using tb::Engine;
using tb::GameObject;

namespace {

tb::AudioBackend* audio() { return tb::engine().services().get<tb::AudioBackend>(); }

bool anyShown(const std::vector<tb::ObjRef>& panels) {
    for (const tb::ObjRef& p : panels)
        if (const GameObject* g = p.get(); g && g->activeInHierarchy()) return true;
    return false;
}

// The menus' piece, looped while the main menu (its options over it) or the
// song list shows and the game's music player is silent: on the song list a
// song's tail can still sound after SONG LIST. It comes in after a moment of
// quiet, so a player who clicks straight through to a song hears none of it,
// and goes on across the reload from the song list to the main menu. Enabled
// only while a menu shows.
struct MenuMusic : tb::Component {
    const tb::Clip* clip = nullptr;
    tb::Ref<tb::AudioSource> game;
    std::vector<tb::ObjRef> menus;
    float quiet = 0;  // seconds of menus with nothing sounding
    static constexpr float kLeadIn = 1.5f, kFadeIn = 2.5f, kFadeOut = 0.3f;

    void update() override {
        tb::AudioBackend* a = audio();
        if (!a || !clip) return;
        if (!anyShown(menus)) {
            if (a->loop() == clip) a->stopLoop(kFadeOut);
            quiet = 0;
            setEnabled(false);
            return;
        }
        if (a->loop() == clip) return;
        const tb::AudioSource* g = game.get();
        quiet = g && g->isPlaying() ? 0 : quiet + tb::engine().time().unscaledDeltaTime;
        if (quiet >= kLeadIn) a->startLoop(*clip, kFadeIn);
    }
};

// Switches renderers off while any of its panels shows, and on again after.
struct HiddenBehind {
    std::vector<tb::ObjRef> panels;
    std::vector<tb::Ref<tb::Component>> renderers;
    void refresh() const {
        bool on = !anyShown(panels);
        for (const tb::Ref<tb::Component>& r : renderers)
            if (tb::Component* c = r.get(); c && c->enabled() != on) c->setEnabled(on);
    }
};

// Worked out again whenever a watched panel is shown or hidden (PanelWatch).
struct MenuDressing : tb::Component {
    // The spawn rings glow through a panel over the middle of the view, and
    // behind the menus they and the blade clutter the picture.
    HiddenBehind rings, blade;
    tb::Ref<MenuMusic> music;
    std::vector<tb::ObjRef> menus;

    void refresh() {
        rings.refresh();
        blade.refresh();
        if (MenuMusic* m = music.get(); m && anyShown(menus)) m->setEnabled(true);
    }
};

struct PanelWatch : tb::Component {
    tb::Ref<MenuDressing> dressing;
    void onEnable() override { tell(); }
    void onDisable() override { tell(); }
    void tell() const {
        if (MenuDressing* d = dressing.get()) d->refresh();
    }
};

GameObject& named(Engine& e, std::string_view name) { return *e.findAny(name); }

}  // namespace

void dressMenus(Engine& e) {
    const tb::ObjRef menu = named(e, adlar::menupanel), songs = named(e, adlar::şarkıpanel),
                     end = named(e, adlar::bitişpanel), pause = named(e, adlar::pausepanel);

    auto& music = named(e, adlar::gamemane).add<MenuMusic>();
    music.clip = &e.clip(adlar::menuParçası, adlar::kMenuParçasıSüresi);
    music.game = named(e, adlar::gamemane).get<tb::AudioSource>();
    music.menus = {menu, songs};

    auto& d = named(e, adlar::Canvas).add<MenuDressing>();
    d.music = music;
    d.menus = music.menus;
    d.rings.panels = {menu, songs, end, pause};
    for (std::string_view ring : adlar::doğuşlar)
        d.rings.renderers.push_back(named(e, ring).get<tb::MeshRenderer>());
    d.blade.panels = {menu, songs};
    d.blade.renderers = {named(e, adlar::lightsaber).get<tb::LineRenderer>(),
                         named(e, adlar::trailer).get<tb::MeshRenderer>()};
    for (const tb::ObjRef& p : d.rings.panels) p->add<PanelWatch>().dressing = d;
    d.refresh();
}
