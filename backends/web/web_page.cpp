#include "backends/web/web_page.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace tb {

struct WebPage::Impl {
    std::string canvas;
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;
    std::deque<Event> events;
    // The finger that acts as the pointer, until it lifts; -1 for none.
    long finger = -1;
    bool mouseHeld = false;
};

namespace {

WebPage::Impl* current = nullptr;

void push(WebPage::Event e) {
    // A page left in the background queues nothing the game would then read in one go.
    if (current && current->events.size() < 4096) current->events.push_back(e);
}

WebPage::Event pointer(WebPage::Event::Kind kind, long x, long y, bool touch) {
    WebPage::Event e;
    e.kind = kind;
    e.x = float(x);
    e.y = float(y);
    e.touch = touch;
    return e;
}

EM_BOOL onMouse(int type, const EmscriptenMouseEvent* m, void*) {
    using Kind = WebPage::Event::Kind;
    if (type == EMSCRIPTEN_EVENT_MOUSEDOWN) {
        if (m->button != 0) return EM_FALSE;
        current->mouseHeld = true;
        push(pointer(Kind::Down, m->targetX, m->targetY, false));
    } else if (type == EMSCRIPTEN_EVENT_MOUSEUP) {
        if (m->button != 0 || !current->mouseHeld) return EM_FALSE;
        current->mouseHeld = false;
        push(pointer(Kind::Up, m->targetX, m->targetY, false));
    } else {
        push(pointer(Kind::Move, m->targetX, m->targetY, false));
    }
    return EM_TRUE;
}

// One finger is the pointer; the others are ignored. Taking the touch also
// keeps the browser from making mouse events of it.
EM_BOOL onTouch(int type, const EmscriptenTouchEvent* t, void*) {
    using Kind = WebPage::Event::Kind;
    for (int i = 0; i < t->numTouches; ++i) {
        const EmscriptenTouchPoint& p = t->touches[i];
        if (!p.isChanged) continue;
        if (type == EMSCRIPTEN_EVENT_TOUCHSTART) {
            if (current->finger >= 0) continue;
            current->finger = p.identifier;
            push(pointer(Kind::Down, p.targetX, p.targetY, true));
        } else if (p.identifier == current->finger) {
            if (type == EMSCRIPTEN_EVENT_TOUCHMOVE) {
                push(pointer(Kind::Move, p.targetX, p.targetY, true));
            } else {
                current->finger = -1;
                push(pointer(type == EMSCRIPTEN_EVENT_TOUCHEND ? Kind::Up : Kind::Cancel, p.targetX,
                             p.targetY, true));
            }
        }
    }
    return EM_TRUE;
}

EM_BOOL onKey(int, const EmscriptenKeyboardEvent* k, void*) {
    if (k->repeat) return EM_FALSE;
    WebPage::Event e;
    e.kind = WebPage::Event::Kind::Key;
    std::strncpy(e.key.data(), k->key, e.key.size() - 1);
    push(e);
    // The browser keeps its own keys (reload, full screen, …).
    return EM_FALSE;
}

EM_BOOL onVisibility(int, const EmscriptenVisibilityChangeEvent* v, void*) {
    if (v->hidden) push({.kind = WebPage::Event::Kind::Hidden});
    return EM_FALSE;
}

EM_BOOL onBlur(int, const EmscriptenFocusEvent*, void*) {
    push({.kind = WebPage::Event::Kind::Hidden});
    return EM_FALSE;
}

// The orientation listener is the page's own: html5.h gives a reading with no
// values (a desktop's) as zeros, which is a real pose, and this Emscripten's
// screen angle is an index, not degrees. (Script, which the formatter would break.)
// clang-format off
EM_JS(void, tb_listen_orientation, (), {
    window.addEventListener('deviceorientation', function(e) {
        if (e.alpha === null && e.beta === null && e.gamma === null) return;
        var angle = 0;
        if (screen.orientation && typeof screen.orientation.angle === 'number') angle = screen.orientation.angle;
        else if (typeof window.orientation === 'number') angle = window.orientation;
        _tb_page_orientation(e.alpha || 0, e.beta || 0, e.gamma || 0, angle);
    });
});

// env() is read through an element of the page's own that pads itself by the
// insets; the page must ask for viewport-fit=cover, or they are all 0.
EM_JS(void, tb_safe_area, (double* out), {
    var probe = Module.tbSafeArea;
    if (!probe) {
        probe = Module.tbSafeArea = document.createElement('div');
        probe.style.cssText = 'position:fixed;left:0;top:0;width:0;height:0;visibility:hidden;pointer-events:none;' +
            'padding:env(safe-area-inset-top) env(safe-area-inset-right) env(safe-area-inset-bottom) ' +
            'env(safe-area-inset-left)';
        document.body.appendChild(probe);
    }
    var s = getComputedStyle(probe);
    var sides = [s.paddingLeft, s.paddingRight, s.paddingTop, s.paddingBottom];
    for (var i = 0; i < 4; ++i) HEAPF64[(out >> 3) + i] = parseFloat(sides[i]) || 0;
});

EM_JS(int, tb_touch_screen, (), {
    return window.matchMedia && window.matchMedia('(pointer: coarse)').matches ? 1 : 0;
});

// The lock goes when the page is hidden; it is asked for again when the page
// comes back while it is still wanted. Each outcome is a trace line.
EM_JS(void, tb_wake_lock, (int on), {
    var page = Module.tbWake || (Module.tbWake = {wanted: false, lock: null});
    var say = function(line) { out(JSON.stringify(line)); };
    var ask = function() {
        if (!navigator.wakeLock) return say({type: 'wakelock', held: false, why: 'no Screen Wake Lock API'});
        navigator.wakeLock.request('screen').then(function(lock) {
            if (!page.wanted) return lock.release();
            page.lock = lock;
            say({type: 'wakelock', held: true});
            lock.addEventListener('release', function() {
                if (page.lock === lock) page.lock = null;
            });
        }, function(e) {
            say({type: 'wakelock', held: false, why: String(e && e.name || e)});
        });
    };
    if (!page.listening) {
        page.listening = true;
        document.addEventListener('visibilitychange', function() {
            if (!document.hidden && page.wanted && !page.lock) ask();
        });
    }
    page.wanted = !!on;
    if (on) {
        ask();
    } else if (page.lock) {
        page.lock.release();
        page.lock = null;
        say({type: 'wakelock', held: false, why: 'released'});
    }
});
// clang-format on

std::function<void()> frameFunction;

void frameTrampoline() { frameFunction(); }

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void tb_page_orientation(double alpha, double beta, double gamma,
                                                         double angle) {
    WebPage::Event e;
    e.kind = WebPage::Event::Kind::Orientation;
    e.orientation = {alpha, beta, gamma};
    e.screenAngle = angle;
    push(e);
}

WebPage::WebPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { current = impl_.get(); }

WebPage::~WebPage() {
    if (current == impl_.get()) current = nullptr;
    if (impl_->context) emscripten_webgl_destroy_context(impl_->context);
}

std::unique_ptr<WebPage> WebPage::open(const std::string& canvasSelector, std::string& why) {
    auto impl = std::make_unique<Impl>();
    impl->canvas = canvasSelector;
    EmscriptenWebGLContextAttributes a;
    emscripten_webgl_init_context_attributes(&a);
    a.majorVersion = 2;
    a.minorVersion = 0;
    a.alpha = EM_FALSE;
    a.depth = EM_TRUE;
    a.stencil = EM_FALSE;
    a.antialias = EM_TRUE;
    impl->context = emscripten_webgl_create_context(canvasSelector.c_str(), &a);
    if (impl->context <= 0) {
        why = "the browser gives no WebGL 2 context";
        return nullptr;
    }
    emscripten_webgl_make_context_current(impl->context);
    std::unique_ptr<WebPage> page(new WebPage(std::move(impl)));
    const char* c = canvasSelector.c_str();
    emscripten_set_mousedown_callback(c, nullptr, EM_TRUE, onMouse);
    emscripten_set_mouseup_callback(c, nullptr, EM_TRUE, onMouse);
    emscripten_set_mousemove_callback(c, nullptr, EM_TRUE, onMouse);
    emscripten_set_touchstart_callback(c, nullptr, EM_TRUE, onTouch);
    emscripten_set_touchmove_callback(c, nullptr, EM_TRUE, onTouch);
    emscripten_set_touchend_callback(c, nullptr, EM_TRUE, onTouch);
    emscripten_set_touchcancel_callback(c, nullptr, EM_TRUE, onTouch);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, onKey);
    emscripten_set_visibilitychange_callback(nullptr, EM_TRUE, onVisibility);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, onBlur);
    tb_listen_orientation();
    return page;
}

