#include <gtest/gtest.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "content/compose.h"
#include "content/midi.h"
#include "content/timing.h"
#include "platform/math.h"
#include "scene/geometry.h"
#include "tests/game_fixture.h"

namespace {

const char* control(std::string_view key) {
    static const std::map<std::string_view, const char*> controls = {
        {"cradles", "şarkı1"}, {"running", "şarkı2"}, {"reactive", "şarkı3"},
        {"you", "şarkı4"},     {"titan", "şarkı5"},   {"freakshow", "şarkı6"}};
    return controls.at(key);
}

// One song played on the real scene: every spawn step as the trace gives it,
// and the music time at which each placed object crossed the cutting plane.
struct Played {
    struct Step {
        double at;
        float t;
        std::string placed;
    };
    struct Crossing {
        size_t step;  // index into steps
        double at;
        bool firstFlight;
    };
    std::vector<Step> steps;
    std::vector<Crossing> crossings;
    size_t placed = 0;
    double end = 0;

    explicit Played(std::string_view key) {
        freshProcess();
        tb::MemoryStore store;
        Recorder rec;
        Game g(store, 3);
        doğum& d = *g.must("doğum").get<doğum>();
        const tb::GameObject& çevre = g.must("çevre");
        const double dt = g.clock.frameTime();
        g.toSongList();
        g.click(control(key));
        const double t0 = g.engine.time().time;

        struct Flight {
            tb::GameObject* object = nullptr;
            size_t step = 0;
            bool first = false;
            bool crossed = false;
            float z = 0;
        };
        std::vector<Flight> flights;
        std::set<tb::GameObject*> flown;
        size_t seen = 0;
        auto laneZ = [&](const tb::GameObject& o) {
            return tb::rotate(tb::conjugate(çevre.rotation()), o.position() - çevre.position()).z;
        };
        const double songEnd = double(content::koreografiOf(key).bitiş);
        for (int64_t frame = 0; frame < int64_t((songEnd + 8) * 60); ++frame) {
            g.frames(1);
            const double now = g.engine.time().time - t0;
            for (; seen < rec.events.size(); ++seen) {
                const Recorder::Event& e = rec.events[seen];
                if (e.type == "end") end = now;
                if (e.type != "spawn") continue;
                steps.push_back({now, float(e["t"]), e.str.at("placed")});
                if (steps.back().placed == "none") continue;
                ++placed;
                size_t slot = size_t(e["slot"]);
                tb::GameObject* o = steps.back().placed == "mine" ? d.mayın[slot].get() : d.küp[slot].get();
                // A new placement of an object ends its flight before.
                for (Flight& f : flights)
                    if (f.object == o) f.crossed = true;
                flights.push_back({o, steps.size() - 1, flown.insert(o).second, false, sahne::kDoğuşZ});
            }
            for (Flight& f : flights) {
                if (f.crossed || !f.object->activeInHierarchy()) continue;
                float z = laneZ(*f.object);
                if (z <= sahne::kKesmeZ && f.z > sahne::kKesmeZ) {
                    double part = double(f.z - sahne::kKesmeZ) / double(f.z - z);
                    crossings.push_back({f.step, now - dt + part * dt, f.first});
                    f.crossed = true;
                }
                f.z = z;
            }
        }
    }
};

class SongReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(SongReplay, StepsAndArrivalsAreThoseOfTheRealGame) {
    const ŞarkıSatırı& k = content::koreografiOf(GetParam());
    content::SongTiming want = content::replay(k);
    Played got(GetParam());

    ASSERT_EQ(got.steps.size(), want.steps.size());
    for (size_t i = 0; i < want.steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.steps[i].t, want.steps[i].songTime);
        EXPECT_NEAR(got.steps[i].at, want.steps[i].at, 1e-9);
        if (got.steps[i].placed != "none") {
            EXPECT_TRUE(want.steps[i].places);
        }
    }
    EXPECT_NEAR(got.end, want.end, 1e-9);

