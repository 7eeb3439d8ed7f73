#pragma once
// Every fixed interval of the program in one place. The program uses the values as they stand;
// tests and benchmarks shorten them before they start any work.

#include <chrono>

namespace util {

struct Timing {
  using ms = std::chrono::milliseconds;
  ms startup_links_delay{1500};      // pairing links given at launch
  ms auth_check_first{2000};         // first periodic session check
  ms auth_check_interval{300000};    // between the end of one check and the next
  ms update_check_delay{5000};       // one-shot update check after start-up
  ms initial_scan_delay{500};        // first scan of a newly watched input folder
  ms periodic_scan_interval{30000};  // rescans of a watched input folder
  ms size_stability_wait{500};       // a file's size must hold still this long
  ms job_poll_interval{5000};        // between job result queries
  ms retry_after_unit{1000};         // the length of one second the server asks us to wait
  ms http_connect_timeout{30000};    // a server call that cannot connect within this fails
  ms http_stall_timeout{300000};     // a call that moves no byte this long fails (whole seconds)
  ms update_connect_timeout{10000};  // connecting to an update server
  ms update_stall_timeout{30000};    // an update transfer that receives nothing this long fails
  ms instance_quit_wait{30000};      // a launch waits this long for a quitting program to end
  ms instance_claim_wait{5000};      // a running instance waits this long for its program's claim
  ms instance_reply_wait{10000};     // a launch waits this long for the running instance's answer
  ms instance_bind_delay{0};         // only tests set it: widens taking the lock to recording
};

// The one timing settings object of the process.
Timing& timing();

}  // namespace util
