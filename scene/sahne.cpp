#include "scene/sahne.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "flow/gamemane.h"
#include "flow/sarkilar.h"
#include "platform/adverts.h"
#include "platform/application.h"
#include "platform/audio.h"
#include "platform/device.h"
#include "platform/engine.h"
#include "platform/format.h"
#include "platform/leaderboard.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "saber/LeaderboardServices.h"
#include "saber/isinkilici.h"
#include "saber/lightsaber.h"
#include "saber/skorsc.h"
#include "scene/advert_panel.h"
#include "scene/board_panels.h"
#include "scene/geometry.h"
#include "scene/menus.h"
#include "scene/motion.h"
#include "scene/names.h"
#include "scene/palette.h"
#include "services/ReklamInterstitial.h"
#include "services/VersiyonKontrol.h"
#include "spawn/dogum.h"
#include "spawn/kuphareket.h"
#include "view/vr.h"

using tb::Color;
using tb::Engine;
using tb::GameObject;
using tb::UiRect;

namespace {

using palet::kAccent;
using palet::kDialog;
using palet::kDim;
using palet::kGold;
using palet::kHint;
using palet::kHintSize;
using palet::kPanel;
using palet::kPlate;
using palet::kSoft;
using palet::kText;
using palet::kTouchHintSize;
using palet::kWarm;

// The song list shows each song's stored best, read afresh whenever it opens.
struct SongBests : tb::Component {
    std::array<tb::Ref<tb::Label>, 6> labels;  // in handler order
    void onEnable() override {
        for (size_t i = 0; i < labels.size(); ++i)
            if (tb::Label* l = labels[i].get()) {
                l->text = "BEST ";
                tb::appendDecimal(l->text, tb::settings().getInt(şarkılar[i].anahtar, 0));
            }
    }
};

// The main menu shows the best score the leaderboard has seen.
struct BoardBest : tb::Component {
    tb::Ref<tb::Label> label;
    void onEnable() override {
        if (tb::Label* l = label.get()) {
            l->text = "LEADERBOARD BEST ";
            tb::appendDecimal(l->text, tb::leaderboard().best(skorTahtası));
        }
    }
};

// How long a song lasts, as the song list shows it: "3:30".
std::string süre(const ŞarkıSatırı& ş) {
    int seconds = int(ş.bitiş + 0.5f);
    std::string text;
    tb::appendDecimal(text, seconds / 60);
    text += seconds % 60 < 10 ? ":0" : ":";
    tb::appendDecimal(text, seconds % 60);
    return text;
}

// While a contact with a block's dark half holds cutting back, the blade
// flickers dull, so the player sees why nothing scored.
struct BladeFlicker : tb::Component {
    tb::Ref<ışınkılıcı> kılıç;
    tb::Ref<tb::LineRenderer> line;
    static constexpr size_t kMaterials = 2;
    std::array<Color, kMaterials> bright{};
    float since = -1;  // seconds of the flicker so far; below 0 none

    void start() override {
        for (size_t i = 0; i < kMaterials && i < line->sharedMaterials.size(); ++i)
            bright[i] = line->sharedMaterials[i]->color;
    }
    void update() override {
        if (kılıç->kesilebilirmi) {
            if (since >= 0) restore();
            return;
        }
        since = std::max(since, 0.0f) + tb::deltaTime();
        // About twenty times a second between dim and dimmer, greyed.
        float level = std::fmod(since * 20, 1.0f) < 0.5f ? 0.45f : 0.22f;
        for (size_t i = 0; i < kMaterials && i < line->sharedMaterials.size(); ++i) {
            Color c = bright[i];
            float grey = (c.r + c.g + c.b) / 3;
            line->sharedMaterials[i]->color = {(c.r + (grey - c.r) * 0.7f) * level,
                                               (c.g + (grey - c.g) * 0.7f) * level,
                                               (c.b + (grey - c.b) * 0.7f) * level, c.a};
        }
    }
    // The materials are shared and outlive the scene.
    void onDisable() override { restore(); }
    void onDestroy() override { restore(); }
    void restore() {
        since = -1;
        if (!started()) return;
        if (tb::LineRenderer* l = line.get())
            for (size_t i = 0; i < kMaterials && i < l->sharedMaterials.size(); ++i)
                l->sharedMaterials[i]->color = bright[i];
    }
};

// Wherever the blade meets a block's dark side first, the contact that holds
// cutting back (a practice block's too, which holds nothing back): a dull
// knock and a grey flash, once a contact, so the rule shows in play.
struct DarkSideCue : tb::Component {
    tb::ObjRef flashTemplate;
    const tb::Clip* knock = nullptr;
    tb::Ref<tb::ParticleSystem> flash;
    tb::Ref<tb::AudioSource> ses;

    void start() override {
        flash =
            tb::instantiate(*flashTemplate, {999, 999, 0}, tb::Quat::identity()).get<tb::ParticleSystem>();
        ses = getComponent<tb::AudioSource>();
    }
    void onTriggerEnter(tb::Collider& other) override {
        if (other.tag() != etiketler::düşman && other.tag() != etiketler::karanlık) return;
        // Out in front of the half, toward the eye: the block it stays on does not hide it.
        tb::Vec3 at = other.gameObject().position();
        if (tb::Camera* eye = tb::engine().mainCamera())
            at += tb::normalized(eye->gameObject().position() - at) * kÖnünde;
        flash->gameObject().setPosition(at);
        flash->play();
        ses->playOneShot(knock);
    }
    static constexpr float kÖnünde = 0.4f;
};

// The highest score this run reached. Taken after the blade has judged each
// contact, since a mine may wipe the score in the very frame of the hit that
// raised it. A run starts where the song time goes back: a song's start or a restart.
struct RunPeak : tb::Component {
    int32_t peak = 0;
    float songTime = 0;

    void start() override { songTime = gamemane::timeStart; }
    void update() override {
        if (gamemane::timeStart < songTime) peak = 0;
        songTime = gamemane::timeStart;
    }
    void onTriggerEnter(tb::Collider&) override { peak = std::max(peak, ışınkılıcı::skor); }
};

// "NEW BEST" on the play panel, for a moment, the first time a run's score
// passes the best it started with: once a run, however many bests follow.
// It sits on the play panel, which a song's start and a restart show with
// the song time at 0 (and a resume does not).
struct NewBest : tb::Component {
    tb::Ref<tb::Label> label, best;
    float size = 0;
    bool fresh = false, shown = true;
    int32_t startedWith = 0;
    float age = -1;  // seconds shown; below 0 hidden
    static constexpr float kShown = 1.8f;

    void onEnable() override {
        if (gamemane::timeStart == 0) fresh = true;
    }
    void update() override {
        tb::Label& l = *label;
        if (size == 0) size = l.size;
        if (fresh) {
            // Read here, not when enabled: a song's best is shown after its panel.
            fresh = false;
            shown = false;
            age = -1;
            if (!tb::parseInt(best->text, startedWith)) startedWith = 0;
        }
        if (!shown && ışınkılıcı::skor > startedWith) {
            shown = true;
            age = 0;
        }
        if (age < 0) {
            l.color.a = 0;
            return;
        }
        age += tb::deltaTime();
        if (age >= kShown) age = -1;
        float pop = std::max(0.0f, 1 - age / 0.15f);
        l.size = size * (1 + 0.3f * pop);
        l.color.a = age < 0 ? 0 : std::min(1.0f, (kShown - age) / 0.4f);
    }
};

// The end panel names its numbers: over text3, the score the song ended
// with (written as it ends), and under it the highest score of the run and
// the song's best. Blocks cut after the end still raise those two, so they
// follow while the panel is shown.
struct EndScores : tb::Component {
    tb::Ref<tb::Label> peakLabel, bestLabel, best;
    tb::Ref<RunPeak> run;
    int32_t peakShown = -1;
    std::string bestShown;

    void onEnable() override {
        peakShown = -1;
        bestShown.clear();
        update();
    }
    void update() override {
        if (run->peak != peakShown) {
            peakShown = run->peak;
            peakLabel->text = "HIGHEST THIS RUN ";
            tb::appendDecimal(peakLabel->text, peakShown);
        }
        if (best->text != bestShown) {
            bestShown = best->text;
            bestLabel->text = "SONG BEST ";
            bestLabel->text += bestShown;
        }
    }
};

GameObject& object(Engine& e, std::string_view name, GameObject* parent = nullptr) {
    return e.create(std::string(name), parent);
}

// The interface's widgets, each on its own object placed on the canvas.
struct Ui {
    Engine& e;
    const SahneAyarı& ayar;

