#include "platform/online_board.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "platform/diag.h"
#include "platform/format.h"
#include "platform/json_read.h"
#include "platform/player_name.h"

namespace tb {

namespace {

// A board sends no sooner than this after its first pending score, nor after
// its previous send: a run of hits becomes one request a second at most.
constexpr double kGroupSeconds = 1.0;
constexpr double kFirstBackoff = 1.0;
constexpr double kLongestBackoff = 120.0;
// A Retry-After past this is a server's mistake, not a reason to stay silent for days.
constexpr double kLongestRetryAfter = 3600.0;
// Ranks, totals and scores past this are garbage, whatever the text says.
constexpr int64_t kMostCount = int64_t(1) << 40;
constexpr int64_t kMostScore = std::numeric_limits<int32_t>::max();
constexpr size_t kMostRows = 100;
constexpr size_t kMostShownError = 80;
// A replay's most bytes, as the board takes and serves them.
constexpr size_t kMostReplay = size_t(1) << 20;
constexpr size_t kLongestRunId = 64;

constexpr std::string_view kTokenKey = "board.token";
constexpr std::string_view kNameKey = "board.name";
constexpr std::string_view kNameSentKey = "board.name.sent";
constexpr std::string_view kBoardsKey = "board.boards";
constexpr std::string_view kIdsKey = "board.ids";

std::string key(std::string_view what, std::string_view board) {
    return "board." + std::string(what) + "." + std::string(board);
}

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A version 4 UUID from two 64-bit words.
std::string uuid(uint64_t hi, uint64_t lo) {
    hi = (hi & ~0xF000ull) | 0x4000ull;
    lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        uint64_t word = i < 16 ? hi : lo;
        int shift = 60 - 4 * (i % 16);
        out += kHex[(word >> shift) & 0xF];
        if (i == 7 || i == 11 || i == 15 || i == 19) out += '-';
    }
    return out;
}

// The board's address as a message shows it: a login in it, a query or a fragment left out.
std::string addressShown(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    size_t scheme = url.find("://");
    size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t at = url.find('@', host);
    if (at == std::string_view::npos || at > url.find('/', host)) return std::string(url);
    return std::string(url.substr(0, host)) + std::string(url.substr(at + 1));
}

bool inRange(int64_t v, int64_t least, int64_t most) { return v >= least && v <= most; }

// Member `key` of `j` as a whole number, -1 when it is none (every count read is 0 or more).
int64_t whole(const std::optional<JsonValue>& j, std::string_view key) {
    std::optional<int64_t> v = j ? j->whole(key) : std::nullopt;
    return v.value_or(-1);
}
int64_t whole(const JsonValue& j, std::string_view key) { return j.whole(key).value_or(-1); }

// A run's id as the board gives it: short, and only characters that go in a path as they are.
bool runIdReads(std::string_view id) {
    if (id.empty() || id.size() > kLongestRunId) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

// What became of a finished request.
enum class Outcome { Answered, Retry, NewIdentity, Refused };

Outcome outcomeOf(const HttpResponse& r, bool answerReads) {
    if (r.networkError || r.status == 429 || r.status >= 500) return Outcome::Retry;
    if (r.status == 401) return Outcome::NewIdentity;
    if (r.status >= 200 && r.status < 300) return answerReads ? Outcome::Answered : Outcome::Retry;
    if (r.status >= 400) return Outcome::Refused;
    return Outcome::Retry;
}

// The answer's reason in words, short and safe to show: a server's text is outside input.
std::string detailOf(const HttpResponse& r, bool answerReads, const std::optional<std::string>& token) {
    if (r.networkError) return "no answer";
    if (r.status >= 200 && r.status < 300 && !answerReads) return "an answer that does not read";
    std::string out = "status " + std::to_string(r.status);
    std::optional<JsonValue> j = readJson(r.body);
    std::optional<std::string_view> error = j ? j->string("error") : std::nullopt;
    if (error) {
        out += ": ";
        appendEscaped(out, error->substr(0, kMostShownError));
    }
    // A board that echoes the token back does not get it into a line of ours.
    for (size_t at; token && !token->empty() && (at = out.find(*token)) != std::string::npos;)
        out.replace(at, token->size(), "(token)");
    return out;
}

// Whole seconds, the form the board sends; an HTTP date is left to the backoff.
std::optional<double> retryAfterSeconds(std::string_view text) {
    long long seconds = 0;
    if (!parseInt64(text, seconds) || seconds < 0) return std::nullopt;
    return std::min(double(seconds), kLongestRetryAfter);
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end != 0) out.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

struct Entry {
    int64_t score = 0;
    std::string id;
};

// "SCORE ID", as the outbox keeps it.
std::optional<Entry> readEntry(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    size_t space = text->find(' ');
    long long score = 0;
    if (space == std::string::npos || !parseInt64(std::string_view(*text).substr(0, space), score) ||
        score < 0 || score > kMostScore)
        return std::nullopt;
    std::string id = text->substr(space + 1);
    if (id.size() != 36) return std::nullopt;
    return Entry{score, id};
}

// Backoff with jitter: after a run of `failures`, a wait from half the step to the whole of it.
struct Backoff {
    int failures = 0;
    double dueAt = 0;
};

}  // namespace

struct OnlineBoard::Impl {
    struct Lane {
        std::string name;
        // Submitted and above what is held, not yet in the outbox: submit() only
        // raises it, so a frame of play allocates nothing.
        int64_t raised = 0;
        std::optional<Entry> pending;  // what the outbox keeps for this board
        std::optional<Entry> sending;
        Http::Id request = 0;
        int64_t acked = 0;  // the best the board has confirmed for this identity
        double lastSentAt = -1e300;
        Backoff backoff;
        BoardStanding standing;
        BoardPage page;
        bool pageWanted = false;
        Http::Id topRequest = 0, aroundRequest = 0;
        std::optional<HttpResponse> topAnswer, aroundAnswer;
        uint64_t sentWith = 0, pageSentWith = 0;  // the identity of the request in flight
        // The best run's replay to upload: its client id and bytes.
        std::optional<Entry> run;
        std::string runBytes;
        Http::Id runRequest = 0;
        std::string runSentId;  // the id of the upload in flight
        Backoff runBackoff;
        uint64_t runSentWith = 0;
    };

