#include "apps/common/memory_services.h"

namespace tb {

// An advert loads 30 frames after it is asked for and stays 60, as the runner's do.
MemoryServices::MemoryServices()
    : app(TEMBRILO_VERSION), adverts({.load = AdWait::frames(30), .stay = AdWait::frames(60)}) {
    app.keepHistory = audio.keepHistory = particles.keepHistory = false;
    // The device first: its keys and attitude are in before anything else ticks.
    services_.provide<Device>(&device)
        .provide<Application>(&app)
        .provide<AudioBackend>(&audio)
        .provide<ParticleBackend>(&particles)
        .provide<SettingsStore>(&store)
        .provide<Leaderboard>(&board)
        .provide<Adverts>(&adverts)
        .provide<AdvertScreen>(&adverts)
        .provide<Http>(&http);
}

}  // namespace tb
