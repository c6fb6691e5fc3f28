/*
 * Runs batches of Redis commands on the nodes that own their keys and turns hiredis's replies into
 * plain values. run() keeps a list of the indices still unanswered and calls send() round by
 * round; send() groups them by address from slots_, pipelines each group over the connection
 * node() gives, and puts back those to try again. refresh() replaces slots_ and layout_ together:
 * at open(), after a MOVED and after a failed call. An index is the place of a command in the
 * batch and of its reply, so answers line up whichever node gave them.
 */
#include "board/redis_cluster.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace board {

namespace {

constexpr size_t kSlots = 16384;
// Rounds of redirections or busy answers before a call gives up; with the
// pause between busy rounds, about half a second.
constexpr int kRounds = 10;
// Slept once a round, however many of its commands met a busy answer.
constexpr auto kBusyPause = std::chrono::milliseconds(50);

RedisReply failure(std::string why) {
    RedisReply r;
    r.type = RedisReply::Type::Error;
    r.text = std::move(why);
    return r;
}

// Copies a hiredis reply, arrays recursively, so the original can be freed straight away. Text is
// taken by length, which keeps zero bytes inside a value; a nil, like a type not listed, leaves
// the default Nil.
RedisReply replyOf(const redisReply* r) {
    RedisReply out;
    switch (r->type) {
        case REDIS_REPLY_INTEGER:
            out.type = RedisReply::Type::Integer;
            out.integer = r->integer;
            break;
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
            out.type = RedisReply::Type::String;
            out.text.assign(r->str, r->len);
            break;
        case REDIS_REPLY_ERROR:
            out.type = RedisReply::Type::Error;
            out.text.assign(r->str, r->len);
            break;
        case REDIS_REPLY_ARRAY:
            out.type = RedisReply::Type::Array;
            for (size_t i = 0; i < r->elements; ++i) out.items.push_back(replyOf(r->element[i]));
            break;
        default: break;
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A timeval holds whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500 * 1000 =
// 500000 us.
timeval timevalOf(std::chrono::milliseconds t) {
    return {static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>(t.count() % 1000 * 1000)};
}

void say(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "board: redis: %s failed: %s\n", what.c_str(), why.c_str());
}

}  // namespace

uint16_t keySlot(std::string_view key) {
    // Only the first '{' and the first '}' after it count. "{b:x}:ranks" and "{b:x}:ready" both
    // hash "b:x" and share a slot; in "a{}b" close is open + 1, so the whole key is hashed.
    size_t open = key.find('{');
    if (open != std::string_view::npos) {
        size_t close = key.find('}', open + 1);
        if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
    }
    uint16_t crc = 0;
    for (char c : key) {
        // Each byte enters at the top, then eight shifts carry it through the polynomial 0x1021,
        // highest bit first. The result must match the servers' own, or commands go to the wrong
        // node and are redirected.
        crc ^= uint16_t(uint8_t(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x8000 ? uint16_t(crc << 1) ^ 0x1021 : uint16_t(crc << 1);
    }
    return crc % kSlots;
}

std::unique_ptr<RedisCluster> RedisCluster::open(const std::vector<std::string>& seeds,
                                                 std::chrono::milliseconds timeout) {
    std::unique_ptr<RedisCluster> c(new RedisCluster(seeds, timeout));
    // No connection exists yet, so this tries the seeds alone.
    if (!c->refresh()) return nullptr;
    return c;
}

// Returns the open connection to an address or makes one, nullptr when it cannot. conns_ keeps the
// ownership: the pointer holds only until dropNode() on that address.
redisContext* RedisCluster::node(const std::string& address) {
    if (auto it = conns_.find(address); it != conns_.end()) return it->second.get();
    // Split at the last colon, so the colons of an IPv6 host stay in the host.
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return nullptr;
    std::string host = address.substr(0, colon);
    int port = std::atoi(address.c_str() + colon + 1);
    Conn c(redisConnectWithTimeout(host.c_str(), port, timevalOf(timeout_)));
    if (!c || c->err) {
        say("connecting to " + address, c ? c->errstr : "no memory");
        return nullptr;
    }
    // The limit given to the connect covers connecting only; this one bounds later reads and
    // writes.
    redisSetTimeout(c.get(), timevalOf(timeout_));
    redisEnableKeepAlive(c.get());
    return conns_.emplace(address, std::move(c)).first->second.get();
}

void RedisCluster::dropNode(const std::string& address) { conns_.erase(address); }

bool RedisCluster::refresh() {
    // The nodes known first, then the seeds: a seed may be the one that failed.
    std::vector<std::string> tried;
    // Copied out, because node() and dropNode() change conns_ while the loop below runs.
    for (const auto& [address, conn] : conns_) tried.push_back(address);
    tried.insert(tried.end(), seeds_.begin(), seeds_.end());
    for (const std::string& address : tried) {
        redisContext* c = node(address);
        if (!c) continue;
        auto* raw = static_cast<redisReply*>(redisCommand(c, "CLUSTER SLOTS"));
        if (!raw) {
            say("CLUSTER SLOTS on " + address, c->errstr);
            // A hiredis context cannot be used again after an error, so the next node() must
            // connect afresh.
            dropNode(address);
            continue;
        }
        RedisReply r = replyOf(raw);
        freeReplyObject(raw);
        if (r.type != RedisReply::Type::Array) continue;
        // Built aside and moved in at the end, so a refresh that fails keeps the old map. A slot
        // that no range covers stays empty, which send() treats as unreachable.
        std::vector<std::string> slots(kSlots);
        std::vector<std::pair<long long, std::string>> ranges;
        for (const RedisReply& range : r.items) {
            // A range is its first slot, its last slot, then the master as host and port; replicas
            // listed after it are not read.
            if (range.items.size() < 3 || range.items[2].items.size() < 2) continue;
            long long first = range.items[0].integer, last = range.items[1].integer;
            std::string host = range.items[2].items[0].text;
            // An empty host means the node that was asked, so the host it was reached by is used.
            if (host.empty()) host = address.substr(0, address.rfind(':'));
            std::string master = host + ":" + std::to_string(range.items[2].items[1].integer);
            for (long long s = std::max(0LL, first); s <= last && s < static_cast<long long>(kSlots); ++s)
                slots[size_t(s)] = master;
            ranges.emplace_back(first,
                                std::to_string(first) + "-" + std::to_string(last) + "=" + master + ";");
        }
        // Sorted by first slot, so the order a node lists its ranges in does not change the text,
        // such as "0-5460=a:7000;5461-10922=b:7000;".
        std::sort(ranges.begin(), ranges.end());
        layout_.clear();
        for (const auto& [first, text] : ranges) layout_ += text;
        slots_ = std::move(slots);
        return true;
    }
    say("reading the slots", "no node answered");
    return false;
}

void RedisCluster::send(const std::vector<RedisCommand>& commands, std::vector<size_t>& todo,
                        std::vector<RedisReply>& replies, std::map<size_t, std::string>& asked, bool& failed) {
    std::map<std::string, std::vector<size_t>> byNode;
    for (size_t i : todo) {
        auto ask = asked.find(i);
        // An ASK target wins over the map for this one try. Every command needs at least two args
        // here.
        byNode[ask != asked.end() ? ask->second : slots_[keySlot(commands[i].args[1])]].push_back(i);
    }
    // The commands of a node that cannot be reached fail; the other nodes' go on.
    auto unreached = [&](const std::vector<size_t>& indices, size_t from, const std::string& address) {
        for (size_t k = from; k < indices.size(); ++k) {
            asked.erase(indices[k]);
            replies[indices[k]] = failure("unreachable: " + address);
        }
        failed = true;
    };
    std::vector<size_t> again;
    bool busy = false, moved = false;
    // Nodes are served in turn, each group sent and read before the next, so their waits add up.
    for (const auto& [address, indices] : byNode) {
        redisContext* c = address.empty() ? nullptr : node(address);
        if (!c) {
            unreached(indices, 0, address);
            continue;
        }
        for (size_t i : indices) {
            // ASKING holds for the next command only, so each asked command gets its own.
            // Appending only fills a buffer; the first redisGetReply below sends it.
            if (asked.count(i)) redisAppendCommand(c, "ASKING");
            std::vector<const char*> argv;
            std::vector<size_t> lengths;
            for (const std::string& a : commands[i].args) {
                argv.push_back(a.data());
                lengths.push_back(a.size());
            }
            redisAppendCommandArgv(c, int(argv.size()), argv.data(), lengths.data());
        }
        for (size_t k = 0; k < indices.size(); ++k) {
            size_t i = indices[k];
            bool wasAsked = asked.erase(i) > 0;
            void* raw = nullptr;
            // ASKING has a reply of its own, ahead of the command's. Left unread, it would shift
            // every later reply to the wrong command.
            if (wasAsked && redisGetReply(c, &raw) == REDIS_OK) freeReplyObject(raw);
            if (redisGetReply(c, &raw) != REDIS_OK) {
                // The message needs c->errstr, so it comes before dropNode() frees c. Replies
                // before k stand; from k on the commands fail without a retry, since the node may
                // already have run them.
                say("a command to " + address, c->errstr);
                dropNode(address);
                unreached(indices, k, address);
                break;
            }
            RedisReply r = replyOf(static_cast<redisReply*>(raw));
            freeReplyObject(raw);
            if (r.type == RedisReply::Type::Error && startsWith(r.text, "MOVED ")) {
                // In "MOVED 3999 h:7001" the slot is the text from 6 to the next space, "3999",
                // and the address follows the last space. Patching the map here lets the next
                // round go right even if refresh() fails.
                std::string slot = r.text.substr(6, r.text.find(' ', 6) - 6);
                slots_[size_t(std::atoi(slot.c_str())) % kSlots] = r.text.substr(r.text.rfind(' ') + 1);
                moved = true;
                again.push_back(i);
            } else if (r.type == RedisReply::Type::Error && startsWith(r.text, "ASK ")) {
                // Kept beside the map: the slot still belongs to its old node, and its other keys
                // go on being sent there.
                asked[i] = r.text.substr(r.text.rfind(' ') + 1);
                again.push_back(i);
            } else if (r.type == RedisReply::Type::Error &&
                       (startsWith(r.text, "TRYAGAIN") || startsWith(r.text, "CLUSTERDOWN"))) {
                busy = true;
                again.push_back(i);
            } else {
                replies[i] = std::move(r);
            }
        }
    }
    todo = std::move(again);
    if (moved) refresh();
    if (busy) std::this_thread::sleep_for(kBusyPause);
}

bool RedisCluster::run(const std::vector<RedisCommand>& commands, std::vector<RedisReply>& replies) {
    replies.assign(commands.size(), {});
    std::vector<size_t> todo(commands.size());
    for (size_t i = 0; i < todo.size(); ++i) todo[i] = i;
    std::map<size_t, std::string> asked;
    bool failed = false;
    for (int round = 0; round < kRounds && !todo.empty(); ++round) send(commands, todo, replies, asked, failed);
    if (!todo.empty()) {
        say("a call", "the cluster stayed busy or down");
        for (size_t i : todo) replies[i] = failure("the cluster stayed busy");
        failed = true;
    }
    if (failed) refresh();  // for the next call: a failover may have moved the slots
    return !failed;
}

}  // namespace board
