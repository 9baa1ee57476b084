#pragma once
// The socket calls whose form differs between systems. Each is one system call's worth of work
// on a non-blocking socket: the caller waits and tries again on EAGAIN.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vf {

// Makes a send on the connection's socket `fd` to a peer that went away fail with EPIPE, never
// raise SIGPIPE, where the system does that with a socket option rather than a send flag.
void forbid_sigpipe_on_socket(int fd);

// One send(2) of up to `size` bytes that never raises SIGPIPE; the count and errno as send(2)
// gives them.
ssize_t send_some(int fd, const void* data, std::size_t size);

// One try at sending up to `length` bytes of the open file `file`, from `offset`, on the socket
// `fd`, without copying through user memory where the system allows: the bytes sent (0 when
// the file ends before `offset`), or -1 with errno (EAGAIN when the socket has no room).
ssize_t send_file_some(int fd, int file, std::uint64_t offset, std::uint64_t length);

}  // namespace vf
