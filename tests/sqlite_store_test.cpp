#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "apps/common/json_trace.h"
#include "backends/sqlite/sqlite_leaderboard.h"
#include "backends/sqlite/sqlite_text_keep.h"
#include "backends/sqlite/sqlite_store.h"
#include "platform/diag.h"
#include "platform/engine.h"
#include "tests/sqlite_fault_vfs.h"

using namespace tb;
namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, int32_t>>;
// What a listener heard: key, value, saved.
using Heard = std::vector<std::tuple<std::string, int32_t, bool>>;
using HeardScores = std::vector<std::pair<int64_t, bool>>;

// The song bests, as the game names them to the store.
const std::vector<std::string> kBests = {"cradles", "running", "freakshow", "reactive", "titan", "you"};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plain connection of our own, the way the sqlite3 shell would see the file:
// on the real disk, past the faults the test sets.
struct Raw {
    sqlite3* db = nullptr;
    explicit Raw(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix") != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db);
    }
    ~Raw() { sqlite3_close(db); }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) ADD_FAILURE() << sql << ": " << err;
        sqlite3_free(err);
    }
    // First column of the first row, "" when there is none.
    std::string text(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        } else if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return out;
    }
};

class SqliteStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        faultvfs::install();
        std::string name = (fs::temp_directory_path() / "tb_sqlite_XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        oldSink_ = setDiagSink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override {
        faultvfs::setDisk(faultvfs::Disk::Normal);
        faultvfs::setFreeBytes(-1);
        setDiagSink(std::move(oldSink_));
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    std::unique_ptr<SqliteStore> open() { return SqliteStore::open(dir_.string(), kBests); }
    // Lines that mention `part`.
    size_t linesWith(const std::string& part) const {
        return size_t(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return has(l, part); }));
    }
    std::string file() const { return (dir_ / "settings.sqlite3").string(); }
    // Names in the data folder that hold a moved-aside file.
    std::set<std::string> asides() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().find(".broken-") != std::string::npos)
                out.insert(e.path().filename().string());
        return out;
    }

    fs::path dir_;
    std::vector<std::string> lines_;
    DiagSink oldSink_;
};

