#pragma once
/* The C interface between the program and its window module. The module is a shared library
   installed beside the program and loaded at run time, so the program itself never links a
   window kit; the interface is plain C so that any compiler or language can provide it. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name of the one function that a window module exports. */
#define VF_WINDOW_ENTRY "versefold_window_run"

/* Texts are UTF-8 and stay valid for the whole call. */
struct vf_window_args {
  const char* title;
  /* The page address. The window's own navigation stays on its origin. */
  const char* address;
  /* The desktop's opener, looked up on PATH, for kits that have no way of their own to open an
     address in the default browser or a folder in the file manager. */
  const char* opener;
  int width;
  int height;
  int min_width;
  int min_height;
};

enum vf_window_status {
  VF_WINDOW_CLOSED = 0,      /* the window was shown and the user has closed it */
  VF_WINDOW_UNAVAILABLE = 1, /* no display to show a window on; nothing was shown or written */
  VF_WINDOW_FAILED = 2       /* creating or running the window failed; `error` says why */
};

/* Shows one window and runs its event loop on the calling thread, which must be the process's
   main thread, until the user closes it. On VF_WINDOW_FAILED a NUL-terminated reason (cut to
   `error_len` bytes) is written to `error`. Called at most once per process. Where the system
   asks the application itself to quit (macOS: ⌘Q, logout, shutdown), the module ends the
   process as the program does once the window is closed: the C streams flushed, then
   _Exit(0), so that no static destructor runs under the server's threads. */
typedef int vf_window_run_fn(const struct vf_window_args* args, char* error, size_t error_len);

#if defined(__GNUC__)
#define VF_WINDOW_EXPORT __attribute__((visibility("default")))
#else
#define VF_WINDOW_EXPORT
#endif

VF_WINDOW_EXPORT int versefold_window_run(const struct vf_window_args* args, char* error,
                                          size_t error_len);

#ifdef __cplusplus
}
#endif
