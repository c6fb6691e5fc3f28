#include "backends/gl/gl_renderer.h"

// The same calls come from libepoxy on the desktop and from the ES 3 headers in the browser.
#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <numbers>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_STATIC
#include <stb/stb_image_write.h>

#include "backends/gl/canvas.h"
#include "backends/gl/effects.h"
#include "backends/gl/glyph_atlas.h"
#include "backends/gl/meshes.h"
#include "platform/diag.h"
#include "platform/ui.h"

namespace tb {

namespace {

// The one difference between desktop GL 3.3 and ES 3.0 / WebGL 2: the bodies
// below are written in the common subset.
#ifdef __EMSCRIPTEN__
constexpr const char* kShaderHeader = "#version 300 es\nprecision highp float;\nprecision highp int;\n";
#else
constexpr const char* kShaderHeader = "#version 330 core\n";
#endif

// A triangle over the whole view at the far plane.
constexpr const char* kScreenVertex = R"(
out vec2 vNdc;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vNdc = p * 2.0 - 1.0;
    gl_Position = vec4(vNdc, 1.0, 1.0);
}
)";

// The sky: the screen's triangle, the view's direction at each pixel in the
// backdrop's own frame (its up is +y, its glow ahead along +z). Drawn after
// the opaque meshes, it is shaded only where it shows, and there a pixel does
// little: the direction is interpolated from the corners, the colours come
// as varyings (a software renderer fetches a uniform dearly in every
// fragment), and the stars are sprites.
constexpr const char* kSkyVertex = R"(
uniform vec3 uRight;
uniform vec3 uUp;
uniform vec3 uForward;
uniform vec3 uTop;
uniform vec3 uHorizon;
uniform vec3 uGlow;
out vec3 vDirection;
flat out vec3 vTop;
flat out vec3 vHorizon;
flat out vec3 vGlow;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    vDirection = uForward + p.x * uRight + p.y * uUp;
    vTop = uTop;
    vHorizon = uHorizon;
    vGlow = uGlow;
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

// Its colour is the three colours weighted by the elevation and by how far ahead.
constexpr const char* kSkyFragment = R"(
in vec3 vDirection;
flat in vec3 vTop;
flat in vec3 vHorizon;
flat in vec3 vGlow;
out vec4 fragColor;
void main() {
    float k = inversesqrt(dot(vDirection, vDirection));
    float e = vDirection.y * k;
    float ahead = max(vDirection.z * k, 0.0);
    // Toward the top above the horizon, darker below it.
    float up = smoothstep(0.0, 0.6, e), down = smoothstep(-0.1, -0.5, e);
    // A band of light along the horizon.
    float band = e * 12.0;
    float horizon = (1.0 - up) * (1.0 - down) + 0.6 * down + 0.7 * exp(-band * band);
    // A glow low ahead, wider higher up.
    float a2 = ahead * ahead;
    float a4 = a2 * a2;
    float low = max(1.0 - abs(e - 0.03) * 3.0, 0.0);
    float glow = low * low * (0.55 * a4 * a4 * a2 + 0.25 * a2) + 0.12 * a2 * max(e, 0.0);
    fragColor = vec4(vHorizon * horizon + vTop * (up * (1.0 - down)) + vGlow * glow, 1.0);
}
)";

// The scene drawn at a fraction of the window's size, stretched over it.
constexpr const char* kStretchFragment = R"(
in vec2 vNdc;
uniform sampler2D uScene;
out vec4 fragColor;
void main() {
    fragColor = vec4(texture(uScene, vNdc * 0.5 + 0.5).rgb, 1.0);
}
)";

// The view's edges in a colour, its alpha the strength; the middle a little.
constexpr const char* kFlashFragment = R"(
in vec2 vNdc;
uniform vec4 uFlash;
out vec4 fragColor;
void main() {
    float r = length(vNdc * vec2(1.0, 0.85));
    float edge = smoothstep(0.45, 1.2, r);
    fragColor = vec4(uFlash.rgb, uFlash.a * edge);
}
)";

// Fog starts 4 units from the eye and thickens by 0.055 a unit, so the far
// scene fades into the horizon.
constexpr const char* kFog = R"(
float fogAt(float dist) {
    return 1.0 - exp(-max(dist - 4.0, 0.0) * 0.055);
}
)";

// What every mesh's vertex shader reads: its vertex, its instance's pose and
// looks, and the quaternion turn of the maths.
constexpr const char* kInstanceVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec4 aNormalMask;
layout(location = 2) in vec4 iRot;
layout(location = 3) in vec4 iPosGlow;
layout(location = 4) in vec4 iScaleArrow;
layout(location = 5) in vec4 iColor;
layout(location = 6) in vec4 iEmit;
uniform mat4 uViewProj;
vec3 turn(vec4 q, vec3 v) {
    vec3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}
)";

// Meshes take their pose from their instance. The small ones keep their
// varyings few: the driver sets each up for every triangle, while the
// fragments of a small mesh are few.
constexpr const char* kMeshVertex = R"(
layout(location = 7) in vec4 iClip;
out vec3 vWorld;
out vec3 vNormal;
out vec3 vLocal;
out vec3 vLocalNormal;
out vec4 vColor;
out vec3 vEmit;
out vec2 vGlowArrow;
out float vClip;
void main() {
    vec3 scaled = aPos * iScaleArrow.xyz;
    vec3 world = turn(iRot, scaled) + iPosGlow.xyz;
    vWorld = world;
    vNormal = turn(iRot, aNormalMask.xyz / max(abs(iScaleArrow.xyz), vec3(1e-4)));
    vLocal = aPos;
    vLocalNormal = aNormalMask.xyz;
    vColor = iColor;
    vEmit = iEmit.rgb * aNormalMask.w;
    vGlowArrow = vec2(iPosGlow.w, iScaleArrow.w);
    // Linear in the position, so it interpolates exactly.
    vClip = dot(iClip.xyz, scaled) + iClip.w;
    gl_Position = uViewProj * vec4(world, 1.0);
}
)";

