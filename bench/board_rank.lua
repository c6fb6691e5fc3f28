-- wrk: rank queries on HighScore (the owner's place and five either side),
-- each by one of the bench's devices. done() prints one JSON line.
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

function request()
    return wrk.format("GET", "/v1/boards/HighScore/me?around=5",
        {["Authorization"] = "Bearer " .. tokens[math.random(#tokens)]})
end

function done(summary, latency, requests)
    local e = summary.errors
    io.write(string.format('{"requests":%d,"us":%d,"non2xx":%d,"errors":%d,"p50_us":%d,"p99_us":%d}\n',
        summary.requests, summary.duration, e.status, e.connect + e.read + e.write + e.timeout,
        latency:percentile(50), latency:percentile(99)))
end
