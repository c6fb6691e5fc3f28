-- wrk: submissions of random scores to HighScore, each by one of the bench's
-- devices (their tokens a line each in the file given after --), each with a
-- fresh id. done() prints one JSON line for bench/board_bench.py.
local threads = 0
function setup(thread)
    threads = threads + 1
    thread:set("number", threads)
end

local tokens = {}
function init(args)
    for line in io.lines(args[1]) do tokens[#tokens + 1] = line end
    math.randomseed(os.time() * 1000 + number)
end

local random = math.random
function request()
    local body = string.format('{"id":"%04x%04x-%04x-4%03x-a%03x-%04x%04x%04x","score":%d}', random(0, 65535),
        random(0, 65535), random(0, 65535), random(0, 4095), random(0, 4095), random(0, 65535), random(0, 65535),
        random(0, 65535), random(0, 2147483647))
    return wrk.format("POST", "/v1/boards/HighScore/scores",
        {["Authorization"] = "Bearer " .. tokens[math.random(#tokens)], ["Content-Type"] = "application/json"}, body)
end

function done(summary, latency, requests)
    local e = summary.errors
    io.write(string.format('{"requests":%d,"us":%d,"non2xx":%d,"errors":%d,"p50_us":%d,"p99_us":%d}\n',
        summary.requests, summary.duration, e.status, e.connect + e.read + e.write + e.timeout,
        latency:percentile(50), latency:percentile(99)))
end
