// The persistent settings store: integers by string key.
//
// A missing key reads as the given default, and every read sees the writes made
// before it. A store on disk queues a frame's writes and commits them together
// at the frame's end (it is also a FrameService then); its listener hears of
// each write once that commit has settled where it went. Backends:
// backends/sqlite (the real file), MemoryStore below.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tb {

class SettingsStore {
public:
    // `saved` false: the file could not take the write, so it is held in memory
    // (and heard of again, saved, once a later commit writes it).
    using WriteListener = std::function<void(std::string_view key, int32_t value, bool saved)>;

    virtual ~SettingsStore() = default;
    virtual int32_t getInt(std::string_view key, int32_t fallback = 0) = 0;
    virtual void setInt(std::string_view key, int32_t value) = 0;
    virtual bool hasKey(std::string_view key) = 0;
    // Every stored key and value, ordered by key.
    virtual std::vector<std::pair<std::string, int32_t>> all() = 0;
    // One listener; an empty one stops the reports.
    virtual void setWriteListener(WriteListener listener) = 0;
};

// A store that lives in memory only: tests, and the fallback when no file can be used.
// A write is settled at once.
class MemoryStore final : public SettingsStore {
public:
    int32_t getInt(std::string_view key, int32_t fallback = 0) override;
    void setInt(std::string_view key, int32_t value) override;
    bool hasKey(std::string_view key) override;
    std::vector<std::pair<std::string, int32_t>> all() override;
    void setWriteListener(WriteListener listener) override { listener_ = std::move(listener); }

private:
    std::map<std::string, int32_t, std::less<>> values_;
    WriteListener listener_;
};

// The writes a store with a backing (a file, the browser's storage) holds
// until a commit has settled where they went, laid over what it reads there:
// a read sees every write made before it, and a best (a rising key) never
// reads lower than either side. Entries are never removed, so a key's second
// write allocates nothing.
class PendingWrites {
public:
    enum class State : uint8_t { Clean, Queued, Unsaved };
    struct Entry {
        std::string key;
        int32_t value = 0;
        State state = State::Clean;
        bool rising = false;
        bool written = false;  // set this session: a best then reads at least as this
    };

    PendingWrites(std::vector<std::string> risingKeys, size_t room);

    // `read(key, value)` reads the backing: false when it holds no valid value.
    template <class Read>
    int32_t get(std::string_view key, int32_t fallback, Read&& read) const {
        const Entry* e = find(key);
        const bool pending = e && e->state != State::Clean;
        if (pending && !e->rising) return e->value;
        int32_t stored = 0;
        const bool held = read(key, stored);
        if (pending) return held ? std::max(e->value, stored) : e->value;
        if (held) return stored;
        // A backing value that cannot be read is left alone, but this session's best still shows.
        return e && e->rising && e->written ? e->value : fallback;
    }
    template <class Read>
    bool has(std::string_view key, Read&& read) const {
        const Entry* e = find(key);
        int32_t value = 0;
        return (e && (e->state != State::Clean || (e->rising && e->written))) || read(key, value);
    }
    void set(std::string_view key, int32_t value);
    // What the backing holds, with the writes not yet saved laid over it.
    std::vector<std::pair<std::string, int32_t>> over(std::map<std::string, int32_t, std::less<>> stored) const;

    bool rising(std::string_view key) const;
    // Written since the last commit.
    bool queued() const { return queued_; }
    // Kept in memory by an earlier commit that could not save them.
    bool unsaved() const;
    std::vector<Entry>& entries() { return entries_; }
    // A commit settled `e`: saved, or kept in memory. The listener hears of
    // each write once when it is first settled and again once it is saved.
    void settle(Entry& e, bool saved, const SettingsStore::WriteListener& listener);
    // Every entry of the commit is settled.
    void committed() { queued_ = false; }

private:
    const Entry* find(std::string_view key) const;

    std::vector<Entry> entries_;
    bool queued_ = false;
};

}  // namespace tb
