// The service's parts that need no server: names, ranks, the rate limit, the board list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "board/boards.h"
#include "board/names.h"
#include "board/ranks.h"
#include "board/rate_limit.h"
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