    // Both kinds of flight, each to a tenth of a millisecond (the float
    // positions drift by a few microseconds over a flight).
    ASSERT_GT(got.crossings.size(), got.placed / 2) << "only those in the blade's lane should go uncrossed";
    std::set<bool> kinds;
    for (const Played::Crossing& c : got.crossings) {
        const content::SpawnStep& s = want.steps[c.step];
        double predicted = s.arrival + (c.firstFlight ? content::firstFlightDelay(want) : 0);
        EXPECT_NEAR(c.at, predicted, 1e-4) << "step " << c.step << (c.firstFlight ? ", first flight" : "");
        kinds.insert(c.firstFlight);
    }
    EXPECT_EQ(kinds.size(), 2u);
}

const char* const kSongs[] = {"cradles", "running", "reactive", "you", "titan", "freakshow"};
INSTANTIATE_TEST_SUITE_P(AllSongs, SongReplay, ::testing::ValuesIn(kSongs));

// A reader of standard MIDI files, as strict as the writer should be: every
// chunk where its length says, running status, and each note-on closed by its
// own note-off before the key sounds again.
struct Midi {
    struct Event {
        int64_t tick;
        uint8_t status;  // 0xff for a meta event
        uint8_t a, b;    // data bytes; for a meta event its type
        std::vector<uint8_t> data;
    };
    struct Track {
        std::vector<Event> events;
        int64_t end = 0;
    };
    int format = 0, division = 0;
    std::vector<Track> tracks;

    explicit Midi(const std::vector<uint8_t>& d) {
        size_t i = 0;
        auto need = [&](size_t n) {
            if (i + n > d.size()) throw std::runtime_error("truncated at byte " + std::to_string(i));
        };
        auto u = [&](int n) {
            need(size_t(n));
            uint32_t v = 0;
            for (int k = 0; k < n; ++k) v = (v << 8) | d[i++];
            return v;
        };
        auto varLen = [&] {
            uint64_t v = 0;
            do {
                need(1);
                v = (v << 7) | (d[i] & 0x7f);
            } while (d[i++] & 0x80);
            return v;
        };
        auto tag = [&](const char* t) {
            need(4);
            if (std::string(d.begin() + long(i), d.begin() + long(i) + 4) != t)
                throw std::runtime_error(std::string("no ") + t + " at byte " + std::to_string(i));
            i += 4;
        };
        tag("MThd");
        if (u(4) != 6) throw std::runtime_error("header length");
        format = int(u(2));
        size_t count = u(2);
        division = int(u(2));
        for (size_t t = 0; t < count; ++t) {
            tag("MTrk");
            const size_t length = u(4);
            const size_t end = i + length;
            if (end > d.size()) throw std::runtime_error("track past the end");
            Track tr;
            int64_t tick = 0;
            uint8_t running = 0;
            std::set<std::pair<int, int>> sounding;
            while (i < end) {
                tick += int64_t(varLen());
                need(1);
                Event e{tick, d[i], 0, 0, {}};
                if (e.status == 0xff) {
                    ++i;
                    e.a = uint8_t(u(1));
                    size_t len = varLen();
                    need(len);
                    e.data.assign(d.begin() + long(i), d.begin() + long(i + len));
                    i += len;
                } else {
                    if (e.status & 0x80)
                        running = d[i++];
                    else if (!running)
                        throw std::runtime_error("data without a status");
                    e.status = running;
                    int kind = e.status >> 4, ch = e.status & 15;
                    if (kind < 8 || kind == 15) throw std::runtime_error("unexpected status");
                    e.a = uint8_t(u(1));
                    if (kind != 0xc && kind != 0xd) e.b = uint8_t(u(1));
                    if (kind == 9 && e.b > 0 && !sounding.insert({ch, e.a}).second)
                        throw std::runtime_error("a key struck again before its note-off");
                    if ((kind == 8 || (kind == 9 && e.b == 0)) && !sounding.erase({ch, e.a}))
                        throw std::runtime_error("a note-off with no note");
                }
                tr.events.push_back(std::move(e));
            }
            if (i != end) throw std::runtime_error("an event runs past its track");
            if (tr.events.empty() || tr.events.back().status != 0xff || tr.events.back().a != 0x2f)
                throw std::runtime_error("a track without its end");
            if (!sounding.empty()) throw std::runtime_error("notes left sounding");
            tr.end = tick;
            tracks.push_back(std::move(tr));
        }
        if (i != d.size()) throw std::runtime_error("bytes after the last track");
    }

