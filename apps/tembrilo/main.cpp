// tembrilo: the game in a window. SDL2 for the window and input, OpenGL for
// the picture, the settings store on disk, the real play scene.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "apps/common/autoplay.h"
#include "apps/common/best_runs.h"
#include "apps/common/cli.h"
#include "apps/common/controls_line.h"
#include "apps/common/json_trace.h"
#include "apps/common/play_rules.h"
#include "apps/common/replay_keeper.h"
#include "apps/common/replay_run.h"
#include "apps/common/window_services.h"
#include "apps/tembrilo/allocations.h"
#include "backends/gl/canvas.h"
#include "backends/gl/gl_renderer.h"
#include "backends/gl/render_scale.h"
#include "backends/sdl/sdl_window.h"
#include "backends/sqlite/sqlite_memory.h"
#include "backends/sqlite/sqlite_store.h"
#include "backends/sqlite/sqlite_syncs.h"
#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "platform/ui.h"
#include "scene/names.h"
#include "scene/sahne.h"

namespace {

constexpr const char* kUsage =
    "usage: tembrilo [OPTIONS]\n"
    "  --fullscreen        start full screen (F11 toggles)\n"
    "  --seed N            seed of the game's random stream, 0 to 2^64 - 1 (default 1)\n"
    "  --data-dir DIR      where settings and bests are kept (default "
    "$XDG_DATA_HOME/tembrilo)\n"
    "  --autoplay          the bot plays\n"
    "  --song KEY          go straight to a song: cradles running reactive you titan freakshow\n"
    "  --no-practice       no practice after the first screen (--song and --autoplay have none either)\n"
    "  --trace             event lines (JSON) on standard error\n"
    "  --screenshot FILE   write the picture after the last frame as PNG and quit (with --frames)\n"
    "  --frames N          quit after N frames (1 to 1000000)\n"
    "  --fixed-dt S        every frame lasts S seconds of game time (up to 1/3), vsync off (for tests)\n"
    "  --music-dir DIR     your own music: DIR/KEY.ogg (.mp3, .flac, .wav) replaces that song's piece\n"
    "  --volume N          music and effects volume 0 to 100 for this run (M mutes and unmutes)\n"
    "  --sensitivity X     the mouse's turn, 0.25 to 4 times the usual, for this run\n"
    "  --invert-y          moving the mouse up looks down, for this run\n"
    "  --version-url URL   the version page to check against (default the build's)\n"
    "  --board-url URL     the online board the leaderboard submits to (default the build's)\n"
    "  --no-open           open no address the game asks for (the store listing); --trace still shows it\n"
    "  --frame-stats FILE  write each frame's processor and wall times to FILE\n"
    "  --render-scale S    draw the 3D scene at S (0.5 to 1) of the window's size, fixed (for tests)\n"
    "  --frame-budget MS   the frame time the scene's scale adapts to (default a frame at the\n"
    "                      display's rate); with --fixed-dt the scale adapts only when this is given\n"
    "  --replay FILE       show the run FILE holds as it was played, to its end panel; a key or a\n"
    "                      click leaves it for the menu (with --fixed-dt, a recorded frame a frame)\n";

constexpr double kShortestFrame = 1.0 / 250;
// The most frames --frames asks for: over four hours at 60 frames a second.
constexpr long long kMostFrames = 1'000'000;

struct Options {
    bool fullscreen = false, autoplay = false, trace = false, noOpen = false, noPractice = false;
    uint64_t seed = 1;
    std::string dataDir, song, screenshot, musicDir, versionUrl, frameStats, replay;
    std::string boardUrl = TEMBRILO_BOARD_URL;
    long long frames = -1;
    int volume = -1;
    float sensitivity = -1;
    bool invertY = false;
    double fixedDt = 0;
    // A fixed scale of the 3D scene (0: none), and the budget it adapts to in seconds (0: the display's).
    float renderScale = 0;
    double frameBudget = 0;
    // With a fixed frame time nothing waits for the display.
    bool vsync() const { return fixedDt <= 0; }
    // The scale adapts unless it is fixed; with a fixed frame time only when asked.
    bool adaptive() const { return renderScale == 0 && (vsync() || frameBudget > 0); }
};

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "tembrilo: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

// A song's key to the control that starts it.
const char* songControl(std::string_view key) {
    const ŞarkıSatırı* ş = şarkıBul(key);
    return ş ? adlar::şarkıKontrolü(*ş).data() : nullptr;
}

Options parse(int argc, char** argv) {
    Options o;
    bool haveDataDir = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--fullscreen") {
            o.fullscreen = true;
        } else if (a == "--seed") {
            std::string v = value();
            if (!tb::parseSeed(v, o.seed))
                usageError("--seed takes a whole number from 0 to 18446744073709551615, not " +
                           tb::quoted(v));
        } else if (a == "--data-dir") {
            o.dataDir = value();
            haveDataDir = true;
            if (o.dataDir.empty()) usageError("--data-dir needs a folder");
        } else if (a == "--autoplay") {
            o.autoplay = true;
        } else if (a == "--song") {
            o.song = value();
            if (!songControl(o.song)) usageError("no song \"" + o.song + "\"");
        } else if (a == "--no-practice") {
            o.noPractice = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--screenshot") {
            o.screenshot = value();
            if (o.screenshot.empty()) usageError("--screenshot needs a file name");
        } else if (a == "--frames") {
            std::string v = value();
            if (!tb::parseInt64(v, o.frames) || o.frames < 1 || o.frames > kMostFrames)
                usageError("--frames takes a count from 1 to " + std::to_string(kMostFrames) + ", not " +
                           tb::quoted(v));
        } else if (a == "--fixed-dt") {
            std::string v = value();
            if (!tb::parseDouble(v, o.fixedDt) || !(o.fixedDt > 0 && float(o.fixedDt) <= tb::Time::maxFrame))
                usageError("--fixed-dt takes seconds above 0 and up to 1/3 (the longest frame), not " +
                           tb::quoted(v));
        } else if (a == "--music-dir") {
            o.musicDir = value();
            std::error_code ec;
            if (!std::filesystem::is_directory(o.musicDir, ec))
                usageError("--music-dir needs a folder, not " + tb::quoted(o.musicDir));
        } else if (a == "--volume") {
            std::string v = value();
            long long n = -1;
            if (!tb::parseInt64(v, n) || n < 0 || n > 100)
                usageError("--volume takes a whole number from 0 to 100, not " + tb::quoted(v));
            o.volume = int(n);
        } else if (a == "--sensitivity") {
            std::string v = value();
            double x = 0;
            if (!tb::parseDouble(v, x) || !(x >= 0.25 && x <= 4))
                usageError("--sensitivity takes a factor from 0.25 to 4, not " + tb::quoted(v));
            o.sensitivity = float(x);
        } else if (a == "--invert-y") {
            o.invertY = true;
        } else if (a == "--version-url") {
            o.versionUrl = value();
            if (!o.versionUrl.starts_with("http://") && !o.versionUrl.starts_with("https://"))
                usageError("--version-url takes an http:// or https:// address, not " +
                           tb::quoted(o.versionUrl));
        } else if (a == "--board-url") {
            o.boardUrl = value();
            if (!o.boardUrl.starts_with("http://") && !o.boardUrl.starts_with("https://"))
                usageError("--board-url takes an http:// or https:// address, not " + tb::quoted(o.boardUrl));
        } else if (a == "--no-open") {
            o.noOpen = true;
        } else if (a == "--frame-stats") {
            o.frameStats = value();
            if (o.frameStats.empty()) usageError("--frame-stats needs a file name");
        } else if (a == "--render-scale") {
            std::string v = value();
            double x = 0;
            if (!tb::parseDouble(v, x) || !(x >= tb::GlRenderer::kLeastSceneScale && x <= 1))
                usageError("--render-scale takes a share of the window from 0.5 to 1, not " + tb::quoted(v));
            o.renderScale = float(x);
        } else if (a == "--frame-budget") {
            std::string v = value();
            double ms = 0;
            if (!tb::parseDouble(v, ms) || !(ms >= 0.1 && ms <= 1000))
                usageError("--frame-budget takes milliseconds from 0.1 to 1000, not " + tb::quoted(v));
            o.frameBudget = ms / 1000;
        } else if (a == "--replay") {
            o.replay = value();
            if (o.replay.empty()) usageError("--replay needs a file name");
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            usageError("unknown option " + a);
        }
    }
    if (!o.screenshot.empty() && o.frames < 0) usageError("--screenshot needs --frames N");
    if (!o.replay.empty() && (o.autoplay || !o.song.empty()))
        usageError("--replay shows a recorded run: it takes neither --autoplay nor --song");
    if (o.renderScale > 0 && o.frameBudget > 0)
        usageError("--render-scale fixes the scene's scale and --frame-budget adapts it: give one of them");
    if (!haveDataDir) o.dataDir = tb::defaultDataDir();
    return o;
}

