// The online board's outbox over a held network: what is sent, when, and what
// is kept, answered by the test as the board would (or would not).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/headless/headless.h"
#include "platform/diag.h"
#include "platform/json_read.h"
#include "platform/online_board.h"

namespace {

const tb::HttpResponse kToken{false, 201, R"({"device":"7","token":"t0ken"})"};
const tb::HttpResponse kNetworkError{true, 0, ""};

tb::HttpResponse answer(int status, std::string body = "{}", std::string retryAfter = "") {
    return {false, status, std::move(body), std::move(retryAfter)};
}

tb::HttpResponse ranked(int64_t best, int64_t rank = 1, int64_t total = 1) {
    return answer(200, R"({"best":)" + std::to_string(best) + R"(,"rank":)" + std::to_string(rank) +
                           R"(,"total":)" + std::to_string(total) + "}");
}

std::string header(const tb::HttpCall& c, const std::string& name) {
    for (const auto& [n, v] : c.headers)
        if (n == name) return v;
    return "";
}

struct Outbox : ::testing::Test {
    tb::HeadlessHttp http;
    tb::HeadlessTextKeep keep;
    tb::HeadlessLeaderboard local;
    double now = 0;
    std::unique_ptr<tb::OnlineBoard> board;
    std::vector<std::string> reports, diags;
    tb::DiagSink before;
    // The replay files a session finds at its start, by board.
    std::map<std::string, std::string, std::less<>> runFiles;

    void SetUp() override {
        http.hold = true;
        before = tb::setDiagSink([this](std::string_view l) { diags.emplace_back(l); });
        open();
    }
    void TearDown() override { tb::setDiagSink(std::move(before)); }