// A key light from above and behind the viewer, light from the sky and the
// ground (up is the backdrop's, which turns with the floor), a rim and a
// highlight, the blade's own light near it, and fog. Compiled in variants:
// ARROW draws a block's arrow, CLIP is for broken pieces.
constexpr const char* kMeshFragment = R"(
in vec3 vWorld;
in vec3 vNormal;
in vec3 vLocal;
in vec3 vLocalNormal;
in vec4 vColor;
in vec3 vEmit;
in vec2 vGlowArrow;
in float vClip;
uniform vec3 uEye;
uniform vec3 uLight;
uniform vec3 uFogColor;
uniform vec3 uBladeA;
uniform vec3 uBladeB;
uniform vec3 uBladeColor;
uniform float uBladeReach;
uniform vec3 uUp;
out vec4 fragColor;
// An arrowhead filling the face, pointing down (local -y); 1 inside, 0 outside.
float arrow(vec2 p) {
    float t = (0.4 - p.y) / 0.84;
    float halfWidth = 0.46 * (1.0 - t);
    float d = max(max(p.y - 0.4, -0.44 - p.y), abs(p.x) - halfWidth);
    float w = max(fwidth(d), 1e-4);
    return 1.0 - smoothstep(-w, w, d);
}
void main() {
#ifdef ARROW
    // Before any discard: derivatives need every fragment of the quad.
    float mark = arrow(vLocal.xy);
#endif
#ifdef CLIP
    // A broken piece: what the cut took away, and more of it as it fades.
    float grain = fract(sin(dot(floor(gl_FragCoord.xy), vec2(12.9898, 78.233))) * 43758.5453);
    if (vClip < 0.0 || grain > vColor.a) discard;
#endif
    vec3 base = vColor.rgb;
    float glow = vGlowArrow.x;
    vec3 toEye = uEye - vWorld;
    float dist = sqrt(dot(toEye, toEye));
    vec3 ab = uBladeB - uBladeA;
    vec3 toBlade = uBladeA + ab * clamp(dot(vWorld - uBladeA, ab) * uBladeReach, 0.0, 1.0) - vWorld;
    float bd2 = dot(toBlade, toBlade) + 1e-4;
    vec3 n = normalize(vNormal);
    toEye /= max(dist, 1e-4);
    if (dot(n, toEye) < 0.0) n = -n;
    float up = dot(n, uUp);
    vec3 lit = base * (0.2 + 0.1 * up + 0.8 * max(dot(n, uLight), 0.0));
    // The highlight's power of 24, as products.
    float h = max(dot(n, normalize(uLight + toEye)), 0.0);
    float h2 = h * h;
    float h8 = h2 * h2 * h2 * h2;
    float highlight = h8 * h8 * h8 * 0.3;
    float edge = 1.0 - max(dot(n, toEye), 0.0);
    lit += vec3(highlight) + (base + vec3(0.3, 0.4, 0.6)) * (edge * edge * edge * 0.45);
    // Most on what faces up, so a block's dark half stays dark.
    float blade = (0.35 + 0.65 * max(dot(n, toBlade) * inversesqrt(bd2), 0.0)) * (0.3 + 0.7 * max(up, 0.0)) /
                  (1.0 + 0.5 * bd2);
    lit += uBladeColor * blade * (base + vec3(0.1));
    vec3 c = mix(lit, base * 1.35 + vec3(0.06), glow);
    float fog = fogAt(dist);
    c = mix(c, uFogColor, fog * (1.0 - 0.5 * glow * glow));
#ifdef ARROW
    if (vGlowArrow.y > 0.5 && vLocalNormal.z < -0.5) c = mix(c, vec3(1.0), mark * (1.0 - 0.25 * fog));
#endif
    c += vEmit * (1.0 - 0.45 * fog);
#ifdef CLIP
    // The cut itself glows.
    c += vec3(1.0, 0.85, 0.7) * (1.0 - smoothstep(0.0, 0.035, vClip));
    fragColor = vec4(c, 1.0);
#else
    fragColor = vec4(c, vColor.a);
#endif
}
)";

// The floor and the lanes: flat and large, so the mesh shader's light is
// worked out once a plane, what is linear in the position (to the eye, to
// the blade, along it) is interpolated, and what is the plane's own comes as
// flat varyings: a software renderer fetches a uniform dearly in every
// fragment, and these cover half the view.
constexpr const char* kGroundVertex = R"(
uniform vec3 uEye;
uniform vec3 uLight;
uniform vec3 uUp;
uniform vec3 uFogColor;
uniform vec3 uBladeA;
uniform vec3 uBladeB;
uniform vec3 uBladeColor;
uniform float uBladeReach;
out vec3 vToEye;
out vec3 vToBlade;  // to the blade's first end
out float vAlong;   // the nearest point of the blade's line: 0 at its first end, 1 at its second
flat out vec3 vNormal;
flat out vec3 vLit;
flat out vec3 vBlade;      // from the blade's first end to its second
flat out vec3 vBladeTint;  // the blade's light as the plane gives it back
flat out vec4 vFog;        // its colour, and how much of it the plane takes
flat out vec4 vEmitAlpha;
void main() {
    vec3 world = turn(iRot, aPos * iScaleArrow.xyz) + iPosGlow.xyz;
    vToEye = uEye - world;
    vToBlade = uBladeA - world;
    vBlade = uBladeB - uBladeA;
    vAlong = -dot(vToBlade, vBlade) * uBladeReach;
    vec3 n = normalize(turn(iRot, aNormalMask.xyz / max(abs(iScaleArrow.xyz), vec3(1e-4))));
    if (dot(n, vToEye) < 0.0) n = -n;
    vNormal = n;
    float glow = iPosGlow.w;
    vec3 lit = iColor.rgb * (0.2 + 0.1 * dot(n, uUp) + 0.8 * max(dot(n, uLight), 0.0));
    vLit = mix(lit, iColor.rgb * 1.35 + vec3(0.06), glow);
    vBladeTint = uBladeColor * (1.0 - glow) * (iColor.rgb + vec3(0.1));
    vFog = vec4(uFogColor, 1.0 - 0.5 * glow * glow);
    vEmitAlpha = vec4(iEmit.rgb * aNormalMask.w, iColor.a);
    gl_Position = uViewProj * vec4(world, 1.0);
}
)";

// What changes across a plane is the blade's light and the fog.
constexpr const char* kGroundFragment = R"(
in vec3 vToEye;
in vec3 vToBlade;
in float vAlong;
flat in vec3 vNormal;
flat in vec3 vLit;
flat in vec3 vBlade;
flat in vec3 vBladeTint;
flat in vec4 vFog;
flat in vec4 vEmitAlpha;
out vec4 fragColor;
void main() {
    vec3 toBlade = vToBlade + vBlade * clamp(vAlong, 0.0, 1.0);
    float bd2 = dot(toBlade, toBlade) + 1e-4;
    float blade = (0.35 + 0.65 * max(dot(vNormal, toBlade), 0.0) * inversesqrt(bd2)) / (1.0 + 0.5 * bd2);
    float fog = fogAt(length(vToEye));
    vec3 c = mix(vLit + vBladeTint * blade, vFog.rgb, fog * vFog.a);
    fragColor = vec4(c + vEmitAlpha.rgb * (1.0 - 0.45 * fog), vEmitAlpha.a);
}
)";

constexpr const char* kFxVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
uniform mat4 uViewProj;
out vec2 vUv;
out vec4 vColor;
void main() {
    vUv = aUv;
    vColor = aColor;
    gl_Position = uViewProj * vec4(aPos, 1.0);
}
)";

constexpr const char* kFxFragment = R"(
in vec2 vUv;
in vec4 vColor;
uniform sampler2D uTexture;
out vec4 fragColor;
void main() {
    float a = texture(uTexture, vUv).r * vColor.a;
    fragColor = vec4(vColor.rgb * a, a);
}
)";

constexpr const char* kUiVertex = R"(
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 aShape;
layout(location = 4) in vec2 aExtra;
uniform vec2 uViewport;
out vec2 vUv;
out vec4 vColor;
out vec4 vShape;
out vec2 vExtra;
void main() {
    vUv = aUv;
    vColor = aColor;
    vShape = aShape;
    vExtra = aExtra;
    gl_Position = vec4(aPos.x / uViewport.x * 2.0 - 1.0, 1.0 - aPos.y / uViewport.y * 2.0, 0.0, 1.0);
}
)";

// Glyphs sample the distance-field atlas; boxes are rounded rectangles whose
// edges are smoothed over one pixel.
constexpr const char* kUiFragment = R"(
in vec2 vUv;
in vec4 vColor;
in vec4 vShape;
in vec2 vExtra;
uniform sampler2D uAtlas;
uniform float uEdge;
out vec4 fragColor;
void main() {
    // Sampled and differentiated for every fragment: derivatives are only
    // defined outside branches that differ between neighbours.
    float d = texture(uAtlas, vUv).r;
    float w = max(fwidth(d) * 0.7, 1e-3);
    float glyph = smoothstep(uEdge - w, uEdge + w, d);
    vec2 q = abs(vShape.xy) - vShape.zw + vec2(vExtra.x);
    float dist = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - vExtra.x;
    float box = clamp(0.5 - dist, 0.0, 1.0);
    fragColor = vec4(vColor.rgb, vColor.a * (vExtra.y < 0.5 ? glyph : box));
}
)";

