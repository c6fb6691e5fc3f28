// The user interface model: panels, labels, fill images and buttons.
//
// Panels are plain objects shown and hidden with setActive. Widgets are
// components placed by a UiRect on the canvas, which is the screen: 1280 x 720
// canvas pixels at 16:9, wider or taller at other shapes, never smaller (the
// renderer scales it to the window). A button's click runs its bound handlers
// in the order they were bound.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/object.h"

namespace tb {

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    friend bool operator==(Color, Color) = default;
};

// What a rect keeps its distance from when its parent's box is larger than
// the parent's own UiRect says (the canvas on a screen wider than 16:9): the
// parent's centre, one of its edges or corners. Fill covers the parent's whole
// box instead, its safe area's margins too: a full-screen panel.
enum class Anchor : uint8_t {
    Centre,
    Left,
    Right,
    Top,
    Bottom,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
    Fill
};

// Placement on the parent's box: centre (x, y) from the parent's centre, y up,
// and size in canvas pixels, as laid out at the parent's own size. Anchored to
// an edge, the rect keeps its distance from that edge of the parent's safe area.
struct UiRect : Component {
    float x = 0, y = 0, w = 100, h = 40;
    Anchor anchor = Anchor::Centre;
    UiRect() = default;
    UiRect(float x_, float y_, float w_, float h_, Anchor a = Anchor::Centre)
        : x(x_), y(y_), w(w_), h(h_), anchor(a) {}
    // -1 toward the left (bottom) edge, 0 the centre, 1 toward the right (top).
    int anchorX() const {
        return anchor == Anchor::Left || anchor == Anchor::TopLeft || anchor == Anchor::BottomLeft      ? -1
               : anchor == Anchor::Right || anchor == Anchor::TopRight || anchor == Anchor::BottomRight ? 1
                                                                                                        : 0;
    }
    int anchorY() const {
        return anchor == Anchor::Bottom || anchor == Anchor::BottomLeft || anchor == Anchor::BottomRight ? -1
               : anchor == Anchor::Top || anchor == Anchor::TopLeft || anchor == Anchor::TopRight        ? 1
                                                                                                         : 0;
    }
};

// A panel's background. A modal panel, while shown, takes every click and
// key for itself: what was drawn before it is dimmed and out of reach.
struct Panel : Component {
    Color color{0.05f, 0.06f, 0.12f, 0.85f};
    bool modal = false;
    Panel() = default;
    explicit Panel(Color c, bool m = false) : color(c), modal(m) {}
};

enum class Align : uint8_t { Left, Center, Right };

struct Label : Component {
    std::string text;
    float size = 32;  // text height in canvas pixels
    Color color;
    Align align = Align::Center;
    Label() = default;
    explicit Label(std::string t, float s = 32) : text(std::move(t)), size(s) {}
};

class Image : public Component {
public:
    Color color;
    Image() = default;
    explicit Image(Color c, float f = 1) : color(c) { setFill(f); }
    float fill() const { return fill_; }
    // Kept within 0..1. Inline: bars are filled every frame.
    void setFill(float f) { fill_ = std::clamp(f, 0.0f, 1.0f); }

private:
    float fill_ = 1;
};

// A line of text the player types into: clicking its object's Button takes
// the keyboard for it (through the platform's TextInput), and while it has the
// keyboard the renderer draws a caret after its text.
struct TextField : Component {
    std::string text;
    float size = 30;  // text height in canvas pixels
    Color color;
    bool focused = false;
};

class Button : public Component {
public:
    Color color{0.16f, 0.45f, 0.85f, 1};

    // Binds a handler with no arguments, e.g. bind(gm, &gamemane::play).
    template <class T>
    void bind(T& target, void (T::*handler)()) {
        Ref<T> ref(target);
        handlers_.push_back([ref, handler] { (ref.get()->*handler)(); });
    }
    // Binds any other handler, e.g. one that hides a panel.
    void bind(std::function<void()> handler) { handlers_.push_back(std::move(handler)); }
    void click();
    size_t handlerCount() const { return handlers_.size(); }

private:
    std::vector<std::function<void()>> handlers_;
};

}  // namespace tb
