/*
 * Keeps devices, submissions, bests and runs in PostgreSQL through libpq, for a single server or
 * for one server of a cluster. Reads and small writes borrow a connection from a pool and are
 * tried again once if it was lost; batches and claimed runs use connections of their own, because
 * their transactions span several calls to the database. Whole batches travel as array parameters
 * that SQL unnests into rows, so a batch costs a fixed number of round trips. The schema must be
 * migrated before such a connection opens, since each one prepares its statements against the
 * tables.
 */
#include "board/postgres_record.h"

#include <libpq-fe.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "board/boards.h"
#include "board/pool.h"

namespace board {

namespace {

// The one server's writer lock, held on a connection of its own.
constexpr const char* kWriterLock = "7455871330918270211";

// Entry v takes the schema from version v to v + 1, and migrate runs just the entries a database
// lacks. A change to the schema therefore goes in as a new entry at the end: an edit to an entry
// already applied would never reach that database. One entry may hold several statements, as it is
// sent as plain SQL without parameters.
const char* const kMigrations[] = {
    "CREATE TABLE devices (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " token_hash TEXT NOT NULL UNIQUE, name TEXT, created_at TIMESTAMPTZ NOT NULL DEFAULT now());"
    "CREATE TABLE bests (board TEXT NOT NULL, device BIGINT NOT NULL, score INTEGER NOT NULL,"
    " reached BIGINT NOT NULL, PRIMARY KEY (board, device));"
    "CREATE TABLE submissions (device BIGINT NOT NULL, id TEXT NOT NULL, board TEXT NOT NULL,"
    " score INTEGER NOT NULL, best INTEGER NOT NULL, rank BIGINT NOT NULL, total BIGINT NOT NULL,"
    " PRIMARY KEY (device, id));",
    "CREATE TABLE runs (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, device BIGINT NOT NULL,"
    " board TEXT NOT NULL, client_id TEXT NOT NULL, digest TEXT NOT NULL, bytes BYTEA NOT NULL,"
    " state TEXT NOT NULL, score INTEGER NOT NULL DEFAULT 0, reason TEXT NOT NULL DEFAULT '',"
    " created_at TIMESTAMPTZ NOT NULL DEFAULT now(), UNIQUE (device, client_id));"
    "CREATE INDEX runs_verifying ON runs (id) WHERE state = 'verifying';"
    "CREATE TABLE verified (board TEXT NOT NULL, device BIGINT NOT NULL, score INTEGER NOT NULL,"
    " reached BIGINT NOT NULL, run BIGINT NOT NULL, PRIMARY KEY (board, device));",
    // The cluster's servers take `reached` from here, each value once.
    "CREATE SEQUENCE reached;"
    "SELECT setval('reached', greatest(1, (SELECT max(reached) FROM bests),"
    " (SELECT max(reached) FROM verified)));",
};
// Follows the array's length, so adding an entry raises it. A database with a higher number is
// refused by migrate.
constexpr int kVersion = int(std::size(kMigrations));

// Writers committing side by side: PostgreSQL flushes their commits together,
// so one's flush no longer waits for another's.
constexpr size_t kWriters = 4;

struct Statement {
    const char* name;
    const char* sql;
};
// Prepared under these names on every connection Conn::open makes, and run by name. Parallel
// arrays unnest into one row per position, so they must be equally long. An INSERT with ON
// CONFLICT DO UPDATE may not touch the same row twice: c_raise groups its input for that reason,
// while put and finish need callers that pass each board and device pair once.
const Statement kStatements[] = {
    {"add_device", "INSERT INTO devices (token_hash) VALUES ($1) RETURNING id"},
    {"find_device", "SELECT id FROM devices WHERE token_hash = $1"},
    {"set_name", "UPDATE devices SET name = $2 WHERE id = $1"},
    {"names", "SELECT id, name FROM devices WHERE id = ANY ($1::bigint[]) AND name IS NOT NULL"},
    {"bests", "SELECT board, device, score, reached FROM bests"},
    {"known",
     "SELECT k.n, s.board, s.score, s.best, s.rank, s.total FROM submissions s"
     " JOIN unnest($1::bigint[], $2::text[]) WITH ORDINALITY AS k(device, id, n)"
     " ON s.device = k.device AND s.id = k.id"},
    // A batch's answers and the bests they raised, in one statement: one
    // round trip, one transaction, and a resent id (23505) writes nothing.
    {"put",
     "WITH answers AS (INSERT INTO submissions (device, id, board, score, best, rank, total)"
     " SELECT * FROM unnest($1::bigint[], $2::text[], $3::text[], $4::int[], $5::int[], $6::bigint[],"
     " $7::bigint[]))"
     " INSERT INTO bests (board, device, score, reached)"
     " SELECT * FROM unnest($8::text[], $9::bigint[], $10::int[], $11::bigint[])"
     " ON CONFLICT (board, device) DO UPDATE SET score = excluded.score, reached = excluded.reached"},
    {"ping", "SELECT 1"},
    // The cluster's writes: a best only rises, and an answer is kept once.
    // Both in one order on every server, so two batches (a resend through
    // another server, say) never wait on each other's keys in a cycle.
    {"c_submit",
     "INSERT INTO submissions (device, id, board, score, best, rank, total)"
     " SELECT d, i, b, s, 0, 0, 0 FROM unnest($1::bigint[], $2::text[], $3::text[], $4::int[]) AS k(d, i, b, "
     "s)"
     " ORDER BY d, i ON CONFLICT (device, id) DO NOTHING RETURNING device, id"},
    {"c_raise",
     "INSERT INTO bests (board, device, score, reached)"
     " SELECT b, d, s, nextval('reached') FROM (SELECT b, d, max(s) AS s"
     " FROM unnest($1::text[], $2::bigint[], $3::int[]) AS k(b, d, s) GROUP BY b, d ORDER BY b, d) AS t"
     " ON CONFLICT (board, device) DO UPDATE SET score = excluded.score, reached = excluded.reached"
     " WHERE bests.score < excluded.score RETURNING board, device, score, reached"},
    {"c_best",
     "UPDATE submissions s SET best = b.score FROM unnest($1::bigint[], $2::text[]) AS k(d, i), bests b"
     " WHERE s.device = k.d AND s.id = k.i AND b.board = s.board AND b.device = s.device"
     " RETURNING s.device, s.id, s.best"},
    {"c_ranks",
     "UPDATE submissions s SET rank = k.r, total = k.t"
     " FROM unnest($1::bigint[], $2::text[], $3::bigint[], $4::bigint[]) AS k(d, i, r, t)"
     " WHERE s.device = k.d AND s.id = k.i"},
    {"c_board_bests", "SELECT device, score, reached FROM bests WHERE board = $1"},
    {"c_board_verified", "SELECT device, score, reached, run FROM verified WHERE board = $1"},
    {"c_runs_of", "SELECT device, run FROM verified WHERE board = $1 AND device = ANY ($2::bigint[])"},
    {"c_claim",
     "SELECT id, device, board, client_id, digest, state, score, reason FROM runs"
     " WHERE state = 'verifying' ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED"},
    {"c_finish",
     "WITH verdict AS (UPDATE runs SET state = $2, score = $3, reason = $4 WHERE id = $1 AND state = "
     "'verifying')"
     " INSERT INTO verified (board, device, score, reached, run)"
     " SELECT b, $5, $3, nextval('reached'), $1 FROM unnest($6::text[]) AS k(b) ORDER BY b"
     " ON CONFLICT (board, device) DO UPDATE SET score = excluded.score, reached = excluded.reached,"
     " run = excluded.run WHERE verified.score < excluded.score RETURNING board, device, score, reached, "
     "run"},
    {"verified_bests", "SELECT board, device, score, reached, run FROM verified"},
    {"add_run",
     "INSERT INTO runs (device, board, client_id, digest, bytes, state)"
     " VALUES ($1, $2, $3, $4, $5, 'verifying') ON CONFLICT (device, client_id) DO NOTHING"},
    {"run_by_client",
     "SELECT id, device, board, client_id, digest, state, score, reason FROM runs"
     " WHERE device = $1 AND client_id = $2"},
    {"run", "SELECT id, device, board, client_id, digest, state, score, reason FROM runs WHERE id = $1"},
    {"run_bytes", "SELECT bytes FROM runs WHERE id = $1"},
    {"verifying", "SELECT id FROM runs WHERE state = 'verifying' ORDER BY id"},
    // A verdict and the verified bests it raised, in one statement.
    {"finish",
     "WITH verdict AS (UPDATE runs SET state = $2, score = $3, reason = $4 WHERE id = $1 AND state = "
     "'verifying')"
     " INSERT INTO verified (board, device, score, reached, run)"
     " SELECT * FROM unnest($5::text[], $6::bigint[], $7::int[], $8::bigint[], $9::bigint[])"
     " ON CONFLICT (board, device) DO UPDATE SET score = excluded.score, reached = excluded.reached,"
     " run = excluded.run"},
};

// A result, cleared when it goes.
struct Result {
    // May be null, when a query could not be sent or its answer came late. PQclear accepts null
    // and PQresultStatus calls it a fatal error, so ok() is false without a separate check.
    PGresult* r;
    explicit Result(PGresult* r) : r(r) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result(Result&& o) noexcept : r(o.release()) {}
    Result& operator=(Result&& o) noexcept {
        PQclear(r);
        r = o.release();
        return *this;
    }
    ~Result() { PQclear(r); }
    PGresult* release() {
        PGresult* out = r;
        r = nullptr;
        return out;
    }
    bool ok() const {
        // PGRES_SINGLE_TUPLE is what loadBests gets for each row while it streams.
        ExecStatusType s = PQresultStatus(r);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_SINGLE_TUPLE;
    }
    // Text of the cell, owned by the result: it must be copied before the result goes. SQL NULL
    // reads as an empty string.
    const char* at(int row, int col) const { return PQgetvalue(r, row, col); }
};

// libpq's messages end in a new line; one line each on standard error.
void say(const char* what, const char* why) {
    std::string text = why ? why : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "board: postgres: %s failed: %s\n", what, text.c_str());
}

