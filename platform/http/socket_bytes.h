#pragma once
// What a connection's socket tells of the bytes its client has sent.
#include <chrono>

struct SocketBytes {
  // Bytes wait in the socket that the server library has not read yet.
  bool unread = false;
  // Any byte has ever arrived on it, read by the library or not.
  bool any = false;
  // How long ago the latest bytes arrived (read by the library or not);
  // zero when the socket cannot say, so that it is never taken for quiet.
  std::chrono::milliseconds since_latest{0};
  // Its client has closed its sending side: nothing more will come.
  bool client_closed = false;
};

SocketBytes SocketBytesOf(int fd);
