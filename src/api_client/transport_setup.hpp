#pragma once
// The transport set-up both HTTP clients share (the API client's transfer driver and the updater's
// own client): certificates and host names verified, no redirects, a connect time-out, a progress
// callback that watches for stalls, no signals, and connections closed on exec.

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace api_client {

struct TransportSetup {
  const char* protocols = "https";  // curl's list: "http,https" or "https"
  std::string ca_file;              // empty: the system's trust store
  std::chrono::milliseconds connect_timeout{};
  // Called at least about once a second; a non-zero answer ends the transfer.
  curl_xferinfo_callback on_progress = nullptr;
  void* progress_data = nullptr;
};

void set_up_transport(CURL* easy, const TransportSetup& setup);

}  // namespace api_client
