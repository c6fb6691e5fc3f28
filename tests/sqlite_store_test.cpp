#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "backends/sqlite/sqlite_leaderboard.h"
#include "backends/sqlite/sqlite_store.h"
#include "platform/diag.h"

using namespace tb;
namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, int32_t>>;

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plain connection of our own, the way the sqlite3 shell would see the file.
struct Raw {
    sqlite3* db = nullptr;
    explicit Raw(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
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
        std::string name = (fs::temp_directory_path() / "tb_sqlite_XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        oldSink_ = setDiagSink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override {
        setDiagSink(std::move(oldSink_));
        fs::remove_all(dir_);
    }

    std::unique_ptr<SqliteStore> open() { return SqliteStore::open(dir_.string()); }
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

TEST_F(SqliteStoreTest, FileIsWalWithVersionAndPrefsTable) {
    open();
    Raw raw(file());
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.text("PRAGMA user_version"), "1");
    EXPECT_EQ(raw.text("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || pk, ', ') "
                       "FROM pragma_table_info('prefs')"),
              "key TEXT 0 1, value INTEGER 1 0");
}

TEST_F(SqliteStoreTest, SecondConnectionSeesEachWriteAtOnce) {
    auto store = open();
    Raw raw(file());
    const char* query = "SELECT value FROM prefs WHERE key = 'volume'";
    store->setInt("volume", 80);
    EXPECT_EQ(raw.text(query), "80");
    store->setInt("volume", 35);
    EXPECT_EQ(raw.text(query), "35");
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
    store->setInt("a", 1);
    sqlite3_busy_timeout(store->handle(), 1);
    {
        // Another writer holding the lock makes our writes fail, as a full disk would.
        Raw other(file());
        other.exec("BEGIN IMMEDIATE");
        store->setInt("a", 2);
        store->setInt("b", 3);
        EXPECT_EQ(store->getInt("a"), 2);
        EXPECT_TRUE(store->hasKey("b"));
        EXPECT_EQ(store->all(), (Pairs{{"a", 2}, {"b", 3}}));
        ASSERT_EQ(lines_.size(), 1u);  // one line for the whole run of failures
        EXPECT_NE(lines_[0].find("cannot save \"a\""), std::string::npos) << lines_[0];
        other.exec("ROLLBACK");
    }
    store->setInt("c", 4);
    EXPECT_EQ(lines_.size(), 2u);
    store.reset();
    EXPECT_EQ(open()->all(), (Pairs{{"a", 2}, {"b", 3}, {"c", 4}}));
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

using SqliteLeaderboardTest = SqliteStoreTest;

TEST_F(SqliteLeaderboardTest, EachSubmissionCountsAndTheBestStaysOnDisk) {
    {
        auto store = open();
        SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
        for (int64_t score : {int64_t(300), int64_t(120), int64_t(300), int64_t(5000000000)})
            board.submit("HighScore", score);
        EXPECT_EQ(board.best("HighScore"), 5000000000);
        EXPECT_EQ(board.submissions("HighScore"), 4);
        board.submit("Other", 9);  // not registered with the service
        EXPECT_EQ(board.best("Other"), 0);
        EXPECT_EQ(lines_.size(), 1u);
        // Committed at once: another connection sees it while the game runs.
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
}

TEST_F(SqliteLeaderboardTest, WithoutADatabaseTheBoardLivesInMemory) {
    writeFile(dir_ / "plain", "x");
    auto store = SqliteStore::open((dir_ / "plain").string());
    ASSERT_TRUE(store->inMemory());
    SqliteLeaderboard board(*store, {{"HighScore", "board-id"}});
    board.submit("HighScore", 40);
    board.submit("HighScore", 30);
    EXPECT_EQ(board.best("HighScore"), 40);
    EXPECT_EQ(board.submissions("HighScore"), 2);
}

}  // namespace
