#include "content/render.h"

#include <fluidsynth.h>
#include <lame.h>
#include <time.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace content {

namespace {

constexpr size_t kBlock = kSampleRate;  // a second a block between the two threads
constexpr size_t kFadeFrames = kSampleRate / 200;
// The synthesizer's output gain: loud enough to fill the range, with
// headroom for the busiest bars.
constexpr double kGain = 0.42;

struct Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_player_t* player = nullptr;
    ~Synth() {
        if (player) delete_fluid_player(player);
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

}  // namespace

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void synthesize(const std::vector<uint8_t>& midi, size_t frames, const RenderSettings& rs,
                const BlockSink& sink) {
    Synth s;
    s.settings = new_fluid_settings();
    if (!s.settings) throw std::runtime_error("cannot make the synthesizer's settings");
    fluid_settings_setnum(s.settings, "synth.sample-rate", kSampleRate);
    fluid_settings_setnum(s.settings, "synth.gain", kGain);
    // One thread drives it and nothing else touches it.
    fluid_settings_setint(s.settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(s.settings, "synth.chorus.active", 0);
    fluid_settings_setint(s.settings, "synth.cpu-cores", std::max(1, rs.synthThreads));
    // The file's events are timed by the samples rendered, not the wall clock.
    fluid_settings_setstr(s.settings, "player.timing-source", "sample");
    s.synth = new_fluid_synth(s.settings);
    if (!s.synth) throw std::runtime_error("cannot make the synthesizer");
    if (fluid_synth_sfload(s.synth, rs.soundfont.c_str(), 1) == FLUID_FAILED)
        throw std::runtime_error("cannot load the soundfont " + rs.soundfont);
    s.player = new_fluid_player(s.synth);
    if (!s.player || fluid_player_add_mem(s.player, midi.data(), midi.size()) != FLUID_OK ||
        fluid_player_play(s.player) != FLUID_OK)
        throw std::runtime_error("the synthesizer cannot play the MIDI file");

    std::vector<float> left(kBlock), right(kBlock);
    for (size_t done = 0; done < frames;) {
        size_t n = std::min(kBlock, frames - done);
        if (fluid_synth_write_float(s.synth, int(n), left.data(), 0, 1, right.data(), 0, 1) != FLUID_OK)
            throw std::runtime_error("the synthesizer failed");
        for (size_t i = 0; i < n; ++i) {
            size_t remaining = frames - (done + i);
            if (remaining <= kFadeFrames) {
                float g = float(remaining - 1) / float(kFadeFrames);
                left[i] *= g;
                right[i] *= g;
            }
        }
        sink(left.data(), right.data(), n);
        done += n;
    }
}

struct OggEncoder::State {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    std::vector<uint8_t> out;

    void pages(bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    }
    void drain() {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                pages(false);
            }
        }
    }
};

OggEncoder::OggEncoder(float quality) : s_(std::make_unique<State>()) {
    vorbis_info_init(&s_->info);
    if (vorbis_encode_init_vbr(&s_->info, 2, kSampleRate, quality) != 0) {
        vorbis_info_clear(&s_->info);
        throw std::runtime_error("the Vorbis encoder does not take this quality");
    }
    vorbis_comment_init(&s_->comment);
    vorbis_analysis_init(&s_->dsp, &s_->info);
    vorbis_block_init(&s_->dsp, &s_->block);
    // A fixed serial number: the same audio makes the same file.
    ogg_stream_init(&s_->stream, 0x74656d62);
    ogg_packet id, comments, codebooks;
    vorbis_analysis_headerout(&s_->dsp, &s_->comment, &id, &comments, &codebooks);
    ogg_stream_packetin(&s_->stream, &id);
    ogg_stream_packetin(&s_->stream, &comments);
    ogg_stream_packetin(&s_->stream, &codebooks);
    s_->pages(true);
}

