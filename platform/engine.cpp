#include "platform/engine.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>

#include "platform/diag.h"
#include "platform/ui.h"

namespace tb {

struct Engine::CloneMap {
    std::unordered_map<uint64_t, ObjectId> map;
    static uint64_t key(ObjectId id) { return (uint64_t(id.index) << 32) | id.generation; }
};

namespace detail {
GameObject* resolve(ObjectId id) { return Engine::hasCurrent() ? Engine::current().resolve(id) : nullptr; }

ObjectId remapForClone(ObjectId id) {
    const Engine::CloneMap* clone = Engine::current_ ? Engine::current_->cloning_ : nullptr;
    if (!clone || !id) return id;
    auto it = clone->map.find(Engine::CloneMap::key(id));
    return it == clone->map.end() ? id : it->second;
}
}  // namespace detail

// Effects draw from their own stream so they never change what the game draws.
Engine::Engine(Services services, uint64_t seed)
    : services_(std::move(services)), random_(seed), shake_(seed ^ 0x9e3779b97f4a7c15ull) {
    assert(!current_ && "Engine::Engine(): another engine is still current");
    current_ = this;
    // Room for what play destroys in one frame, so destroying allocates nothing.
    constexpr size_t kDestroyRoom = 256;
    scene_.destroyQueue.reserve(kDestroyRoom);
    scene_.destroying.reserve(kDestroyRoom);
    scene_.roots.reserve(kDestroyRoom);
}

Engine::~Engine() {
    for (auto& s : scene_.slots)
        if (s.object && !s.object->parent_) destroyTree(*s.object);
    runDestructions();
    current_ = nullptr;
}

GameObject* Engine::resolve(ObjectId id) const {
    if (id.index >= scene_.slots.size()) return nullptr;
    const Slot& s = scene_.slots[id.index];
    if (s.generation != id.generation || !s.object || s.object->destroyed_) return nullptr;
    return s.object.get();
}

GameObject& Engine::allocate(std::string name) {
    uint32_t index;
    if (!scene_.freeSlots.empty()) {
        index = scene_.freeSlots.back();
        scene_.freeSlots.pop_back();
    } else {
        index = uint32_t(scene_.slots.size());
        scene_.slots.emplace_back();
        // Room to free every slot, so that letting objects go never allocates.
        if (scene_.freeSlots.capacity() < scene_.slots.size())
            scene_.freeSlots.reserve(scene_.slots.capacity());
    }
    Slot& s = scene_.slots[index];
    s.object.reset(new GameObject(*this));
    GameObject& g = *s.object;
    g.id_ = {index, s.generation};
    g.serial_ = scene_.nextSerial++;
    g.name = std::move(name);
    return g;
}

GameObject& Engine::create(std::string name, GameObject* parent) {
    GameObject& g = allocate(std::move(name));
    g.builtByScene_ = scene_.building > 0;
    if (parent) {
        g.template_ = parent->template_;
        g.setParent(parent, false);
    }
    return g;
}

GameObject& Engine::createTemplate(std::string name) {
    GameObject& g = allocate(std::move(name));
    g.template_ = true;
    g.activeInHierarchy_ = false;
    return g;
}

void Engine::registerComponent(Component& c) {
    // Template parts never live: only their clones do.
    if (c.owner_->template_) return;
    scene_.components.push_back(&c);
    if (c.wantsUpdate_) scene_.updaters.push_back(&c);
    scene_.pendingStart.push_back(&c);
    if (scene_.building > 0)
        scene_.pendingAwake.push_back(&c);
    else
        bringToLife(c);
}

void Engine::bringToLife(Component& c) {
    if (c.destroyed_ || c.awoken_) return;
    c.awoken_ = true;
    c.awake();
    if (!c.destroyed_ && c.isActiveAndEnabled()) c.onEnable();
}

void Engine::flushAwake() {
    // Awake and onEnable run in creation order once the whole scene or clone
    // exists, so hooks can see every object it holds.
    for (size_t i = 0; i < scene_.pendingAwake.size(); ++i) bringToLife(*scene_.pendingAwake[i]);
    scene_.pendingAwake.clear();
}

GameObject& Engine::cloneTree(const GameObject& src, GameObject* parent, std::vector<GameObject*>& made) {
    GameObject& g = allocate(src.name);
    g.tag = src.tag;
    g.localPosition = src.localPosition;
    g.localRotation = src.localRotation;
    g.activeSelf_ = src.activeSelf_;
    g.clone_ = true;
    if (parent) {
        g.parent_ = parent;
        parent->children_.push_back(&g);
    }
    cloning_->map[CloneMap::key(src.id_)] = g.id_;
    made.push_back(&g);
    for (GameObject* child : src.children_) cloneTree(*child, &g, made);
    return g;
}

GameObject& Engine::instantiate(const GameObject& source, Vec3 position, Quat rotation) {
    CloneMap map;
    CloneMap* outer = cloning_;
    cloning_ = &map;
    std::vector<GameObject*> made;
    GameObject& root = cloneTree(source, nullptr, made);
    // Pooled clones are told apart by their index: "kutu#0", "kutu#1", ...
    root.name = source.name + "#" + std::to_string(source.cloneCount_++);
    root.localPosition = position;
    root.localRotation = rotation;
    // Structure first, components second: the copies' references resolve
    // through the finished map.
    ++scene_.building;
    std::vector<const GameObject*> sources;
    std::vector<const GameObject*> stack{&source};
    while (!stack.empty()) {
        const GameObject* s = stack.back();
        stack.pop_back();
        sources.push_back(s);
        for (auto it = s->children_.rbegin(); it != s->children_.rend(); ++it) stack.push_back(*it);
    }
    for (size_t i = 0; i < made.size(); ++i)
        for (auto& c : sources[i]->components_) made[i]->attach(c->clone_(*c));
    cloning_ = outer;
    for (GameObject* g : made) g->activeInHierarchy_ = false;
    root.refreshActive(true);
    --scene_.building;
    if (scene_.building == 0) flushAwake();
    return root;
}

void Engine::destroy(GameObject& g, float delay) {
    if (delay > 0)
        scene_.delayed.push_back({g.id_, time_.time + double(delay)});
    else
        scene_.destroyQueue.push_back(g.id_);
}

void Engine::dontDestroyOnLoad(GameObject& g) {
    GameObject* root = &g;
    while (root->parent_) root = root->parent_;
    root->survivesLoad_ = true;
}

GameObject* Engine::find(std::string_view name) const {
    for (auto& s : scene_.slots)
        if (s.object && !s.object->destroyed_ && s.object->activeInHierarchy_ && s.object->name == name)
            return s.object.get();
    return nullptr;
}

GameObject* Engine::findAny(std::string_view name) const {
    GameObject* first = nullptr;
    for (auto& s : scene_.slots) {
        GameObject* g = s.object.get();
        if (g && !g->destroyed_ && !g->template_ && g->name == name && (!first || g->serial_ < first->serial_))
            first = g;
    }
    return first;
}

GameObject* Engine::findWithTag(std::string_view tag) const {
    for (auto& s : scene_.slots)
        if (s.object && !s.object->destroyed_ && s.object->activeInHierarchy_ && s.object->tag == tag)
            return s.object.get();
    return nullptr;
}

std::vector<GameObject*> Engine::objects() const {
    std::vector<GameObject*> out;
    objects(out);
    return out;
}

void Engine::objects(std::vector<GameObject*>& out) const {
    out.clear();
    for (auto& s : scene_.slots)
        if (s.object && !s.object->destroyed_) out.push_back(s.object.get());
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->serial_ < b->serial_; });
}

