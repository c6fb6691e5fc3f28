// From a MIDI file to an Ogg Vorbis file and an MP3 file: the events played
// through FluidSynth with a General MIDI soundfont, 48 kHz stereo, then
// encoded with libvorbis (the desktop's) and LAME (the browser's: Web Audio
// decodes MP3 everywhere, Ogg Vorbis not in every browser). Every sound is the synthesizer's; the only
// processing after it is a fade over the last few milliseconds, so a clip never ends on a click (a loop
// instead blends its start, renderLoop), and samples past full scale held at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace content {

inline constexpr int kSampleRate = 48000;

struct RenderSettings {
    std::string soundfont;
    float quality = 0.2f;  // Vorbis VBR quality, -0.1 .. 1
    int mp3Quality = 6;    // LAME VBR quality, 0 (best) .. 9
    int synthThreads = 1;  // the synthesizer's own threads for one piece; the output is the same
};

// Audio in blocks of planar stereo floats.
using BlockSink = std::function<void(const float* left, const float* right, size_t frames)>;

// Plays `midi` through a new synthesizer for `frames` sample frames. Throws
// std::runtime_error when the soundfont or the file cannot be loaded.
void synthesize(const std::vector<uint8_t>& midi, size_t frames, const RenderSettings& settings,
                const BlockSink& sink);

class OggEncoder {
public:
    explicit OggEncoder(float quality);
    ~OggEncoder();
    OggEncoder(const OggEncoder&) = delete;
    OggEncoder& operator=(const OggEncoder&) = delete;
    void write(const float* left, const float* right, size_t frames);
    // Ends the stream; the file's bytes.
    std::vector<uint8_t> finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// VBR MP3 with the LAME tag, which tells a decoder the encoder's delay and
// padding, so that a gapless decoder gives back exactly the frames written.
class Mp3Encoder {
public:
    explicit Mp3Encoder(int quality);
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;
    void write(const float* left, const float* right, size_t frames);
    std::vector<uint8_t> finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

struct Rendered {
    std::vector<uint8_t> ogg, mp3;
    size_t frames = 0;
    float peak = 0;
    double rms = 0;
    double synthCpu = 0, encodeCpu = 0;  // thread CPU seconds of each half (both encoders in the second)
};

// Synthesis and encoding run side by side on two threads, a second of audio
// at a time, with a fade over the last 5 ms.
Rendered render(const std::vector<uint8_t>& midi, double seconds, const RenderSettings& settings);

// A piece that loops, from its score played three times over (`thrice`) and
// `seconds` the length of one time: the middle time is kept, so what rings on
// past the end (releases, reverb) already sounds at the start, and its first
// kLoopBlend frames blend from what follows the middle time into its own, so
// the last sample leads into the first as the next time round would.
inline constexpr size_t kLoopBlend = kSampleRate / 20;
Rendered renderLoop(const std::vector<uint8_t>& thrice, double seconds, const RenderSettings& settings);

// CPU seconds used by the calling thread so far.
double threadCpuSeconds();

}  // namespace content