    // A new session on the same keep, as after a restart.
    void open() {
        board.reset();
        tb::OnlineBoard::Setup setup{"http://board.test", [this] { return now; }, 1};
        setup.runBytes = [this](std::string_view b) {
            auto it = runFiles.find(b);
            return it == runFiles.end() ? std::string() : it->second;
        };
        board = std::make_unique<tb::OnlineBoard>(local, keep, http, std::move(setup));
        board->setReportListener([this](const tb::OnlineBoard::Report& r) {
            reports.push_back(std::string(r.call) + " " + std::string(r.board) + " " +
                              std::to_string(r.score) + " " + std::to_string(r.status) + " " +
                              std::string(r.detail));
        });
    }
    void frames(double seconds) {
        for (double end = now + seconds; now < end; now += 0.05) board->endOfFrame();
    }
    // The one request open, checked and answered.
    const tb::HttpCall& open1() {
        std::vector<tb::Http::Id> open = http.open();
        EXPECT_EQ(open.size(), 1u);
        for (const auto& [id, call] : http.calls)
            if (!open.empty() && id == open.front()) return call;
        static const tb::HttpCall none;
        return none;
    }
    void reply(const tb::HttpResponse& r) {
        http.answer(r);
        board->endOfFrame();
    }
    // Through first contact to the score's request.
    const tb::HttpCall& contact() {
        frames(1.1);
        EXPECT_EQ(open1().url, "http://board.test/v1/devices");
        reply(kToken);
        return open1();
    }
    static std::string scoreIn(const tb::HttpCall& c) {
        std::optional<tb::JsonValue> j = tb::readJson(c.body);
        return j ? std::to_string(j->whole("score").value_or(-1)) + " " +
                       std::string(j->string("id").value_or(""))
                 : "unreadable";
    }
};

TEST_F(Outbox, FirstContactMakesAnIdentityThenSendsTheHighestPendingWithItsToken) {
    board->submit("titan", 100);
    board->submit("titan", 300);
    board->submit("titan", 200);
    EXPECT_EQ(local.submissions.size(), 3u);  // the local board takes every one
    frames(0.9);
    EXPECT_TRUE(http.open().empty()) << "a run of hits is grouped";
    const tb::HttpCall& score = contact();
    EXPECT_EQ(score.method, "POST");
    EXPECT_EQ(score.url, "http://board.test/v1/boards/titan/scores");
    EXPECT_EQ(header(score, "Authorization"), "Bearer t0ken");
    EXPECT_EQ(scoreIn(score).substr(0, 4), "300 ");
    EXPECT_EQ(board->standing("titan").state, tb::BoardStanding::State::Sending);
    reply(ranked(300, 12, 3456));
    EXPECT_EQ(board->standing("titan").state, tb::BoardStanding::State::Known);
    EXPECT_EQ(board->standing("titan").rank, 12);
    EXPECT_EQ(board->standing("titan").total, 3456);
    EXPECT_TRUE(board->idle());
    EXPECT_EQ(keep.values.count("board.outbox.titan"), 0u);
    // The identity is kept: a later session goes straight to the score.
    open();
    board->submit("titan", 400);
    frames(1.1);
    EXPECT_EQ(open1().url, "http://board.test/v1/boards/titan/scores");
    for (const std::string& r : reports) EXPECT_EQ(r.find("t0ken"), std::string::npos) << r;
}

TEST_F(Outbox, WhatArrivesInFlightGoesInTheNextAndNothingLowerThanTheBoardHoldsIsSent) {
    board->submit("titan", 100);
    std::string first = scoreIn(contact());
    board->submit("titan", 150);
    board->submit("titan", 250);
    EXPECT_EQ(http.open().size(), 1u) << "one request in flight per board";
    // The board already held more, from an earlier identity's play.
    reply(ranked(200));
    frames(1.1);
    std::string second = scoreIn(open1());
    EXPECT_EQ(second.substr(0, 4), "250 ");
    EXPECT_NE(second.substr(4), first.substr(4)) << "another score, another id";
    reply(ranked(250));
    board->submit("titan", 250);
    board->submit("titan", 240);
    frames(2);
    EXPECT_TRUE(board->idle());
    EXPECT_TRUE(http.open().empty());
    board->submit("running", 5);  // boards are apart
    frames(1.1);
    EXPECT_EQ(open1().url, "http://board.test/v1/boards/running/scores");
}

TEST_F(Outbox, FailuresBackOffHonourRetryAfterAndResendTheSameIdSayingSoOnce) {
    board->submit("titan", 100);
    std::string sent = scoreIn(contact());
    struct Case {
        tb::HttpResponse response;
        double quiet;  // seconds with nothing sent after it
    };
    const Case cases[] = {
        {answer(500), 0.4},
        {kNetworkError, 0.9},
        {answer(429, R"({"error":"too many submissions"})", "30"), 29.5},
        {answer(200, "{\"best\":1"), 0.4},                           // cut short
        {answer(200, R"({"best":"100","rank":1,"total":1})"), 0.4},  // wrong types
        {answer(200, R"({"best":100,"rank":99999999999999999999,"total":1})"), 0.4},
        {answer(200, R"({"best":100,"rank":5,"total":2})"), 0.4},  // a rank past the total
        {answer(200, std::string(100, '[')), 0.4},
        {answer(503, std::string(70 * 1024, 'x')), 0.4},
    };
    for (const Case& c : cases) {
        reply(c.response);
        EXPECT_EQ(board->standing("titan").state, tb::BoardStanding::State::Offline);
        frames(c.quiet);
        EXPECT_TRUE(http.open().empty()) << c.response.body.substr(0, 40);
        frames(300);
        EXPECT_EQ(scoreIn(open1()), sent) << c.response.body.substr(0, 40);
    }
    EXPECT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags.front(),
              "board: http://board.test does not take scores now (status 500); they are kept and sent later");
    reply(ranked(100));
    EXPECT_TRUE(board->idle());
    EXPECT_EQ(reports.back(), "score titan 100 200 rank 1 of 1");
}

TEST_F(Outbox, TheOutboxOutlivesTheSessionAndGoesWithTheSameId) {
    board->submit("titan", 100);
    std::string sent = scoreIn(contact());
    board.reset();  // the game closed with the request in flight
    http.answer(kNetworkError);
    open();
    frames(0.1);
    EXPECT_EQ(scoreIn(open1()), sent);
    reply(ranked(100));
    EXPECT_TRUE(board->idle());
}

// Paused, as while a song plays, a best is only noted; one the game closed on
// before the outbox took it is found in the local board at the next start.
TEST_F(Outbox, PausedNothingGoesAndALocalBestTheOutboxNeverTookGoesAtTheNextStart) {
    board->pause(true);
    board->submit("titan", 100);
    frames(5);
    EXPECT_TRUE(http.calls.empty());
    EXPECT_EQ(keep.values.count("board.outbox.titan"), 0u);
    EXPECT_FALSE(board->idle());
    open();
    EXPECT_EQ(scoreIn(contact()).substr(0, 4), "100 ");
    reply(ranked(100));
    board->pause(true);
    board->submit("titan", 200);
    frames(5);
    EXPECT_TRUE(http.open().empty());
    board->pause(false);
    frames(1.1);
    EXPECT_EQ(scoreIn(open1()).substr(0, 4), "200 ");
}

