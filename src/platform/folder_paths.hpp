#pragma once
// When two folder texts name one folder: "/a/in/", "/a/./in" and "/a/in" are one folder, and so is
// a link to it or a bind mount of it.

#include <filesystem>

namespace platform {

// A folder as folders are compared: absolute, lexically normal and without a trailing separator.
std::filesystem::path comparable_folder(const std::filesystem::path& folder);

// Whether the two name one folder: their comparable forms are equal or, where both exist, they
// are the same folder (device and inode).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace platform
