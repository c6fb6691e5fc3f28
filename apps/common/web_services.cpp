#include "apps/common/web_services.h"

#include <emscripten/emscripten.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "apps/common/play_rules.h"
#include "apps/common/player_settings.h"
#include "backends/gl/gl_renderer.h"
#include "backends/web/web_page.h"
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

// Jitter and client ids differ between installs and visits: the browser's own randomness.
// (Script, which the formatter would break.)
// clang-format off
EM_JS(double, tb_random_seed, (), {
    var words = new Uint32Array(2);
    crypto.getRandomValues(words);
    return (words[0] & 0x1fffff) * 4294967296 + words[1];
});
// clang-format on

OnlineBoard::Setup boardSetup(std::string url, SettingsStore& bests, RunKeeper& runs) {
    OnlineBoard::Setup setup{
        .url = std::move(url), .clock = WebPage::now, .seed = uint64_t(tb_random_seed())};
    for (const auto& [name, id] : leaderboardBoards()) setup.boards.push_back(name);
    setup.songBoards = bestKeys();
    setup.song = songBeingPlayed;
    setup.songBest = [&bests](std::string_view song) { return int64_t(bests.getInt(song, 0)); };
    setup.runBytes = [&runs](std::string_view song) { return runs.keptBytes(song); };
    return setup;
}

// Where the build puts the soundtrack beside the page.
std::string musicFile(std::string_view name) { return "music/" + std::string(name) + ".mp3"; }

}  // namespace

WebServices::WebServices(GlRenderer& renderer, bool traced, std::string boardUrl)
    : app(TEMBRILO_VERSION),
      file_(storage_, bestKeys()),
      board_(storage_, leaderboardBoards()),
      online_(board_, keep_, http_, boardSetup(std::move(boardUrl), file_, runs_)) {
    if (traced) {
        app.onLog = [](const HeadlessApplication::Entry& e) { traceLog(e.text, e.error); };
        online_.setReportListener(traceBoardReport);
    }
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
        .provide<OnlineBoard>(&online_)
        .provide<Adverts>(&adverts_)
        .provide<AdvertScreen>(&adverts_)
        .provide<Http>(&http_)
        .provide<TextInput>(&textInput);
    // After the online board, which queues its changes in its own end of the
    // frame: they are stored in the same frame, and so are the runs it sends.
    services_.tick(keep_).tick(runs_);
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