GLuint compile(GLenum type, const char* defines, const char* body, std::string& why) {
    GLuint s = glCreateShader(type);
    const char* sources[3] = {kShaderHeader, defines, body};
    glShaderSource(s, 3, sources, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        why = std::string("the graphics driver refused a shader: ") + log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// `defines` (and shared functions) go before both shaders' bodies.
GLuint program(const char* vertex, const char* fragment, std::string& why, const char* defines = "") {
    GLuint vs = compile(GL_VERTEX_SHADER, defines, vertex, why);
    if (!vs) return 0;
    GLuint fs = compile(GL_FRAGMENT_SHADER, defines, fragment, why);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        why = std::string("the graphics driver cannot link a shader program: ") + log;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// A single-channel texture.
GLuint texture(int w, int h, const uint8_t* pixels, bool repeatU) {
    GLuint t;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeatU ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

struct Mat4 {
    float m[16];  // column-major
};

// Left-handed view (x right, y up, z forward) and a perspective that keeps
// that handedness on screen: z from near to far maps to depth -1..1.
Mat4 viewProjection(Vec3 eye, Quat rot, float fovYDeg, float aspect, float nearZ, float farZ) {
    Vec3 r = rotate(rot, {1, 0, 0}), u = rotate(rot, {0, 1, 0}), f = rotate(rot, {0, 0, 1});
    float sy = 1.0f / std::tan(fovYDeg * std::numbers::pi_v<float> / 360.0f);
    float sx = sy / aspect;
    float a = (farZ + nearZ) / (farZ - nearZ), b = -2 * farZ * nearZ / (farZ - nearZ);
    float view[3][4] = {
        {r.x, r.y, r.z, -dot(r, eye)},
        {u.x, u.y, u.z, -dot(u, eye)},
        {f.x, f.y, f.z, -dot(f, eye)},
    };
    float rows[4][4];
    for (int c = 0; c < 4; ++c) {
        rows[0][c] = sx * view[0][c];
        rows[1][c] = sy * view[1][c];
        rows[2][c] = a * view[2][c] + (c == 3 ? b : 0);
        rows[3][c] = view[2][c];
    }
    Mat4 out;
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c) out.m[c * 4 + row] = rows[row][c];
    return out;
}

struct Instance {
    float rot[4];
    float posGlow[4];
    float scaleArrow[4];
    float color[4];
    float emission[4];
    float clip[4];
};
constexpr GLuint kInstanceAttributes = 6;

struct FxVertex {
    float x, y, z, u, v, r, g, b, a;
};

struct UiVertex {
    float x, y, u, v, r, g, b, a, lx, ly, hw, hh, radius, kind;
};

Color lighten(Color c, float t) {
    return {c.r + (1 - c.r) * t, c.g + (1 - c.g) * t, c.b + (1 - c.b) * t, c.a};
}

Color darken(Color c, float f) { return {c.r * f, c.g * f, c.b * f, c.a}; }

Color scaled(Color c, float f) { return {c.r * f, c.g * f, c.b * f, c.a}; }

float largest(Vec3 v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

constexpr Color kModalScrim{0.01f, 0.012f, 0.03f, 0.82f};
// How bright the blade's light is on what is near it.
constexpr float kBladeLight = 4;
// A halo never shrinks below this many radians across, so it shows far away.
constexpr float kHaloLeast = 0.022f;
// How long a spark's streak is: the distance it flies in this many seconds.
constexpr float kStreak = 0.035f;

// The mesh kinds in three groups: opaque, translucent, broken pieces.
enum Group : size_t { kOpaque = 0, kTranslucent = 1, kPieces = 2 };

}  // namespace

struct GlRenderer::Impl {
    GlyphAtlas atlas;
    GLuint skyProgram = 0, flashProgram = 0, stretchProgram = 0, fxProgram = 0, uiProgram = 0;
    GLuint emptyVao = 0;
    std::array<GLuint, kMeshKinds> meshVao{}, meshVbo{}, meshIbo{};
    std::array<GLsizei, kMeshKinds> meshCount{};  // indices
    GLuint instanceVbo = 0;
    GLuint fxVao = 0, fxVbo = 0, uiVao = 0, uiVbo = 0, quadIbo = 0;
    size_t quadCapacity = 0;
    GLuint atlasTexture = 0, beamTexture = 0, coreTexture = 0, sparkTexture = 0;
    size_t instanceBytes = 0, fxBytes = 0, uiBytes = 0;

    int width = 1280, height = 720;
    ScreenEdges edges;
    ObjectId hovered, pressed;
    // Below 1 the scene is drawn into its own target of this share of the
    // window's size; the target is remade when that size changes. A driver
    // that refuses the target keeps the scene whole.
    float sceneScale = 1;
    bool targetRefused = false;
    struct SceneTarget {
        GLuint framebuffer = 0, colour = 0, depth = 0;
        int width = 0, height = 0;
    } target;

    // Reused every frame.
    std::vector<GameObject*> objects;
    std::array<std::vector<Instance>, 3 * kMeshKinds> instances;  // [group * kMeshKinds + kind]
    std::vector<Instance> packed;
    std::vector<FxVertex> beamQuads, coreQuads, sparkQuads;
    std::vector<UiVertex> ui;
    CanvasWalker walker;
    // The backdrop's stars: directions in its frame, and how bright each is.
    struct Star {
        Vec3 direction;
        float brightness;
    };
    std::vector<Star> stars;
    // The pooled objects' meshes drawn this frame, for what a burst breaks.
    std::array<MeshDraw, Effects::kMeshes> clones;
    size_t cloneCount = 0;
    // This frame's, from its preparation to its draws.
    bool seen = false;                   // a camera sees the scene
    std::array<size_t, 3> glowCounts{};  // quads of the beam, the core, the sparks
    Color flash{0, 0, 0, 0};

    struct Uniforms {
        GLint skyRight, skyUp, skyForward, skyTop, skyHorizon, skyGlow;
        GLint flashColor;
        GLint stretchScene;
        GLint fxViewProj, fxTexture;
        GLint uiViewport, uiAtlas, uiEdge;
    } u{};

    // The mesh shader's variants, each doing what its surfaces need and no more.
    enum Shading : size_t { kLit, kArrowed, kGround, kBroken, kShadings };
    struct MeshProgram {
        GLuint id = 0;
        GLint viewProj, eye, light, fogColor, bladeA, bladeB, bladeColor, bladeReach, up;
    };
    std::array<MeshProgram, kShadings> meshPrograms{};

    // Where the scene is seen from in this frame, and what lights it.
    struct View {
        Vec3 eye;
        Quat rotation;
        Mat4 viewProj;
        Vec3 right{1, 0, 0}, up{0, 1, 0}, forward{0, 0, 1};
        float tanX = 1, tanY = 1;  // half the view's width and height at distance 1
        Vec3 light;                // toward the key light, in the world
        double time = 0;           // game seconds, for what pulses
        const Backdrop* backdrop = nullptr;
        Quat backdropRotation;
        Vec3 worldUp{0, 1, 0};  // the backdrop's up: the floor's, whichever way the world is turned
        Color fog;
        bool haveBlade = false;
        Segment blade;
        Color bladeColor{0, 0, 0, 0};
    };
    View view;

    bool init(const Fonts& fonts, std::string& why);
    bool makePrograms(std::string& why);
    bool makeMeshProgram(Shading shading, std::string& why);
    void makeMeshBuffers();
    void makeQuadBuffers();
    void makeTextures();
    void reserveFrame();
    ~Impl();
    void ensureQuads(size_t quads);
    template <class V>
    void upload(GLuint vbo, size_t& capacity, const std::vector<V>& data);

    void prepareScene(Engine& engine, Effects& effects);
    void prepareInterface(Engine& engine);
    void drawScene();
    Camera* activeCamera(Engine& engine) const;
    View viewFrom(const Camera& camera, Engine& engine) const;
    void collect(View& view);
    void collectMesh(const GameObject& g, const MeshRenderer& mr, const View& view);
    void collectLine(const LineRenderer& line, View& view);
    void collectEffects(Effects& effects, float dt, const View& view);
    void makeStars();
    static void bySize(std::vector<Instance>& list);
    void collectStars(const View& view);
    void drawMeshes(const View& view);
    void drawGroups(size_t from, size_t to, size_t& first);
    size_t instanceCount(size_t group) const;
    void setMeshUniforms(const MeshProgram& m, const View& view);
    void drawSky(const View& view);
    void drawGlow(const View& view);
    void drawScreenFlash();
    void drawInterface();
    bool bindSceneTarget();
    void dropSceneTarget();
    void stretchScene();
    void pushBox(float x0, float y0, float x1, float y1, Color c, float radius);
    void pushLabel(const Label& label, const CanvasBox& box, const CanvasFit& fit);
    // A line of text in `box`; the window x just after its last glyph.
    float pushText(std::string_view text, float size, Color c, Align align, const CanvasBox& box,
                   const CanvasFit& fit);
    void pushField(const TextField& field, const CanvasBox& box, const CanvasFit& fit);
};

// Shaders, then buffers, then textures; a driver that fails any of it is named.
bool GlRenderer::Impl::init(const Fonts& fonts, std::string& why) {
    bool baked = !fonts.baked.empty() && atlas.loadBaked(fonts.baked, fonts.regular, fonts.bold);
    if (!baked && !atlas.build(fonts.regular, fonts.bold, why)) return false;
    if (!makePrograms(why)) return false;
    makeMeshBuffers();
    makeQuadBuffers();
    makeTextures();
    makeStars();
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        why = "the graphics driver failed while setting up the renderer (OpenGL error " +
              std::to_string(error) + ")";
        return false;
    }
    reserveFrame();
    return true;
}

bool GlRenderer::Impl::makePrograms(std::string& why) {
    if (!(skyProgram = program(kSkyVertex, kSkyFragment, why))) return false;
    if (!(flashProgram = program(kScreenVertex, kFlashFragment, why))) return false;
    if (!(stretchProgram = program(kScreenVertex, kStretchFragment, why))) return false;
    for (size_t k = 0; k < kShadings; ++k)
        if (!makeMeshProgram(Shading(k), why)) return false;
    if (!(fxProgram = program(kFxVertex, kFxFragment, why))) return false;
    if (!(uiProgram = program(kUiVertex, kUiFragment, why))) return false;
    u.skyRight = glGetUniformLocation(skyProgram, "uRight");
    u.skyUp = glGetUniformLocation(skyProgram, "uUp");
    u.skyForward = glGetUniformLocation(skyProgram, "uForward");
    u.skyTop = glGetUniformLocation(skyProgram, "uTop");
    u.skyHorizon = glGetUniformLocation(skyProgram, "uHorizon");
    u.skyGlow = glGetUniformLocation(skyProgram, "uGlow");
    u.flashColor = glGetUniformLocation(flashProgram, "uFlash");
    u.stretchScene = glGetUniformLocation(stretchProgram, "uScene");
    u.fxViewProj = glGetUniformLocation(fxProgram, "uViewProj");
    u.fxTexture = glGetUniformLocation(fxProgram, "uTexture");
    u.uiViewport = glGetUniformLocation(uiProgram, "uViewport");
    u.uiAtlas = glGetUniformLocation(uiProgram, "uAtlas");
    u.uiEdge = glGetUniformLocation(uiProgram, "uEdge");
    return true;
}

bool GlRenderer::Impl::makeMeshProgram(Shading shading, std::string& why) {
    const char* variants[kShadings] = {"", "#define ARROW 1\n", "", "#define ARROW 1\n#define CLIP 1\n"};
    std::string defines = std::string(variants[shading]) + kFog;
    MeshProgram& out = meshPrograms[shading];
    std::string vertex = std::string(kInstanceVertex) + (shading == kGround ? kGroundVertex : kMeshVertex);
    GLuint p = out.id = program(vertex.c_str(), shading == kGround ? kGroundFragment : kMeshFragment, why,
                                defines.c_str());
    if (!p) return false;
    out.viewProj = glGetUniformLocation(p, "uViewProj");
    out.eye = glGetUniformLocation(p, "uEye");
    out.light = glGetUniformLocation(p, "uLight");
    out.fogColor = glGetUniformLocation(p, "uFogColor");
    out.bladeA = glGetUniformLocation(p, "uBladeA");
    out.bladeB = glGetUniformLocation(p, "uBladeB");
    out.bladeColor = glGetUniformLocation(p, "uBladeColor");
    out.bladeReach = glGetUniformLocation(p, "uBladeReach");
    out.up = glGetUniformLocation(p, "uUp");
    return true;
}

// One vertex array per mesh kind; the per-instance attributes (2..7) point
// into the instance buffer at draw time.
void GlRenderer::Impl::makeMeshBuffers() {
    glGenVertexArrays(1, &emptyVao);
    glGenBuffers(1, &instanceVbo);
    for (int k = 0; k < kMeshKinds; ++k) {
        MeshData mesh = buildMesh(Mesh(k));
        const std::vector<MeshVertex>& v = mesh.vertices;
        meshCount[size_t(k)] = GLsizei(mesh.indices.size());
        glGenVertexArrays(1, &meshVao[size_t(k)]);
        glGenBuffers(1, &meshVbo[size_t(k)]);
        glGenBuffers(1, &meshIbo[size_t(k)]);
        glBindVertexArray(meshVao[size_t(k)]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, meshIbo[size_t(k)]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.indices.size() * sizeof(uint16_t)),
                     mesh.indices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, meshVbo[size_t(k)]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(MeshVertex)), v.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                              reinterpret_cast<void*>(offsetof(MeshVertex, nx)));
        for (GLuint a = 2; a < 2 + kInstanceAttributes; ++a) {
            glEnableVertexAttribArray(a);
            glVertexAttribDivisor(a, 1);
        }
    }
}

