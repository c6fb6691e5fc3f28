// The built-in meshes as indexed triangle lists of (position, normal,
// emission), made once. A vertex that several triangles share is stored
// once, so the driver shades it once.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/render.h"

namespace tb {

struct MeshVertex {
    float px, py, pz;
    float nx, ny, nz;
    float emission = 1;  // how much of the mesh's own light shows here
};

struct MeshData {
    std::vector<MeshVertex> vertices;
    std::vector<uint16_t> indices;  // three a triangle
};

constexpr int kMeshKinds = 7;
MeshData buildMesh(Mesh kind);

}  // namespace tb
