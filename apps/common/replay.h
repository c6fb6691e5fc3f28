// A replay: what decides a song's run, in a compact binary file. It holds the
// session from the first song's click after the scene's load to the end of
// its last run: a run started by a restart, or from the song list after
// another, plays on from the state the runs before it left, so they come too.
//
//   std::vector<uint8_t> bytes = tb::encodeReplay(replay);
//   tb::Replay back;
//   if (std::string why = tb::decodeReplay(bytes, back); !why.empty()) ...  // refused
//
// The file: a header (magic, format version, game version, the last run's
// song key, the random stream's state at the first song's start, the
// attitudes at the scene's load and just before that click, the last run's
// claimed score, highest score and end, the frame count, the first song's
// key), then one zstd frame holding the frames column by column: the
// control clicked, then each float's bits as the zigzag varint of their
// difference from the frame before (the time step; the attitude's x, y, z, w).
// Every number is little-endian. Reading trusts nothing in the file: sizes are
// checked before anything is made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/math.h"

struct ŞarkıSatırı;

namespace tb {

// How a run ended: its end panel showed, or the frames stopped while the song
// went on (left from the pause, or cut short).
enum class RunEnd : uint8_t { finished = 0, unfinished = 1 };
const char* runEndName(RunEnd e);

// The control a frame clicks before it runs: pause, resume, the end panel's
// restart and back to the list, and the list's songs (kFirstSong + the
// song's row). Of pauses and resumes clicked between two frames only the last
// is kept: each leaves the play in the same state whatever came before it.
enum ReplayControl : uint8_t { kNoControl = 0, kPause = 1, kResume = 2, kRestart = 3, kBackToList = 4, kFirstSong = 5 };
inline constexpr uint8_t kLastControl = kFirstSong + 5;

struct ReplayFrame {
    float dt = 0;                   // the frame's raw time step, seconds
    Quat attitude;                  // what the gyroscope reported in it
    uint8_t controls = kNoControl;  // a ReplayControl
    friend bool operator==(const ReplayFrame&, const ReplayFrame&) = default;
};

struct Replay {
    std::string gameVersion;
    std::string song;       // the last run's song: the one its claims are of
    std::string firstSong;  // the song the session started with
    // The game's random stream as the first song started.
    Random::State seed{};
    // The attitude the scene's start read (it lines up the surroundings), and
    // the one the frame before the click read (the blade's pose at the start).
    Quat loadAttitude = Quat::identity();
    Quat lastAttitude = Quat::identity();
    // What the run claims: its final score, its highest and its end.
    int32_t score = 0;
    int32_t highest = 0;
    RunEnd end = RunEnd::finished;
    std::vector<ReplayFrame> frames;
    friend bool operator==(const Replay&, const Replay&) = default;
};

// Format 1 held one run: its song is the first, and it reads as a session of that run.
inline constexpr uint16_t kReplayFormat = 2;
// The most bytes the frames may decompress to: past it the file is refused.
inline constexpr size_t kMostReplayBytes = size_t(16) << 20;
// A run allows its song's clip length and a minute more, at this many frames a
// second; a replay, the sum over its runs, of which it holds at most kMostReplayRuns.
inline constexpr double kReplayMostFps = 1000;
inline constexpr int kMostReplayRuns = 8;
uint32_t mostReplayFrames(const ŞarkıSatırı& song);

std::vector<uint8_t> encodeReplay(const Replay& replay);
// Fills `out` and returns an empty string, or says why the bytes are no replay.
std::string decodeReplay(std::span<const uint8_t> bytes, Replay& out);
// The song key the header names, read alone; "" when the header does not read.
std::string replaySong(std::span<const uint8_t> bytes);

// The file's bytes; false with the reason in `why` when it cannot be read or is too long for a replay.
bool readReplayBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& why);
// False with the reason in `why` when the file cannot be read, is too long or is no replay.
bool readReplayFile(const std::string& path, Replay& out, std::string& why);
bool writeReplayFile(const std::string& path, const Replay& replay, std::string& why);

}  // namespace tb
