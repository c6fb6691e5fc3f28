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

local function hex(digits)
    local out = {}
    for i = 1, digits do out[i] = string.format("%x", math.random(0, 15)) end
    return table.concat(out)
end

function request()
    local id = hex(8) .. "-" .. hex(4) .. "-4" .. hex(3) .. "-a" .. hex(3) .. "-" .. hex(12)
    local body = string.format('{"id":"%s","score":%d}', id, math.random(0, 2147483647))
    return wrk.format("POST", "/v1/boards/HighScore/scores",
        {["Authorization"] = "Bearer " .. tokens[math.random(#tokens)], ["Content-Type"] = "application/json"}, body)
end

function done(summary, latency, requests)
    local e = summary.errors
    io.write(string.format('{"requests":%d,"us":%d,"non2xx":%d,"errors":%d,"p50_us":%d,"p99_us":%d}\n',
        summary.requests, summary.duration, e.status, e.connect + e.read + e.write + e.timeout,
        latency:percentile(50), latency:percentile(99)))
end