OggEncoder::~OggEncoder() {
    ogg_stream_clear(&s_->stream);
    vorbis_block_clear(&s_->block);
    vorbis_dsp_clear(&s_->dsp);
    vorbis_comment_clear(&s_->comment);
    vorbis_info_clear(&s_->info);
}

void OggEncoder::write(const float* left, const float* right, size_t frames) {
    constexpr size_t kChunk = 4096;
    for (size_t done = 0; done < frames;) {
        size_t n = std::min(kChunk, frames - done);
        float** buffer = vorbis_analysis_buffer(&s_->dsp, int(n));
        for (size_t i = 0; i < n; ++i) {
            buffer[0][i] = std::clamp(left[done + i], -1.0f, 1.0f);
            buffer[1][i] = std::clamp(right[done + i], -1.0f, 1.0f);
        }
        vorbis_analysis_wrote(&s_->dsp, int(n));
        s_->drain();
        done += n;
    }
}

std::vector<uint8_t> OggEncoder::finish() {
    vorbis_analysis_wrote(&s_->dsp, 0);
    s_->drain();
    s_->pages(true);
    return std::move(s_->out);
}

struct Mp3Encoder::State {
    lame_t lame = nullptr;
    std::vector<uint8_t> out;
    std::vector<float> left, right;
};

Mp3Encoder::Mp3Encoder(int quality) : s_(std::make_unique<State>()) {
    s_->lame = lame_init();
    if (!s_->lame) throw std::runtime_error("cannot make the MP3 encoder");
    lame_set_in_samplerate(s_->lame, kSampleRate);
    lame_set_out_samplerate(s_->lame, kSampleRate);
    lame_set_num_channels(s_->lame, 2);
    lame_set_VBR(s_->lame, vbr_default);
    lame_set_VBR_quality(s_->lame, float(std::clamp(quality, 0, 9)));
    lame_set_bWriteVbrTag(s_->lame, 1);
    lame_set_write_id3tag_automatic(s_->lame, 0);
    if (lame_init_params(s_->lame) < 0) {
        lame_close(s_->lame);
        throw std::runtime_error("the MP3 encoder does not take these settings");
    }
}

Mp3Encoder::~Mp3Encoder() { lame_close(s_->lame); }

void Mp3Encoder::write(const float* left, const float* right, size_t frames) {
    constexpr size_t kChunk = 4096;
    for (size_t done = 0; done < frames;) {
        size_t n = std::min(kChunk, frames - done);
        s_->left.assign(left + done, left + done + n);
        s_->right.assign(right + done, right + done + n);
        for (size_t i = 0; i < n; ++i) {
            s_->left[i] = std::clamp(s_->left[i], -1.0f, 1.0f);
            s_->right[i] = std::clamp(s_->right[i], -1.0f, 1.0f);
        }
        size_t at = s_->out.size();
        s_->out.resize(at + n * 5 / 4 + 7200);
        int wrote = lame_encode_buffer_ieee_float(s_->lame, s_->left.data(), s_->right.data(), int(n),
                                                  s_->out.data() + at, int(s_->out.size() - at));
        if (wrote < 0) throw std::runtime_error("the MP3 encoder failed");
        s_->out.resize(at + size_t(wrote));
        done += n;
    }
}

std::vector<uint8_t> Mp3Encoder::finish() {
    size_t at = s_->out.size();
    s_->out.resize(at + 7200);
    int wrote = lame_encode_flush(s_->lame, s_->out.data() + at, int(s_->out.size() - at));
    if (wrote < 0) throw std::runtime_error("the MP3 encoder failed");
    s_->out.resize(at + size_t(wrote));
    // The tag frame, written last, takes the place of the first frame LAME left for it.
    uint8_t tag[8192];
    size_t n = lame_get_lametag_frame(s_->lame, tag, sizeof tag);
    if (n == 0 || n > s_->out.size()) throw std::runtime_error("the MP3 encoder wrote no tag");
    std::copy(tag, tag + n, s_->out.begin());
    return std::move(s_->out);
}