// Each frame's times, one line a frame, in microseconds: the bot's step, the
// engine's frame without the renderer, the renderer gathering what to draw
// and making the draws (processor time of this thread), and the whole
// frame's wall time, the buffer swap included. Ours is engine + prepare.
// Last, the share of the window's size the 3D scene was drawn at.
// With TEMBRILO_LAUNCHED_AT (nanoseconds of CLOCK_MONOTONIC when a launcher
// started the game) a line "# first_frame_us" says when the first frame was shown.
class FrameStats {
public:
    bool open(const std::string& path, std::string& why) {
        file_ = std::fopen(path.c_str(), "w");
        if (!file_) {
            why = "cannot write the frame statistics to " + tb::quoted(path) + ": " + std::strerror(errno);
            return false;
        }
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
        std::fputs(
            "frame\tbot_us\tengine_us\tprepare_us\tsubmit_us\tours_us\twall_us\tallocs\tsqlite_heap\tsyncs\t"
            "playing\tscale\n",
            file_);
        return true;
    }
    ~FrameStats() {
        if (file_) std::fclose(file_);
    }
    explicit operator bool() const { return file_ != nullptr; }
    void shown() {
        const char* at = std::getenv("TEMBRILO_LAUNCHED_AT");
        if (!file_ || !at) return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        double us = (double(now.tv_sec) * 1e9 + double(now.tv_nsec) - std::strtod(at, nullptr)) * 1e-3;
        std::fprintf(file_, "# first_frame_us\t%.1f\n", us);
    }
    // What a frame did that it should not in play: heap allocations of ours
    // and SQLite's, and disk syncs on this thread.
    struct Counts {
        uint64_t allocs = 0, sqliteHeap = 0, syncs = 0;
        static Counts now() {
            return {tb::allocationsCounted(), tb::sqlitememory::counts().heap,
                    tb::sqlitesyncs::onGameThread()};
        }
    };
    void add(long long frame, double bot, double engine, tb::GlRenderer::Times render, double wall,
             const Counts& before, bool playing, float scale) {
        double us = 1e6, rest = engine - render.prepare - render.submit;
        Counts after = Counts::now();
        std::fprintf(file_, "%lld\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%llu\t%llu\t%llu\t%d\t%.2f\n", frame,
                     bot * us, rest * us, render.prepare * us, render.submit * us,
                     (rest + render.prepare) * us, wall * us,
                     (unsigned long long)(after.allocs - before.allocs - render.submitAllocations),
                     (unsigned long long)(after.sqliteHeap - before.sqliteHeap),
                     (unsigned long long)(after.syncs - before.syncs), playing ? 1 : 0, double(scale));
    }

private:
    std::FILE* file_ = nullptr;
};

