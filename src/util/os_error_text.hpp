#pragma once
// The text of an OS error as messages show it.

#include <string>
#include <system_error>

namespace util {

// The system's message for an OS error followed by " (os error N)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace util
