#pragma once
// Closing a program's window as a user does: the window manager's close request (WM_DELETE_WINDOW)
// sent over the X display the test runs in.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// A mapped top-level window as the window manager sees it.
struct TopLevel {
  unsigned long id = 0;
  pid_t pid = 0;                    // _NET_WM_PID, 0 when unset
  std::string title;                // _NET_WM_NAME
  unsigned long transient_for = 0;  // WM_TRANSIENT_FOR, 0 when unset
};

// Every mapped top-level window on the display.
std::vector<TopLevel> top_levels();

// Asks one window to close, as the window manager's close button does.
void close_window(unsigned long id);

// Waits until the process has mapped a top-level window of its own (by _NET_WM_PID); false on
// time-out.
bool wait_for_window(pid_t pid, std::chrono::milliseconds timeout);

// Waits, polling closely, until the process shows no top-level window any more; false on
// time-out.
bool wait_for_no_window(pid_t pid, std::chrono::milliseconds timeout);

// Asks every top-level window of the process to close; false when it has none.
bool close_windows_of(pid_t pid);

}  // namespace testsupport
