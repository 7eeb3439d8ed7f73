/*
 * Finds TCP ports without a gap between choosing and binding. bind_loopback has the kernel pick a
 * free loopback port and reads back which one, and RefusingPort holds such a port without
 * listening. wait_for_listening_port finds a child's port by matching the socket inodes in its
 * /proc fd folder against listening entries in its /proc net tables. It polls until the port
 * appears, the child exits or time runs out.
 */
#include "support/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

// Port 0 makes bind pick a free port; getsockname then overwrites addr with the bound address,
// from which the port is read.
std::expected<LoopbackSocket, std::string> bind_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return std::unexpected("cannot bind a port on 127.0.0.1");
  }
  return LoopbackSocket{fd, ntohs(addr.sin_port)};
}

RefusingPort::RefusingPort() {
  // Without SO_REUSEADDR, so no other socket can share the port.
  auto bound = bind_loopback();
  if (!bound) throw std::runtime_error(bound.error());
  fd_ = bound->fd;
  port_ = bound->port;
}

RefusingPort::~RefusingPort() { ::close(fd_); }

namespace {

// Each open descriptor is a symlink; a socket's reads 'socket:[12345]', and the digits '12345' are
// kept. A vanished process leaves the set empty.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:[") && target.ends_with("]")) {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// The port of a listening socket among `inodes`, from the kernel's table of TCP sockets.
int listening_port_among(pid_t pid, const std::set<std::string>& inodes) {
  // Both IPv4 and IPv6 tables are searched.
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      constexpr const char* kListen = "0A";
      if (state == kListen && inodes.count(inode)) {
        // The local address ends in the port in hex: '0100007F:1F90' gives 8080.
        return std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
      }
    }
  }
  return 0;
}

}  // namespace

std::expected<int, std::string> wait_for_listening_port(pid_t pid,
                                                        std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (int port = listening_port_among(pid, socket_inodes(pid)); port > 0) return port;
    siginfo_t info{};  // WNOWAIT: the caller still reaps the child
    // A failing waitid or a set si_pid means the child has already exited.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      return std::unexpected("the process ended before it listened");
    }
    if (std::chrono::steady_clock::now() > until) {
      return std::unexpected("the process did not listen in time");
    }
    // Polls every 20 ms until the port shows or the limit passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
