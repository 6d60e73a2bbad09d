#pragma once
// The connections the system has made on a listening socket that nobody
// has accepted yet (its queue, the backlog), for a stop that answers them
// before the port closes: closed with the port, each would be reset.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

// How many connections wait in the listening socket's queue now; nothing
// where the system cannot say.
std::optional<size_t> QueuedConnections(int listen_fd);

// Accepts the connections that wait in the queue when it is called, and no
// more, handing each to turn_away (which answers and closes it), and stops
// at due in any case. A crowd that connects again as soon as it is turned
// away keeps the queue full: taken until it is empty, the stop would last
// as long as the crowd keeps that up. Gives how many were taken.
size_t TurnAwayQueued(int listen_fd, std::chrono::steady_clock::time_point due,
                      const std::function<void(int fd)>& turn_away);
