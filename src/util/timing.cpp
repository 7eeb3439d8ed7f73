#include "util/timing.hpp"

namespace util {

// A function-local static: built once on the first call and shared by the whole process.
Timing& timing() {
  static Timing settings;
  return settings;
}

}  // namespace util