TEST_F(Outbox, AnUnknownTokenMakesANewIdentityAndAnotherRefusalDropsTheScore) {
    board->submit("titan", 100);
    contact();
    reply(answer(401, R"({"error":"unknown token t0ken"})"));  // a board that echoes it
    EXPECT_EQ(reports.back(), "score titan 100 401 status 401: unknown token (token)");
    frames(2.1);
    EXPECT_EQ(open1().url, "http://board.test/v1/devices");
    reply(answer(201, R"({"device":"8","token":"fresh"})"));
    frames(2.1);
    EXPECT_EQ(header(open1(), "Authorization"), "Bearer fresh");
    EXPECT_EQ(scoreIn(open1()).substr(0, 4), "100 ");
    reply(answer(409, R"({"error":"this id was sent before with another score"})"));
    EXPECT_TRUE(board->idle());
    EXPECT_EQ(keep.values.count("board.outbox.titan"), 0u);
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags.front(),
              "board: titan: a score of 100 was refused (status 409: this id was sent before with another "
              "score); it "
              "is dropped");
}

TEST_F(Outbox, TheNameIsCheckedKeptAndSentBeforeTheNextRequest) {
    std::string why;
    for (const std::string& bad :
         std::vector<std::string>{"", "   ", "seventeen letters", "a\u202Eb", "\xff"})
        EXPECT_FALSE(board->setName(bad, &why)) << bad;
    EXPECT_EQ(why, "a name is 1 to 16 printable characters");
    EXPECT_TRUE(board->setName("  Ada \"Q\"  "));
    EXPECT_EQ(board->name(), "Ada \"Q\"");
    EXPECT_TRUE(http.open().empty()) << "nothing is sent for the name alone";
    board->submit("titan", 100);
    contact();
    const tb::HttpCall& name = open1();
    EXPECT_EQ(name.method, "PUT");
    EXPECT_EQ(name.url, "http://board.test/v1/me");
    EXPECT_EQ(name.body, R"({"name":"Ada \"Q\""})");
    reply(answer(200, R"({"name":"Ada \"Q\""})"));
    EXPECT_EQ(scoreIn(open1()).substr(0, 4), "100 ");
}

TEST_F(Outbox, APageShowsTheTopAndThePlayersRowsAndSaysWhenItCannot) {
    board->load("titan");
    EXPECT_EQ(board->page("titan").state, tb::BoardPage::State::Loading);
    frames(0.1);
    reply(kToken);
    std::vector<tb::Http::Id> open = http.open();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(http.calls.back().second.url, "http://board.test/v1/boards/titan/me?around=2");
    http.answer(
        open[0],
        answer(200, R"({"total":3,"entries":[{"rank":1,"name":"Ada","score":900},)"
                    R"({"rank":2,"name":"","score":500},{"rank":3,"name":"\u202Eevil","score":1}]})"));
    board->endOfFrame();
    EXPECT_EQ(board->page("titan").state, tb::BoardPage::State::Loading);
    http.answer(
        open[1],
        answer(200, R"({"rank":2,"score":500,"total":3,"entries":[{"rank":1,"name":"Ada","score":900},)"
                    R"({"rank":2,"name":"","score":500}]})"));
    board->endOfFrame();
    const tb::BoardPage& page = board->page("titan");
    ASSERT_EQ(page.state, tb::BoardPage::State::Ready);
    EXPECT_EQ(page.total, 3);
    ASSERT_EQ(page.top.size(), 3u);
    EXPECT_EQ(page.top[2].name, "?");
    EXPECT_TRUE(page.top[1].mine && !page.top[0].mine);
    ASSERT_EQ(page.around.size(), 2u);
    EXPECT_TRUE(page.around[1].mine);
    // Before the player's first score there, nothing around them; a board down fails the page.
    board->load("titan");
    board->endOfFrame();
    http.answer(http.open()[0], answer(200, R"({"total":0,"entries":[]})"));
    http.answer(http.open()[0], answer(404, R"({"error":"no score on this board yet"})"));
    board->endOfFrame();
    EXPECT_EQ(board->page("titan").state, tb::BoardPage::State::Ready);
    EXPECT_TRUE(board->page("titan").around.empty());
    board->load("titan");
    board->endOfFrame();
    http.answer(kNetworkError);
    board->endOfFrame();
    EXPECT_EQ(board->page("titan").state, tb::BoardPage::State::Failed);
    EXPECT_EQ(board->page("titan").reason, "the board does not answer");
}