// One libpq connection in one of two modes, chosen by wait_ when it is made. At 0, run and exec
// use libpq's blocking calls; above 0 they send the query and poll the socket up to a deadline.
// Not locked: one thread at a time may use it, which the pool's lease or a Writer's mutex ensures.
class Conn {
public:
    Conn(PGconn* c, std::chrono::milliseconds wait) : c_(c), wait_(wait) {}
    ~Conn() { PQfinish(c_); }
    PGconn* get() const { return c_; }
    // A late reply counts as a lost connection though libpq still reports it open, because that
    // reply could be taken for the next query's.
    bool bad() const { return lost_ || PQstatus(c_) != CONNECTION_OK; }

    // A connection with the service's time-outs; with `wait` above 0 no
    // reply is awaited longer than that, and one that is late closes it.
    static std::unique_ptr<Conn> connect(const std::string& url,
                                         std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        bool bounded = wait.count() > 0;
        // Ours first: the address's own settings, read after them, win.
        const char* keys[] = {"connect_timeout",     "tcp_user_timeout", "keepalives_idle",
                              "keepalives_interval", "keepalives_count", "options",
                              "application_name",    "dbname",           nullptr};
        // The keepalives give up on a silent peer after about idle + count x interval seconds: 1 +
        // 2 x 1 = 3 when bounded, 5 + 2 x 1 = 7 otherwise. tcp_user_timeout and statement_timeout
        // are in milliseconds. The url goes in as dbname, which libpq expands into its parts
        // because the last argument below is 1.
        const char* values[] = {"2",
                                bounded ? "1000" : "5000",
                                bounded ? "1" : "5",
                                "1",
                                "2",
                                "-c statement_timeout=5000 -c client_min_messages=warning",
                                "tembrilo-board",
                                url.c_str(),
                                nullptr};
        auto conn = std::make_unique<Conn>(
            bounded ? PQconnectStartParams(keys, values, 1) : PQconnectdbParams(keys, values, 1), wait);
        // PQconnectStartParams has only begun the connection; connected() must drive it to the end
        // before any query. The blocking call has finished by now and is judged by bad() below.
        if (bounded && !conn->connected()) {
            say("connect", PQstatus(conn->get()) == CONNECTION_BAD ? PQerrorMessage(conn->get())
                                                                   : "no answer within the time-out");
            return nullptr;
        }
        if (conn->bad()) {
            say("connect", PQerrorMessage(conn->get()));
            return nullptr;
        }
        return conn;
    }

