#pragma once
// libmicrohttpd (0.9.75) takes the listening socket out of a worker's epoll
// set both from the thread that quiesces the daemon and from the worker
// itself (at its connection limit, or once it sees the daemon quiesced),
// without a lock between them: the one that comes second is told the
// socket is not there, and the library then aborts the process. A stop
// beside a crowd at the library's connection limit, where the workers take
// the socket out and put it back all the time, met it. Every epoll_ctl of
// the process comes here first (a program's own definition goes before its
// libraries', as in tls_session_alerts.cpp): taking a guarded listening
// socket out of a set it is no longer in succeeds, since it is out, as
// asked. Nothing else changes.
namespace listening_socket_guard {

// While the library watches the socket (from before its start to after its
// stop; the socket stays open meanwhile, so its number is not reused).
void Guard(int fd);
void Release(int fd);

}  // namespace listening_socket_guard
