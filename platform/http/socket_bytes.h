#pragma once
// What a connection's socket tells of the bytes its client has sent.
struct SocketBytes {
  // Bytes wait in the socket that the server library has not read yet.
  bool unread = false;
  // Any byte has ever arrived on it, read by the library or not.
  bool any = false;
};

SocketBytes SocketBytesOf(int fd);
