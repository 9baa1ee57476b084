#pragma once
// Which sockets a process holds, as Linux lists them under /proc: its descriptors and the TCP
// sockets of its network namespace. Header-only, so that the benchmark's standalone programs
// can use it as well as the tests. Elsewhere every listing is empty.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vf::test {

// What each of `pid`'s open descriptors leads to ("socket:[1234]", a path), by number.
inline std::map<int, std::string> descriptor_targets(pid_t pid) {
#if !defined(__linux__)
  (void)pid;
  return {};
#else
  namespace fs = std::filesystem;
  std::map<int, std::string> targets;
  std::error_code ec;
  const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    targets[std::atoi(it->path().filename().c_str())] = fs::read_symlink(it->path(), link_ec);
  }
  return targets;
#endif
}

// One TCP socket of a network namespace, its fields as the kernel writes them: addresses as
// "0100007F:13BA" (IPv4 or IPv6 in hex, the port in hex), the state in hex ("0A" listens).
struct tcp_socket_entry {
  std::string local, remote, state;
  std::string inode;  // "0" while no process holds it: a connection not yet accepted

  unsigned local_port() const { return port_of(local); }
  unsigned remote_port() const { return port_of(remote); }
  static unsigned port_of(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    return colon == std::string::npos
               ? 0
               : static_cast<unsigned>(std::strtoul(address.c_str() + colon + 1, nullptr, 16));
  }
};

// The TCP sockets, IPv4 and IPv6, of `pid`'s network namespace.
inline std::vector<tcp_socket_entry> tcp_sockets(pid_t pid) {
  std::vector<tcp_socket_entry> entries;
#if !defined(__linux__)
  (void)pid;
#else
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream lines(proc + table);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      tcp_socket_entry e;
      std::string slot, skipped;
      fields >> slot >> e.local >> e.remote >> e.state;
      for (int field = 4; field < 9; ++field) fields >> skipped;  // queues ... timeout
      fields >> e.inode;
      if (fields) entries.push_back(e);
    }
  }
#endif
  return entries;
}

// Whether `pid` holds the socket `e` behind one of its descriptors.
inline bool holds_socket(pid_t pid, const tcp_socket_entry& e) {
  if (e.inode.empty() || e.inode == "0") return false;
  for (const auto& [fd, target] : descriptor_targets(pid))
    if (target == "socket:[" + e.inode + "]") return true;
  return false;
}

}  // namespace vf::test
