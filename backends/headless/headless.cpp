#include "backends/headless/headless.h"

#include <algorithm>
#include <cctype>

namespace tb {

namespace {
bool sameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

bool HeadlessDevice::keyDown(std::string_view key) const {
    for (auto& k : downKeys_)
        if (sameKey(k, key)) return true;
    return false;
}

void HeadlessDevice::poll() {
    downKeys_.clear();
    downKeys_.swap(queuedKeys_);
    if (attitudeQueued_) {
        gyro_.set(queuedAttitude_);
        attitudeQueued_ = false;
    }
}

void HeadlessApplication::log(std::string_view text) { add(text, false); }

void HeadlessApplication::logError(std::string_view text) { add(text, true); }

void HeadlessApplication::add(std::string_view text, bool error) {
    if (!keepHistory) {
        if (onLog) onLog(Entry{std::string(text), error});
        return;
    }
    logs.push_back({std::string(text), error});
    if (onLog) onLog(logs.back());
}

void HeadlessApplication::openUrl(std::string_view url) {
    if (keepHistory) opened.emplace_back(url);
    if (onOpenUrl) onOpenUrl(url);
}

Http::Id HeadlessHttp::send(HttpCall call) {
    if (keepHistory) {
        urls.push_back(call.url);
        calls.emplace_back(next_, std::move(call));
    }
    requests_.push_back({next_, false, {}});
    return next_++;
}

const HttpResponse* HeadlessHttp::response(Id id) const {
    for (const Request& r : requests_)
        if (r.id == id) return r.over ? &r.response : nullptr;
    return nullptr;
}

void HeadlessHttp::release(Id id) {
    std::erase_if(requests_, [id](const Request& r) { return r.id == id; });
}

void HeadlessHttp::endOfFrame() {
    if (hold) return;
    for (Request& r : requests_)
        if (!r.over) r = {r.id, true, {.networkError = true, .status = 0, .body = {}, .retryAfter = {}}};
}

void HeadlessHttp::answer(const HttpResponse& response) {
    for (Request& r : requests_)
        if (!r.over) r = {r.id, true, response};
}

void HeadlessHttp::answer(Id id, const HttpResponse& response) {
    for (Request& r : requests_)
        if (r.id == id && !r.over) r = {r.id, true, response};
}

std::vector<Http::Id> HeadlessHttp::open() const {
    std::vector<Id> ids;
    for (const Request& r : requests_)
        if (!r.over) ids.push_back(r.id);
    return ids;
}

int HeadlessAudio::openVoice() {
    for (size_t i = 0; i < voices_.size(); ++i)
        if (!voices_[i].open) {
            voices_[i] = Voice{};
            voices_[i].open = true;
            return int(i);
        }
    voices_.push_back(Voice{});
    voices_.back().open = true;
    return int(voices_.size() - 1);
}

void HeadlessAudio::closeVoice(int voice) { voices_.at(size_t(voice)) = Voice{}; }

void HeadlessAudio::play(int voice, const Clip& clip, bool loop) {
    Voice& v = voices_.at(size_t(voice));
    v.clip = &clip;
    v.playing = true;
    v.loop = loop;
    v.position = 0;
}

void HeadlessAudio::pause(int voice) { voices_.at(size_t(voice)).playing = false; }

void HeadlessAudio::resume(int voice) {
    Voice& v = voices_.at(size_t(voice));
    if (v.clip && v.position < double(v.clip->length)) v.playing = true;
}

bool HeadlessAudio::playing(int voice) const { return voices_.at(size_t(voice)).playing; }

double HeadlessAudio::position(int voice) const { return voices_.at(size_t(voice)).position; }

void HeadlessAudio::oneShot(int, const Clip& clip) {
    if (keepHistory) oneShots.push_back(&clip);
}

void HeadlessAudio::advance(float scaledDt) {
    const double dt = scaledDt;
    for (Voice& v : voices_) {
        // Only play() starts a voice, with its clip, and resume() only one
        // that has a clip: a playing voice always has one.
        if (!v.playing) continue;
        v.position += dt;
        double len = double(v.clip->length);
        if (v.position < len) continue;
        if (v.loop && len > 0) {
            while (v.position >= len) v.position -= len;
        } else {
            v.position = len;
            v.playing = false;
        }
    }
}

}  // namespace tb
