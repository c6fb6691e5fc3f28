#include "backends/gl/meshes.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <map>
#include <numbers>

namespace tb {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

struct Builder {
    MeshData mesh;
    std::map<std::array<float, 7>, uint16_t> made;
    // A vertex equal to one made before is that one again.
    void vertex(Vec3 p, Vec3 n, float emission = 1) {
        std::array<float, 7> key{p.x, p.y, p.z, n.x, n.y, n.z, emission};
        auto [at, added] = made.try_emplace(key, uint16_t(mesh.vertices.size()));
        if (added) {
            assert(mesh.vertices.size() < 65535 && "buildMesh(): too many vertices for 16-bit indices");
            mesh.vertices.push_back({p.x, p.y, p.z, n.x, n.y, n.z, emission});
        }
        mesh.indices.push_back(at->second);
    }
    void triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 n) {
        vertex(a, n);
        vertex(b, n);
        vertex(c, n);
    }
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
        triangle(a, b, c, n);
        triangle(a, c, d, n);
    }
};

void box(Builder& b) {
    const float h = 0.5f;
    // Each face: its normal and two axes across it.
    const Vec3 faces[6][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    for (auto& f : faces) {
        Vec3 c = f[0] * h, u = f[1] * h, w = f[2] * h;
        b.quad(c - u - w, c + u - w, c + u + w, c - u + w, f[0]);
    }
}

Vec3 spherePoint(float lat, float lon) {
    return {std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon)};
}

// `seam`: the mesh's own light shows only near the equator, this many radians either side.
void sphere(Builder& b, float radius, int rings, int segments, float seam = 0) {
    auto light = [seam](Vec3 p) {
        return seam > 0 ? 0.15f + 0.85f * std::max(0.0f, 1 - std::fabs(std::asin(p.y)) / seam) : 1.0f;
    };
    for (int i = 0; i < rings; ++i) {
        float a0 = -kPi / 2 + kPi * float(i) / float(rings);
        float a1 = -kPi / 2 + kPi * float(i + 1) / float(rings);
        for (int j = 0; j < segments; ++j) {
            float o0 = 2 * kPi * float(j) / float(segments);
            float o1 = 2 * kPi * float((j + 1) % segments) / float(segments);
            Vec3 p00 = spherePoint(a0, o0), p01 = spherePoint(a0, o1);
            Vec3 p10 = spherePoint(a1, o0), p11 = spherePoint(a1, o1);
            for (Vec3 p : {p00, p10, p11, p00, p11, p01}) b.vertex(p * radius, p, light(p));
        }
    }
}

// A cone from the sphere's surface outward along `axis`, its own light
// strongest at its tip.
void spike(Builder& b, Vec3 axis, float base, float tip, float width) {
    Vec3 n = normalized(axis);
    Vec3 side = normalized(cross(n, std::fabs(n.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0}));
    Vec3 up = cross(side, n);
    const int k = 8;
    Vec3 apex = n * tip;
    for (int i = 0; i < k; ++i) {
        float t0 = 2 * kPi * float(i) / k, t1 = 2 * kPi * float((i + 1) % k) / k;
        Vec3 r0 = side * std::cos(t0) + up * std::sin(t0);
        Vec3 r1 = side * std::cos(t1) + up * std::sin(t1);
        Vec3 p0 = n * base + r0 * width, p1 = n * base + r1 * width;
        Vec3 face = normalized(cross(p1 - p0, apex - p0));
        if (dot(face, n) < 0) face = -face;
        b.vertex(p0, face, 0.35f);
        b.vertex(p1, face, 0.35f);
        b.vertex(apex, face, 1);
    }
}

void cylinder(Builder& b, int segments) {
    const float r = 0.5f, h = 0.5f;
    for (int j = 0; j < segments; ++j) {
        float o0 = 2 * kPi * float(j) / float(segments);
        float o1 = 2 * kPi * float((j + 1) % segments) / float(segments);
        Vec3 d0{std::cos(o0), 0, std::sin(o0)}, d1{std::cos(o1), 0, std::sin(o1)};
        b.vertex(d0 * r + Vec3{0, -h, 0}, d0);
        b.vertex(d1 * r + Vec3{0, -h, 0}, d1);
        b.vertex(d1 * r + Vec3{0, h, 0}, d1);
        b.vertex(d0 * r + Vec3{0, -h, 0}, d0);
        b.vertex(d1 * r + Vec3{0, h, 0}, d1);
        b.vertex(d0 * r + Vec3{0, h, 0}, d0);
        b.triangle({0, h, 0}, d1 * r + Vec3{0, h, 0}, d0 * r + Vec3{0, h, 0}, {0, 1, 0});
        b.triangle({0, -h, 0}, d0 * r + Vec3{0, -h, 0}, d1 * r + Vec3{0, -h, 0}, {0, -1, 0});
    }
}

// In x-y, facing -z: a flat band from radius `inner` to `outer`.
void annulus(Builder& b, float inner, float outer, int segments) {
    for (int i = 0; i < segments; ++i) {
        float u0 = 2 * kPi * float(i) / float(segments);
        float u1 = 2 * kPi * float((i + 1) % segments) / float(segments);
        Vec3 d0{std::cos(u0), std::sin(u0), 0}, d1{std::cos(u1), std::sin(u1), 0};
        b.quad(d0 * inner, d1 * inner, d1 * outer, d0 * outer, {0, 0, -1});
    }
}

}  // namespace

MeshData buildMesh(Mesh kind) {
    Builder b;
    switch (kind) {
        case Mesh::Cube:
        case Mesh::HalfCube: box(b); break;
        case Mesh::Sphere: sphere(b, 0.5f, 16, 24); break;
        case Mesh::SpikedSphere: {
            // A dark ball with a glowing seam, long spikes toward the faces and
            // corners of a cube and short ones toward its edges.
            sphere(b, 0.3f, 12, 18, kPi / 10);
            for (int x = -1; x <= 1; ++x)
                for (int y = -1; y <= 1; ++y)
                    for (int z = -1; z <= 1; ++z) {
                        int n = std::abs(x) + std::abs(y) + std::abs(z);
                        Vec3 axis{float(x), float(y), float(z)};
                        if (n == 1 || n == 3) spike(b, axis, 0.25f, 0.5f, 0.075f);
                        if (n == 2) spike(b, axis, 0.26f, 0.4f, 0.05f);
                    }
            break;
        }
        case Mesh::Plane:
            b.quad({-0.5f, 0, -0.5f}, {-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, -0.5f}, {0, 1, 0});
            break;
        // Pillars are thin (the blade's halo, the practice's trail), so ten
        // sides are round enough; each side is a long sliver that the driver
        // sorts into every tile it crosses.
        case Mesh::Pillar: cylinder(b, 10); break;
        // A flat band: rings glow and are seen face on, far down the lanes,
        // where a tube would look the same for ten times the vertices.
        case Mesh::Ring: annulus(b, 0.34f, 0.5f, 32); break;
    }
    return b.mesh;
}

}  // namespace tb