void Engine::destroyTree(GameObject& g) {
    if (g.destroyed_) return;
    if (g.activeInHierarchy_) {
        g.activeSelf_ = false;
        g.refreshActive(false);
    }
    for (GameObject* child : g.children_) destroyTree(*child);
    for (auto& c : g.components_) {
        if (c->destroyed_) continue;
        if (c->awoken_) c->onDestroy();
        c->destroyed_ = true;
        scheduler_.stop(*c);
    }
    g.destroyed_ = true;
}

void Engine::release(GameObject& g) {
    for (GameObject* child : g.children_) {
        child->parent_ = nullptr;
        release(*child);
    }
    g.children_.clear();
    Slot& s = scene_.slots[g.id_.index];
    s.generation = s.generation + 1 == 0 ? 1 : s.generation + 1;
    scene_.freeSlots.push_back(g.id_.index);
    s.object.reset();
}

void Engine::runDestructions() {
    for (size_t i = 0; i < scene_.delayed.size();) {
        if (scene_.delayed[i].due <= time_.time) {
            scene_.destroyQueue.push_back(scene_.delayed[i].id);
            scene_.delayed[i] = scene_.delayed.back();
            scene_.delayed.pop_back();
        } else {
            ++i;
        }
    }
    if (scene_.destroyQueue.empty()) return;
    // A destruction's own handlers may queue more: those wait for the next pass.
    std::vector<ObjectId>& queue = scene_.destroying;
    std::vector<GameObject*>& roots = scene_.roots;
    queue.swap(scene_.destroyQueue);
    roots.clear();
    for (ObjectId id : queue)
        if (GameObject* g = resolve(id)) {
            destroyTree(*g);
            roots.push_back(g);
        }
    queue.clear();
    auto dead = [](Component* c) { return c->destroyed_; };
    scene_.components.erase(std::remove_if(scene_.components.begin(), scene_.components.end(), dead),
                            scene_.components.end());
    scene_.updaters.erase(std::remove_if(scene_.updaters.begin(), scene_.updaters.end(), dead),
                          scene_.updaters.end());
    scene_.pendingStart.erase(std::remove_if(scene_.pendingStart.begin(), scene_.pendingStart.end(), dead),
                              scene_.pendingStart.end());
    scene_.pendingAwake.erase(std::remove_if(scene_.pendingAwake.begin(), scene_.pendingAwake.end(), dead),
                              scene_.pendingAwake.end());
    for (GameObject* g : roots) {
        if (g->parent_ && !g->parent_->destroyed_) {
            auto& siblings = g->parent_->children_;
            siblings.erase(std::find(siblings.begin(), siblings.end(), g));
            g->parent_ = nullptr;
        }
    }
    // A destroyed child of a destroyed root is released with its root.
    for (GameObject* g : roots)
        if (!g->parent_) release(*g);
}

