#include "backends/ads/house_ads.h"

#include <algorithm>

#include "platform/engine.h"
#include "platform/trace.h"

namespace tb {

namespace {
void traceAd(std::string_view event, uint32_t id) { trace("ad", {{"event", event}, {"ad", int64_t(id)}}); }
}  // namespace

bool AdWait::over(int64_t frames, double seconds) const {
    switch (kind_) {
        case Kind::Frames: return frames >= frames_;
        case Kind::Seconds: return seconds >= seconds_;
        case Kind::Never: return false;
    }
    return false;
}

void HouseAds::initialise(InitDone done) {
    trace("ad", {{"event", "init"}});
    // Like a network's SDK, it answers from a later frame, never inside the call.
    initialising_.push_back(std::move(done));
}

Interstitial HouseAds::createInterstitial(std::string_view unit) {
    ads_.push_back({nextId_, std::string(unit)});
    return {nextId_++};
}

void HouseAds::load(Interstitial ad, const AdRequest&) {
    Ad* a = find(ad);
    if (!a || a->state != State::Made) return;
    a->state = State::Loading;
    trace("ad", {{"event", "load"}, {"ad", int64_t(a->id)}, {"unit", a->unit}});
    if (setup_.load.over(0, 0)) {
        a->state = State::Loaded;
        a->offer = nextOffer_++;
        traceAd("loaded", a->id);
    }
}

bool HouseAds::isLoaded(Interstitial ad) const {
    const Ad* a = find(ad);
    return a && (a->state == State::Loaded || a->state == State::OnScreen || a->state == State::Closed);
}

void HouseAds::show(Interstitial ad) {
    Ad* a = find(ad);
    if (!a || a->state != State::Loaded) return;
    // One advert on screen at a time: a new one replaces it.
    if (screen_) closeScreen();
    a = find(ad);  // what heard of the closing may have destroyed it
    if (!a) return;
    a->state = State::OnScreen;
    a->frames = 0;
    a->seconds = 0;
    screen_ = a->id;
    traceAd("show", a->id);
    told();
}

void HouseAds::destroy(Interstitial ad) {
    auto it = std::find_if(ads_.begin(), ads_.end(), [&](const Ad& a) { return a.id == ad.id; });
    if (it == ads_.end()) return;
    bool wasOnScreen = it->id == screen_;
    ads_.erase(it);
    traceAd("destroy", ad.id);
    if (wasOnScreen) {
        screen_ = 0;
        told();
    }
}

std::optional<HouseAdvert> HouseAds::onScreen() const {
    const Ad* a = find(Interstitial{screen_});
    if (!a) return std::nullopt;
    float left = float(std::max(0.0, setup_.closable - a->seconds));
    return HouseAdvert{a->offer, left};
}

void HouseAds::close() {
    std::optional<HouseAdvert> ad = onScreen();
    if (ad && ad->closesIn <= 0) closeScreen();
}

void HouseAds::closeScreen() {
    Ad* a = find(Interstitial{screen_});
    screen_ = 0;
    if (!a) return;
    a->state = State::Closed;
    traceAd("close", a->id);
    told();
}

void HouseAds::endOfFrame() { advance(Engine::current().time().unscaledDeltaTime); }

void HouseAds::advance(float unscaledDt) {
    std::vector<InitDone> done;
    done.swap(initialising_);
    for (InitDone& d : done)
        if (d) d(AdvertsStatus{true});
    for (Ad& a : ads_) {
        if (a.state != State::Loading) continue;
        ++a.frames;
        a.seconds += double(unscaledDt);
        if (setup_.load.over(a.frames, a.seconds)) {
            a.state = State::Loaded;
            a.offer = nextOffer_++;
            traceAd("loaded", a.id);
        }
    }
    if (Ad* a = find(Interstitial{screen_})) {
        // Checked before this frame counts: the frame about to be drawn is one more with it.
        if (setup_.stay.over(a->frames, a->seconds)) {
            closeScreen();
        } else {
            ++a->frames;
            a->seconds += double(unscaledDt);
        }
    }
}

HouseAds::Ad* HouseAds::find(Interstitial ad) {
    return const_cast<Ad*>(static_cast<const HouseAds*>(this)->find(ad));
}

const HouseAds::Ad* HouseAds::find(Interstitial ad) const {
    if (!ad) return nullptr;
    for (const Ad& a : ads_)
        if (a.id == ad.id) return &a;
    return nullptr;
}

}  // namespace tb
