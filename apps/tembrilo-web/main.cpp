// tembrilo in the browser: the same game, scene and renderer on WebGL 2, the
// phone's orientation as the gyroscope (or the mouse dragging the view), Web
// Audio, the browser's storage and fetch, the runner's trace lines on the
// page's console and its state line for the page.
//
// The page's address takes ?autoplay (the bot plays) and ?song=KEY (straight to
// a song, clicking through as a player would, once the first screen is
// tapped; neither has the practice), ?replay=URL (a recorded run, shown as it
// was played once the first screen is tapped), ?version-url=URL (the version
// page to check against) and ?board=URL (the online board, in place of the build's).
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/common/autoplay.h"
#include "apps/common/best_runs.h"
#include "apps/common/controls_line.h"
#include "apps/common/json_trace.h"
#include "apps/common/play_rules.h"
#include "apps/common/replay_run.h"
#include "apps/common/state_line.h"
#include "apps/common/web_services.h"
#include "backends/gl/canvas.h"
#include "backends/gl/gl_renderer.h"
#include "backends/gl/render_scale.h"
#include "backends/web/web_page.h"
#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/http.h"
#include "platform/trace.h"
#include "platform/ui.h"
#include "scene/names.h"
#include "scene/sahne.h"

namespace {

// Where the build puts the fonts in the page's files.
const tb::GlRenderer::Fonts kFonts{"/fonts/DejaVuSans.ttf", "/fonts/DejaVuSans-Bold.ttf"};
constexpr float kFirstFrame = 1.0f / 60;
// The least width and height of a control on a touch screen, in CSS pixels:
// what a fingertip hits without a second try.
constexpr float kTouchTarget = 44;

// The browser does not say its display's rate; most run at 60 Hz, and a
// faster one is still served at 60 frames a second.
constexpr double kFrameBudget = 1.0 / 60;

// A replay's most bytes, as the board serves them.
constexpr size_t kMostFetchedReplay = size_t(1) << 20;

// What the page's address asks for.
struct Query {
    bool autoplay = false;
    std::string song, versionUrl, replayUrl;
    std::string boardUrl = TEMBRILO_BOARD_URL;
};

// (Script, which the formatter would break.)
// clang-format off
EM_JS(char*, tb_page_query, (const char* name), {
    var v = new URLSearchParams(location.search).get(UTF8ToString(name));
    return v === null ? 0 : allocateUTF8(v);
});
EM_JS(int, tb_page_begun, (), { return Module.tbBegun ? 1 : 0; });
EM_JS(void, tb_page_notice, (const char* text), {
    var notice = document.getElementById('notice');
    if (!notice) return;
    notice.textContent = UTF8ToString(text);
    notice.hidden = false;
});
// clang-format on

std::optional<std::string> queryValue(const char* name) {
    char* v = tb_page_query(name);
    if (!v) return std::nullopt;
    std::string out(v);
    std::free(v);
    return out;
}

// A bad address gets a message on the console, and the game goes on without it.
Query readQuery() {
    Query q;
    q.autoplay = queryValue("autoplay").has_value();
    if (std::optional<std::string> song = queryValue("song")) {
        if (şarkıBul(*song))
            q.song = *song;
        else
            std::fprintf(stderr,
                         "page: ?song=%s names no song (cradles, running, reactive, you, titan, freakshow)\n",
                         song->substr(0, 40).c_str());
    }
    if (std::optional<std::string> url = queryValue("replay")) {
        // A relative address is the page's own origin; of the absolute ones only HTTP's.
        size_t scheme = url->find(':'), path = url->find_first_of("/?#");
        if (url->empty() || (scheme < path && !url->starts_with("http://") && !url->starts_with("https://")))
            std::fprintf(stderr,
                         "page: ?replay takes the address of a replay file, over http:// or https://\n");
        else
            q.replayUrl = *url;
    }
    if (!q.replayUrl.empty() && (q.autoplay || !q.song.empty())) {
        std::fprintf(stderr, "page: ?replay shows a recorded run: ?song and ?autoplay are left out\n");
        q.autoplay = false;
        q.song.clear();
    }
    if (std::optional<std::string> url = queryValue("version-url")) {
        if (url->starts_with("http://") || url->starts_with("https://"))
            q.versionUrl = *url;
        else
            std::fprintf(stderr, "page: ?version-url takes an http:// or https:// address\n");
    }
    if (std::optional<std::string> url = queryValue("board")) {
        if (url->starts_with("http://") || url->starts_with("https://"))
            q.boardUrl = *url;
        else
            std::fprintf(stderr, "page: ?board takes an http:// or https:// address; the board is %s\n",
                         q.boardUrl.c_str());
    }
    return q;
}

class Game {
public:
    Game(tb::WebPage& page, tb::GlRenderer& renderer, Query query)
        : page_(page),
          renderer_(renderer),
          query_(std::move(query)),
          sink_(stdout),
          services_(renderer, true, query_.boardUrl) {}

