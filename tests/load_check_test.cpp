// The load generator's check: each broken promise, put in a small record and
// database state, is caught and counted where it belongs.
#include <gtest/gtest.h>

#include <functional>

#include "apps/tembrilo-load/check.h"

namespace {

using load::CheckResult;
using load::LoadRecord;
using load::StoredState;

// Owner 7 raised cradles twice and HighScore once, and uploaded a run that verified.
LoadRecord record() {
    LoadRecord r;
    r.scores = {
        {7, "cradles", "a", 100, 100}, {7, "HighScore", "b", 100, 100}, {7, "cradles", "c", 250, 250}};
    r.runs = {{7, "cradles", "41", 250}};
    return r;
}

// What a board that kept every promise holds for it.
StoredState kept() {
    StoredState s;
    s.bests = {{{"cradles", 7}, 250}, {{"HighScore", 7}, 100}};
    s.verified = {{{"cradles", 7}, 250}, {{"HighScore", 7}, 250}};
    s.submissions = {
        {7, "a", "cradles", 100, 100}, {7, "b", "HighScore", 100, 100}, {7, "c", "cradles", 250, 250}};
    s.runs = {{"41", {"verified", 250}}};
    return s;
}

TEST(LoadCheck, AKeptRecordPasses) {
    CheckResult r = load::checkRecord(record(), kept());
    EXPECT_TRUE(r.ok()) << load::checkJson(r);
    EXPECT_EQ(r.acknowledged, 3);
    EXPECT_EQ(r.bests, 2);
    EXPECT_EQ(r.verified, 1);
}

TEST(LoadCheck, EachBrokenPromiseIsCaught) {
    struct Case {
        const char* what;
        std::function<void(LoadRecord&, StoredState&)> breakIt;
        int64_t CheckResult::*counted;
    };
    const Case cases[] = {
        {"a best missing",
         [](LoadRecord&, StoredState& s) {
             s.bests.erase({"HighScore", 7});
         },
         &CheckResult::lost},
        {"a best kept below its answer",
         [](LoadRecord&, StoredState& s) {
             s.bests[{"cradles", 7}] = 249;
         },
         &CheckResult::lowered},
        {"an answer below an earlier one",
         [](LoadRecord& r, StoredState& s) {
             r.scores.push_back({7, "cradles", "d", 200, 200});
             s.submissions.push_back({7, "d", "cradles", 200, 200});
         },
         &CheckResult::lowered},
        {"an id kept twice", [](LoadRecord&, StoredState& s) { s.submissions.push_back(s.submissions[0]); },
         &CheckResult::doubled},
        {"an id kept with another score", [](LoadRecord&, StoredState& s) { s.submissions[2].score = 240; },
         &CheckResult::doubled},
        {"an id not kept", [](LoadRecord&, StoredState& s) { s.submissions.pop_back(); },
         &CheckResult::unkept},
        {"a resend answered otherwise",
         [](LoadRecord& r, StoredState&) {
             r.scores.push_back({7, "cradles", "a", 100, 250});
         },
         &CheckResult::differs},
        {"a verified run under the verified best",
         [](LoadRecord&, StoredState& s) {
             s.verified[{"HighScore", 7}] = 100;
         },
         &CheckResult::verifiedLost},
        {"an acknowledged run gone", [](LoadRecord&, StoredState& s) { s.runs.clear(); },
         &CheckResult::verifiedLost},
    };
    for (const Case& c : cases) {
        LoadRecord r = record();
        StoredState s = kept();
        c.breakIt(r, s);
        CheckResult result = load::checkRecord(r, s);
        EXPECT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.*c.counted, 1) << c.what << ": " << load::checkJson(result);
    }
}

TEST(LoadCheck, UnansweredAndHigherAreNoFault) {
    LoadRecord r = record();
    StoredState s = kept();
    s.bests[{"cradles", 7}] = 900;                              // raised by a send whose answer was lost
    s.submissions.push_back({7, "lost", "cradles", 900, 900});  // kept, never answered
    s.runs["41"] = {"verifying", 0};
    CheckResult result = load::checkRecord(r, s);
    EXPECT_TRUE(result.ok()) << load::checkJson(result);
    EXPECT_EQ(result.verifying, 1);
}

}  // namespace