TEST_F(SqliteStoreTest, ValuesSurviveReopenAndListInKeyOrder) {
    {
        auto store = open();
        ASSERT_FALSE(store->inMemory());
        ASSERT_NE(store->handle(), nullptr);
        EXPECT_EQ(store->path(), file());
        store->setInt("zeta", 1);
        store->setInt("alpha", INT32_MIN);
        store->setInt("mid", 7);
        store->setInt("mid", INT32_MAX);
        store->setInt(std::string_view{}, -3);
    }
    auto store = open();
    EXPECT_EQ(store->all(), (Pairs{{"", -3}, {"alpha", INT32_MIN}, {"mid", INT32_MAX}, {"zeta", 1}}));
    EXPECT_EQ(store->getInt("mid"), INT32_MAX);
    EXPECT_TRUE(store->hasKey(""));
    EXPECT_EQ(store->getInt("missing", 42), 42);
    EXPECT_FALSE(store->hasKey("missing"));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(SqliteStoreTest, FileIsWalWithVersionAndItsTablesAndItsOwnersAlone) {
    auto store = open();
    store->setInt("kalibre", 1);
    store->endOfFrame();
    Raw raw(file());
    for (const char* part : {"", "-wal", "-shm"})
        EXPECT_EQ(fs::status(file() + part).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << part;
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.text("PRAGMA user_version"), "1");
    const char* columns =
        "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || pk, ', ') FROM pragma_table_info(";
    EXPECT_EQ(raw.text((std::string(columns) + "'prefs')").c_str()), "key TEXT 0 1, value INTEGER 1 0");
    EXPECT_EQ(raw.text((std::string(columns) + "'leaderboard')").c_str()),
              "board TEXT 0 1, best INTEGER 1 0, submissions INTEGER 1 0, updated_at TEXT 1 0");
    EXPECT_EQ(raw.text((std::string(columns) + "'texts')").c_str()), "key TEXT 0 1, value TEXT 1 0");
}

// A file an earlier build made, readable by others and without the texts table.
TEST_F(SqliteStoreTest, AnEarlierFileGainsTheTextsTableAndLosesOthersAccess) {
    {
        Raw raw(file());
        raw.exec("PRAGMA journal_mode = WAL; CREATE TABLE prefs(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
                 "CREATE TABLE leaderboard(board TEXT PRIMARY KEY, best INTEGER NOT NULL,"
                 " submissions INTEGER NOT NULL, updated_at TEXT NOT NULL); PRAGMA user_version = 1;"
                 "INSERT INTO prefs VALUES('titan', 5)");
    }
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    auto store = open();
    EXPECT_EQ(store->getInt("titan"), 5);
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    SqliteTextKeep keep(*store);
    keep.set("board.token", "t");
    store->endOfFrame();
    EXPECT_EQ(Raw(file()).text("SELECT value FROM texts WHERE key = 'board.token'"), "t");
}

TEST_F(SqliteStoreTest, AFramesWritesAreReadAtOnceAndCommittedTogetherAtItsEnd) {
    auto store = open();
    SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
    Heard heard;
    store->setWriteListener([&](std::string_view k, int32_t v, bool saved) { heard.emplace_back(k, v, saved); });
    int commits = 0;
    sqlite3_commit_hook(store->handle(), [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
    Raw raw(file());
    const char* query = "SELECT group_concat(key || '=' || value) FROM (SELECT * FROM prefs ORDER BY key)";

    // A frame of cuts: two new bests of one song, the flag, two submissions.
    store->setInt("titan", 300);
    store->setInt("titan", 420);
    store->setInt("kalibre", 1);
    board.submit("HighScore", 300);
    board.submit("HighScore", 420);
    EXPECT_EQ(store->getInt("titan"), 420);
    EXPECT_EQ(store->getInt("kalibre"), 1);
    EXPECT_EQ(board.best("HighScore"), 420);
    EXPECT_EQ(store->all(), (Pairs{{"kalibre", 1}, {"titan", 420}}));
    EXPECT_EQ(raw.text(query), "");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(commits, 0);

    board.endOfFrame();  // either service commits both
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(raw.text(query), "kalibre=1,titan=420");
    EXPECT_EQ(raw.text("SELECT best || '/' || submissions FROM leaderboard"), "420/2");
    EXPECT_EQ(heard, (Heard{{"titan", 420, true}, {"kalibre", 1, true}}));

    store->endOfFrame();  // nothing queued: no work
    EXPECT_EQ(commits, 1);
    EXPECT_TRUE(lines_.empty());
}

// Writes a best and submits it in its update, as the blade does in a contact.
struct Cutter : Component {
    bool best = true, submit = true;
    void update() override {
        if (best) settings().setInt("titan", 100 + int32_t(engine().time().frameCount));
        if (submit) leaderboard().submit("HighScore", 100);
    }
};
// Updated after the cutter in the same frame: what the file holds by then.
struct Looker : Component {
    Raw* raw = nullptr;
    std::vector<std::string> seen;
    void update() override { seen.push_back(raw->text("SELECT count(*) FROM leaderboard")); }
};

TEST_F(SqliteStoreTest, TheFrameCommitsItsWritesOnceAtItsEnd) {
    auto store = open();
    SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
    int commits = 0;
    sqlite3_commit_hook(store->handle(), [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
    Raw raw(file());
    Services services;
    services.provide<SettingsStore>(store.get()).provide<Leaderboard>(&board);
    Engine engine(services);
    GameObject& g = engine.create("g");
    Cutter& cutter = g.add<Cutter>();
    Looker& looker = g.add<Looker>();
    looker.raw = &raw;

    engine.frame(0.1f);
    engine.frame(0.1f);
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(looker.seen, (std::vector<std::string>{"0", "1"}));  // nothing on disk mid-frame
    EXPECT_EQ(raw.text("SELECT value FROM prefs WHERE key = 'titan'"), "102");
    cutter.setEnabled(false);
    engine.frame(0.1f);
    EXPECT_EQ(commits, 2);  // a frame without writes commits nothing
    // After such frames, a best alone, then a submission alone, is committed in its frame.
    for (auto [best, submit] : {std::pair{true, false}, std::pair{false, true}}) {
        cutter.best = best;
        cutter.submit = submit;
        cutter.setEnabled(true);
        engine.frame(0.1f);
        cutter.setEnabled(false);
        engine.frame(0.1f);
    }
    EXPECT_EQ(commits, 4);
    EXPECT_EQ(raw.text("SELECT value FROM prefs WHERE key = 'titan'"), "104");
    EXPECT_EQ(raw.text("SELECT submissions FROM leaderboard"), "3");
}

// The store alone, with no board to commit it: the frame's walk of its
// services is what puts a write on disk, also after frames without any.
TEST_F(SqliteStoreTest, TheStoreAloneHasAFramesWriteOnDiskAfterThatFrame) {
    auto store = open();
    Services services;
    services.provide<SettingsStore>(store.get());
    Engine engine(services);
    Cutter& cutter = engine.create("g").add<Cutter>();
    cutter.submit = false;
    Raw raw(file());
    const char* query = "SELECT value FROM prefs WHERE key = 'titan'";
    engine.frame(0.1f);
    EXPECT_EQ(raw.text(query), "101");
    cutter.setEnabled(false);
    engine.frame(0.1f);
    engine.frame(0.1f);
    cutter.setEnabled(true);
    engine.frame(0.1f);
    EXPECT_EQ(raw.text(query), "104");
    EXPECT_EQ(open()->getInt("titan"), 104) << "read by a fresh store";
}

TEST_F(SqliteStoreTest, ARowAnotherProgramMovedStillTakesTheNextWrite) {
    auto store = open();
    SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
    store->setInt("cradles", 500);
    store->setInt("kalibre", 1);
    board.submit("HighScore", 500);
    store->endOfFrame();
    // Every row put back under a new rowid, and other rows under the old ones.
    Raw(file()).exec(
        "DELETE FROM prefs; INSERT INTO prefs(key, value) VALUES('x', 1), ('kalibre', 1), ('cradles', 500);"
        "DELETE FROM leaderboard;"
        "INSERT INTO leaderboard VALUES('other', 1, 1, 'then'), ('HighScore', 500, 1, 'then');");
    store->setInt("cradles", 600);
    store->setInt("kalibre", 0);
    board.submit("HighScore", 600);
    store->endOfFrame();
    Raw raw(file());
    EXPECT_EQ(raw.text("SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM prefs ORDER BY key)"),
              "cradles=600 kalibre=0 x=1");
    EXPECT_EQ(raw.text("SELECT group_concat(board || '=' || best || '/' || submissions, ' ')"
                       " FROM (SELECT * FROM leaderboard ORDER BY board)"),
              "HighScore=600/2 other=1/1");
}

// No frame waits on another program's lock: the commit is tried again a frame later.
TEST_F(SqliteStoreTest, ACommitThatFindsTheFileLockedTriesAgainNextFrameAndKeepsTheHigherBest) {
    auto store = open();
    store->setInt("cradles", 500);
    store->endOfFrame();
    Raw other(file());
    other.exec("BEGIN IMMEDIATE; UPDATE prefs SET value = 900 WHERE key = 'cradles'");
    store->setInt("cradles", 600);
    store->setInt("kalibre", 1);
    store->endOfFrame();
    store->endOfFrame();  // still held: still kept
    EXPECT_EQ(store->getInt("cradles"), 600);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(has(lines_[0], "cannot save \"cradles\"")) << lines_[0];
    other.exec("COMMIT");
    store->endOfFrame();  // no new write: the retry alone saves them
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_TRUE(has(lines_[1], "works again")) << lines_[1];
    EXPECT_EQ(other.text("SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM prefs ORDER BY key)"),
              "cradles=900 kalibre=1");
    EXPECT_EQ(store->getInt("cradles"), 900);
}

TEST_F(SqliteStoreTest, AfterAFullDiskFreesUpAKeptBestIsSavedWithinAFewSecondsWithoutANewWrite) {
    auto store = open();
    store->setInt("titan", 100);
    store->endOfFrame();
    faultvfs::setFreeBytes(0);
    store->setInt("titan", 700);
    store->endOfFrame();
    Raw raw(file());
    EXPECT_EQ(raw.text("SELECT value FROM prefs WHERE key = 'titan'"), "100");
    faultvfs::setFreeBytes(-1);
    for (int frame = 0; frame < 3 * 60; ++frame) store->endOfFrame();  // three seconds at 60 a second
    EXPECT_EQ(raw.text("SELECT value FROM prefs WHERE key = 'titan'"), "700");
    EXPECT_EQ(lines_.size(), 2u);  // cannot save, then works again
}

TEST_F(SqliteStoreTest, ABestOnlyRisesWhenTwoCopiesShareTheFile) {
    // Both open before either writes, as two games started side by side.
    auto first = open();
    auto second = open();
    EXPECT_EQ(second->getInt("cradles"), 0);
    first->setInt("cradles", 500);
    first->setInt("kalibre", 1);
    first->endOfFrame();
    second->setInt("cradles", 300);
    second->setInt("kalibre", 0);
    second->endOfFrame();
    EXPECT_EQ(second->getInt("cradles"), 500);
    first.reset();
    second.reset();

    Raw raw(file());
    EXPECT_EQ(raw.text("SELECT value FROM prefs WHERE key = 'cradles'"), "500");
    EXPECT_EQ(raw.text("SELECT value FROM prefs WHERE key = 'kalibre'"), "0");  // a setting is written as given
    EXPECT_TRUE(lines_.empty());
}

TEST_F(SqliteStoreTest, HandWrittenValuesOutsideInt32ReadAsFallback) {
    auto store = open();
    Raw raw(file());
    struct Case {
        const char* literal;
        std::optional<int32_t> reads;
    };
    const Case cases[] = {
        {"'loud'", std::nullopt},     {"1.5", std::nullopt},         {"x'07'", std::nullopt},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        raw.exec(("INSERT OR REPLACE INTO prefs VALUES('k', " + std::string(c.literal) + ")").c_str());
        EXPECT_EQ(store->getInt("k", -9), c.reads.value_or(-9));
        EXPECT_EQ(store->hasKey("k"), c.reads.has_value());
        EXPECT_EQ(store->all().size(), c.reads ? 1u : 0u);
    }
}

TEST_F(SqliteStoreTest, AnInvalidBestIsToldOnceAndKeptUntilAHigherBestReplacesIt) {
    {
        auto store = open();
        Raw raw(file());
        raw.exec(
            "INSERT INTO prefs VALUES('titan', 5000000000), ('you', 1e308), ('cradles', 'NaN'),"
            " ('running', 1.5), ('kalibre', 'on')");
        struct Case {
            const char* key;
            const char* told;
            int32_t written;
            const char* after;  // in the file
        };
        const Case cases[] = {
            {"titan", "holds 5000000000,", 100, "5000000000"},
            {"you", "holds 1e+308,", 100, "1.0e+308"},
            {"running", "holds 1.5,", 1, "1.5"},
            {"cradles", "holds the text 'NaN',", 100, "100"},  // no number at all: any best beats it
            {"kalibre", "holds the text 'on',", 0, "0"},       // a setting is written as given
        };
        EXPECT_EQ(store->all(), Pairs{});
        store->all();
        ASSERT_EQ(lines_.size(), std::size(cases));  // once a key, however often it is read
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            EXPECT_EQ(linesWith("settings: \"" + std::string(c.key) + "\" in " + file() + " " + c.told), 1u);
            EXPECT_EQ(store->getInt(c.key, -1), -1);
            EXPECT_FALSE(store->hasKey(c.key));
            store->setInt(c.key, c.written);
            store->endOfFrame();
            EXPECT_EQ(raw.text(("SELECT value FROM prefs WHERE key = '" + std::string(c.key) + "'").c_str()),
                      c.after);
            // The file's value is left alone, but what this session wrote shows.
            EXPECT_EQ(store->getInt(c.key, -1), c.written);
            EXPECT_TRUE(store->hasKey(c.key));
            EXPECT_TRUE(std::ranges::count(store->all(), std::pair<std::string, int32_t>(c.key, c.written)));
        }
        EXPECT_EQ(lines_.size(), std::size(cases));
        EXPECT_EQ(linesWith("kept until a higher best replaces it"), 4u);
        EXPECT_EQ(linesWith("kept until it is written"), 1u);
    }
    // A higher valid best replaces a number out of range too.
    auto store = open();
    store->setInt("running", 2);
    store->endOfFrame();
    EXPECT_EQ(store->getInt("running"), 2);
}

TEST_F(SqliteStoreTest, AFileThatIsNotOursIsNeverWrittenTo) {
    struct Case {
        const char* name;
        const char* schema;
        const char* told;
    };
    const Case cases[] = {
        {"foreign prefs", "CREATE TABLE prefs(k TEXT, v TEXT); PRAGMA user_version = 1;",
         "its table prefs has the columns (k TEXT 0 0, v TEXT 0 0), not this game's"},
        {"foreign leaderboard",
         "CREATE TABLE prefs(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
         "CREATE TABLE leaderboard(name TEXT, points REAL);",
         "its table leaderboard has the columns (name TEXT 0 0, points REAL 0 0)"},
        {"another program's", "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('x');",
         "it holds another program's tables (notes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        fs::remove(file());
        { Raw(file()).exec(c.schema); }
        const std::string before = readFile(file());

        auto store = open();
        EXPECT_TRUE(store->inMemory());
        SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
        store->setInt("cradles", 10);
        board.submit("HighScore", 10);
        store->endOfFrame();
        EXPECT_EQ(store->getInt("cradles"), 10);

        EXPECT_EQ(readFile(file()), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no -wal
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_TRUE(has(lines_[0], "cannot use " + file() + ": " + c.told)) << lines_[0];
        EXPECT_TRUE(has(lines_[0], "left untouched")) << lines_[0];
    }
}

TEST_F(SqliteStoreTest, AFileLockedAtOpenIsWaitedFor) {
    // A rollback-journal file under an exclusive lock, held past the busy time-out.
    Raw holder(file());
    holder.exec(
        "CREATE TABLE prefs(key TEXT PRIMARY KEY, value INTEGER NOT NULL); PRAGMA user_version = 1;"
        "INSERT INTO prefs VALUES('cradles', 700); BEGIN EXCLUSIVE; UPDATE prefs SET value = 800;");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        holder.exec("COMMIT");
    });
    auto store = open();
    release.join();
    EXPECT_EQ(store->mode(), SqliteStore::Mode::File);
    EXPECT_EQ(store->getInt("cradles"), 800);
    EXPECT_TRUE(lines_.empty()) << lines_[0];
}

TEST_F(SqliteStoreTest, AReadOnlyOrFullDiskKeepsTheFilesBestsAndSavesOnceItCan) {
    struct Case {
        const char* name;
        faultvfs::Disk disk;
        int64_t freeBytes;
        SqliteStore::Mode mode;
        const char* told;
    };
    const Case cases[] = {
        {"read-only file", faultvfs::Disk::ReadOnlyFile, -1, SqliteStore::Mode::ReadOnly,
         "its settings are read; changes are kept in memory until it can be written"},
        {"read-only folder", faultvfs::Disk::ReadOnlyFolder, -1, SqliteStore::Mode::ReadOnly,
         "its settings are read; changes are kept in memory until it can be written"},
        {"full disk", faultvfs::Disk::Normal, 0, SqliteStore::Mode::File,
         "cannot save \"cradles\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        fs::remove_all(dir_);
        {
            auto store = open();
            SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
            store->setInt("cradles", 900);
            board.submit("HighScore", 900);
        }
        faultvfs::setDisk(c.disk);
        faultvfs::setFreeBytes(c.freeBytes);

        auto store = open();
        SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
        Heard heard;
        store->setWriteListener([&](std::string_view k, int32_t v, bool saved) { heard.emplace_back(k, v, saved); });
        EXPECT_EQ(store->mode(), c.mode);
        EXPECT_EQ(store->getInt("cradles"), 900);  // the song list shows the stored best
        EXPECT_EQ(board.best("HighScore"), 900);
        store->setInt("cradles", 1000);
        board.submit("HighScore", 1000);
        store->endOfFrame();
        store->setInt("cradles", 950);  // lower: the best in memory stays
        store->endOfFrame();
        EXPECT_EQ(store->getInt("cradles"), 1000);
        EXPECT_EQ(board.best("HighScore"), 1000);
        EXPECT_EQ(Raw(file()).text("SELECT value FROM prefs WHERE key = 'cradles'"), "900");
        ASSERT_FALSE(lines_.empty());
        EXPECT_TRUE(has(lines_[0], c.told)) << lines_[0];
        const size_t told = lines_.size();

        // Writable again: the next commit saves what was kept.
        faultvfs::setDisk(faultvfs::Disk::Normal);
        faultvfs::setFreeBytes(-1);
        store->setInt("titan", 10);
        store->endOfFrame();
        EXPECT_EQ(store->mode(), SqliteStore::Mode::File);
        EXPECT_EQ(heard, (Heard{{"cradles", 1000, false}, {"cradles", 1000, false},
                                {"cradles", 1000, true}, {"titan", 10, true}}));
        Raw raw(file());
        EXPECT_EQ(raw.text("SELECT group_concat(key || '=' || value) FROM prefs"), "cradles=1000,titan=10");
        EXPECT_EQ(raw.text("SELECT best || '/' || submissions FROM leaderboard"), "1000/2");
        EXPECT_EQ(linesWith("settings: saving to " + file() + " works again"), 1u);
        EXPECT_LE(lines_.size(), told + 2);  // the store's and the board's "works again", if it spoke
    }
}

TEST_F(SqliteStoreTest, AFullDiskIsCheckpointedBeforeGivingUp) {
    auto store = open();
    auto key = [](int i) { return "level." + std::to_string(i); };
    for (int i = 0; i < 200; ++i) store->setInt(key(i), 1000 + i);
    store->endOfFrame();
    Raw other(file());
    other.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // A reader keeps the file from taking the WAL's pages, so the WAL grows.
    other.exec("BEGIN; SELECT count(*) FROM prefs;");
    for (int i = 0; i < 200; ++i) {
        store->setInt(key(i), 2000 + i);  // the same size of value: the pages stay as many
        if (i % 10 == 9) store->endOfFrame();
    }
    other.exec("COMMIT");
    ASSERT_GT(fs::file_size(file() + "-wal"), 20 * std::stoul(other.text("PRAGMA page_size")));

    faultvfs::setFreeBytes(0);
    store->setInt("cradles", 5);
    store->endOfFrame();
    EXPECT_TRUE(lines_.empty()) << lines_[0];
    EXPECT_EQ(other.text("SELECT value FROM prefs WHERE key = 'cradles'"), "5");
    EXPECT_EQ(other.text("SELECT value FROM prefs WHERE key = 'level.199'"), "2199");
}

TEST_F(SqliteStoreTest, AFolderMadeReadOnlyByItsModeIsReadToo) {
    if (geteuid() == 0) GTEST_SKIP() << "run as root, whom a folder's mode does not stop; the read-only cases above stand in";
    {
        auto store = open();
        store->setInt("cradles", 900);
    }
    fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto store = open();
    EXPECT_EQ(store->mode(), SqliteStore::Mode::ReadOnly);
    EXPECT_EQ(store->getInt("cradles"), 900);
    store->setInt("cradles", 1000);
    store->endOfFrame();
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
    store->setInt("titan", 1);
    store->endOfFrame();
    EXPECT_EQ(Raw(file()).text("SELECT value FROM prefs WHERE key = 'cradles'"), "1000");
}

TEST_F(SqliteStoreTest, TraceLinesSayWhereEachWriteWent) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    JsonLineSink sink(out);
    TraceSink* previous = setTraceSink(&sink);
    {
        auto store = open();
        SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
        TracingStore traced(*store);
        TracingLeaderboard tracedBoard(board);
        sqlite3_busy_timeout(store->handle(), 1);
        {
            Raw other(file());
            other.exec("BEGIN IMMEDIATE");
            traced.setInt("cradles", 100);
            tracedBoard.submit("HighScore", 100);
            traced.endOfFrame();
            other.exec("ROLLBACK");
        }
        traced.setInt("kalibre", 1);
        traced.endOfFrame();
    }
    setTraceSink(previous);
    std::fclose(out);
    EXPECT_EQ(std::string(text, size),
              "{\"type\":\"store\",\"key\":\"cradles\",\"value\":100,\"kept\":\"memory\"}\n"
              "{\"type\":\"submit\",\"score\":100,\"kept\":\"memory\"}\n"
              "{\"type\":\"store\",\"key\":\"cradles\",\"value\":100}\n"
              "{\"type\":\"store\",\"key\":\"kalibre\",\"value\":1}\n"
              "{\"type\":\"submit\",\"score\":100}\n");
    std::free(text);
}

TEST_F(SqliteStoreTest, GarbageFilesMovedAsideWithoutClobbering) {
    const std::regex asideName(R"(settings\.sqlite3\.broken-\d{8}T\d{6}Z(-\d+)?)");
    std::set<std::string> seen;
    // Twice in a row, so the second move lands in the same second as the first.
    for (std::string round : {"first", "second"}) {
        SCOPED_TRACE(round);
        lines_.clear();
        const std::string junk = round + " round: this file was never a database, only junk bytes";
        writeFile(file(), junk);
        writeFile(file() + "-wal", round + " wal");
        writeFile(file() + "-shm", round + " shm");

        auto store = open();
        ASSERT_FALSE(store->inMemory());
        EXPECT_TRUE(store->all().empty());
        store->setInt("k", 5);
        EXPECT_EQ(store->getInt("k"), 5);

        std::set<std::string> fresh;
        for (const std::string& name : asides())
            if (!seen.count(name)) fresh.insert(name);
        ASSERT_EQ(fresh.size(), 3u);
        const std::string base = *fresh.begin();  // sorts before its -shm and -wal
        ASSERT_TRUE(std::regex_match(base, asideName)) << base;
        EXPECT_EQ(fresh, (std::set<std::string>{base, base + "-shm", base + "-wal"}));
        EXPECT_EQ(readFile(dir_ / base), junk);
        EXPECT_EQ(readFile(dir_ / (base + "-wal")), round + " wal");
        EXPECT_EQ(readFile(dir_ / (base + "-shm")), round + " shm");

        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_NE(lines_[0].find(file() + " is damaged"), std::string::npos) << lines_[0];
        EXPECT_NE(lines_[0].find((dir_ / base).string()), std::string::npos) << lines_[0];
        seen.insert(fresh.begin(), fresh.end());
    }
}

TEST_F(SqliteStoreTest, CorruptPageFailsCheckAndIsMovedAside) {
    {
        auto store = open();
        // Enough rows that the table spans several pages.
        for (int i = 0; i < 400; ++i) store->setInt("level." + std::to_string(1000 + i) + ".best", i);
    }
    long page = 0, root = 0;
    {
        Raw raw(file());
        page = std::stol(raw.text("PRAGMA page_size"));
        root = std::stol(raw.text("SELECT rootpage FROM sqlite_schema WHERE name = 'prefs'"));
        ASSERT_EQ(raw.text("PRAGMA quick_check"), "ok");
    }
    std::string bytes = readFile(file());
    ASSERT_GT(bytes.size(), static_cast<size_t>(page * root));
    bytes.replace(static_cast<size_t>((root - 1) * page), 64, 64, '\xff');
    writeFile(file(), bytes);

    auto store = open();
    ASSERT_FALSE(store->inMemory());
    EXPECT_TRUE(store->all().empty());
    const std::set<std::string> moved = asides();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(readFile(dir_ / *moved.begin()), bytes);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find(file() + " is damaged"), std::string::npos) << lines_[0];
    EXPECT_NE(lines_[0].find(*moved.begin()), std::string::npos) << lines_[0];
}

TEST_F(SqliteStoreTest, NewerSchemaIsLeftUntouched) {
    {
        Raw raw(file());
        raw.exec(
            "CREATE TABLE prefs(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
            "INSERT INTO prefs VALUES('k', 1); PRAGMA user_version = 2;");
    }
    const std::string before = readFile(file());

    auto store = open();
    EXPECT_TRUE(store->inMemory());
    EXPECT_EQ(store->handle(), nullptr);
    EXPECT_EQ(store->getInt("k", 9), 9);
    store->setInt("k", 3);
    EXPECT_EQ(store->getInt("k"), 3);
    store.reset();

    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find(file()), std::string::npos) << lines_[0];
    EXPECT_NE(lines_[0].find("version 2"), std::string::npos) << lines_[0];
}

TEST_F(SqliteStoreTest, UnusableDataFolderKeepsSettingsInMemory) {
    writeFile(dir_ / "plain", "a file, not a folder");
    for (const fs::path& dataDir : {dir_ / "plain", dir_ / "plain" / "deeper" / "data"}) {
        SCOPED_TRACE(dataDir);
        lines_.clear();
        auto store = SqliteStore::open(dataDir.string());
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(store->inMemory());
        EXPECT_EQ(store->handle(), nullptr);
        store->setInt("b", 2);
        store->setInt("a", 1);
        EXPECT_EQ(store->getInt("a"), 1);
        EXPECT_FALSE(store->hasKey("c"));
        EXPECT_EQ(store->all(), (Pairs{{"a", 1}, {"b", 2}}));
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_NE(lines_[0].find(dataDir.string()), std::string::npos) << lines_[0];
        EXPECT_NE(lines_[0].find("memory"), std::string::npos) << lines_[0];
    }
}

TEST_F(SqliteStoreTest, FailedWritesStayInMemoryUntilASaveWorks) {
    auto store = open();
    Heard heard;
    store->setWriteListener([&](std::string_view k, int32_t v, bool saved) { heard.emplace_back(k, v, saved); });
    store->setInt("a", 1);
    store->endOfFrame();
    sqlite3_busy_timeout(store->handle(), 1);
    {
        // Another writer holding the lock makes our writes fail, as a full disk would.
        Raw other(file());
        other.exec("BEGIN IMMEDIATE");
        store->setInt("a", 2);
        store->setInt("b", 3);
        store->endOfFrame();
        store->setInt("b", 4);
        store->endOfFrame();
        EXPECT_EQ(store->getInt("a"), 2);
        EXPECT_TRUE(store->hasKey("b"));
        EXPECT_EQ(store->all(), (Pairs{{"a", 2}, {"b", 4}}));
        ASSERT_EQ(lines_.size(), 1u);  // one line for the whole run of failures
        EXPECT_TRUE(has(lines_[0], "cannot save \"a\"")) << lines_[0];
        other.exec("ROLLBACK");
    }
    store->setInt("c", 5);
    store->endOfFrame();
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_TRUE(has(lines_[1], "works again")) << lines_[1];
    // Each write is heard of when kept, and again once it is in the file.
    EXPECT_EQ(heard, (Heard{{"a", 1, true}, {"a", 2, false}, {"b", 3, false}, {"b", 4, false},
                            {"a", 2, true}, {"b", 4, true}, {"c", 5, true}}));
    store.reset();
    EXPECT_EQ(open()->all(), (Pairs{{"a", 2}, {"b", 4}, {"c", 5}}));
}

class SqliteDataDir : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& [name, value] : saved_)
            if (const char* v = getenv(name)) value = v;
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) set(name, value ? value->c_str() : nullptr);
    }
    static void set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    std::pair<const char*, std::optional<std::string>> saved_[2] = {{"XDG_DATA_HOME", {}}, {"HOME", {}}};
};

