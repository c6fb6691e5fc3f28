// Where the interface lands in the window and which control a click meets,
// and the text the atlas can draw.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <string_view>

#include "backends/gl/canvas.h"
#include "backends/gl/glyph_atlas.h"
#include "platform/engine.h"
#include "platform/ui.h"

using namespace tb;

namespace {

TEST(CanvasFit, ScalesTheCanvasToFitAndCentresIt) {
    struct Case {
        float w, h, scale;
    } cases[] = {{1280, 720, 1}, {640, 360, 0.5f}, {1920, 720, 1}, {1280, 1440, 1}, {800, 800, 0.625f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        CanvasFit f = CanvasFit::of(c.w, c.h);
        EXPECT_FLOAT_EQ(f.scale, c.scale);
        // The canvas centre is the window centre, y up on the canvas and down in the window.
        EXPECT_FLOAT_EQ(f.windowX(0), c.w / 2);
        EXPECT_FLOAT_EQ(f.windowY(0), c.h / 2);
        EXPECT_FLOAT_EQ(f.windowX(-640), c.w / 2 - 640 * c.scale);
        EXPECT_FLOAT_EQ(f.windowY(360), c.h / 2 - 360 * c.scale);
        EXPECT_FLOAT_EQ(f.canvasX(f.windowX(123)), 123);
        EXPECT_FLOAT_EQ(f.canvasY(f.windowY(-77)), -77);
    }
}

// A menu like the scene's: a panel with a button and its caption, and a
// dialog panel drawn over part of the button.
struct Interface : ::testing::Test {
    Engine engine{Services{}};
    CanvasWalker walker;
    GameObject *menu = nullptr, *play = nullptr, *dialog = nullptr, *ready = nullptr;

    GameObject& node(const char* name, GameObject* parent, UiRect r) {
        GameObject& g = engine.create(name, parent);
        g.add<UiRect>(r);
        return g;
    }
    void SetUp() override {
        engine.registerScene("ui", [this](Engine&) {
            GameObject& canvas = node("Canvas", nullptr, UiRect(0, 0, 1280, 720));
            menu = &node("menu", &canvas, UiRect(0, 100, 1280, 400));
            menu->add<Panel>();
            play = &node("play", menu, UiRect(0, -40, 360, 90));  // at (0, 60) on the canvas
            play->add<Button>();
            node("playCaption", play, UiRect(0, 0, 360, 90)).add<Label>("PLAY");
            dialog = &node("dialog", &canvas, UiRect(150, 60, 200, 200));  // covers the button's right part
            dialog->add<Panel>();
            ready = &node("ready", dialog, UiRect(0, -50, 100, 40));  // at (150, 10)
            ready->add<Button>();
        });
        engine.loadSceneNow("ui");
    }
    GameObject* at(float x, float y) {
        Button* b = walker.buttonAt(engine, CanvasFit{}, x, y);
        return b ? &b->gameObject() : nullptr;
    }
};

TEST_F(Interface, AClickMeetsTheTopmostControlAndPanelsHideWhatIsUnder) {
    EXPECT_EQ(at(0, 60), play);       // on the caption: the label does not catch it
    EXPECT_EQ(at(-170, 100), play);   // near the button's left edge
    EXPECT_EQ(at(100, 60), nullptr);  // the dialog covers the button here
    EXPECT_EQ(at(150, 10), ready);
    EXPECT_EQ(at(0, 200), nullptr);  // the menu panel alone
    dialog->setActive(false);
    EXPECT_EQ(at(100, 60), play);
    EXPECT_EQ(at(150, 10), nullptr);  // hidden with its panel
}

TEST_F(Interface, ShownControlsArePlacedUnderTheirParentsInDrawingOrder) {
    const auto& shown = walker.controls(engine, CanvasFit{});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].object, play);
    EXPECT_FLOAT_EQ(shown[0].box.x, 0);
    EXPECT_FLOAT_EQ(shown[0].box.y, 60);
    EXPECT_FLOAT_EQ(shown[0].box.w, 360);
    EXPECT_EQ(shown[1].object, ready);
    EXPECT_FLOAT_EQ(shown[1].box.x, 150);
    EXPECT_FLOAT_EQ(shown[1].box.y, 10);
    menu->setActive(false);
    ASSERT_EQ(walker.controls(engine, CanvasFit{}).size(), 1u);
    EXPECT_EQ(walker.controls(engine, CanvasFit{})[0].object, ready);
}

