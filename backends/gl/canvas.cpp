#include "backends/gl/canvas.h"

#include <algorithm>
#include <cmath>

namespace tb {

CanvasFit CanvasFit::of(float w, float h, const ScreenEdges& edges) {
    CanvasFit f;
    f.scale = std::max(std::min(w / kCanvasWidth, h / kCanvasHeight), 1e-4f);
    f.centreX = w / 2;
    f.centreY = h / 2;
    float s = f.scale;
    f.screen = {0, 0, w / s, h / s};
    // Insets that meet leave at least a pixel of safe area.
    float l = edges.left / s, r = edges.right / s, t = edges.top / s, b = edges.bottom / s;
    f.safe = {(l - r) / 2, (b - t) / 2, std::max(f.screen.w - l - r, 1.0f),
              std::max(f.screen.h - t - b, 1.0f)};
    f.minControl = edges.minControl / s;
    return f;
}

// An anchored rect keeps its distance from its edge of the parent's safe
// area: the offset laid out at the parent's own size, moved by half of what
// the safe area has more (or less) on that axis.
CanvasBox CanvasWalker::place(const UiRect& r, const Frame& parent, float minSize) {
    if (r.anchor == Anchor::Fill) return parent.whole;
    const CanvasBox& s = parent.safe;
    return {s.x + r.x + float(r.anchorX()) * (s.w - parent.w) / 2,
            s.y + r.y + float(r.anchorY()) * (s.h - parent.h) / 2, std::max(r.w, minSize),
            std::max(r.h, minSize)};
}

Button* CanvasWalker::buttonAt(Engine& engine, const CanvasFit& fit, float cx, float cy) {
    Button* top = nullptr;
    walk(engine, fit, [&](GameObject& g, const CanvasBox* box) {
        if (!box) return;
        Panel* p = g.get<Panel>();
        if (p && p->enabled() && p->modal) top = nullptr;
        if (!box->contains(cx, cy)) return;
        if (Button* b = g.get<Button>(); b && b->enabled())
            top = b;
        else if (p && p->enabled())
            top = nullptr;
    });
    return top;
}

Panel* CanvasWalker::modal(Engine& engine) {
    Panel* top = nullptr;
    walk(engine, CanvasFit{}, [&](GameObject& g, const CanvasBox*) {
        if (Panel* p = g.get<Panel>(); p && p->enabled() && p->modal) top = p;
    });
    return top;
}

const std::vector<CanvasWalker::Control>& CanvasWalker::controls(Engine& engine, const CanvasFit& fit) {
    controls_.clear();
    walk(engine, fit, [&](GameObject& g, const CanvasBox* box) {
        if (!box) return;
        if (Button* b = g.get<Button>()) controls_.push_back({&g, b, *box});
    });
    // Only what a click can reach: not covered by a panel or behind a modal one.
    std::erase_if(controls_,
                  [&](const Control& c) { return buttonAt(engine, fit, c.box.x, c.box.y) != c.button; });
    return controls_;
}

size_t CanvasWalker::neighbour(const std::vector<Control>& controls, size_t from, int dx, int dy) {
    if (controls.empty()) return kNone;
    if (from >= controls.size()) return 0;
    const CanvasBox& a = controls[from].box;
    size_t best = kNone;
    float bestCost = 0;
    for (size_t i = 0; i < controls.size(); ++i) {
        const CanvasBox& b = controls[i].box;
        float along = (b.x - a.x) * float(dx) + (b.y - a.y) * float(dy);
        float across = std::abs((b.x - a.x) * float(dy) - (b.y - a.y) * float(dx));
        if (i == from || along <= 1) continue;
        // Straight that way beats far out to the side.
        float cost = along + 2 * across;
        if (best == kNone || cost < bestCost) {
            best = i;
            bestCost = cost;
        }
    }
    return best;
}

}  // namespace tb