bool WebPage::pollEvent(Event& e) {
    if (impl_->events.empty()) return false;
    e = impl_->events.front();
    impl_->events.pop_front();
    return true;
}

void WebPage::cssSize(double& width, double& height) const {
    emscripten_get_element_css_size(impl_->canvas.c_str(), &width, &height);
}

void WebPage::fitDrawable(int& width, int& height) {
    double cw, ch;
    cssSize(cw, ch);
    // Past twice the CSS pixels a phone's screen shows no more, and fills cost.
    double ratio = std::min(emscripten_get_device_pixel_ratio(), 2.0);
    int w = std::max(1, int(std::lround(cw * ratio))), h = std::max(1, int(std::lround(ch * ratio)));
    int now_w, now_h;
    emscripten_get_canvas_element_size(impl_->canvas.c_str(), &now_w, &now_h);
    if (now_w != w || now_h != h) emscripten_set_canvas_element_size(impl_->canvas.c_str(), w, h);
    width = w;
    height = h;
}

WebPage::Insets WebPage::safeArea() const {
    double sides[4] = {0, 0, 0, 0};
    tb_safe_area(sides);
    return {sides[0], sides[1], sides[2], sides[3]};
}

bool WebPage::touchScreen() { return tb_touch_screen() != 0; }

void WebPage::keepScreenOn(bool on) { tb_wake_lock(on ? 1 : 0); }

double WebPage::now() { return emscripten_get_now() / 1000.0; }

void WebPage::run(std::function<void()> frame) {
    frameFunction = std::move(frame);
    // 0: the browser's own pace (requestAnimationFrame); false: return to the caller.
    emscripten_set_main_loop(frameTrampoline, 0, EM_FALSE);
}

}  // namespace tb
