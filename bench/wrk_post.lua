-- Posts the form body in BENCH_BODY on every request (an entry booked in the
-- background, as the weekly page does) and prints the line the bench reads,
-- as wrk_report.lua does. A reply that is not the week's object with an
-- empty result text (an error page, a refused booking) counts as an error.
wrk.method = "POST"
wrk.body = os.getenv("BENCH_BODY") or ""
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"

local threads = {}
setup = function(thread)
  table.insert(threads, thread)
end

refused = 0
response = function(status, headers, body)
  if status ~= 200 or body:sub(1, 1) ~= "{" or not body:find('"actres":""', 1, true) then
    refused = refused + 1
  end
end

done = function(summary, latency, requests)
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.status + e.timeout
  for _, thread in ipairs(threads) do
    errors = errors + (thread:get("refused") or 0)
  end
  io.write(string.format("RESULT %d %d %.3f %d %d %d\n", summary.requests, errors, summary.duration / 1e6,
    latency:percentile(50), latency:percentile(95), latency:percentile(99)))
end