    // connect(), with the service's statements prepared.
    static std::unique_ptr<Conn> open(const std::string& url,
                                      std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        auto conn = connect(url, wait);
        if (!conn) return nullptr;
        // One statement that cannot be prepared fails the whole connection, so a caller never
        // holds one on which a name is unknown.
        for (const Statement& s : kStatements) {
            Result r(PQprepare(conn->get(), s.name, s.sql, 0, nullptr));
            if (!r.ok()) {
                say(s.name, PQerrorMessage(conn->get()));
                return nullptr;
            }
        }
        return conn;
    }

    // Parameters go as null-terminated text and the server infers their types, so this cannot
    // carry raw bytes: addRun, which sends some, calls libpq itself. The pointers need to live
    // only until the call returns.
    Result run(const char* name, std::initializer_list<const char*> params) {
        std::vector<const char*> v(params);
        if (wait_.count() == 0)
            return Result(PQexecPrepared(c_, name, int(v.size()), v.data(), nullptr, nullptr, 0));
        if (!PQsendQueryPrepared(c_, name, int(v.size()), v.data(), nullptr, nullptr, 0))
            return Result(nullptr);
        return awaited();
    }
    bool exec(const char* sql) {
        // Both branches yield a result that may be null, and ok() below reads null as failure. A
        // string of several statements gives the last one's result, or the error that stopped it.
        Result r(wait_.count() == 0 ? PQexec(c_, sql) : PQsendQuery(c_, sql) ? awaited().release() : nullptr);
        if (!r.ok()) say(sql, PQerrorMessage(c_));
        return r.ok();
    }

