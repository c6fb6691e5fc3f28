// Where the interface sits in the window: the canvas scaled by
// min(w / 1280, h / 720) about the window's centre, so that it covers the
// window (1280 x 720 canvas pixels at 16:9, wider or taller otherwise), and
// each widget's box on it.
//
// A UiRect places its object relative to the nearest ancestor with a UiRect,
// so a caption at (0, 0) sits on its button; the canvas's own parent is the
// screen. The interface is walked in drawing order: roots in creation order,
// each object before its children, inactive objects and their subtrees
// skipped. Walking allocates nothing once its buffers have grown.
#pragma once

#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"

namespace tb {

constexpr float kCanvasWidth = 1280, kCanvasHeight = 720;

// A box on the canvas: centre from the canvas centre, y up; size in canvas pixels.
struct CanvasBox {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const {
        return px >= x - w / 2 && px <= x + w / 2 && py >= y - h / 2 && py <= y + h / 2;
    }
};

// What a screen keeps from the interface, in the pixels its size is given in:
// the insets of its safe area (a notch, rounded corners, a home bar) and the
// least width and height of a control a finger must hit (0 where a pointer clicks).
struct ScreenEdges {
    float left = 0, right = 0, top = 0, bottom = 0;
    float minControl = 0;
    ScreenEdges scaled(float f) const { return {left * f, right * f, top * f, bottom * f, minControl * f}; }
};

// The canvas in a window of w x h pixels (top-left origin, y down).
struct CanvasFit {
    float scale = 1, centreX = 0, centreY = 0;
    // The whole window and its safe area, on the canvas.
    CanvasBox screen{0, 0, kCanvasWidth, kCanvasHeight}, safe{0, 0, kCanvasWidth, kCanvasHeight};
    float minControl = 0;  // in canvas pixels
    static CanvasFit of(float w, float h, const ScreenEdges& edges = {});
    float windowX(float cx) const { return centreX + cx * scale; }
    float windowY(float cy) const { return centreY - cy * scale; }
    float canvasX(float wx) const { return (wx - centreX) / scale; }
    float canvasY(float wy) const { return (centreY - wy) / scale; }
};

class CanvasWalker {
public:
    // Calls visit(GameObject&, const CanvasBox*) for every object shown, in
    // drawing order; the box is null for an object without a UiRect.
    template <class Visit>
    void walk(Engine& engine, const CanvasFit& fit, Visit&& visit) {
        engine.objects(objects_);
        Frame screen{fit.screen, fit.safe, kCanvasWidth, kCanvasHeight};
        for (GameObject* g : objects_)
            if (!g->parent() && !g->isTemplate()) visitTree(*g, screen, fit.minControl, visit);
    }

    // The shown control on top at a canvas point: a panel over a button hides
    // it, and a shown modal panel hides everything drawn before it.
    Button* buttonAt(Engine& engine, const CanvasFit& fit, float cx, float cy);
    // The last shown modal panel in drawing order, or null.
    Panel* modal(Engine& engine);

    struct Control {
        GameObject* object;
        Button* button;
        CanvasBox box;
    };
    // Every shown control a click at its centre reaches, in drawing order.
    const std::vector<Control>& controls(Engine& engine, const CanvasFit& fit);

    // A d-pad or an arrow key from the control at `from` (an index into
    // `controls`, or none): the nearest one that lies that way (dx, dy of -1,
    // 0 or 1, y up), none when nothing does; from none, the first.
    static constexpr size_t kNone = size_t(-1);
    static size_t neighbour(const std::vector<Control>& controls, size_t from, int dx, int dy);

private:
    // Where a parent puts its children: its whole box (for those that fill
    // it), its safe area (for the others) and its size as laid out.
    struct Frame {
        CanvasBox whole, safe;
        float w, h;
    };

    template <class Visit>
    void visitTree(GameObject& g, const Frame& parent, float minControl, Visit& visit) {
        if (!g.activeInHierarchy()) return;
        const UiRect* r = g.get<UiRect>();
        Frame frame = parent;
        if (r) {
            frame = {place(*r, parent, g.get<Button>() ? minControl : 0), {}, r->w, r->h};
            frame.safe = r->anchor == Anchor::Fill ? parent.safe : frame.whole;
        }
        visit(g, r ? &frame.whole : nullptr);
        for (GameObject* child : g.children()) visitTree(*child, frame, minControl, visit);
    }
    static CanvasBox place(const UiRect& r, const Frame& parent, float minSize);

    std::vector<GameObject*> objects_;
    std::vector<Control> controls_;
};

}  // namespace tb
