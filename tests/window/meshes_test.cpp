// The built-in meshes: indexed within their vertices, each vertex stored
// once, and rings and spheres closed where they wrap round.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

#include "backends/gl/meshes.h"

using namespace tb;

namespace {

auto key(const MeshVertex& v) { return std::tuple(v.px, v.py, v.pz, v.nx, v.ny, v.nz, v.emission); }

TEST(Meshes, AreIndexedTrianglesOverDistinctVertices) {
    for (int k = 0; k < kMeshKinds; ++k) {
        MeshData m = buildMesh(Mesh(k));
        ASSERT_FALSE(m.indices.empty()) << k;
        EXPECT_EQ(m.indices.size() % 3, 0u) << k;
        for (uint16_t i : m.indices) ASSERT_LT(i, m.vertices.size()) << k;
        std::set<decltype(key(m.vertices[0]))> seen;
        for (const MeshVertex& v : m.vertices)
            EXPECT_TRUE(seen.insert(key(v)).second) << "a vertex twice in " << k;
    }
}

TEST(Meshes, ShareTheirVertices) {
    struct Case {
        Mesh kind;
        size_t vertices, triangles;
    };
    // A box: a vertex at each corner of each face. A sphere of 16 rings and
    // 24 segments, a ring of 32: the last segment closes on the first.
    const Case cases[] = {{Mesh::Cube, 24, 12},
                          {Mesh::Plane, 4, 2},
                          {Mesh::Sphere, 17 * 24, 16 * 24 * 2},
                          {Mesh::Ring, 64, 64}};
    for (const Case& c : cases) {
        MeshData m = buildMesh(c.kind);
        EXPECT_EQ(m.vertices.size(), c.vertices) << int(c.kind);
        EXPECT_EQ(m.indices.size(), c.triangles * 3) << int(c.kind);
    }
}

TEST(Meshes, TheRingIsAFlatBandFacingMinusZ) {
    for (const MeshVertex& v : buildMesh(Mesh::Ring).vertices) {
        float r = std::hypot(v.px, v.py);
        EXPECT_TRUE(std::fabs(r - 0.34f) < 1e-5f || std::fabs(r - 0.5f) < 1e-5f) << r;
        EXPECT_EQ(v.pz, 0);
        EXPECT_EQ(std::tuple(v.nx, v.ny, v.nz), std::tuple(0.0f, 0.0f, -1.0f));
    }
}

}  // namespace
