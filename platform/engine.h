// The engine: the frame and its clocks, the scene's objects, and what lives
// for the process (services, routines, materials, clips).
//
// One Engine is current at a time (Engine::current()); game code reaches it
// through the free functions at the bottom, or through its objects. An app
// builds its Services, registers the scene builders, loads the first scene,
// then calls frame() once per displayed frame.
#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/routine.h"
#include "platform/service.h"
#include "platform/shake.h"

namespace tb {

class SettingsStore;
class Device;
class Application;
class Leaderboard;
class Button;

class Engine {
public:
    using SceneBuilder = std::function<void(Engine&)>;

    explicit Engine(Services services, uint64_t seed = 1);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine& current() {
        assert(current_ && "Engine::current(): no engine has been made");
        return *current_;
    }
    static bool hasCurrent() { return current_ != nullptr; }

    // What lives for the process: a scene load leaves it alone.
    // More services may be provided between frames.
    Services& services() { return services_; }
    const Time& time() const { return time_; }
    void setTimeScale(float s) { time_.timeScale = s; }
    // The game's random stream: every draw that decides play comes from here.
    Random& random() { return random_; }
    Physics& physics() { return physics_; }
    CameraShake& shake() { return shake_; }
    Scheduler& scheduler() { return scheduler_; }
    // A clip by name, made on first use.
    const Clip& clip(std::string_view name, float length, std::string source = {});
    // A shared material by name, made on first use.
    Material& material(std::string_view name);
    void registerScene(std::string name, SceneBuilder builder);

    // The scene's objects.
    GameObject& create(std::string name, GameObject* parent = nullptr);
    // A template: out of the scene (never found, updated or drawn), only cloned.
    GameObject& createTemplate(std::string name);
    // Clones `source` with its children and components at a world placement.
    // References inside the template point into the clone.
    GameObject& instantiate(const GameObject& source, Vec3 position, Quat rotation);
    // Destroys at the end of this frame, or `delay` seconds of scaled game time later.
    void destroy(GameObject& g, float delay = 0);
    // Keeps `g`'s whole tree through scene loads.
    void dontDestroyOnLoad(GameObject& g);
    // Lookups among active scene objects.
    GameObject* find(std::string_view name) const;
    GameObject* findWithTag(std::string_view tag) const;
    // Among every scene object, shown or not (templates aside): the first made of that name.
    GameObject* findAny(std::string_view name) const;
    // Every live object in creation order, templates included.
    std::vector<GameObject*> objects() const;
    // Visits every live object, in no fixed order, without allocating.
    template <class F>
    void forEachObject(F&& f) const {
        for (const Slot& s : scene_.slots)
            if (s.object && !s.object->destroyed_) f(*s.object);
    }
    // The same into `out` (cleared first): no allocation once it has room, for per-frame use.
    void objects(std::vector<GameObject*>& out) const;
    GameObject* resolve(ObjectId id) const;
    // The active camera marked main, or null.
    Camera* mainCamera() const;

    // Loading a scene: every object not kept is destroyed, the scene's
    // builder runs, and the new objects wake and start before the scene is
    // drawn or takes input.
    // At the end of this frame.
    void loadScene(std::string_view name);
    // At once: for the first scene of an app or a test.
    void loadSceneNow(std::string_view name);
    const std::string& sceneName() const { return scene_.name; }
    // Called after every scene load, with the scene's name, before its starts.
    std::function<void(std::string_view)> onSceneLoaded;

    // Queues a click for the next frame's input phase.
    void queueClick(Button& b);
    // Runs one frame of `rawDt` seconds of real time.
    void frame(float rawDt);

    // Routines, held by the scheduler.
    void startRoutine(Component& owner, Routine r);
    size_t routineCount() const { return scheduler_.count(); }

private:
    friend class GameObject;
    friend class Component;
    friend ObjectId detail::remapForClone(ObjectId);