    void setWait(std::chrono::milliseconds wait) {
        // Leaves a blocking connection alone: a wait above 0 there would switch it to the polled
        // mode.
        if (wait_.count() > 0) wait_ = wait;
    }
    // The last result of the query sent, awaited at most wait_ on the socket.
    Result awaitedResult() {
        // For queries sent by hand rather than through run(), such as one that wants its result in
        // binary. In blocking mode it reads until libpq has nothing more, as the next query
        // requires.
        if (wait_.count() > 0) return awaited();
        Result last(nullptr);
        while (PGresult* r = PQgetResult(c_)) last = Result(r);
        return last;
    }

private:
    // Drives a connection begun by PQconnectStartParams, waiting at most wait_
    // in all (libpq's own connect_timeout is two seconds at the least).
    bool connected() {
        auto deadline = std::chrono::steady_clock::now() + wait_;
        // libpq asks that a connection just begun be treated as if the last poll had said it wants
        // to write.
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (state != PGRES_POLLING_OK) {
            if (state == PGRES_POLLING_FAILED || PQstatus(c_) == CONNECTION_BAD) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The socket is asked for again each round, as libpq may open another one when it
            // moves on to the host's next address.
            pollfd p{PQsocket(c_), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
            state = PQconnectPoll(c_);
        }
        return true;
    }

    // Waits until libpq has a full result buffered, so the reads after the loop need not wait for
    // it. The deadline is set once and covers all rounds: after 400 ms of a 1000 ms wait, the next
    // poll gets at most 600.
    Result awaited() {
        auto deadline = std::chrono::steady_clock::now() + wait_;
        while (PQisBusy(c_)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{PQsocket(c_), POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
                // The query may still be running on the server. Marking the connection makes its
                // holder close it rather than send another query on it.
                lost_ = true;
                say("waiting for an answer", "no answer within the time-out");
                return Result(nullptr);
            }
            // The connection broke while reading. PQgetResult below then reports the error, so the
            // caller still sees a failed result.
            if (!PQconsumeInput(c_)) break;
        }
        // libpq accepts no new query until PQgetResult has returned null, so the results are
        // drained and the last is kept.
        Result last(nullptr);
        while (PGresult* r = PQgetResult(c_)) last = Result(r);
        return last;
    }

    PGconn* c_;
    std::chrono::milliseconds wait_;
    bool lost_ = false;  // a reply came late: what the connection reads next is unknown
};

// An array literal of text elements, each quoted.
std::string textArray(const std::vector<std::string_view>& items) {
    // The items a"b and c,d become {"a\"b","c,d"}. Inside quotes a comma, a brace or the word NULL
    // is plain text, so a quote and a backslash are the characters that need escaping. No items
    // give {}, which unnests into no rows.
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Numbers need no quotes: 3 and 5 become {3,5}. An empty list gives {}, which unnest and ANY
// accept and which yields no rows.
template <class T>
std::string numberArray(const std::vector<T>& items) {
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(items[i]);
    }
    return out + "}";
}

// Bests as a statement's array parameters, a column each.
struct BestArrays {
    std::string boards, devices, scores, reached, runs;
};
// Position n of each string belongs to rows[n], and unnest pairs them up again by position. A
// board is stored by its name, so each row's board must be a valid index into kBoards.
BestArrays bestArrays(const std::vector<BestRow>& rows) {
    std::vector<std::string_view> boards;
    std::vector<int64_t> devices, reached, runs;
    std::vector<int32_t> scores;
    for (const BestRow& b : rows) {
        boards.push_back(kBoards[size_t(b.board)]);
        devices.push_back(b.device);
        scores.push_back(b.score);
        reached.push_back(b.reached);
        runs.push_back(b.run);
    }
    return {textArray(boards), numberArray(devices), numberArray(scores), numberArray(reached),
            numberArray(runs)};
}

// A best from the columns board, device, score, reached and, when the
// result has it, run; without the board column when `board` is given.
BestRow bestRow(const Result& r, int row, std::optional<int> board = std::nullopt) {
    // The column where device stands. Without a board column the fields are 0 device, 1 score, 2
    // reached, 3 run; with one, each moves up by 1.
    int c = board ? 0 : 1;
    BestRow b{board ? *board : boardIndex(r.at(row, 0)), std::atoll(r.at(row, c)),
              int32_t(std::atol(r.at(row, c + 1))), std::atoll(r.at(row, c + 2))};
    // With the board column c is 1, so a fifth field must exist for a run to be read. c_raise
    // returns four and leaves run at its default, c_finish returns five.
    if (PQnfields(r.r) > c + 3) b.run = std::atoll(r.at(row, c + 3));
    return b;
}

// A run from the columns id, device, board, client_id, digest, state, score, reason.
RunRow runRow(const Result& r, int row) {
    // Columns are read by position: the select lists of run, run_by_client and c_claim must keep
    // this order.
    return {std::atoll(r.at(row, 0)),
            std::atoll(r.at(row, 1)),
            boardIndex(r.at(row, 2)),
            r.at(row, 3),
            r.at(row, 4),
            runStateOf(r.at(row, 5)),
            int32_t(std::atol(r.at(row, 6))),
            r.at(row, 7)};
}

// Brings the schema to kVersion in one transaction. PostgreSQL rolls back table changes too, so a
// step that fails leaves the database at the version it had. On a database already up to date it
// changes no version and commits, which also frees the lock.
bool migrate(Conn& c) {
    if (!c.exec("BEGIN")) return false;
    // Servers starting at once migrate one after the other.
    Result lock(PQexec(c.get(), "SELECT pg_advisory_xact_lock(7455871330918270212)"));
    bool ok = lock.ok() && c.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    // -1 stands for a version that could not be read and ends in the rollback below; a new
    // database reads 0 through coalesce.
    int version = -1;
    if (ok) {
        Result r(PQexec(c.get(), "SELECT coalesce(max(version), 0) FROM schema_version"));
        if (r.ok() && PQntuples(r.r) == 1) version = std::atoi(r.at(0, 0));
    }
    if (version < 0 || version > kVersion) {
        if (version > kVersion)
            std::fprintf(stderr, "board: postgres: schema version %d is newer than this server's (%d)\n",
                         version, kVersion);
        c.exec("ROLLBACK");
        return false;
    }
    // At version 1 with three entries this runs kMigrations[1] and kMigrations[2]. The first
    // failure stops the loop.
    for (int v = version; ok && v < kVersion; ++v) ok = c.exec(kMigrations[v]);
    if (ok && version < kVersion) {
        std::string v = std::to_string(kVersion);
        const char* params[] = {v.c_str()};
        // The table holds one row, the current version, replaced here in the same transaction as
        // the steps it records.
        Result d(PQexec(c.get(), "DELETE FROM schema_version"));
        Result i(PQexecParams(c.get(), "INSERT INTO schema_version VALUES ($1)", 1, nullptr, params, nullptr,
                              nullptr, 0));
        ok = d.ok() && i.ok();
    }
    if (ok && c.exec("COMMIT")) return true;
    c.exec("ROLLBACK");
    return false;
}

// A cluster's server waits this long at most for any one answer.
constexpr auto kClusterWait = std::chrono::milliseconds(1000);
constexpr auto kBoardWait = std::chrono::milliseconds(30000);

// Pool connections serve calls any thread may make. writers_ and claims_ are slots, each with its
// own connection and mutex, so different slots work side by side while calls on one slot follow
// each other. In single-server mode a slot connects only while this server holds the writer lock;
// in a cluster there is no such lock, and the SQL itself settles races between servers.
class PostgresRecord final : public ClusterRecord {
public:
    // `claimers` above 0: a cluster's server, with no writer lock and bounded waits.
    PostgresRecord(std::string url, size_t readers, bool clustered, size_t claimers = 0)
        : url_(std::move(url)),
          wait_(clustered ? kClusterWait : std::chrono::milliseconds(0)),
          clustered_(clustered),
          pool_(readers, [this] { return Conn::open(url_, wait_); }),
          claims_(claimers) {}

    const char* kind() const override { return "postgres"; }

    bool ping() override {
        return withConn("ping", [&](Conn& c) { return c.run("ping", {}).ok(); });
    }

    std::optional<int64_t> addDevice(const std::string& hash) override {
        std::optional<int64_t> id;
        withConn("add_device", [&](Conn& c) {
            Result r = c.run("add_device", {hash.c_str()});
            if (r.ok() && PQntuples(r.r) == 1) id = std::atoll(r.at(0, 0));
            return r.ok();
        });
        return id;
    }

    bool findDevice(const std::string& hash, int64_t& device) override {
        return withConn("find_device", [&](Conn& c) {
            Result r = c.run("find_device", {hash.c_str()});
            // No such device is a successful answer with device at 0; only a failed query returns
            // false. Leaderboard::authenticate turns the first into 401 and the second into 503.
            device = r.ok() && PQntuples(r.r) == 1 ? std::atoll(r.at(0, 0)) : 0;
            return r.ok();
        });
    }

    // An id without a row updates nothing and still returns true.
    bool setName(int64_t device, const std::string& name) override {
        std::string id = std::to_string(device);
        return withConn("set_name", [&](Conn& c) {
            return c.run("set_name", {id.c_str(), name.c_str()}).ok();
        });
    }

    bool names(const std::vector<int64_t>& devices, std::unordered_map<int64_t, std::string>& out) override {
        std::string ids = numberArray(devices);
        return withConn("names", [&](Conn& c) {
            Result r = c.run("names", {ids.c_str()});
            // The query skips devices that never set a name, so they are missing from `out` and
            // the caller must supply a default.
            for (int i = 0; r.ok() && i < PQntuples(r.r); ++i) out[std::atoll(r.at(i, 0))] = r.at(i, 1);
            return r.ok();
        });
    }

    size_t writers() const override { return kWriters; }