TEST_F(SqliteDataDir, FollowsXdgDataHomeElseHome) {
    struct Case {
        const char* xdg;
        const char* expected;
    };
    const Case cases[] = {
        {"/srv/data", "/srv/data/tembrilo"},
        {"/srv/data/", "/srv/data/tembrilo"},
        {"", "/home/pat/.local/share/tembrilo"},
        {nullptr, "/home/pat/.local/share/tembrilo"},
        {"relative/data", "/home/pat/.local/share/tembrilo"},
    };
    set("HOME", "/home/pat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        set("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(defaultDataDir(), c.expected);
    }
}

// The online board's keep: read at once, written with the frame's commit,
// kept through a lock and written once the file takes it.
TEST_F(SqliteStoreTest, TextsAreReadAtOnceCommittedAtTheFramesEndAndKeptThroughALock) {
    {
        auto store = open();
        SqliteTextKeep keep(*store);
        keep.set("board.token", "t0ken");
        keep.set("board.outbox.titan", "100 id");
        EXPECT_EQ(keep.get("board.token"), "t0ken");
        Raw raw(file());
        EXPECT_EQ(raw.text("SELECT count(*) FROM texts"), "0");
        store->endOfFrame();
        EXPECT_EQ(raw.text("SELECT count(*) FROM texts"), "2");
        raw.exec("BEGIN IMMEDIATE; INSERT INTO prefs VALUES('other', 1)");
        keep.erase("board.outbox.titan");
        keep.set("board.name", "Ada");
        store->endOfFrame();
        EXPECT_FALSE(keep.get("board.outbox.titan"));
        EXPECT_EQ(keep.get("board.name"), "Ada");
        EXPECT_EQ(linesWith("cannot store the online board's data"), 1u);
        raw.exec("COMMIT");
        store->endOfFrame();  // no new change: the retry alone writes them
        EXPECT_EQ(raw.text("SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM texts ORDER BY key)"),
                  "board.name=Ada board.token=t0ken");
        keep.set("board.name", "Bea");  // written when the game closes
    }
    auto store = open();
    SqliteTextKeep keep(*store);
    EXPECT_EQ(keep.get("board.name"), "Bea");
    EXPECT_FALSE(keep.get("missing"));
}

