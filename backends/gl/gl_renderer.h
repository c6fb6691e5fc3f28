// The OpenGL renderer: the 3D scene from the engine's camera, the blade's
// lines, what bursts leave (effects.h) and the interface over them. OpenGL
// 3.3 core using only what OpenGL ES 3.0 also has, so the same code serves
// WebGL 2.
//
// Everything is batched into a handful of draws; the buffers keep their size
// between frames, so a steady frame allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/gl/canvas.h"
#include "backends/gl/effects.h"
#include "platform/engine.h"
#include "platform/render.h"

namespace tb {

class GlRenderer final : public Renderer {
public:
    struct Fonts {
        std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
        // The atlas as the build made it from these fonts; made afresh when
        // it is missing or was made from other fonts.
        std::string baked = kBakedGlyphs;
    };
#ifdef TEMBRILO_GLYPHS_FILE
    static constexpr const char* kBakedGlyphs = TEMBRILO_GLYPHS_FILE;
#else
    static constexpr const char* kBakedGlyphs = "";
#endif

    // Needs a current OpenGL 3.3 context. Null with a message naming what is
    // missing (a font file, a shader the driver refuses).
    static std::unique_ptr<GlRenderer> create(const Fonts& fonts, std::string& why);
    ~GlRenderer() override;

    // The drawable's size in GL pixels.
    void setViewport(int width, int height);
    // What the screen keeps from the interface, in GL pixels (none by default).
    void setScreenEdges(const ScreenEdges& edges);
    // The 3D scene's size as a share of the drawable's in each direction,
    // kept within kLeastSceneScale..1: below 1 it is drawn into a target of
    // its own and stretched over the window with linear filtering. The
    // interface is always drawn at the drawable's full size.
    static constexpr float kLeastSceneScale = 0.5f;
    void setSceneScale(float scale);
    float sceneScale() const;
    // Returns once every draw made so far is done: where a frame's own work ends.
    void finish();
    // The control under the pointer and the one held down, drawn lighter and darker.
    void setPointer(ObjectId hovered, ObjectId pressed);
    void render(Engine& engine) override;
    // The particle backend: sparks, flashes and broken pieces.
    Effects& effects() { return effects_; }
    // Writes the back buffer as it is now to a PNG file.
    bool screenshot(const std::string& path, std::string& why);

    // The last render's processor time on the calling thread, in seconds:
    // gathering what to draw (all ours), and making the draws (mostly the
    // driver's, which may shade vertices there).
    struct Times {
        double prepare = 0, submit = 0;
        // Heap allocations the counter below saw while the draws were made:
        // the driver's (it may compile a shader then), not ours.
        uint64_t submitAllocations = 0;
    };
    Times times() const { return times_; }
    // Where a count of heap allocations is read, for the frame statistics.
    void setAllocationCounter(uint64_t (*counter)()) { allocations_ = counter; }
    // This thread's processor time so far, in seconds.
    static double threadSeconds();

    struct Impl;

private:
    GlRenderer();
    std::unique_ptr<Impl> impl_;
    Effects effects_;
    Times times_;
    uint64_t (*allocations_)() = nullptr;
};

}  // namespace tb
