#pragma once
// Replaces the program's executable with a new one in a single step: the new file is written
// beside the old one, read back, made executable and renamed over it. A failure at any point
// removes the new file and leaves the old program in place.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app::updates {

std::expected<void, std::string> install_executable(const std::filesystem::path& target,
                                                    std::string_view content);

}  // namespace app::updates