// The glow's and the interface's quads, drawn through one shared index buffer.
void GlRenderer::Impl::makeQuadBuffers() {
    glGenBuffers(1, &quadIbo);
    glGenVertexArrays(1, &fxVao);
    glGenBuffers(1, &fxVbo);
    glBindVertexArray(fxVao);
    glBindBuffer(GL_ARRAY_BUFFER, fxVbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(FxVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(FxVertex),
                          reinterpret_cast<void*>(offsetof(FxVertex, u)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(FxVertex),
                          reinterpret_cast<void*>(offsetof(FxVertex, r)));

    glGenVertexArrays(1, &uiVao);
    glGenBuffers(1, &uiVbo);
    glBindVertexArray(uiVao);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo);
    const size_t fields[5][2] = {{2, offsetof(UiVertex, x)},
                                 {2, offsetof(UiVertex, u)},
                                 {4, offsetof(UiVertex, r)},
                                 {4, offsetof(UiVertex, lx)},
                                 {2, offsetof(UiVertex, radius)}};
    for (GLuint a = 0; a < 5; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribPointer(a, GLint(fields[a][0]), GL_FLOAT, GL_FALSE, sizeof(UiVertex),
                              reinterpret_cast<void*>(fields[a][1]));
    }
    glBindVertexArray(0);
    ensureQuads(1024);
}

void GlRenderer::Impl::makeTextures() {
    atlasTexture = texture(atlas.width(), atlas.height(), atlas.pixels().data(), false);
    // The blade's glow: bright across its middle, with pulses along it that
    // the texture offset scrolls.
    const int w = 256, h = 32;
    std::vector<uint8_t> beam(size_t(w * h)), core(size_t(4 * h));
    for (int y = 0; y < h; ++y) {
        float v = (float(y) + 0.5f) / float(h) * 2 - 1;
        float halo = std::exp(-v * v * 5.0f);
        float centre = std::exp(-v * v * 18.0f);
        for (int x = 0; x < w; ++x) {
            float t = float(x) / float(w) * 2 * std::numbers::pi_v<float>;
            float pulse = 0.55f + 0.3f * std::sin(t * 3) + 0.15f * std::sin(t * 7 + 1.3f);
            float value = halo * 0.55f * pulse + centre * 0.45f;
            beam[size_t(y * w + x)] = uint8_t(std::clamp(value, 0.0f, 1.0f) * 255);
        }
        float edge = std::clamp(1.25f - std::fabs(v) * 1.3f, 0.0f, 1.0f);
        for (int x = 0; x < 4; ++x) core[size_t(y * 4 + x)] = uint8_t(edge * 255);
    }
    beamTexture = texture(w, h, beam.data(), true);
    coreTexture = texture(4, h, core.data(), false);
    // A spark: a soft round dot.
    const int s = 32;
    std::vector<uint8_t> spark(size_t(s * s));
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) {
            float dx = (float(x) + 0.5f) / s * 2 - 1, dy = (float(y) + 0.5f) / s * 2 - 1;
            float d2 = dx * dx + dy * dy;
            spark[size_t(y * s + x)] = uint8_t(std::clamp(std::exp(-d2 * 4.0f) * (1 - d2), 0.0f, 1.0f) * 255);
        }
    sparkTexture = texture(s, s, spark.data(), false);
}