    bool addRun(const RunRow& run, const std::string& bytes, RunRow& out, bool& added) override {
        std::string device = std::to_string(run.device);
        std::string board(kBoards[size_t(run.board)]);
        return withConn("add_run", [&](Conn& c) {
            const char* values[] = {device.c_str(), board.c_str(), run.clientId.c_str(), run.digest.c_str(),
                                    bytes.data()};
            // Only the last parameter is binary, and only it needs a length: a replay may contain
            // zero bytes, so it cannot end at the first one. libpq ignores the lengths of text
            // parameters.
            const int lengths[] = {0, 0, 0, 0, int(bytes.size())};
            const int formats[] = {0, 0, 0, 0, 1};
            Result r(PQexecPrepared(c.get(), "add_run", 5, values, lengths, formats, 0));
            if (!r.ok()) return false;
            // The insert touches one row, or none when the device already used this client id.
            // Either way the row is read back next, so `out` shows what is stored and not what was
            // sent.
            added = std::string_view(PQcmdTuples(r.r)) == "1";
            Result found = c.run("run_by_client", {device.c_str(), run.clientId.c_str()});
            if (!found.ok() || PQntuples(found.r) != 1) return false;
            out = runRow(found, 0);
            return true;
        });
    }

    bool findRun(int64_t id, RunRow& out, bool& found, std::string* bytes) override {
        std::string key = std::to_string(id);
        return withConn("run", [&](Conn& c) {
            Result r = c.run("run", {key.c_str()});
            if (!r.ok()) return false;
            // A missing run is a successful read with `found` false; the return value speaks only
            // for the database.
            found = PQntuples(r.r) == 1;
            if (!found) return true;
            out = runRow(r, 0);
            if (!bytes) return true;
            // The bytes in binary, as they were sent.
            const char* values[] = {key.c_str()};
            // The last argument asks for the result in binary. In text form a BYTEA would arrive
            // escaped and have to be decoded.
            Result b(PQexecPrepared(c.get(), "run_bytes", 1, values, nullptr, nullptr, 1));
            if (!b.ok() || PQntuples(b.r) != 1) return false;
            bytes->assign(PQgetvalue(b.r, 0, 0), size_t(PQgetlength(b.r, 0, 0)));
            return true;
        });
    }

    bool verifyingRuns(std::vector<int64_t>& out) override {
        return withConn("verifying", [&](Conn& c) {
            Result r = c.run("verifying", {});
            for (int i = 0; r.ok() && i < PQntuples(r.r); ++i) out.push_back(std::atoll(r.at(i, 0)));
            return r.ok();
        });
    }

    // Stores the verdict and the bests the caller has already judged higher: unlike c_finish, this
    // statement compares no scores and overwrites what is there. The bests' `reached` values come
    // from the caller too. The run's row changes only while it is still verifying.
    bool finishRun(const RunRow& run, const std::vector<BestRow>& raised) override {
        BestArrays b = bestArrays(raised);
        std::string id = std::to_string(run.id), score = std::to_string(run.score);
        return withConn("finish", [&](Conn& c) {
            return c
                .run("finish", {id.c_str(), runStateName(run.state), score.c_str(), run.reason.c_str(),
                                b.boards.c_str(), b.devices.c_str(), b.scores.c_str(), b.reached.c_str(),
                                b.runs.c_str()})
                .ok();
        });
    }

    // Calls `each` first for every best, then for every verified best, which the caller can tell
    // apart by their run. The first writer's mutex is held throughout, so `each` must not call
    // anything that uses that writer. A false return may come after some rows were already handed
    // over.
    bool loadBests(const std::function<void(const BestRow&)>& each) override {
        Writer& w = writers_[0];
        std::lock_guard lock(w.mutex);
        if (!writerReady(w)) return false;
        PGconn* c = w.conn->get();
        // Single-row mode hands rows over as they arrive, so the whole table is never held in
        // memory at once.
        if (!PQsendQueryPrepared(c, "bests", 0, nullptr, nullptr, nullptr, 0) || !PQsetSingleRowMode(c)) {
            say("reading the bests", PQerrorMessage(c));
            return false;
        }
        bool ok = true;
        // Runs until null even after an error, because libpq takes no other query before that.
        // Only the first error is printed. A last result without rows ends a good read, hence the
        // inner loop over PQntuples.
        while (PGresult* raw = PQgetResult(c)) {
            Result r(raw);
            if (!r.ok()) {
                if (ok) say("reading the bests", PQerrorMessage(c));
                ok = false;
                continue;
            }
            for (int i = 0; i < PQntuples(r.r); ++i)
                if (BestRow b = bestRow(r, i); b.board >= 0) each(b);
        }
        if (!ok) {
            dropWriter(w);
            return false;
        }
        Result v = w.conn->run("verified_bests", {});
        if (!v.ok()) return writerFailed(w, "reading the verified bests");
        for (int i = 0; i < PQntuples(v.r); ++i)
            if (BestRow b = bestRow(v, i); b.board >= 0) each(b);
        return true;
    }

    bool knownSubmissions(size_t writer, const std::vector<std::pair<int64_t, std::string>>& keys,
                          std::vector<std::optional<Answer>>& out) override {
        Writer& w = writers_[writer];
        std::lock_guard lock(w.mutex);
        // Sized before anything can fail, so out[n] exists for every key. An entry left empty is a
        // submission not seen before.
        out.assign(keys.size(), std::nullopt);
        if (!writerReady(w)) return false;
        std::vector<int64_t> devices;
        std::vector<std::string_view> ids;
        for (const auto& [d, id] : keys) {
            devices.push_back(d);
            ids.push_back(id);
        }
        std::string d = numberArray(devices), i = textArray(ids);
        Result r = w.conn->run("known", {d.c_str(), i.c_str()});
        if (!r.ok()) return writerFailed(w, "reading submissions");
        for (int row = 0; row < PQntuples(r.r); ++row) {
            // WITH ORDINALITY counts from 1, so the row for keys[0] arrives with n = 1. Rows come
            // in no set order, and this number is what ties each to its key.
            size_t n = size_t(std::atoll(r.at(row, 0))) - 1;
            if (n < out.size())
                out[n] = Answer{boardIndex(r.at(row, 1)), int32_t(std::atol(r.at(row, 2))),
                                int32_t(std::atol(r.at(row, 3))), std::atoll(r.at(row, 4)),
                                std::atoll(r.at(row, 5))};
        }
        return true;
    }

