// The page the browser build runs in: the canvas and its WebGL 2 context, the
// pointer, touch and key events on it, the phone's orientation, and the
// browser's frame loop. Emscripten only; the rest of the game never sees it.
//
//   auto page = tb::WebPage::open("#canvas", why);   // the context is current
//   tb::WebPage::Event e;
//   while (page->pollEvent(e)) …;                     // once a frame
//   tb::WebPage::run([&] { … one frame … });          // returns; the browser calls back
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "backends/web/orientation.h"

namespace tb {

class WebPage {
public:
    struct Event {
        enum class Kind { Down, Move, Up, Cancel, Key, Hidden, Orientation };
        Kind kind = Kind::Move;
        // Down, Move, Up: where, in CSS pixels from the canvas's top-left corner.
        float x = 0, y = 0;
        bool touch = false;
        // Key: the browser's key name ("Escape", "b").
        std::array<char, 32> key{};
        // Orientation: the reading and the screen's angle then.
        DeviceOrientation orientation;
        double screenAngle = 0;
    };

    // Null with the reason when the browser gives no WebGL 2.
    static std::unique_ptr<WebPage> open(const std::string& canvasSelector, std::string& why);
    ~WebPage();
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    bool pollEvent(Event& e);
    // The canvas on the page, in CSS pixels.
    void cssSize(double& width, double& height) const;
    // Sizes the drawing buffer to the canvas at the screen's pixel density (at
    // most 2) and gives it in device pixels.
    void fitDrawable(int& width, int& height);
    // The insets of the screen's safe area (a notch, rounded corners, a home
    // bar), in CSS pixels, as the page's env(safe-area-inset-*) gives them.
    struct Insets {
        double left = 0, right = 0, top = 0, bottom = 0;
    };
    Insets safeArea() const;
    // Whether the page's main pointer is a finger (the media query "pointer: coarse").
    static bool touchScreen();
    // Asks the browser to keep the screen awake, where it can.
    void keepScreenOn(bool on);

    // Seconds from a fixed point, for frame times.
    static double now();
    // Calls `frame` before each repaint of the page, from now on.
    static void run(std::function<void()> frame);

    struct Impl;

private:
    explicit WebPage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tb