// The canvas covers the window whatever its shape; the safe area is the
// window less its insets, and a finger's least control size is in the same
// pixels as the window's.
TEST(CanvasFit, CoversTheWindowAndKeepsItsSafeAreaAndLeastControlInCanvasPixels) {
    struct Case {
        float w, h;
        ScreenEdges edges;
        CanvasBox screen, safe;
        float minControl;
    } cases[] = {
        {1280, 720, {}, {0, 0, 1280, 720}, {0, 0, 1280, 720}, 0},
        {960, 540, {}, {0, 0, 1280, 720}, {0, 0, 1280, 720}, 0},
        {1680, 720, {}, {0, 0, 1680, 720}, {0, 0, 1680, 720}, 0},  // 21:9
        {1024, 768, {}, {0, 0, 1280, 960}, {0, 0, 1280, 960}, 0},  // 4:3
        // A phone on its side, 720 / 390 canvas pixels a CSS pixel: a notch each side, a home bar below.
        {844, 390, {47, 47, 0, 21, 44}, {0, 0, 1558.1538f, 720}, {0, 19.384615f, 1384.6154f, 681.23077f},
         81.230769f},
        {844, 390, {47, 0, 0, 0, 0}, {0, 0, 1558.1538f, 720}, {43.384615f, 0, 1471.3846f, 720}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " inset left " << c.edges.left);
        CanvasFit f = CanvasFit::of(c.w, c.h, c.edges);
        for (auto [got, want] : {std::pair{f.screen, c.screen}, std::pair{f.safe, c.safe}}) {
            EXPECT_NEAR(got.x, want.x, 1e-3);
            EXPECT_NEAR(got.y, want.y, 1e-3);
            EXPECT_NEAR(got.w, want.w, 1e-3);
            EXPECT_NEAR(got.h, want.h, 1e-3);
        }
        EXPECT_NEAR(f.minControl, c.minControl, 1e-3);
        // The screen's box is the whole window.
        EXPECT_NEAR(f.windowX(f.screen.x - f.screen.w / 2), 0, 1e-3);
        EXPECT_NEAR(f.windowY(f.screen.y - f.screen.h / 2), c.h, 1e-3);
    }
}

// Panels laid out as the scene's are, at 16:9: a full-screen list with a
// control in its bottom-left corner, one in its top-right and a centred
// title, and a dialog in the middle with a small and a large control.
struct Layout : ::testing::Test {
    Engine engine{Services{}};
    CanvasWalker walker;

    void node(const char* name, const char* parent, UiRect r, bool button) {
        GameObject& g = engine.create(name, parent ? engine.findAny(parent) : nullptr);
        g.add<UiRect>(r);
        if (button)
            g.add<Button>();
        else
            g.add<Label>(name);
    }
    void SetUp() override {
        engine.registerScene("ui", [this](Engine&) {
            node("Canvas", nullptr, UiRect(0, 0, 1280, 720, Anchor::Fill), false);
            node("list", "Canvas", UiRect(0, 0, 1280, 720, Anchor::Fill), false);
            node("title", "list", UiRect(0, 270, 900, 80), false);
            node("back", "list", UiRect(-490, -300, 240, 64, Anchor::BottomLeft), true);
            node("close", "list", UiRect(530, 305, 180, 64, Anchor::TopRight), true);
            node("dialog", "Canvas", UiRect(0, 0, 760, 480), false);
            node("less", "dialog", UiRect(140, 150, 64, 56), true);
            node("resume", "dialog", UiRect(0, -30, 400, 86), true);
        });
        engine.loadSceneNow("ui");
    }
    CanvasBox box(const CanvasFit& fit, std::string_view name) {
        CanvasBox found;
        walker.walk(engine, fit, [&](GameObject& g, const CanvasBox* b) {
            if (b && g.name == name) found = *b;
        });
        return found;
    }
};

TEST_F(Layout, FullScreenPanelsCoverTheScreenAndAnchoredPartsKeepTheirDistanceFromTheSafeAreasEdges) {
    const CanvasFit screens[] = {
        CanvasFit::of(1280, 720),
        CanvasFit::of(1680, 720),
        CanvasFit::of(1024, 768),
        CanvasFit::of(844, 390, {47, 47, 0, 21, 0}),
    };
    for (const CanvasFit& f : screens) {
        SCOPED_TRACE(::testing::Message() << "canvas " << f.screen.w << "x" << f.screen.h << ", safe " << f.safe.w
                                          << "x" << f.safe.h);
        CanvasBox list = box(f, "list");
        EXPECT_FLOAT_EQ(list.w, f.screen.w);
        EXPECT_FLOAT_EQ(list.h, f.screen.h);
        float left = f.safe.x - f.safe.w / 2, right = f.safe.x + f.safe.w / 2;
        float bottom = f.safe.y - f.safe.h / 2, top = f.safe.y + f.safe.h / 2;
        // As far from their corners as at 16:9: 30 and 28 from the bottom left, 20 and 23 from the top right.
        CanvasBox back = box(f, "back"), close = box(f, "close");
        EXPECT_NEAR(back.x - back.w / 2 - left, 30, 1e-3);
        EXPECT_NEAR(back.y - back.h / 2 - bottom, 28, 1e-3);
        EXPECT_NEAR(right - (close.x + close.w / 2), 20, 1e-3);
        EXPECT_NEAR(top - (close.y + close.h / 2), 23, 1e-3);
        // What is not anchored keeps its place from the safe area's centre.
        CanvasBox title = box(f, "title"), resume = box(f, "resume");
        EXPECT_NEAR(title.x - f.safe.x, 0, 1e-3);
        EXPECT_NEAR(title.y - f.safe.y, 270, 1e-3);
        EXPECT_NEAR(resume.y - f.safe.y, -30, 1e-3);
        EXPECT_FLOAT_EQ(resume.w, 400);
    }
}

