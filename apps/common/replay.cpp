#include "apps/common/replay.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "flow/sarkilar.h"
#include "platform/clock.h"

namespace tb {

namespace {

constexpr char kMagic[4] = {'T', 'B', 'R', 'P'};
static_assert(kLastControl - kFirstSong + 1 == şarkılar.size(), "a control for each song's row");
constexpr size_t kLongestName = 64;
constexpr int kLevel = 19;
// The decoder's window, 16 MiB: it never needs more than it may produce.
constexpr int kWindowLog = 24;
// The file holds its header and at most that many compressed bytes.
constexpr size_t kLongestFile = kMostReplayBytes + 4096;

uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float floatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

struct Writer {
    std::vector<uint8_t>& out;
    void u8(uint8_t v) { out.push_back(v); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
    void u16(uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    void name(const std::string& s) {
        u8(uint8_t(s.size()));
        for (char c : s) out.push_back(uint8_t(c));
    }
    void quat(Quat q) {
        for (float f : {q.x, q.y, q.z, q.w}) u32(bitsOf(f));
    }
    void varint(uint32_t v) {
        for (; v >= 0x80; v >>= 7) out.push_back(uint8_t(v | 0x80));
        out.push_back(uint8_t(v));
    }
    // The difference of two bit patterns, wrapping, small when they are near.
    void delta(uint32_t now, uint32_t before) {
        uint32_t d = now - before;
        varint((d << 1) ^ (0u - (d >> 31)));
    }
};

// Reads from the front of `bytes`; once a read runs past the end every later one fails too.
struct Reader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool ok = true;

    bool take(size_t n) {
        ok = ok && bytes.size() - at >= n;
        return ok;
    }
    uint8_t u8() { return take(1) ? bytes[at++] : 0; }
    uint32_t u32() {
        if (!take(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[at++]) << (8 * i);
        return v;
    }
    uint16_t u16() {
        if (!take(2)) return 0;
        uint16_t v = uint16_t(bytes[at] | bytes[at + 1] << 8);
        at += 2;
        return v;
    }
    std::string name() {
        size_t n = u8();
        if (n > kLongestName) ok = false;
        if (!take(n)) return {};
        std::string s(bytes.begin() + long(at), bytes.begin() + long(at + n));
        at += n;
        return s;
    }
    Quat quat() {
        float v[4];
        for (float& f : v) f = floatOf(u32());
        return {v[0], v[1], v[2], v[3]};
    }
    uint32_t varint() {
        uint32_t v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            uint8_t b = u8();
            if (!ok) return 0;
            v |= uint32_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        ok = false;  // longer than five bytes: no 32-bit value
        return 0;
    }
    uint32_t delta(uint32_t before) {
        uint32_t z = varint();
        return before + ((z >> 1) ^ (0u - (z & 1)));
    }
};

bool finite(Quat q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The frames column by column: alike values sit together, which the compressor likes.
std::vector<uint8_t> frameColumns(const Replay& r) {
    std::vector<uint8_t> raw;
    Writer w{raw};
    for (const ReplayFrame& f : r.frames) w.u8(f.controls);
    uint32_t before = 0;
    for (const ReplayFrame& f : r.frames) {
        w.delta(bitsOf(f.dt), before);
        before = bitsOf(f.dt);
    }
    for (float Quat::*c : {&Quat::x, &Quat::y, &Quat::z, &Quat::w}) {
        before = bitsOf(r.lastAttitude.*c);
        for (const ReplayFrame& f : r.frames) {
            w.delta(bitsOf(f.attitude.*c), before);
            before = bitsOf(f.attitude.*c);
        }
    }
    return raw;
}

std::string readColumns(std::span<const uint8_t> raw, Replay& r) {
    Reader in{raw};
    for (ReplayFrame& f : r.frames) f.controls = in.u8();
    uint32_t before = 0;
    for (ReplayFrame& f : r.frames) f.dt = floatOf(before = in.delta(before));
    for (float Quat::*c : {&Quat::x, &Quat::y, &Quat::z, &Quat::w}) {
        before = bitsOf(r.lastAttitude.*c);
        for (ReplayFrame& f : r.frames) f.attitude.*c = floatOf(before = in.delta(before));
    }
    if (!in.ok) return "the frames end early: the file is cut short or damaged";
    if (in.at != raw.size()) return "bytes after the last frame";
    for (size_t i = 0; i < r.frames.size(); ++i) {
        const ReplayFrame& f = r.frames[i];
        if (!(f.dt >= 0 && f.dt <= Time::maxFrame))
            return "frame " + std::to_string(i) + " has a time step out of range";
        if (!finite(f.attitude)) return "frame " + std::to_string(i) + " has an attitude that is no number";
        if (f.controls > kLastControl) return "frame " + std::to_string(i) + " clicks an unknown control";
    }
    return {};
}

// The runs the frames start, their songs, and the frames they allow: what the
// header may claim and how long the file may be.
std::string checkRuns(const Replay& r) {
    const ŞarkıSatırı* song = şarkıBul(r.firstSong);
    if (!song) return "the replay's first song is no song of this game";
    uint64_t allowed = mostReplayFrames(*song);
    int runs = 1;
    for (const ReplayFrame& f : r.frames) {
        if (f.controls != kRestart && f.controls < kFirstSong) continue;
        if (f.controls >= kFirstSong) song = &şarkılar[f.controls - kFirstSong];
        allowed += mostReplayFrames(*song);
        if (++runs > kMostReplayRuns)
            return "more than " + std::to_string(kMostReplayRuns) + " runs in one replay";
    }
    if (r.frames.size() > allowed)
        return std::to_string(r.frames.size()) + " frames, more than its runs allow (" + std::to_string(allowed) +
               ")";
    if (song->anahtar != r.song) return "its last run is of " + std::string(song->anahtar) + ", not of " + r.song;
    return {};
}

// The longest a replay may be, in frames: its most runs, each of the longest song.
uint32_t mostFrames() {
    uint32_t most = 0;
    for (const ŞarkıSatırı& ş : şarkılar) most = std::max(most, mostReplayFrames(ş));
    return most * kMostReplayRuns;
}

// A frame's columns take at least a byte each: a count past that is a lie.
constexpr size_t kLeastFrameBytes = 6;

// Decompresses one zstd frame into at most kMostReplayBytes, whatever size it declares.
std::string inflate(std::span<const uint8_t> packed, std::vector<uint8_t>& out) {
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!d) return "no memory to decompress";
    ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, kWindowLog);
    ZSTD_inBuffer in{packed.data(), packed.size(), 0};
    const std::string tooBig =
        "the frames decompress to more than " + std::to_string(kMostReplayBytes >> 20) + " MiB";
    size_t produced = 0;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() > kMostReplayBytes) return tooBig;
            out.resize(std::min(std::max(out.size() * 2, size_t(1) << 16), kMostReplayBytes + 1));
        }
        ZSTD_outBuffer o{out.data(), out.size(), produced};
        size_t left = ZSTD_decompressStream(d.get(), &o, &in);
        if (ZSTD_isError(left)) return std::string("the frames are damaged: ") + ZSTD_getErrorName(left);
        produced = o.pos;
        if (produced > kMostReplayBytes) return tooBig;
        if (left == 0) break;
        if (in.pos == in.size && o.pos < o.size) return "the file is cut short";
    }
    if (in.pos != in.size) return "bytes after the compressed frames";
    out.resize(produced);
    return {};
}

}  // namespace