    double seconds(int64_t tick) const {
        double at = 0;
        int64_t from = 0;
        double micros = 500000;
        for (const Event& e : tracks.at(0).events) {
            if (e.status != 0xff || e.a != 0x51) continue;
            if (e.tick >= tick) break;
            at += double(e.tick - from) * micros / (1e6 * division);
            from = e.tick;
            micros = (e.data[0] << 16) | (e.data[1] << 8) | e.data[2];
        }
        return at + double(tick - from) * micros / (1e6 * division);
    }
    // Note-on times of one channel, sorted.
    std::vector<double> strikes(int channel) const {
        std::vector<double> out;
        for (const Track& t : tracks)
            for (const Event& e : t.events)
                if (e.status == (0x90 | channel) && e.b > 0) out.push_back(seconds(e.tick));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The programs set on a track, and the channels its events use.
    std::vector<int> programs(size_t track) const {
        std::vector<int> out;
        for (const Event& e : tracks.at(track).events)
            if (e.status != 0xff && (e.status >> 4) == 0xc) out.push_back(e.a);
        return out;
    }
    std::set<int> channels(size_t track) const {
        std::set<int> out;
        for (const Event& e : tracks.at(track).events)
            if (e.status != 0xff) out.insert(e.status & 15);
        return out;
    }
};

// Each song composed once for all the tests that read it.
struct Composed {
    content::Score score;
    std::vector<uint8_t> bytes;
    Midi midi;
    content::SongTiming timing;
    explicit Composed(std::string_view key)
        : score(content::composeSong(key)),
          bytes(content::writeMidi(score)),
          midi(bytes),
          timing(content::replay(content::koreografiOf(key))) {}
};
const Composed& composed(std::string_view key) {
    static std::map<std::string, std::unique_ptr<Composed>, std::less<>> cache;
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(std::string(key), std::make_unique<Composed>(key)).first;
    return *it->second;
}

class SongPiece : public ::testing::TestWithParam<const char*> {};

TEST_P(SongPiece, LastsAsLongAsItsClipInTheScene) {
    const Composed& c = composed(GetParam());
    freshProcess();
    tb::MemoryStore store;
    Game g(store);
    const ŞarkıSatırı* row = nullptr;
    for (const ŞarkıSatırı& r : şarkılar)
        if (r.anahtar == GetParam()) row = &r;
    ASSERT_TRUE(row);
    const double clip = g.gm().muziklerim.at(size_t(row->klip))->length;
    EXPECT_NEAR(c.score.length(), clip, 1e-4);
    EXPECT_NEAR(c.midi.seconds(c.midi.tracks[0].end), clip, 1e-4);
    for (const Midi::Track& t : c.midi.tracks) EXPECT_EQ(t.end, c.midi.tracks[0].end);
}

TEST_P(SongPiece, ADrumStrikesWhereverABlockReachesTheBlade) {
    const Composed& c = composed(GetParam());
    const std::vector<double> drums = c.midi.strikes(content::kDrums);
    const std::vector<double> arrivals = content::arrivals(c.timing);
    ASSERT_FALSE(arrivals.empty());
    size_t missed = 0;
    for (double a : arrivals) {
        auto it = std::lower_bound(drums.begin(), drums.end(), a);
        double off = 1e9;
        if (it != drums.end()) off = *it - a;
        if (it != drums.begin()) off = std::min(off, a - *std::prev(it));
        if (off > 0.002 && missed++ < 3)
            ADD_FAILURE() << "no drum within 2 ms of the arrival at " << a << " s";
    }
    EXPECT_EQ(missed, 0u);
}

TEST_P(SongPiece, SectionsFollowTheSegmentsAndGrowBusierAsTheWaitsShorten) {
    const Composed& c = composed(GetParam());
    const auto& segments = content::koreografiOf(GetParam()).dilimler;
    std::vector<content::Section> parts;
    for (const content::Section& s : c.score.sections)
        if (s.kind == content::Section::Kind::Segment) parts.push_back(s);
    ASSERT_EQ(parts.size(), segments.size());
    EXPECT_EQ(c.score.sections.front().kind, content::Section::Kind::Intro);
    EXPECT_EQ(c.score.sections.back().kind, content::Section::Kind::Outro);
    // The opening bar fills the intro wait: the first segment starts with the first spawn step.
    EXPECT_NEAR(c.score.seconds(parts[0].start), c.timing.steps[0].at, 1e-4);

    const int64_t bar =
        int64_t(c.score.meters.back().numerator) * content::kPpq * 4 / c.score.meters.back().denominator;
    std::vector<double> density;
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parts[i].wait, segments[i].bekle);
        // Each change on the bar line nearest to where the waits change.
        double end = c.score.seconds(parts[i].end);
        double halfBar =
            (c.score.seconds(parts[i].end + bar / 2) - c.score.seconds(parts[i].end - bar / 2)) / 2;
        EXPECT_LE(std::fabs(end - c.timing.bounds[i]), halfBar + 1e-6) << "section ends at " << end;
        if (i + 1 < parts.size()) {
            EXPECT_EQ(parts[i + 1].start, parts[i].end);
        }
        size_t notes = 0;
        for (const content::Track& t : c.score.tracks)
            for (const content::Note& n : t.notes) notes += n.tick >= parts[i].start && n.tick < parts[i].end;
        density.push_back(double(notes) / (end - c.score.seconds(parts[i].start)));
    }
    // Never less busy for a shorter wait, and clearly busier at the song's
    // shortest than at its longest.
    float shortest = segments[0].bekle, longest = segments[0].bekle;
    size_t busiest = 0, calmest = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        for (size_t j = 0; j < parts.size(); ++j)
            if (segments[i].bekle < segments[j].bekle) {
                EXPECT_GE(density[i], 0.95 * density[j]) << "segment " << i << " against " << j;
            }
        if (segments[i].bekle < shortest) shortest = segments[i].bekle, busiest = i;
        if (segments[i].bekle > longest) longest = segments[i].bekle, calmest = i;
    }
    EXPECT_GT(density[busiest], 1.5 * density[calmest]);
}

