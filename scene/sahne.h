// "SampleScene 1", built in code: every object, template, tag, panel and
// control binding of the play scene.
#pragma once

namespace tb {
class Engine;
}

// Registers the play scene with the engine (load it with loadSceneNow).
void sahneyiKaydet(tb::Engine& engine);
