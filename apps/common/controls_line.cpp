#include "apps/common/controls_line.h"

#include <cmath>

#include "platform/format.h"

namespace tb {

void controlsLine(Engine& engine, CanvasWalker& walker, const CanvasFit& fit, std::string& s) {
    s = "{\"type\":\"controls\",\"shown\":{";
    bool first = true;
    for (const auto& c : walker.controls(engine, fit)) {
        if (!first) s += ',';
        first = false;
        appendJsonString(s, c.object->name);
        long x = std::lround(fit.windowX(c.box.x - c.box.w / 2)),
             y = std::lround(fit.windowY(c.box.y + c.box.h / 2));
        long cw = std::lround(c.box.w * fit.scale), ch = std::lround(c.box.h * fit.scale);
        s += ":[" + std::to_string(x) + ',' + std::to_string(y) + ',' + std::to_string(cw) + ',' +
             std::to_string(ch) + ']';
    }
    s += "}}";
}

void ControlsTrace::follow(Engine& engine, CanvasWalker& walker, const CanvasFit& fit, JsonLineSink& sink) {
    controlsLine(engine, walker, fit, line_);
    if (line_ == last_) return;
    sink.raw(line_);
    last_ = line_;
}

}  // namespace tb
