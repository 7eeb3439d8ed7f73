#include "platform/open_writers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// A read lease cannot be had while any process, this one included, has the file open for writing,
// so trying for one and letting go at once tells whether a writer is there. The kernel grants it
// only to the file's owner (or with CAP_LEASE) and only where the file system keeps leases (local
// ones; not NFS, for one), and it sees only writers on this machine: everything else is Unknown.
OpenWriters open_writers(const std::filesystem::path& path) {
  // Non-blocking, so a file under another holder's write lease is not waited for.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == EWOULDBLOCK ? OpenWriters::Some : OpenWriters::Unknown;
  // A writer opening the file in the moment we hold the lease breaks it, which signals the
  // holder; SIGIO would end the process, SIGURG is ignored unless asked for.
  OpenWriters answer = OpenWriters::Unknown;
  if (::fcntl(fd, F_SETSIG, SIGURG) == 0) {
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      answer = OpenWriters::None;
    } else if (errno == EAGAIN) {
      answer = OpenWriters::Some;
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace platform
