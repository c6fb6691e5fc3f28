// The `controls` trace line of the apps that show the interface:
// {"type":"controls","shown":{NAME:[x,y,w,h],…}}, every shown control that a
// click at its centre reaches, with its box's top-left corner and size in the
// pixels of the window (or page) that `fit` places the canvas in.
#pragma once

#include <string>

#include "apps/common/json_trace.h"
#include "backends/gl/canvas.h"

namespace tb {

// Writes the line into `out`, which keeps its buffer from call to call.
void controlsLine(Engine& engine, CanvasWalker& walker, const CanvasFit& fit, std::string& out);

// The line after each frame, written to `sink` only when it differs from the last one written.
class ControlsTrace {
public:
    void follow(Engine& engine, CanvasWalker& walker, const CanvasFit& fit, JsonLineSink& sink);

private:
    std::string line_, last_;
};

}  // namespace tb