using SqliteLeaderboardTest = SqliteStoreTest;

TEST_F(SqliteLeaderboardTest, EachSubmissionCountsAndTheBestStaysOnDisk) {
    {
        auto store = open();
        SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
        for (int64_t score : {int64_t(300), int64_t(120), int64_t(300), int64_t(5000000000)}) {
            board.submit("HighScore", score);
            board.endOfFrame();
        }
        EXPECT_EQ(board.best("HighScore"), 5000000000);
        EXPECT_EQ(board.submissions("HighScore"), 4);
        board.submit("Other", 9);  // not registered with the service
        EXPECT_EQ(board.best("Other"), 0);
        EXPECT_EQ(lines_.size(), 1u);
        Raw raw(file());
        EXPECT_EQ(raw.text("SELECT best || '/' || submissions FROM leaderboard WHERE board = 'HighScore'"),
                  "5000000000/4");
        EXPECT_EQ(raw.text("SELECT count(*) FROM leaderboard"), "1");
        EXPECT_EQ(raw.text("SELECT updated_at LIKE '____-__-__T__:__:__.___Z' FROM leaderboard"), "1");
    }
    auto store = open();
    SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
    board.submit("HighScore", 1);
    EXPECT_EQ(board.best("HighScore"), 5000000000);
    EXPECT_EQ(board.submissions("HighScore"), 5);
    // A row written a second after the last takes its own second, not that one's.
    board.endOfFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    board.submit("HighScore", 1);
    board.endOfFrame();
    Raw raw(file());
    EXPECT_EQ(raw.text("SELECT abs(julianday(updated_at) - julianday('now')) * 86400 < 0.5 FROM leaderboard"), "1")
        << raw.text("SELECT updated_at FROM leaderboard");
}