    GameObject& must(std::string_view name) { return *e.findAny(name); }

    GameObject& node(std::string_view name, GameObject* parent, UiRect r) {
        GameObject& g = object(e, name, parent);
        g.add<UiRect>(r);
        return g;
    }
    GameObject& panel(std::string_view name, GameObject* parent, UiRect r, Color c = kPanel) {
        GameObject& g = node(name, parent, r);
        g.add<tb::Panel>(c);
        return g;
    }
    tb::Label& label(std::string_view name, GameObject* parent, UiRect r, std::string text, float size,
                     Color c = kText, tb::Align align = tb::Align::Center) {
        GameObject& g = node(name, parent, r);
        auto& l = g.add<tb::Label>(std::move(text), size);
        l.color = c;
        l.align = align;
        return l;
    }
    tb::Image& bar(std::string_view name, GameObject* parent, UiRect r, Color c, float fill) {
        GameObject& g = node(name, parent, r);
        return g.add<tb::Image>(c, fill);
    }
    // A control with its caption as a child label, `captionY` above the middle.
    tb::Button& button(std::string_view name, GameObject* parent, UiRect r, std::string caption,
                       Color c = kAccent, float size = 34, float captionY = 0) {
        GameObject& g = node(name, parent, r);
        auto& b = g.add<tb::Button>();
        b.color = c;
        label(adlar::yazısı(name), &g, UiRect(0, captionY, r.w, r.h), std::move(caption), size);
        return b;
    }
    // Words that say how to do something: those for keys and a mouse, or those for a finger.
    std::string says(std::string keys, std::string touch) const { return ayar.dokunmatik ? touch : keys; }
    // Larger on a touch screen, to be read at arm's length.
    tb::Label& hint(std::string_view name, GameObject* parent, UiRect r, std::string text) {
        return label(name, parent, r, std::move(text), ayar.dokunmatik ? kTouchHintSize : kHintSize, kHint);
    }
};

// Lanes: spawn points in a row far ahead, targets in a row near the player,
// every lane's target minus its spawn point the same vector, so a pooled
// object flies true in whatever lane it is placed next. The outer lanes sit
// far enough out that the player turns the view to reach them.
using sahne::kDoğuşZ;
using sahne::kGöz;
using sahne::kHedefZ;
using sahne::kMayın;
using sahne::kŞerit;
constexpr float kKüp = 0.5f;  // block edge
// Where the lane strips begin: behind the player, so that no corner of theirs
// lies in the eye's plane, where a software rasteriser drops the whole
// triangle while the view is level.
constexpr float kŞeritBaşı = kHedefZ - 3;

// The blade, in the viewer's space: from below the eye up toward the middle
// of the view, so the player sees it and aims with it.
const tb::Vec3 kKabza{0, -0.32f, 0.4f};
const tb::Vec3 kUç{0, -0.02f, 2.4f};
constexpr float kBıçakYarıçap = 0.04f;

// The menu's backdrop camera, in the surroundings' space: Euler angles in degrees.
// Above and behind the player, looking down the lanes: they run up the middle
// of the picture into the title, the decor on either side, the sky's glow over it.
const tb::Vec3 kMenuKameraYeri{0, 8.0f, -4.0f};
const tb::Vec3 kMenuKameraAçı{25, 0, 0};
constexpr float kMenuKameraGörüş = 55;  // degrees from the bottom of the picture to its top

// The world's palette. A mine's own light is a colour nothing else in the
// scene has, so it shows against the floor and the blocks at any distance.
constexpr Color kBlockBright{1.0f, 0.22f, 0.35f, 1};
constexpr Color kBlockDark{0.16f, 0.05f, 0.09f, 1};
constexpr Color kSpark{1.0f, 0.45f, 0.55f, 1};
constexpr Color kMine{0.1f, 0.1f, 0.12f, 1};
constexpr Color kMineLight{0.55f, 1.0f, 0.15f, 1};
constexpr Color kMineBurst{1.0f, 0.3f, 0.1f, 1};
constexpr Color kHitFlash{1.0f, 0.05f, 0.03f, 0.7f};
constexpr Color kDarkSide{0.62f, 0.64f, 0.68f, 1};
constexpr Color kStroke{0.85f, 0.95f, 1.0f, 0.75f};
constexpr Color kFloor{0.04f, 0.05f, 0.11f, 1};
constexpr Color kLane{0.12f, 0.3f, 0.6f, 1};
constexpr Color kPortal{0.3f, 0.7f, 1.0f, 1};
constexpr Color kSkyTop{0.006f, 0.008f, 0.03f, 1};
constexpr Color kSkyHorizon{0.06f, 0.075f, 0.17f, 1};
constexpr Color kSkyGlow{0.32f, 0.18f, 0.62f, 1};

// A block's two halves under `kutu`, each named after its tag: first the
// half on the side its arrow points from (top, before the roll), then the other.
void blockHalves(Engine& e, GameObject& kutu, std::string_view brightTag, std::string_view darkTag) {
    const float h = kKüp / 4;
    GameObject& red = object(e, brightTag, &kutu);
    red.tag = brightTag;
    red.localPosition = {0, h, 0};
    red.add<tb::BoxCollider>(tb::Vec3{}, tb::Vec3{kKüp / 2, h, kKüp / 2});
    auto& bright =
        red.add<tb::MeshRenderer>(tb::Mesh::HalfCube, tb::Vec3{kKüp, 2 * h, kKüp}, kBlockBright, 0.45f);
    bright.arrow = true;
    bright.halo = 1.6f;
    GameObject& düşman = object(e, darkTag, &kutu);
    düşman.tag = darkTag;
    düşman.localPosition = {0, -h, 0};
    düşman.add<tb::BoxCollider>(tb::Vec3{}, tb::Vec3{kKüp / 2, h, kKüp / 2});
    düşman.add<tb::MeshRenderer>(tb::Mesh::HalfCube, tb::Vec3{kKüp, 2 * h, kKüp}, kBlockDark);
}

// A block: the root flies; its first child, tagged "red", is the half to cut
// from, the second, tagged "düşman", the other.
GameObject& blockTemplate(Engine& e) {
    GameObject& kutu = e.createTemplate(std::string(adlar::kutu));
    auto& rb = kutu.add<tb::Rigidbody>();
    auto& motion = kutu.add<küphareket>();
    motion.rb = rb;
    blockHalves(e, kutu, etiketler::red, etiketler::düşman);
    return kutu;
}

GameObject& mineTemplate(Engine& e) {
    GameObject& mayın = e.createTemplate(std::string(adlar::mayınpref));
    mayın.tag = etiketler::mayın;
    auto& rb = mayın.add<tb::Rigidbody>();
    auto& motion = mayın.add<küphareket>();
    motion.rb = rb;
    mayın.add<tb::CapsuleCollider>(tb::Vec3{}, tb::Vec3{}, kMayın);
    auto& look = mayın.add<tb::MeshRenderer>(tb::Mesh::SpikedSphere,
                                             tb::Vec3{2 * kMayın, 2 * kMayın, 2 * kMayın}, kMine);
    look.emission = kMineLight;
    look.pulse = 1.6f;
    look.halo = 1.4f;
    return mayın;
}

// The blade's effects: a particle system on each root. A cut bursts in the
// block's colour and breaks it in two; a mine bursts and reddens the view.
GameObject& hitEffect(Engine& e) {
    GameObject& t = e.createTemplate(std::string(adlar::particle));
    auto& p = t.add<tb::ParticleSystem>();
    p.color = kSpark;
    p.count = 60;
    p.speed = 4;
    p.lifetime = 0.5f;
    p.flash = 1.2f;
    p.splits = true;
    return t;
}

// A block's dark side met first: a dull grey puff with a flash, nothing like a cut's burst.
GameObject& darkSideEffect(Engine& e) {
    GameObject& t = e.createTemplate(std::string(adlar::tokparticle));
    auto& p = t.add<tb::ParticleSystem>();
    p.color = kDarkSide;
    p.count = 24;
    p.speed = 1.2f;
    p.lifetime = 0.35f;
    p.flash = 1.6f;
    return t;
}

GameObject& mineEffect(Engine& e) {
    GameObject& t = e.createTemplate(std::string(adlar::mayınparticle));
    auto& p = t.add<tb::ParticleSystem>();
    p.color = kMineBurst;
    p.count = 80;
    p.speed = 5;
    p.lifetime = 0.6f;
    p.flash = 2;
    p.screenFlash = kHitFlash;
    return t;
}

// The practice block: a block's look with halves of tags of their own, so
// the blade judges nothing of it; a burst that breaks it on a clean cut; and
// beside it the stroke, a line from its bright side over to its dark side
// with a mark running along it.
constexpr float kİzYanı = 0.45f, kİzBoyu = 1.1f;

GameObject& practiceBlockTemplate(Engine& e) {
    GameObject& kutu = e.createTemplate(std::string(adlar::alıştırmaKutu));
    kutu.add<tb::Rigidbody>();
    auto& burst = kutu.add<tb::ParticleSystem>();
    burst.color = kSpark;
    burst.count = 60;
    burst.speed = 4;
    burst.lifetime = 0.5f;
    burst.flash = 1.2f;
    burst.splits = true;
    blockHalves(e, kutu, etiketler::parlak, etiketler::karanlık);
    GameObject& iz = object(e, adlar::alıştırmaİz, &kutu);
    iz.localPosition = {kİzYanı, 0, 0};
    iz.add<tb::MeshRenderer>(tb::Mesh::Pillar, tb::Vec3{0.025f, kİzBoyu, 0.025f}, kStroke, 1.0f);
    GameObject& uç = object(e, adlar::alıştırmaİzUcu, &kutu);
    uç.add<tb::MeshRenderer>(tb::Mesh::Sphere, tb::Vec3{0.1f, 0.1f, 0.1f}, Color{1, 1, 1, 1}, 1.0f);
    return kutu;
}

// The practice a first run is offered after the first screen: slow blocks in
// the middle lane, one at a time, each turned another way, until three clean
// cuts or SKIP; then the main menu. It is flow of its own around the game's:
// it scores and submits nothing, draws nothing from the game's random
// stream, and stores only that it was done. It sits on the blade's object,
// after the blade, to see the contacts the blade ignores.
struct Practice : tb::Component {
    static constexpr int kCuts = 3;
    static constexpr float kAhead = 10;         // where a block appears, from the player along the lane
    static constexpr float kSpeed = 2.5f;       // units a second; a song's blocks fly at 4
    static constexpr float kBehind = 1;         // past the player by this much, a block is missed
    static constexpr float kGap = 1;            // seconds before a block, the first included
    static constexpr float kStrokeTime = 0.9f;  // seconds the mark takes along the stroke
    static constexpr std::array<float, 4> kRolls{0, 90, 270, 180};

