// The services a re-play runs on, in every build (GCC, Clang, WebAssembly):
// the headless stand-ins and a settings store in memory, with no file and no
// network. The same set as HeadlessServices given a store of its own and no
// history, which the runner's recordings are made with.
//
//   tb::MemoryServices set;
//   tb::Engine engine(set.services(), seed);
//   set.device.setAttitude(q);
#pragma once

#include "backends/ads/house_ads.h"
#include "backends/headless/headless.h"
#include "platform/service.h"
#include "platform/settings.h"

namespace tb {

class MemoryServices {
public:
    MemoryServices();
    MemoryServices(const MemoryServices&) = delete;
    MemoryServices& operator=(const MemoryServices&) = delete;

    HeadlessDevice device;
    HeadlessApplication app;
    HeadlessAudio audio;
    HeadlessParticles particles;
    HeadlessHttp http;
    HeadlessLeaderboard board;
    HouseAds adverts;
    MemoryStore store;

    const Services& services() const { return services_; }

private:
    Services services_;
};

}  // namespace tb