TEST_F(Layout, OnATouchScreenEveryControlIsAtLeastAFingersSizeAboutItsOwnCentre) {
    CanvasFit phone = CanvasFit::of(844, 390, {0, 0, 0, 0, 44});
    const float least = 44 * 720.0f / 390;
    CanvasBox less = box(phone, "less"), resume = box(phone, "resume"), title = box(phone, "title");
    EXPECT_FLOAT_EQ(less.x, 140);
    EXPECT_FLOAT_EQ(less.y, 150);
    EXPECT_FLOAT_EQ(less.w, least);
    EXPECT_FLOAT_EQ(less.h, least);
    EXPECT_FLOAT_EQ(resume.w, 400);  // large enough already
    EXPECT_FLOAT_EQ(resume.h, 86);
    EXPECT_FLOAT_EQ(title.h, 80);  // words are no target
    // A finger a little outside the drawn size still meets it; the traced places agree.
    Button* b = walker.buttonAt(engine, phone, 140 + 38, 150 - 38);
    EXPECT_EQ(b ? b->gameObject().name : "", "less");
    const auto& shown = walker.controls(engine, phone);
    ASSERT_EQ(shown.size(), 4u);
    for (const auto& c : shown) {
        EXPECT_GE(c.box.w * phone.scale, 44 - 1e-3) << c.object->name;
        EXPECT_GE(c.box.h * phone.scale, 44 - 1e-3) << c.object->name;
    }
}

