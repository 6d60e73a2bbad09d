#pragma once
// The limits of the front door, stated in this one place. A client that
// goes over one gets its 4xx at once and its connection closed; slow and
// idle clients hold a connection slot, never a worker. With the defaults,
// whatever clients send, request bodies hold at most body_budget_bytes and
// request heads about twice max_connections * head_max_bytes (the library's
// copy and the request's own text: a query or a cookie header is split into
// pairs only when a handler asks for them), which keeps the service's
// resident size below 256 MB.
#include <chrono>
#include <cstddef>

struct HttpServerOptions {
  // Request body, whatever its transfer encoding, counted while it arrives:
  // a larger declared one is refused with 413 before the handler runs, and
  // one that grows past it (chunked) ends its connection there.
  size_t payload_max_length = 32 * 1024 * 1024;
  // Memory for the bodies of all requests together, counted as it is taken
  // while they arrive (never from a declared length) and until their reply
  // has gone. Past it, the bodies still arriving that moved least recently
  // are dropped with their connections; when no other can be, the
  // connection of the body that needs more is closed. At least
  // payload_max_length.
  size_t body_budget_bytes = 64 * 1024 * 1024;
  // A body still arriving must have brought this many bytes per second in
  // each window since its head ended; a slower one is dropped with its
  // connection (a body that ends within the window is never slow).
  size_t body_min_bytes_per_second = 8 * 1024;
  std::chrono::seconds body_rate_window{10};
  // Memory for one request head (request line and headers); a larger head
  // is refused with 431 (a longer request line with 414).
  size_t head_max_bytes = 32 * 1024;
  // Header lines of one request (431 above it).
  size_t max_header_lines = 100;
  // Values of one request: form fields of the body, pairs of the query,
  // cookies, each counted on its own (413 above it).
  size_t max_values = 50000;
  // The whole request head must have arrived within this time of the
  // connection's start or of the previous reply on it; else it is dropped.
  std::chrono::seconds head_deadline{10};
  // A connection on which nothing moves (an idle keep-alive connection, a
  // stalled body) is closed after this time.
  std::chrono::seconds keep_alive_timeout{5};
  // Open connections in total and from one client address (0: no limit).
  // At a cap a new connection makes room by closing the connection that has
  // waited longest for its next request (of the same address at the
  // per-address cap), else the request head that has taken longest; when
  // every one is busy with a body or a reply, the new one is closed.
  size_t max_connections = 1000;
  size_t max_connections_per_address = 64;
  // Threads that run handlers. 0: four per processor core, at least 16.
  // Connections are watched by a few event threads of their own.
  size_t worker_count = 0;
};