class Game {
public:
    Game(const Options& options, tb::SdlWindow& window, tb::GlRenderer& renderer)
        : options_(options), window_(window), renderer_(renderer), sink_(stderr) {}

    int run();

private:
    // Runs a control's handlers at the start of the next frame, as a click would.
    bool click(tb::GameObject* g);
    void handle(const tb::WindowEvent& e);
    // The canvas in the window, in window pixels.
    tb::CanvasFit fit() const;
    tb::Button* buttonAt(int x, int y);
    void followPlay();
    bool navigate(std::string_view key);
    void typing(std::string_view key);
    void traceControls();
    bool runScript();
    void swapAndAdapt(double frameStart);
    // The play scene on a new engine, over the window's services.
    void makeEngine();
    // A replay shown in place of the game, and back to a fresh game after it.
    void watch(tb::Replay replay);
    void watchFetched();
    void stopWatching();
    void showWatch(float wallDt);

    const Options& options_;
    tb::SdlWindow& window_;
    tb::GlRenderer& renderer_;
    tb::JsonLineSink sink_;
    std::unique_ptr<tb::WindowServices> services_;
    std::unique_ptr<tb::AutoplayGyroscope> bot_;
    std::unique_ptr<tb::Engine> engine_;
    tb::CanvasWalker walker_;
    tb::PlayRules play_;
    tb::ControlsTrace controls_;