INSTANTIATE_TEST_SUITE_P(AllSongs, SongPiece, ::testing::ValuesIn(kSongs));

TEST(Soundtrack, SixSongsEachOfItsOwn) {
    struct Face {
        std::string key;
        double pulse;
        int tonic;
        int kit;
        std::vector<int> programs;  // the other tracks'
    };
    std::vector<Face> faces;
    for (const ŞarkıSatırı& row : şarkılar) {
        const Composed& c = composed(row.anahtar);
        Face f{std::string(row.anahtar), c.score.pulse, c.score.tonic % 12, -1, {}};
        for (size_t t = 1; t < c.midi.tracks.size(); ++t)
            (c.midi.channels(t).count(content::kDrums) ? f.kit : f.programs.emplace_back()) =
                c.midi.programs(t).at(0);
        faces.push_back(f);
    }
    for (size_t i = 0; i < faces.size(); ++i)
        for (size_t j = i + 1; j < faces.size(); ++j) {
            SCOPED_TRACE(faces[i].key + " and " + faces[j].key);
            EXPECT_GT(std::fabs(faces[i].pulse - faces[j].pulse), 0.05 * faces[i].pulse);
            EXPECT_NE(faces[i].tonic, faces[j].tonic);
            EXPECT_NE(faces[i].kit, faces[j].kit);
            size_t shared = 0;
            for (int p : faces[i].programs)
                shared += std::count(faces[j].programs.begin(), faces[j].programs.end(), p);
            EXPECT_LE(shared, 1u) << "instruments in common";
        }
}