void Engine::registerScene(std::string name, SceneBuilder builder) {
    builders_.emplace_back(std::move(name), std::move(builder));
}

void Engine::loadScene(std::string_view name) {
    scene_.pendingLoad = std::string(name);
    scene_.loadPending = true;
}

void Engine::loadSceneNow(std::string_view name) { doLoad(std::string(name)); }

void Engine::doLoad(const std::string& name) {
    auto it = std::find_if(builders_.begin(), builders_.end(), [&](auto& s) { return s.first == name; });
    if (it == builders_.end()) {
        diag("scene", "no scene named \"" + name + "\"; the current one stays");
        return;
    }
    for (auto& s : scene_.slots)
        if (s.object && !s.object->destroyed_ && !s.object->parent_ && !s.object->survivesLoad_)
            scene_.destroyQueue.push_back(s.object->id_);
    runDestructions();
    scene_.name = name;
    ++scene_.building;
    it->second(*this);
    --scene_.building;
    flushAwake();
    // A duplicate that removed itself while waking goes at once, not a frame later.
    runDestructions();
    if (onSceneLoaded) onSceneLoaded(name);
    // Started, and what the starts destroyed gone, before the scene is drawn
    // or takes a click: its first picture is the one its starts set up.
    runStarts();
    runDestructions();
}

const Clip& Engine::clip(std::string_view name, float length, std::string source) {
    for (auto& c : clips_)
        if (c->name == name) return *c;
    clips_.push_back(std::make_unique<Clip>(Clip{std::string(name), length, std::move(source)}));
    return *clips_.back();
}

Material& Engine::material(std::string_view name) {
    for (auto& m : materials_)
        if (m->name == name) return *m;
    materials_.push_back(std::make_unique<Material>());
    materials_.back()->name = std::string(name);
    return *materials_.back();
}

Camera* Engine::mainCamera() const {
    for (Component* c : scene_.components)
        if (auto* cam = dynamic_cast<Camera*>(c);
            cam && cam->main && !cam->destroyed_ && cam->isActiveAndEnabled())
            return cam;
    return nullptr;
}

void Engine::queueClick(Button& b) { scene_.clicks.push_back(b.gameObject()); }