    bool offered = false;
    tb::ObjRef panel, menu, blockTemplate, from, to;
    tb::Ref<tb::Label> count, result;
    const tb::Clip* cutSound = nullptr;

    void start() override {
        GameObject& k = tb::instantiate(*blockTemplate, {999, 999, 99}, tb::Quat::identity());
        k.setActive(false);
        block = k;
        body = k.get<tb::Rigidbody>();
        burst = k.get<tb::ParticleSystem>();
        mark = k.child(3);  // after the two halves and the stroke
        ses = getComponent<tb::AudioSource>();
    }
    // READY's second handler: only a first run that is offered it practises.
    void begin() {
        if (!offered || tb::settings().getInt(ayarlar::practiceDone, 0) == 1) return;
        running = true;
        cuts = made = 0;
        menu->setActive(false);
        panel->setActive(true);
        showCount();
        result->text.clear();
        wait = kGap;
    }
    // Three clean cuts or SKIP: the main menu, and the practice is not offered again.
    void end() {
        running = false;
        block->setActive(false);
        flown = -1;
        panel->setActive(false);
        menu->setActive(true);
        tb::settings().setInt(ayarlar::practiceDone, 1);
    }
    void update() override {
        if (!running) return;
        if (flown < 0) {
            wait -= tb::deltaTime();
            if (wait <= 0) launch();
            return;
        }
        flown += tb::deltaTime();
        float along = std::fmod(flown / kStrokeTime, 1.0f);
        mark->localPosition = {kİzYanı, kİzBoyu * (0.5f - along), 0};
        if (flown * kSpeed > kAhead + kBehind) {
            if (!spoiled) result->text = "Missed: swing through the block";
            over();
        }
    }
    void onTriggerEnter(tb::Collider& other) override {
        if (!running || flown < 0) return;
        if (other.tag() == etiketler::karanlık && !spoiled) {
            spoiled = true;
            result->text = "Dark side first: no cut";
        } else if (other.tag() == etiketler::parlak && !spoiled) {
            burst->play();
            ses->playOneShot(cutSound);
            ++cuts;
            showCount();
            result->text = "Clean cut!";
            over();
            if (cuts == kCuts) end();
        }
    }

private:
    tb::ObjRef block, mark;
    tb::Ref<tb::Rigidbody> body;
    tb::Ref<tb::ParticleSystem> burst;
    tb::Ref<tb::AudioSource> ses;
    bool running = false, spoiled = false;
    int cuts = 0, made = 0;
    float flown = -1;  // seconds the block in flight has flown; below 0 none is
    float wait = 0;    // seconds until the next block

