// The built-in meshes as triangle lists of (position, normal), made once.
#pragma once

#include <vector>

#include "platform/render.h"

namespace tb {

struct MeshVertex {
    float px, py, pz;
    float nx, ny, nz;
};

constexpr int kMeshKinds = 7;
std::vector<MeshVertex> buildMesh(Mesh kind);

}  // namespace tb
