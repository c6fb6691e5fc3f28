// "SampleScene 1", built in code: every object, template, tag, panel and
// control binding of the play scene.
#pragma once

#include <cstdint>
#include <string>

namespace tb {
class Engine;
}

// What differs between targets: the words that say how this device steers,
// whether the player touches the screen, whether the app can quit, and whether
// a first run is offered the practice.
struct SahneAyarı {
    std::string kalibreİpucu = "Hold the device up and turn to aim the blade.";
    // A touch screen: the hints say what a finger does, read at arm's length,
    // and the controls leave room for a finger's size between them.
    bool dokunmatik = false;
    // QUIT on the main menu.
    bool çıkış = true;
    // The version page's address; empty for the build's.
    std::string versiyonAdresi{};
    // After the first screen, until it has been done or skipped once (kept in
    // the settings store): off where scripts and tests go straight on.
    bool alıştırma = false;
    std::string alıştırmaİpucu = "Turn to swing the blade through the block.";
    // What the online board shows: the world rank, the world bests, the
    // LEADERBOARD panel and the player's name (off where a runner's scene
    // must stay as it was).
    bool dünyaTahtası = false;
};

// Registers the play scene with the engine (load it with loadSceneNow).
void sahneyiKaydet(tb::Engine& engine, SahneAyarı ayar = {});

// The process-wide values (the song key, song time, score, slot and the
// leaderboard's instance) as a new process has them: for many games run in one
// process, as the tests and benchmarks do.
void freshProcess();

// The highest score of the run in play, taken after each contact the blade
// judged (the end panel's HIGHEST THIS RUN); 0 when the scene has no blade.
int32_t runPeak(tb::Engine& engine);
