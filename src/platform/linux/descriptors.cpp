#include "platform/descriptors.hpp"

#include <linux/close_range.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

int open_socket_close_on_exec(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void mark_close_on_exec_from(int first) {
  ::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC);
}

}  // namespace platform