    enum class AccountCall { None, Devices, Name };

    Leaderboard& local;
    FrameService* localTicks;
    TextKeep& keep;
    Http& http;
    Setup setup;
    SubmitListener submitListener;
    ReportListener reportListener;
    std::map<std::string, Lane, std::less<>> lanes;
    std::optional<std::string> token;
    AccountCall accountCall = AccountCall::None;
    Http::Id accountRequest = 0;
    Backoff accountBackoff;
    uint64_t ids = 0, rolls = 0;
    // The name as chosen and as the board last took it, read from the keep once.
    std::string name, nameSent;
    bool paused = false;
    // Which identity a request went with: a 401 to an earlier one says nothing of the current.
    uint64_t identity = 0;
    // Said once a session: a board that comes and goes would otherwise fill the diagnostics.
    bool unreachableSaid = false;
    BoardStanding noStanding;
    BoardPage noPage;
    RunFetch fetch;
    bool fetchWanted = false;
    Http::Id fetchRequest = 0;
    std::string fetched;

    Impl(Leaderboard& l, TextKeep& k, Http& h, Setup s)
        : local(l), localTicks(dynamic_cast<FrameService*>(&l)), keep(k), http(h), setup(std::move(s)) {
        assert(setup.clock && "OnlineBoard::OnlineBoard(): a clock is needed");
        while (!setup.url.empty() && setup.url.back() == '/') setup.url.pop_back();
        token = keep.get(kTokenKey);
        long long n = 0;
        if (std::optional<std::string> count = keep.get(kIdsKey); count && parseInt64(*count, n) && n > 0)
            ids = uint64_t(n);
        name = keep.get(kNameKey).value_or("");
        nameSent = keep.get(kNameSentKey).value_or("");
        std::vector<std::string> boards = splitLines(keep.get(kBoardsKey).value_or(""));
        boards.insert(boards.end(), setup.boards.begin(), setup.boards.end());
        boards.insert(boards.end(), setup.songBoards.begin(), setup.songBoards.end());
        for (const std::string& board : boards) {
            if (lanes.count(board)) continue;
            Lane& l = lane(board);
            l.pending = readEntry(keep.get(key("outbox", board)));
            long long acked = 0;
            if (std::optional<std::string> a = keep.get(key("best", board)); a && parseInt64(*a, acked))
                l.acked = acked;
            // A best the outbox never saw (the game ended mid-song, or before there was an outbox).
            int64_t best = localBest(board);
            if (best > std::max(l.acked, l.pending ? l.pending->score : 0)) putPending(l, best);
            // A run's upload left pending goes with its id, if its file is still there.
            std::optional<std::string> runId = keep.get(key("run", board));
            std::string bytes = runId && setup.runBytes ? setup.runBytes(board) : std::string();
            if (runId && runId->size() == 36 && !bytes.empty() && bytes.size() <= kMostReplay) {
                l.run = Entry{0, *runId};
                l.runBytes = std::move(bytes);
            } else if (runId) {
                keep.erase(key("run", board));
            }
        }
    }

