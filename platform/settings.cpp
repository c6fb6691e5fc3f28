#include "platform/settings.h"

namespace tb {

int32_t MemoryStore::getInt(std::string_view key, int32_t fallback) {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

void MemoryStore::setInt(std::string_view key, int32_t value) {
    auto it = values_.find(key);
    if (it == values_.end())
        values_.emplace(std::string(key), value);
    else
        it->second = value;
    if (listener_) listener_(key, value, true);
}

bool MemoryStore::hasKey(std::string_view key) { return values_.find(key) != values_.end(); }

std::vector<std::pair<std::string, int32_t>> MemoryStore::all() { return {values_.begin(), values_.end()}; }

PendingWrites::PendingWrites(std::vector<std::string> risingKeys, size_t room) {
    entries_.reserve(risingKeys.size() + room);
    for (std::string& key : risingKeys) entries_.push_back({std::move(key), 0, State::Clean, true});
}

const PendingWrites::Entry* PendingWrites::find(std::string_view key) const {
    for (const Entry& e : entries_)
        if (e.key == key) return &e;
    return nullptr;
}

bool PendingWrites::rising(std::string_view key) const {
    const Entry* e = find(key);
    return e && e->rising;
}

void PendingWrites::set(std::string_view key, int32_t value) {
    Entry* e = const_cast<Entry*>(find(key));
    if (!e) e = &entries_.emplace_back(Entry{std::string(key), value, State::Clean, false});
    e->value = e->rising && e->state != State::Clean ? std::max(e->value, value) : value;
    e->state = State::Queued;
    e->written = true;
    queued_ = true;
}

std::vector<std::pair<std::string, int32_t>> PendingWrites::over(
    std::map<std::string, int32_t, std::less<>> stored) const {
    for (const Entry& e : entries_) {
        if (e.state == State::Clean && !(e.rising && e.written && !stored.contains(e.key))) continue;
        auto it = stored.find(e.key);
        if (it == stored.end())
            stored.emplace(e.key, e.value);
        else
            it->second = e.rising ? std::max(it->second, e.value) : e.value;
    }
    return {stored.begin(), stored.end()};
}

bool PendingWrites::unsaved() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.state == State::Unsaved; });
}

void PendingWrites::settle(Entry& e, bool saved, const SettingsStore::WriteListener& listener) {
    const bool fresh = e.state == State::Queued;
    e.state = saved ? State::Clean : State::Unsaved;
    if (listener && (saved || fresh)) listener(e.key, e.value, saved);
}

}  // namespace tb
