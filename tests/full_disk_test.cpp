// The disk fills up in the middle of a song: the game plays on to its end
// panel, says so once, and the file keeps the best it held before; once there
// is room again, the best kept in memory is saved.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/common/autoplay.h"
#include "apps/common/headless_services.h"
#include "platform/diag.h"
#include "platform/engine.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "scene/names.h"
#include "scene/sahne.h"
#include "tests/game_fixture.h"
#include "tests/sqlite_fault_vfs.h"
#include "tests/stored_best.h"

namespace fs = std::filesystem;

namespace {

// Folds the log into the file and empties it, so a full disk has nothing to
// give back: the next write must grow a file.
void checkpoint(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") == SQLITE_OK)
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace

TEST(FullDisk, TheGamePlaysOnSaysSoOnceAndKeepsWhatWasStored) {
    faultvfs::install();
    freshProcess();
    std::string pattern = (fs::temp_directory_path() / "tembrilo-full-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const fs::path dir = pattern, file = dir / "data" / "settings.sqlite3";
    std::vector<std::string> said;
    tb::DiagSink previous = tb::setDiagSink([&](std::string_view line) { said.emplace_back(line); });
    {
        tb::HeadlessServices set({.dataDir = (dir / "data").string(), .history = false});
        tb::Engine engine(set.services(), 1);
        sahneyiKaydet(engine);
        engine.loadSceneNow(oyunSahnesi);
        tb::FixedClock clock(60);
        tb::Autoplay bot(1);
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                set.device.setAttitude(bot.step(engine, clock.frameTime()));
                engine.frame(clock.frameTime());
            }
        };
        auto click = [&](std::string_view name) {
            for (tb::GameObject* g : engine.objects())
                if (g->name == name && !g->isTemplate() && g->activeInHierarchy()) return g->get<tb::Button>()->click();
            FAIL() << name << " is not shown";
        };
        auto shown = [&](std::string_view name) {
            for (tb::GameObject* g : engine.objects())
                if (g->name == name && !g->isTemplate() && g->activeInHierarchy()) return true;
            return false;
        };
        frames(1);
        click(adlar::kalibretamam);
        click(adlar::play);
        click(adlar::şarkıKontrolü(şarkılar[0]));
        frames(40 * 60);
        const int64_t before = storedBest(file, "cradles");
        ASSERT_GT(before, 0) << "no best was stored before the disk filled";
        ASSERT_TRUE(said.empty()) << said[0];

        checkpoint(file);
        faultvfs::setFreeBytes(0);
        const int32_t scoreThen = ışınkılıcı::skor;
        for (int n = 0; n < 300 * 60 && !shown(adlar::bitişpanel); ++n) frames(1);
        EXPECT_TRUE(shown(adlar::bitişpanel)) << "the song did not play on to its end";
        EXPECT_GT(ışınkılıcı::skor, scoreThen) << "the blade stopped scoring";
        EXPECT_EQ(set.store().getInt("cradles"), ışınkılıcı::skor) << "the best is not kept in memory";
        EXPECT_EQ(storedBest(file, "cradles"), before);
        auto count = [&](const char* part) {
            return std::count_if(said.begin(), said.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
        };
        EXPECT_EQ(count("cannot save"), 1) << "the store said it other than once";
        EXPECT_LE(count("cannot store submissions"), 1) << "the leaderboard said it more than once";
        for (const std::string& line : said) EXPECT_NE(line.find("full"), std::string::npos) << line;

        // Room again: the next commit saves what was kept.
        faultvfs::setFreeBytes(-1);
        set.store().setInt(kalibreAnahtarı, 0);  // any write: the commit saves what was kept too
        frames(1);
        EXPECT_EQ(storedBest(file, "cradles"), ışınkılıcı::skor);
    }
    tb::setDiagSink(std::move(previous));
    faultvfs::setFreeBytes(-1);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
