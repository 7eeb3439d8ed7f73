#include "x_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>
#include <vector>

namespace testsupport {
namespace {

// The program's windows come and go while they are looked at (a window listed by XQueryTree may
// be gone by the next request): such an error only means that window is not one to close, and
// Xlib's default handler would end the test process for it.
int ignore_error(Display*, XErrorEvent*) { return 0; }

struct Display_ {
  Display* display = XOpenDisplay(nullptr);
  // The handler is the process's: GTK's own comes back after, for the dialogs tested in here.
  XErrorHandler previous = XSetErrorHandler(ignore_error);
  ~Display_() {
    if (display) XCloseDisplay(display);
    XSetErrorHandler(previous);
  }
};

bool belongs_to(Display* display, Window window, pid_t pid) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool mine = false;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    mine = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
  }
  if (data) XFree(data);
  return mine;
}

std::vector<Window> windows_of(Display* display, pid_t pid) {
  std::vector<Window> found;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && belongs_to(display, children[i], pid)) {
      found.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return found;
}

// Polls until the process shows a window (`shown`) or none.
bool wait_for_windows(pid_t pid, bool shown, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds interval) {
  Display_ x;
  if (!x.display) return false;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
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
  return wait_for_windows(pid, false, timeout, std::chrono::milliseconds(1));
}

bool close_windows_of(pid_t pid) {
  Display_ x;
  if (!x.display) return false;
  auto windows = windows_of(x.display, pid);
  for (Window w : windows) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display, w, False, NoEventMask, &event);
  }
  XFlush(x.display);
  return !windows.empty();
}

}  // namespace testsupport
