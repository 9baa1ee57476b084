#pragma once
// The socket calls whose form differs between systems. Each is one system call's worth of work:
// the caller waits and tries again on EAGAIN. The sends never wait, whatever the socket's mode;
// send_file_some needs a non-blocking socket for that (sendfile takes no flag).

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace vf {

// Makes a send on the connection's socket `fd` to a peer that went away fail with EPIPE, never
// raise SIGPIPE, where the system does that with a socket option rather than a send flag.
void forbid_sigpipe_on_socket(int fd);

// One sendmsg(2) of the `count` buffers of `parts`, in order, that neither waits for room nor
// raises SIGPIPE; the count and errno as sendmsg(2) gives them. `count` is at most
// max_gathered_parts.
ssize_t send_gathered(int fd, const iovec* parts, int count);
constexpr int max_gathered_parts = 64;

// One try at sending up to `length` bytes of the open file `file`, from `offset`, on the socket
// `fd`, without copying through user memory where the system allows: the bytes sent (0 when
// the file ends before `offset`), or -1 with errno (EAGAIN when the socket has no room).
ssize_t send_file_some(int fd, int file, std::uint64_t offset, std::uint64_t length);

}  // namespace vf
