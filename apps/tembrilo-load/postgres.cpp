/*
 * Reads back what a database keeps for a set of devices, and fills a board with generated rows,
 * both through libpq. Each public function opens its own connection, which closes when it returns,
 * and reports failure as false with libpq's message in `why`. Reading turns the device ids into
 * one array literal and passes it to a SELECT per table, all inside one read-only transaction.
 * Loading is a single statement, so it needs no explicit transaction.
 */
#include "apps/tembrilo-load/postgres.h"

#include <cstdlib>
#include <memory>

#include <libpq-fe.h>

namespace load {

namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// A null Connection is the sign of failure. The message belongs to the connection, so it is copied
// into `why` before the reset frees it.
Connection connect(const std::string& url, std::string& why) {
    Connection c(PQconnectdb(url.c_str()), &PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK) {
        why = PQerrorMessage(c.get());
        c.reset();
    }
    return c;
}

// Runs `sql` with the devices as its one array parameter.
Result query(PGconn* c, const char* sql, const std::string& devices, std::string& why) {
    const char* values[] = {devices.c_str()};
    // Null lengths and formats send the parameter as text, and the final 0 asks for text results,
    // which is what `number` parses.
    Result r(PQexecParams(c, sql, 1, nullptr, values, nullptr, nullptr, 0), &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        why = PQerrorMessage(c);
        r.reset();
    }
    return r;
}

// An SQL NULL comes back from libpq as an empty string and so reads as 0.
int64_t number(PGresult* r, int row, int column) {
    return std::strtoll(PQgetvalue(r, row, column), nullptr, 10);
}

// Builds a PostgreSQL array literal: 7 and 12 give "{7,12," in the loop, then "{7,12}". With no
// devices the size is 1, so the brace is kept and the result is "{}", which matches no row.
std::string arrayOf(const std::vector<int64_t>& devices) {
    std::string text = "{";
    for (int64_t d : devices) text += std::to_string(d) + ",";
    if (text.size() > 1) text.pop_back();
    return text + "}";
}

bool readBests(PGconn* c, const char* table, const std::string& devices, std::map<BoardDevice, int32_t>& out,
               std::string& why) {
    // A parameter cannot stand for a table name, so `table` is pasted into the text and must be a
    // constant of the code, as both callers pass. The ids still go in as $1.
    std::string sql =
        std::string("SELECT board, device, score FROM ") + table + " WHERE device = ANY($1::bigint[])";
    Result r = query(c, sql.c_str(), devices, why);
    if (!r) return false;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out[{PQgetvalue(r.get(), i, 0), number(r.get(), i, 1)}] = int32_t(number(r.get(), i, 2));
    return true;
}

}  // namespace

// `out` is added to, not cleared, and a failure part way leaves the tables already read in it.
bool readStored(const std::string& url, const std::vector<int64_t>& devices, StoredState& out,
                std::string& why) {
    Connection c = connect(url, why);
    if (!c) return false;
    // One snapshot for every table: a verdict committed between two reads would
    // show its run verified and its verified best missing.
    Result begin(PQexec(c.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"), &PQclear);
    // No COMMIT follows: the transaction only reads, and closing the connection ends it.
    if (PQresultStatus(begin.get()) != PGRES_COMMAND_OK) return why = PQerrorMessage(c.get()), false;
    std::string ids = arrayOf(devices);
    if (!readBests(c.get(), "bests", ids, out.bests, why) ||
        !readBests(c.get(), "verified", ids, out.verified, why))
        return false;
    Result s = query(
        c.get(), "SELECT device, id, board, score, best FROM submissions WHERE device = ANY($1::bigint[])",
        ids, why);
    if (!s) return false;
    for (int i = 0; i < PQntuples(s.get()); ++i)
        out.submissions.push_back({number(s.get(), i, 0), PQgetvalue(s.get(), i, 1),
                                   PQgetvalue(s.get(), i, 2), int32_t(number(s.get(), i, 3)),
                                   int32_t(number(s.get(), i, 4))});
    Result runs =
        query(c.get(), "SELECT id, state, score FROM runs WHERE device = ANY($1::bigint[])", ids, why);
    if (!runs) return false;
    for (int i = 0; i < PQntuples(runs.get()); ++i)
        out.runs[PQgetvalue(runs.get(), i, 0)] = {PQgetvalue(runs.get(), i, 1),
                                                  int32_t(number(runs.get(), i, 2))};
    return true;
}

bool bulkLoad(const std::string& url, int64_t owners, const std::string& board, std::string& why) {
    Connection c = connect(url, why);
    if (!c) return false;
    // `reached` continues the board's sequence, as the server gives it to each new best.
    std::string count = std::to_string(owners);
    const char* values[] = {count.c_str(), board.c_str()};
    // `last` is one row, so joining it to `made` gives one best per new device. With a highest
    // `reached` of 500, device 41 gets 541; coalesce makes an empty table count from 0.
    const char* sql =
        "WITH made AS (INSERT INTO devices (token_hash, name)"
        "  SELECT 'bulk-' || gen_random_uuid() || '-' || g, 'p' || g FROM generate_series(1, $1::bigint) g"
        "  RETURNING id),"
        " last AS (SELECT coalesce(max(reached), 0) AS r FROM bests)"
        " INSERT INTO bests (board, device, score, reached)"
        "  SELECT $2, id, (random() * 1000000)::int, last.r + id FROM made, last";
    Result r(PQexecParams(c.get(), sql, 2, nullptr, values, nullptr, nullptr, 0), &PQclear);
    // An INSERT without a final RETURNING reports COMMAND_OK, not the TUPLES_OK that `query`
    // demands, so this statement cannot go through `query`.
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        why = PQerrorMessage(c.get());
        return false;
    }
    return true;
}

}  // namespace load
