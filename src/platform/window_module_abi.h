#pragma once
/* The C interface between the program and its window module. The module is a shared library
   installed beside the program and loaded at run time, so the program itself never links a
   window kit; the interface is plain C so that any compiler or language can provide it. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The names of the functions that a window module exports: run, which every module has, and
   start, notify and finish, which a module may leave out. */
#define VF_WINDOW_ENTRY "versefold_window_run"
#define VF_WINDOW_START_ENTRY "versefold_window_start"
#define VF_WINDOW_NOTIFY_ENTRY "versefold_window_notify"
#define VF_WINDOW_FINISH_ENTRY "versefold_window_finish"

/* The application's identifier on the desktop: the session bus name of the copy that shows the
   window (Linux), the bundle identifier (macOS). */
#define VF_APPLICATION_ID "org.versefold.web"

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
  /* The program's output folder, for kits whose application menus offer to open it (macOS:
     the Dock icon's menu); may be null. */
  const char* output_dir;
  /* Given to run only, NULL elsewhere: NULL while this copy serves the address; otherwise it
     could not have it (another program holds it), and this says so in Russian, for the
     window's own page when the address gives no page. */
  const char* not_serving;
};

enum vf_window_status {
  VF_WINDOW_CLOSED = 0,      /* the window was shown and the user has closed it */
  VF_WINDOW_UNAVAILABLE = 1, /* no display to show a window on; nothing was shown or written */
  VF_WINDOW_FAILED = 2,      /* creating or running the window failed; `error` says why */
  VF_WINDOW_READY = 3,       /* start: this copy of the program is the one to show the window */
  VF_WINDOW_HANDED_OVER = 4  /* start: another copy shows the window and was asked to bring it
                                to the front; this copy shows nothing */
};

/* Loads the window kit and claims the window for this copy of the program, on the calling
   thread, which must be the process's main thread; nothing is shown yet. Where another copy
   of the program (the same application identifier on the desktop) has its window open, that
   copy is asked to bring its window to the front, its answer is waited for (about a second at
   most), and VF_WINDOW_HANDED_OVER is given. Otherwise
   VF_WINDOW_READY, VF_WINDOW_UNAVAILABLE or VF_WINDOW_FAILED (with `error` as for run). Called
   at most once per process, before run. */
typedef int vf_window_start_fn(const struct vf_window_args* args, char* error, size_t error_len);

/* Shows one window and runs its event loop on the calling thread, which must be the process's
   main thread, until the user closes it (or, on macOS, quits the application). It returns as
   soon as the window has gone from the screen and this copy has given up its claim, so that a
   copy started from then on shows a window of its own. On VF_WINDOW_FAILED a NUL-terminated
   reason (cut to `error_len` bytes) is written to `error`. Called at most once per process; it
   starts the window kit itself when start was not called (and may then give
   VF_WINDOW_HANDED_OVER or VF_WINDOW_UNAVAILABLE). Where the system ends the session (macOS:
   logout, restart, shutdown), the module ends the process at once, never holding the session
   up: the C streams flushed, then _Exit(0), so that no static destructor runs under the
   server's threads. */
typedef int vf_window_run_fn(const struct vf_window_args* args, char* error, size_t error_len);

/* Asks the desktop to show `title` and `text` (UTF-8) as a notification of this application.
   Gives 1 once it has been handed to the desktop, 0 when it could not be (no notification
   service, or another copy of the program holds the application identifier). Called on the
   main thread, before run, after it or without it; the window kit need not have a display. */
typedef int vf_window_notify_fn(const char* title, const char* text);

/* Called on the main thread once run has given VF_WINDOW_CLOSED: runs finish(context) on a
   thread of its own while the calling thread goes on answering the desktop, with no window
   shown, so that a logout, restart or shutdown meanwhile is answered (macOS: it ends the
   process at once, as during run) instead of waiting for the program; returns once finish has
   returned. A module that has nothing to answer then leaves it out, and finish runs on the
   calling thread. */
typedef void vf_window_finish_fn(void (*finish)(void* context), void* context);

#if defined(__GNUC__)
#define VF_WINDOW_EXPORT __attribute__((visibility("default")))
#else
#define VF_WINDOW_EXPORT
#endif

VF_WINDOW_EXPORT int versefold_window_run(const struct vf_window_args* args, char* error,
                                          size_t error_len);
VF_WINDOW_EXPORT int versefold_window_start(const struct vf_window_args* args, char* error,
                                            size_t error_len);
VF_WINDOW_EXPORT int versefold_window_notify(const char* title, const char* text);
VF_WINDOW_EXPORT void versefold_window_finish(void (*finish)(void* context), void* context);

#ifdef __cplusplus
}
#endif
