#include "backends/web/web_store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/diag.h"
#include "platform/format.h"

namespace tb {

namespace {

constexpr std::string_view kSettings = "settings";
constexpr std::string_view kBoard = "leaderboard";

// A whole number as the store writes it: no sign but '-', no spaces, no fraction.
template <class T>
bool parseWhole(std::string_view text, T& out) {
    if (text.empty() || text.front() == '+') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parseInt32(std::string_view text, int32_t& out) {
    int64_t v = 0;
    if (!parseWhole(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

// What a stored text is, as a message shows it: short and printable.
std::string describe(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string out = "the text '";
    appendEscaped(out, text.substr(0, kShown));
    return out + (text.size() > kShown ? "'..." : "'");
}

// The number after "name": in a row, if it is a whole number.
bool field(std::string_view row, std::string_view name, int64_t& out) {
    std::string key = "\"" + std::string(name) + "\":";
    size_t at = row.find(key);
    if (at == std::string_view::npos) return false;
    std::string_view rest = row.substr(at + key.size());
    size_t end = rest.find_first_of(",}");
    return end != std::string_view::npos && parseWhole(rest.substr(0, end), out);
}

std::string utcNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(ts.tv_nsec / 1000000));
    return out;
}

bool usableOrSay(BrowserStorage& storage, std::string_view area, std::string_view what) {
    std::string why;
    if (storage.usable(why)) return true;
    diag(area, "the browser keeps no local storage for this page (" + why + "); " + std::string(what) +
                   " are kept in memory this visit");
    return false;
}

}  // namespace

bool MemoryStorage::usable(std::string& why) {
    if (refused) why = "SecurityError";
    return !refused;
}

std::optional<std::string> MemoryStorage::get(std::string_view key) {
    if (refused) return std::nullopt;
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

bool MemoryStorage::set(std::string_view key, std::string_view value, std::string& why) {
    if (refused || full) {
        why = refused ? "SecurityError" : "QuotaExceededError";
        return false;
    }
    entries.insert_or_assign(std::string(key), std::string(value));
    return true;
}

bool MemoryStorage::remove(std::string_view key, std::string& why) {
    if (refused) {
        why = "SecurityError";
        return false;
    }
    if (auto it = entries.find(key); it != entries.end()) entries.erase(it);
    return true;
}

std::vector<std::string> MemoryStorage::keys(std::string_view prefix) {
    std::vector<std::string> out;
    if (refused) return out;
    for (const auto& [k, v] : entries)
        if (k.starts_with(prefix)) out.push_back(k);
    return out;
}

WebStore::WebStore(BrowserStorage& storage, std::vector<std::string> risingKeys)
    : storage_(storage), writes_(std::move(risingKeys), 8) {
    usable_ = usableOrSay(storage_, kSettings, "settings");
}

// Written by hand or by something else: said once, and left for a write to replace.
bool WebStore::read(std::string_view key, int32_t& value) {
    if (!usable_) return false;
    std::optional<std::string> text = storage_.get(std::string(kPrefix) + std::string(key));
    if (!text) return false;
    if (parseInt32(*text, value)) return true;
    if (std::find(reported_.begin(), reported_.end(), key) == reported_.end()) {
        reported_.emplace_back(key);
        diag(kSettings, "\"" + std::string(key) + "\" in the browser's storage holds " + describe(*text) +
                            ", not a 32-bit integer; read as missing and kept until " +
                            (writes_.rising(key) ? "a higher best replaces it" : "it is written"));
    }
    return false;
}

int32_t WebStore::getInt(std::string_view key, int32_t fallback) {
    return writes_.get(key, fallback, [this](std::string_view k, int32_t& v) { return read(k, v); });
}

void WebStore::setInt(std::string_view key, int32_t value) { writes_.set(key, value); }

bool WebStore::hasKey(std::string_view key) {
    return writes_.has(key, [this](std::string_view k, int32_t& v) { return read(k, v); });
}

std::vector<std::pair<std::string, int32_t>> WebStore::all() {
    std::map<std::string, int32_t, std::less<>> merged;
    if (usable_)
        for (const std::string& full : storage_.keys(kPrefix)) {
            std::string key = full.substr(kPrefix.size());
            int32_t value = 0;
            if (read(key, value)) merged.insert_or_assign(std::move(key), value);
        }
    return writes_.over(std::move(merged));
}

void WebStore::commit() {
    bool pending = writes_.queued() || (usable_ && writes_.unsaved());
    if (!pending) return;
    writes_.committed();
    std::string why;
    const PendingWrites::Entry* failed = nullptr;
    for (PendingWrites::Entry& e : writes_.entries()) {
        if (e.state == PendingWrites::State::Clean) continue;
        bool saved = false;
        if (usable_) {
            // A best another tab raised meanwhile stays: only a higher one is written.
            int32_t stored = 0;
            std::optional<std::string> text = storage_.get(std::string(kPrefix) + e.key);
            bool higherKept = e.rising && text && parseInt32(*text, stored) && stored >= e.value;
            saved = higherKept || storage_.set(std::string(kPrefix) + e.key, std::to_string(e.value), why);
            if (!saved && !failed) failed = &e;
        }
        writes_.settle(e, saved, listener_);
    }
    if (!usable_) return;
    if (!failed && failing_) {
        failing_ = false;
        diag(kSettings, "saving to the browser's storage works again; unsaved changes are saved");
    } else if (failed && !failing_) {
        // One line per run of failures: a full storage would otherwise report every frame.
        failing_ = true;
        diag(kSettings, "cannot save \"" + failed->key + "\" to the browser's storage: " + why +
                            "; keeping unsaved changes in memory");
    }
}

WebLeaderboard::WebLeaderboard(BrowserStorage& storage,
                               std::map<std::string, std::string, std::less<>> boards)
    : storage_(storage), boards_(std::move(boards)) {
    usable_ = usableOrSay(storage_, kBoard, "scores");
}

void WebLeaderboard::submit(std::string_view board, int64_t score) {
    auto it = boards_.find(board);
    if (it == boards_.end()) {
        diag(kBoard, "no board named \"" + std::string(board) + "\" is registered; submission dropped");
        return;
    }
    pending_.add(it->first, score);
}

WebLeaderboard::Row WebLeaderboard::row(std::string_view board) {
    Row r;
    if (!usable_) return r;
    std::optional<std::string> text = storage_.get(std::string(kPrefix) + std::string(board));
    if (!text) return r;
    if (field(*text, "best", r.best) && field(*text, "submissions", r.submissions)) return r;
    if (std::find(reported_.begin(), reported_.end(), board) == reported_.end()) {
        reported_.emplace_back(board);
        diag(kBoard, "the row of \"" + std::string(board) + "\" in the browser's storage holds " +
                         describe(*text) +
                         ", not a best and a count; read as empty and replaced by the next submission");
    }
    return {};
}

int64_t WebLeaderboard::best(std::string_view board) {
    return pending_.best(board, row(board).best);
}

int64_t WebLeaderboard::submissions(std::string_view board) {
    return pending_.count(board, row(board).submissions);
}

void WebLeaderboard::commit() {
    if (!pending_.queued() && (!pending_.unsaved() || !usable_)) return;
    std::string why;
    bool saved = usable_;
    // Each submission counts one and keeps the better score, read afresh so
    // that another tab's submissions count too.
    std::map<std::string_view, Row> rows;
    pending_.forEach([&](const PendingSubmissions::Submission& s) {
        auto [it, fresh] = rows.try_emplace(*s.board);
        if (fresh) it->second = row(*s.board);
        it->second.best = std::max(it->second.best, s.score);
        ++it->second.submissions;
    });
    if (saved) {
        std::string when = utcNow();
        for (const auto& [board, r] : rows) {
            std::string text = "{\"best\":" + std::to_string(r.best) +
                               ",\"submissions\":" + std::to_string(r.submissions) + ",\"updated_at\":\"" +
                               when + "\"}";
            if (!storage_.set(std::string(kPrefix) + std::string(board), text, why)) {
                saved = false;
                break;
            }
        }
    }
    pending_.settle(saved, listener_);
    if (saved && failing_) {
        failing_ = false;
        diag(kBoard, "storing submissions in the browser's storage works again; those kept in memory are stored");
    } else if (!saved && usable_ && !failing_) {
        failing_ = true;
        diag(kBoard, "cannot store submissions in the browser's storage: " + why +
                         "; they are kept in memory until it works again");
    }
}

WebKeep::WebKeep(BrowserStorage& storage) : storage_(storage) {
    usable_ = usableOrSay(storage_, kBoard, "the online board's identity and unsent scores");
}

std::optional<std::string> WebKeep::get(std::string_view key) {
    if (auto it = changes_.find(key); it != changes_.end()) return it->second;
    if (!usable_) return std::nullopt;
    return storage_.get(std::string(kPrefix) + std::string(key));
}

void WebKeep::set(std::string_view key, std::string_view value) {
    changes_.insert_or_assign(std::string(key), std::string(value));
}

void WebKeep::erase(std::string_view key) { changes_.insert_or_assign(std::string(key), std::nullopt); }

void WebKeep::commit() {
    if (!usable_ || changes_.empty()) return;
    std::string why, failed;
    auto stored = [&](const auto& change) {
        const auto& [key, text] = change;
        std::string full = std::string(kPrefix) + key;
        if (text ? storage_.set(full, *text, why) : storage_.remove(full, why)) return true;
        if (failed.empty()) failed = key;
        return false;
    };
    // Removals first: they make room for the writes after them.
    std::erase_if(changes_, [&](const auto& c) { return !c.second && stored(c); });
    std::erase_if(changes_, [&](const auto& c) { return c.second && stored(c); });
    if (failed.empty() && failing_) {
        failing_ = false;
        diag(kBoard, "storing in the browser's storage works again; what was kept in memory is stored");
    } else if (!failed.empty() && !failing_) {
        failing_ = true;
        diag(kBoard, "cannot store \"" + failed + "\" in the browser's storage: " + why +
                         "; kept in memory and tried again each frame");
    }
}

}  // namespace tb
