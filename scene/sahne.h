// "SampleScene 1", built in code: every object, template, tag, panel and
// control binding of the play scene.
#pragma once

#include <string>

namespace tb {
class Engine;
}

// What differs between targets: the words that say how this device steers.
struct SahneAyarı {
    std::string kalibreİpucu = "Hold the device up and turn to aim the blade.";
    // The version page's address; empty for the build's.
    std::string versiyonAdresi{};
};

// Registers the play scene with the engine (load it with loadSceneNow).
void sahneyiKaydet(tb::Engine& engine, SahneAyarı ayar = {});

// The process-wide values (the song key, song time, score, slot and the
// leaderboard's instance) as a new process has them: for many games run in one
// process, as the tests and benchmarks do.
void freshProcess();
