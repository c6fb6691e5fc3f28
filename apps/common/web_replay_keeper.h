// Keeps the replay of each song's best run in the browser's storage, for the
// browser build: "tembrilo.replays.SONG" holds the file's bytes as base64,
// one entry a song. A run is encoded when offered (the page has no thread to
// give it; it happens in the frame its end panel shows) and stored by the
// commit at a frame's end with the other writes. A write the browser refuses
// (full) stays queued, a better run replacing it, and is tried again by every
// later commit; a storage refused outright keeps the runs in memory for the
// visit. Each problem is said once a run of them, through tb::diag.
//
// What is stored is outside input: it is read with the replay file's checks,
// and a text that does not read counts as no run (said once) until a better
// run replaces it.
//
//   tb::WebReplayKeeper keeper(storage);
//   services.tick(keeper);            // commits at the frame's end
//   tb::BestRuns runs(keeper);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/common/best_runs.h"
#include "backends/web/web_store.h"
#include "platform/service.h"

namespace tb {

class WebReplayKeeper final : public RunKeeper, public FrameService {
public:
    static constexpr std::string_view kPrefix = "tembrilo.replays.";

    explicit WebReplayKeeper(BrowserStorage& storage);
    WebReplayKeeper(const WebReplayKeeper&) = delete;
    WebReplayKeeper& operator=(const WebReplayKeeper&) = delete;

    void offer(const Replay& replay) override;
    std::optional<Kept> takeKept() override;
    // The song's run as it would be stored (queued or stored), if it reads.
    std::string keptBytes(std::string_view song) override;
    void endOfFrame() override { commit(); }
    void commit();

    // Runs not stored yet.
    bool pending() const { return !writes_.empty(); }

private:
    // The song's kept run, decoded with the file's checks; none when it does not read.
    std::optional<std::vector<uint8_t>> kept(std::string_view song);
    // The highest score of the song's kept run, -1 when there is none.
    int64_t keptHighest(std::string_view song);

    BrowserStorage& storage_;
    bool usable_ = false, failing_ = false;
    // By song: the base64 text to store; an entry leaves once the storage took it.
    std::map<std::string, std::string, std::less<>> writes_;
    // By song: the kept run's highest, once read or offered.
    std::map<std::string, int64_t, std::less<>> highest_;
    std::vector<std::string> unreadable_;  // songs whose stored text was said not to read
    std::vector<Kept> kept_;
};

// The base64 of `bytes` (the standard alphabet, padded), and back: false when
// `text` is not that.
std::string toBase64(std::span<const uint8_t> bytes);
bool fromBase64(std::string_view text, std::vector<uint8_t>& bytes);

}  // namespace tb