    void start();
    void frame();
    std::string state() { return tb::stateLine(watch_ ? *watch_->engine() : *engine_, services_.store()); }

private:
    const tb::Clip* songClip(const tb::GameObject& g);
    bool click(tb::GameObject* g);
    // The canvas on the page, in CSS pixels, laid out against the screen's safe area.
    tb::CanvasFit fit() const;
    tb::Button* buttonAt(float x, float y);
    void handle(const tb::WebPage::Event& e);
    void followPlay();
    void fetchSong(const tb::GameObject* pointed);
    void followSongs();
    void runScript();
    void traceControls();
    void adaptScale(double frameStart);
    void fitCanvas();
    // The play scene on a new engine, over the page's services.
    void makeEngine();
    // A replay shown in place of the game: fetched for ?replay or by WATCH,
    // started once the first screen was tapped and its song's piece decoded.
    void followReplay();
    void watch(tb::Replay replay);
    void showWatch(float wallDt);
    void stopWatching();
    void cannotShow(std::string_view why);

    tb::WebPage& page_;
    tb::GlRenderer& renderer_;
    Query query_;
    tb::JsonLineSink sink_;
    tb::WebServices services_;
    // Each song's best run, kept in the page's storage and sent to the board.
    tb::BestRuns runs_{services_.runs()};
    std::unique_ptr<tb::AutoplayGyroscope> bot_;
    std::unique_ptr<tb::Engine> engine_;
    tb::CanvasWalker walker_;
    tb::PlayRules play_;
    tb::ControlsTrace controls_;
    bool touch_ = tb::WebPage::touchScreen();
    tb::ScreenEdges edges_;
    tb::RenderScale scale_{kFrameBudget};

    tb::NamedObject menupanel_{adlar::menupanel}, şarkıpanel_{adlar::şarkıpanel};
    // A song's control clicked before its piece was decoded: clicked for real once it is.
    tb::ObjRef waitingSong_;
    const tb::Clip* waitingClip_ = nullptr;
    bool menuDrawn_ = false;
    std::vector<std::string_view> script_;
    size_t scriptStep_ = 0;
    int scriptWait_ = 0;
    // The control under a held pointer; a press elsewhere drags the view.
    tb::ObjRef pressed_;
    bool held_ = false, mouseOver_ = false, screenOn_ = false;
    float pointerX_ = 0, pointerY_ = 0;
    double last_ = 0;

