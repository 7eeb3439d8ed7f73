#pragma once
// An event a fake received, as the page would: its name and its payload.

#include <string>

#include <nlohmann/json.hpp>

namespace testsupport {

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

}  // namespace testsupport