// One frame, in this order:
//  1. input: queued clicks run their handlers, then the services' input phase
//     (the device takes its keys and the gyroscope's attitude);
//  2. the clocks advance (after input, so a click between two frames and a
//     click at the start of the next frame see the same clock and time scale);
//  3. deferred starts of components that became active and enabled;
//  4. update of every active, enabled, started component, in creation order;
//  5. routines whose waits are over resume, in the order they were started;
//  6. the services' afterUpdate phase, with the scaled frame time (the
//     headless audio moves its voices on);
//  7. physics: bodies move, triggers are swept and report their entries;
//  8. delayed and queued destructions;
//  9. the scene load, if one was asked for: the old scene goes, the new one
//     is built, wakes and starts, and what its starts destroyed goes;
// 10. the camera shake moves on, then the services' endOfFrame phase;
// 11. rendering.
void Engine::frame(float rawDt) {
    runClicks();
    services_.input();
    advanceClocks(rawDt);
    runStarts();
    runUpdates();
    scheduler_.resumeDue();
    services_.afterUpdate(time_.deltaTime);
    physics_.step(time_.deltaTime);
    runDestructions();
    if (scene_.loadPending) {
        scene_.loadPending = false;
        std::string name;
        name.swap(scene_.pendingLoad);
        doLoad(name);
    }
    shake_.advance(time_.deltaTime);
    services_.endOfFrame();
    if (Renderer* r = services_.get<Renderer>()) r->render(*this);
}

void Engine::runClicks() {
    // Handlers may queue clicks of their own: those wait for the next frame.
    std::vector<ObjRef> clicks;
    clicks.swap(scene_.clicks);
    for (ObjRef& r : clicks)
        if (GameObject* g = r.get())
            if (g->activeInHierarchy())
                if (Button* b = g->get<Button>()) b->click();
    // Keep the larger buffer for next time, emptied: each click runs once.
    clicks.clear();
    if (scene_.clicks.empty() && scene_.clicks.capacity() < clicks.capacity()) scene_.clicks.swap(clicks);
}

void Engine::advanceClocks(float rawDt) {
    float dt = std::min(std::max(rawDt, 0.0f), Time::maxFrame);
    time_.unscaledDeltaTime = dt;
    time_.deltaTime = dt * time_.timeScale;
    time_.time += double(time_.deltaTime);
    time_.unscaledTime += double(dt);
    ++time_.frameCount;
}

void Engine::runStarts() {
    for (size_t i = 0; i < scene_.pendingStart.size();) {
        Component* c = scene_.pendingStart[i];
        if (c->destroyed_ || c->started_) {
            scene_.pendingStart.erase(scene_.pendingStart.begin() + long(i));
            continue;
        }
        if (!c->isActiveAndEnabled()) {
            ++i;
            continue;
        }
        c->started_ = true;
        scene_.pendingStart.erase(scene_.pendingStart.begin() + long(i));
        c->start();
        // Starting may add components; the loop sees them in this same phase.
    }
}

void Engine::runUpdates() {
    std::vector<Component*>& all = scene_.updaters;
    // Each is looked at as it stands when its turn comes, after the updates
    // before it. Components made during an update get theirs from the next
    // frame; a scene loaded at once shrinks the list.
    for (size_t i = 0, n = all.size(); i < n && i < all.size(); ++i)
        if (wouldUpdate(*all[i])) all[i]->update();
    if (!scene_.updateDropped) return;
    scene_.updateDropped = false;
    // A component whose update is the base one drops out the first time.
    size_t w = 0;
    for (Component* c : all)
        if (c->wantsUpdate_) all[w++] = c;
    all.resize(w);
}

void Engine::startRoutine(Component& owner, Routine r) {
    assert(!owner.destroyed_ && "Component::startRoutine(): the component is destroyed");
    scheduler_.start(owner, std::move(r));
}

SettingsStore& settings() {
    auto* s = Engine::current().services().get<SettingsStore>();
    assert(s && "tb::settings(): no settings store was provided");
    return *s;
}

Device& device() {
    auto* d = Engine::current().services().get<Device>();
    assert(d && "tb::device(): no device was provided");
    return *d;
}

Application& application() {
    auto* a = Engine::current().services().get<Application>();
    assert(a && "tb::application(): no application was provided");
    return *a;
}

Leaderboard& leaderboard() {
    auto* l = Engine::current().services().get<Leaderboard>();
    assert(l && "tb::leaderboard(): no leaderboard was provided");
    return *l;
}

}  // namespace tb