    double now() const { return setup.clock(); }

    bool isSong(std::string_view board) const {
        return std::find(setup.songBoards.begin(), setup.songBoards.end(), board) != setup.songBoards.end();
    }
    // A song's best is the settings' to keep, every other board's the local board's.
    int64_t localBest(std::string_view board) {
        if (isSong(board)) return setup.songBest ? setup.songBest(board) : 0;
        return local.best(board);
    }

    // A score above what `l` holds or has been given is raised, to go with the next send.
    void raise(Lane& l, int64_t score) {
        int64_t held =
            std::max({l.acked, l.raised, l.pending ? l.pending->score : 0, l.sending ? l.sending->score : 0});
        if (score <= held) return;
        l.raised = score;
        if (l.standing.state != BoardStanding::State::Offline)
            l.standing.state = BoardStanding::State::Sending;
    }

    Lane& lane(std::string_view board) {
        auto it = lanes.find(board);
        if (it != lanes.end()) return it->second;
        Lane& l = lanes[std::string(board)];
        l.name = std::string(board);
        std::string names;
        for (const auto& [known, _] : lanes) names += known + "\n";
        keep.set(kBoardsKey, names);
        return l;
    }

    // What was raised this session goes into the outbox, with a new id.
    void fold(Lane& l) {
        int64_t held =
            std::max({l.acked, l.pending ? l.pending->score : 0, l.sending ? l.sending->score : 0});
        if (l.raised > held) putPending(l, l.raised);
        l.raised = 0;
    }

    std::string newId() {
        ++ids;
        keep.set(kIdsKey, std::to_string(ids));
        uint64_t base = splitmix(setup.seed ^ splitmix(ids));
        return uuid(base, splitmix(base));
    }

    void report(std::string_view call, std::string_view board, int64_t score, int status,
                std::string_view detail) {
        if (reportListener) reportListener({call, board, score, status, detail});
    }

    void backOff(Backoff& b, const HttpResponse& r) {
        ++b.failures;
        double step = std::min(kLongestBackoff, kFirstBackoff * std::pow(2.0, b.failures - 1));
        uint64_t roll = splitmix(setup.seed ^ splitmix(++rolls ^ 0x5bd1e995ull));
        double wait = step * (0.5 + 0.5 * double(roll >> 11) / double(uint64_t(1) << 53));
        if (std::optional<double> asked = retryAfterSeconds(r.retryAfter)) wait = std::max(wait, *asked);
        b.dueAt = now() + wait;
    }

    void sayUnreachable(const std::string& why) {
        if (unreachableSaid) return;
        unreachableSaid = true;
        diag("board", addressShown(setup.url) + " does not take scores now (" + why +
                          "); they are kept and sent later");
    }

    Http::Id send(std::string method, std::string path, std::string body, bool withToken,
                  std::string_view contentType = "application/json", size_t mostBody = 0) {
        HttpCall call;
        call.method = std::move(method);
        call.url = setup.url + path;
        if (withToken && token) call.headers.emplace_back("Authorization", "Bearer " + *token);
        if (!body.empty()) call.headers.emplace_back("Content-Type", std::string(contentType));
        call.body = std::move(body);
        call.mostBody = mostBody;
        // Said once a session here, not once a retry there.
        call.quiet = true;
        return http.send(std::move(call));
    }

