// Finding the scene's controls by name, for the apps that click them.
#pragma once

#include <string_view>
#include <vector>

#include "platform/engine.h"

namespace tb {

// The object named `name`, shown or not (templates aside). Kept in `cache` until a
// scene load destroys it; `scratch` keeps its buffer from call to call.
GameObject* namedObject(Engine& engine, ObjRef& cache, std::string_view name, std::vector<GameObject*>& scratch);

}  // namespace tb
