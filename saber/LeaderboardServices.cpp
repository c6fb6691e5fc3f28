#include "saber/LeaderboardServices.h"

#include <cstdint>

#include "platform/engine.h"
#include "platform/leaderboard.h"

tb::Ref<LeaderboardServices> LeaderboardServices::instance;

namespace {
// The game's one board, by its internal name; the build maps it to the
// service's identifier.
constexpr const char* kTahta = "HighScore";
}  // namespace

void LeaderboardServices::TestSingleton() {
    if (instance) {
        tb::destroy(gameObject());
        return;
    }
    instance = this;
    tb::engine().dontDestroyOnLoad(gameObject());
}

void LeaderboardServices::SubmitScoreToLeaderBoard(int score) {
    tb::leaderboard().submit(kTahta, int64_t(score));
}