    bool nameDue() const { return !name.empty() && name != nameSent; }

    // A score due to go, or a page asked for.
    bool contactWanted() const {
        double t = now();
        for (const auto& [_, l] : lanes)
            if ((l.pending && !l.request && t >= l.backoff.dueAt) || l.pageWanted || runDue(l, t))
                return true;
        return false;
    }

    // The identity first, then the name: every other call waits for both.
    bool accountReady() {
        if (accountRequest) return false;
        if (token && !nameDue()) return true;
        if (!contactWanted() || now() < accountBackoff.dueAt) return false;
        if (!token) {
            accountCall = AccountCall::Devices;
            accountRequest = send("POST", "/v1/devices", "", false);
        } else {
            std::string body = "{\"name\":";
            appendJsonString(body, name);
            body += "}";
            accountCall = AccountCall::Name;
            accountRequest = send("PUT", "/v1/me", std::move(body), true);
        }
        return false;
    }

    // A new identity holds nothing: every board's best goes out again. Ids are
    // the owner's own, so what is pending keeps its id.
    void forgetIdentity(uint64_t sentWith) {
        if (sentWith != identity || !token) return;
        token.reset();
        keep.erase(kTokenKey);
        keep.erase(kNameSentKey);
        nameSent.clear();
        for (auto& [board, l] : lanes) {
            l.acked = 0;
            keep.erase(key("best", board));
            int64_t best = std::max({localBest(board), l.sending ? l.sending->score : 0});
            if (best > (l.pending ? l.pending->score : 0)) putPending(l, best);
        }
    }

    void putPending(Lane& l, int64_t score) {
        if (!l.pending && !l.sending) l.backoff.dueAt = std::max(l.backoff.dueAt, now() + kGroupSeconds);
        l.pending = Entry{score, newId()};
        keep.set(key("outbox", l.name), std::to_string(score) + " " + l.pending->id);
    }

    // The answer to `id` once it is in, the request released and `id` cleared; none while it runs.
    std::optional<HttpResponse> take(Http::Id& id) {
        const HttpResponse* r = http.response(id);
        if (!r) return std::nullopt;
        HttpResponse answer = *r;
        http.release(id);
        id = 0;
        return answer;
    }

    void accountAnswered() {
        std::optional<HttpResponse> taken = take(accountRequest);
        if (!taken) return;
        HttpResponse& answer = *taken;
        bool devices = accountCall == AccountCall::Devices;
        accountCall = AccountCall::None;
        std::optional<JsonValue> j = readJson(answer.body);
        std::string newToken(j ? j->string("token").value_or("") : "");
        bool reads = devices ? !newToken.empty() && newToken.size() <= 256 : true;
        Outcome o = outcomeOf(answer, reads);
        std::string detail = o == Outcome::Answered ? "" : detailOf(answer, reads, token);
        report(devices ? "devices" : "name", "", 0, answer.networkError ? 0 : answer.status, detail);
        switch (o) {
            case Outcome::Answered:
                accountBackoff = {};
                if (devices) {
                    token = newToken;
                    ++identity;
                    keep.set(kTokenKey, *token);
                } else {
                    nameSent = name;
                    keep.set(kNameSentKey, nameSent);
                }
                return;
            case Outcome::Retry:
                backOff(accountBackoff, answer);
                sayUnreachable(detail);
                failPages("the board does not answer");
                waitOffline();
                return;
            case Outcome::NewIdentity:
                backOff(accountBackoff, answer);
                forgetIdentity(identity);
                return;
            case Outcome::Refused:
                // The board will not take this name; it is not offered again until it changes.
                diag("board",
                     std::string(devices ? "a new identity" : "the name") + " was refused (" + detail + ")");
                if (devices) {
                    backOff(accountBackoff, answer);
                    failPages("the board refuses this game");
                    waitOffline();
                } else {
                    nameSent = name;
                    keep.set(kNameSentKey, nameSent);
                }
                return;
        }
    }