    tb::Http::Id replayFetch_ = 0;
    std::optional<tb::Replay> pendingReplay_;
    std::unique_ptr<tb::ReplayPlayer> watch_;
    double owed_ = 0;  // wall time not yet played of the replay shown
    bool watchEndSaid_ = false;
};

// The clip a song's control plays; none for any other control.
const tb::Clip* Game::songClip(const tb::GameObject& g) {
    for (const ŞarkıSatırı& ş : şarkılar)
        if (g.name == adlar::şarkıKontrolü(ş)) return &engine_->clip(ş.anahtar, ş.klipSüresi());
    return nullptr;
}

// A song starts with its piece decoded, so the music never lags the blocks:
// its control waits for the piece (the frames go on), then clicks.
bool Game::click(tb::GameObject* g) {
    if (!g || !g->activeInHierarchy()) return false;
    tb::Button* b = g->get<tb::Button>();
    if (!b) return false;
    if (const tb::Clip* clip = songClip(*g);
        clip && !services_.audio.ready(*clip) && !services_.audio.failed(*clip)) {
        services_.audio.prepare(*clip);
        if (waitingSong_.get() != g) tb::trace("wait", {{"control", g->name}, {"for", clip->source}});
        waitingSong_ = *g;
        waitingClip_ = clip;
        return true;
    }
    waitingSong_ = tb::ObjRef();
    runs_.clicking(*engine_, g->name);
    engine_->queueClick(*b);
    tb::trace("click", {{"name", g->name}});
    return true;
}

tb::CanvasFit Game::fit() const {
    double w, h;
    page_.cssSize(w, h);
    return tb::CanvasFit::of(float(w), float(h), edges_);
}

tb::Button* Game::buttonAt(float x, float y) {
    tb::CanvasFit f = fit();
    return walker_.buttonAt(*engine_, f, f.canvasX(x), f.canvasY(y));
}

void Game::handle(const tb::WebPage::Event& e) {
    using Kind = tb::WebPage::Event::Kind;
    switch (e.kind) {
        case Kind::Down:
            held_ = true;
            pointerX_ = e.x, pointerY_ = e.y;
            mouseOver_ = !e.touch;
            if (tb::Button* b = buttonAt(e.x, e.y)) pressed_ = b->gameObject();
            break;
        case Kind::Move:
            if (held_ && !pressed_.get()) services_.device.queueDrag(e.x - pointerX_, e.y - pointerY_);
            pointerX_ = e.x, pointerY_ = e.y;
            mouseOver_ = !e.touch;
            break;
        case Kind::Up: {
            tb::GameObject* was = pressed_.get();
            held_ = false;
            pressed_ = tb::ObjRef();
            mouseOver_ = !e.touch;
            if (was)
                if (tb::Button* b = buttonAt(e.x, e.y); b && &b->gameObject() == was) click(was);
            break;
        }
        case Kind::Cancel:
            held_ = false;
            pressed_ = tb::ObjRef();
            break;
        case Kind::Key: {
            std::string_view key = e.key.data();
            // R and M belong to the page, not to the game: they work on every screen.
            if (key == "r" || key == "R") {
                services_.device.recentre();
            } else if (key == "m" || key == "M") {
                services_.toggleMute();
            } else if (walker_.modal(*engine_)) {
                // A modal screen takes the keys too: none reaches the game behind it.
                break;
            } else if (key == "Escape") {
                click(play_.pauseToggle(*engine_));
            }
            services_.device.queueKey(key);
            break;
        }
        case Kind::Hidden:
            // Looking away from the game pauses it.
            click(play_.pauseInPlay(*engine_));
            break;
        case Kind::Orientation: services_.device.queueOrientation(e.orientation, e.screenAngle); break;
    }
}

void Game::followPlay() {
    if (play_.songStarted(*engine_)) services_.device.recentre();
    // The screen stays awake while a song plays, as the game asks; paused, it may sleep.
    bool awake = play_.playing(*engine_) && services_.device.screenKeptOn();
    if (awake != screenOn_) {
        screenOn_ = awake;
        page_.keepScreenOn(screenOn_);
    }
}

// A song's piece is fetched (not yet decoded) once its control is under the
// mouse or a finger, just before a click; nothing is fetched for the list.
void Game::fetchSong(const tb::GameObject* pointed) {
    if (pointed)
        if (const tb::Clip* clip = songClip(*pointed)) services_.audio.fetch(*clip);
}

// A waiting song control clicks once its piece is decoded, unless the list has gone.
void Game::followSongs() {
    tb::GameObject* waiting = waitingSong_.get();
    if (!waiting) return;
    if (!waiting->activeInHierarchy()) {
        waitingSong_ = tb::ObjRef();
    } else if (services_.audio.ready(*waitingClip_) || services_.audio.failed(*waitingClip_)) {
        click(waiting);
    }
}

// ?song: one control a frame once the first screen is tapped, as a player would click them.
void Game::runScript() {
    if (scriptStep_ >= script_.size() || !tb_page_begun() || waitingSong_.get()) return;
    tb::GameObject* g = engine_->findAny(script_[scriptStep_]);
    bool optional = script_[scriptStep_] == adlar::kalibretamam;
    if (click(g) || (optional && (!g || !g->activeInHierarchy()))) {
        ++scriptStep_;
        scriptWait_ = 0;
    } else if (++scriptWait_ == 120) {
        std::fprintf(stderr, "page: the control \"%s\" was never shown\n",
                     std::string(script_[scriptStep_]).c_str());
    }
}

void Game::traceControls() { controls_.follow(*engine_, walker_, fit(), sink_); }

// The frame's own work, its draws finished: the wait for the display, which
// the browser makes after the frame returns, is left out.
void Game::adaptScale(double frameStart) {
    renderer_.finish();
    if (!scale_.add(tb::WebPage::now() - frameStart)) return;
    renderer_.setSceneScale(scale_.scale());
    tb::trace("renderscale", {{"scale", scale_.scale()}});
}

void Game::makeEngine() {
    engine_ = std::make_unique<tb::Engine>(services_.services(), 1);
    engine_->onSceneLoaded = [this](std::string_view name) {
        // Before the recentre: the attitude the scene's start read.
        runs_.sceneLoaded(*engine_);
        services_.device.sceneLoaded();
        tb::trace("scene", {{"name", name}});
    };
    services_.makeClips(*engine_);
    // A page cannot close its tab: no QUIT.
    sahneyiKaydet(
        *engine_,
        {.kalibreİpucu = touch_ ? "Hold the phone up and turn it to aim the blade (or drag the view)."
                                : "Drag the view with the mouse to aim the blade. Esc pauses.",
         .dokunmatik = touch_,
         .çıkış = false,
         .versiyonAdresi = query_.versionUrl,
         .alıştırma = query_.song.empty() && !query_.autoplay && query_.replayUrl.empty(),
         .alıştırmaİpucu = touch_ ? "Turn the phone to swing the blade through the block (or drag)."
                                  : "Drag the view to swing the blade through the block. Esc skips.",
         .dünyaTahtası = true});
    engine_->loadSceneNow(oyunSahnesi);
}

void Game::start() {
    tb::setTraceSink(&sink_);
    if (query_.autoplay) {
        bot_ = std::make_unique<tb::AutoplayGyroscope>(1);
        services_.device.setGyroscopeSource(*bot_);
    }
    makeEngine();
    if (const ŞarkıSatırı* ş = şarkıBul(query_.song)) {
        script_ = {adlar::kalibretamam, adlar::play, adlar::şarkıKontrolü(*ş)};
        // Chosen already: its piece is on its way before the first tap.
        services_.audio.prepare(engine_->clip(ş->anahtar, ş->klipSüresi()));
    }
    if (!query_.replayUrl.empty())
        replayFetch_ =
            services_.http().send({.url = query_.replayUrl, .quiet = true, .mostBody = kMostFetchedReplay});
    last_ = tb::WebPage::now();
}

// Outside input: a file that does not come or does not read is said, and the
// game goes on to its menu.
void Game::followReplay() {
    if (replayFetch_) {
        const tb::HttpResponse* r = services_.http().response(replayFetch_);
        if (!r) return;
        tb::Replay replay;
        std::string why;
        if (r->networkError)
            why =
                "it could not be fetched (no answer, another origin that does not allow this page, or over 1 "
                "MiB)";
        else if (r->status != 200)
            why = "its address answered HTTP " + std::to_string(r->status);
        else
            why = tb::decodeReplay(
                std::span(reinterpret_cast<const uint8_t*>(r->body.data()), r->body.size()), replay);
        services_.http().release(replayFetch_);
        replayFetch_ = 0;
        if (!why.empty()) {
            cannotShow(why);
            return;
        }
        pendingReplay_ = std::move(replay);
    }
    if (!pendingReplay_ || !tb_page_begun()) return;
    // The song's piece decoded first, so the music goes with the blocks.
    if (const ŞarkıSatırı* ş = şarkıBul(pendingReplay_->song)) {
        const tb::Clip& clip = engine_->clip(ş->anahtar, ş->klipSüresi());
        if (!services_.audio.ready(clip) && !services_.audio.failed(clip)) {
            services_.audio.prepare(clip);
            return;
        }
    }
    tb::Replay replay = std::move(*pendingReplay_);
    pendingReplay_.reset();
    watch(std::move(replay));
}

void Game::cannotShow(std::string_view why) {
    std::string said = "Cannot show the replay: " + std::string(why);
    std::fprintf(stderr, "page: cannot show the replay: %s\n", std::string(why).c_str());
    tb_page_notice(said.c_str());
    // To the main menu once the first screen is tapped.
    script_ = {adlar::kalibretamam};
    scriptStep_ = 0;
}

void Game::watch(tb::Replay replay) {
    engine_.reset();
    pressed_ = waitingSong_ = tb::ObjRef();
    waitingClip_ = nullptr;
    held_ = false;
    watch_ = std::make_unique<tb::ReplayPlayer>();
    tb::ReplayShow show{.renderer = &renderer_,
                        .particles = &renderer_.effects(),
                        .audio = &services_.audio,
                        .made = [this](tb::Engine& e) { services_.makeClips(e); }};
    owed_ = 0;
    watchEndSaid_ = false;
    std::string song = replay.song;
    if (std::string why = watch_->start(std::move(replay), show); !why.empty()) {
        stopWatching();
        cannotShow(why);
        return;
    }
    // The runs before the one shown, played unseen.
    watch_->skipToRun();
    tb::trace("replay", {{"event", "start"}, {"song", song}});
}

// The recorded frames as the wall's time reaches them; the end panel stays once it shows.
void Game::showWatch(float wallDt) {
    if (!tb::stepByWall(*watch_, owed_, wallDt)) renderer_.render(*watch_->engine());
    if (watch_->over() && !watchEndSaid_) {
        watchEndSaid_ = true;
        tb::traceReplayEnd(*watch_);
    }
}

// A fresh game's first screen, as after a reload.
void Game::stopWatching() {
    watch_.reset();
    freshProcess();
    makeEngine();
}

void Game::fitCanvas() {
    int dw, dh;
    page_.fitDrawable(dw, dh);
    renderer_.setViewport(dw, dh);
    // The safe area may change with the page's size, or alone (the phone turned end over end).
    tb::WebPage::Insets safe = page_.safeArea();
    edges_ = {float(safe.left), float(safe.right), float(safe.top), float(safe.bottom),
              touch_ ? kTouchTarget : 0};
    double cw, ch;
    page_.cssSize(cw, ch);
    renderer_.setScreenEdges(edges_.scaled(cw > 0 ? float(dw / cw) : 1));
}

void Game::frame() {
    double frameStart = tb::WebPage::now();
    tb::WebPage::Event e;
    while (page_.pollEvent(e)) {
        using Kind = tb::WebPage::Event::Kind;
        // A replay takes no input: a key or a tap leaves it for a fresh game.
        if (!watch_)
            handle(e);
        else if (e.kind == Kind::Key || e.kind == Kind::Up)
            stopWatching();
    }
    fitCanvas();
    if (watch_) {
        double now = tb::WebPage::now();
        renderer_.setPointer({}, {});
        showWatch(float(now - last_));
        last_ = now;
        adaptScale(frameStart);
        return;
    }
    tb::GameObject* over = nullptr;
    if (mouseOver_ && !held_)
        if (tb::Button* b = buttonAt(pointerX_, pointerY_)) over = &b->gameObject();
    tb::ObjectId hovered = over ? over->id() : tb::ObjectId{};
    tb::GameObject* down = pressed_.get();
    renderer_.setPointer(hovered, down ? down->id() : tb::ObjectId{});
    fetchSong(down ? down : over);

    if (engine_->time().frameCount > 0) runScript();
    double now = tb::WebPage::now();
    float dt = engine_->time().frameCount == 0 ? kFirstFrame : float(now - last_);
    last_ = now;
    if (bot_) bot_->step(*engine_, dt);
    engine_->frame(dt);
    runs_.frameDone(*engine_, dt, services_.online());
    followPlay();
    followSongs();
    traceControls();
    if (!menuDrawn_ && menupanel_.shown(*engine_)) {
        // The main menu is on the canvas once this frame's drawing returns to the browser.
        menuDrawn_ = true;
        tb::trace("menu", {{"ms", emscripten_get_now()}});
    }
    if (engine_->time().frameCount == 1) services_.fetchEffects(*engine_);
    adaptScale(frameStart);
    if (std::optional<tb::Replay> run = tb::takeWatchedRun(services_.online(), stderr, "page"))
        pendingReplay_ = std::move(*run);
    followReplay();
}

std::unique_ptr<tb::WebPage> page;
std::unique_ptr<tb::GlRenderer> renderer;
std::unique_ptr<Game> game;

}  // namespace

// The runner's state line, for the page's window.tembriloState().
extern "C" EMSCRIPTEN_KEEPALIVE const char* tembrilo_state() {
    static std::string line;
    line = game ? game->state() : "null";
    return line.c_str();
}

int main() {
    std::string why;
    page = tb::WebPage::open("#canvas", why);
    if (page) renderer = tb::GlRenderer::create(kFonts, why);
    if (!renderer) {
        std::fprintf(stderr, "tembrilo: %s\n", why.c_str());
        return 1;
    }
    game = std::make_unique<Game>(*page, *renderer, readQuery());
    game->start();
    tb::WebPage::run([] { game->frame(); });
    return 0;
}
