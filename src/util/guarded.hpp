#pragma once
// A mutex together with the data it guards. A guard left by an exception poisons the mutex, so
// later callers learn that another task failed while holding it instead of seeing half-changed
// data.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace util {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonError {
  std::string message() const { return kPoisonedLockText; }
};

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the mutex; answers a poison error when a holder failed inside.
  std::expected<Guard, PoisonError> lock() {
    Guard guard(*this);
    if (poisoned_.load(std::memory_order_acquire)) {
      return std::unexpected(PoisonError{});
    }
    return guard;
  }

  // Waits for the mutex whether or not it is poisoned: for ending the program, which must reach
  // the data (to stop what it holds) whatever failed before.
  Guard lock_even_if_poisoned() { return Guard(*this); }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace util