    // No identity yet, so nothing went: every score that waits is kept for later.
    void waitOffline() {
        for (auto& [_, l] : lanes)
            if (l.pending) l.standing.state = BoardStanding::State::Offline;
    }

    void failPages(const std::string& why) {
        for (auto& [_, l] : lanes) {
            if (!l.pageWanted || l.topRequest || l.aroundRequest) continue;
            l.pageWanted = false;
            l.page.state = BoardPage::State::Failed;
            l.page.reason = why;
        }
    }

    void sendScore(Lane& l) {
        l.sending = l.pending;
        l.pending.reset();
        std::string body = "{\"id\":";
        appendJsonString(body, l.sending->id);
        body += ",\"score\":" + std::to_string(l.sending->score) + "}";
        l.request = send("POST", "/v1/boards/" + l.name + "/scores", std::move(body), true);
        l.sentWith = identity;
        l.lastSentAt = now();
    }

    void scoreAnswered(Lane& l) {
        std::optional<HttpResponse> taken = take(l.request);
        if (!taken) return;
        HttpResponse& answer = *taken;
        Entry sent = std::move(*l.sending);
        l.sending.reset();
        std::optional<JsonValue> j = readJson(answer.body);
        int64_t best = whole(j, "best"), rank = whole(j, "rank"), total = whole(j, "total");
        bool reads =
            inRange(best, 0, kMostScore) && inRange(rank, 1, kMostCount) && inRange(total, rank, kMostCount);
        Outcome o = outcomeOf(answer, reads);
        std::string detail = o == Outcome::Answered
                                 ? "rank " + std::to_string(rank) + " of " + std::to_string(total)
                                 : detailOf(answer, reads, token);
        report("score", l.name, sent.score, answer.networkError ? 0 : answer.status, detail);
        switch (o) {
            case Outcome::Answered:
                l.backoff = {};
                l.backoff.dueAt = l.lastSentAt + kGroupSeconds;
                l.acked = std::max(l.acked, best);
                keep.set(key("best", l.name), std::to_string(l.acked));
                l.standing = {BoardStanding::State::Known, best, rank, total};
                if (l.pending && l.pending->score <= l.acked) l.pending.reset();
                if (!l.pending) {
                    keep.erase(key("outbox", l.name));
                } else {
                    l.standing.state = BoardStanding::State::Sending;
                }
                return;
            case Outcome::Retry:
                // Sent again with its own id, so a request that did arrive counts once.
                if (!l.pending) l.pending = std::move(sent);
                backOff(l.backoff, answer);
                l.standing.state = BoardStanding::State::Offline;
                sayUnreachable(detail);
                return;
            case Outcome::NewIdentity:
                if (!l.pending) l.pending = std::move(sent);
                backOff(l.backoff, answer);
                forgetIdentity(l.sentWith);
                return;
            case Outcome::Refused:
                diag("board", l.name + ": a score of " + std::to_string(sent.score) + " was refused (" +
                                  detail + "); it is dropped");
                if (!l.pending) {
                    keep.erase(key("outbox", l.name));
                    l.standing.state = BoardStanding::State::None;
                }
                return;
        }
    }

    std::vector<BoardRow> rows(const JsonValue& entries, bool& reads) const {
        std::vector<BoardRow> out;
        if (entries.kind != JsonValue::Kind::Array || entries.items.size() > kMostRows) {
            reads = false;
            return out;
        }
        for (const JsonValue& e : entries.items) {
            int64_t rank = whole(e, "rank"), score = whole(e, "score");
            std::optional<std::string_view> name = e.string("name");
            if (!inRange(rank, 1, kMostCount) || !inRange(score, 0, kMostScore) || !name) {
                reads = false;
                return {};
            }
            // A name the board should never have kept shows as a mark, not as itself.
            std::string shown = name->empty() ? "" : cleanPlayerName(*name).value_or("?");
            // A run id that could not go in a path is no run to watch.
            std::string_view run = e.string("run").value_or("");
            const JsonValue* verified = e.find("verified");
            bool isVerified = verified && verified->kind == JsonValue::Kind::Bool && verified->boolean;
            out.push_back({rank, std::move(shown), score, false, isVerified,
                           runIdReads(run) ? std::string(run) : std::string()});
        }
        return out;
    }

