// What the renderer draws: cameras, meshes, lines with shared materials, and
// particle bursts; and the renderer itself. Backends: gl (the window and the
// browser), none headless.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"
#include "platform/ui.h"

namespace tb {

class Engine;

// Draws the scene as the last step of a frame; headless targets have none.
class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void render(Engine& engine) = 0;
};

struct Vec2 {
    float x = 0, y = 0;
    friend bool operator==(Vec2, Vec2) = default;
};

// Shared by every renderer that uses it, for the whole process (Engine::material).
struct Material {
    std::string name;
    Color color;
    // Which built-in texture it samples: "" plain, "beam" the blade's glow.
    std::string texture;
    Vec2 mainTextureOffset;
};

// A camera looks along its object's +z with +y up. The main camera draws play
// and the menus; another one may draw while `showWhile` is shown (a backdrop).
struct Camera : Component {
    float fovY = 60;  // degrees
    float nearClip = 0.05f, farClip = 300;
    bool main = false;
    ObjRef showWhile;
};

// The sky behind the scene, turned with its object: dark up its +y, a band
// of light along its horizon, a glow low ahead along its +z, and stars. The
// far scene fades into its horizon colour. Without one the sky is a plain
// gradient of the view.
struct Backdrop : Component {
    Color top{0.01f, 0.012f, 0.035f, 1};
    Color horizon{0.05f, 0.07f, 0.15f, 1};
    Color glow{0, 0, 0, 1};
    float stars = 0;  // 0 none, 1 a clear night
};

enum class Mesh : uint8_t {
    Cube,      // unit cube about the origin
    HalfCube,  // a block's half: unit box, drawn with the arrow on the -z face when `arrow`
    Sphere,
    SpikedSphere,  // a mine
    Plane,         // unit square in x-z, facing +y
    Pillar,        // unit cylinder along y
    Ring,          // unit ring in x-y, facing -z
};

struct MeshRenderer : Component {
    Mesh mesh = Mesh::Cube;
    Vec3 scale{1, 1, 1};
    Color color;
    float glow = 0;      // 0 lit, 1 fully self-lit
    bool arrow = false;  // HalfCube: an arrow pointing along local -y
    // Light of its own over the lit colour, which fog dims less; with `pulse`
    // above 0 it swells and fades that many times a second of game time.
    Color emission{0, 0, 0, 0};
    float pulse = 0;
    // A soft glow around it in its colour (its emission when it has one),
    // this many times its largest size across; it never shrinks below a few
    // pixels, so it still shows far away. 0: none.
    float halo = 0;
    MeshRenderer() = default;
    MeshRenderer(Mesh m, Vec3 s, Color c, float g = 0) : mesh(m), scale(s), color(c), glow(g) {}
};

// A strip between points that faces the camera.
class LineRenderer : public Component {
public:
    float width = 0.06f;
    std::vector<Material*> sharedMaterials;
    void setPosition(int i, Vec3 p) { positions_[size_t(i)] = p; }
    Vec3 position(int i) const { return positions_[size_t(i)]; }

private:
    std::array<Vec3, 2> positions_{};
};

class ParticleSystem;

// Draws particle bursts; the headless one counts them.
class ParticleBackend {
public:
    virtual ~ParticleBackend() = default;
    virtual void play(const ParticleSystem& system, Vec3 worldPosition) = 0;
};

class ParticleSystem : public Component {
public:
    Color color{1, 0.9f, 0.5f, 1};
    int count = 40;
    float speed = 3;
    float lifetime = 0.6f;
    // A short flash of light at the burst, this wide in world units; 0 none.
    float flash = 0;
    // The edges of the view flash this colour, its alpha the strength; 0 none.
    Color screenFlash{0, 0, 0, 0};
    // What vanishes where it plays, in the same frame, falls apart in two
    // pieces along the blade's stroke.
    bool splits = false;
    // A burst at the object's position now.
    void play();
};

}  // namespace tb
