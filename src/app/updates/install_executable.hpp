#pragma once
// Replaces the program's executable with a new one in a single step: the new file is written
// beside the old one as it arrives, hashed on the way, read back, made executable and renamed
// over it. Until it is renamed, and on any failure, the new file is removed when the writer goes
// away, and the old program stays in place.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/updates/minisign.hpp"

namespace app::updates {

class ExecutableWriter {
 public:
  explicit ExecutableWriter(std::filesystem::path target) : target_(std::move(target)) {}
  ~ExecutableWriter();
  ExecutableWriter(const ExecutableWriter&) = delete;
  ExecutableWriter& operator=(const ExecutableWriter&) = delete;

  // Starts the new file beside the target.
  std::expected<void, std::string> open();
  std::expected<void, std::string> append(std::string_view data);
  // The prehash of everything appended.
  Prehash::Digest hash() const { return hash_.digest(); }
  // Checks that the file is an executable that reads back as written, then renames it over the
  // target.
  std::expected<void, std::string> install();

 private:
  std::filesystem::path target_;
  std::string path_;  // empty once renamed into place
  int fd_ = -1;
  Prehash hash_;
  std::string head_;  // the first bytes, to tell an executable
};

}  // namespace app::updates
