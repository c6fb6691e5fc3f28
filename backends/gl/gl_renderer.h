// The OpenGL renderer: the 3D scene from the engine's camera, the blade's
// lines, particle sparks and the interface over them. OpenGL 3.3 core using
// only what OpenGL ES 3.0 also has, so the same code serves WebGL 2.
//
// Everything is batched into a handful of draws; the buffers keep their size
// between frames, so a steady frame allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/render.h"

namespace tb {

// Sparks of particle bursts: a fixed pool simulated on the CPU. A burst into
// a full pool replaces the oldest sparks.
class GlParticles final : public ParticleBackend {
public:
    static constexpr size_t kCapacity = 4096;
    struct Spark {
        Vec3 position, velocity;
        Color color;
        float age = 0, life = 1, size = 0.04f;
    };

    explicit GlParticles(uint64_t seed = 0x5a17);
    void play(const ParticleSystem& system, Vec3 worldPosition) override;
    void advance(float dt);
    size_t live() const { return live_; }
    const Spark& spark(size_t i) const { return sparks_[i]; }

private:
    std::vector<Spark> sparks_;
    size_t live_ = 0, next_ = 0;
    Random random_;
};

class GlRenderer final : public Renderer {
public:
    struct Fonts {
        std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    };

    // Needs a current OpenGL 3.3 context. Null with a message naming what is
    // missing (a font file, a shader the driver refuses).
    static std::unique_ptr<GlRenderer> create(const Fonts& fonts, std::string& why);
    ~GlRenderer() override;

    // The drawable's size in GL pixels.
    void setViewport(int width, int height);
    // The control under the pointer and the one held down, drawn lighter and darker.
    void setPointer(ObjectId hovered, ObjectId pressed);
    void render(Engine& engine) override;
    GlParticles& particles() { return particles_; }
    // Writes the back buffer as it is now to a PNG file.
    bool screenshot(const std::string& path, std::string& why);

    struct Impl;

private:
    GlRenderer();
    std::unique_ptr<Impl> impl_;
    GlParticles particles_;
};

}  // namespace tb
