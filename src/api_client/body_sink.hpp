#pragma once
// Where a streamed answer's body goes as it arrives, in place of the response: a job's result,
// which may be far larger than any answer held in memory.

#include <string_view>

namespace api_client {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes the next piece of a 2xx body, on the transfer driver's thread. False ends the transfer
  // at once; the response then says the sink refused it (the sink keeps why).
  virtual bool take(std::string_view piece) = 0;
};

}  // namespace api_client