// Room for a busy frame up front, so play never grows a buffer.
void GlRenderer::Impl::reserveFrame() {
    for (auto& list : instances) list.reserve(64);
    packed.reserve(256);
    // The sparks, flashes and halos are appended to the beam's quads.
    size_t glowQuads = Effects::kSparks + Effects::kFlashes + stars.size() + 128;
    beamQuads.reserve((64 + glowQuads) * 4);
    coreQuads.reserve(64 * 4);
    sparkQuads.reserve(glowQuads * 4);
    ui.reserve(4096);
}

GlRenderer::Impl::~Impl() {
    dropSceneTarget();
    GLuint programs[] = {skyProgram, flashProgram, stretchProgram, fxProgram, uiProgram};
    for (GLuint p : programs)
        if (p) glDeleteProgram(p);
    for (const MeshProgram& m : meshPrograms)
        if (m.id) glDeleteProgram(m.id);
    GLuint textures[] = {atlasTexture, beamTexture, coreTexture, sparkTexture};
    glDeleteTextures(4, textures);
    glDeleteBuffers(kMeshKinds, meshVbo.data());
    glDeleteBuffers(kMeshKinds, meshIbo.data());
    glDeleteVertexArrays(kMeshKinds, meshVao.data());
    GLuint buffers[] = {instanceVbo, fxVbo, uiVbo, quadIbo};
    glDeleteBuffers(4, buffers);
    GLuint arrays[] = {emptyVao, fxVao, uiVao};
    glDeleteVertexArrays(3, arrays);
}

void GlRenderer::Impl::ensureQuads(size_t quads) {
    if (quads <= quadCapacity) return;
    quadCapacity = std::max(quads, quadCapacity * 2);
    std::vector<uint32_t> idx(quadCapacity * 6);
    for (size_t q = 0; q < quadCapacity; ++q) {
        uint32_t b = uint32_t(q * 4);
        uint32_t six[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
        std::copy(six, six + 6, &idx[q * 6]);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(uint32_t)), idx.data(),
                 GL_STATIC_DRAW);
}

template <class V>
void GlRenderer::Impl::upload(GLuint vbo, size_t& capacity, const std::vector<V>& data) {
    size_t bytes = data.size() * sizeof(V);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    if (bytes > capacity) {
        capacity = std::max(bytes, capacity * 2);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(capacity), nullptr, GL_STREAM_DRAW);
    }
    if (bytes) glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), data.data());
}

// What the scene's draws need, gathered before any of them is made.
void GlRenderer::Impl::prepareScene(Engine& engine, Effects& effects) {
    Camera* camera = activeCamera(engine);
    view = camera ? viewFrom(*camera, engine) : View{};
    seen = camera != nullptr;
    collect(view);
    if (!seen) return;
    collectEffects(effects, engine.time().deltaTime, view);
    collectStars(view);
    // The small first: a floor drawn after the lanes on it is not shaded under them.
    for (size_t k = 0; k < size_t(kMeshKinds); ++k) bySize(instances[kOpaque * kMeshKinds + k]);
    packed.clear();
    for (auto& list : instances) packed.insert(packed.end(), list.begin(), list.end());
    // The glow's quads in one list, the beam's first.
    glowCounts = {beamQuads.size() / 4, coreQuads.size() / 4, sparkQuads.size() / 4};
    beamQuads.insert(beamQuads.end(), coreQuads.begin(), coreQuads.end());
    beamQuads.insert(beamQuads.end(), sparkQuads.begin(), sparkQuads.end());
    flash = effects.screenFlash();
}

// The opaque meshes, the sky where they leave it, the translucent meshes and
// the broken pieces; then the glow of the blade, the sparks and the halos
// added over them, and the flash of the view's edges.
void GlRenderer::Impl::drawScene() {
    if (!seen) {
        drawSky(view);
        return;
    }
    drawMeshes(view);
    drawGlow(view);
    drawScreenFlash();
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
}

// The backdrop camera while its object is shown, else the main camera.
Camera* GlRenderer::Impl::activeCamera(Engine& engine) const {
    Camera* camera = nullptr;
    for (GameObject* g : objects) {
        if (g->isTemplate() || !g->activeInHierarchy()) continue;
        for (size_t i = 0; i < g->componentCount(); ++i)
            if (auto* c = dynamic_cast<Camera*>(g->componentAt(i)); c && c->enabled())
                if (GameObject* w = c->showWhile.get(); w && w->activeInHierarchy()) camera = c;
    }
    return camera ? camera : engine.mainCamera();
}

GlRenderer::Impl::View GlRenderer::Impl::viewFrom(const Camera& camera, Engine& engine) const {
    GameObject& co = camera.gameObject();
    View v;
    v.rotation = co.rotation();
    v.eye = co.position() + engine.shake().offset(co);
    float aspect = float(std::max(width, 1)) / float(std::max(height, 1));
    v.viewProj = viewProjection(v.eye, v.rotation, camera.fovY, aspect, camera.nearClip, camera.farClip);
    v.right = rotate(v.rotation, {1, 0, 0});
    v.up = rotate(v.rotation, {0, 1, 0});
    v.forward = rotate(v.rotation, {0, 0, 1});
    v.tanY = std::tan(camera.fovY * std::numbers::pi_v<float> / 360.0f);
    v.tanX = v.tanY * aspect;
    // Light from above, a little to the left and behind the viewer, in view space,
    // so the picture reads the same whichever way the world is turned.
    v.light = rotate(v.rotation, normalized(Vec3{-0.35f, 0.8f, -0.5f}));
    v.time = engine.time().time;
    return v;
}

namespace {
void pushQuad(std::vector<FxVertex>& out, Vec3 a, Vec3 b, Vec3 c, Vec3 d, float u0, float u1, Color col) {
    out.push_back({a.x, a.y, a.z, u0, 0, col.r, col.g, col.b, col.a});
    out.push_back({b.x, b.y, b.z, u1, 0, col.r, col.g, col.b, col.a});
    out.push_back({c.x, c.y, c.z, u1, 1, col.r, col.g, col.b, col.a});
    out.push_back({d.x, d.y, d.z, u0, 1, col.r, col.g, col.b, col.a});
}

// A square facing the eye, `half` across from its middle each way.
void pushSprite(std::vector<FxVertex>& out, Vec3 at, float half, Color c, Vec3 right, Vec3 up) {
    Vec3 r = right * half, u = up * half;
    pushQuad(out, at - r - u, at + r - u, at + r + u, at - r + u, 0, 1, c);
}

Instance instance(const MeshDraw& m) {
    const Color& c = m.color;
    const Color& e = m.emission;
    return {{m.rotation.x, m.rotation.y, m.rotation.z, m.rotation.w},
            {m.position.x, m.position.y, m.position.z, m.glow},
            {m.scale.x, m.scale.y, m.scale.z, m.arrow && m.mesh == Mesh::HalfCube ? 1.0f : 0.0f},
            {c.r, c.g, c.b, c.a},
            {e.r * e.a, e.g * e.a, e.b * e.a, 0},
            {m.clip[0], m.clip[1], m.clip[2], m.clip[3]}};
}
}  // namespace

namespace {
float sizeOf(const Instance& i) { return std::max({i.scaleArrow[0], i.scaleArrow[1], i.scaleArrow[2]}); }
}  // namespace