    void pageAnswered(Lane& l) {
        for (auto [id, answer] :
             {std::pair{&l.topRequest, &l.topAnswer}, std::pair{&l.aroundRequest, &l.aroundAnswer}}) {
            if (!*id) continue;
            if (std::optional<HttpResponse> taken = take(*id)) *answer = std::move(*taken);
        }
        if (l.topRequest || l.aroundRequest || !l.topAnswer || !l.aroundAnswer) return;
        HttpResponse top = std::move(*l.topAnswer), around = std::move(*l.aroundAnswer);
        l.topAnswer.reset();
        l.aroundAnswer.reset();
        readPage(l, top, around);
    }

    // The top rows, and the rows around the player (none before their first score there).
    void readPage(Lane& l, const HttpResponse& top, const HttpResponse& around) {
        BoardPage page{BoardPage::State::Ready, "", 0, {}, {}};
        std::optional<JsonValue> t = readJson(top.body);
        const JsonValue* entries = t ? t->find("entries") : nullptr;
        int64_t total = whole(t, "total");
        bool topReads = entries && inRange(total, 0, kMostCount);
        if (topReads) page.top = rows(*entries, topReads);
        if (topReads) page.total = total;
        bool noneYet = !around.networkError && around.status == 404;
        std::optional<JsonValue> a = readJson(around.body);
        const JsonValue* near = a ? a->find("entries") : nullptr;
        int64_t own = whole(a, "rank");
        bool aroundReads = noneYet || (near && inRange(own, 1, kMostCount));
        if (!noneYet && aroundReads) page.around = rows(*near, aroundReads);

        bool topFine = outcomeOf(top, topReads) == Outcome::Answered;
        const HttpResponse& failed = topFine ? around : top;
        Outcome o = !topFine  ? outcomeOf(top, topReads)
                    : noneYet ? Outcome::Answered
                              : outcomeOf(around, aroundReads);
        std::string detail =
            o == Outcome::Answered ? "" : detailOf(failed, topFine ? aroundReads : topReads, token);
        report("page", l.name, 0, failed.networkError ? 0 : failed.status, detail);
        if (o == Outcome::NewIdentity && l.pageSentWith == identity && token) {
            forgetIdentity(l.pageSentWith);
            return;  // asked again once there is a new identity
        }
        l.pageWanted = false;
        if (o != Outcome::Answered) {
            if (o == Outcome::Retry) sayUnreachable(detail);
            l.page.state = BoardPage::State::Failed;
            l.page.reason = failed.networkError   ? "the board does not answer"
                            : o == Outcome::Retry ? "the board is busy; try again later"
                                                  : "the board does not show this";
            return;
        }
        for (std::vector<BoardRow>* list : {&page.top, &page.around})
            for (BoardRow& row : *list) row.mine = !noneYet && row.rank == own;
        l.page = std::move(page);
    }

    static bool runDue(const Lane& l, double t) { return l.run && !l.runRequest && t >= l.runBackoff.dueAt; }

    void sendRun(Lane& l) {
        l.runRequest = send("PUT", "/v1/boards/" + l.name + "/runs/" + l.run->id, l.runBytes, true,
                            "application/octet-stream");
        l.runSentWith = identity;
        l.runSentId = l.run->id;
    }

    void runAnswered(Lane& l) {
        std::optional<HttpResponse> taken = take(l.runRequest);
        if (!taken) return;
        HttpResponse& answer = *taken;
        std::optional<JsonValue> j = readJson(answer.body);
        std::string_view run = j ? j->string("run").value_or("") : "";
        bool reads = runIdReads(run);
        Outcome o = outcomeOf(answer, reads);
        std::string detail = o == Outcome::Answered ? "run " + std::string(run) + " verifying"
                                                    : detailOf(answer, reads, token);
        report("run", l.name, 0, answer.networkError ? 0 : answer.status, detail);
        switch (o) {
            case Outcome::Answered:
            case Outcome::Refused:
                if (o == Outcome::Refused)
                    diag("board", l.name + ": the run's replay was refused (" + detail + "); it is dropped");
                l.runBackoff = {};
                // A later run offered meanwhile goes next.
                if (l.run && l.run->id == l.runSentId) {
                    l.run.reset();
                    l.runBytes = std::string();
                    keep.erase(key("run", l.name));
                }
                return;
            case Outcome::Retry:
                backOff(l.runBackoff, answer);
                sayUnreachable(detail);
                return;
            case Outcome::NewIdentity:
                backOff(l.runBackoff, answer);
                forgetIdentity(l.runSentWith);
                return;
        }
    }

