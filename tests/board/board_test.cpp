// The service's parts that need no server: names, ranks, the rate limit, the board list,
// the Redis Cluster's key slots and the ranks' encoding in a sorted set's score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "board/boards.h"
#include "board/names.h"
#include "board/ranks.h"
#include "board/rate_limit.h"
#include "board/redis_cluster.h"
#include "board/redis_ranks.h"
#include "board/tokens.h"
#include "flow/sarkilar.h"

namespace {

TEST(BoardNames, CleanedOrRefused) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"Ayşe", "Ayşe"},
        {"  Bora \t", "Bora"},
        {"\u3000Ünal\u00a0", "Ünal"},                                  // other white space trimmed too
        {"a b", "a b"},                                                // inner space kept
        {"0123456789abcdef", "0123456789abcdef"},                      // 16
        {"şşşşşşşşşşşşşşşş", "şşşşşşşşşşşşşşşş"},                      // 16 code points, 32 bytes
        {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},  // an emoji sequence
        {"0123456789abcdefg", std::nullopt},                           // 17
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a\tb", std::nullopt},
        {"a\x7f", std::nullopt},
        {"a\u0085b", std::nullopt},
        {"abc\u202Edcba", std::nullopt},  // right-to-left override
        {"\u2066x\u2069", std::nullopt},  // an isolate
        {"a\u200Bb", std::nullopt},       // zero-width space
        {"\uFEFFa", std::nullopt},
        {"a\u2028b", std::nullopt},
        {"a\xEF\xBF\xBF", std::nullopt},  // U+FFFF
        {"\xC3", std::nullopt},           // cut short
        {"\xC0\xAF", std::nullopt},       // overlong
        {"\xED\xA0\x80", std::nullopt},   // a surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(board::cleanName(c.in), c.out) << c.in;
}

TEST(BoardRanks, HigherFirstThenEarlierFirst) {
    board::Ranks r;
    r.set(1, board::Best{1, 50, 1});
    r.set(2, board::Best{2, 70, 2});
    r.set(3, board::Best{3, 50, 3});
    r.set(4, board::Best{4, 90, 4});
    EXPECT_EQ(r.rankOf(4), 1);
    EXPECT_EQ(r.rankOf(2), 2);
    EXPECT_EQ(r.rankOf(1), 3);
    EXPECT_EQ(r.rankOf(3), 4);
    EXPECT_EQ(r.rankOf(9), 0);
    // A raised best moves; one taken off leaves no gap.
    r.set(3, board::Best{3, 95, 5});
    r.set(4, std::nullopt);
    EXPECT_EQ(r.total(), 3);
    EXPECT_EQ(r.rankOf(3), 1);
    EXPECT_EQ(r.rankOf(1), 3);

    auto ranksOf = [](const std::vector<board::Placed>& v) {
        std::vector<int64_t> out;
        for (const auto& p : v) out.push_back(p.best.device * 10 + p.rank);
        return out;
    };
    EXPECT_EQ(ranksOf(r.range(1, 10)), (std::vector<int64_t>{31, 22, 13}));
    EXPECT_EQ(ranksOf(r.range(-1, 3)), (std::vector<int64_t>{31}));  // clipped at the top
    EXPECT_EQ(ranksOf(r.range(3, 5)), (std::vector<int64_t>{13}));
    EXPECT_TRUE(r.range(4, 5).empty());
}

TEST(BoardRanks, VerifiedBeforeProvisional) {
    board::Ranks r;
    r.setProvisional(1, 900, 1);
    r.setVerified(2, 100, 2, 7);
    r.setProvisional(3, 500, 3);
    r.setVerified(3, 50, 4, 8);   // ranks by its verified best, though lower
    r.setVerified(4, 100, 5, 9);  // an equal verified score reached later
    EXPECT_EQ(r.rankOf(2), 1);
    EXPECT_EQ(r.rankOf(4), 2);
    EXPECT_EQ(r.rankOf(3), 3);
    EXPECT_EQ(r.rankOf(1), 4);
    // Setting one best keeps the other.
    r.setProvisional(3, 600, 6);
    EXPECT_EQ(r.get(3)->run, 8);
    EXPECT_EQ(r.get(3)->shown(), 50);
    EXPECT_EQ(r.get(3)->score, 600);
    EXPECT_EQ(r.rankOf(3), 3);
}