TEST(Soundtrack, EffectsLastAsLongAsTheirClipsInTheScene) {
    freshProcess();
    tb::MemoryStore store;
    Game g(store);
    // The scene made these clips; asking by name finds them.
    EXPECT_NEAR(content::composeCutSound().length(), g.engine.clip("kesmeses", 0).length, 1e-6);
    EXPECT_NEAR(content::composeMineSound().length(), g.engine.clip("mayınses", 0).length, 1e-6);
    EXPECT_NEAR(content::composeKnockSound().length(), g.engine.clip("tokses", 0).length, 1e-6);
    EXPECT_NEAR(content::composeMenuPiece().length(), g.engine.clip("menu", 0).length, 1e-6);
}

// Three times round is the piece once, then again, then again: the same
// notes, controls and tempo a loop's length later, and no note past its time.
TEST(Soundtrack, ALoopPlayedThriceRepeatsItselfExactly) {
    const content::Score once = content::composeMenuPiece();
    ASSERT_TRUE(once.loops);
    const content::Score thrice = content::repeated(once, 3);
    EXPECT_EQ(thrice.endTick, 3 * once.endTick);
    EXPECT_NEAR(thrice.length(), 3 * once.length(), 1e-9);
    ASSERT_EQ(thrice.tracks.size(), once.tracks.size());
    for (size_t t = 0; t < once.tracks.size(); ++t) {
        const auto& a = once.tracks[t].notes;
        const auto& b = thrice.tracks[t].notes;
        ASSERT_EQ(b.size(), 3 * a.size());
        for (size_t k = 0; k < 3; ++k)
            for (size_t i = 0; i < a.size(); ++i) {
                const content::Note& n = b[k * a.size() + i];
                EXPECT_EQ(n.tick, a[i].tick + int64_t(k) * once.endTick);
                EXPECT_EQ(std::tie(n.length, n.key, n.velocity),
                          std::tie(a[i].length, a[i].key, a[i].velocity));
            }
        for (const content::Note& n : a)
            EXPECT_LE(n.tick + n.length, once.endTick) << "a note held over the loop";
    }
}

