// The settings store, the leaderboard and the online board's keep in the
// browser: the page's local storage, with the desktop database's keys and
// meanings. Each setting is one entry, "tembrilo.prefs.KEY" holding the number
// as text; each board one entry, "tembrilo.leaderboard.BOARD" holding
// {"best":…,"submissions":…,"updated_at":…}; each kept text one entry,
// "tembrilo.keep.KEY" holding the text as it is.
//
// As on the desktop, writes are queued and committed once a frame, at its
// end; reads see them at once; the song bests only rise, also against a
// higher one another tab wrote meanwhile. A storage the browser refuses
// (private browsing, cookies blocked) keeps everything in memory for the
// visit; a write it refuses (full) is kept in memory and saved by the next
// commit that works. Each problem is said once, through tb::diag.
//
// Plain C++: the page's storage comes in through BrowserStorage, so tests run
// it without a browser (MemoryStorage).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/leaderboard.h"
#include "platform/online_board.h"
#include "platform/service.h"
#include "platform/settings.h"

namespace tb {

// The page's key-value storage (window.localStorage).
class BrowserStorage {
public:
    virtual ~BrowserStorage() = default;
    // Whether the page may use it at all; why not, when it may not.
    virtual bool usable(std::string& why) = 0;
    virtual std::optional<std::string> get(std::string_view key) = 0;
    // False, with the browser's reason, when it refuses the write (full).
    virtual bool set(std::string_view key, std::string_view value, std::string& why) = 0;
    // False, with the browser's reason, when it refuses; a missing key is removed already.
    virtual bool remove(std::string_view key, std::string& why) = 0;
    // Every key that starts with `prefix`.
    virtual std::vector<std::string> keys(std::string_view prefix) = 0;
};

// A storage in memory that can be told to refuse, for tests.
class MemoryStorage final : public BrowserStorage {
public:
    bool usable(std::string& why) override;
    std::optional<std::string> get(std::string_view key) override;
    bool set(std::string_view key, std::string_view value, std::string& why) override;
    bool remove(std::string_view key, std::string& why) override;
    std::vector<std::string> keys(std::string_view prefix) override;

    std::map<std::string, std::string, std::less<>> entries;
    bool refused = false;  // as a private window's may be
    bool full = false;     // every write fails
};

class WebStore final : public SettingsStore, public FrameService {
public:
    static constexpr std::string_view kPrefix = "tembrilo.prefs.";

    WebStore(BrowserStorage& storage, std::vector<std::string> risingKeys);
    WebStore(const WebStore&) = delete;
    WebStore& operator=(const WebStore&) = delete;

    int32_t getInt(std::string_view key, int32_t fallback = 0) override;
    void setInt(std::string_view key, int32_t value) override;
    bool hasKey(std::string_view key) override;
    std::vector<std::pair<std::string, int32_t>> all() override;
    void setWriteListener(WriteListener listener) override { listener_ = std::move(listener); }
    void endOfFrame() override { commit(); }
    void commit();

    // False when the browser refused its storage: everything is in memory.
    bool persistent() const { return usable_; }

private:
    bool read(std::string_view key, int32_t& value);

    BrowserStorage& storage_;
    bool usable_ = false, failing_ = false;
    PendingWrites writes_;
    std::vector<std::string> reported_;
    WriteListener listener_;
};

class WebLeaderboard final : public Leaderboard, public FrameService {
public:
    static constexpr std::string_view kPrefix = "tembrilo.leaderboard.";

    // `boards`: the game's board names (and the service's identifiers); a
    // submission to another name is dropped with a message.
    WebLeaderboard(BrowserStorage& storage, std::map<std::string, std::string, std::less<>> boards);

    void submit(std::string_view board, int64_t score) override;
    int64_t best(std::string_view board) override;
    int64_t submissions(std::string_view board);
    void setSubmitListener(SubmitListener listener) override { listener_ = std::move(listener); }
    void endOfFrame() override { commit(); }
    void commit();

private:
    struct Row {
        int64_t best = 0, submissions = 0;
    };
    Row row(std::string_view board);

    BrowserStorage& storage_;
    bool usable_ = false, failing_ = false;
    std::map<std::string, std::string, std::less<>> boards_;
    PendingSubmissions pending_;
    std::vector<std::string> reported_;
    SubmitListener listener_;
};

// The online board's keep (its identity and outbox). Changes are queued and
// stored by the commit at the frame's end; a read sees them at once. One the
// browser refuses (full) stays queued and is tried again by every later
// commit; a storage refused outright keeps them in memory for the visit. Each
// problem is said once a run, naming the key, never the text (a token).
class WebKeep final : public TextKeep, public FrameService {
public:
    static constexpr std::string_view kPrefix = "tembrilo.keep.";

    explicit WebKeep(BrowserStorage& storage);
    WebKeep(const WebKeep&) = delete;
    WebKeep& operator=(const WebKeep&) = delete;

    std::optional<std::string> get(std::string_view key) override;
    void set(std::string_view key, std::string_view value) override;
    void erase(std::string_view key) override;
    void endOfFrame() override { commit(); }
    void commit();

    // Changes not stored yet.
    bool pending() const { return !changes_.empty(); }

private:
    BrowserStorage& storage_;
    bool usable_ = false, failing_ = false;
    // By key: the text to store, or none to remove it; an entry leaves only
    // once the storage has taken it.
    std::map<std::string, std::optional<std::string>, std::less<>> changes_;
};

}  // namespace tb