    void sendFetch() {
        fetchWanted = false;
        fetchRequest = send("GET", "/v1/runs/" + fetch.run + "/replay", "", false, "", kMostReplay);
    }

    void fetchAnswered() {
        std::optional<HttpResponse> taken = take(fetchRequest);
        if (!taken) return;
        HttpResponse& answer = *taken;
        bool reads = !answer.body.empty();
        Outcome o = outcomeOf(answer, reads);
        std::string detail = o == Outcome::Answered ? std::to_string(answer.body.size()) + " bytes"
                                                    : detailOf(answer, reads, token);
        report("replay", "", 0, answer.networkError ? 0 : answer.status, detail);
        if (o == Outcome::Answered) {
            fetch.state = RunFetch::State::Ready;
            fetched = std::move(answer.body);
            return;
        }
        fetch.state = RunFetch::State::Failed;
        fetch.reason = answer.networkError    ? "the board does not answer"
                       : answer.status == 404 ? "the board no longer has this run"
                       : o == Outcome::Retry  ? "the board is busy; try again later"
                                              : "the board does not show this run";
    }

    void sendPage(Lane& l) {
        l.topRequest = send("GET", "/v1/boards/" + l.name + "?limit=10", "", true);
        l.aroundRequest = send("GET", "/v1/boards/" + l.name + "/me?around=2", "", true);
        l.pageSentWith = identity;
    }

    void endOfFrame() {
        if (paused) return;
        for (auto& [_, l] : lanes) fold(l);
        if (accountRequest) accountAnswered();
        for (auto& [_, l] : lanes) {
            if (l.request) scoreAnswered(l);
            if (l.topRequest || l.aroundRequest) pageAnswered(l);
            if (l.runRequest) runAnswered(l);
        }
        if (fetchRequest) fetchAnswered();
        // A run's replay is anyone's to fetch: it waits for no identity.
        if (fetchWanted && !fetchRequest) sendFetch();
        if (!accountReady()) return;
        double t = now();
        for (auto& [_, l] : lanes) {
            if (l.pending && !l.request && t >= l.backoff.dueAt) sendScore(l);
            if (l.pageWanted && !l.topRequest && !l.aroundRequest) sendPage(l);
            if (runDue(l, t)) sendRun(l);
        }
    }

    // Nothing in flight, and whatever waits does so for a retry after a failure.
    bool settled() const {
        if (paused) return true;
        if (accountRequest || fetchRequest || fetchWanted) return false;
        bool waitsForAccount = !token || nameDue();
        for (const auto& [_, l] : lanes) {
            if (l.request || l.topRequest || l.aroundRequest || l.runRequest || l.raised) return false;
            bool retries = l.pending && l.backoff.failures > 0;
            bool runRetries = l.run && l.runBackoff.failures > 0;
            bool goesNext = (l.pending && !retries) || l.pageWanted || (l.run && !runRetries);
            if (goesNext && (!waitsForAccount || accountBackoff.failures == 0)) return false;
        }
        return true;
    }