// An insertion sort: stable, in place, and the lists are short.
void GlRenderer::Impl::bySize(std::vector<Instance>& list) {
    for (size_t i = 1; i < list.size(); ++i)
        for (size_t j = i; j > 0 && sizeOf(list[j]) < sizeOf(list[j - 1]); --j)
            std::swap(list[j], list[j - 1]);
}

// Scattered over the upper sky, the same every run, fainter toward the horizon.
void GlRenderer::Impl::makeStars() {
    Random random(0x57a25);
    stars.resize(360);
    for (Star& s : stars) {
        float e = std::sqrt(random.range(0.0025f, 1.0f)),
              a = random.range(0.0f, 2 * std::numbers::pi_v<float>);
        float r = std::sqrt(std::max(0.0f, 1 - e * e));
        s.direction = {r * std::cos(a), e, r * std::sin(a)};
        s.brightness = random.range(0.25f, 1.0f) * std::min(1.0f, e * 4);
    }
}

// Far out, behind all of the scene: what the floor or a block hides, the depth test leaves out.
void GlRenderer::Impl::collectStars(const View& view) {
    if (!view.backdrop || view.backdrop->stars <= 0) return;
    constexpr float kFar = 200, kSize = 0.0024f;
    float edge = 1 / std::sqrt(1 + view.tanX * view.tanX + view.tanY * view.tanY);
    for (const Star& s : stars) {
        Vec3 d = rotate(view.backdropRotation, s.direction);
        if (dot(d, view.forward) < edge) continue;
        Color c{0.8f, 0.85f, 1.0f, s.brightness * std::min(1.0f, view.backdrop->stars)};
        pushSprite(sparkQuads, view.eye + d * kFar, kFar * kSize * (0.6f + 0.6f * s.brightness), c,
                   view.right, view.up);
    }
}

// Every shown mesh into its kind's instance list, every blade line into
// quads, and the backdrop.
void GlRenderer::Impl::collect(View& view) {
    for (auto& list : instances) list.clear();
    beamQuads.clear();
    coreQuads.clear();
    sparkQuads.clear();
    cloneCount = 0;
    for (GameObject* g : objects) {
        if (g->isTemplate() || !g->activeInHierarchy()) continue;
        for (size_t i = 0; i < g->componentCount(); ++i) {
            Component* c = g->componentAt(i);
            if (!c->enabled()) continue;
            if (auto* mr = dynamic_cast<MeshRenderer*>(c)) {
                collectMesh(*g, *mr, view);
            } else if (auto* line = dynamic_cast<LineRenderer*>(c)) {
                collectLine(*line, view);
            } else if (auto* b = dynamic_cast<Backdrop*>(c); b && !view.backdrop) {
                view.backdrop = b;
                view.backdropRotation = g->rotation();
            }
        }
    }
    view.fog = view.backdrop ? view.backdrop->horizon : Backdrop{}.horizon;
    view.worldUp = rotate(view.backdropRotation, {0, 1, 0});
}

void GlRenderer::Impl::collectMesh(const GameObject& g, const MeshRenderer& mr, const View& view) {
    MeshDraw m;
    m.id = g.id();
    m.mesh = mr.mesh;
    m.position = g.position();
    m.rotation = g.rotation();
    m.scale = mr.scale;
    m.color = mr.color;
    m.glow = mr.glow;
    m.arrow = mr.arrow;
    m.emission = mr.emission;
    if (mr.pulse > 0) {
        double phase = std::fmod(view.time * double(mr.pulse), 1.0);
        float k = 0.72f + 0.28f * std::sin(float(phase) * 2 * std::numbers::pi_v<float>);
        m.emission.a *= k;
    }
    bool translucent = mr.color.a < 0.999f;
    instances[(translucent ? kTranslucent : kOpaque) * kMeshKinds + size_t(mr.mesh)].push_back(instance(m));
    if (g.isClone() && cloneCount < clones.size()) {
        if (const GameObject* parent = g.parent()) m.parent = parent->id();
        clones[cloneCount++] = m;
    }
    if (mr.halo > 0) {
        Vec3 toEye = view.eye - m.position;
        float dist = length(toEye), reach = 0.5f * largest(mr.scale);
        if (dist <= reach) return;
        Color c = m.emission.a > 0 ? scaled(m.emission, m.emission.a) : mr.color;
        // Far away it is what shows; near, the mesh itself is large enough.
        c.a = 0.6f * std::clamp((dist - 2) / 6, 0.0f, 1.0f);
        if (c.a <= 0) return;
        float half = 0.5f * std::max(mr.halo * 2 * reach, dist * kHaloLeast);
        // Toward the eye by the mesh's own reach, so that the mesh does not hide its own glow.
        pushSprite(sparkQuads, m.position + toEye * (reach / dist), half, c, view.right, view.up);
    }
}

// A line faces the eye: one quad per material, the beam wide and scrolling,
// the core thin. The first line is the blade, whose light falls on what is near.
void GlRenderer::Impl::collectLine(const LineRenderer& line, View& view) {
    Vec3 a = line.position(0), b = line.position(1);
    Vec3 along = b - a;
    float len = length(along);
    if (len < 1e-5f) return;
    Vec3 side = normalized(cross(along, view.eye - (a + b) * 0.5f));
    if (length(side) == 0) return;
    bool first = !view.haveBlade;
    if (first) {
        view.haveBlade = true;
        view.blade = {a, b};
    }
    for (Material* m : line.sharedMaterials) {
        if (!m) continue;
        bool beam = m->texture == "beam";
        if (first && (beam || view.bladeColor.a == 0)) view.bladeColor = m->color;
        float half = line.width * (beam ? 2.5f : 0.5f);
        Vec3 s = side * half;
        float u0 = beam ? m->mainTextureOffset.x : 0, u1 = u0 + (beam ? len * 0.8f : 1);
        pushQuad(beam ? beamQuads : coreQuads, a - s, b - s, b + s, a + s, u0, u1, m->color);
    }
}

// The effects move on and see what was drawn; then the broken pieces join
// the meshes, and the sparks (streaks along their flight) and flashes the glow.
void GlRenderer::Impl::collectEffects(Effects& effects, float dt, const View& view) {
    effects.frame(dt, {clones.data(), cloneCount}, view.haveBlade ? &view.blade : nullptr, view.worldUp);
    for (size_t i = 0; i < effects.pieces(); ++i) {
        MeshDraw m = effects.piece(i);
        instances[kPieces * kMeshKinds + size_t(m.mesh)].push_back(instance(m));
    }
    for (size_t i = 0; i < effects.sparks(); ++i) {
        const Effects::Spark& s = effects.spark(i);
        float fade = 1 - s.age / s.life;
        float size = s.size * (0.4f + 0.6f * fade);
        Color c = s.color;
        c.a *= fade;
        Vec3 tail = s.position - s.velocity * kStreak;
        Vec3 side = normalized(cross(s.position - tail, view.eye - s.position)) * size;
        if (length(s.position - tail) < size || length(side) == 0) {
            pushSprite(sparkQuads, s.position, size, c, view.right, view.up);
            continue;
        }
        Vec3 head = s.position + (s.position - tail) * (size / length(s.position - tail));
        pushQuad(sparkQuads, tail - side, head - side, head + side, tail + side, 0, 1, c);
    }
    for (size_t i = 0; i < effects.flashes(); ++i) {
        const Effects::Flash& f = effects.flash(i);
        float t = f.age / f.life;
        Color c = f.color;
        c.a = (1 - t) * (1 - t);
        pushSprite(sparkQuads, f.position, 0.5f * f.size * (0.7f + 0.6f * t), c, view.right, view.up);
    }
}

