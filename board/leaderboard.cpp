/*
 * Issues device tokens, turns them back into device ids, and keeps uploaded runs, reaching the
 * database through record_. The token goes out in the registration answer; the record and the
 * cache hold just its hash. Database reads run with no cache lock held, so a slow one never stalls
 * requests whose token is already cached. A run new to the record is passed on through queued(),
 * which the subclass supplies.
 */
#include "board/leaderboard.h"

#include <cstdio>

#include "board/tokens.h"

namespace board {

namespace {

// Enough for every device of a large board; past it the cache starts over.
constexpr size_t kTokensCached = size_t(1) << 20;

}  // namespace

NewDevice Leaderboard::registerDevice() {
    NewDevice out;
    out.token = newToken();
    std::string hash = tokenHash(out.token);
    if (out.token.empty() || hash.empty()) {
        std::fputs("board: no random bytes or hash from OpenSSL\n", stderr);
        return {};
    }
    std::optional<int64_t> id = record_->addDevice(hash);
    if (!id) return {};
    out.status = 201;
    out.id = *id;
    return out;
}

int Leaderboard::authenticate(std::string_view token, int64_t& device) {
    if (!tokenShaped(token)) return 401;
    std::string hash = tokenHash(token);
    {
        std::shared_lock lock(tokensMutex_);
        if (auto it = tokens_.find(hash); it != tokens_.end()) {
            device = it->second;
            return 200;
        }
    }
    // 0 means no device: identity ids start at 1. Unknown tokens are not cached, so each try asks
    // the record again.
    int64_t found = 0;
    if (!record_->findDevice(hash, found)) return 503;
    if (found == 0) return 401;
    std::unique_lock lock(tokensMutex_);
    // Dropping the whole cache costs one lookup per device afterwards, never a wrong answer. Two
    // threads may add the same hash; emplace keeps the first, and both carry the same id.
    if (tokens_.size() >= kTokensCached) tokens_.clear();
    tokens_.emplace(std::move(hash), found);
    device = found;
    return 200;
}

int Leaderboard::setName(int64_t device, const std::string& name) {
    return record_->setName(device, name) ? 200 : 503;
}

bool Leaderboard::withNames(const std::vector<Placed>& placed, Listing& out) {
    std::vector<int64_t> devices;
    devices.reserve(placed.size());
    for (const Placed& p : placed) devices.push_back(p.best.device);
    std::unordered_map<int64_t, std::string> names;
    if (!devices.empty() && !record_->names(devices, names)) return false;
    for (const Placed& p : placed) {
        auto it = names.find(p.best.device);
        out.entries.push_back({p.rank, it == names.end() ? std::string() : it->second, p.best.shown(),
                               p.best.verified(), p.best.run});
    }
    return true;
}

RunUpload Leaderboard::putRun(int64_t device, int board, std::string clientId, const std::string& bytes) {
    RunUpload out;
    if (!verifies()) return out;
    RunRow want;
    want.device = device;
    want.board = board;
    want.clientId = std::move(clientId);
    want.digest = sha256Hex(bytes);
    bool added = false;
    if (want.digest.empty() || !record_->addRun(want, bytes, out.run, added)) return out;
    // addRun hands back the row held under this client id, which may be an earlier upload. Another
    // board or digest there means the id was used for a different replay.
    if (out.run.board != board || out.run.digest != want.digest) {
        out.status = 409;
        return out;
    }
    // The first answer again for a resend: the run as it was taken.
    out.status = 202;
    out.run.state = RunState::verifying;
    if (added) queued(out.run.id);
    return out;
}

int Leaderboard::findRun(int64_t id, RunRow& out, std::string* bytes) {
    bool found = false;
    if (!record_->findRun(id, out, found, bytes)) return 503;
    return found ? 200 : 404;
}

}  // namespace board