// What the build rendered: each file current with the code, of its piece's
// length to the sample, and sounding all through.
class RenderedPiece : public ::testing::TestWithParam<const char*> {};

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_P(RenderedPiece, DecodesToItsLengthAndSoundsThroughout) {
    const std::string name = GetParam();
    const std::filesystem::path dir = TEMBRILO_CONTENT_DIR;
    content::Score score = name == "kesmeses"   ? content::composeCutSound()
                           : name == "mayinses" ? content::composeMineSound()
                           : name == "tokses"   ? content::composeKnockSound()
                           : name == "menu"     ? content::composeMenuPiece()
                                                : content::composeSong(name);
    EXPECT_EQ(readFile(dir / (name + ".mid")), content::writeMidi(score))
        << "the build's file is not current";

    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen((dir / (name + ".ogg")).c_str(), &vf), 0);
    const vorbis_info* info = ov_info(&vf, -1);
    EXPECT_EQ(info->rate, 48000);
    EXPECT_EQ(info->channels, 2);
    const int64_t frames = std::llround(score.length() * 48000);
    EXPECT_EQ(ov_pcm_total(&vf, -1), frames);

    // Sums of squares a second at a time, decoded in full; the first and last 10 ms kept.
    std::vector<double> energy(size_t(frames / 48000) + 1);
    int64_t at = 0, clipped = 0;
    float peak = 0;
    std::vector<std::array<float, 2>> head, tail;
    std::array<float, 2> last{};
    for (;;) {
        float** pcm = nullptr;
        int section = 0;
        long n = ov_read_float(&vf, &pcm, 4096, &section);
        ASSERT_GE(n, 0) << "decode error";
        if (n == 0) break;
        for (long i = 0; i < n; ++i, ++at) {
            for (int ch = 0; ch < 2; ++ch) {
                float v = std::fabs(pcm[ch][i]);
                energy[size_t(at / 48000)] += double(v) * v;
                peak = std::max(peak, v);
                clipped += v >= 0.999f;
                last[size_t(ch)] = pcm[ch][i];
            }
            if (at < 480) head.push_back(last);
            if (at >= frames - 480) tail.push_back(last);
        }
    }
    ov_clear(&vf);
    EXPECT_EQ(at, frames);
    EXPECT_LT(double(clipped), 1e-4 * double(frames)) << "peak " << peak;
    auto rms = [&](double from, double to) {
        double sum = 0;
        int64_t count = 0;
        for (size_t s = size_t(from); s < size_t(to) && s < energy.size(); ++s, count += 2 * 48000)
            sum += energy[s];
        return count ? std::sqrt(sum / double(count)) : 0.0;
    };
    if (score.loops) {
        // Round the loop, from the last frame into the first, the sound moves on
        // about as far as from one frame to the next on either side: no click.
        ASSERT_EQ(tail.size(), 480u);
        float near = 0;
        for (const auto* v : {&head, &tail})
            for (size_t i = 1; i < v->size(); ++i)
                for (size_t ch = 0; ch < 2; ++ch)
                    near = std::max(near, std::fabs((*v)[i][ch] - (*v)[i - 1][ch]));
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_LE(std::fabs(head.front()[ch] - tail.back()[ch]), 2 * near) << "channel " << ch;
        // Its start is no quieter than its end: the tails of the end sound there too.
        auto level = [](const std::vector<std::array<float, 2>>& v) {
            double sum = 0;
            for (const auto& f : v) sum += double(f[0]) * f[0] + double(f[1]) * f[1];
            return std::sqrt(sum / double(2 * v.size()));
        };
        EXPECT_GT(level(head), 0.5 * level(tail));
        for (size_t sec = 0; sec + 1 < energy.size(); ++sec)
            EXPECT_GT(rms(double(sec), double(sec + 1)), 0.01)
                << "a calm piece, but never a silent second: " << sec;
        return;
    }
    if (score.sections.empty()) {
        EXPECT_GT(peak, 0.3f) << "an effect is heard over the music";
        return;
    }
    for (const content::Section& s : score.sections)
        if (s.kind == content::Section::Kind::Segment) {
            EXPECT_GT(rms(score.seconds(s.start), score.seconds(s.end)), 0.02)
                << "the stretch from " << score.seconds(s.start) << " s";
        }
    // No second is silent but the opening swell's first and the fade.
    for (size_t sec = 1; sec + 2 < energy.size(); ++sec)
        EXPECT_GT(rms(double(sec), double(sec + 1)), 0.003) << sec;
}