    tb::ObjRef pressed_, focused_;
    FrameStats stats_;
    std::optional<tb::RenderScale> scale_;
    bool running_ = true;
    std::vector<const char*> script_;
    size_t scriptStep_ = 0;
    int scriptWait_ = 0;

    std::unique_ptr<tb::ReplayKeeper> keeper_;
    std::unique_ptr<tb::BestRuns> runs_;
    std::unique_ptr<tb::ReplayPlayer> watch_;
    double owed_ = 0;  // wall time not yet played of the replay shown
    bool watchEndSaid_ = false;
};

bool Game::click(tb::GameObject* g) {
    if (!g || !g->activeInHierarchy()) return false;
    tb::Button* b = g->get<tb::Button>();
    if (!b) return false;
    runs_->clicking(*engine_, g->name);
    engine_->queueClick(*b);
    tb::trace("click", {{"name", g->name}});
    return true;
}

tb::CanvasFit Game::fit() const {
    int w, h;
    window_.size(w, h);
    return tb::CanvasFit::of(float(w), float(h));
}

tb::Button* Game::buttonAt(int x, int y) {
    tb::CanvasFit f = fit();
    return walker_.buttonAt(*engine_, f, f.canvasX(float(x) + 0.5f), f.canvasY(float(y) + 0.5f));
}

void Game::handle(const tb::WindowEvent& e) {
    using Kind = tb::WindowEvent::Kind;
    if (watch_) {
        // A replay takes no input: a key or a click leaves it (F11 still toggles full screen).
        if (e.kind == Kind::Quit) running_ = false;
        if (e.kind == Kind::Key && std::string_view(e.key.data()) == "F11")
            window_.toggleFullscreen();
        else if (e.kind == Kind::Key || (e.kind == Kind::MouseUp && e.button == 1))
            stopWatching();
        return;
    }
    switch (e.kind) {
        case Kind::Quit: running_ = false; break;
        case Kind::Key: {
            std::string_view key = e.key.data();
            if (services_->textInput.active()) {
                typing(key);
                break;
            }
            // F11, M and R belong to the window, not to the game: they work on every screen.
            if (key == "F11") {
                window_.toggleFullscreen();
            } else if (key == "M" || key == "m") {
                services_->sound().toggleMute();
            } else if (key == "R" || key == "r") {
                services_->device.recentre();
            } else if (navigate(key)) {
                break;
            } else if (walker_.modal(*engine_)) {
                // A modal screen takes the keys too: none reaches the game behind it.
                break;
            } else if (key == "Escape") {
                click(play_.pauseToggle(*engine_));
            }
            services_->device.queueKey(key);
            break;
        }
        case Kind::Text: services_->textInput.type(e.key.data()); break;
        case Kind::MouseMove:
            if (window_.relativeMouse()) services_->device.queueMouseMotion(e.dx, e.dy);
            break;
        case Kind::MouseDown:
            // A click leaves a field; one on the field itself takes the keyboard again.
            services_->textInput.finish();
            if (e.button == 1 && !window_.relativeMouse())
                if (tb::Button* b = buttonAt(e.x, e.y)) pressed_ = b->gameObject();
            break;
        case Kind::MouseUp:
            if (e.button == 1) {
                tb::GameObject* held = pressed_.get();
                pressed_ = tb::ObjRef();
                if (held && !window_.relativeMouse())
                    if (tb::Button* b = buttonAt(e.x, e.y); b && &b->gameObject() == held) click(held);
            }
            break;
        case Kind::FocusLost:
            // Looking away from the game pauses it.
            click(play_.pauseInPlay(*engine_));
            break;
        case Kind::Resized: break;
        case Kind::Sensors: services_->device.setSensors(e.controllerGyro, window_.deviceGyro()); break;
        case Kind::Rate: services_->device.queueRate({e.rate[0], e.rate[1], e.rate[2]}, e.dt); break;
        case Kind::Button: {
            std::string_view b = e.key.data();
            // A controller cannot type: any of its buttons leaves a field.
            services_->textInput.finish();
            if (b == "start") {
                // Start pauses and resumes, as Escape does.
                click(play_.pauseToggle(*engine_));
            } else {
                navigate(b == "a"         ? "Return"
                         : b == "dpup"    ? "Up"
                         : b == "dpdown"  ? "Down"
                         : b == "dpleft"  ? "Left"
                         : b == "dpright" ? "Right"
                                          : "");
            }
            break;
        }
    }
}

