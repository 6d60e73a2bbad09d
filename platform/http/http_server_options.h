#pragma once
// The limits of the front door, stated in this one place: the server's own
// and those of the login (the password checks' queue and the pause after a
// wrong password), which the web side takes from here. A client that goes
// over one gets its 4xx at once and its connection closed; a refusal for
// the server's own limits is a 503 with Retry-After, and a request read
// whole is always answered. Slow and idle clients hold a connection slot,
// never a worker. With the defaults, whatever clients send, request bodies
// hold at most body_budget_bytes plus (max_connections +
// max_refused_waiting) * body_small_bytes, request heads about twice
// (max_connections + max_refused_waiting) * head_max_bytes (the library's
// copy and the request's own text: a query or a cookie header is split into
// pairs only when a handler asks for them), and password checks
// HashingTurns' budget: about 350 MB if every one were full at once. Each
// attack of the flood benchmark, which fills them one or two at a time,
// keeps the resident size under 180 MB.
#include <chrono>
#include <cstddef>

struct HttpServerOptions {
  // Request body, whatever its transfer encoding, counted while it arrives:
  // a larger declared one is refused with 413 before the handler runs, and
  // one that grows past it (chunked) ends its connection there.
  size_t payload_max_length = 32 * 1024 * 1024;
  // Memory for the bodies of all requests together, counted as it is taken
  // while they arrive (never from a declared length) and until their
  // handler is done with them (not while a reply is held back). Past it,
  // the bodies that are behind the minimum rate are dropped with their
  // connections; when none is, the body that needs more is read to its end
  // without being kept and answered 503. At least payload_max_length.
  size_t body_budget_bytes = 64 * 1024 * 1024;
  // The share of that budget the bodies of one client address may hold.
  size_t body_budget_per_address_bytes = 32 * 1024 * 1024;
  // A body needing no more than this is always kept (counted, never
  // refused for memory): a budget full of large bodies leaves forms alone.
  size_t body_small_bytes = 64 * 1024;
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
  // At a cap a connection gives way, of the address holding the most
  // connections: first an idle one or a wrong answer held back, then the
  // one furthest behind (a head, a body behind the minimum rate). One whose
  // head had not arrived is not reset: it is refused. A request read whole
  // (waiting for its password check or for a worker, or in its handler)
  // never gives way; when nothing else can, the newcomer is refused.
  // Up to max_refused_waiting refused connections are kept, the rest
  // closed (the one waiting longest for its head first). A refused one's
  // request is read, a body up to body_small_bytes, and then waits at the
  // door of its address, up to max_at_door_per_address of them in the
  // order they came, for room there: it comes in as soon as one of the
  // address's connections ends or may give way. It is answered 503 when
  // the door is full, when it has waited door_wait, or when its address
  // has no connection that could make room.
  size_t max_connections = 1000;
  size_t max_connections_per_address = 64;
  size_t max_refused_waiting = 256;
  size_t max_at_door_per_address = 32;
  std::chrono::seconds door_wait{5};
  // The Retry-After of every refusal for the server's own limits.
  std::chrono::seconds retry_after{2};

  // Threads that run handlers. 0: four per processor core, at least 16.
  // Connections are watched by a few event threads of their own.
  size_t worker_count = 0;
  // Requests of one client (a user with all his sessions, or an address
  // without a session) on workers at once; his others wait in his own line,
  // holding no worker, so that no client takes every worker.
  size_t requests_per_client_at_once = 4;
  // Long requests (statistics, reports, downloads: tens of megabytes each
  // while they run) on workers at once in the whole service; the others
  // wait in line, holding no worker.
  size_t long_requests_at_once = 2;

  // Password checks run on threads of their own, as many as password hashes
  // may run at once (HashingTurns: one per core within its memory budget),
  // at most half of them for one address while other addresses wait.
  // Checks waiting for a thread, per address and in all; addresses that
  // guessed wrong of late fill only part of the queue, so that room is kept
  // for the others. An address's line holds as many checks as it may have
  // connections, so that its own logins never crowd each other out: more
  // wait at the door of the connection cap, in the order they came. When a
  // line is full its oldest check is answered 503. A check whose client has
  // left is dropped unhashed, one not started within its deadline is
  // answered 503.
  size_t password_checks_waiting_per_address = 64;
  size_t password_checks_waiting = 1024;
  size_t password_checks_waiting_guessing = 768;
  std::chrono::seconds password_check_deadline{10};
  // A wrong password is answered after the pause, and one address gets at
  // most failed_logins_per_pause such answers within one pause. An address
  // counts as guessing until guess_memory after its latest wrong answer.
  std::chrono::milliseconds failed_login_pause{2000};
  size_t failed_logins_per_pause = 8;
  std::chrono::seconds guess_memory{60};
};