// Sums of squares over 10 ms blocks, both channels.
std::vector<double> envelope(const std::vector<float>& interleaved) {
    constexpr size_t kBlock = 480 * 2;
    std::vector<double> e(interleaved.size() / kBlock);
    for (size_t i = 0; i < e.size() * kBlock; ++i) e[i / kBlock] += double(interleaved[i]) * interleaved[i];
    return e;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b, long lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 4; i + 4 < a.size() && i + 4 < b.size(); ++i) {
        double x = a[i], y = b[size_t(long(i) + lag)];
        ab += x * y, aa += x * x, bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The browser's copy: a gapless decoder (reading the LAME tag) gives back
// every frame and nothing more, and it is the Ogg file's sound, in step to the
// 10 ms block: a decoder delay left in would show as the best match a block or
// two late.
TEST_P(RenderedPiece, Mp3IsTheSameSoundToTheFrame) {
    const std::string name = GetParam();
    const std::filesystem::path dir = TEMBRILO_CONTENT_DIR;
    std::vector<float> ogg, mp3;

    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen((dir / (name + ".ogg")).c_str(), &vf), 0);
    for (;;) {
        float** pcm = nullptr;
        int section = 0;
        long n = ov_read_float(&vf, &pcm, 4096, &section);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        for (long i = 0; i < n; ++i) ogg.insert(ogg.end(), {pcm[0][i], pcm[1][i]});
    }
    ov_clear(&vf);

#if MPG123_API_VERSION < 46
    ASSERT_EQ(mpg123_init(), MPG123_OK);
#endif
    int err = 0;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    ASSERT_TRUE(h) << mpg123_plain_strerror(err);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.);
    ASSERT_EQ(mpg123_open(h, (dir / (name + ".mp3")).c_str()), MPG123_OK) << mpg123_strerror(h);
    long rate = 0;
    int channels = 0, encoding = 0;
    ASSERT_EQ(mpg123_getformat(h, &rate, &channels, &encoding), MPG123_OK);
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(encoding, MPG123_ENC_FLOAT_32);
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        size_t got = 0;
        int rc = mpg123_read(h, buffer.data(), buffer.size(), &got);
        const float* f = reinterpret_cast<const float*>(buffer.data());
        mp3.insert(mp3.end(), f, f + got / sizeof(float));
        if (rc == MPG123_DONE) break;
        ASSERT_TRUE(rc == MPG123_OK || rc == MPG123_NEW_FORMAT) << mpg123_plain_strerror(rc);
    }
    mpg123_close(h);
    mpg123_delete(h);

    EXPECT_EQ(mp3.size(), ogg.size()) << "frames: the decoder's delay or the padding is left in";
    std::vector<double> a = envelope(ogg), b = envelope(mp3);
    double same = correlation(a, b, 0);
    EXPECT_GT(same, 0.98);
    for (long lag : {-3L, -2L, -1L, 1L, 2L, 3L}) EXPECT_LT(correlation(a, b, lag), same) << "lag " << lag;
}

INSTANTIATE_TEST_SUITE_P(Soundtrack, RenderedPiece,
                         ::testing::Values("cradles", "running", "reactive", "you", "titan", "freakshow",
                                           "kesmeses", "mayinses", "tokses", "menu"));

// Every piece, the two effects included, as a sequencer reads it.
TEST(Soundtrack, MidiFilesReadBackAsTheirScores) {
    for (const content::Piece& p : content::soundtrack()) {
        SCOPED_TRACE(p.file);
        std::vector<uint8_t> bytes = content::writeMidi(p.score);
        std::unique_ptr<Midi> m;
        try {
            m = std::make_unique<Midi>(bytes);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(m->format, 1);
        EXPECT_EQ(m->division, content::kPpq);
        ASSERT_EQ(m->tracks.size(), p.score.tracks.size() + 1);
        // The first track carries the tempo map, the meter and the key, and no notes.
        std::set<int> metas;
        for (const Midi::Event& e : m->tracks[0].events) {
            EXPECT_EQ(e.status, 0xff);
            metas.insert(e.a);
        }
        EXPECT_TRUE(metas.count(0x51) && metas.count(0x58) && metas.count(0x59));
        for (size_t t = 0; t < p.score.tracks.size(); ++t) {
            const content::Track& want = p.score.tracks[t];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(m->channels(t + 1), std::set<int>{want.channel});
            EXPECT_EQ(m->programs(t + 1), std::vector<int>{want.program});
            EXPECT_EQ(want.channel == content::kDrums, want.name == "drums" || want.name == "hit");
            size_t ons = 0;
            for (const Midi::Event& e : m->tracks[t + 1].events) ons += (e.status >> 4) == 9 && e.b > 0;
            EXPECT_GT(ons, 0u);
            EXPECT_LE(ons, want.notes.size());
        }
        EXPECT_NEAR(m->seconds(m->tracks[0].end), p.score.length(), 1e-9);
        for (size_t k = 0; k < 50; ++k) {
            int64_t tick = p.score.endTick * int64_t(k) / 50;
            EXPECT_NEAR(m->seconds(tick), p.score.seconds(tick), 1e-9);
        }
    }
}

}  // namespace
