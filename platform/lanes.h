// Four-float vector lanes, for the physics' older code alone: nothing else
// may use them, as the maths is plain scalar code. Reached through math.h.
#pragma once

#include "platform/math.h"

namespace tb::detail {
using F4 = float __attribute__((vector_size(16)));
inline F4 f4(Vec3 v) { return F4{v.x, v.y, v.z, 0.0f}; }
template <int A, int B, int C, int D>
inline F4 lanes(F4 v) {
    return __builtin_shufflevector(v, v, A, B, C, D);
}
}  // namespace tb::detail