    void release() {
        if (accountRequest) http.release(accountRequest);
        if (fetchRequest) http.release(fetchRequest);
        for (auto& [_, l] : lanes)
            for (Http::Id id : {l.request, l.topRequest, l.aroundRequest, l.runRequest})
                if (id) http.release(id);
    }
};

OnlineBoard::OnlineBoard(Leaderboard& local, TextKeep& keep, Http& http, Setup setup)
    : impl_(std::make_unique<Impl>(local, keep, http, std::move(setup))) {
    local.setSubmitListener([this](std::string_view board, int64_t score, bool saved) {
        if (impl_->submitListener) impl_->submitListener(board, score, saved);
    });
}

OnlineBoard::~OnlineBoard() {
    impl_->local.setSubmitListener({});
    impl_->release();
}

void OnlineBoard::submit(std::string_view board, int64_t score) {
    impl_->local.submit(board, score);
    if (score < 0 || score > kMostScore) return;
    impl_->raise(impl_->lane(board), score);
    std::string_view song = impl_->setup.song ? impl_->setup.song() : std::string_view();
    if (!song.empty() && song != board && impl_->isSong(song)) impl_->raise(impl_->lane(song), score);
}

int64_t OnlineBoard::best(std::string_view board) { return impl_->local.best(board); }

void OnlineBoard::setSubmitListener(SubmitListener listener) { impl_->submitListener = std::move(listener); }

void OnlineBoard::endOfFrame() {
    impl_->endOfFrame();
    // After the answers: what they changed in the keep goes with this frame's commit.
    if (impl_->localTicks) impl_->localTicks->endOfFrame();
}

void OnlineBoard::pause(bool paused) { impl_->paused = paused; }

const BoardStanding& OnlineBoard::standing(std::string_view board) const {
    auto it = impl_->lanes.find(board);
    return it == impl_->lanes.end() ? impl_->noStanding : it->second.standing;
}

void OnlineBoard::load(std::string_view board) {
    Impl::Lane& l = impl_->lane(board);
    l.pageWanted = true;
    l.page.state = BoardPage::State::Loading;
    l.page.reason.clear();
}

const BoardPage& OnlineBoard::page(std::string_view board) const {
    auto it = impl_->lanes.find(board);
    return it == impl_->lanes.end() ? impl_->noPage : it->second.page;
}

std::string OnlineBoard::name() { return impl_->name; }

bool OnlineBoard::setName(std::string_view name, std::string* why) {
    std::optional<std::string> clean = cleanPlayerName(name);
    if (!clean) {
        if (why) *why = "a name is 1 to " + std::to_string(kPlayerNameMost) + " printable characters";
        return false;
    }
    impl_->name = *clean;
    impl_->keep.set(kNameKey, *clean);
    return true;
}

void OnlineBoard::sendRun(std::string_view board, std::string bytes) {
    if (bytes.empty() || bytes.size() > kMostReplay) return;
    Impl::Lane& l = impl_->lane(board);
    // One in flight stays as it went; this one follows it under a new id.
    l.run = Entry{0, impl_->newId()};
    l.runBytes = std::move(bytes);
    impl_->keep.set(key("run", l.name), l.run->id);
}

bool OnlineBoard::runPending(std::string_view board) const {
    auto it = impl_->lanes.find(board);
    return it != impl_->lanes.end() && (it->second.run || it->second.runRequest);
}

void OnlineBoard::fetchRun(std::string_view run) {
    if (impl_->fetchRequest) impl_->http.release(impl_->fetchRequest);
    impl_->fetchRequest = 0;
    impl_->fetched.clear();
    impl_->fetch = {RunFetch::State::Loading, std::string(run), ""};
    impl_->fetchWanted = runIdReads(run);
    if (!impl_->fetchWanted) impl_->fetch = {RunFetch::State::Failed, std::string(run), "no such run"};
}

const RunFetch& OnlineBoard::runFetch() const { return impl_->fetch; }

std::optional<std::string> OnlineBoard::takeRun() {
    if (impl_->fetch.state != RunFetch::State::Ready) return std::nullopt;
    impl_->fetch.state = RunFetch::State::None;
    return std::exchange(impl_->fetched, std::string());
}

void OnlineBoard::runUnreadable(std::string_view why) {
    impl_->fetch.state = RunFetch::State::Failed;
    impl_->fetch.reason = std::string(why);
}

bool OnlineBoard::settled() const { return impl_->settled(); }

bool OnlineBoard::idle() const {
    if (impl_->accountRequest) return false;
    for (const auto& [_, l] : impl_->lanes)
        if (l.raised || l.pending || l.sending || l.pageWanted || l.topRequest || l.aroundRequest || l.run ||
            l.runRequest)
            return false;
    if (impl_->fetchWanted || impl_->fetchRequest) return false;
    return true;
}

void OnlineBoard::setReportListener(ReportListener listener) { impl_->reportListener = std::move(listener); }

}  // namespace tb
