/*
 * Formats OS errors as the system message followed by the numeric code.
 */
#include "util/os_error_text.hpp"

namespace util {

std::string os_error_text(int error_number) {
  // The number is read as an errno value through the generic category.
  return os_error_text(std::error_code(error_number, std::generic_category()));
}

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace util