// While a field has the keyboard every key is the field's: Backspace takes a
// character off, Enter and Escape leave it, and the rest come as text.
void Game::typing(std::string_view key) {
    if (key == "Backspace")
        services_->textInput.backspace();
    else if (key == "Return" || key == "Keypad Enter" || key == "Escape")
        services_->textInput.finish();
}

// The arrow keys and Enter, or a controller's d-pad and A, move a focus
// between the controls a click could reach and click the focused one.
bool Game::navigate(std::string_view key) {
    int dx = key == "Left" ? -1 : key == "Right" ? 1 : 0, dy = key == "Up" ? 1 : key == "Down" ? -1 : 0;
    bool enter = key == "Return" || key == "Keypad Enter";
    if (!dx && !dy && !enter) return false;
    const auto& shown = walker_.controls(*engine_, fit());
    size_t at = tb::CanvasWalker::kNone;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i].object == focused_.get()) at = i;
    if (enter) {
        if (at != tb::CanvasWalker::kNone) click(shown[at].object);
        return true;
    }
    size_t next = tb::CanvasWalker::neighbour(shown, at, dx, dy);
    if (next != tb::CanvasWalker::kNone) focused_ = *shown[next].object;
    return true;
}

// --song: one control a frame, as a player would click them.
bool Game::runScript() {
    if (scriptStep_ >= script_.size()) return true;
    tb::GameObject* g = engine_->findAny(script_[scriptStep_]);
    bool optional = std::string_view(script_[scriptStep_]) == adlar::kalibretamam;
    if (click(g) || (optional && (!g || !g->activeInHierarchy()))) {
        ++scriptStep_;
        scriptWait_ = 0;
        return true;
    }
    if (++scriptWait_ > 120) {
        std::fprintf(stderr, "tembrilo: the control \"%s\" was never shown\n", script_[scriptStep_]);
        return false;
    }
    return true;
}

// In play and in the practice the mouse steers; elsewhere it is a pointer.
// Settled right after a frame, before its controls are traced, so a click
// that follows the trace never meets the mouse still captured.
void Game::followPlay() {
    if (play_.songStarted(*engine_)) services_->device.recentre();
    // A modal panel over play (an advert that loaded after the song started)
    // wants the pointer: the mouse steers again once it is gone.
    bool steer = play_.playing(*engine_) && !options_.autoplay && !walker_.modal(*engine_);
    window_.setRelativeMouse(steer);
    services_->device.setSteering(steer);
    if (steer) pressed_ = tb::ObjRef();
}