void GlRenderer::Impl::setMeshUniforms(const MeshProgram& m, const View& view) {
    glUseProgram(m.id);
    glUniformMatrix4fv(m.viewProj, 1, GL_FALSE, view.viewProj.m);
    glUniform3f(m.eye, view.eye.x, view.eye.y, view.eye.z);
    glUniform3f(m.light, view.light.x, view.light.y, view.light.z);
    glUniform3f(m.fogColor, view.fog.r, view.fog.g, view.fog.b);
    // Without a blade its light is far below the world.
    Segment blade = view.haveBlade ? view.blade : Segment{{0, -1e4f, 0}, {0, -1e4f, 0}};
    Color c = scaled(view.bladeColor, kBladeLight * view.bladeColor.a);
    glUniform3f(m.bladeA, blade.a.x, blade.a.y, blade.a.z);
    glUniform3f(m.bladeB, blade.b.x, blade.b.y, blade.b.z);
    glUniform3f(m.bladeColor, c.r, c.g, c.b);
    Vec3 along = blade.b - blade.a;
    glUniform1f(m.bladeReach, 1 / std::max(dot(along, along), 1e-6f));
    glUniform3f(m.up, view.worldUp.x, view.worldUp.y, view.worldUp.z);
}

// The instances of groups [from, to) in one draw per kind, each kind with
// its shading; `first` counts the instances drawn before.
void GlRenderer::Impl::drawGroups(size_t from, size_t to, size_t& first) {
    for (size_t group = from * kMeshKinds; group < to * kMeshKinds; ++group) {
        size_t n = instances[group].size();
        if (n) {
            size_t kind = group % size_t(kMeshKinds);
            Shading shading = group / kMeshKinds == kPieces  ? kBroken
                              : Mesh(kind) == Mesh::HalfCube ? kArrowed
                              : Mesh(kind) == Mesh::Plane    ? kGround
                                                             : kLit;
            glUseProgram(meshPrograms[shading].id);
            glBindVertexArray(meshVao[kind]);
            glBindBuffer(GL_ARRAY_BUFFER, instanceVbo);
            for (GLuint a = 0; a < kInstanceAttributes; ++a)
                glVertexAttribPointer(
                    2 + a, 4, GL_FLOAT, GL_FALSE, sizeof(Instance),
                    reinterpret_cast<void*>(first * sizeof(Instance) + a * 4 * sizeof(float)));
            glDrawElementsInstanced(GL_TRIANGLES, meshCount[kind], GL_UNSIGNED_SHORT, nullptr, GLsizei(n));
        }
        first += n;
    }
}

// Every instance in one buffer: the opaque and the broken pieces (which fade
// by leaving out ever more of their pixels) first, the sky where they leave
// it, then the translucent over them.
void GlRenderer::Impl::drawMeshes(const View& view) {
    upload(instanceVbo, instanceBytes, packed);
    for (const MeshProgram& m : meshPrograms) setMeshUniforms(m, view);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    size_t first = 0;
    drawGroups(kOpaque, kTranslucent, first);
    size_t translucent = first;
    first += instanceCount(kTranslucent);
    drawGroups(kPieces, kPieces + 1, first);
    drawSky(view);
    glDepthFunc(GL_LESS);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    drawGroups(kTranslucent, kPieces, translucent);
}

size_t GlRenderer::Impl::instanceCount(size_t group) const {
    size_t n = 0;
    for (size_t k = 0; k < size_t(kMeshKinds); ++k) n += instances[group * kMeshKinds + k].size();
    return n;
}

