#pragma once
// The form in which folder texts are compared: "/a/in/", "/a/./in" and "/a/in" are one folder.

#include <filesystem>

namespace platform {

// A folder as folders are compared: absolute, lexically normal and without a trailing separator.
std::filesystem::path comparable_folder(const std::filesystem::path& folder);

}  // namespace platform
