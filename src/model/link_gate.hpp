#pragma once
// Pairing links wait for the configuration: one that arrives before the setup step has stored the
// loaded configuration would otherwise be judged against the default one (not paired, a fresh
// client id) and pair without the question.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace model {

class LinkGate {
 public:
  using Handler = std::function<void(std::vector<std::string>)>;

  // While closed, keeps the links in the order they came; once open, hands them to `handle` at
  // once. `handle` runs under the gate's lock, so links are handed on in the order they came.
  void pass(std::vector<std::string> links, const Handler& handle);

  // Opens the gate and hands what it kept to `handle`; later calls do nothing.
  void open(const Handler& handle);

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::vector<std::string> held_;
};

}  // namespace model
