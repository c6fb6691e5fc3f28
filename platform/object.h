// Scene objects, components and the weak references between them.
//
// A GameObject has a name, a tag, an active flag, a placement (local position
// and rotation under its parent) and an ordered list of components. Objects are
// owned by the Engine; everything else holds weak references (ObjRef, Ref<T>)
// that read as none once their object is destroyed.
//
//   GameObject& box = engine.create("kutu");
//   auto& motion = box.add<küphareket>();   // awake and onEnable run here
//   ObjRef weak = box;                      // weak.get() == nullptr once destroyed
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/math.h"

namespace tb {

class Engine;
class GameObject;
class Component;
class Collider;
class Routine;
struct RoutinePromise;

struct ObjectId {
    uint32_t index = 0;
    uint32_t generation = 0;  // 0 is never a live object
    explicit operator bool() const { return generation != 0; }
    friend bool operator==(ObjectId, ObjectId) = default;
};

namespace detail {
// A place in the current engine's table of objects: its object, and how many
// objects have held it, so a reference to an earlier one reads as none.
struct ObjectSlot {
    std::unique_ptr<GameObject> object;
    uint32_t generation = 1;  // never 0, even on wrapping: no slot matches a reference to none
};
// The live object `id` names in the current engine; null when it is gone,
// was never set, or there is no engine.
GameObject* resolve(ObjectId id);
// While a template is being cloned, references into the template are turned
// into references to the matching clone objects.
ObjectId remapForClone(ObjectId id);
}  // namespace detail

// A weak reference to a scene object.
class ObjRef {
public:
    ObjRef() = default;
    ObjRef(GameObject& g);  // NOLINT: implicit on purpose, as a scene field is assigned
    ObjRef(GameObject* g);  // NOLINT
    ObjRef(const ObjRef& o) : id_(detail::remapForClone(o.id_)) {}
    ObjRef& operator=(const ObjRef&) = default;

    GameObject* get() const { return detail::resolve(id_); }
    GameObject* operator->() const {
        GameObject* g = get();
        assert(g && "ObjRef::operator->(): the object is destroyed or was never set");
        return g;
    }
    GameObject& operator*() const { return *operator->(); }
    explicit operator bool() const { return get() != nullptr; }
    ObjectId id() const { return id_; }
    friend bool operator==(const ObjRef& a, const ObjRef& b) { return a.id_ == b.id_; }

private:
    ObjectId id_;
};

// A weak reference to the component of type T at a fixed place on an object.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* c);              // NOLINT: implicit, so fields take `&component`
    Ref(T& c) : Ref(&c) {}  // NOLINT
    Ref(const Ref& o) : obj_(detail::remapForClone(o.obj_)), index_(o.index_) {}
    Ref& operator=(const Ref&) = default;

