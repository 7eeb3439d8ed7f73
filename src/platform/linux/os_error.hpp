#pragma once
// An errno value as the error code that the platform's calls answer.

#include <system_error>

namespace platform {

inline std::error_code os_error(int error) { return {error, std::generic_category()}; }

}  // namespace platform