const char* runEndName(RunEnd e) { return e == RunEnd::finished ? "finished" : "unfinished"; }

uint32_t mostReplayFrames(const ŞarkıSatırı& song) {
    return uint32_t(std::ceil((double(song.klipSüresi()) + 60) * kReplayMostFps));
}

std::vector<uint8_t> encodeReplay(const Replay& r) {
    std::vector<uint8_t> out;
    Writer w{out};
    for (char c : kMagic) w.u8(uint8_t(c));
    w.u16(kReplayFormat);
    w.name(r.gameVersion.substr(0, kLongestName));
    w.name(r.song.substr(0, kLongestName));
    for (uint32_t s : r.seed) w.u32(s);
    w.quat(r.loadAttitude);
    w.quat(r.lastAttitude);
    w.u32(uint32_t(r.score));
    w.u32(uint32_t(r.highest));
    w.u8(uint8_t(r.end));
    w.u32(uint32_t(r.frames.size()));
    w.name(r.firstSong.substr(0, kLongestName));
    std::vector<uint8_t> raw = frameColumns(r);
    size_t header = out.size();
    out.resize(header + ZSTD_compressBound(raw.size()));
    size_t n = ZSTD_compress(out.data() + header, out.size() - header, raw.data(), raw.size(), kLevel);
    // Compressing into its bound with a valid level cannot fail.
    out.resize(header + (ZSTD_isError(n) ? 0 : n));
    return out;
}

