#include "apps/common/scene_lookup.h"

namespace tb {

GameObject* namedObject(Engine& engine, ObjRef& cache, std::string_view name, std::vector<GameObject*>& scratch) {
    // A scene load destroys the old objects; the reference then reads as none.
    if (GameObject* g = cache.get()) return g;
    engine.objects(scratch);
    for (GameObject* g : scratch)
        if (!g->isTemplate() && g->name == name) {
            cache = *g;
            return g;
        }
    return nullptr;
}

}  // namespace tb
