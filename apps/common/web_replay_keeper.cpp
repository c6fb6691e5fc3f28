#include "apps/common/web_replay_keeper.h"

#include <algorithm>

#include "apps/common/replay.h"
#include "platform/diag.h"

namespace tb {

namespace {

constexpr std::string_view kArea = "replay";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string toBase64(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (n > 1) v |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2) v |= bytes[i + 2];
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

bool fromBase64(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        size_t pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            int s = k < 4 - pad ? sextet(text[i + k]) : 0;
            if (s < 0) return false;
            v = v << 6 | uint32_t(s);
        }
        bytes.push_back(uint8_t(v >> 16));
        if (pad < 2) bytes.push_back(uint8_t(v >> 8));
        if (pad < 1) bytes.push_back(uint8_t(v));
    }
    return true;
}

WebReplayKeeper::WebReplayKeeper(BrowserStorage& storage) : storage_(storage) {
    std::string why;
    usable_ = storage_.usable(why);
    if (!usable_)
        diag(kArea, "the browser keeps no local storage for this page (" + why +
                        "); the best runs are kept in memory this visit");
}

std::optional<std::vector<uint8_t>> WebReplayKeeper::kept(std::string_view song) {
    std::optional<std::string> text;
    if (auto it = writes_.find(song); it != writes_.end())
        text = it->second;
    else if (usable_)
        text = storage_.get(std::string(kPrefix) + std::string(song));
    if (!text) return std::nullopt;
    std::vector<uint8_t> bytes;
    Replay replay;
    std::string why = fromBase64(*text, bytes) ? decodeReplay(bytes, replay) : "it is not base64";
    if (why.empty() && replay.song != song) why = "it holds a run of " + replay.song;
    if (why.empty()) {
        highest_.insert_or_assign(std::string(song), replay.highest);
        return bytes;
    }
    if (std::find(unreadable_.begin(), unreadable_.end(), song) == unreadable_.end()) {
        unreadable_.emplace_back(song);
        diag(kArea, "the kept run of " + std::string(song) + " in the browser's storage does not read (" + why +
                        "); the next run of the song replaces it");
    }
    highest_.insert_or_assign(std::string(song), -1);
    return std::nullopt;
}

int64_t WebReplayKeeper::keptHighest(std::string_view song) {
    if (auto it = highest_.find(song); it != highest_.end()) return it->second;
    return kept(song) ? highest_.find(song)->second : -1;
}

void WebReplayKeeper::offer(const Replay& replay) {
    if (replay.highest <= keptHighest(replay.song)) return;
    std::vector<uint8_t> bytes = encodeReplay(replay);
    writes_.insert_or_assign(replay.song, toBase64(bytes));
    highest_.insert_or_assign(replay.song, replay.highest);
    // A better run of the same song replaces one not yet sent.
    std::erase_if(kept_, [&](const Kept& k) { return k.song == replay.song; });
    kept_.push_back({replay.song, std::move(bytes)});
}

std::optional<RunKeeper::Kept> WebReplayKeeper::takeKept() {
    if (kept_.empty()) return std::nullopt;
    Kept k = std::move(kept_.front());
    kept_.erase(kept_.begin());
    return k;
}

std::string WebReplayKeeper::keptBytes(std::string_view song) {
    std::optional<std::vector<uint8_t>> bytes = kept(song);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void WebReplayKeeper::commit() {
    if (!usable_ || writes_.empty()) return;
    std::string why, failed;
    std::erase_if(writes_, [&](const auto& w) {
        if (storage_.set(std::string(kPrefix) + w.first, w.second, why)) return true;
        if (failed.empty()) failed = w.first;
        return false;
    });
    if (failed.empty() && failing_) {
        failing_ = false;
        diag(kArea, "storing the best runs in the browser's storage works again; those kept in memory are stored");
    } else if (!failed.empty() && !failing_) {
        failing_ = true;
        diag(kArea, "cannot store the best run of " + failed + " in the browser's storage: " + why +
                        "; kept in memory and tried again each frame");
    }
}

}  // namespace tb
