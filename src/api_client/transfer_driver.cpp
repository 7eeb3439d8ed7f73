/*
 * Runs every HTTP transfer on one background thread that drives a curl multi handle, and turns
 * each finished transfer into the answer of an awaiting coroutine. send starts SendInitiation:
 * prepare builds a Transfer bound to the engine's share, submit queues it under mutex_ and wakes
 * the multi handle, and run adds queued transfers to the multi, performs them and hands each
 * completed one to finish, which calls its done handler. That handler posts the result to the
 * caller's executor, so no coroutine runs on the driver thread. incoming_ and stopping_ are shared
 * between threads under mutex_; active_ is touched only by the driver thread until end_transfers
 * has joined it.
 */
#include "api_client/transfer_driver.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "api_client/address_redaction.hpp"
#include "api_client/curl_global.hpp"
#include "api_client/http_transfer.hpp"
#include "api_client/request_preparation.hpp"
#include "platform/descriptors.hpp"

namespace api_client {

namespace {

// curl calls these for every kind of shared data; one mutex for all of them serializes every
// access to the share, whatever lock data or access mode is passed.
void lock_share(CURL*, curl_lock_data, curl_lock_access, void* user) {
  static_cast<std::mutex*>(user)->lock();
}
void unlock_share(CURL*, curl_lock_data, void* user) { static_cast<std::mutex*>(user)->unlock(); }

}  // namespace

// The multi handle, its share and its thread; what TransferDriver hides from its users.
class TransferDriver::Engine {
 public:
  static std::expected<std::unique_ptr<Engine>, std::string> build() {
    if (auto ready = init_curl_once(); !ready) return std::unexpected(std::move(ready.error()));
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_SSL)) {
      return std::unexpected(std::string("TLS support is not available"));
    }
    auto engine = std::unique_ptr<Engine>(new Engine());
    engine->multi_ = curl_multi_init();
    // Its wake-up socket pair is opened without close-on-exec, and curl offers no way to ask.
    platform::mark_close_on_exec_from(3);
    engine->share_ = curl_share_init();
    // Returning here destroys the engine; no thread has started yet, so end_transfers skips the
    // join and the destructor frees whichever handle was made.
    if (!engine->multi_ || !engine->share_) {
      return std::unexpected(std::string("cannot create the transfer handles"));
    }
    curl_share_setopt(engine->share_, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(engine->share_, CURLSHOPT_UNLOCKFUNC, unlock_share);
    // The mutex's address stays valid because the engine lives behind a unique_ptr and is never
    // moved.
    curl_share_setopt(engine->share_, CURLSHOPT_USERDATA, &engine->share_mutex_);
    curl_share_setopt(engine->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(engine->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(engine->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // The thread starts last, once the multi handle and the share are fully configured.
    engine->thread_ = std::thread([e = engine.get()] { e->run(); });
    return engine;
  }

  ~Engine() {
    // Not stopped by its owner: the awaiting coroutines' runtime may be gone, so their handlers
    // are left alone.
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
    // The wake-up makes curl_multi_poll return at once instead of waiting out its one-second
    // limit, so run sees stopping_ and leaves its loop.
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    auto end = [&](Transfer* t) {
      // The handler is moved into a heap object that is never destroyed, so deleting the transfer
      // does not destroy it.
      if (!drop_waiters) new auto(std::move(t->done));
      delete t;
    };
    // The thread has been joined, so this thread alone touches active_ and incoming_ now; submit
    // no longer pushes once stopping_ is set.
    for (Transfer* t : active_) {
      curl_multi_remove_handle(multi_, t->easy);
      end(t);
    }
    active_.clear();
    for (auto& t : incoming_) end(t.release());
    incoming_.clear();
  }

  CURLSH* share() const { return share_; }

  // False once the driver has stopped: the transfer is not taken.
  bool submit(std::unique_ptr<Transfer>& transfer) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
    return true;
  }

 private:
  Engine() = default;

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        // The whole queue is taken at once under the lock, so the curl calls below run without
        // holding it.
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) {
        CURLMcode rc = curl_multi_add_handle(multi_, t->easy);
        if (rc != CURLM_OK) {
          auto done = std::move(t->done);
          std::string url = t->url;
          // The address is copied before the transfer is destroyed, and the transfer is gone
          // before its handler runs.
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
        // The easy handle's private pointer is read back as the Transfer that owns it.
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        CURLcode result = msg->data.result;
        // The handle leaves the multi before finish destroys the transfer that holds it.
        curl_multi_remove_handle(multi_, msg->easy_handle);
        active_.erase(std::find(active_.begin(), active_.end(), t));
        finish(std::unique_ptr<Transfer>(t), result);
      }
      // Sleeps until socket activity or a wake-up, for at most 1000 ms.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void finish(std::unique_ptr<Transfer> t, CURLcode result) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    auto done = std::move(t->done);
    // A curl error after a complete header block and an ended body still counts as an answer, for
    // example a failure reported after the last byte.
    if (result == CURLE_OK || (t->body_ended && t->headers_complete)) {
      Response response = std::move(t->response);
      response.status = status;
      t.reset();
      done(std::move(response));
      return;
    }
    std::string detail = t->problem();
    // The transfer's own problem text comes first, then curl's error buffer, then the generic text
    // for the code; trailing newlines and spaces are trimmed after.
    if (detail.empty()) detail = t->error[0] ? std::string(t->error) : curl_easy_strerror(result);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    // With a final status already received, say a 200 whose connection breaks mid-body, the caller
    // gets the Response with body_error set; with no headers, or only a 1xx, it gets an
    // HttpFailure.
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

namespace {

// Hands the transfer to the driver's thread; its answer resumes the caller on its own executor.
template <class Engine>
struct SendInitiation {
  template <class Handler>
  void operator()(Handler handler, Engine* engine, Request request) const {
    // Posting to the handler's associated executor keeps the coroutine off the driver thread
    // whichever thread calls deliver.
    auto deliver = [handler = std::move(handler)](SendResult result) mutable {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    };
    auto prepared = prepare(engine->share(), request);
    if (!prepared) {
      deliver(std::unexpected(HttpFailure{std::move(prepared.error())}));
      return;
    }
    (*prepared)->done = std::move(deliver);
    if (engine->submit(*prepared)) return;
    // submit moves the transfer only when it accepts it, so it is still here: its handler is taken
    // out and the transfer destroyed before the failure is delivered.
    auto done = std::move((*prepared)->done);
    prepared->reset();
    done(std::unexpected(HttpFailure{"the transfer driver has stopped"}));
  }
};

}  // namespace

TransferDriver::TransferDriver() {
  auto built = Engine::build();
  if (built) {
    engine_ = std::move(*built);
  } else {
    // engine_ stays null, and send answers every request with this text.
    build_failure_ = "Failed to build HTTP client: " + built.error();
  }
}

TransferDriver::~TransferDriver() = default;

void TransferDriver::stop() {
  // A later destructor call repeats end_transfers, which then finds the thread joined and both
  // lists empty, and only frees the handles.
  if (engine_) engine_->end_transfers(true);
}

asio::awaitable<SendResult> TransferDriver::send(Request request) {
  if (!engine_) co_return std::unexpected(HttpFailure{build_failure_, true});
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(SendResult)>(
      SendInitiation<Engine>{}, asio::use_awaitable, engine_.get(), std::move(request));
}

}  // namespace api_client