// What a frame took, its draws done, without waiting for the display: with
// vsync the swap waits, so the time is taken when the draws are finished;
// without, the swap is part of the frame.
void Game::swapAndAdapt(double frameStart) {
    if (!scale_) {
        window_.swap();
        return;
    }
    if (options_.vsync()) renderer_.finish();
    double drawn = tb::SdlWindow::now();
    window_.swap();
    double took = (options_.vsync() ? drawn : tb::SdlWindow::now()) - frameStart;
    if (!scale_->add(took)) return;
    renderer_.setSceneScale(scale_->scale());
    tb::trace("renderscale", {{"scale", scale_->scale()}});
}

void Game::makeEngine() {
    pressed_ = focused_ = tb::ObjRef();
    play_ = tb::PlayRules();
    engine_ = std::make_unique<tb::Engine>(services_->services(), options_.seed);
    engine_->onSceneLoaded = [this](std::string_view name) {
        // Before the recentre: the attitude the scene's start read.
        runs_->sceneLoaded(*engine_);
        // A fresh scene lines its surroundings up with the attitude at its start.
        services_->device.recentre();
        tb::trace("scene", {{"name", name}});
    };
    services_->sound().makeClips(*engine_);
    sahneyiKaydet(*engine_,
                  {.kalibreİpucu = "Aim with the mouse or a controller's gyroscope. Esc pauses, R recentres.",
                   .versiyonAdresi = options_.versionUrl,
                   .alıştırma = !options_.noPractice && options_.song.empty() && !options_.autoplay,
                   .alıştırmaİpucu = "Move the mouse to swing the blade through the block. Esc skips.",
                   .dünyaTahtası = true});
    engine_->loadSceneNow(oyunSahnesi);
}

void Game::watch(tb::Replay replay) {
    engine_.reset();
    pressed_ = focused_ = tb::ObjRef();
    window_.setRelativeMouse(false);
    services_->device.setSteering(false);
    watch_ = std::make_unique<tb::ReplayPlayer>();
    tb::ReplayShow show{.renderer = &renderer_,
                        .particles = &renderer_.effects(),
                        .audio = &services_->sound().backend(),
                        .made = [this](tb::Engine& e) { services_->sound().makeClips(e); }};
    owed_ = 0;
    watchEndSaid_ = false;
    std::string song = replay.song;
    if (std::string why = watch_->start(std::move(replay), show); !why.empty()) {
        std::fprintf(stderr, "tembrilo: cannot show the replay: %s\n", why.c_str());
        stopWatching();
        return;
    }
    // The runs before the one shown, played unseen.
    watch_->skipToRun();
    tb::trace("replay", {{"event", "start"}, {"song", song}});
}

void Game::watchFetched() {
    if (std::optional<tb::Replay> replay = tb::takeWatchedRun(services_->online(), stderr, "tembrilo"))
        watch(std::move(*replay));
}

void Game::stopWatching() {
    watch_.reset();
    freshProcess();
    makeEngine();
}

// The recorded frames as the wall's time reaches them (with --fixed-dt, one a
// frame); the end panel stays once it shows.
void Game::showWatch(float wallDt) {
    // With --fixed-dt, a recorded frame a window frame (tests).
    bool stepped = options_.fixedDt > 0 ? watch_->step() : tb::stepByWall(*watch_, owed_, wallDt);
    if (!stepped) renderer_.render(*watch_->engine());
    if (watch_->over() && !watchEndSaid_) {
        watchEndSaid_ = true;
        tb::traceReplayEnd(*watch_);
    }
}

void Game::traceControls() { controls_.follow(*engine_, walker_, fit(), sink_); }