    using Slot = detail::ObjectSlot;
    // The live engine, null before its constructor and after its destructor; references and lookups read it.
    static inline Engine* current_ = nullptr;
    // Template object -> clone object, while a clone is being built.
    struct CloneMap;
    struct Delayed {
        ObjectId id;
        double due;
    };

    GameObject& allocate(std::string name);
    void registerComponent(Component& c);
    void bringToLife(Component& c);
    void flushAwake();
    void runClicks();
    void advanceClocks(float rawDt);
    void runStarts();
    void runUpdates();
    static bool wouldUpdate(const Component& c) {
        return c.wantsUpdate_ && c.started_ && !c.destroyed_ && c.enabled_ && c.owner_->activeInHierarchy_;
    }
    void runDestructions();
    void destroyTree(GameObject& g);
    void release(GameObject& g);
    void doLoad(const std::string& name);
    GameObject& cloneTree(const GameObject& src, GameObject* parent, std::vector<GameObject*>& made);

    // What lives for the process.
    Services services_;
    Time time_;
    Random random_;
    Physics physics_;
    CameraShake shake_;
    Scheduler scheduler_{time_};
    std::vector<std::unique_ptr<Material>> materials_;
    std::vector<std::unique_ptr<Clip>> clips_;
    std::vector<std::pair<std::string, SceneBuilder>> builders_;
    // Set while instantiate() copies a template's components.
    CloneMap* cloning_ = nullptr;

    // What belongs to the scene: its objects and the steps they wait for. A
    // load empties it, but for the objects kept through loads.
    struct Scene {
        std::vector<Slot> slots;
        std::vector<uint32_t> freeSlots;
        uint64_t nextSerial = 1;
        std::vector<Component*> components;
        // Those that may still have an update of their own, in creation order.
        std::vector<Component*> updaters;
        // A base update ran: that component drops out of `updaters`.
        bool updateDropped = false;
        std::vector<Component*> pendingStart;
        std::vector<Component*> pendingAwake;
        // Inside a scene's builder or a clone's making: awake waits for the whole.
        int building = 0;
        std::vector<ObjectId> destroyQueue;
        // What one pass of the destructions works on, kept so a pass in play allocates nothing.
        std::vector<ObjectId> destroying;
        std::vector<GameObject*> roots;
        std::vector<Delayed> delayed;
        std::vector<ObjRef> clicks;
        std::string name;
        std::string pendingLoad;
        bool loadPending = false;
    };
    Scene scene_;
};

// The deterministic clock of tests and the sim: every frame lasts exactly 1/fps.
class FixedClock {
public:
    explicit FixedClock(double fps) : dt_(float(1.0 / fps)) {}
    float frameTime() const { return dt_; }
    void run(Engine& e, int64_t frames) const {
        for (int64_t i = 0; i < frames; ++i) e.frame(dt_);
    }

private:
    float dt_;
};

// The game's view of the engine.
inline Engine& engine() { return Engine::current(); }
inline float deltaTime() { return Engine::current().time().deltaTime; }
inline float timeScale() { return Engine::current().time().timeScale; }
inline void setTimeScale(float s) { Engine::current().setTimeScale(s); }
inline GameObject* find(std::string_view name) { return Engine::current().find(name); }
inline GameObject* findWithTag(std::string_view tag) { return Engine::current().findWithTag(tag); }
inline void destroy(GameObject& g, float delay = 0) { Engine::current().destroy(g, delay); }
inline void loadScene(std::string_view name) { Engine::current().loadScene(name); }
inline GameObject& instantiate(const GameObject& t, Vec3 p, Quat r) {
    return Engine::current().instantiate(t, p, r);
}
// A uniform integer from a to b - 1 from the game's stream.
inline int32_t randomRange(int32_t a, int32_t b) { return Engine::current().random().range(a, b); }
SettingsStore& settings();
Device& device();
Application& application();
Leaderboard& leaderboard();

}  // namespace tb
