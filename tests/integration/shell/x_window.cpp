/*
 * Finds, names and closes the top-level X windows of a process on the display named by DISPLAY.
 * Each public call opens its own connection through Display_ and closes it on return. A window
 * belongs to a process when its _NET_WM_PID property equals that pid, checked only among the
 * viewable children of the root. Closing sends the WM_DELETE_WINDOW message a window manager
 * would, and the wait helpers poll the window list until the wanted state or the time-out.
 */
#include "x_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>
#include <vector>

namespace testsupport {
namespace {

// The program's windows come and go while they are looked at (a window listed by XQueryTree may
// be gone by the next request): such an error only means that window is not one to close, and
// Xlib's default handler would end the test process for it.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// display is null when no X server can be reached; every caller checks it before any request.
struct Display_ {
  Display* display = XOpenDisplay(nullptr);
  // The handler is the process's: GTK's own comes back after, for the dialogs tested in here.
  XErrorHandler previous = XSetErrorHandler(ignore_error);
  ~Display_() {
    if (display) XCloseDisplay(display);
    XSetErrorHandler(previous);
  }
};

// Answers 0 when the window has no such property, a wrong type or is gone, so such a window never
// matches a real pid.
pid_t pid_of(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    // Xlib returns format-32 property data as an array of long, not 32-bit ints, hence the
    // unsigned long read.
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The mapped children of the root window.
std::vector<Window> mapped_top_levels(Display* display) {
  std::vector<Window> found;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int n = 0;
  // A failed query gives an empty list, which callers take as no window.
  if (!XQueryTree(display, root, &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attributes{};
    // Unmapped windows are skipped; a window gone since the query fails here, its error dropped by
    // ignore_error.
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return found;
}

std::vector<Window> windows_of(Display* display, pid_t pid) {
  std::vector<Window> found;
  for (Window w : mapped_top_levels(display)) {
    if (pid_of(display, w) == pid) found.push_back(w);
  }
  return found;
}

std::string title_of(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // At most 1024 longs (4096 bytes) of UTF8_STRING are read, so a longer title is cut; a window
  // without _NET_WM_NAME gets an empty title.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                         False, XInternAtom(display, "UTF8_STRING", False), &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

void send_close(Display* display, Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window.
  XSendEvent(display, w, False, NoEventMask, &event);
}

// Polls until the process shows a window (`shown`) or none.
bool wait_for_windows(pid_t pid, bool shown, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds interval) {
  Display_ x;
  if (!x.display) return false;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // With shown true this returns once a window exists; with false, once none remains.
    if (windows_of(x.display, pid).empty() != shown) return true;
    std::this_thread::sleep_for(interval);
  }
  return false;
}

}  // namespace

bool wait_for_window(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_for_windows(pid, true, timeout, std::chrono::milliseconds(50));
}

bool wait_for_no_window(pid_t pid, std::chrono::milliseconds timeout) {
  // A 1 ms interval notices the window going almost at once, so a caller can act on the process
  // right after.
  return wait_for_windows(pid, false, timeout, std::chrono::milliseconds(1));
}

bool close_windows_of(pid_t pid) {
  Display_ x;
  if (!x.display) return false;
  auto windows = windows_of(x.display, pid);
  for (Window w : windows) send_close(x.display, w);
  XFlush(x.display);
  // True when at least one close was sent; whether the windows then close is not waited for.
  return !windows.empty();
}

std::vector<TopLevel> top_levels() {
  std::vector<TopLevel> found;
  Display_ x;
  if (!x.display) return found;
  for (Window w : mapped_top_levels(x.display)) {
    // transient_for stays 0 unless the window names an owner.
    TopLevel top{w, pid_of(x.display, w), title_of(x.display, w), 0};
    Window owner = 0;
    if (XGetTransientForHint(x.display, w, &owner)) top.transient_for = owner;
    found.push_back(std::move(top));
  }
  return found;
}

void close_window(unsigned long id) {
  Display_ x;
  if (!x.display) return;
  send_close(x.display, id);
  XFlush(x.display);
}

}  // namespace testsupport