    T* get() const;
    T* operator->() const {
        T* p = get();
        assert(p && "Ref::operator->(): the component's object is destroyed or was never set");
        return p;
    }
    T& operator*() const { return *operator->(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    ObjectId obj_;
    uint32_t index_ = 0;
};

// The engine-called hooks. Game classes derive from this and override what they need.
class Component {
public:
    Component() = default;
    Component(const Component& other) : enabled_(other.enabled_) {}
    Component& operator=(const Component&) = delete;
    virtual ~Component() = default;

    virtual void awake() {}
    virtual void onEnable() {}
    virtual void start() {}
    // The base one tells the engine that this component has no update of its own.
    virtual void update();
    virtual void onDisable() {}
    virtual void onTriggerEnter(Collider&) {}
    virtual void onDestroy() {}

    GameObject& gameObject() const { return *owner_; }
    bool enabled() const { return enabled_; }
    // Enabling runs onEnable (and disabling onDisable) when the object is active.
    void setEnabled(bool on);
    bool started() const { return started_; }
    // Enabled and on an object active in the hierarchy.
    bool isActiveAndEnabled() const;

    template <class T>
    T* getComponent() const;

    // Starts a routine owned by this component; its first step runs now.
    void startRoutine(Routine r);

private:
    friend class Engine;
    friend class GameObject;
    template <class T>
    friend class Ref;

    GameObject* owner_ = nullptr;
    uint32_t index_ = 0;
    bool enabled_ = true;
    bool started_ = false;
    bool awoken_ = false;
    bool wantsUpdate_ = true;
    bool destroyed_ = false;
    std::unique_ptr<Component> (*clone_)(const Component&) = nullptr;
};

class GameObject {
public:
    std::string name;
    std::string tag;
    Vec3 localPosition;
    Quat localRotation;

    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    ObjectId id() const { return id_; }
    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInHierarchy_; }
    // Activating runs onEnable of the enabled components below that become
    // active; deactivating runs onDisable.
    void setActive(bool on);

    // World placement, worked out by a walk up the parents: each level's
    // pose turns and carries its child's local one.
    Vec3 position() const;
    Quat rotation() const;
    // Both at once, walking up the parents once.
    void worldPose(Vec3& position, Quat& rotation) const;
    void setPosition(Vec3 world);
    void setRotation(Quat world);
    // The point `local` of this object's space, in world space.
    Vec3 toWorld(Vec3 local) const { return position() + rotate(rotation(), local); }

    GameObject* parent() const { return parent_; }
    // Re-parents; keeps the world placement when keepWorld is true.
    void setParent(GameObject* parent, bool keepWorld = true);
    size_t childCount() const { return children_.size(); }
    GameObject& child(size_t i) const {
        assert(i < children_.size() && "GameObject::child(): index out of range");
        return *children_[i];
    }
    const std::vector<GameObject*>& children() const { return children_; }

    // Adds a component; awake and onEnable run at once, or after the scene or
    // clone being built is complete.
    template <class T, class... Args>
    T& add(Args&&... args);
    template <class T>
    T* get() const;
    size_t componentCount() const { return components_.size(); }
    Component* componentAt(size_t i) const { return i < components_.size() ? components_[i].get() : nullptr; }

    bool isTemplate() const { return template_; }
    bool isClone() const { return clone_; }
    bool builtByScene() const { return builtByScene_; }

private:
    friend class Engine;
    friend class Component;
    explicit GameObject(Engine& engine) : engine_(&engine) {}
    void attach(std::unique_ptr<Component> c);
    void refreshActive(bool parentActive);

    Engine* engine_;
    ObjectId id_;
    uint64_t serial_ = 0;
    GameObject* parent_ = nullptr;
    std::vector<GameObject*> children_;
    std::vector<std::unique_ptr<Component>> components_;
    bool activeSelf_ = true;
    bool activeInHierarchy_ = true;
    bool template_ = false;
    bool clone_ = false;
    bool builtByScene_ = false;
    bool survivesLoad_ = false;
    mutable uint32_t cloneCount_ = 0;
    bool destroyed_ = false;
};

namespace detail {
// Whether T has an update of its own: only those are visited each frame.
template <class T>
constexpr bool ownsUpdate = !std::is_same_v<decltype(&T::update), void (Component::*)()>;
}  // namespace detail

template <class T, class... Args>
T& GameObject::add(Args&&... args) {
    static_assert(std::is_base_of_v<Component, T>, "GameObject::add(): T must derive from Component");
    auto c = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *c;
    static_cast<Component&>(ref).wantsUpdate_ = detail::ownsUpdate<T>;
    c->clone_ = [](const Component& src) -> std::unique_ptr<Component> {
        auto copy = std::make_unique<T>(static_cast<const T&>(src));
        static_cast<Component&>(*copy).wantsUpdate_ = detail::ownsUpdate<T>;
        return copy;
    };
    attach(std::move(c));
    return ref;
}

template <class T>
T* GameObject::get() const {
    for (auto& c : components_)
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
}

inline bool Component::isActiveAndEnabled() const {
    return enabled_ && owner_ && owner_->activeInHierarchy();
}

template <class T>
T* Component::getComponent() const {
    return owner_->get<T>();
}

template <class T>
Ref<T>::Ref(T* c) {
    if (c) {
        obj_ = c->gameObject().id();
        index_ = static_cast<const Component*>(c)->index_;
    }
}

template <class T>
T* Ref<T>::get() const {
    GameObject* g = detail::resolve(obj_);
    return g ? static_cast<T*>(g->componentAt(index_)) : nullptr;
}

}  // namespace tb
