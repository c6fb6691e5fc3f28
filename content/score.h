// A piece as note events on a tick grid with its tempo map: what the
// composer makes, the MIDI writer writes and the renderer plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

inline constexpr int kPpq = 480;      // ticks per quarter note
inline constexpr uint8_t kDrums = 9;  // the General MIDI drum channel (channel 10 counted from 1)

struct Note {
    int64_t tick;
    int64_t length;
    uint8_t key;
    uint8_t velocity;
};

struct Control {
    int64_t tick;
    uint8_t controller;
    uint8_t value;
};

struct Track {
    std::string name;
    uint8_t channel = 0;
    uint8_t program = 0;  // General MIDI program, counted from 0; on the drum channel, the kit
    uint8_t volume = 100;
    uint8_t pan = 64;
    uint8_t reverb = 40;
    uint8_t chorus = 0;
    std::vector<Note> notes;
    std::vector<Control> controls;
};

struct Tempo {
    int64_t tick;
    uint32_t microsPerQuarter;
};

struct Meter {
    int64_t tick;
    uint8_t numerator;
    uint8_t denominator;  // a note value: 4 or 8
};

// A stretch of a song with one texture. Songs have one per choreography
// segment, plus the opening bar before the first spawn step and the ending.
struct Section {
    enum class Kind : uint8_t { Intro, Segment, Outro };
    Kind kind;
    int64_t start, end;  // ticks
    int energy;          // 0 calm .. 3 busiest; the intro and the ending have -1
    float wait;          // the segment's wait; 0 outside segments
};

struct Score {
    std::string name;
    double bpm = 120;    // the tempo the piece is written around, in quarters a minute
    double pulse = 120;  // the beats a minute a listener taps: halved in half time, dotted quarters in 6/8
    int tonic = 60;      // MIDI note of the key's root
    int8_t sharps = 0;   // key signature: sharps (> 0) or flats (< 0)
    bool minor = false;
    std::vector<Tempo> tempo;  // sorted, the first at tick 0
    std::vector<Meter> meters;
    std::vector<Track> tracks;
    std::vector<Section> sections;
    int64_t endTick = 0;
    // Played round and round: its end leads back into its start.
    bool loops = false;

    // Music time of a tick, through the tempo map.
    double seconds(int64_t tick) const;
    double length() const { return seconds(endTick); }
    const Track* track(std::string_view name) const;
};

// The score played `times` over, one time after another.
Score repeated(const Score& s, int times);

}  // namespace content