TEST_F(SqliteLeaderboardTest, BoardsTakeOnlyTheirOwnSubmissions) {
    auto store = open();
    SqliteLeaderboard board(*store, {{"HighScore", "board-id"}, {"Daily", "daily-id"}});
    // One board a frame, then the other, then both in one frame, each written
    // before by its rowid.
    for (auto frame : std::vector<std::vector<std::pair<const char*, int64_t>>>{
             {{"HighScore", 10}}, {{"Daily", 20}}, {{"HighScore", 5}}, {{"Daily", 7}},
             {{"Daily", 3}, {"HighScore", 30}}, {{"HighScore", 1}, {"Daily", 2}}}) {
        for (auto [name, score] : frame) board.submit(name, score);
        board.endOfFrame();
    }
    Raw raw(file());
    EXPECT_EQ(raw.text("SELECT group_concat(board || '=' || best || '/' || submissions, ' ')"
                       " FROM (SELECT * FROM leaderboard ORDER BY board)"),
              "Daily=20/4 HighScore=30/4");
}

TEST_F(SqliteLeaderboardTest, WithoutADatabaseTheBoardLivesInMemory) {
    writeFile(dir_ / "plain", "x");
    auto store = SqliteStore::open((dir_ / "plain").string());
    ASSERT_TRUE(store->inMemory());
    SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
    HeardScores heard;
    board.setSubmitListener([&](std::string_view, int64_t score, bool saved) { heard.emplace_back(score, saved); });
    board.submit("HighScore", 40);
    board.endOfFrame();
    board.submit("HighScore", 30);
    board.endOfFrame();
    EXPECT_EQ(board.best("HighScore"), 40);
    EXPECT_EQ(board.submissions("HighScore"), 2);
    EXPECT_EQ(heard, (HeardScores{{40, false}, {30, false}}));
    EXPECT_EQ(lines_.size(), 1u);  // the store's, at open
}

TEST_F(SqliteLeaderboardTest, AFailingBoardSaysSoOnceAndOnceWhenItWorksAgain) {
    auto store = open();
    SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
    sqlite3_busy_timeout(store->handle(), 1);
    {
        Raw other(file());
        other.exec("BEGIN IMMEDIATE");
        for (int64_t score = 100; score < 110; ++score) {
            board.submit("HighScore", score);
            board.endOfFrame();
        }
        EXPECT_EQ(board.best("HighScore"), 109);
        EXPECT_EQ(board.submissions("HighScore"), 10);
        other.exec("ROLLBACK");
    }
    board.submit("HighScore", 50);
    board.endOfFrame();
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_TRUE(has(lines_[0], "leaderboard: cannot store submissions in " + file())) << lines_[0];
    EXPECT_TRUE(has(lines_[1], "leaderboard: storing submissions in " + file() + " works again")) << lines_[1];
    Raw raw(file());
    EXPECT_EQ(raw.text("SELECT best || '/' || submissions FROM leaderboard"), "109/11");
}

}  // namespace
