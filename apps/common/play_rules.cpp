#include "apps/common/play_rules.h"

#include "flow/sarkilar.h"
#include "saber/skorsc.h"

namespace tb {

std::string_view songBeingPlayed() {
    return skorsc::a >= 1 && skorsc::a <= int32_t(yuvaSırası.size()) ? yuvaSırası[skorsc::a - 1]->anahtar
                                                                     : std::string_view();
}

GameObject* NamedObject::get(Engine& engine) {
    if (GameObject* g = cache_.get()) return g;
    GameObject* g = engine.findAny(name_);
    if (g) cache_ = *g;
    return g;
}

bool NamedObject::shown(Engine& engine) {
    GameObject* g = get(engine);
    return g && g->activeInHierarchy();
}

GameObject* PlayRules::pauseToggle(Engine& engine) {
    if (gamepanel_.shown(engine)) return durdur_.get(engine);
    if (pausepanel_.shown(engine)) return resume_.get(engine);
    if (practice_.shown(engine)) return skip_.get(engine);
    return nullptr;
}

GameObject* PlayRules::pauseInPlay(Engine& engine) {
    return gamepanel_.shown(engine) ? durdur_.get(engine) : nullptr;
}

bool PlayRules::songStarted(Engine& engine) {
    bool playing = gamepanel_.shown(engine) || practice_.shown(engine), paused = pausepanel_.shown(engine);
    bool started = playing && !wasPlaying_ && !wasPaused_;
    wasPlaying_ = playing;
    wasPaused_ = paused;
    return started;
}

}  // namespace tb
