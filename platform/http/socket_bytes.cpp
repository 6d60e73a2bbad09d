#include "platform/http/socket_bytes.h"

#include <linux/tcp.h>
#include <cstddef>
#include <cstdint>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The kernel's TCP states after the client's FIN has come (include/net/
// tcp_states.h; <netinet/tcp.h>, which names them, clashes with <linux/tcp.h>).
constexpr uint8_t kCloseWait = 8;
constexpr uint8_t kLastAck = 9;
constexpr uint8_t kClosing = 11;

}  // namespace

SocketBytes SocketBytesOf(int fd) {
  SocketBytes bytes;
  int unread = 0;
  bytes.unread = ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
  // The kernel counts what arrived, so bytes the library has already read
  // into its own buffer count too. A socket that cannot say is taken to
  // have been sent something just now: it is never closed as quiet.
  tcp_info info{};
  socklen_t length = sizeof(info);
  const bool known = getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
                     length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received);
  bytes.any = bytes.unread || !known || info.tcpi_bytes_received > 0;
  if (known && !bytes.unread) bytes.since_latest = std::chrono::milliseconds(info.tcpi_last_data_recv);
  bytes.client_closed = known && (info.tcpi_state == kCloseWait || info.tcpi_state == kLastAck || info.tcpi_state == kClosing);
  return bytes;
}
