// The transfer driver behind send(): one curl multi handle and its thread, with the cookie, name
// and TLS session share of every transfer.

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "api_client/address_redaction.hpp"
#include "api_client/http_client.hpp"
#include "api_client/http_transfer.hpp"
#include "api_client/request_preparation.hpp"
#include "platform/descriptors.hpp"

namespace api_client {

namespace {

void lock_share(CURL*, curl_lock_data, curl_lock_access, void* user) {
  static_cast<std::mutex*>(user)->lock();
}
void unlock_share(CURL*, curl_lock_data, void* user) { static_cast<std::mutex*>(user)->unlock(); }

class TransferDriver {
 public:
  static std::expected<std::unique_ptr<TransferDriver>, std::string> build() {
    if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return std::unexpected(std::string(curl_easy_strerror(rc)));
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_SSL)) {
      return std::unexpected(std::string("TLS support is not available"));
    }
    auto driver = std::unique_ptr<TransferDriver>(new TransferDriver());
    driver->multi_ = curl_multi_init();
    // Its wake-up socket pair is opened without close-on-exec, and curl offers no way to ask.
    platform::mark_close_on_exec_from(3);
    driver->share_ = curl_share_init();
    if (!driver->multi_ || !driver->share_) {
      return std::unexpected(std::string("cannot create the transfer handles"));
    }
    curl_share_setopt(driver->share_, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(driver->share_, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(driver->share_, CURLSHOPT_USERDATA, &driver->share_mutex_);
    curl_share_setopt(driver->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(driver->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(driver->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    driver->thread_ = std::thread([e = driver.get()] { e->run(); });
    return driver;
  }

  ~TransferDriver() {
    // At exit the awaiting coroutines' runtime may be gone: their handlers are left alone.
    end_transfers(false);
    if (multi_) curl_multi_cleanup(multi_);
    if (share_) curl_share_cleanup(share_);
  }

  // Joins the driver's thread and ends every transfer unanswered: its coroutine is never
  // resumed. With `drop_waiters` the handlers are destroyed, which hands each waiting coroutine
  // to its runtime to be dropped; that runtime must still exist.
  void end_transfers(bool drop_waiters) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    auto end = [&](Transfer* t) {
      if (!drop_waiters) new auto(std::move(t->done));
      delete t;
    };
    for (Transfer* t : active_) {
      curl_multi_remove_handle(multi_, t->easy);
      end(t);
    }
    active_.clear();
    for (auto& t : incoming_) end(t.release());
    incoming_.clear();
  }

  CURLSH* share() const { return share_; }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  TransferDriver() = default;

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) {
        CURLMcode rc = curl_multi_add_handle(multi_, t->easy);
        if (rc != CURLM_OK) {
          auto done = std::move(t->done);
          std::string url = t->url;
          t.reset();
          done(std::unexpected(HttpFailure{"error sending request for url (" +
                                           address_without_query(url) +
                                           "): " + curl_multi_strerror(rc)}));
          continue;
        }
        active_.push_back(t.release());
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        active_.erase(std::find(active_.begin(), active_.end(), t));
        finish(std::unique_ptr<Transfer>(t), result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void finish(std::unique_ptr<Transfer> t, CURLcode result) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    auto done = std::move(t->done);
    if (result == CURLE_OK) {
      Response response = std::move(t->response);
      response.status = status;
      t.reset();
      done(std::move(response));
      return;
    }
    std::string detail = t->problem();
    if (detail.empty()) detail = t->error[0] ? std::string(t->error) : curl_easy_strerror(result);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (t->headers_complete && status >= 200) {
      Response response = std::move(t->response);
      response.status = status;
      response.body_error = strip_query("error reading response body: " + detail, t->url);
      t.reset();
      done(std::move(response));
      return;
    }
    std::string text = strip_query(
        "error sending request for url (" + address_without_query(t->url) + "): " + detail, t->url);
    t.reset();
    done(std::unexpected(HttpFailure{std::move(text)}));
  }

  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::mutex share_mutex_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  std::vector<Transfer*> active_;  // owned; touched by the driver thread only
  std::thread thread_;
};

// The transfer driver, built on first use. A static of its first use, so that it ends before a
// runtime made earlier, which its thread may still be handing an answer to.
struct DriverSlot {
  std::mutex mutex;
  std::unique_ptr<TransferDriver> driver;
};
DriverSlot& driver_slot() {
  static DriverSlot slot;
  return slot;
}

std::expected<TransferDriver*, std::string> shared_driver() {
  auto& slot = driver_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.driver) {
    auto built = TransferDriver::build();
    if (!built) return std::unexpected("Failed to build HTTP client: " + built.error());
    slot.driver = std::move(*built);
  }
  return slot.driver.get();
}

struct SendInitiation {
  template <class Handler>
  void operator()(Handler handler, TransferDriver* driver, Request request) const {
    auto deliver = [handler = std::move(handler)](SendResult result) mutable {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    };
    auto prepared = prepare(driver->share(), request);
    if (!prepared) {
      deliver(std::unexpected(HttpFailure{std::move(prepared.error())}));
      return;
    }
    (*prepared)->done = std::move(deliver);
    driver->submit(std::move(*prepared));
  }
};

}  // namespace

void stop_transfer_driver() {
  std::unique_ptr<TransferDriver> driver;
  {
    auto& slot = driver_slot();
    std::lock_guard lock(slot.mutex);
    driver = std::move(slot.driver);
  }
  if (driver) driver->end_transfers(true);
}

asio::awaitable<SendResult> send(Request request) {
  auto driver = shared_driver();
  if (!driver) co_return std::unexpected(HttpFailure{driver.error(), true});
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(SendResult)>(
      SendInitiation{}, asio::use_awaitable, *driver, std::move(request));
}

}  // namespace api_client