    void launch() {
        tb::Vec3 target = to->position();
        tb::Vec3 ahead = tb::normalized(from->position() - target);
        GameObject& k = *block;
        k.setActive(true);
        k.setPosition(target + ahead * kAhead);
        k.setRotation(from->rotation() * tb::euler(0, 0, kRolls[size_t(made) % kRolls.size()]));
        body->velocity = ahead * -kSpeed;
        ++made;
        flown = 0;
        spoiled = false;
    }
    void over() {
        block->setActive(false);
        flown = -1;
        wait = kGap;
    }
    void showCount() {
        count->text = "Clean cuts: ";
        tb::appendDecimal(count->text, cuts);
        count->text += " of ";
        tb::appendDecimal(count->text, kCuts);
    }
};

// The builders below run in the order of `build`, which is the order the
// scene's objects are created in: every list of objects follows it.

// The surroundings: everything the view must stay aligned with.
struct Surroundings {
    GameObject& çevre;
    GameObject& yer;
    std::vector<tb::ObjRef> doğuşlar, hedefler;
};

Surroundings surroundings(Engine& e) {
    GameObject& çevre = object(e, adlar::çevre);
    // The sky turns with the lanes: its glow sits low ahead, where they come from.
    auto& sky = çevre.add<tb::Backdrop>();
    sky.top = kSkyTop;
    sky.horizon = kSkyHorizon;
    sky.glow = kSkyGlow;
    sky.stars = 1;
    GameObject& yer = object(e, adlar::yer, &çevre);
    yer.localPosition = {0, kGöz, 0};
    GameObject& zemin = object(e, adlar::zemin, &çevre);
    zemin.localPosition = {0, 0, 10};
    zemin.add<tb::MeshRenderer>(tb::Mesh::Plane, tb::Vec3{60, 1, 80}, kFloor);
    Surroundings s{çevre, yer, {}, {}};
    for (size_t i = 0; i < kŞerit.size(); ++i) {
        // A glowing strip on the floor under each lane, and a ring at its spawn point.
        GameObject& şerit = object(e, adlar::şeritler[i], &çevre);
        şerit.localPosition = {kŞerit[i], 0.01f, (kDoğuşZ + kŞeritBaşı) / 2};
        şerit.add<tb::MeshRenderer>(tb::Mesh::Plane, tb::Vec3{0.6f, 1, kDoğuşZ - kŞeritBaşı}, kLane, 0.4f);
        GameObject& d = object(e, adlar::doğuşlar[i], &çevre);
        d.localPosition = {kŞerit[i], kGöz, kDoğuşZ};
        d.add<tb::MeshRenderer>(tb::Mesh::Ring, tb::Vec3{0.7f, 0.7f, 0.7f}, kPortal, 1.0f);
        GameObject& h = object(e, adlar::hedefler[i], &çevre);
        h.localPosition = {kŞerit[i], kGöz, kHedefZ};
        s.doğuşlar.push_back(d);
        s.hedefler.push_back(h);
    }
    return s;
}

// The leaderboard link, alone on its object: it outlives reloads.
void leaderboardLink(Engine& e) { object(e, adlar::LeaderboardServices).add<LeaderboardServices>(); }

struct Blade {
    ışınkılıcı& kılıç;
    GameObject& trailer;
    GameObject& player;
    RunPeak& peak;
};

// The blade's line between its two anchors: a white core in a scrolling beam.
void bladeLine(Engine& e, GameObject& player, ışınkılıcı& kılıç) {
    GameObject& startPos = object(e, adlar::startPos, &player);
    startPos.localPosition = kKabza;
    GameObject& endPos = object(e, adlar::endPos, &player);
    endPos.localPosition = kUç;
    GameObject& çizgi = object(e, adlar::lightsaber, &player);
    auto& line = çizgi.add<tb::LineRenderer>();
    line.width = 0.05f;
    tb::Material& core = e.material("bıçakÇekirdek");
    core.color = Color{1, 1, 1, 1};
    tb::Material& beam = e.material("bıçakIşın");
    beam.color = Color{0.35f, 0.75f, 1.0f, 1};
    beam.texture = "beam";
    line.sharedMaterials = {&core, &beam};
    auto& saber = çizgi.add<lightsaber>();
    saber.startPos = startPos;
    saber.endPos = endPos;
    auto& flicker = çizgi.add<BladeFlicker>();
    flicker.kılıç = kılıç;
    flicker.line = line;
}

// The blade's halo, hidden while paused.
GameObject& bladeHalo(Engine& e, GameObject& player) {
    GameObject& trailer = object(e, adlar::trailer, &player);
    trailer.localPosition = (kKabza + kUç) * 0.5f;
    trailer.localRotation = tb::fromTo(tb::Vec3{0, 1, 0}, tb::normalized(kUç - kKabza));
    trailer.add<tb::MeshRenderer>(tb::Mesh::Pillar, tb::Vec3{0.03f, tb::length(kUç - kKabza), 0.03f},
                                  Color{0.35f, 0.75f, 1.0f, 0.5f}, 1.0f);
    return trailer;
}

// The viewer: the main camera and the blade turn with it; a shake moves
// only the camera, so it moves the picture and never the blade.
Blade viewerAndBlade(Engine& e, const Surroundings& world) {
    GameObject& viewer = object(e, adlar::Viewer);
    auto& view = viewer.add<vr>();
    view.çevre = world.çevre;
    view.yer = world.yer;
    GameObject& kamera = object(e, adlar::MainCamera, &viewer);
    kamera.add<tb::Camera>().main = true;
    GameObject& player = object(e, adlar::Player, &viewer);
    player.tag = adlar::Player;
    auto& kılıç = player.add<ışınkılıcı>();
    player.add<tb::AudioSource>();
    auto& bıçak = player.add<tb::CapsuleCollider>(kKabza, kUç, kBıçakYarıçap);
    bıçak.isTrigger = true;
    kılıç.particle = hitEffect(e);
    kılıç.mayınparticle = mineEffect(e);
    kılıç.sallanma1 = 0.4f;
    kılıç.sallanma2 = 0.25f;
    kılıç.kesmeses = &e.clip(adlar::kesmeses, 0.25f);
    kılıç.mayınses = &e.clip(adlar::mayınses, 0.6f);
    bladeLine(e, player, kılıç);
    GameObject& trailer = bladeHalo(e, player);
    // After the blade: they see each contact once it has judged it.
    auto& cue = player.add<DarkSideCue>();
    cue.flashTemplate = darkSideEffect(e);
    cue.knock = &e.clip(adlar::tokses, 0.3f);
    return {kılıç, trailer, player, player.add<RunPeak>()};
}

struct MenuPanel {
    GameObject& panel;
    tb::Button& play;
    tb::Button& options;
    tb::Button* quit;  // none where the app cannot quit
    tb::Button* leaderboard;  // none without the online board's panels
};

MenuPanel menuPanel(Ui& ui, GameObject& canvas) {
    GameObject& p = ui.panel(adlar::menupanel, &canvas, UiRect(0, 0, 1280, 720, tb::Anchor::Fill),
                             Color{0.02f, 0.03f, 0.08f, 0.55f});
    ui.label(adlar::menubaşlık, &p, UiRect(0, 190, 900, 120), "TEMBRİLO", 110, kText);
    ui.label(adlar::menualtbaşlık, &p, UiRect(0, 100, 900, 40), "a rhythm game for the blade", 30, kDim);
    tb::Button& play = ui.button(adlar::play, &p, UiRect(0, -40, 360, 90), "PLAY", kAccent, 44);
    p.add<BoardBest>().label =
        ui.label(adlar::menuEnİyi, &p, UiRect(0, -140, 700, 40), "LEADERBOARD BEST 0", 28, kGold);
    // Without QUIT, OPTIONS takes the middle.
    bool quits = ui.ayar.çıkış;
    // LEADERBOARD between them, or beside OPTIONS without QUIT.
    bool board = ui.ayar.dünyaTahtası;
    float step = board && quits ? 260 : 130;
    tb::Button& options = ui.button(adlar::seçenekler, &p, UiRect(quits || board ? -step : 0, -290, 220, 64),
                                    "OPTIONS", kDim, 30);
    tb::Button* leaderboard =
        board ? &ui.button(adlar::tahta, &p, UiRect(quits ? 0 : step, -290, 260, 64), "LEADERBOARD", kDim, 30)
              : nullptr;
    tb::Button* quit =
        quits ? &ui.button(adlar::quit, &p, UiRect(board ? step : 130, -290, 220, 64), "QUIT", kDim, 30)
              : nullptr;
    return {p, play, options, quit, leaderboard};
}

// The options: the player's own settings, stored under keys of their own beside
// the game's. What shows is what is in effect (a run's command line included);
// a change is in effect at once and stored.
struct Options : tb::Component {
    tb::ObjRef panel;
    tb::Ref<tb::Label> sensitivity, invertY, music, effects, mute;

    tb::Ref<NameField> name;  // none without the online board's panels

