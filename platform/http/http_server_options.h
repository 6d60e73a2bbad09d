#pragma once
// The limits of the front door, stated in this one place: the server's own
// and those of the login (the password checks' queue and the pause after a
// wrong password), which the web side takes from here. A client that goes
// over one gets its 4xx at once and its connection closed; a refusal for
// the server's own limits is a 503 with Retry-After. Slow and idle clients
// hold a connection slot, never a worker. front_door.md says who gives way
// at each bound. With the defaults, whatever clients send, request bodies
// hold at most body_budget_bytes plus the library's connection limit
// (LibraryConnectionLimit: 5,440) times body_small_bytes, request heads about
// twice that limit times head_max_bytes (the library's copy and the
// request's own text: a query or a cookie header is split into pairs only
// when a handler asks for them), and password checks hashing_budget_bytes.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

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
  // A body still arriving must bring this many bytes per second over the
  // latest window, once a whole window has passed since its head ended (a
  // body that ends within its first window is never behind, however slow);
  // one behind is ended with its connection. A body on which nothing comes
  // for quiet_before_closing is stalled (front_door.md).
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
  // stalled body) is closed after this time, unless bytes its client sent
  // wait unread (they are read and answered first, whenever the service
  // gets to them).
  std::chrono::seconds keep_alive_timeout{5};
  // Open connections in total and from one client address (0: no limit;
  // an IPv6 client counts by its /64), those waiting outside the caps and
  // at each address's door. Who gives way at each of them, and how, is
  // stated in front_door.md, the one table of the front door's bounds.
  // Connections are cheap (measured with 5,400 held: 5-6 KB each while
  // nothing or a short head has come; once the head's buffer has been used
  // it stays: 35 KB kept alive idle after a reply, 34 KB with a head at its
  // limit, 42 KB with a large body on its way, 91 KB with a small body at
  // its limit, about 105 KB with both), so the cap is far above any
  // ordinary crowd: where a flood reaches it, who gives way decides, and a
  // signed-in user's few connections never give way to clients without a
  // session. The places outside (a quarter of the cap) hold a crowd whose
  // connections stall until their deadlines end them, rather than ended
  // and reconnecting at once, which would fill the system's queue of
  // connections not yet accepted, where a newcomer waits behind it; with
  // them the library's connections (5,440) hold at most about 580 MB even
  // if every one held a head and a small body at their limits. The server
  // lowers the caps where the open-file limit cannot hold them
  // (OpenFilesNeeded).
  size_t max_connections = 4096;
  size_t max_connections_per_address = 64;
  size_t max_waiting_outside = 1024;
  // A signed-in user's connections, up to as many as a browser opens to
  // one server, do not give way to clients without a session at any cap.
  size_t connections_kept_per_user = 8;
  size_t max_at_door_per_address = 32;
  // Connections the server ended gently (its sending side shut, what its
  // client still sends read) that the library still holds; past it, the
  // one ended longest ago is shut at once.
  size_t max_ending_gently = 256;
  // A right client's request head comes whole within this time of its
  // connection's start, its previous reply or its request line, and its
  // body never pauses this long: a head that has not (nothing sent, or a
  // byte now and then) and a body that has (stalled) may give way at the
  // total cap, and beyond the places outside they are told 503 and closed.
  std::chrono::milliseconds quiet_before_closing{1000};
  // A connection the server closes while its client may still be sending
  // lingers: its sending side is shut and what still comes is read and
  // thrown away, for at most this long and this many bytes (at most
  // max_connections at once), so that the client reads the answer written
  // before the close (closed at once, it would be reset, and its system
  // would drop the answer).
  std::chrono::milliseconds linger_time{5000};
  size_t linger_max_bytes = 1024 * 1024;
  std::chrono::seconds door_wait{5};
  // The longest a stop waits for handlers that run to end; what only waits
  // (at the door, in a line, for a password check) is answered at once.
  std::chrono::seconds stop_wait{2};
  // Then those still running are interrupted (their database waits and
  // queries give up) and waited for this long more; any left are cut.
  std::chrono::milliseconds stop_interrupt_wait{1000};
  // Once no handler runs, replies go out and requests whose clients have
  // sent them are read and answered (503) within stop_wait from the stop's
  // start or this long after the handlers ended, whichever is later: a
  // handler that ends at the last moment still gets its reply out, and a
  // client that does not take its reply holds the stop no longer.
  std::chrono::milliseconds stop_reply_wait{1000};
  // The longest a stop spends, before its port closes, on the connections
  // the system's queue holds when it begins (made, not yet taken by the
  // library): over HTTP each is told 503 on its socket; over HTTPS the
  // library takes them, so that it can answer their requests. Those left
  // then, and those that came behind them, are reset with the port.
  std::chrono::milliseconds stop_queue_wait{1000};
  // The Retry-After of every 503 for the server's own limits.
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

  // Password hashes at once: one per core, but no more than this memory
  // holds (each holds 16 MB while it runs). Eight at once check logins as
  // fast as a flood from one address sends them (four could not keep up
  // with 50 wrong passwords a second).
  size_t hashing_budget_bytes = size_t{128} << 20;
  // Password checks run on threads of their own, as many as password hashes
  // may run at once,
  // at most half of them for one address while other addresses wait. A
  // waiting check holds its connection, so the connection caps bound the
  // checks waiting per address and in all; addresses that guessed wrong of
  // late fill only part of them, so that room is kept for the others. A
  // check whose client has left is dropped unhashed, one not started within
  // its deadline is answered 503, and so is, at once, one whose turn in the
  // queue comes after it at the pace of the latest hashes.
  size_t password_checks_waiting_guessing = 750;
  std::chrono::seconds password_check_deadline{10};
  // A wrong password is answered after the pause, and one address gets at
  // most failed_logins_per_pause such answers within one pause. An address
  // counts as guessing until guess_memory after its latest wrong answer.
  std::chrono::milliseconds failed_login_pause{2000};
  size_t failed_logins_per_pause = 8;
  std::chrono::seconds guess_memory{60};

  // The connections the server library takes at once: the caps, the places
  // outside, those ending gently and a few more, so that a newcomer is heard
  // at once and finds room by the rules of front_door.md. Beyond it the
  // system's backlog holds the rest, unaccepted.
  size_t LibraryConnectionLimit() const {
    if (max_connections == 0) return size_t{1} << 20;
    return max_connections + max_waiting_outside + max_ending_gently + 64;
  }
  // Files the server may hold open at once: the library's connections and
  // the lingering closes (at most max_connections).
  size_t OpenFilesNeeded() const { return LibraryConnectionLimit() + max_connections; }
  // Lowers the connection caps, in proportion, until the server's files fit
  // within `open_files`; false when they had to be lowered.
  bool FitOpenFiles(size_t open_files) {
    if (max_connections == 0 || OpenFilesNeeded() <= open_files) return true;
    const size_t fixed = max_ending_gently + 64;
    const size_t room = open_files > fixed + 3 ? open_files - fixed : 3;
    const double scale = static_cast<double>(room) / static_cast<double>(2 * max_connections + max_waiting_outside);
    max_connections = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(max_connections) * scale));
    max_waiting_outside = static_cast<size_t>(static_cast<double>(max_waiting_outside) * scale);
    max_connections_per_address = std::min(max_connections_per_address, max_connections);
    return false;
  }

  // The longest a wrong answer is held back: no longer than one address's
  // connections could wait at the pace of failed_logins_per_pause.
  std::chrono::milliseconds LongestHeldAnswer() const {
    if (failed_logins_per_pause == 0) return std::chrono::milliseconds(0);
    return failed_login_pause * static_cast<std::int64_t>(max_connections_per_address / failed_logins_per_pause);
  }
};
