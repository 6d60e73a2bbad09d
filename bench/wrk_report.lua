-- Prints one line the bench reads: requests, errors (non-2xx and socket
-- errors), seconds, and the 50th, 95th and 99th percentile in microseconds.
done = function(summary, latency, requests)
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.status + e.timeout
  io.write(string.format("RESULT %d %d %.3f %d %d %d\n", summary.requests, errors, summary.duration / 1e6,
    latency:percentile(50), latency:percentile(95), latency:percentile(99)))
end