std::string decodeReplay(std::span<const uint8_t> bytes, Replay& out) {
    Reader in{bytes};
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return "not a replay (its first bytes are not the replay's mark)";
    in.at = sizeof kMagic;
    uint16_t format = in.u16();
    if (in.ok && format != kReplayFormat && format != 1)
        return "a replay of format " + std::to_string(format) + ", this game reads formats 1 and " +
               std::to_string(kReplayFormat);
    Replay r;
    r.gameVersion = in.name();
    r.song = in.name();
    for (uint32_t& s : r.seed) s = in.u32();
    r.loadAttitude = in.quat();
    r.lastAttitude = in.quat();
    r.score = int32_t(in.u32());
    r.highest = int32_t(in.u32());
    uint8_t end = in.u8();
    uint32_t frames = in.u32();
    r.firstSong = format == 1 ? r.song : in.name();
    if (!in.ok) return "the file is cut short in its header";
    if (!şarkıBul(r.song)) return "the replay names no song of this game";
    if (end > uint8_t(RunEnd::unfinished)) return "the replay's end is of no known kind";
    r.end = RunEnd(end);
    if (frames > mostFrames())
        return std::to_string(frames) + " frames, more than a replay may hold (" + std::to_string(mostFrames()) +
               ")";
    if (!finite(r.loadAttitude) || !finite(r.lastAttitude)) return "the header's attitudes are no numbers";
    std::vector<uint8_t> raw;
    if (std::string why = inflate(bytes.subspan(in.at), raw); !why.empty()) return why;
    if (frames > raw.size() / kLeastFrameBytes) return "the frames end early: the file is cut short or damaged";
    r.frames.resize(frames);
    if (std::string why = readColumns(raw, r); !why.empty()) return why;
    if (std::string why = checkRuns(r); !why.empty()) return why;
    out = std::move(r);
    return {};
}

std::string replaySong(std::span<const uint8_t> bytes) {
    Reader in{bytes};
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return {};
    in.at = sizeof kMagic;
    if (uint16_t format = in.u16(); format != kReplayFormat && format != 1) return {};
    in.name();
    std::string song = in.name();
    return in.ok ? song : "";
}

bool readReplayBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return why = "cannot open " + path, false;
    bytes.clear();
    char buf[65536];
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        bytes.insert(bytes.end(), buf, buf + f.gcount());
        if (bytes.size() > kLongestFile) return why = path + " is too long for a replay", false;
    }
    if (f.bad()) return why = "cannot read " + path, false;
    return true;
}

bool readReplayFile(const std::string& path, Replay& out, std::string& why) {
    std::vector<uint8_t> bytes;
    if (!readReplayBytes(path, bytes, why)) return false;
    why = decodeReplay(bytes, out);
    if (!why.empty()) why = path + ": " + why;
    return why.empty();
}

bool writeReplayFile(const std::string& path, const Replay& replay, std::string& why) {
    std::vector<uint8_t> bytes = encodeReplay(replay);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (f) f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (f) f.close();
    if (!f) return why = "cannot write " + path, false;
    return true;
}

}  // namespace tb