Rendered render(const std::vector<uint8_t>& midi, double seconds, const RenderSettings& rs) {
    Rendered r;
    r.frames = size_t(std::llround(seconds * kSampleRate));

    struct Block {
        std::vector<float> left, right;
    };
    std::mutex m;
    std::condition_variable cv;
    std::deque<Block> queue;
    bool finished = false;
    std::exception_ptr failure;
    OggEncoder encoder(rs.quality);
    Mp3Encoder mp3(rs.mp3Quality);

    std::thread producer([&] {
        double start = threadCpuSeconds();
        try {
            synthesize(midi, r.frames, rs, [&](const float* l, const float* rr, size_t n) {
                Block b{{l, l + n}, {rr, rr + n}};
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return queue.size() < 4; });
                queue.push_back(std::move(b));
                cv.notify_all();
            });
        } catch (...) {
            std::lock_guard lock(m);
            failure = std::current_exception();
        }
        std::lock_guard lock(m);
        r.synthCpu = threadCpuSeconds() - start;
        finished = true;
        cv.notify_all();
    });

    double start = threadCpuSeconds();
    double sum = 0;
    for (;;) {
        Block b;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !queue.empty() || finished; });
            if (queue.empty()) break;
            b = std::move(queue.front());
            queue.pop_front();
            cv.notify_all();
        }
        for (size_t i = 0; i < b.left.size(); ++i) {
            r.peak = std::max({r.peak, std::fabs(b.left[i]), std::fabs(b.right[i])});
            sum += double(b.left[i]) * b.left[i] + double(b.right[i]) * b.right[i];
        }
        encoder.write(b.left.data(), b.right.data(), b.left.size());
        mp3.write(b.left.data(), b.right.data(), b.left.size());
    }
    producer.join();
    if (failure) std::rethrow_exception(failure);
    r.ogg = encoder.finish();
    r.mp3 = mp3.finish();
    r.encodeCpu = threadCpuSeconds() - start;
    r.rms = r.frames ? std::sqrt(sum / (2.0 * double(r.frames))) : 0;
    return r;
}

Rendered renderLoop(const std::vector<uint8_t>& thrice, double seconds, const RenderSettings& rs) {
    Rendered r;
    r.frames = size_t(std::llround(seconds * kSampleRate));
    const size_t n = r.frames;
    std::vector<float> left, right;
    left.reserve(2 * n + kLoopBlend + kFadeFrames);
    right.reserve(left.capacity());
    double start = threadCpuSeconds();
    // Past the blend by the end's fade, which so touches nothing kept.
    synthesize(thrice, 2 * n + kLoopBlend + kFadeFrames, rs, [&](const float* l, const float* rr, size_t k) {
        left.insert(left.end(), l, l + k);
        right.insert(right.end(), rr, rr + k);
    });
    r.synthCpu = threadCpuSeconds() - start;

    start = threadCpuSeconds();
    std::vector<float> outL(left.begin() + long(n), left.begin() + long(2 * n)),
        outR(right.begin() + long(n), right.begin() + long(2 * n));
    for (size_t i = 0; i < kLoopBlend && i < n; ++i) {
        float w = float(i) / float(kLoopBlend);
        outL[i] = left[2 * n + i] * (1 - w) + outL[i] * w;
        outR[i] = right[2 * n + i] * (1 - w) + outR[i] * w;
    }
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        r.peak = std::max({r.peak, std::fabs(outL[i]), std::fabs(outR[i])});
        sum += double(outL[i]) * outL[i] + double(outR[i]) * outR[i];
    }
    r.rms = n ? std::sqrt(sum / (2.0 * double(n))) : 0;
    OggEncoder ogg(rs.quality);
    Mp3Encoder mp3(rs.mp3Quality);
    ogg.write(outL.data(), outR.data(), n);
    mp3.write(outL.data(), outR.data(), n);
    r.ogg = ogg.finish();
    r.mp3 = mp3.finish();
    r.encodeCpu = threadCpuSeconds() - start;
    return r;
}

}  // namespace content
