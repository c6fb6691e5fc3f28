#include "content/compose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "content/timing.h"
#include "flow/sarkilar.h"
#include "scene/names.h"

namespace content {

namespace {

constexpr int64_t kStep = kPpq / 4;  // a sixteenth: the step of every pattern
constexpr int64_t kEighth = kPpq / 2;

// General MIDI drum keys.
enum : uint8_t {
    kKickDeep = 35,
    kKick = 36,
    kRim = 37,
    kSnare = 38,
    kClap = 39,
    kFloorLow = 41,
    kHat = 42,
    kFloorHigh = 43,
    kTomLow = 45,
    kHatOpen = 46,
    kTomMid = 47,
    kTomMidHigh = 48,
    kCrash = 49,
    kTomHigh = 50,
    kRide = 51,
    kTambourine = 54,
    kClaves = 75,
    kWoodBlock = 76,
    kTriangle = 81,
};

// One drum's hits over a bar, a character a sixteenth: X loud, x normal, o soft, '.' none.
struct Line {
    uint8_t key;
    std::string_view pattern;
};

// A bar of pitched parts, a character a sixteenth: R the chord's root, F its
// fifth, O the octave, T the third, X the whole chord, 1..4 the voicing's
// notes from the bottom (4 the lowest an octave up); '-' holds, '.' rests.
struct Groove {
    std::vector<Line> drums;
    std::string_view bass, chords;
};

// A note of the lead: sixteenths into its bar, and scale steps above the
// root of the chord it sounds over, so the tune follows the harmony.
struct MotifNote {
    int start, length, degree;
};

struct Voice {
    uint8_t program;
    int center;  // the register it is voiced around (MIDI note)
    uint8_t volume, pan, reverb, chorus;
    unsigned energies;  // bit e: plays in sections of energy e
};

struct Style {
    std::string_view key;
    double bpm;
    double feel;          // the felt pulse against the written tempo
    int beats, beatNote;  // the meter
    int unit;             // arrivals fall on this grid, in sixteenths
    int tonic;            // the key's root, in the bass register
    std::array<int, 7> scale;
    int8_t sharps;
    bool minor;
    uint8_t kit, accent;  // the drum kit, and the drum struck where a block arrives
    Voice bass, chords, pad, lead, extra;
    bool power;                                      // chords as root, fifth and octave
    std::array<std::array<int, 4>, 2> progressions;  // calm and busy: a chord a bar, as scale degrees
    int introChord;
    std::array<Groove, 4> grooves;                // by energy
    std::string_view extraPart;                   // a bar of the extra part
    std::array<std::vector<MotifNote>, 4> motif;  // a call of two bars and its answer
};

constexpr std::array<int, 7> kIonian{0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> kDorian{0, 2, 3, 5, 7, 9, 10};
constexpr std::array<int, 7> kMixolydian{0, 2, 4, 5, 7, 9, 10};
constexpr std::array<int, 7> kAeolian{0, 2, 3, 5, 7, 8, 10};
constexpr std::array<int, 7> kHarmonicMinor{0, 2, 3, 5, 7, 8, 11};
constexpr std::array<int, 7> kPhrygianDominant{0, 1, 4, 5, 7, 8, 10};

constexpr unsigned kAll = 0b1111, kBusy = 0b1100, kAbove0 = 0b1110, kCalm = 0b0011, kTop = 0b1000;

// A song a row: key, tempo, felt pulse, meter, arrival grid (sixteenths), root, mode, key
// signature, drum kit and the drum on arrivals; bass, chords, pad, lead and extra as {program,
// register, volume, pan, reverb, chorus, energies}; power chords; the calm and busy
// progressions; the intro's chord; a groove for each energy; a bar of the extra; the tune.
// The tables read as bars, so they keep their own layout.
// clang-format off
const std::vector<Style>& styles() {
    static const std::vector<Style> s = {
        // A lullaby in six-eight: music box over nylon strings, brushes.
        {"cradles", 150, 2.0 / 3, 6, 8, 2, 38, kIonian, 2, false, 40, kClap,
         {32, 40, 100, 64, 15, 0, kAll}, {24, 57, 88, 44, 45, 10, kAll}, {49, 64, 68, 64, 70, 20, kAll},
         {10, 76, 104, 70, 55, 0, kAbove0}, {45, 69, 76, 90, 45, 0, kBusy}, false,
         {{{0, 3, 5, 4}, {3, 4, 2, 5}}}, 4,
         {{{{{kKick, "o..........."}}, "R-----------", "X-----------"},
           {{{kKick, "x.....o....."}, {kRim, "......x....."}, {kHat, "o.o.o.o.o.o."}},
            "R-----F-----", "1-2-3-4-3-2-"},
           {{{kKick, "x.....x....."}, {kSnare, "......x....."}, {kHat, "x.o.o.x.o.o."},
             {kTambourine, "...o.....o.."}},
            "R-----R---F-", "1-2-3-4-3-2-"},
           {{{kKick, "x..o..x..o.."}, {kSnare, "......X....."}, {kHat, "xoxoxoxoxoxo"},
             {kTambourine, "...x.....x.."}},
            "R-R-R-F-F-O-", "123432123432"}}},
         "4.3.2.1.2.3.",
         {{{{0, 4, 4}, {4, 2, 5}, {6, 4, 4}, {10, 2, 2}},
           {{0, 6, 0}, {6, 4, 2}, {10, 2, 1}},
           {{0, 4, 2}, {4, 2, 4}, {6, 4, 7}, {10, 2, 6}},
           {{0, 10, 4}}}}},
        // Driving rock on overdriven guitars.
        {"running", 140, 1, 4, 4, 1, 40, kAeolian, 1, true, 0, kSnare,
         {34, 40, 104, 64, 10, 0, kAll}, {29, 50, 84, 40, 30, 0, kAbove0}, {18, 62, 58, 64, 45, 20, kBusy},
         {30, 71, 92, 84, 40, 0, kAbove0}, {27, 62, 80, 88, 50, 20, kCalm}, true,
         {{{0, 5, 2, 6}, {5, 6, 0, 0}}}, 6,
         {{{{{kKick, "x.......x......."}, {kHat, "o...o...o...o..."}, {kRim, "....o.......o..."}},
            "R-------R-------", ""},
           {{{kKick, "x.......x.x....."}, {kSnare, "....x.......x..."}, {kHat, "x.x.x.x.x.x.x.x."}},
            "R---R---R---R---", "X-------X-------"},
           {{{kKick, "x.....x.x.x....."}, {kSnare, "....x.......x..."}, {kHat, "X.x.X.x.X.x.X.x."}},
            "R.R.R.R.R.R.R.R.", "X-.X-.X-X-.X-.X-"},
           {{{kKick, "x.x...x.x.x...x."}, {kSnare, "....X.......X..."}, {kRide, "x.x.x.x.x.x.x.x."}},
            "R.R.R.R.R.R.F.O.", "X.X.X.X.X.X.X.X."}}},
         "1.2.3.4.3.2.1.2.",
         {{{{0, 4, 4}, {4, 2, 3}, {6, 2, 2}, {8, 4, 4}, {12, 4, 7}},
           {{0, 6, 6}, {6, 2, 4}, {8, 8, 2}},
           {{0, 2, 2}, {2, 2, 4}, {4, 4, 7}, {8, 4, 6}, {12, 4, 4}},
           {{0, 4, 5}, {4, 12, 4}}}}},
        // Electro on a drum machine: saw lead, electric piano, synth bass.
        {"reactive", 92.3, 1, 4, 4, 1, 41, kDorian, -3, true, 25, kRim,
         {38, 38, 104, 64, 10, 0, kAll}, {4, 60, 80, 40, 40, 30, kAll}, {90, 64, 62, 64, 65, 40, kAll},
         {81, 74, 84, 70, 45, 10, kAbove0}, {80, 72, 62, 96, 50, 0, kTop}, false,
         {{{0, 3, 0, 6}, {0, 2, 3, 6}}}, 3,
         {{{{{kKick, "x.........x....."}, {kHat, "o...o...o...o..."}},
            "R-------R-------", "X---------------"},
           {{{kKick, "x.........x....."}, {kClap, "....x.......x..."}, {kHat, "x.x.x.x.x.x.x.x."}},
            "R-----R-R-------", "X-----X---------"},
           {{{kKick, "x.....x...x....."}, {kClap, "....x.......x..."}, {kHat, "xoxoxoxoxoxoxoxo"},
             {kHatOpen, "..............x."}},
            "R..R..R.R..R..R.", "..X...X...X...X."},
           {{{kKick, "x..x..x...x..x.."}, {kClap, "....X.......X..."}, {kHat, "xoxoxoxoxoxoxoxo"},
             {kHatOpen, "......x.......x."}},
            "R.OR.R.OR.R.FR.O", "..X..X....X..X.."}}},
         "1342134213421342",
         {{{{0, 3, 0}, {3, 3, 2}, {6, 2, 4}, {8, 4, 7}, {12, 2, 6}, {14, 2, 4}},
           {{0, 6, 4}, {6, 2, 2}, {8, 8, 0}},
           {{0, 2, 7}, {2, 2, 6}, {4, 4, 4}, {8, 2, 2}, {10, 2, 4}, {12, 4, 2}},
           {{0, 4, 1}, {4, 12, 0}}}}},
        // Fast and bright: piano, clean guitar and a singing lead.
        {"you", 184.6, 1, 4, 4, 1, 43, kMixolydian, 0, false, 8, kClap,
         {33, 42, 100, 64, 15, 0, kAll}, {1, 62, 80, 48, 40, 0, kAll}, {89, 64, 64, 64, 70, 30, kAll},
         {85, 74, 100, 72, 55, 10, kAbove0}, {27, 66, 72, 92, 50, 30, kCalm}, false,
         {{{0, 6, 3, 0}, {5, 3, 0, 6}}}, 6,
         {{{{{kKick, "x.......x......."}, {kRide, "o...o...o...o..."}},
            "R-------R-------", "X---------------"},
           {{{kKick, "x.......x......."}, {kSnare, "....x.......x..."}, {kHat, "x.x.x.x.x.x.x.x."}},
            "R---R---R---R---", "X-------X-------"},
           {{{kKick, "x.......x.x....."}, {kSnare, "....x.......x..."}, {kHat, "X.x.X.x.X.x.X.x."}},
            "R.R.R.R.R.R.R.R.", "X...X..XX...X..X"},
           {{{kKick, "x.x...x.x.x...x."}, {kSnare, "....X.......X..."}, {kRide, "x...x...x...x..."},
             {kHat, "..x...x...x...x."}},
            "R.R.R.R.R.R.F.O.", "X.X.X.X.X.X.X.X."}}},
         "1.2.3.2.1.2.3.2.",
         {{{{0, 4, 2}, {4, 4, 4}, {8, 2, 5}, {10, 2, 4}, {12, 4, 2}},
           {{0, 8, 0}, {8, 4, 1}, {12, 4, 2}},
           {{0, 4, 4}, {4, 2, 5}, {6, 2, 4}, {8, 8, 7}},
           {{0, 4, 6}, {4, 4, 5}, {8, 8, 4}}}}},
        // Heavy and wide, in half time: strings, brass, choir, timpani.
        {"titan", 138.5, 0.5, 4, 4, 1, 36, kHarmonicMinor, -3, true, 16, kFloorHigh,
         {43, 38, 100, 64, 30, 0, kAll}, {61, 58, 84, 44, 50, 0, kAbove0}, {48, 62, 80, 64, 70, 0, kAll},
         {52, 72, 104, 70, 70, 0, kAbove0}, {47, 40, 96, 80, 50, 0, kBusy}, false,
         {{{0, 5, 3, 4}, {5, 3, 0, 4}}}, 4,
         {{{{{kKickDeep, "x..............."}, {kFloorLow, "........o......."}}, "R---------------", ""},
           {{{kKickDeep, "x.........x....."}, {kSnare, "........x......."}, {kFloorLow, "......o.......o."}},
            "R-------R-------", "X-------X-------"},
           {{{kKickDeep, "x.....x...x....."}, {kSnare, "........x......."}, {kTomLow, "..............x."},
             {kRide, "x...x...x...x..."}},
            "R.R.R.R.R.R.R.R.", "X-----X-----X---"},
           {{{kKickDeep, "x.x...x.x.x...x."}, {kSnare, "........X......."}, {kTomLow, "......x.......xx"},
             {kHat, "x.x.x.x.x.x.x.x."}},
            "R.RR.RR.R.RR.RR.", "X--X--X-X--X--X-"}}},
         "R.......R...R.R.",
         {{{{0, 8, 4}, {8, 8, 2}},
           {{0, 12, 0}, {12, 4, 1}},
           {{0, 8, 2}, {8, 4, 4}, {12, 4, 5}},
           {{0, 16, 4}}}}},
        // A crooked fairground: calliope, accordion, tuba and xylophone.
        {"freakshow", 161.5, 1, 4, 4, 1, 45, kPhrygianDominant, -1, true, 32, kWoodBlock,
         {58, 40, 104, 64, 20, 0, kAll}, {21, 60, 82, 40, 40, 20, kAll}, {16, 64, 52, 64, 50, 30, kCalm},
         {82, 76, 96, 76, 50, 0, kAbove0}, {13, 79, 74, 96, 40, 0, kBusy}, false,
         {{{0, 1, 0, 3}, {3, 1, 6, 0}}}, 1,
         {{{{{kKick, "x.......x......."}}, "R-------F-------", "X---------------"},
           {{{kKick, "x.......x......."}, {kSnare, "....x.......x..."}, {kHat, "..x...x...x...x."}},
            "R.......F.......", "....X.......X..."},
           {{{kKick, "x.......x......."}, {kSnare, "....x.......x..."}, {kHat, "x.x.x.x.x.x.x.x."}},
            "R...F...R...F...", "..X...X...X...X."},
           {{{kKick, "x...x...x...x..."}, {kSnare, "....x..x....x.x."}, {kRide, "x.x.x.x.x.x.x.x."}},
            "R.F.R.F.R.F.O.F.", "..X.X.X...X.X.X."}}},
         "1234432112344321",
         {{{{0, 2, 4}, {2, 2, 5}, {4, 2, 4}, {6, 2, 3}, {8, 4, 4}, {12, 4, 1}},
           {{0, 2, 2}, {2, 2, 1}, {4, 4, 0}, {8, 8, 4}},
           {{0, 4, 7}, {4, 2, 6}, {6, 2, 5}, {8, 4, 4}, {12, 4, 2}},
           {{0, 4, 1}, {4, 4, 2}, {8, 8, 0}}}}},
    };
    return s;
}
// clang-format on

int floorDiv(int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The same pitch class moved by octaves into [center - 6, center + 6).
int place(int pitch, int center) {
    int low = center - 6;
    return low + ((pitch - low) % 12 + 12) % 12;
}

uint8_t clampVelocity(int v) { return uint8_t(std::clamp(v, 1, 127)); }

// A small deterministic stream, so every build writes the same notes.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int spread(int n) { return int(next() % uint64_t(2 * n + 1)) - n; }
};

uint64_t seedOf(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

// Energy of a segment from its wait, against the song's own range and on an
// absolute scale, whichever is higher: the densest stretch of every song is
// its busiest, and a song of only short waits is never calm.
int energyOf(float wait, float shortest, float longest) {
    double rel = longest > shortest ? (longest - wait) / double(longest - shortest) : 1.0;
    int relative = std::min(3, int(rel * 4));
    int absolute = wait <= 0.75f ? 3 : wait <= 1.05f ? 2 : wait <= 1.45f ? 1 : 0;
    return std::max(relative, absolute);
}

class SongWriter {
public:
    SongWriter(const Style& st, const SongTiming& tm) : st_(st), tm_(tm), rng_{seedOf(st.key)} {
        s_.name = std::string(st.key);
        s_.bpm = st.bpm;
        s_.pulse = st.bpm * st.feel;
        s_.tonic = st.tonic;
        s_.sharps = st.sharps;
        s_.minor = st.minor;
        bar_ = st.beats * (st.beatNote == 4 ? kPpq : kEighth);
        beat_ = st.beatNote == 4 ? kPpq : 3 * kEighth;
        checkPatterns();
        tempoMap();
        sections();
        harmony();
        tracks();
    }
    Score take() { return std::move(s_); }

private:
    const Style& st_;
    const SongTiming& tm_;
    Score s_;
    Rng rng_;
    int64_t bar_ = 0, beat_ = 0, intro_ = 0;
    std::vector<int64_t> arrivals_;                // ticks
    std::vector<std::pair<int64_t, int>> chords_;  // changes: tick, scale degree of the root
    int lastSung_ = 0;                             // the lead's last pitch, to lead on from

    void checkPatterns() const {
        const size_t steps = size_t(bar_ / kStep);
        auto check = [&](std::string_view p) {
            if (!p.empty() && p.size() != steps)
                throw std::logic_error(std::string(st_.key) +
                                       ": a pattern is not one bar long: " + std::string(p));
        };
        for (const Groove& g : st_.grooves) {
            for (const Line& l : g.drums) check(l.pattern);
            check(g.bass);
            check(g.chords);
        }
        check(st_.extraPart);
    }

    // The tempo map: an opening bar up to the first spawn step, then a whole
    // number of grid steps from each arrival to the next, each stretch at the
    // tempo that makes it last exactly as long as the game takes.
    void tempoMap() {
        const double quarter = 60.0 / st_.bpm;
        const int64_t unitTicks = st_.unit * kStep;
        const double unitSeconds = quarter * double(unitTicks) / kPpq;
        const double first = tm_.steps.front().at;
        const int eighths = std::max(2, int(std::lround(first / (quarter / 2))));
        intro_ = eighths * kEighth;

        std::vector<std::pair<int64_t, double>> anchors{{0, 0.0}, {intro_, first}};
        int64_t tick = intro_;
        double previous = first;
        auto step = [&](double at) {
            tick += std::max<int64_t>(1, std::llround((at - previous) / unitSeconds)) * unitTicks;
            anchors.push_back({tick, at});
            previous = at;
        };
        for (double a : arrivals(tm_)) {
            step(a);
            arrivals_.push_back(tick);
        }
        step(tm_.clipLength);
        s_.endTick = tick;

        double at = 0;
        uint32_t current = 0;
        for (size_t i = 1; i < anchors.size(); ++i) {
            const double span = double(anchors[i].first - anchors[i - 1].first) / (1e6 * kPpq);
            const double target = anchors[i].second;
            auto micros = uint32_t(std::lround((target - anchors[i - 1].second) / span));
            // Rounding to whole microseconds drifts: steer back once it shows.
            if (std::fabs(at + span * micros - target) > 1e-4)
                micros = uint32_t(std::lround((target - at) / span));
            if (micros != current) s_.tempo.push_back({anchors[i - 1].first, micros});
            current = micros;
            at += span * micros;
        }
        s_.meters.push_back({0, uint8_t(eighths % 2 ? eighths : eighths / 2), uint8_t(eighths % 2 ? 8 : 4)});
        s_.meters.push_back({intro_, uint8_t(st_.beats), uint8_t(st_.beatNote)});
    }

    int64_t tickAt(double seconds) const {
        int64_t lo = 0, hi = s_.endTick;
        while (lo < hi) {
            int64_t mid = (lo + hi) / 2;
            if (s_.seconds(mid) < seconds)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    int64_t barNear(double seconds) const {
        return intro_ + std::llround(double(tickAt(seconds) - intro_) / double(bar_)) * bar_;
    }

    void sections() {
        const auto& segs = koreografiOf(st_.key).dilimler;
        if (tm_.bounds.size() != segs.size())
            throw std::logic_error(std::string(st_.key) + ": bounds do not match");
        float shortest = segs[0].bekle, longest = segs[0].bekle;
        for (const Dilim& d : segs) {
            shortest = std::min(shortest, d.bekle);
            longest = std::max(longest, d.bekle);
        }
        s_.sections.push_back({Section::Kind::Intro, 0, intro_, -1, 0});
        int64_t start = intro_;
        const int64_t lastBar = s_.endTick - 2 * bar_;
        for (size_t i = 0; i < segs.size(); ++i) {
            int64_t end = std::clamp(barNear(tm_.bounds[i]), start + bar_, lastBar);
            s_.sections.push_back({Section::Kind::Segment, start, end,
                                   energyOf(segs[i].bekle, shortest, longest), segs[i].bekle});
            start = end;
        }
        s_.sections.push_back({Section::Kind::Outro, start, s_.endTick, -1, 0});
    }

    // A chord a bar from the section's progression, every sixteen bars four
    // of the other for a turn; where a block arrives within a beat before a
    // bar line, the change comes early, on the block.
    void harmony() {
        chords_.push_back({0, st_.introChord});
        auto change = [&](int64_t at, int degree) {
            for (int64_t a : arrivals_)
                if (a < at && a > at - beat_ && a > chords_.back().first) {
                    at = a;
                    break;
                }
            if (degree != chords_.back().second) chords_.push_back({at, degree});
        };
        for (const Section& sec : s_.sections) {
            if (sec.kind == Section::Kind::Intro) continue;
            if (sec.kind == Section::Kind::Outro) {
                change(sec.start, 0);
                continue;
            }
            const int64_t bars = (sec.end - sec.start) / bar_;
            for (int64_t b = 0; b < bars; ++b) {
                bool turn = bars >= 16 && b % 16 >= 12;
                bool busy = (sec.energy >= 2) != turn;
                change(sec.start + b * bar_, st_.progressions[busy][size_t(b % 4)]);
            }
        }
    }

    // The chord sounding at `tick` and where the next change comes.
    std::pair<int, int64_t> chordAt(int64_t tick) const {
        auto it = std::upper_bound(chords_.begin(), chords_.end(), tick,
                                   [](int64_t t, const auto& c) { return t < c.first; });
        int64_t next = it == chords_.end() ? std::numeric_limits<int64_t>::max() : it->first;
        return {std::prev(it)->second, next};
    }

    int semis(int degree) const {
        return st_.scale[size_t(((degree % 7) + 7) % 7)] + 12 * floorDiv(degree, 7);
    }

    std::vector<int> voicing(int chord, int center, bool power) const {
        if (power) {
            int r = place(st_.tonic + semis(chord), center);
            return {r, r + 7, r + 12};
        }
        std::vector<int> v;
        for (int k : {0, 2, 4}) v.push_back(place(st_.tonic + semis(chord + k), center));
        std::sort(v.begin(), v.end());
        return v;
    }

    std::vector<int> pitches(char c, int chord, const Voice& v, bool bass) const {
        if (bass) {
            int root = place(st_.tonic + semis(chord), v.center);
            switch (c) {
                case 'F': return {root + semis(chord + 4) - semis(chord)};
                case 'T': return {root + semis(chord + 2) - semis(chord)};
                case 'O': return {root + 12};
                default: return {root};
            }
        }
        std::vector<int> chordNotes = voicing(chord, v.center, st_.power && &v == &st_.chords);
        if (c >= '1' && c <= '3') return {chordNotes[size_t(c - '1')]};
        if (c == '4') return {chordNotes[0] + 12};
        if (c == 'R') return {place(st_.tonic + semis(chord), v.center)};
        return chordNotes;
    }

    // A note that holds across a chord change is cut there and struck again
    // on the new chord.
    void sound(Track& t, int64_t start, int64_t length, int velocity,
               const std::function<std::vector<int>(int)>& pitchOf) {
        int64_t end = std::min(start + length, s_.endTick);
        for (int64_t from = start; from < end;) {
            auto [chord, next] = chordAt(from);
            int64_t to = std::min(end, next);
            for (int p : pitchOf(chord))
                t.notes.push_back({from, to - from, uint8_t(std::clamp(p, 0, 127)),
                                   clampVelocity(velocity + rng_.spread(4))});
            from = to;
        }
    }

    void pattern(Track& t, std::string_view p, int64_t barStart, int64_t limit, int velocity, const Voice& v,
                 bool bass) {
        for (size_t i = 0; i < p.size(); ++i) {
            char c = p[i];
            if (c == '.' || c == '-') continue;
            size_t held = 1;
            while (i + held < p.size() && p[i + held] == '-') ++held;
            int64_t start = barStart + int64_t(i) * kStep;
            if (start >= limit) break;
            int64_t length = std::min<int64_t>(int64_t(held) * kStep - 10, limit - start);
            sound(t, start, length, velocity, [&](int chord) { return pitches(c, chord, v, bass); });
        }
    }

    static void hit(Track& t, int64_t tick, uint8_t key, int velocity) {
        t.notes.push_back({tick, kStep, key, clampVelocity(velocity)});
    }

    static int drumVelocity(char c) { return c == 'X' ? 118 : c == 'x' ? 96 : c == 'o' ? 64 : 0; }

    Track voiceTrack(std::string name, uint8_t channel, const Voice& v) const {
        Track t;
        t.name = std::move(name);
        t.channel = channel;
        t.program = v.program;
        t.volume = v.volume;
        t.pan = v.pan;
        t.reverb = v.reverb;
        t.chorus = v.chorus;
        return t;
    }

    static bool plays(const Voice& v, int energy) { return energy >= 0 && (v.energies >> energy) & 1; }

    void ramp(Track& t, int64_t from, int64_t to, int a, int b) const {
        for (int64_t at = from; at <= to; at += kStep / 2) {
            double f = to > from ? double(at - from) / double(to - from) : 1.0;
            t.controls.push_back({at, 11, uint8_t(std::clamp(int(std::lround(a + (b - a) * f)), 0, 127))});
        }
    }

    void tracks() {
        Track drums;
        drums.name = "drums";
        drums.channel = kDrums;
        drums.program = st_.kit;
        drums.volume = 112;
        drums.reverb = 30;
        Track bass = voiceTrack("bass", 0, st_.bass);
        Track chords = voiceTrack("chords", 1, st_.chords);
        Track pad = voiceTrack("pad", 2, st_.pad);
        Track lead = voiceTrack("lead", 3, st_.lead);
        Track extra = voiceTrack("extra", 4, st_.extra);

        const Section& outro = s_.sections.back();
        const int64_t release = tickAt(tm_.clipLength - 0.8);
        for (size_t si = 0; si < s_.sections.size(); ++si) {
            const Section& sec = s_.sections[si];
            if (sec.kind == Section::Kind::Intro) {
                intro(drums, bass, pad);
                continue;
            }
            if (sec.kind == Section::Kind::Outro) {
                hit(drums, sec.start, kCrash, 110);
                hit(drums, sec.start, kKick, 110);
                sound(pad, sec.start, release - sec.start, 70,
                      [&](int c) { return voicing(c, st_.pad.center, false); });
                sound(chords, sec.start, release - sec.start, 80,
                      [&](int c) { return voicing(c, st_.chords.center, st_.power); });
                sound(bass, sec.start, release - sec.start, 96,
                      [&](int c) { return pitches('R', c, st_.bass, true); });
                sound(lead, sec.start, release - sec.start, 90,
                      [&](int) { return std::vector<int>{place(st_.tonic, st_.lead.center)}; });
                continue;
            }
            const Groove& g = st_.grooves[size_t(sec.energy)];
            const Section& next = s_.sections[si + 1];
            // The pad holds each chord for as long as it lasts.
            if (plays(st_.pad, sec.energy))
                sound(pad, sec.start, sec.end - sec.start, 72 - 4 * sec.energy,
                      [&](int c) { return voicing(c, st_.pad.center, false); });
            for (int64_t bar = sec.start, b = 0; bar < sec.end; bar += bar_, ++b) {
                const int64_t end = std::min(bar + bar_, sec.end);
                const bool last = bar + bar_ >= sec.end;
                const bool fill = last && next.kind == Section::Kind::Segment && next.energy >= sec.energy;
                for (const Line& l : g.drums)
                    for (size_t i = 0; i < l.pattern.size(); ++i) {
                        int64_t at = bar + int64_t(i) * kStep;
                        if (fill && at >= end - beat_) continue;
                        if (int v = drumVelocity(l.pattern[i])) hit(drums, at, l.key, v + rng_.spread(4));
                    }
                if (b == 0 || (sec.energy == 3 && b % 8 == 0)) hit(drums, bar, kCrash, 100 + 6 * sec.energy);
                if (fill) {
                    static constexpr uint8_t kToms[] = {kTomHigh, kTomMidHigh, kTomMid,
                                                        kTomLow,  kFloorHigh,  kFloorLow};
                    int k = 0;
                    for (int64_t at = end - beat_; at < end; at += kStep, ++k)
                        hit(drums, at, kToms[size_t(k) % std::size(kToms)], 84 + 8 * k);
                }
                const int lift = 4 * sec.energy;
                if (plays(st_.bass, sec.energy)) pattern(bass, g.bass, bar, end, 92 + lift, st_.bass, true);
                if (plays(st_.chords, sec.energy) && !g.chords.empty())
                    pattern(chords, g.chords, bar, end, 74 + lift, st_.chords, false);
                if (plays(st_.extra, sec.energy))
                    pattern(extra, st_.extraPart, bar, end, 66 + lift, st_.extra, false);
                // Calm stretches give the tune every other phrase, busy ones
                // three phrases in four, the busiest all of them with a third
                // above; every other phrase answers a third higher.
                const int64_t phrase = b / 4;
                const bool sings = sec.energy >= 3 || (sec.energy == 2 ? phrase % 4 != 2 : phrase % 2 == 1);
                if (plays(st_.lead, sec.energy) && sings)
                    tune(lead, bar, end, st_.motif[size_t(b % 4)], (b % 4 >= 2 && phrase % 2) ? 2 : 0,
                         88 + 2 * lift, sec.energy == 3);
            }
        }
        for (int64_t a : arrivals_) hit(drums, a, st_.accent, 116);

        // Everything that still sounds fades over the last seconds.
        const int64_t fadeFrom = std::max(outro.start, tickAt(tm_.clipLength - 2.5));
        for (Track* t : {&bass, &chords, &pad, &lead, &extra}) ramp(*t, fadeFrom, release, 127, 0);
        s_.tracks = {std::move(drums), std::move(bass), std::move(chords), std::move(pad), std::move(lead)};
        if (!extra.notes.empty()) s_.tracks.push_back(std::move(extra));
    }

    // The opening bar: the pad swells on the intro chord, the bass comes in
    // halfway and a snare roll leads into the first spawn step.
    void intro(Track& drums, Track& bass, Track& pad) {
        ramp(pad, 0, intro_, 30, 127);
        sound(pad, 0, intro_, 76, [&](int c) { return voicing(c, st_.pad.center, false); });
        const int64_t half = intro_ / 2 / kEighth * kEighth;
        sound(bass, half, intro_ - half, 90, [&](int c) { return pitches('R', c, st_.bass, true); });
        const int64_t roll = std::min<int64_t>(intro_, 2 * kPpq);
        int k = 0;
        for (int64_t at = intro_ - roll; at < intro_; at += kStep, ++k)
            hit(drums, at, kSnare, 50 + int(60 * k * kStep / roll));
    }

    // A bar of the tune: each note's degree counts from the root of the chord
    // under it, raised by `lift` scale steps; the bar takes the octave that
    // lies closest to the last note sung, within reach of the lead's register.
    void tune(Track& lead, int64_t bar, int64_t end, const std::vector<MotifNote>& notes, int lift,
              int velocity, bool harmonise) {
        struct Sung {
            int64_t at, length;
            int degree;  // from the key's root
        };
        std::vector<Sung> sung;
        double mean = 0;
        for (const MotifNote& n : notes) {
            int64_t at = bar + n.start * kStep;
            if (at >= end) break;
            int degree = ((chordAt(at).first % 7) + 7) % 7 + n.degree + lift;
            sung.push_back({at, std::min<int64_t>(n.length * kStep - 10, end - at), degree});
            mean += st_.tonic + semis(degree);
        }
        if (sung.empty()) return;
        mean /= double(sung.size());
        int base = st_.tonic + 12 * int(std::lround((st_.lead.center - mean) / 12.0));
        if (lastSung_ > 0) {
            int best = base;
            for (int b : {base - 12, base + 12})
                if (std::fabs(mean + b - st_.tonic - st_.lead.center) <= 9 &&
                    std::abs(b + semis(sung[0].degree) - lastSung_) <
                        std::abs(best + semis(sung[0].degree) - lastSung_))
                    best = b;
            base = best;
        }
        for (const Sung& n : sung) {
            lead.notes.push_back(
                {n.at, n.length, uint8_t(base + semis(n.degree)), clampVelocity(velocity + rng_.spread(5))});
            if (harmonise)
                lead.notes.push_back(
                    {n.at, n.length, uint8_t(base + semis(n.degree + 2)), clampVelocity(velocity - 22)});
        }
        lastSung_ = base + semis(sung.back().degree);
    }
};

Score effect(std::string name, int64_t endTick) {
    Score s;
    s.name = std::move(name);
    s.tempo = {{0, 500000}};
    s.meters = {{0, 4, 4}};
    s.endTick = endTick;
    return s;
}

// A track of an effect, faded out over the last fifth of the sound so its
// ring ends before the clip does.
Track effectTrack(std::string name, uint8_t channel, uint8_t program, uint8_t reverb, int64_t end) {
    Track t;
    t.name = std::move(name);
    t.channel = channel;
    t.program = program;
    t.volume = 127;
    t.reverb = reverb;
    for (int64_t at = end - end / 5, k = 0; at < end; at += 8, ++k)
        t.controls.push_back({at, 11, uint8_t(std::max<int64_t>(0, 127 - 127 * k * 8 / (end / 5)))});
    return t;
}

// A chord of the menus' piece: the bass's root and the pad's voicing, low to high.
struct MenuChord {
    int root;
    std::array<int, 4> pad;
};

// A bar of the menus' tune: notes as {start, length, pitch}, in eighths.
struct MenuBar {
    std::vector<std::array<int, 3>> notes;
};

// E-flat major, a chord a bar in four phrases of four; the last bar's
// dominant seventh leads back into the first bar's tonic.
// clang-format off
constexpr MenuChord kEb{39, {58, 63, 65, 67}}, kAb{44, {56, 60, 63, 67}}, kCm{36, {58, 60, 63, 67}},
                    kBbSus{46, {58, 63, 65, 70}}, kBb7{46, {56, 58, 62, 65}}, kFm{41, {56, 60, 63, 65}},
                    kEbG{43, {58, 63, 65, 67}}, kAbM{44, {60, 63, 67, 70}};
constexpr std::array<MenuChord, 16> kMenuChords{kEb, kAb, kCm, kBbSus, kEb, kAb, kCm, kBbSus,
                                                kFm, kAbM, kEbG, kBbSus, kEb, kAb, kCm, kBb7};
// The tune rests for the first phrase, so each time round the loop opens on the harp alone.
const std::array<MenuBar, 16>& menuTune() {
    static const std::array<MenuBar, 16> t{{
        {}, {}, {}, {},
        {{{0, 4, 79}, {4, 2, 77}, {6, 2, 75}}}, {{{0, 6, 72}, {6, 2, 75}}},
        {{{0, 4, 74}, {4, 2, 75}, {6, 2, 79}}}, {{{0, 8, 77}}},
        {{{0, 4, 72}, {4, 2, 75}, {6, 2, 77}}}, {{{0, 6, 79}, {6, 2, 80}}},
        {{{0, 4, 79}, {4, 4, 75}}}, {{{0, 8, 77}}},
        {{{0, 4, 82}, {4, 4, 79}}}, {{{0, 4, 80}, {4, 2, 79}, {6, 2, 75}}},
        {{{0, 4, 79}, {4, 4, 77}}}, {{{0, 8, 74}}},
    }};
    return t;
}
// clang-format on

}  // namespace

Score composeSong(std::string_view key) {
    for (const Style& st : styles())
        if (st.key == key) {
            SongTiming tm = replay(koreografiOf(key));
            return SongWriter(st, tm).take();
        }
    throw std::invalid_argument("no song with the key \"" + std::string(key) + "\"");
}

// At 120 a minute a quarter is half a second: ticks are easy to read here.
Score composeCutSound() {
    Score s = effect("kesmeses", int64_t(std::lround(kCutSoundLength * 2 * kPpq)));
    Track bell = effectTrack("glockenspiel", 0, 9, 30, s.endTick);
    bell.notes = {{0, 150, 88, 124}, {0, 150, 95, 116}, {24, 120, 100, 100}};
    Track hit = effectTrack("hit", kDrums, 0, 20, s.endTick);
    hit.notes = {{0, 60, kClaves, 118}, {0, 90, kTriangle, 100}};
    s.tracks = {std::move(bell), std::move(hit)};
    return s;
}

Score composeMineSound() {
    Score s = effect("mayinses", int64_t(std::lround(kMineSoundLength * 2 * kPpq)));
    Track blast = effectTrack("blast", 0, 127, 40, s.endTick);
    blast.notes = {{0, 420, 36, 127}};
    Track taiko = effectTrack("taiko", 1, 116, 40, s.endTick);
    taiko.notes = {{0, 420, 36, 127}, {40, 380, 31, 110}};
    Track timpani = effectTrack("timpani", 2, 47, 40, s.endTick);
    timpani.notes = {{0, 420, 33, 120}};
    Track drums = effectTrack("drums", kDrums, 0, 30, s.endTick);
    drums.notes = {{0, 120, kKickDeep, 127}, {0, 200, kFloorLow, 120}};
    s.tracks = {std::move(blast), std::move(taiko), std::move(timpani), std::move(drums)};
    return s;
}

// Wood and a muffled tom, low and short with little room around them: the
// sound of a blade that met the wrong side, duller than a cut, far lighter
// than a mine.
Score composeKnockSound() {
    Score s = effect("tokses", int64_t(std::lround(kKnockSoundLength * 2 * kPpq)));
    Track wood = effectTrack("woodblock", 0, 115, 8, s.endTick);
    wood.notes = {{0, 60, 45, 112}};
    Track drums = effectTrack("drums", kDrums, 0, 8, s.endTick);
    drums.notes = {{0, 90, kFloorLow, 127}, {0, 40, kRim, 56}};
    s.tracks = {std::move(wood), std::move(drums)};
    return s;
}

Score composeMenuPiece() {
    constexpr int kBars = int(kMenuChords.size());
    constexpr int64_t kBar = 4 * kPpq;
    Score s;
    s.name = "menu";
    s.bpm = s.pulse = kBars * 4 * 60 / double(adlar::kMenuParçasıSüresi);
    s.tonic = 39;
    s.sharps = -3;
    s.tempo = {{0, uint32_t(std::lround(60e6 / s.bpm))}};
    s.meters = {{0, 4, 4}};
    s.endTick = kBars * kBar;
    s.loops = true;

    auto track = [](std::string name, uint8_t channel, uint8_t program, uint8_t volume, uint8_t pan,
                    uint8_t reverb) {
        Track t;
        t.name = std::move(name);
        t.channel = channel;
        t.program = program;
        t.volume = volume;
        t.pan = pan;
        t.reverb = reverb;
        return t;
    };
    Track pad = track("pad", 0, 89, 100, 64, 90);    // warm pad
    Track harp = track("harp", 1, 46, 112, 44, 80);  // orchestral harp
    Track bass = track("bass", 2, 32, 104, 64, 50);  // acoustic bass
    Track tune = track("tune", 3, 0, 106, 84, 85);   // grand piano, above the harp
    Rng rng{seedOf(s.name)};
    constexpr std::array<int, 8> kArpeggio{0, 1, 2, 3, 4, 3, 2, 1};  // 4: the lowest an octave up
    constexpr std::array<int, 8> kLift{14, 0, 4, 0, 10, 0, 4, 0};
    for (int b = 0; b < kBars; ++b) {
        const MenuChord& c = kMenuChords[size_t(b)];
        const int64_t bar = b * kBar;
        // Every note ends inside the loop: what rings on past its end is the
        // synthesizer's tail, which the rendering carries round into its start.
        for (int p : c.pad)
            pad.notes.push_back({bar, kBar - 20, uint8_t(p), clampVelocity(58 + rng.spread(3))});
        bass.notes.push_back({bar, 2 * kPpq - 30, uint8_t(c.root), clampVelocity(72 + rng.spread(3))});
        bass.notes.push_back({bar + 2 * kPpq, 2 * kPpq - 30, uint8_t(c.root + (b % 2 ? 7 : 0)),
                              clampVelocity(62 + rng.spread(3))});
        for (size_t i = 0; i < kArpeggio.size(); ++i) {
            int k = kArpeggio[i];
            int pitch = k == 4 ? c.pad[0] + 12 : c.pad[size_t(k)];
            int64_t at = bar + int64_t(i) * kEighth;
            harp.notes.push_back({at, std::min<int64_t>(3 * kEighth, s.endTick - at), uint8_t(pitch),
                                  clampVelocity(50 + kLift[i] + rng.spread(4))});
        }
        for (const auto& [start, length, pitch] : menuTune()[size_t(b)].notes)
            tune.notes.push_back({bar + start * kEighth, length * kEighth - 20, uint8_t(pitch),
                                  clampVelocity(70 + rng.spread(5))});
    }
    s.tracks = {std::move(pad), std::move(harp), std::move(bass), std::move(tune)};
    return s;
}

std::vector<Piece> soundtrack() {
    std::vector<Piece> out;
    for (const ŞarkıSatırı& row : şarkılar)
        out.push_back({std::string(row.anahtar), composeSong(row.anahtar)});
    out.push_back({"kesmeses", composeCutSound()});
    out.push_back({"mayinses", composeMineSound()});
    out.push_back({"tokses", composeKnockSound()});
    out.push_back({"menu", composeMenuPiece()});
    return out;
}

}  // namespace content