int Game::run() {
    if (!options_.frameStats.empty()) {
        std::string why;
        if (!stats_.open(options_.frameStats, why)) {
            std::fprintf(stderr, "tembrilo: %s\n", why.c_str());
            return 1;
        }
        // Before the settings file opens: SQLite's pool first, then the file
        // system that counts its syncs on this thread.
        tb::sqlitememory::install();
        tb::sqlitesyncs::install();
        tb::countAllocationsOnThisThread();
        renderer_.setAllocationCounter(&tb::allocationsCounted);
    }
    if (options_.trace) tb::setTraceSink(&sink_);
    if (options_.renderScale > 0) renderer_.setSceneScale(options_.renderScale);
    if (options_.adaptive())
        scale_.emplace(options_.frameBudget > 0 ? options_.frameBudget : 1.0 / window_.refreshRate());
    keeper_ = std::make_unique<tb::ReplayKeeper>(options_.dataDir + "/replays");
    runs_ = std::make_unique<tb::BestRuns>(*keeper_);
    services_ = std::make_unique<tb::WindowServices>(
        tb::WindowSetup{
            .dataDir = options_.dataDir,
            .traced = options_.trace,
            .sound = {.musicDir = options_.musicDir},
            .overrides = {.volume = options_.volume,
                          .sensitivity = options_.sensitivity,
                          .invertY = options_.invertY},
            .openUrls = !options_.noOpen,
            .boardUrl = options_.boardUrl,
            .boardClock = tb::SdlWindow::now,
            // Installs with the same --seed still spread their retries apart.
            .boardSeed = options_.seed ^ (uint64_t(std::random_device{}()) << 32 | std::random_device{}()),
            .boardSong = tb::songBeingPlayed,
            // At start, before any frame: a run's upload left pending.
            .boardRun = [this](std::string_view song) { return runs_->keptBytes(song); }},
        renderer_);
    // A tablet's own sensor steers from the start; a controller, once plugged in.
    services_->device.setSensors(window_.controllerGyro(), window_.deviceGyro());
    if (options_.autoplay) {
        bot_ = std::make_unique<tb::AutoplayGyroscope>(options_.seed);
        services_->device.setGyroscopeSource(*bot_);
    }
    makeEngine();
    if (!options_.replay.empty()) {
        // Outside input: a file that does not read is said, and the game goes on.
        tb::Replay replay;
        std::string why;
        if (tb::readReplayFile(options_.replay, replay, why))
            watch(std::move(replay));
        else
            std::fprintf(stderr, "tembrilo: cannot show the replay: %s\n", why.c_str());
    }
    if (!options_.song.empty())
        script_ = {adlar::kalibretamam.data(), adlar::play.data(), songControl(options_.song)};

    double last = tb::SdlWindow::now();
    long long frames = 0;
    int status = 0;
    while (running_) {
        double frameStart = tb::SdlWindow::now();
        tb::WindowEvent e;
        while (window_.pollEvent(e)) handle(e);
        if (!running_) break;
        if (!watch_) watchFetched();
        if (watch_) {
            double now = tb::SdlWindow::now();
            float wall =
                options_.fixedDt > 0 ? float(options_.fixedDt) : float(frames == 0 ? 1.0 / 60 : now - last);
            last = now;
            int dw, dh;
            window_.drawableSize(dw, dh);
            renderer_.setViewport(dw, dh);
            renderer_.setPointer({}, {});
            showWatch(wall);
            ++frames;
            bool lastFrame = options_.frames > 0 && frames >= options_.frames;
            std::string why;
            if (lastFrame && !options_.screenshot.empty() &&
                !renderer_.screenshot(options_.screenshot, why)) {
                std::fprintf(stderr, "tembrilo: %s\n", why.c_str());
                status = 1;
            }
            swapAndAdapt(frameStart);
            if (lastFrame) break;
            if (options_.fixedDt <= 0 && tb::SdlWindow::now() - now < kShortestFrame)
                tb::SdlWindow::sleep(kShortestFrame - (tb::SdlWindow::now() - now));
            continue;
        }
        // Scripted clicks come one a frame, from the second on, as a person's would.
        if (frames > 0 && !runScript()) {
            status = 1;
            break;
        }

        int dw, dh;
        window_.drawableSize(dw, dh);
        renderer_.setViewport(dw, dh);
        tb::ObjectId hovered;
        // A screenshot shows the interface at rest, wherever the pointer happens to be.
        if (!window_.relativeMouse() && options_.screenshot.empty()) {
            int mx, my;
            window_.mousePosition(mx, my);
            if (tb::Button* b = buttonAt(mx, my)) hovered = b->gameObject().id();
        }
        // The keys' and the controller's focus shows as the pointer's does, while shown.
        tb::GameObject* focus = focused_.get();
        if (!hovered && focus && focus->activeInHierarchy()) hovered = focus->id();
        tb::GameObject* held = pressed_.get();
        renderer_.setPointer(hovered, held ? held->id() : tb::ObjectId{});

        double now = tb::SdlWindow::now();
        float dt =
            options_.fixedDt > 0 ? float(options_.fixedDt) : float(frames == 0 ? 1.0 / 60 : now - last);
        last = now;
        FrameStats::Counts counted = stats_ ? FrameStats::Counts::now() : FrameStats::Counts{};
        double cpuStart = tb::GlRenderer::threadSeconds();
        // A song's frames allocate nothing: the online board sends when it is over.
        services_->online().pause(play_.playing(*engine_));
        if (bot_) bot_->step(*engine_, dt);
        double botDone = tb::GlRenderer::threadSeconds();
        engine_->frame(dt);
        double engineDone = tb::GlRenderer::threadSeconds();
        runs_->frameDone(*engine_, dt, services_->online());
        ++frames;
        // Written when the frame is over, its swap included.
        struct Record {
            FrameStats& stats;
            long long frame;
            double start, bot, engine;
            tb::GlRenderer::Times render;
            FrameStats::Counts before;
            bool playing;
            float scale;
            ~Record() {
                if (stats)
                    stats.add(frame, bot, engine, render, tb::SdlWindow::now() - start, before, playing,
                              scale);
            }
        } record{stats_,
                 frames,
                 frameStart,
                 botDone - cpuStart,
                 engineDone - botDone,
                 renderer_.times(),
                 counted,
                 stats_ && play_.playing(*engine_),
                 renderer_.sceneScale()};
        if (services_->app.quitAsked()) break;
        followPlay();
        if (options_.trace) traceControls();
        bool lastFrame = options_.frames > 0 && frames >= options_.frames;
        if (lastFrame && !options_.screenshot.empty()) {
            std::string why;
            if (!renderer_.screenshot(options_.screenshot, why)) {
                std::fprintf(stderr, "tembrilo: %s\n", why.c_str());
                status = 1;
            }
        }
        // The last frame is shown too, so that a run of one frame shows one.
        swapAndAdapt(frameStart);
        if (frames == 1) {
            stats_.shown();
            services_->sound().openMenuPiece();
        }
        if (lastFrame) break;
        // Where the display gives no vsync, a frame still takes a few milliseconds.
        if (options_.fixedDt <= 0) {
            double spent = tb::SdlWindow::now() - now;
            if (spent < kShortestFrame) tb::SdlWindow::sleep(kShortestFrame - spent);
        }
    }
    watch_.reset();
    engine_.reset();
    services_.reset();
    runs_.reset();
    keeper_.reset();
    tb::setTraceSink(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    tb::WindowOptions wo;
    wo.fullscreen = options.fullscreen;
    wo.vsync = options.vsync();
    tb::SdlWindow::Failure failure;
    std::string why;
    std::unique_ptr<tb::SdlWindow> window = tb::SdlWindow::open(wo, failure, why);
    if (!window) {
        std::fprintf(stderr, "tembrilo: %s\n", why.c_str());
        return 1;
    }
    std::unique_ptr<tb::GlRenderer> renderer = tb::GlRenderer::create(tb::GlRenderer::Fonts{}, why);
    if (!renderer) {
        std::fprintf(stderr, "tembrilo: %s\n", why.c_str());
        return 1;
    }
    int status;
    {
        Game game(options, *window, *renderer);
        status = game.run();
    }
    renderer.reset();
    return status;
}
