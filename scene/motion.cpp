#include "scene/motion.h"

#include <string>

#include "flow/gamemane.h"
#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "scene/geometry.h"
#include "scene/names.h"
#include "spawn/dogum.h"
#include "view/canvas.h"
#include "view/kameradonus.h"
#include "view/musictimer.h"
#include "view/rotasyon.h"
#include "view/rotasyonucgen.h"
#include "view/selfdestroyscript.h"
#include "view/yok.h"

using tb::Color;
using tb::Engine;
using tb::GameObject;

namespace {

constexpr Color kDiamond{0.45f, 0.3f, 0.95f, 1};
constexpr Color kFrame{0.3f, 0.7f, 1.0f, 1};
constexpr Color kFlash{0.7f, 0.9f, 1.0f, 1};
constexpr Color kTitle{0.94f, 0.96f, 1, 1};
// The orbit's pace: one turn in two minutes, slow enough to read the menu over.
constexpr int32_t kOrbit = 3;

GameObject& named(Engine& e, std::string_view name) { return *e.findAny(name); }

// At each song's start (the music picture is shown then, and not on a
// resume), a flash at every spawn point and the song's title: objects made
// now that remove themselves, never a pooled template.
struct SongFlourish : tb::Component {
    tb::Ref<gamemane> gm;
    tb::ObjRef çevre, canvas;
    void onEnable() override {
        gamemane* g = gm.get();
        if (!g || !g->şarkıbaşladı) return;  // the scene's load, not a song
        Engine& e = tb::engine();
        for (size_t i = 0; i < adlar::girişler.size(); ++i) {
            GameObject& flash = e.create(std::string(adlar::girişler[i]), çevre.get());
            flash.localPosition = {sahne::kŞerit[i], sahne::kGöz, sahne::kDoğuşZ - 0.05f};
            flash.add<tb::MeshRenderer>(tb::Mesh::Ring, tb::Vec3{1.1f, 1.1f, 1.1f}, kFlash, 1.0f);
            flash.add<yok>();
        }
        GameObject& title = e.create(std::string(adlar::şarkıBaşlığı), canvas.get());
        title.add<tb::UiRect>(0.0f, 180.0f, 900.0f, 90.0f);
        const ŞarkıSatırı* ş = doğum::şarkıismi ? şarkıBul(*doğum::şarkıismi) : nullptr;
        auto& l = title.add<tb::Label>(std::string(ş ? ş->başlık : ""), 72.0f);
        l.color = kTitle;
        title.add<SelfDestroyScript>();
    }
};

}  // namespace

void sahneHareketi(Engine& e) {
    GameObject& çevre = named(e, adlar::çevre);

    // Diamonds beside the lanes, each turning about its own upright.
    for (size_t i = 0; i < adlar::süsler.size(); ++i) {
        GameObject& süs = e.create(std::string(adlar::süsler[i]), &çevre);
        float side = i % 2 == 0 ? -1.0f : 1.0f;
        süs.localPosition = {side * 4.2f, 2.2f + 0.3f * float(i % 3), 6.0f + 6.0f * float(i / 2)};
        süs.localRotation = tb::euler(45, 0, 45);
        süs.add<tb::MeshRenderer>(tb::Mesh::Cube, tb::Vec3{0.5f, 0.5f, 0.5f}, kDiamond, 0.6f);
        süs.add<RotasyonUcgen>().hiz = i % 2 == 0 ? 40 : -55;
    }

    // A frame about the spawn row, turning in its own plane with its corners.
    GameObject& frame = e.create(std::string(adlar::çerçeve), &çevre);
    frame.localPosition = {0, sahne::kGöz, sahne::kDoğuşZ + 1.5f};
    frame.add<Rotasyon>().hiz = 12;
    const float corner = 3.4f;
    const tb::Vec3 corners[4] = {{-corner, -corner, 0}, {corner, -corner, 0}, {corner, corner, 0}, {-corner, corner, 0}};
    for (size_t i = 0; i < 4; ++i) {
        GameObject& c = e.create(std::string(adlar::çerçeveKöşeleri[i]), &frame);
        c.localPosition = corners[i];
        c.localRotation = tb::euler(0, 0, 45);
        c.add<tb::MeshRenderer>(tb::Mesh::Cube, tb::Vec3{0.35f, 0.35f, 0.35f}, kFrame, 1.0f);
    }

    // The sign stands at the ground object; its ring lies on the floor below the eye.
    GameObject& sign = e.create(std::string(adlar::tabela), &çevre);
    sign.add<canvas>().yer = named(e, adlar::yer);
    GameObject& ring = e.create(std::string(adlar::tabelaHalka), &sign);
    ring.localPosition = {0, 0.02f - sahne::kGöz, 0};
    ring.localRotation = tb::euler(90, 0, 0);
    ring.add<tb::MeshRenderer>(tb::Mesh::Ring, tb::Vec3{0.9f, 0.9f, 0.9f}, kFrame, 0.5f);

    // The menu's camera circles the middle of the floor, the play field's: the
    // field stays whole in the picture while it turns under the menu.
    auto& orbit = named(e, adlar::MenuCamera).add<kameradonus>();
    orbit.target = named(e, adlar::zemin);
    orbit.hiz = kOrbit;

    // The timer bar's holder sits with the game manager that drains the bar; nothing reads it.
    named(e, adlar::gamemane).add<MusicTimer>().musicTimer = named(e, adlar::muzikZaman).get<tb::Image>();

    auto& flourish = named(e, adlar::muzikResim).add<SongFlourish>();
    flourish.gm = named(e, adlar::gamemane).get<gamemane>();
    flourish.çevre = çevre;
    // On the play panel, so that every panel made later (the advert's) is drawn over it.
    flourish.canvas = named(e, adlar::gamepanel);
}