// At the far plane, behind whatever was drawn: the view's axes turned into
// the backdrop's frame give each pixel its direction.
void GlRenderer::Impl::drawSky(const View& view) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glUseProgram(skyProgram);
    Backdrop plain;
    const Backdrop& b = view.backdrop ? *view.backdrop : plain;
    Quat into = conjugate(view.backdropRotation);
    Vec3 r = rotate(into, view.right * view.tanX), up = rotate(into, view.up * view.tanY);
    Vec3 f = rotate(into, view.forward);
    glUniform3f(u.skyRight, r.x, r.y, r.z);
    glUniform3f(u.skyUp, up.x, up.y, up.z);
    glUniform3f(u.skyForward, f.x, f.y, f.z);
    glUniform3f(u.skyTop, b.top.r, b.top.g, b.top.b);
    glUniform3f(u.skyHorizon, b.horizon.r, b.horizon.g, b.horizon.b);
    glUniform3f(u.skyGlow, b.glow.r * b.glow.a, b.glow.g * b.glow.a, b.glow.b * b.glow.a);
    glBindVertexArray(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// The blade, the sparks, the flashes and the halos glow: added on top,
// tested against the scene but never hiding each other.
void GlRenderer::Impl::drawGlow(const View& view) {
    size_t quads = beamQuads.size() / 4;
    if (!quads) return;
    ensureQuads(quads);
    auto [beamCount, coreCount, sparkCount] = glowCounts;
    upload(fxVbo, fxBytes, beamQuads);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDepthMask(GL_FALSE);
    glUseProgram(fxProgram);
    glUniformMatrix4fv(u.fxViewProj, 1, GL_FALSE, view.viewProj.m);
    glUniform1i(u.fxTexture, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(fxVao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo);
    size_t start = 0;
    for (auto [tex, count] : {std::pair{beamTexture, beamCount}, std::pair{coreTexture, coreCount},
                              std::pair{sparkTexture, sparkCount}}) {
        if (count) {
            glBindTexture(GL_TEXTURE_2D, tex);
            glDrawElements(GL_TRIANGLES, GLsizei(count * 6), GL_UNSIGNED_INT,
                           reinterpret_cast<void*>(start * 6 * sizeof(uint32_t)));
        }
        start += count;
    }
}

// Only while a flash lasts: a band round the view's edges, the middle left clear.
void GlRenderer::Impl::drawScreenFlash() {
    Color c = flash;
    if (c.a <= 0) return;
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(flashProgram);
    glUniform4f(u.flashColor, c.r, c.g, c.b, c.a);
    glBindVertexArray(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void GlRenderer::Impl::pushBox(float x0, float y0, float x1, float y1, Color c, float radius) {
    if (x1 <= x0 || y1 <= y0 || c.a <= 0) return;
    float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hw = (x1 - x0) / 2, hh = (y1 - y0) / 2;
    radius = std::min(radius, std::min(hw, hh));
    // One pixel more on every side, for the smoothed edge.
    float ex = hw + 1, ey = hh + 1;
    const float corners[4][2] = {{-ex, -ey}, {ex, -ey}, {ex, ey}, {-ex, ey}};
    for (auto& k : corners)
        ui.push_back({cx + k[0], cy + k[1], 0, 0, c.r, c.g, c.b, c.a, k[0], k[1], hw, hh, radius, 1});
}

void GlRenderer::Impl::pushLabel(const Label& label, const CanvasBox& box, const CanvasFit& fit) {
    if (label.text.empty() || label.size <= 0 || label.color.a <= 0) return;
    pushText(label.text, label.size, label.color, label.align, box, fit);
}

// The field's text from its left, inset, and while it has the keyboard a
// caret after it as tall as the capitals.
void GlRenderer::Impl::pushField(const TextField& field, const CanvasBox& box, const CanvasFit& fit) {
    if (field.size <= 0) return;
    const float inset = 14;
    CanvasBox inner{box.x, box.y, std::max(0.0f, box.w - 2 * inset), box.h};
    float end = pushText(field.text, field.size, field.color, Align::Left, inner, fit);
    if (!field.focused) return;
    float half = field.size * 0.4f * fit.scale, x = end + 2 * fit.scale;
    float y = fit.windowY(box.y);
    pushBox(x, y - half, x + 2.5f * fit.scale, y + half, field.color, 0);
}

float GlRenderer::Impl::pushText(std::string_view text, float size, Color c, Align align,
                                 const CanvasBox& box, const CanvasFit& fit) {
    int face = GlyphAtlas::faceFor(size);
    float s = size * fit.scale / GlyphAtlas::kBakeSize;
    float width = atlas.measure(face, text) * s;
    float left = fit.windowX(box.x - box.w / 2), right = fit.windowX(box.x + box.w / 2);
    float x = align == Align::Left    ? left
              : align == Align::Right ? right - width
                                      : (left + right - width) / 2;
    // Centred on the capital letters' height.
    float capHeight = -atlas.glyph(face, 'H').y0 - float(GlyphAtlas::kPadding);
    float baseline = fit.windowY(box.y) + capHeight * s / 2;
    const GlyphAtlas::Glyph* previous = nullptr;
    for (size_t i = 0; i < text.size();) {
        const GlyphAtlas::Glyph& g = atlas.glyph(face, nextCodepoint(text, i));
        if (previous) x += atlas.kerning(face, *previous, g) * s;
        previous = &g;
        if (g.x1 > g.x0) {
            float x0 = x + g.x0 * s, x1 = x + g.x1 * s, y0 = baseline + g.y0 * s, y1 = baseline + g.y1 * s;
            ui.push_back({x0, y0, g.u0, g.v0, c.r, c.g, c.b, c.a, 0, 0, 0, 0, 0, 0});
            ui.push_back({x1, y0, g.u1, g.v0, c.r, c.g, c.b, c.a, 0, 0, 0, 0, 0, 0});
            ui.push_back({x1, y1, g.u1, g.v1, c.r, c.g, c.b, c.a, 0, 0, 0, 0, 0, 0});
            ui.push_back({x0, y1, g.u0, g.v1, c.r, c.g, c.b, c.a, 0, 0, 0, 0, 0, 0});
        }
        x += g.advance * s;
    }
    return x;
}

void GlRenderer::Impl::prepareInterface(Engine& engine) {
    CanvasFit fit = CanvasFit::of(float(width), float(height), edges);
    ui.clear();
    walker.walk(engine, fit, [&](GameObject& g, const CanvasBox* box) {
        if (!box) return;
        float x0 = fit.windowX(box->x - box->w / 2), x1 = fit.windowX(box->x + box->w / 2);
        float y0 = fit.windowY(box->y + box->h / 2), y1 = fit.windowY(box->y - box->h / 2);
        for (size_t i = 0; i < g.componentCount(); ++i) {
            Component* c = g.componentAt(i);
            if (!c->enabled()) continue;
            if (auto* panel = dynamic_cast<Panel*>(c)) {
                // What lies under a modal panel is out of reach, so it must not look clickable.
                if (panel->modal) pushBox(0, 0, float(width), float(height), kModalScrim, 0);
                bool wholeCanvas = box->w >= kCanvasWidth && box->h >= kCanvasHeight;
                pushBox(x0, y0, x1, y1, panel->color, wholeCanvas ? 0 : 14 * fit.scale);
            } else if (auto* image = dynamic_cast<Image*>(c)) {
                Color track = image->color;
                track.a *= 0.18f;
                float radius = std::min(box->h / 2, 6.0f) * fit.scale;
                pushBox(x0, y0, x1, y1, track, radius);
                pushBox(x0, y0, x0 + (x1 - x0) * image->fill(), y1, image->color, radius);
            } else if (auto* button = dynamic_cast<Button*>(c)) {
                Color col = button->color;
                if (g.id() == pressed)
                    col = darken(col, 0.72f);
                else if (g.id() == hovered)
                    col = lighten(col, 0.2f);
                pushBox(x0, y0, x1, y1, col, 12 * fit.scale);
            } else if (auto* label = dynamic_cast<Label*>(c)) {
                pushLabel(*label, *box, fit);
            } else if (auto* field = dynamic_cast<TextField*>(c)) {
                pushField(*field, *box, fit);
            }
        }
    });
}

void GlRenderer::Impl::drawInterface() {
    if (ui.empty()) return;
    ensureQuads(ui.size() / 4);
    upload(uiVbo, uiBytes, ui);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(uiProgram);
    glUniform2f(u.uiViewport, float(width), float(height));
    glUniform1i(u.uiAtlas, 0);
    glUniform1f(u.uiEdge, GlyphAtlas::kEdge);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, atlasTexture);
    glBindVertexArray(uiVao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo);
    glDrawElements(GL_TRIANGLES, GLsizei(ui.size() / 4 * 6), GL_UNSIGNED_INT, nullptr);
}

// The scene's target at its share of the window's size, made when that size
// changes, bound with its viewport; false when the driver cannot draw into it.
bool GlRenderer::Impl::bindSceneTarget() {
    int w = std::max(1, int(std::lround(float(width) * sceneScale)));
    int h = std::max(1, int(std::lround(float(height) * sceneScale)));
    if (w != target.width || h != target.height) {
        dropSceneTarget();
        target.width = w;
        target.height = h;
        glGenTextures(1, &target.colour);
        glBindTexture(GL_TEXTURE_2D, target.colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenRenderbuffers(1, &target.depth);
        glBindRenderbuffer(GL_RENDERBUFFER, target.depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glGenFramebuffers(1, &target.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.colour, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target.depth);
        GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            diag("renderer",
                 "cannot draw the scene below the window's size: the driver refuses its target (status " +
                     std::to_string(status) + "); it is drawn whole");
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            dropSceneTarget();
            targetRefused = true;
            sceneScale = 1;
            return false;
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, w, h);
    return true;
}

void GlRenderer::Impl::dropSceneTarget() {
    if (!target.framebuffer) return;
    glDeleteFramebuffers(1, &target.framebuffer);
    glDeleteRenderbuffers(1, &target.depth);
    glDeleteTextures(1, &target.colour);
    target = {};
}

// Over every pixel of the window, so nothing of it needs clearing first.
void GlRenderer::Impl::stretchScene() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glUseProgram(stretchProgram);
    glUniform1i(u.stretchScene, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, target.colour);
    glBindVertexArray(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {}

GlRenderer::~GlRenderer() = default;

std::unique_ptr<GlRenderer> GlRenderer::create(const Fonts& fonts, std::string& why) {
    std::unique_ptr<GlRenderer> r(new GlRenderer());
    if (!r->impl_->init(fonts, why)) return nullptr;
    return r;
}

void GlRenderer::setViewport(int width, int height) {
    impl_->width = std::max(width, 1);
    impl_->height = std::max(height, 1);
}

void GlRenderer::setScreenEdges(const ScreenEdges& edges) { impl_->edges = edges; }

void GlRenderer::setSceneScale(float scale) {
    impl_->sceneScale = impl_->targetRefused ? 1 : std::clamp(scale, kLeastSceneScale, 1.0f);
}

float GlRenderer::sceneScale() const { return impl_->sceneScale; }

void GlRenderer::finish() { glFinish(); }

void GlRenderer::setPointer(ObjectId hovered, ObjectId pressed) {
    impl_->hovered = hovered;
    impl_->pressed = pressed;
}

// Everything is gathered first, then drawn, so the two can be timed apart:
// the first is ours alone, the second mostly the driver's.
void GlRenderer::render(Engine& engine) {
    Impl& m = *impl_;
    double start = threadSeconds();
    engine.objects(m.objects);
    m.prepareScene(engine, effects_);
    m.prepareInterface(engine);
    double prepared = threadSeconds();
    uint64_t before = allocations_ ? allocations_() : 0;
    bool scaled = m.sceneScale < 1 && m.bindSceneTarget();
    if (!scaled) glViewport(0, 0, m.width, m.height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_CULL_FACE);
    m.drawScene();
    if (scaled) m.stretchScene();
    m.drawInterface();
    glBindVertexArray(0);
    times_ = {prepared - start, threadSeconds() - prepared, allocations_ ? allocations_() - before : 0};
}

double GlRenderer::threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool GlRenderer::screenshot(const std::string& path, std::string& why) {
    int w = impl_->width, h = impl_->height;
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // GL's rows run bottom to top; the file's top to bottom, without alpha.
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* src = &rgba[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4];
            std::memcpy(&rgb[(size_t(y) * size_t(w) + size_t(x)) * 3], src, 3);
        }
    if (!stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3)) {
        why = "cannot write the screenshot " + path;
        return false;
    }
    return true;
}

}  // namespace tb
