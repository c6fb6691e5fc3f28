// The six songs' timing, compiled in: when placements stop, when the song
// ends and how long the spawner waits after each step in each stretch.
#pragma once

#include <array>
#include <span>
#include <string_view>

struct Dilim {
    float alt;    // open lower bound of song time; unused for a song's first segment
    float üst;    // open upper bound
    float bekle;  // wait after a spawn step inside it, in scaled game time
};

struct Koreografi {
    std::string_view anahtar;
    float bitiş;                 // the song ends at the first end test above this
    std::array<float, 5> kesim;  // lane n places only while the song time is below kesim[n-1]
    std::span<const Dilim> dilimler;
};

// clang-format off: one song a line reads like the tables it comes from
namespace koreografi_detail {
inline constexpr Dilim cradles[] = {{0, 46, 2.0f},    {46, 74, 0.8f},   {74, 120, 1.2f},
                                    {120, 145, 1.4f}, {145, 170, 1.0f}, {170, 210, 1.8f}};
inline constexpr Dilim running[] = {{0, 38, 1.8f},   {38, 63, 1.3f},    {63, 82, 0.85f},
                                    {82, 130, 1.4f}, {130, 180, 0.85f}, {180, 200, 1.8f}};
inline constexpr Dilim freakshow[] = {{0, 38, 1.4f},   {38, 67, 0.65f},  {67, 87, 1.0f},
                                      {87, 100, 1.6f}, {100, 120, 1.0f}, {120, 172, 0.65f}};
inline constexpr Dilim reactive[] = {{0, 50, 1.2f},    {50, 60, 0.85f},   {60, 112, 0.65f},
                                     {112, 155, 1.0f}, {155, 202, 0.65f}, {202, 216, 1.8f}};
inline constexpr Dilim titan[] = {{0, 48, 1.0f}, {48, 132, 0.65f}, {132, 165, 1.0f}, {165, 250, 0.65f}};
inline constexpr Dilim you[] = {
    {0, 51, 1.3f}, {51, 82, 0.65f}, {82, 115, 0.8f}, {115, 160, 1.7f}, {160, 195, 0.72f}};
}  // namespace koreografi_detail

// In the order the spawner tests the keys.
inline constexpr std::array<Koreografi, 6> koreografiler{{
    {"cradles", 210, {208, 208, 208, 208, 208}, koreografi_detail::cradles},
    {"running", 200, {197, 200, 200, 200, 200}, koreografi_detail::running},
    {"freakshow", 172, {170, 170, 170, 170, 170}, koreografi_detail::freakshow},
    {"reactive", 216, {214.5f, 214.5f, 214.5f, 214.5f, 214.5f}, koreografi_detail::reactive},
    {"titan", 250, {248, 248, 248, 248, 248}, koreografi_detail::titan},
    {"you", 195, {192, 192, 192, 192, 192}, koreografi_detail::you},
}};
// clang-format on

// The wait after a spawn step at song time t, or a negative value when no
// segment selects (t above the end time). Bounds are open; a t exactly on a
// bound between two segments, or on the end time, takes the wait of the
// segment below, so a step at an unchanged song time is always followed by a
// wait and never by another step at once.
inline float beklemeSüresi(const Koreografi& k, float t) {
    for (size_t i = 0; i < k.dilimler.size(); ++i) {
        const Dilim& d = k.dilimler[i];
        if ((i == 0 || d.alt < t) && t < d.üst) return d.bekle;
        if (t == d.üst) return d.bekle;
    }
    return -1;
}