// A best made while a song plays goes to HighScore and to that song's board;
// a song's best the outbox lacks (the settings have it) goes at the next start.
TEST_F(Outbox, ASongsBestGoesToItsOwnBoardTooAndItsKeptBestAtTheNextStart) {
    std::string_view song;
    std::map<std::string, int64_t, std::less<>> kept{{"cradles", 0}, {"titan", 0}};
    auto session = [&] {
        board.reset();
        tb::OnlineBoard::Setup setup{"http://board.test", [this] { return now; }, 1, {"HighScore"}};
        setup.songBoards = {"cradles", "titan"};
        setup.song = [&] { return song; };
        setup.songBest = [&](std::string_view b) { return kept.find(b)->second; };
        board = std::make_unique<tb::OnlineBoard>(local, keep, http, setup);
    };
    session();
    board->submit("HighScore", 50);  // no song yet: HighScore alone
    song = "titan";
    board->submit("HighScore", 100);
    EXPECT_EQ(local.submissions.size(), 2u) << "the song's board is not the local board's";
    frames(1.1);
    reply(kToken);
    std::vector<std::string> sent;
    for (tb::Http::Id id : http.open())
        for (const auto& [i, call] : http.calls)
            if (i == id)
                sent.push_back(call.url.substr(call.url.rfind("/boards/")) + " " +
                               scoreIn(call).substr(0, 3));
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"/boards/HighScore/scores 100", "/boards/titan/scores 100"}));
    http.answer(ranked(100));
    board->endOfFrame();
    EXPECT_EQ(board->standing("titan").state, tb::BoardStanding::State::Known);
    EXPECT_EQ(board->standing("cradles").state, tb::BoardStanding::State::None);

    kept["cradles"] = 70;  // played to a best, and the game ended before the outbox took it
    session();
    frames(1.1);
    EXPECT_EQ(open1().url, "http://board.test/v1/boards/cradles/scores");
    EXPECT_EQ(scoreIn(open1()).substr(0, 3), "70 ");
}

// What a board's address may carry besides the place (a login, a query) stays out of the messages.
TEST_F(Outbox, NoFirstContactKeepsTheScoreAndSaysSoWithoutTheAddresssLoginOrQuery) {
    board = std::make_unique<tb::OnlineBoard>(
        local, keep, http,
        tb::OnlineBoard::Setup{"https://me:s3cret@board.test:8443/game?key=k3y", [this] { return now; }, 1});
    board->submit("titan", 100);
    frames(1.1);
    reply(kNetworkError);
    EXPECT_EQ(board->standing("titan").state, tb::BoardStanding::State::Offline) << "kept for later";
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_NE(diags[0].find("https://board.test:8443/game does not take scores now"), std::string::npos)
        << diags[0];
    EXPECT_EQ(diags[0].find("s3cret"), std::string::npos);
    EXPECT_EQ(diags[0].find("k3y"), std::string::npos);
}

TEST(ReadJson, ReadsWhatIsWellFormedAndNothingElse) {
    std::optional<tb::JsonValue> j =
        tb::readJson(R"( {"a":[1,-2,3.5,true,null],"s":"\u00e9\ud83d\ude00\n","n":-0} )");
    ASSERT_TRUE(j);
    EXPECT_EQ(j->find("a")->items.size(), 5u);
    EXPECT_EQ(j->find("a")->items[1].integer, -2);
    EXPECT_FALSE(j->find("a")->items[2].integer);
    EXPECT_EQ(j->string("s"), "\u00e9\U0001F600\n");
    const std::vector<std::string> bad = {"",
                                          "{",
                                          "{\"a\":}",
                                          "[1,]",
                                          "{\"a\":1}x",
                                          "\"\\ud800\"",
                                          "\"a\nb\"",
                                          "01",
                                          "[1e]",
                                          "9223372036854775808x",
                                          std::string(9, '[') + std::string(9, ']')};
    for (const std::string& text : bad) EXPECT_FALSE(tb::readJson(text)) << text;
    EXPECT_FALSE(tb::readJson("9223372036854775808")->integer) << "too big for a whole number";
}


// A replay's bytes: not text, a NUL among them.
const std::string kRun("TBRP\x01\x00\xff\x00run", 11);
const tb::HttpResponse kVerifying = answer(202, R"({"run":"r42","state":"verifying"})");