// The song list's two columns and three rows, and a control below them.
TEST(Focus, ADirectionGoesToTheNearestControlThatLiesThatWay) {
    std::vector<CanvasWalker::Control> list;
    for (int i = 0; i < 6; ++i)
        list.push_back({nullptr, nullptr, CanvasBox{i % 2 == 0 ? -240.0f : 240.0f, 130.0f - float(i / 2) * 130, 440, 100}});
    list.push_back({nullptr, nullptr, CanvasBox{0, -300, 300, 60}});  // under the middle
    constexpr size_t none = CanvasWalker::kNone;
    struct Case {
        size_t from;
        int dx, dy;
        size_t to;
    } cases[] = {
        {none, 1, 0, 0},  // no focus yet: the first
        {0, 1, 0, 1}, {1, -1, 0, 0}, {0, 0, -1, 2}, {2, 0, -1, 4}, {4, 0, -1, 6}, {5, 0, -1, 6},
        {6, 0, 1, 4},    // up from below the middle: the nearer of the two, the left on a tie
        {0, 0, 1, none}, {1, 1, 0, none}, {0, -1, 0, none},  // nothing that way: the focus stays
        {3, -1, 0, 2}, {3, 0, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanvasWalker::neighbour(list, c.from, c.dx, c.dy), c.to)
            << "from " << c.from << " by (" << c.dx << ", " << c.dy << ")";
    EXPECT_EQ(CanvasWalker::neighbour({}, none, 0, 1), none);
}

TEST(Utf8, DecodesTurkishTextAndRejectsBrokenSequences) {
    struct Case {
        std::string_view text;
        std::u32string codepoints;
    } cases[] = {
        {"Aşk", U"Aşk"},
        {"ğĞıİöÖşŞüÜçÇ", U"ğĞıİöÖşŞüÜçÇ"},
        {"♪", U"♪"},
        {"a\xC4", U"a\uFFFD"},  // cut short at the end
        {"\xC4"
         "a",
         U"\uFFFD"
         "a"},                        // a lead byte without its continuation
        {"\xC0\xAF", U"\uFFFD"},      // an overlong '/'
        {"\xED\xA0\x80", U"\uFFFD"},  // a surrogate
        {"\x80x", U"\uFFFDx"},        // a stray continuation byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        std::u32string got;
        for (size_t i = 0; i < c.text.size();) got += char32_t(nextCodepoint(c.text, i));
        EXPECT_EQ(got, c.codepoints);
    }
}

// Made once for the suite: rasterising the fonts is the slow part.
struct Atlas : ::testing::Test {
    static inline GlyphAtlas* shared = nullptr;
    static inline std::string why;
    static void SetUpTestSuite() {
        shared = new GlyphAtlas();
        if (!shared->build("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", why)) {
            delete shared;
            shared = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(shared) << why; }
    GlyphAtlas& atlas() { return *shared; }
};

TEST_F(Atlas, HasEveryTurkishLetterAndTheNoteInBothFaces) {
    std::string_view letters = "ğĞıİöÖşŞüÜçÇ♪AZaz09?";
    for (int face : {GlyphAtlas::kRegular, GlyphAtlas::kBold})
        for (size_t i = 0; i < letters.size();) {
            uint32_t cp = nextCodepoint(letters, i);
            EXPECT_TRUE(atlas().has(face, cp)) << "face " << face << " lacks U+" << std::hex << cp;
        }
}

// The atlas the build makes is the one the game would make, and one made
// from other fonts is not taken.
TEST_F(Atlas, TheBakedAtlasIsTheSameAsOneMadeAtStartAndOnlyForItsFonts) {
    const std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                      bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    std::string file = ::testing::TempDir() + "glyphs.bin";
    ASSERT_TRUE(atlas().save(file));
    GlyphAtlas back;
    ASSERT_TRUE(back.loadBaked(file, regular, bold));
    EXPECT_EQ(back.pixels(), atlas().pixels());
    for (int face : {GlyphAtlas::kRegular, GlyphAtlas::kBold})
        for (uint32_t cp : {uint32_t('A'), uint32_t('?'), uint32_t(0x011F), uint32_t(0x266A)}) {
            const GlyphAtlas::Glyph &a = atlas().glyph(face, cp), &b = back.glyph(face, cp);
            EXPECT_EQ(std::tie(a.u0, a.v0, a.u1, a.v1, a.x0, a.y1, a.advance, a.index),
                      std::tie(b.u0, b.v0, b.u1, b.v1, b.x0, b.y1, b.advance, b.index));
        }
    EXPECT_FLOAT_EQ(back.measure(GlyphAtlas::kBold, "AVATAR"), atlas().measure(GlyphAtlas::kBold, "AVATAR"));
    GlyphAtlas other;
    EXPECT_FALSE(other.loadBaked(file, bold, regular)) << "taken for other fonts";
    EXPECT_FALSE(other.loadBaked(file + ".none", regular, bold));
    // A file cut short is not taken either; making the atlas afresh still works after.
    std::filesystem::resize_file(file, 4096);
    EXPECT_FALSE(other.loadBaked(file, regular, bold));
    std::string why;
    EXPECT_TRUE(other.build(regular, bold, why));
    EXPECT_EQ(other.pixels(), atlas().pixels());
}

TEST_F(Atlas, AMissingGlyphDrawsAsAQuestionMarkAndTextMeasuresByItsLetters) {
    GlyphAtlas& a = atlas();
    EXPECT_FALSE(a.has(0, 0x4E2D));  // a CJK letter DejaVu Sans lacks
    EXPECT_EQ(&a.glyph(0, 0x4E2D), &a.glyph(0, '?'));
    EXPECT_EQ(&a.glyph(0, 0xFFFD), &a.glyph(0, '?'));
    EXPECT_GT(a.measure(0, "WWW"), a.measure(0, "iii"));
    EXPECT_FLOAT_EQ(a.measure(0, ""), 0);
    // "İ" and "I" share their width; the dot is above.
    EXPECT_FLOAT_EQ(a.measure(1, "İ"), a.measure(1, "I"));
    EXPECT_LT(a.glyph(1, 0x0130).y0, a.glyph(1, 'I').y0);
    // Glyphs sit inside the atlas.
    for (uint32_t cp : {uint32_t('A'), uint32_t(0x266A), uint32_t(0x015F)}) {
        const GlyphAtlas::Glyph& g = a.glyph(0, cp);
        EXPECT_GE(g.u0, 0);
        EXPECT_LE(g.u1, 1);
        EXPECT_GE(g.v0, 0);
        EXPECT_LE(g.v1, 1);
        EXPECT_LT(g.u0, g.u1);
    }
}

TEST(AtlasFonts, AMissingFontFileIsNamedWithThePackageThatHasIt) {
    GlyphAtlas a;
    std::string why;
    EXPECT_FALSE(
        a.build("/nonexistent/Regular.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", why));
    EXPECT_NE(why.find("/nonexistent/Regular.ttf"), std::string::npos) << why;
    EXPECT_NE(why.find("fonts-dejavu-core"), std::string::npos) << why;
}

}  // namespace