// Values as a Redis Cluster node's CLUSTER KEYSLOT gives them.
TEST(BoardRedis, KeySlotsAsTheClusterHasThem) {
    const std::pair<const char*, uint16_t> cases[] = {
        {"", 0},
        {"foo", 12182},
        {"123456789", 12739},
        {"foo{bar}{zap}", 5061},  // the first tag only
        {"bar", 5061},
        {"foo{}{bar}", 8363},  // an empty tag: the whole key
        {"{}", 15257},
        {"foo{{bar}}zap", 4015},  // the tag is "{bar"
        {"a{b", 13340},           // an open tag: the whole key
        {"{user1000}.following", 3443},
        {"{b:HighScore}:ranks", 12633},
        {"{b:HighScore}:ready", 12633},
    };
    for (const auto& [key, slot] : cases) EXPECT_EQ(board::keySlot(key), slot) << key;
}

// The encoding against the rank order itself, each place above the next,
// and read back exactly through the text Redis is sent.
TEST(BoardRedis, RankScoresFollowTheRankOrder) {
    constexpr int32_t top = std::numeric_limits<int32_t>::max();
    constexpr int64_t late = board::kReachedMost;
    struct Place {
        bool verified;
        int32_t score;
        int64_t reached;
    };
    const Place order[] = {
        {true, top, 1},     {true, top, late}, {true, 5, 1},   {true, 5, 2},  {true, 0, 1},
        {true, 0, late},    {false, top, 1},   {false, top, 2}, {false, 7, 3}, {false, 6, 1},
        {false, 6, late},   {false, 0, 1},     {false, 0, late},
    };
    for (size_t i = 0; i < std::size(order); ++i) {
        const Place& p = order[i];
        double v = board::rankScore(p.verified, p.score, p.reached);
        EXPECT_EQ(std::strtod(board::scoreText(v).c_str(), nullptr), v) << i;
        board::Decoded d = board::decodeRankScore(v);
        EXPECT_EQ(d.verified, p.verified) << i;
        EXPECT_EQ(d.score, p.score) << i;
        EXPECT_EQ(d.reached, p.reached) << i;
        if (i > 0) {
            const Place& above = order[i - 1];
            EXPECT_LT(v, board::rankScore(above.verified, above.score, above.reached)) << i;
        }
    }
    // Past the tie's bits, later bests tie with the last that fitted.
    EXPECT_EQ(board::rankScore(false, 9, late + 5), board::rankScore(false, 9, late));
}

TEST(BoardRateLimit, TwentyASecondPerDevice) {
    board::RateLimit limit(20);
    auto t0 = board::RateLimit::Clock::now();
    int wait = 0;
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(limit.take(1, wait, t0));
    EXPECT_FALSE(limit.take(1, wait, t0));
    EXPECT_EQ(wait, 1);
    EXPECT_TRUE(limit.take(2, wait, t0));                                  // another device
    EXPECT_TRUE(limit.take(1, wait, t0 + std::chrono::milliseconds(50)));  // one token back
    EXPECT_FALSE(limit.take(1, wait, t0 + std::chrono::milliseconds(60)));
}

TEST(BoardTokens, HashedAndShaped) {
    std::string a = board::newToken(), b = board::newToken();
    EXPECT_TRUE(board::tokenShaped(a));
    EXPECT_NE(a, b);
    EXPECT_EQ(board::tokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(board::tokenShaped(a.substr(1)));
    EXPECT_FALSE(board::tokenShaped(std::string(64, 'A')));
}

TEST(BoardList, HighScoreAndEverySongKey) {
    std::vector<std::string_view> songs;
    for (const auto& s : şarkılar) songs.push_back(s.anahtar);
    std::vector<std::string_view> boards(board::kBoards.begin() + 1, board::kBoards.end());
    std::sort(songs.begin(), songs.end());
    std::sort(boards.begin(), boards.end());
    EXPECT_EQ(board::kBoards[0], "HighScore");
    EXPECT_EQ(boards, songs);
}

}  // namespace
