// The one live link to the online leaderboard; survives scene reloads, and
// the copy a reloaded scene brings removes itself.
#pragma once

#include "platform/object.h"

class LeaderboardServices : public tb::Component {
public:
    static tb::Ref<LeaderboardServices> instance;

    void awake() override { TestSingleton(); }
    void TestSingleton();
    void SubmitScoreToLeaderBoard(int score);
};