    void open() {
        panel->setActive(true);
        show();
        if (NameField* n = name.get()) n->show();
    }
    void close() { panel->setActive(false); }
    void lessSensitive() { setSensitivity(-ayarlar::kEnAzHassasiyet); }
    void moreSensitive() { setSensitivity(ayarlar::kEnAzHassasiyet); }
    void flipInvertY() {
        tb::Device::PointerFeel f = tb::device().pointerFeel();
        f.invertY = !f.invertY;
        tb::device().setPointerFeel(f);
        tb::settings().setInt(ayarlar::invertY, f.invertY ? 1 : 0);
        show();
    }
    void quieterMusic() { setVolumes(-10, 0, false); }
    void louderMusic() { setVolumes(10, 0, false); }
    void quieterEffects() { setVolumes(0, -10, false); }
    void louderEffects() { setVolumes(0, 10, false); }
    void flipMute() { setVolumes(0, 0, true); }
    // M can mute while the panel is open: it shows what is in effect each frame.
    void update() override {
        if (panel && panel->activeInHierarchy()) show();
    }

private:
    static tb::AudioBackend* audio() { return tb::engine().services().get<tb::AudioBackend>(); }
    void setSensitivity(int step) {
        tb::Device::PointerFeel f = tb::device().pointerFeel();
        int percent = std::clamp(int(std::lround(f.sensitivity * 100)) + step, int(ayarlar::kEnAzHassasiyet),
                                 int(ayarlar::kEnÇokHassasiyet));
        f.sensitivity = float(percent) / 100.0f;
        tb::device().setPointerFeel(f);
        tb::settings().setInt(ayarlar::mouseSensitivity, percent);
        show();
    }
    void setVolumes(int music, int effects, bool flipMute) {
        tb::AudioBackend* a = audio();
        if (!a) return;
        tb::AudioBackend::Volumes v = a->volumes();
        v.music = std::clamp(v.music + music, 0, 100);
        v.effects = std::clamp(v.effects + effects, 0, 100);
        if (flipMute) v.mute = !v.mute;
        a->setVolumes(v);
        if (music) tb::settings().setInt(ayarlar::musicVolume, v.music);
        if (effects) tb::settings().setInt(ayarlar::effectsVolume, v.effects);
        if (flipMute) tb::settings().setInt(ayarlar::mute, v.mute ? 1 : 0);
        show();
    }
    static void onOff(tb::Label* l, bool on) {
        if (l) l->text = on ? "ON" : "OFF";
    }
    static void percent(tb::Label* l, int value) {
        if (!l) return;
        tb::setDecimal(l->text, value);
        l->text += '%';
    }
    void show() {
        const tb::Device::PointerFeel& f = tb::device().pointerFeel();
        percent(sensitivity.get(), int(std::lround(f.sensitivity * 100)));
        onOff(invertY.get(), f.invertY);
        tb::AudioBackend::Volumes v = audio() ? audio()->volumes() : tb::AudioBackend::Volumes{};
        percent(music.get(), v.music);
        percent(effects.get(), v.effects);
        onOff(mute.get(), v.mute);
    }
};

// Where the options' parts sit: the panel's size, the title's height, the
// rows (the first one's height and how far apart), the stepper's three parts
// across (less, value, more) and BACK. On a touch screen the rows are 100
// apart, so that controls of 44 CSS pixels stay apart on screens down to
// 563 x 317 CSS pixels (100 canvas pixels), and BACK sits in the title's row.
struct OptionsLayout {
    float w, h, title, firstRow, pitch;
    std::array<float, 3> stepper;
    float backX, backY, backW;
};
constexpr OptionsLayout kOptions{820, 600, 240, 150, 70, {140, 230, 320}, 0, -230, 300};
constexpr OptionsLayout kTouchOptions{1000, 720, 296, 190, 100, {150, 265, 380}, -370, 296, 200};
// With a sixth row, the player's name: taller, the rows higher.
constexpr OptionsLayout kNamedOptions{820, 680, 280, 190, 70, {140, 230, 320}, 0, -270, 300};
constexpr OptionsLayout kTouchNamedOptions{1000, 720, 296, 196, 100, {150, 265, 380}, -370, 296, 200};

// The name's field across the row's right side, and under the row's title the
// line that says why a name was refused.
void nameRow(Ui& ui, GameObject& p, Options& o, float y, const OptionsLayout& at) {
    float left = -20, right = at.stepper[2] + 32;
    GameObject& g = ui.node(adlar::oyuncuAdı, &p, UiRect((left + right) / 2, y, right - left, 56));
    g.add<tb::Button>().color = Color{0.1f, 0.12f, 0.2f, 1};
    auto& field = g.add<tb::TextField>();
    field.color = kGold;
    field.size = 28;
    auto& name = p.add<NameField>();
    name.field = field;
    name.why =
        ui.label(adlar::oyuncuAdıNeden, &p, UiRect(0, y - 36, at.w - 80, 26), "", 20, kHint, tb::Align::Left);
    g.get<tb::Button>()->bind(name, &NameField::edit);
    o.name = name;
}

// One row of the options: its name on the left, then its value or its toggle.
GameObject& optionsPanel(Ui& ui, GameObject& canvas, tb::Button& opener) {
    bool finger = ui.ayar.dokunmatik, named = ui.ayar.dünyaTahtası;
    const OptionsLayout& at = named    ? (finger ? kTouchNamedOptions : kNamedOptions)
                              : finger ? kTouchOptions
                                       : kOptions;
    GameObject& p = ui.panel(adlar::seçenekpanel, &canvas, UiRect(0, 0, at.w, at.h), kDialog);
    p.get<tb::Panel>()->modal = true;
    auto& o = p.add<Options>();
    o.panel = p;
    ui.label(adlar::seçenekpanelBaşlık, &p, UiRect(0, at.title, 760, 70), "OPTIONS", 56, kText);
    auto row = [&](std::string_view name, int i, std::string title) {
        float y = at.firstRow - float(i) * at.pitch;
        ui.label(std::string(name) + "Başlık", &p, UiRect(-170, y, 420, 60), std::move(title), 30, kText,
                 tb::Align::Left);
        return y;
    };
    auto stepper = [&](float y, std::string_view less, std::string_view value, std::string_view more,
                       void (Options::*down)(), void (Options::*up)()) {
        ui.button(less, &p, UiRect(at.stepper[0], y, 64, 56), "-", kDim, 36).bind(o, down);
        tb::Label& l = ui.label(value, &p, UiRect(at.stepper[1], y, 110, 56), "", 30, kGold);
        ui.button(more, &p, UiRect(at.stepper[2], y, 64, 56), "+", kDim, 36).bind(o, up);
        return tb::Ref<tb::Label>(l);
    };
    auto toggle = [&](float y, std::string_view name, void (Options::*flip)()) {
        tb::Button& b = ui.button(name, &p, UiRect(at.stepper[1], y, 244, 56), "", kDim, 30);
        b.bind(o, flip);
        return tb::Ref<tb::Label>(ui.must(adlar::yazısı(name)).get<tb::Label>());
    };
    // A finger drags the view where a mouse moves it; M is a key.
    float y = row("hassasiyet", 0, ui.says("MOUSE SENSITIVITY", "DRAG SENSITIVITY"));
    o.sensitivity = stepper(y, adlar::hassasiyetAzalt, adlar::hassasiyetDeğeri, adlar::hassasiyetArtır,
                            &Options::lessSensitive, &Options::moreSensitive);
    y = row("tersY", 1, "INVERT Y");
    o.invertY = toggle(y, adlar::tersY, &Options::flipInvertY);
    y = row("müzik", 2, "MUSIC VOLUME");
    o.music = stepper(y, adlar::müzikAzalt, adlar::müzikDeğeri, adlar::müzikArtır, &Options::quieterMusic,
                      &Options::louderMusic);
    y = row("efekt", 3, "EFFECTS VOLUME");
    o.effects = stepper(y, adlar::efektAzalt, adlar::efektDeğeri, adlar::efektArtır, &Options::quieterEffects,
                        &Options::louderEffects);
    y = row("sessiz", 4, ui.says("MUTE (M)", "MUTE"));
    o.mute = toggle(y, adlar::sessiz, &Options::flipMute);
    if (named) nameRow(ui, p, o, row(adlar::oyuncuAdı, 5, "NAME"), at);
    ui.button(adlar::seçenekleriKapat, &p, UiRect(at.backX, at.backY, at.backW, 76), "BACK", kAccent, 34)
        .bind(o, &Options::close);
    opener.bind(o, &Options::open);
    return p;
}

// The leaderboard over the main menu, against the screen's edges like the song
// list: the title and the picker at the top, MAIN MENU in the bottom-left
// corner. The picker's controls are 180 apart and, on a touch screen, 100
// tall, so a finger's 44 CSS pixels fit each.
void leaderboardPanel(Ui& ui, GameObject& canvas, tb::Button& opener) {
    using tb::Anchor;
    GameObject& p = ui.panel(adlar::tahtapanel, &canvas, UiRect(0, 0, 1280, 720, Anchor::Fill), kDialog);
    p.get<tb::Panel>()->modal = true;
    auto& board = p.add<BoardPanel>();
    board.panel = p;
    ui.label(adlar::tahtapanelBaşlık, &p, UiRect(0, 300, 900, 70, Anchor::Top), "LEADERBOARD", 56, kText);
    for (size_t i = 0; i < BoardPanel::kBoards; ++i) {
        std::string caption = i < şarkılar.size() ? std::string(şarkılar[i].başlık) : "HIGH SCORE";
        float x = -540 + 180 * float(i);
        tb::Button& b =
            ui.button(adlar::tahtaSeçimleri[i], &p,
                      UiRect(x, 225, 164, ui.ayar.dokunmatik ? 100 : 60, Anchor::Top), caption, kDim, 24);
        tb::Ref<BoardPanel> ref(board);
        b.bind([ref, i] { ref->pick(i); });
        board.pickers[i] = b;
    }
    board.status = ui.label(adlar::tahtaDurum, &p, UiRect(0, 150, 1100, 34), "", 26, kHint);
    ui.label(adlar::tahtaÜstBaşlık, &p, UiRect(-300, 110, 560, 30), "TOP 10", 24, kDim, tb::Align::Left);
    ui.label(adlar::tahtaÇevreBaşlık, &p, UiRect(330, 110, 500, 30), "AROUND YOU", 24, kDim, tb::Align::Left);
    // Each row's WATCH sits at its right, hidden until the row has a run.
    auto rows = [&](auto& list, std::string_view name, float x, float w) {
        bool inTop = name == adlar::tahtaÜst;
        for (size_t k = 0; k < list.size(); ++k) {
            std::string row = adlar::tahtaSatırı(name, k + 1);
            float y = 72 - 34 * float(k);
            UiRect r(x, y, w, 32);
            list[k].place = ui.label(row, &p, r, "", 26, kText, tb::Align::Left);
            list[k].score = ui.label(adlar::skorYazısı(row), &p, r, "", 26, kText, tb::Align::Right);
            tb::Button& watch =
                ui.button(adlar::izleDüğmesi(row), &p, UiRect(x + w / 2 + 55, y, 90, 30), "WATCH", kDim, 20);
            tb::Ref<BoardPanel> ref(board);
            watch.bind([ref, inTop, k] { ref->watch(inTop, k); });
            watch.gameObject().setActive(false);
            list[k].watch = watch;
        }
    };
    rows(board.top, adlar::tahtaÜst, -335, 490);
    rows(board.around, adlar::tahtaÇevre, 300, 440);
    ui.button(adlar::tahtaKapat, &p, UiRect(-490, -300, 240, 64, Anchor::BottomLeft), "MAIN MENU", kDim, 28)
        .bind(board, &BoardPanel::close);
    opener.bind(board, &BoardPanel::open);
    p.setActive(false);
}

// Behind the main menu the play field is a picture seen from above (its
// spawn rings and the blade left out of it, scene/menus.cpp).
void menuCamera(Engine& e, GameObject& çevre, GameObject& menupanel) {
    GameObject& kamera = object(e, adlar::MenuCamera, &çevre);
    kamera.localPosition = kMenuKameraYeri;
    kamera.localRotation = tb::euler(kMenuKameraAçı.x, kMenuKameraAçı.y, kMenuKameraAçı.z);
    auto& c = kamera.add<tb::Camera>();
    c.showWhile = menupanel;
    c.fovY = kMenuKameraGörüş;
}

// The strip shown in place of the calibration screen when it was skipped.
GameObject& welcomeBack(Ui& ui, GameObject& canvas) {
    GameObject& p =
        ui.panel(adlar::kalibre2, &canvas, UiRect(0, -200, 620, 60), Color{0.1f, 0.3f, 0.2f, 0.8f});
    ui.label(adlar::yazısı(adlar::kalibre2), &p, UiRect(0, 0, 620, 60),
             "Welcome back: you face the lanes again", 28);
    return p;
}

struct Calibration {
    GameObject& panel;
    tb::Button& ready;
};

// The first screen is modal: the menu behind it is dimmed and out of reach until READY.
Calibration calibration(Ui& ui, GameObject& canvas, const SahneAyarı& ayar) {
    // Wider for a finger's larger hint.
    float w = ayar.dokunmatik ? 1200 : 1000;
    GameObject& p = ui.panel(adlar::kalibre, &canvas, UiRect(0, 0, w, 420), kDialog);
    p.get<tb::Panel>()->modal = true;
    ui.label(adlar::kalibreBaşlık, &p, UiRect(0, 130, 900, 60), "HOW TO PLAY", 52, kGold);
    ui.label(adlar::kalibreYazı, &p, UiRect(0, 30, 960, 50),
             "Cut each block from its bright, arrow side; keep away from mines.", 30);
    ui.hint(adlar::kalibreİpucu, &p, UiRect(0, -30, w - 40, 40), ayar.kalibreİpucu);
    tb::Button& ready = ui.button(adlar::kalibretamam, &p, UiRect(0, -130, 280, 80), "READY", kAccent, 38);
    return {p, ready};
}

struct SongList {
    GameObject& panel;
    std::array<tb::Button*, 6> songs;  // in handler order
    tb::Label& textskor2;
    tb::Button& anamenu2;
};

SongList songList(Ui& ui, GameObject& canvas) {
    GameObject& p = ui.panel(adlar::şarkıpanel, &canvas, UiRect(0, 0, 1280, 720, tb::Anchor::Fill));
    ui.label(adlar::şarkıpanelBaşlık, &p, UiRect(0, 270, 900, 80), "CHOOSE A SONG", 64, kText);
    std::array<tb::Button*, 6> songs{};
    SongBests& bests = p.add<SongBests>();
    // With the world's bests each song has three lines: its title, the player's best and its length, the
    // world's.
    bool world = ui.ayar.dünyaTahtası;
    SongWorld* worldBests = world ? &p.add<SongWorld>() : nullptr;
    if (worldBests)
        worldBests->status = ui.label(adlar::şarkıpanelDünya, &p, UiRect(0, 212, 1000, 30), "", 24, kHint);
    for (const ŞarkıSatırı& ş : şarkılar) {
        size_t i = size_t(ş.işleyici - 1);
        float x = (i % 2 == 0) ? -240.0f : 240.0f;
        float y = 130.0f - float(i / 2) * 130.0f;
        std::string_view name = adlar::şarkıKontrolü(ş);
        songs[i] =
            &ui.button(name, &p, UiRect(x, y, 440, 100), std::string(ş.başlık), kAccent, 40, world ? 22 : 14);
        // Under the title: the best on the left, how long the song lasts on the right.
        GameObject& song = songs[i]->gameObject();
        float row = world ? -10 : -28;
        bests.labels[i] = ui.label(adlar::enİyiYazısı(name), &song, UiRect(0, row, 390, 30), "BEST 0", 22,
                                   kText, tb::Align::Left);
        ui.label(adlar::süreYazısı(name), &song, UiRect(0, row, 390, 30), süre(ş), 22, kSoft,
                 tb::Align::Right);
        if (worldBests)
            worldBests->labels[i] = ui.label(adlar::dünyaYazısı(name), &song, UiRect(0, -35, 390, 26), "", 20,
                                             kGold, tb::Align::Left);
    }
    // The second score label, zeroed by restart and back-to-list: it only ever reads 0, so it is
    // kept for the handlers and not drawn.
    tb::Label& textskor2 = ui.label(adlar::textskor2, &p, UiRect(0, -300, 600, 40), "0", 28, kDim);
    textskor2.color.a = 0;
    tb::Button& anamenu2 = ui.button(adlar::anamenu2, &p, UiRect(-490, -300, 240, 64, tb::Anchor::BottomLeft),
                                     "MAIN MENU", kDim, 28);
    return {p, songs, textskor2, anamenu2};
}

struct PlayPanel {
    GameObject& panel;
    tb::Label& textskor;
    tb::Label& combotext;
    tb::Image& comboimage;
    tb::Label& bitişyüksekskor;
    tb::Image& muzikZaman;
    tb::Button& durdur;
    GameObject& pauseişaret;
};

PlayPanel playPanel(Ui& ui, GameObject& canvas) {
    using tb::Anchor;
    GameObject& p = ui.node(adlar::gamepanel, &canvas, UiRect(0, 0, 1280, 720, Anchor::Fill));
    tb::Label& textskor = ui.label(adlar::textskor, &p, UiRect(-460, 300, 320, 80, Anchor::TopLeft), "0", 72,
                                   kText, tb::Align::Left);
    // The combo reads "×3 ...... COMBO" over its bar; the number alone is the multiplier.
    ui.label(adlar::combotextÇarpı, &p, UiRect(-604, 228, 32, 60, Anchor::TopLeft), "×", 40, kGold);
    tb::Label& combotext = ui.label(adlar::combotext, &p, UiRect(-428, 230, 320, 60, Anchor::TopLeft), "1",
                                    52, kGold, tb::Align::Left);
    ui.label(adlar::combotextBaşlık, &p, UiRect(-460, 224, 320, 30, Anchor::TopLeft), "COMBO", 22, kDim,
             tb::Align::Right);
    tb::Image& comboimage =
        ui.bar(adlar::comboimage, &p, UiRect(-460, 190, 320, 12, Anchor::TopLeft), kGold, 0);
    ui.label(adlar::bitişyüksekskorBaşlık, &p, UiRect(460, 320, 320, 30, Anchor::TopRight), "BEST", 24, kDim,
             tb::Align::Right);
    tb::Label& bitişyüksekskor =
        ui.label(adlar::bitişyüksekskor, &p, UiRect(460, 275, 320, 60, Anchor::TopRight), "0", 52, kText,
                 tb::Align::Right);
    tb::Image& muzikZaman =
        ui.bar(adlar::muzikZaman, &p, UiRect(0, 340, 560, 14, Anchor::Top), Color{1, 1, 1, 1}, 1);
    tb::Button& durdur =
        ui.button(adlar::durdur, &p, UiRect(580, -300, 100, 80, Anchor::BottomRight), "II", kDim, 40);
    // The pause marker lives on the play panel: its hint goes with the panel
    // where Escape pauses. Over the view it sits on a plate of its own, above
    // the pause control, or beside it where the words are larger.
    UiRect where = ui.ayar.dokunmatik ? UiRect(385, -300, 250, 48, Anchor::BottomRight)
                                      : UiRect(568, -232, 124, 30, Anchor::BottomRight);
    GameObject& pauseişaret = ui.panel(adlar::pauseişaret, &p, where, kPlate);
    ui.hint(adlar::yazısı(adlar::pauseişaret), &pauseişaret, UiRect(0, 0, where.w, where.h),
            ui.says("Esc pauses", "Tap II to pause"));
    tb::Label& yeni =
        ui.label(adlar::yeniEnİyi, &p, UiRect(0, 262, 600, 80, Anchor::Top), "NEW BEST", 56, kGold);
    yeni.color.a = 0;
    auto& haber = p.add<NewBest>();
    haber.label = yeni;
    haber.best = bitişyüksekskor;
    return {p, textskor, combotext, comboimage, bitişyüksekskor, muzikZaman, durdur, pauseişaret};
}

// A mark that music plays, not a control: no box, only the note.
GameObject& musicPicture(Ui& ui, GameObject& canvas) {
    GameObject& p = ui.panel(adlar::muzikResim, &canvas, UiRect(-590, -310, 60, 60, tb::Anchor::BottomLeft),
                             Color{0, 0, 0, 0});
    ui.label(adlar::yazısı(adlar::muzikResim), &p, UiRect(0, 0, 60, 60), "♪", 44, kDim);
    return p;
}

struct PausePanel {
    GameObject& panel;
    tb::Label& text2;
    tb::Button& resume;
    tb::Button& anamenu;
};

PausePanel pausePanel(Ui& ui, GameObject& canvas) {
    // Taller where the hint's words are larger.
    bool finger = ui.ayar.dokunmatik;
    GameObject& p = ui.panel(adlar::pausepanel, &canvas, UiRect(0, 0, 760, finger ? 520 : 480));
    ui.label(adlar::pausepanelBaşlık, &p, UiRect(0, 170, 700, 70), "PAUSED", 64, kText);
    tb::Label& text2 = ui.label(adlar::text2, &p, UiRect(0, 80, 700, 70), "0", 56, kGold);
    tb::Button& resume = ui.button(adlar::resume, &p, UiRect(0, -30, 400, 86), "RESUME", kAccent, 40);
    tb::Button& anamenu = ui.button(adlar::anamenu, &p, UiRect(0, -150, 400, 86), "MAIN MENU", kDim, 36);
    ui.hint(adlar::pausepanelİpucu, &p, UiRect(0, finger ? -226 : -218, 700, 30),
            ui.says("Esc resumes", "Tap RESUME to play on"));
    return {p, text2, resume, anamenu};
}

struct EndPanel {
    GameObject& panel;
    tb::Label& text3;
    tb::Button& yeniden;
    tb::Button& backtolist;
};

EndPanel endPanel(Ui& ui, GameObject& canvas, tb::Label& bitişyüksekskor, RunPeak& peak) {
    GameObject& p = ui.panel(adlar::bitişpanel, &canvas, UiRect(0, 0, 760, 540));
    ui.label(adlar::bitişpanelBaşlık, &p, UiRect(0, 190, 700, 70), "SONG COMPLETE", 60, kText);
    ui.label(adlar::text3Başlık, &p, UiRect(0, 138, 700, 30), "FINAL SCORE", 24, kDim);
    tb::Label& text3 = ui.label(adlar::text3, &p, UiRect(0, 86, 700, 90), "0", 84, kGold);
    auto& scores = p.add<EndScores>();
    scores.best = bitişyüksekskor;
    scores.run = peak;
    scores.peakLabel =
        ui.label(adlar::bitişZirve, &p, UiRect(-185, 22, 350, 34), "HIGHEST THIS RUN 0", 26, kText);
    scores.bestLabel = ui.label(adlar::bitişEnİyi, &p, UiRect(185, 22, 350, 34), "SONG BEST 0", 26, kText);
    // Room for the longest numbers: the panel coming up as a song ends allocates nothing.
    for (tb::Label* l : {scores.peakLabel.get(), scores.bestLabel.get()}) l->text.reserve(32);
    scores.bestShown.reserve(16);
    // The world rank between the numbers and the controls, kept clear of the spawn rings' glow.
    if (ui.ayar.dünyaTahtası)
        p.add<EndRank>().label = ui.label(adlar::bitişDünya, &p, UiRect(0, -12, 700, 34), "", 26, kText);
    tb::Button& yeniden = ui.button(adlar::yeniden, &p, UiRect(0, -82, 400, 86), "PLAY AGAIN", kAccent, 38);
    tb::Button& backtolist =
        ui.button(adlar::backtolist, &p, UiRect(0, -194, 400, 86), "SONG LIST", kDim, 36);
    return {p, text3, yeniden, backtolist};
}

// The high-score display sits outside every hidden panel: the blade finds it by tag.
GameObject& highScoreDisplay(Engine& e, GameObject& canvas, tb::Label& bitişyüksekskor) {
    GameObject& skors = object(e, adlar::skors, &canvas);
    skors.tag = etiketler::skorcs;
    auto& display = skors.add<skorsc>();
    display.bitişyüksekskor = bitişyüksekskor;
    display.setEnabled(false);
    return skors;
}

struct PracticePanel {
    GameObject& panel;
    tb::Label& count;
    tb::Label& result;
    tb::Button& skip;
};

// Over the play view, not modal: the view steers while it is shown.
PracticePanel practicePanel(Ui& ui, GameObject& canvas, const SahneAyarı& ayar) {
    GameObject& p = ui.node(adlar::alıştırma, &canvas, UiRect(0, 0, 1280, 720));
    ui.label(adlar::alıştırmaBaşlık, &p, UiRect(0, 310, 900, 60), "PRACTICE", 52, kGold);
    ui.label(adlar::alıştırmaYazı, &p, UiRect(0, 258, 1100, 44),
             "Swing through each block from its bright, arrow side, as the line shows.", 30);
    ui.label(adlar::alıştırmaİpucu, &p, UiRect(0, 220, 1100, 34), ayar.alıştırmaİpucu, 24, kSoft);
    tb::Label& count = ui.label(adlar::alıştırmaSayaç, &p, UiRect(0, 176, 600, 40), "", 30, kText);
    tb::Label& result = ui.label(adlar::alıştırmaSonuç, &p, UiRect(0, 128, 900, 50), "", 38, kText);
    tb::Button& skip = ui.button(adlar::alıştırmaGeç, &p, UiRect(550, -300, 140, 80), "SKIP", kDim, 34);
    p.setActive(false);
    return {p, count, result, skip};
}

struct Interface {
    MenuPanel menu;
    GameObject& kalibre2;
    Calibration kalibre;
    SongList songs;
    PlayPanel play;
    GameObject& muzikResim;
    PausePanel pause;
    EndPanel end;
    GameObject& skors;
    PracticePanel practice;
};

// The canvas and every panel on it, with the menu's backdrop camera made
// right after the menu it shows with.
Interface canvasAndPanels(Ui& ui, GameObject& çevre, const SahneAyarı& ayar, RunPeak& peak) {
    GameObject& canvas = object(ui.e, adlar::Canvas);
    canvas.add<UiRect>(0.0f, 0.0f, 1280.0f, 720.0f, tb::Anchor::Fill);
    MenuPanel menu = menuPanel(ui, canvas);
    menuCamera(ui.e, çevre, menu.panel);
    GameObject& kalibre2 = welcomeBack(ui, canvas);
    optionsPanel(ui, canvas, menu.options).setActive(false);
    if (menu.leaderboard) leaderboardPanel(ui, canvas, *menu.leaderboard);
    Calibration kalibre = calibration(ui, canvas, ayar);
    SongList songs = songList(ui, canvas);
    PlayPanel play = playPanel(ui, canvas);
    GameObject& muzikResim = musicPicture(ui, canvas);
    PausePanel pause = pausePanel(ui, canvas);
    EndPanel end = endPanel(ui, canvas, play.bitişyüksekskor, peak);
    GameObject& skors = highScoreDisplay(ui.e, canvas, play.bitişyüksekskor);
    PracticePanel practice = practicePanel(ui, canvas, ayar);
    return {menu, kalibre2, kalibre, songs, play, muzikResim, pause, end, skors, practice};
}

// The game manager, its music player and the six songs' clips.
gamemane& gameManager(Engine& e, const Interface& in, const Blade& blade) {
    GameObject& gm = object(e, adlar::gamemane);
    auto& müzik = gm.add<tb::AudioSource>();
    auto& g = gm.add<gamemane>();
    g.menupanel = in.menu.panel;
    g.gamepanel = in.play.panel;
    g.şarkıpanel = in.songs.panel;
    g.pausepanel = in.pause.panel;
    g.pauseişaret = in.play.pauseişaret;
    g.bitişpanel = in.end.panel;
    g.trailer = blade.trailer;
    g.kalibre = in.kalibre.panel;
    g.kalibre2 = in.kalibre2;
    g.skors = in.skors;
    g.muzikResim = in.muzikResim;
    g.textskor = in.play.textskor;
    g.textskor2 = in.songs.textskor2;
    g.text2 = in.pause.text2;
    g.color = kWarm;
    g.muzikZaman = in.play.muzikZaman;
    g.muzigim = müzik;
    g.muziklerim.resize(şarkılar.size());
    for (const ŞarkıSatırı& ş : şarkılar) g.muziklerim[size_t(ş.klip)] = &e.clip(ş.anahtar, ş.klipSüresi());
    return g;
}

// The spawner and its templates.
doğum& spawner(Engine& e, const Surroundings& world, const Interface& in) {
    GameObject& o = object(e, adlar::doğum);
    auto& d = o.add<doğum>();
    d.kutu = blockTemplate(e);
    d.mayınpref = mineTemplate(e);
    d.doğuş = world.doğuşlar;
    d.hedefler = world.hedefler;
    d.bitişpanel = in.end.panel;
    d.gamepanel = in.play.panel;
    d.text3 = in.end.text3;
    return d;
}

// The blade's labels on the play panel.
void bladeLabels(ışınkılıcı& kılıç, const PlayPanel& play) {
    kılıç.text = play.textskor;
    kılıç.combotext = play.combotext;
    kılıç.comboimage = play.comboimage;
}

// Each control runs its handlers in the order bound; the first names it.
void bindControls(const Interface& in, gamemane& g, doğum& d) {
    in.menu.play.bind(g, &gamemane::play);
    if (in.menu.quit) in.menu.quit->bind([] { tb::application().quit(); });
    tb::ObjRef kalibre = in.kalibre.panel;
    // READY also takes the way the player faces as straight ahead.
    in.kalibre.ready.bind([kalibre] {
        kalibre->setActive(false);
        tb::device().gyroscope().recentre();
    });
    // In handler order, as the song list's controls are.
    void (gamemane::*başlat[6])() = {&gamemane::şarkı1, &gamemane::şarkı2, &gamemane::şarkı3,
                                     &gamemane::şarkı4, &gamemane::şarkı5, &gamemane::şarkı6};
    for (size_t i = 0; i < in.songs.songs.size(); ++i) {
        in.songs.songs[i]->bind(g, başlat[i]);
        in.songs.songs[i]->bind(d, &doğum::basla);
    }
    in.play.durdur.bind(g, &gamemane::durdur);
    in.pause.resume.bind(g, &gamemane::resume);
    in.pause.anamenu.bind(g, &gamemane::anamenu);
    in.end.yeniden.bind(g, &gamemane::yeniden);
    in.end.yeniden.bind(d, &doğum::basla);
    in.end.backtolist.bind(g, &gamemane::backtolist);
    in.songs.anamenu2.bind(g, &gamemane::anamenu);
}

// The practice on the blade's object, its block in the middle lane, started
// by READY after it has hidden the first screen.
void practice(Engine& e, const Surroundings& world, const Blade& blade, const Interface& in,
              const SahneAyarı& ayar) {
    auto& p = blade.player.add<Practice>();
    p.offered = ayar.alıştırma;
    p.panel = in.practice.panel;
    p.menu = in.menu.panel;
    p.blockTemplate = practiceBlockTemplate(e);
    p.from = world.doğuşlar[2];
    p.to = world.hedefler[2];
    p.count = in.practice.count;
    p.result = in.practice.result;
    p.cutSound = blade.kılıç.kesmeses;
    in.kalibre.ready.bind(p, &Practice::begin);
    in.practice.skip.bind(p, &Practice::end);
}

// The version check on its own object, and the update panel it shows: drawn
// over everything else on the canvas, and modal, so that while it is shown
// only its two controls take a click.
void versionCheck(Ui& ui, GameObject& canvas, const SahneAyarı& ayar) {
    GameObject& p = ui.panel(adlar::panel, &canvas, UiRect(0, 0, 860, 380), kDialog);
    p.get<tb::Panel>()->modal = true;
    ui.label(adlar::panelBaşlık, &p, UiRect(0, 120, 800, 60), "UPDATE AVAILABLE", 52, kGold);
    ui.label(adlar::panelYazı, &p, UiRect(0, 40, 820, 44), "The store has another version of Tembrilo.", 28);
    tb::Button& güncelle = ui.button(adlar::guncelle, &p, UiRect(-150, -100, 260, 80), "UPDATE", kAccent, 38);
    tb::Button& kapat = ui.button(adlar::guncellekapat, &p, UiRect(150, -100, 260, 80), "LATER", kDim, 34);
    p.setActive(false);
    auto& kontrol = object(ui.e, adlar::VersiyonKontrol).add<VersiyonKontrol>();
    kontrol.panel = p;
    kontrol.sayfaAdresi = ayar.versiyonAdresi;
    güncelle.bind(kontrol, &VersiyonKontrol::guncelle);
    tb::ObjRef panel = p;
    kapat.bind([panel] { panel->setActive(false); });
}

// Shown at load: the main menu and the calibration screen.
void hideAtLoad(const Interface& in) {
    for (GameObject* p :
         {&in.songs.panel, &in.play.panel, &in.pause.panel, &in.end.panel, &in.play.pauseişaret})
        p->setActive(false);
}

// The house advert's panel: a full-screen poster inviting the player to
// another song, the countdown and, once it works, the close control.
void advertPanel(Ui& ui, GameObject& canvas) {
    constexpr Color kBackdrop{0.2f, 0.06f, 0.3f, 1};
    constexpr Color kPoster{0.78f, 0.2f, 0.42f, 1};
    using tb::Anchor;
    GameObject& p = ui.panel(adlar::reklampanel, &canvas, UiRect(0, 0, 1280, 720, Anchor::Fill), kBackdrop);
    p.get<tb::Panel>()->modal = true;
    ui.label(adlar::reklampanelBaşlık, &p, UiRect(-540, 320, 160, 30, Anchor::TopLeft), "ADVERT", 24, kDim,
             tb::Align::Left);
    GameObject& poster = ui.panel(adlar::reklamResim, &p, UiRect(0, 50, 760, 320), kPoster);
    ui.label(adlar::yazısı(adlar::reklamResim), &poster, UiRect(0, 100, 700, 40), "NEXT UP", 34, kGold);
    auto& mirror = canvas.add<AdvertPanel>();
    mirror.panel = p;
    mirror.şarkı = ui.label(adlar::reklamŞarkı, &poster, UiRect(0, -20, 700, 140), "", 120, kText);
    mirror.davet = ui.label(adlar::reklamDavet, &p, UiRect(0, -200, 1100, 50), "", 34, kText);
    mirror.sayaç = ui.label(adlar::reklamSayaç, &p, UiRect(520, 310, 200, 40, Anchor::TopRight), "", 26, kDim,
                            tb::Align::Right);
    tb::Button& kapat =
        ui.button(adlar::reklamkapat, &p, UiRect(530, 305, 180, 64, Anchor::TopRight), "CLOSE", kAccent, 30);
    kapat.bind([] {
        if (auto* screen = tb::engine().services().get<tb::AdvertScreen>()) screen->close();
    });
    mirror.kapat = kapat.gameObject();
    p.setActive(false);
}

// The interstitial advert, asked for by the end panel's back control once it
// has taken the player back to the list; its panel is made last, so that it
// is drawn over every other and takes the clicks while shown.
void adverts(Ui& ui, const Interface& in) {
    auto& reklam = object(ui.e, adlar::ReklamInterstitial).add<ReklamInterstitial>();
    in.end.backtolist.bind(reklam, &ReklamInterstitial::reklam);
    advertPanel(ui, *in.end.panel.parent());
}

void build(Engine& e, const SahneAyarı& ayar) {
    Ui ui{e, ayar};
    Surroundings world = surroundings(e);
    leaderboardLink(e);
    Blade blade = viewerAndBlade(e, world);
    Interface in = canvasAndPanels(ui, world.çevre, ayar, blade.peak);
    gamemane& g = gameManager(e, in, blade);
    doğum& d = spawner(e, world, in);
    bladeLabels(blade.kılıç, in.play);
    bindControls(in, g, d);
    practice(e, world, blade, in, ayar);
    // Both modal, drawn last: the update panel, then the advert over it (an
    // advert comes only after a song, when any update panel has been seen).
    versionCheck(ui, *in.menu.panel.parent(), ayar);
    adverts(ui, in);
    hideAtLoad(in);
    sahneHareketi(e);
    dressMenus(e);
}

}  // namespace

void sahneyiKaydet(Engine& engine, SahneAyarı ayar) {
    engine.registerScene(std::string(oyunSahnesi), [ayar = std::move(ayar)](Engine& e) { build(e, ayar); });
}

void freshProcess() {
    doğum::şarkıismi.reset();
    gamemane::timeStart = 0;
    ışınkılıcı::skor = 0;
    skorsc::a = 0;
    LeaderboardServices::instance = {};
}

int32_t runPeak(Engine& engine) {
    GameObject* player = engine.findAny(adlar::Player);
    RunPeak* run = player ? player->get<RunPeak>() : nullptr;
    return run ? run->peak : 0;
}
