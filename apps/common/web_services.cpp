#include "apps/common/web_services.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "apps/common/player_settings.h"
#include "backends/gl/gl_renderer.h"
#include "flow/sarkilar.h"
#include "platform/audio.h"
#include "platform/engine.h"
#include "platform/leaderboard.h"
#include "scene/names.h"

namespace tb {

namespace {

// The song bests, which only rise.
std::vector<std::string> bestKeys() {
    std::vector<std::string> keys;
    for (const ŞarkıSatırı& ş : şarkılar) keys.emplace_back(ş.anahtar);
    return keys;
}

// Where the build puts the soundtrack beside the page.
std::string musicFile(std::string_view name) { return "music/" + std::string(name) + ".mp3"; }

}  // namespace

WebServices::WebServices(GlRenderer& renderer, bool traced)
    : app(TEMBRILO_VERSION), file_(storage_, bestKeys()), board_(storage_, leaderboardBoards()) {
    if (traced) app.onLog = [](const HeadlessApplication::Entry& e) { traceLog(e.text, e.error); };
    PlayerSettings player = readPlayerSettings(store_, {});
    device.setPointerFeel(player.feel);
    audio.setVolumes(player.volumes);
    // The device first: its keys and attitude are in before anything else ticks.
    services_.provide<Device>(&device)
        .provide<Application>(&app)
        .provide<AudioBackend>(&audio)
        .provide<Renderer>(&renderer)
        .provide<ParticleBackend>(&renderer.effects())
        .provide<SettingsStore>(&store_)
        .provide<Leaderboard>(&tracedBoard_)
        .provide<Adverts>(&adverts_)
        .provide<AdvertScreen>(&adverts_)
        .provide<Http>(&http_)
        .provide<TextInput>(&textInput);
}

// The effects' file names keep to ASCII.
constexpr std::tuple<std::string_view, const char*, float> kEffects[] = {{adlar::kesmeses, "kesmeses", 0.25f},
                                                                         {adlar::mayınses, "mayinses", 0.6f},
                                                                         {adlar::tokses, "tokses", 0.3f}};

void WebServices::makeClips(Engine& engine) {
    for (const ŞarkıSatırı& ş : şarkılar) engine.clip(ş.anahtar, ş.klipSüresi(), musicFile(ş.anahtar));
    for (auto [clip, file, length] : kEffects) engine.clip(clip, length, musicFile(file));
    engine.clip(adlar::menuParçası, adlar::kMenuParçasıSüresi, musicFile(adlar::menuParçası));
}

// Small, and wanted at the first cut: decoded and kept. So is the menus'
// piece, wanted as soon as sound is allowed.
void WebServices::fetchEffects(Engine& engine) {
    for (auto [clip, file, length] : kEffects) audio.prepare(engine.clip(clip, length), true);
    audio.prepare(engine.clip(adlar::menuParçası, adlar::kMenuParçasıSüresi), true);
}

void WebServices::toggleMute() {
    AudioBackend::Volumes v = audio.volumes();
    v.mute = !v.mute;
    audio.setVolumes(v);
    store_.setInt(ayarlar::mute, v.mute ? 1 : 0);
}

}  // namespace tb
