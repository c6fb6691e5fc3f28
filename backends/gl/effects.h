// What a burst leaves on screen besides the scene: sparks, a flash of light
// where it played, a flash of the view's edges, and the pieces of whatever
// it broke. Simulated on the CPU in fixed pools, so a steady frame allocates
// nothing; the GL renderer draws what is here.
//
// A burst whose system `splits` breaks what vanished where it played in the
// same frame: the renderer reports each frame's drawn pooled meshes
// (`frame`), and a mesh drawn in the previous frame, gone now and near such a
// burst, falls apart in two with its siblings (the other half of a block),
// cut along the blade's stroke and fading out within half a second.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"
#include "platform/render.h"

namespace tb {

// One mesh as drawn: its world placement and look. `clip` is a plane in the
// mesh's scaled local space: what lies where dot(xyz, p) + w < 0 is cut away;
// (0, 0, 0, 1) keeps it whole.
struct MeshDraw {
    ObjectId id, parent;
    Mesh mesh = Mesh::Cube;
    Vec3 position;
    Quat rotation;
    Vec3 scale{1, 1, 1};
    Color color;
    float glow = 0;
    bool arrow = false;
    Color emission{0, 0, 0, 0};
    std::array<float, 4> clip{0, 0, 0, 1};
};

// A straight line segment in the world, such as the blade.
struct Segment {
    Vec3 a, b;
};

class Effects final : public ParticleBackend {
public:
    static constexpr size_t kSparks = 4096, kFlashes = 16, kPieces = 64, kMeshes = 64, kSplits = 8;
    // A piece fades out over this long, in seconds of game time.
    static constexpr float kPieceLife = 0.4f;
    static constexpr float kScreenFlashLife = 0.25f;

    struct Spark {
        Vec3 position, velocity;
        Color color;
        float age = 0, life = 1, size = 0.04f;
    };
    struct Flash {
        Vec3 position;
        Color color;
        float size = 0, age = 0, life = 0.15f;
    };

    explicit Effects(uint64_t seed = 0x5a17);
    void play(const ParticleSystem& system, Vec3 worldPosition) override;

    // One frame of `dt` seconds of game time: everything moves on and ages,
    // then the bursts played since the last frame break what they hit.
    // `drawn` is every pooled mesh drawn now (at most kMeshes are looked at),
    // `blade` the blade now, when there is one, and `up` the way pieces do
    // not fall.
    void frame(float dt, std::span<const MeshDraw> drawn, const Segment* blade, Vec3 up = {0, 1, 0});

    size_t sparks() const { return sparkCount_; }
    const Spark& spark(size_t i) const { return sparks_[i]; }
    size_t flashes() const { return flashCount_; }
    const Flash& flash(size_t i) const { return flashes_[i]; }
    size_t pieces() const { return pieceCount_; }
    // A piece as it is to be drawn now, fading with its age.
    MeshDraw piece(size_t i) const;
    // The view's edges now: alpha 0 when there is no flash.
    Color screenFlash() const;

private:
    struct Piece {
        MeshDraw mesh;          // as it was when it broke, cut to its side
        Vec3 centre, velocity;  // of the half it belongs to
        Vec3 up;
        Vec3 axis;
        float spin = 0, age = 0;
    };
    struct Split {
        Vec3 at;
    };

    void addSparks(const ParticleSystem& system, Vec3 at);
    void breakAt(Vec3 at, float dt, std::span<const MeshDraw> drawn, const Segment* blade, Vec3 up);
    Vec3 cutNormal(Vec3 at, const MeshDraw& hit, const Segment* blade) const;
    void addPiece(const Piece& p);

    std::vector<Spark> sparks_;
    size_t sparkCount_ = 0, nextSpark_ = 0;
    std::array<Flash, kFlashes> flashes_{};
    size_t flashCount_ = 0;
    std::array<Piece, kPieces> pieces_{};
    size_t pieceCount_ = 0;
    std::array<Split, kSplits> splits_{};
    size_t splitCount_ = 0;
    // The pooled meshes of the previous frame.
    std::array<MeshDraw, kMeshes> last_{};
    size_t lastCount_ = 0;
    // The blade in the previous frame: its stroke since is the cut.
    Segment lastBlade_{};
    bool haveLastBlade_ = false;
    Color screenColor_{0, 0, 0, 0};
    float screenAge_ = 0;
    Random random_;
};

}  // namespace tb
