// A small Redis Cluster client over hiredis's blocking API: the slot map from
// CLUSTER SLOTS, one connection per master, and a batch of commands
// pipelined to each node at once.
//
// Redirections are followed (MOVED updates the map, ASK is sent once with
// ASKING), TRYAGAIN and CLUSTERDOWN are retried for a short while, and a lost
// connection or a failover makes it read the slot map again. Every connect
// and every reply waits at most the time-out given, so a node that is gone
// fails a call, never hangs it.
//
// Threads: one client per thread at a time (a Pool of them serves many).
#pragma once

#include <hiredis/hiredis.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// The key's slot: CRC16 (XMODEM) of the key, or of its {hash tag} when it has
// a non-empty one, modulo 16384.
uint16_t keySlot(std::string_view key);

struct RedisReply {
    enum class Type { Nil, Integer, String, Array, Error } type = Type::Nil;
    long long integer = 0;
    std::string text;  // a string, a status or an error
    std::vector<RedisReply> items;
};

struct RedisCommand {
    std::vector<std::string> args;  // args[1] is the key that routes it
};

class RedisCluster {
public:
    // A client knowing the slots, learnt from the first seed that answers;
    // nullptr, said on standard error, when none does.
    static std::unique_ptr<RedisCluster> open(const std::vector<std::string>& seeds,
                                              std::chrono::milliseconds timeout);

    // Sends every command (pipelined per node) and reads their replies in
    // order. False when a node could not be reached or the cluster stayed
    // down: the commands that failed have Error replies (their effect
    // unknown), the others their nodes' replies, and the client should be
    // discarded.
    bool run(const std::vector<RedisCommand>& commands, std::vector<RedisReply>& replies);

    // Reads the slot map again from a node it knows.
    bool refresh();
    // The masters and their slot ranges as last read; a change (a failover,
    // a slot moved) means writes acknowledged before may have been lost.
    const std::string& layout() const { return layout_; }

private:
    struct Context {
        void operator()(redisContext* c) const { redisFree(c); }
    };
    using Conn = std::unique_ptr<redisContext, Context>;

    RedisCluster(std::vector<std::string> seeds, std::chrono::milliseconds timeout)
        : seeds_(std::move(seeds)), timeout_(timeout) {}
    redisContext* node(const std::string& address);
    void dropNode(const std::string& address);
    // One round of sending: the commands at `todo` to their nodes; those to be
    // tried again (redirected, busy) are left in `todo`, and those of a node
    // that cannot be reached get Error replies and set `failed`.
    void send(const std::vector<RedisCommand>& commands, std::vector<size_t>& todo,
              std::vector<RedisReply>& replies, std::map<size_t, std::string>& asked, bool& failed);

    std::vector<std::string> seeds_;
    std::chrono::milliseconds timeout_;
    std::vector<std::string> slots_;  // 16384 masters' addresses, "host:port"
    std::map<std::string, Conn> conns_;
    std::string layout_;
};

}  // namespace board
