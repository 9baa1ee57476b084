// Starts a program on the X display named by DISPLAY and times, from just before its exec, the
// moment a window of the given title is first viewable, the moment the toolkit has first drawn
// over the whole of it (a new window is black until then), and the moment it first shows the
// page: most of a grid of sample pixels the page's dark blue (WebKit's view is light until it
// has painted the page).
// Usage: window_probe TITLE TIMEOUT_SECONDS PROGRAM [ARGS...]
// Prints: mapped_ms=... drawn_ms=... painted_ms=... dark_share=... polls=... (or error=... with
// what was reached). The program runs in a process group of its own, ended before this exits.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.hpp"

extern char** environ;

namespace {

// Samples across the window. One is the page's when it is dark (no channel reaches 80) and
// blue (blue at least 16 and above red), as the page's background is; black when no channel
// passes 2.
constexpr int grid_x = 16, grid_y = 12;
constexpr unsigned dark_channel = 80, least_blue = 16, black_channel = 3;
constexpr double painted_share = 0.9;

struct shares {
  double page = 0;   // of the samples: the page's dark blue
  double black = 1;  // not drawn yet
};

Atom net_wm_name, utf8_string;

std::string window_title(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8_string, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes wa;
  return XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable;
}

// The first viewable window below `w` (itself included) that carries `title`; 0 when none
// does. (A toolkit may give the same title to windows it never maps, such as a group leader.)
Window find_titled(Display* d, Window w, const std::string& title) {
  if (window_title(d, w) == title && viewable(d, w)) return w;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && found == 0; ++i) found = find_titled(d, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

// Ignores errors about windows that went away between a query and the next request.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  unsigned long v = (pixel & mask) >> shift;
  unsigned long max = mask >> shift;
  return static_cast<unsigned>(v * 255 / max);
}

// The shares of the grid's samples over the window's area, as shown on the screen, that are
// the page's and that are black; nothing when the area can't be read.
bool sample(Display* d, Window w, shares& out) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(d, w, &wa) || wa.map_state != IsViewable) return false;
  const Window root = DefaultRootWindow(d);
  int x = 0, y = 0;
  Window child;
  if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return false;
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + wa.width, sw), y1 = std::min(y + wa.height, sh);
  if (x1 - x0 < grid_x || y1 - y0 < grid_y) return false;
  XImage* img = XGetImage(d, root, x0, y0, static_cast<unsigned>(x1 - x0),
                          static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  int page = 0, black = 0;
  for (int gy = 0; gy < grid_y; ++gy) {
    for (int gx = 0; gx < grid_x; ++gx) {
      const int px = (2 * gx + 1) * (x1 - x0) / (2 * grid_x);
      const int py = (2 * gy + 1) * (y1 - y0) / (2 * grid_y);
      const unsigned long p = XGetPixel(img, px, py);
      const unsigned r = channel(p, img->red_mask), g = channel(p, img->green_mask),
                     b = channel(p, img->blue_mask);
      if (r < dark_channel && g < dark_channel && b < dark_channel && b >= least_blue && b > r)
        ++page;
      if (r < black_channel && g < black_channel && b < black_channel) ++black;
    }
  }
  XDestroyImage(img);
  out.page = static_cast<double>(page) / (grid_x * grid_y);
  out.black = static_cast<double>(black) / (grid_x * grid_y);
  return true;
}

void pause_ms(double ms) {
  timespec ts{0, static_cast<long>(ms * 1e6)};
  nanosleep(&ts, nullptr);
}

// Ends the program's process group (WebKit's helper processes are in it too) and reaps it.
void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);
      return;
    }
    pause_ms(10);
  }
  ::kill(-pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s TITLE TIMEOUT_SECONDS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const std::string title = argv[1];
  const double timeout_ms = std::atof(argv[2]) * 1000;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::printf("error=no-display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  utf8_string = XInternAtom(d, "UTF8_STRING", False);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const auto t0 = vfbench::clock::now();
  const int e = posix_spawnp(&pid, argv[3], nullptr, &attr, argv + 3, environ);
  posix_spawnattr_destroy(&attr);
  if (e != 0) {
    std::printf("error=cannot-start:%s\n", std::strerror(e));
    return 1;
  }

  Window w = 0;
  double mapped = -1, drawn = -1, painted = -1;
  shares seen;
  long polls = 0;
  while (vfbench::ms_since(t0) < timeout_ms) {
    ++polls;
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::printf("error=program-ended mapped_ms=%.1f\n", mapped);
      return 1;
    }
    if (mapped < 0) {
      w = find_titled(d, DefaultRootWindow(d), title);
      if (w != 0) mapped = vfbench::ms_since(t0);
    }
    if (mapped >= 0 && sample(d, w, seen)) {
      if (drawn < 0 && seen.black <= 1 - painted_share) drawn = vfbench::ms_since(t0);
      if (seen.page >= painted_share) {
        painted = vfbench::ms_since(t0);
        break;
      }
    }
    pause_ms(1);
  }
  end_group(pid);
  XCloseDisplay(d);
  if (painted < 0) {
    std::printf("error=timeout mapped_ms=%.1f drawn_ms=%.1f dark_share=%.2f polls=%ld\n", mapped,
                drawn, seen.page, polls);
    return 1;
  }
  std::printf("mapped_ms=%.1f drawn_ms=%.1f painted_ms=%.1f dark_share=%.2f polls=%ld\n", mapped,
              drawn, painted, seen.page, polls);
  return 0;
}
