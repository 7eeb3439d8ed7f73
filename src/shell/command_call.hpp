#pragma once
// One command call from the page: its name, its arguments and the responder that sends the one
// answer back. A responder may be used from any thread.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace shell {

class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const nlohmann::ordered_json& value) = 0;
  virtual void reject(const std::string& error) = 0;
};

using ResponderPtr = std::shared_ptr<Responder>;

// The arguments: a JSON object, or a raw byte payload in its place.
using CommandPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct CommandCall {
  std::string name;
  CommandPayload payload = nlohmann::json::object();
  ResponderPtr responder;
};

}  // namespace shell
