// Linux's <sys/socket.h> with what Darwin's adds and the Mac code uses, for the compile check of
// the Mac code on Linux (tests/mac/compile_check.py): the socket option SO_NOSIGPIPE, from the
// setsockopt(2) manual page of macOS, and Darwin's sendfile, from its sendfile(2) manual page
// (#include <sys/types.h>, <sys/socket.h>, <sys/uio.h>), whose arguments differ from Linux's
// sendfile in <sys/sendfile.h>. Written from those pages; nothing is copied from an SDK, and
// nothing is linked. The option's number is this file's own; the check depends only on names and
// types.
#pragma once

#include_next <sys/socket.h>

#include <sys/types.h>
#include <sys/uio.h>

// Sends no SIGPIPE for a write to this socket once its peer has gone (an int, 1 to set).
#define SO_NOSIGPIPE 0x1022

#ifdef __cplusplus
extern "C" {
#endif

// Headers and trailers sent with the file.
struct sf_hdtr {
  struct iovec* headers;
  int hdr_cnt;
  struct iovec* trailers;
  int trl_cnt;
};

// Sends the regular file `fd` from `offset` to the stream socket `s`: *len bytes (0: to the end
// of the file), and *len is set to the number sent, also when the call fails with EAGAIN or
// EINTR. 0, or -1 with errno.
int sendfile(int fd, int s, off_t offset, off_t* len, struct sf_hdtr* hdtr, int flags);

#ifdef __cplusplus
}
#endif