    // Writes a batch whose ranks and bests were already worked out by the caller. Resent means
    // that an id in it was stored before and nothing of the batch was written, so the caller can
    // look up the known ones and try again with the rest.
    Commit commit(size_t writer, const std::vector<Submitted>& answers,
                  const std::vector<BestRow>& bests) override {
        Writer& w = writers_[writer];
        std::lock_guard lock(w.mutex);
        if (!writerReady(w)) return Commit::Failed;
        std::vector<int64_t> devices, ranks, totals;
        std::vector<std::string_view> ids, boards;
        std::vector<int32_t> scores, best;
        for (const Submitted& a : answers) {
            devices.push_back(a.device);
            ids.push_back(a.id);
            boards.push_back(kBoards[size_t(a.answer.board)]);
            scores.push_back(a.answer.score);
            best.push_back(a.answer.best);
            ranks.push_back(a.answer.rank);
            totals.push_back(a.answer.total);
        }
        std::string s1 = numberArray(devices), s2 = textArray(ids), s3 = textArray(boards),
                    s4 = numberArray(scores), s5 = numberArray(best), s6 = numberArray(ranks),
                    s7 = numberArray(totals);
        BestArrays b = bestArrays(bests);
        // Committed, and flushed, before it is answered: outside a transaction
        // block one statement is its own transaction.
        Result r = w.conn->run(
            "put", {s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), s5.c_str(), s6.c_str(), s7.c_str(),
                    b.boards.c_str(), b.devices.c_str(), b.scores.c_str(), b.reached.c_str()});
        if (r.ok()) return Commit::Done;
        // Null when there is no result at all, as after a failed send, which then counts as an
        // ordinary failure.
        const char* state = PQresultErrorField(r.r, PG_DIAG_SQLSTATE);
        // The connection is kept: the failed statement was its own transaction, so nothing is left
        // open on it.
        if (state && std::string(state) == "23505") return Commit::Resent;
        writerFailed(w, "committing");
        return Commit::Failed;
    }

    // Stores a batch in one transaction and reports which entries were new. c_submit keeps the
    // unseen ones, c_raise lifts the bests those beat, and c_best writes the resulting best into
    // each new answer. Entries sent before get their stored answer after the commit. New answers
    // leave with rank and total 0, to be filled in through keepRanks. On false, `out` and `raised`
    // may be partly filled and must not be used.
    bool submitAll(size_t writer, const std::vector<Sent>& sent, std::vector<SentOutcome>& out,
                   std::vector<BestRow>& raised) override {
        Writer& w = writers_[writer];
        std::lock_guard lock(w.mutex);
        out.assign(sent.size(), {});
        raised.clear();
        if (!writerReady(w)) return false;
        std::vector<int64_t> devices;
        std::vector<std::string_view> ids, boards;
        std::vector<int32_t> scores;
        for (const Sent& x : sent) {
            devices.push_back(x.device);
            ids.push_back(x.id);
            boards.push_back(kBoards[size_t(x.board)]);
            scores.push_back(x.score);
        }
        std::string d = numberArray(devices), i = textArray(ids), b = textArray(boards),
                    sc = numberArray(scores);
        if (!w.conn->exec("BEGIN")) return writerFailed(w, "beginning");
        // Returns only the rows it inserted; an id already stored is skipped without an error, so
        // a resend does not undo the rest of the batch.
        Result fresh = w.conn->run("c_submit", {d.c_str(), i.c_str(), b.c_str(), sc.c_str()});
        if (!fresh.ok()) return writerFailed(w, "keeping submissions");
        // Returned rows carry device and id but no position, and this leads from those back to the
        // entry in `sent`.
        std::map<std::pair<int64_t, std::string>, size_t> at;
        for (size_t n = 0; n < sent.size(); ++n) at[{sent[n].device, sent[n].id}] = n;
        std::vector<size_t> news;
        for (int row = 0; row < PQntuples(fresh.r); ++row)
            news.push_back(at.at({std::atoll(fresh.at(row, 0)), fresh.at(row, 1)}));
        // Only new submissions may raise a best. A batch of nothing but resends skips to the
        // commit.
        if (!news.empty()) {
            std::vector<int64_t> nd;
            std::vector<std::string_view> ni, nb;
            std::vector<int32_t> ns;
            for (size_t n : news) {
                nd.push_back(sent[n].device);
                ni.push_back(sent[n].id);
                nb.push_back(boards[n]);
                ns.push_back(sent[n].score);
            }
            std::string s1 = textArray(nb), s2 = numberArray(nd), s3 = numberArray(ns), s4 = textArray(ni);
            // With a stored best of 900 and new scores 950 and 920 from one owner, max(s) is 950
            // and one raised row comes back. With 800 alone the WHERE fails and none does. Either
            // way the row stays locked until the commit, so no other server can move that best
            // before c_best reads it.
            Result up = w.conn->run("c_raise", {s1.c_str(), s2.c_str(), s3.c_str()});
            if (!up.ok()) return writerFailed(w, "raising bests");
            for (int row = 0; row < PQntuples(up.r); ++row) raised.push_back(bestRow(up, row));
            // A statement of its own because one statement does not see rows changed by another
            // part of itself. In the example above both answers get best 950.
            Result best = w.conn->run("c_best", {s2.c_str(), s4.c_str()});
            if (!best.ok()) return writerFailed(w, "keeping the bests answered");
            for (int row = 0; row < PQntuples(best.r); ++row) {
                size_t n = at.at({std::atoll(best.at(row, 0)), best.at(row, 1)});
                out[n].fresh = true;
                out[n].answer = {sent[n].board, sent[n].score, int32_t(std::atol(best.at(row, 2))), 0, 0};
            }
        }
        if (!w.conn->exec("COMMIT")) return writerFailed(w, "committing");
        // Every entry was new, so no first answers have to be fetched.
        if (news.size() == sent.size()) return true;
        // Those sent before: their first answers, committed already.
        Result r = w.conn->run("known", {d.c_str(), i.c_str()});
        if (!r.ok()) return writerFailed(w, "reading submissions");
        for (int row = 0; row < PQntuples(r.r); ++row) {
            size_t n = size_t(std::atoll(r.at(row, 0))) - 1;
            // `known` finds the whole batch, the new entries included; those already have their
            // answer.
            if (n < out.size() && !out[n].fresh)
                out[n].answer = Answer{boardIndex(r.at(row, 1)), int32_t(std::atol(r.at(row, 2))),
                                       int32_t(std::atol(r.at(row, 3))), std::atoll(r.at(row, 4)),
                                       std::atoll(r.at(row, 5))};
        }
        return true;
    }

