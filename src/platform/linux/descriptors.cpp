#include "platform/descriptors.hpp"

#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

// The soft limit that raise_descriptor_limit found; infinity, which is never raised, while it
// raised none. Atomic, since a forked child reads it whatever another thread was doing.
std::atomic<rlim_t> original_soft{RLIM_INFINITY};

}  // namespace

int open_socket_close_on_exec(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void mark_close_on_exec_from(int first) {
  ::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC);
}

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      original_soft.store(limit.rlim_cur);
      limit = raised;
    }
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool restore_descriptor_limit() {
  const rlim_t soft = original_soft.load();
  if (soft == RLIM_INFINITY) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = soft < limit.rlim_max ? soft : limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace platform