TEST_F(Outbox, BestRunsReplayGoesAsBytesAndIsKeptThroughFailuresAndARestart) {
    board->pause(true);
    board->sendRun("titan", kRun);
    frames(3);
    EXPECT_TRUE(http.open().empty()) << "nothing goes while a song plays";
    board->pause(false);
    const tb::HttpCall& put = contact();
    std::string path = "http://board.test/v1/boards/titan/runs/";
    ASSERT_EQ(put.url.substr(0, path.size()), path);
    std::string id = put.url.substr(path.size());
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, kRun);
    EXPECT_EQ(header(put, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(header(put, "Authorization"), "Bearer t0ken");
    EXPECT_EQ(keep.values["board.run.titan"], id);
    reply(answer(503));
    frames(0.3);
    EXPECT_TRUE(http.open().empty()) << "backs off";
    EXPECT_TRUE(board->runPending("titan"));
    // A restart finds the upload pending and its replay in the file: the same id again.
    runFiles["titan"] = kRun;
    open();
    frames(1.1);
    EXPECT_EQ(open1().url, path + id);
    EXPECT_EQ(open1().body, kRun);
    reply(kVerifying);
    EXPECT_FALSE(board->runPending("titan"));
    EXPECT_TRUE(board->idle());
    EXPECT_EQ(keep.values.count("board.run.titan"), 0u);
    EXPECT_EQ(reports.back(), "run titan 0 202 run r42 verifying");
}

TEST_F(Outbox, RunsReplayRefusedIsDroppedAndALaterOneOfferedMeanwhileGoesNext) {
    board->sendRun("you", kRun);
    std::string first = contact().url;
    board->sendRun("you", kRun + "2");
    reply(answer(409, R"({"error":"another replay under this id"})"));
    EXPECT_EQ(diags.back(), "board: you: the run's replay was refused (status 409: another replay under this id); "
                            "it is dropped");
    EXPECT_TRUE(board->runPending("you")) << "the later run stays";
    frames(0.1);
    EXPECT_NE(open1().url, first);
    EXPECT_EQ(open1().body, kRun + "2");
    reply(kVerifying);
    EXPECT_TRUE(board->idle());
    // A replay left pending whose file is gone is forgotten at the next start.
    keep.values["board.run.you"] = std::string(36, 'a');
    keep.values["board.boards"] = "you\n";
    open();
    EXPECT_FALSE(board->runPending("you"));
    EXPECT_EQ(keep.values.count("board.run.you"), 0u);
}

TEST_F(Outbox, RowsCarryTheirRunAndWatchFetchesItsReplayWithoutAToken) {
    board->load("cradles");
    board->endOfFrame();
    EXPECT_EQ(open1().url, "http://board.test/v1/devices");
    reply(kToken);
    for (tb::Http::Id id : http.open()) {
        std::string url;
        for (const auto& [i, c] : http.calls)
            if (i == id) url = c.url;
        http.answer(id, url.find("/me") != std::string::npos
                            ? answer(404)
                            : answer(200, R"({"total":3,"entries":[)"
                                          R"({"rank":1,"name":"A","score":9,"verified":true,"run":"r1"},)"
                                          R"({"rank":2,"name":"B","score":8,"verified":false,"run":""},)"
                                          R"({"rank":3,"name":"C","score":7,"verified":true,"run":"../x?y"}]})"));
    }
    board->endOfFrame();
    const tb::BoardPage& page = board->page("cradles");
    ASSERT_EQ(page.state, tb::BoardPage::State::Ready);
    ASSERT_EQ(page.top.size(), 3u);
    EXPECT_TRUE(page.top[0].verified);
    EXPECT_EQ(page.top[0].run, "r1");
    EXPECT_FALSE(page.top[1].verified);
    EXPECT_EQ(page.top[2].run, "") << "a run id that does not go in a path is none";

    board->fetchRun("r1");
    EXPECT_EQ(board->runFetch().state, tb::RunFetch::State::Loading);
    board->endOfFrame();
    const tb::HttpCall& get = open1();
    EXPECT_EQ(get.url, "http://board.test/v1/runs/r1/replay");
    EXPECT_EQ(header(get, "Authorization"), "");
    EXPECT_EQ(get.mostBody, size_t(1) << 20);
    reply(answer(200, kRun));
    ASSERT_EQ(board->runFetch().state, tb::RunFetch::State::Ready);
    EXPECT_EQ(board->takeRun(), kRun);
    EXPECT_EQ(board->takeRun(), std::nullopt) << "handed over once";

    struct Case {
        tb::HttpResponse answer;
        std::string reason;
    };
    for (const Case& c : {Case{answer(404), "the board no longer has this run"},
                          Case{kNetworkError, "the board does not answer"},
                          Case{answer(200, ""), "the board is busy; try again later"}}) {
        board->fetchRun("r1");
        board->endOfFrame();
        reply(c.answer);
        EXPECT_EQ(board->runFetch().state, tb::RunFetch::State::Failed);
        EXPECT_EQ(board->runFetch().reason, c.reason);
    }
    board->fetchRun("../etc");
    EXPECT_EQ(board->runFetch().state, tb::RunFetch::State::Failed);
    board->endOfFrame();
    EXPECT_TRUE(http.open().empty());
}

}  // namespace