    // Completes answers that submitAll stored with rank and total 0, once the ranks are known. It
    // finds each row by device and id and leaves score and best alone.
    bool keepRanks(size_t writer, const std::vector<Submitted>& answers) override {
        Writer& w = writers_[writer];
        std::lock_guard lock(w.mutex);
        // Saves a transaction that would change nothing.
        if (answers.empty()) return true;
        if (!writerReady(w)) return false;
        std::vector<int64_t> devices, ranks, totals;
        std::vector<std::string_view> ids;
        for (const Submitted& a : answers) {
            devices.push_back(a.device);
            ids.push_back(a.id);
            ranks.push_back(a.answer.rank);
            totals.push_back(a.answer.total);
        }
        std::string s1 = numberArray(devices), s2 = textArray(ids), s3 = numberArray(ranks),
                    s4 = numberArray(totals);
        // Not flushed on its own: a lost rank is read from the board again.
        if (!w.conn->exec("BEGIN") || !w.conn->exec("SET LOCAL synchronous_commit = off"))
            return writerFailed(w, "keeping ranks");
        Result r = w.conn->run("c_ranks", {s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str()});
        if (!r.ok() || !w.conn->exec("COMMIT")) return writerFailed(w, "keeping ranks");
        return true;
    }

    // Hands over every best of one board, then every verified one. Both results are read in full
    // before the first call of `each`, so when withConn tries again after a lost connection no row
    // is delivered twice.
    bool boardBests(int board, const std::function<void(const BestRow&)>& each) override {
        std::string name(kBoards[size_t(board)]);
        return withConn("board_bests", [&](Conn& c) {
            // A large board's rows take longer than one answer's wait.
            c.setWait(kBoardWait);
            Result p = c.run("c_board_bests", {name.c_str()});
            Result v = c.run("c_board_verified", {name.c_str()});
            // Set back before the results are looked at: on every path the connection returns to
            // the pool with its usual wait.
            c.setWait(kClusterWait);
            if (!p.ok() || !v.ok()) return false;
            for (int i = 0; i < PQntuples(p.r); ++i) each(bestRow(p, i, board));
            for (int i = 0; i < PQntuples(v.r); ++i) each(bestRow(v, i, board));
            return true;
        });
    }

    bool verifiedRuns(int board, const std::vector<int64_t>& devices,
                      std::unordered_map<int64_t, int64_t>& out) override {
        std::string name(kBoards[size_t(board)]), ids = numberArray(devices);
        return withConn("verified_runs", [&](Conn& c) {
            Result r = c.run("c_runs_of", {name.c_str(), ids.c_str()});
            // Owners without a verified best on this board are missing from `out`.
            for (int i = 0; r.ok() && i < PQntuples(r.r); ++i)
                out[std::atoll(r.at(i, 0))] = std::atoll(r.at(i, 1));
            return r.ok();
        });
    }

    size_t claimers() const override { return claims_.size(); }

    // Leaves its transaction open when it finds a run: the row lock taken by c_claim is the claim,
    // and it lasts only as long as the transaction. Each claim must end in finishClaim or
    // releaseClaim on the same slot before the slot claims again. True with `found` false means no
    // run is free to take.
    bool claimRun(size_t slot, RunRow& run, std::string& bytes, bool& found) override {
        Writer& w = claims_[slot];
        std::lock_guard lock(w.mutex);
        found = false;
        if (!writerReady(w)) return false;
        if (!w.conn->exec("BEGIN")) return writerFailed(w, "claiming a run");
        Result r = w.conn->run("c_claim", {});
        if (!r.ok()) return writerFailed(w, "claiming a run");
        // Nothing locked, so the transaction ends here and does not sit open between polls.
        if (PQntuples(r.r) == 0) return w.conn->exec("COMMIT") || writerFailed(w, "claiming a run");
        run = runRow(r, 0);
        std::string key = std::to_string(run.id);
        const char* values[] = {key.c_str()};
        // The bytes in binary, as they were sent; a claim's wait is bounded like the rest.
        if (!PQsendQueryPrepared(w.conn->get(), "run_bytes", 1, values, nullptr, nullptr, 1))
            return writerFailed(w, "reading a run");
        Result b = w.conn->awaitedResult();
        // Dropping the connection on failure also frees the row lock, so the run can be claimed
        // again.
        if (!b.ok() || PQntuples(b.r) != 1) return writerFailed(w, "reading a run");
        bytes.assign(PQgetvalue(b.r, 0, 0), size_t(PQgetlength(b.r, 0, 0)));
        found = true;
        return true;
    }

