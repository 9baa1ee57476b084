// The least a server can do for GET "/" within the program's own rules: a thread for each
// connection; for each request, the output folder listed afresh (every entry's status read,
// links followed, the newest first, the 20 newest regular files' status read once more), then
// the page sent with one system call. The page's bytes are the program's own answer, saved
// beforehand, so nothing is formatted: what the program spends beyond this is its own.
// Usage: page_floor PORT DIR PAGE_FILE
// Serves until killed. A request that asks "Connection: close" gets its answer, then the end.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "floor_common.hpp"

namespace {

std::string page;
std::string header_keep, header_close;
const char* folder = nullptr;

// The listing's work: every entry's status, the order, the cut, the second status of each
// listed file. Gives how many were listed.
std::size_t list_folder() {
  DIR* d = ::opendir(folder);
  if (d == nullptr) return 0;
  const int fd = ::dirfd(d);
  struct item {
    double key;
    std::string name;
  };
  std::vector<item> items;
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    struct stat st;
    if (::fstatat(fd, n, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    items.push_back({static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9, n});
  }
  const std::size_t cut = std::min<std::size_t>(20, items.size());
  std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(cut), items.end(),
                    [](const item& a, const item& b) { return a.key > b.key; });
  std::size_t listed = 0;
  for (std::size_t i = 0; i < cut; ++i) {
    struct stat st;
    if (::fstatat(fd, items[i].name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) ++listed;
  }
  ::closedir(d);
  return listed;
}

bool send_all(int fd, const std::string& head) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(page.data()), page.size()}};
  return vfbench::send_gathered(fd, parts, 2);
}

void serve(int fd) {
  std::string in;
  char buf[16 * 1024];
  for (;;) {
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = in.substr(0, end);
    in.erase(0, end + 4);
    const bool close = ::strcasestr(head.c_str(), "\r\nConnection: close") != nullptr;
    list_folder();
    if (!send_all(fd, close ? header_close : header_keep) || close) break;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT DIR PAGE_FILE\n", argv[0]);
    return 2;
  }
  folder = argv[2];
  std::ifstream f(argv[3], std::ios::binary);
  page.assign(std::istreambuf_iterator<char>(f), {});
  const std::string common =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(page.size()) + "\r\n";
  header_keep = common + "\r\n";
  header_close = common + "Connection: close\r\n\r\n";

  const int ls =
      vfbench::listen_loopback(static_cast<std::uint16_t>(std::atoi(argv[1])), 4096, "page_floor");
  if (ls < 0) return 1;
  int one = 1;
  for (;;) {
    const int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serve, fd).detach();
  }
}
