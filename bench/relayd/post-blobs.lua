-- wrk script: posts the requests of a file written by relayd_bench_blobs,
-- each thread its own share in turn, starting over when they run out.
--   wrk ... -s post-blobs.lua URL -- FILE THREADS
-- Prints one JSON line with the totals when the run ends.
local threadCount = 0

function setup(thread)
  thread:set("id", threadCount)
  threadCount = threadCount + 1
end

local requests = {}
local nextRequest = 1

function init(args)
  local file = assert(io.open(args[1], "rb"))
  local threads = tonumber(args[2])
  local headers = { ["Content-Type"] = "application/octet-stream" }
  local i = 0
  while true do
    local size = file:read("*l")
    if not size then break end
    local body = file:read(tonumber(size))
    if i % threads == id then
      requests[#requests + 1] = wrk.format("POST", "/onion", headers, body)
    end
    i = i + 1
  end
  file:close()
end

function request()
  local r = requests[nextRequest]
  nextRequest = nextRequest % #requests + 1
  return r
end

function done(summary, latency)
  local e = summary.errors
  io.write(string.format(
    '{"requests":%d,"seconds":%.6f,"failed":%d,"p50":%.3f,"p99":%.3f}\n',
    summary.requests, summary.duration / 1e6,
    e.connect + e.read + e.write + e.status + e.timeout,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
