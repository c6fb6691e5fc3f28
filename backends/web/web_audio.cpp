#include "backends/web/web_audio.h"

#include <algorithm>
#include <cmath>

#include "platform/trace.h"

// The page's side, in web_audio.js.
extern "C" {
void tb_audio_fetch(const char* url, double seconds, int effect);
void tb_audio_prepare(const char* url, double seconds, int effect);
int tb_audio_state(const char* url);  // 0 nothing, 1 fetching, 2 fetched, 3 decoding, 4 ready, 5 failed
void tb_audio_play(const char* url, double seconds, int loop);
void tb_audio_stop();
void tb_audio_pause();
void tb_audio_resume();
int tb_audio_playing();
double tb_audio_position();
void tb_audio_shot(const char* url, double seconds);
void tb_audio_loop(const char* url, double seconds, double fadeIn);
void tb_audio_loop_stop(double fadeOut);
void tb_audio_tick(double scaledDt);
void tb_audio_volumes(double music, double effects);
double tb_audio_rate();
int tb_audio_channels();
double tb_audio_latency();
}

namespace tb {

namespace {
constexpr int kReady = 4, kFailed = 5;
}

WebAudio::WebAudio() = default;

WebAudio::~WebAudio() { tb_audio_stop(); }

void WebAudio::fetch(const Clip& clip) {
    if (!clip.source.empty()) tb_audio_fetch(clip.source.c_str(), clip.length, 0);
}

void WebAudio::prepare(const Clip& clip, bool effect) {
    if (!clip.source.empty()) tb_audio_prepare(clip.source.c_str(), clip.length, effect ? 1 : 0);
}

bool WebAudio::ready(const Clip& clip) const {
    return !clip.source.empty() && tb_audio_state(clip.source.c_str()) == kReady;
}

bool WebAudio::failed(const Clip& clip) const {
    return clip.source.empty() || tb_audio_state(clip.source.c_str()) == kFailed;
}

int WebAudio::openVoice() {
    for (size_t i = 0; i < voices_.size(); ++i)
        if (!voices_[i]) {
            voices_[i] = true;
            return int(i);
        }
    voices_.push_back(true);
    return int(voices_.size() - 1);
}

void WebAudio::closeVoice(int voice) {
    if (voice == musicVoice_) {
        tb_audio_stop();
        musicVoice_ = -1;
    }
    voices_.at(size_t(voice)) = false;
}

void WebAudio::play(int voice, const Clip& clip, bool loop) {
    musicVoice_ = voice;
    tb_audio_play(clip.source.c_str(), clip.length, loop ? 1 : 0);
}

void WebAudio::pause(int voice) {
    if (voice == musicVoice_) tb_audio_pause();
}

void WebAudio::resume(int voice) {
    if (voice == musicVoice_) tb_audio_resume();
}

bool WebAudio::playing(int voice) const { return voice == musicVoice_ && tb_audio_playing(); }

double WebAudio::position(int voice) const { return voice == musicVoice_ ? tb_audio_position() : 0; }

void WebAudio::oneShot(int, const Clip& clip) {
    if (!clip.source.empty()) tb_audio_shot(clip.source.c_str(), clip.length);
}

void WebAudio::startLoop(const Clip& clip, float fadeIn) {
    if (loop_ == &clip || clip.source.empty()) return;
    loop_ = &clip;
    tb_audio_loop(clip.source.c_str(), clip.length, double(fadeIn));
}

void WebAudio::stopLoop(float fadeOut) {
    if (!loop_) return;
    loop_ = nullptr;
    tb_audio_loop_stop(double(fadeOut));
}

void WebAudio::advance(float scaledDt) { tb_audio_tick(double(scaledDt)); }

void WebAudio::endOfFrame() {
    if (reported_) return;
    double rate = tb_audio_rate();
    if (rate <= 0) return;
    reported_ = true;
    // What the browser says it holds between the clock and the speaker, in frames.
    int latency = int(std::lround(tb_audio_latency() * rate));
    trace("audio", {{"rate", int(rate)}, {"channels", tb_audio_channels()}, {"buffer_frames", latency}});
}

void WebAudio::applyVolumes(const Volumes& v) {
    auto gain = [&](int percent) { return v.mute ? 0.0 : std::clamp(percent, 0, 100) / 100.0; };
    tb_audio_volumes(gain(v.music), gain(v.effects));
}

}  // namespace tb