    // Ends a claim by writing its verdict in the transaction that claimRun opened, so the verdict
    // and the release of the lock take effect together. `raised` receives the verified bests that
    // rose.
    bool finishClaim(size_t slot, const RunRow& verdict, std::vector<BestRow>& raised) override {
        Writer& w = claims_[slot];
        std::lock_guard lock(w.mutex);
        raised.clear();
        // No reconnecting here, unlike the other calls: a new connection would not hold the lock,
        // and another server may have taken the run meanwhile.
        if (!w.conn || w.conn->bad()) return false;  // the claim went with its connection
        std::vector<std::string_view> boards;
        // A verified run counts on its song's board and on the high score board. Any other verdict
        // leaves the list empty, so c_finish updates the run and inserts nothing.
        if (verdict.state == RunState::verified)
            boards = {kBoards[size_t(verdict.board)], kBoards[kHighScoreBoard]};
        std::string id = std::to_string(verdict.id), score = std::to_string(verdict.score),
                    device = std::to_string(verdict.device), b = textArray(boards);
        Result r = w.conn->run("c_finish", {id.c_str(), runStateName(verdict.state), score.c_str(),
                                            verdict.reason.c_str(), device.c_str(), b.c_str()});
        if (!r.ok()) return writerFailed(w, "keeping a verdict");
        // Only boards where the score beat the verified best come back: a 500 against 300 on the
        // song's board and 800 on the high score board returns the first alone.
        for (int row = 0; row < PQntuples(r.r); ++row) raised.push_back(bestRow(r, row));
        if (!w.conn->exec("COMMIT")) return writerFailed(w, "committing a verdict");
        return true;
    }

    void releaseClaim(size_t slot) override {
        Writer& w = claims_[slot];
        std::lock_guard lock(w.mutex);
        // Rolls back and closes. The run is still marked verifying, so the next claim, from here
        // or from another server, can take it.
        dropWriter(w);
    }

private:
    // Runs `f` on a pooled connection; after a lost connection (the database
    // restarted, say), once more on a fresh one.
    template <class F>
    bool withConn(const char* what, F f) {
        // `f` may run twice, so it must leave its outputs alone or overwrite them when it fails. A
        // refusal by the server on a sound connection, such as a violated constraint, is not tried
        // again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto c = pool_.acquire();
            if (!c) return false;
            if (f(*c)) return true;
            bool lost = c->bad();
            // Silent on a first loss, since the second attempt usually settles it.
            if (!lost || attempt == 1) say(what, PQerrorMessage(c->get()));
            // Also closes the pool's idle connections, which a restart will have broken as well,
            // so the second attempt does not pick up another dead one.
            c.discard();
            if (!lost) return false;
        }
        return false;
    }

    // One slot's connection, for a batch writer or for a verifier's claim. It holds a mutex and so
    // cannot be moved, which is why claims_ gets its full size at construction and never grows.
    struct Writer {
        std::mutex mutex;  // the connection: its writer's thread, and start's load on the first
        std::unique_ptr<Conn> conn;
        std::chrono::steady_clock::time_point retryAt;
    };

    // The writer's connection, opened when needed, at most once a second
    // after a failure; only while this server holds the writer lock.
    bool writerReady(Writer& w) {
        // The usual path: no query is spent on checking, and a connection that dies unnoticed is
        // found by the statement that fails on it.
        if (w.conn && !w.conn->bad()) return true;
        w.conn.reset();
        auto now = std::chrono::steady_clock::now();
        if (now < w.retryAt) return false;
        // Set before the attempt, so success and failure both count. A connection lost within a
        // second of being opened is not replaced until that second is over, and calls until then
        // fail at once.
        w.retryAt = now + std::chrono::seconds(1);
        if (!clustered_ && !lockHeld()) return false;
        w.conn = Conn::open(url_, wait_);
        return bool(w.conn);
    }
    // Checked whenever a writer connects: the lock goes with its connection.
    bool lockHeld() {
        // All writers share one lock connection and may reconnect at the same time. Without this
        // mutex two of them could each open a session, and the second would find the lock taken by
        // its own server.
        std::lock_guard lock(lockMutex_);
        if (lock_ && lock_->bad()) lock_.reset();
        // An advisory lock taken this way belongs to the session, so a session that still answers
        // still holds it.
        if (lock_ && Result(PQexec(lock_->get(), "SELECT 1")).ok()) return true;
        lock_ = Conn::connect(url_);
        if (!lock_) return false;
        // The try form answers at once instead of waiting for the other server to let go. It is
        // asked again on a writer's next attempt, so a standby takes over once the holder's
        // session has ended.
        std::string sql = std::string("SELECT pg_try_advisory_lock(") + kWriterLock + ")";
        Result r(PQexec(lock_->get(), sql.c_str()));
        // A boolean arrives as t or f in text form.
        if (!r.ok() || std::string(r.at(0, 0)) != "t") {
            std::fputs("board: postgres: another server is writing to this database\n", stderr);
            lock_.reset();
            return false;
        }
        return true;
    }
    bool writerFailed(Writer& w, const char* what) {
        // Read before the connection is dropped, as the message belongs to it.
        say(what, PQerrorMessage(w.conn->get()));
        dropWriter(w);
        return false;
    }
    void dropWriter(Writer& w) {
        // Ends an open transaction at once and with it its locks. On a broken connection nothing
        // can be sent, and the server rolls back when it notices the session is gone.
        if (w.conn && !w.conn->bad()) w.conn->exec("ROLLBACK");
        w.conn.reset();
    }

    std::string url_;
    const std::chrono::milliseconds wait_;
    const bool clustered_;
    Pool<Conn> pool_;
    std::array<Writer, kWriters> writers_;
    std::vector<Writer> claims_;  // a verifier's each: its transaction holds the run's row lock
    std::mutex lockMutex_;
    std::unique_ptr<Conn> lock_;  // holds the writer lock
};

}  // namespace

// Migrates on a connection that closes on return, then builds the record. The writer lock is not
// taken here but when a writer first connects, so opening succeeds even while another server is
// writing. Null when the database cannot be reached or its schema is not usable.
std::unique_ptr<Record> openPostgres(const std::string& url, size_t readers) {
    std::unique_ptr<Conn> c = Conn::connect(url);
    if (!c || !migrate(*c)) return nullptr;
    return std::make_unique<PostgresRecord>(url, readers, false);
}

// As openPostgres, with bounded waits and one claim slot for each of `claimers`.
std::unique_ptr<ClusterRecord> openPostgresCluster(const std::string& url, size_t readers, size_t claimers) {
    std::unique_ptr<Conn> c = Conn::connect(url, kClusterWait);
    if (!c || !migrate(*c)) return nullptr;
    return std::make_unique<PostgresRecord>(url, readers, true, claimers);
}

}  // namespace board
