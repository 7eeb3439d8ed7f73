#pragma once
// An open file that a request body reads while it is being sent.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace api_client {

class FileStream {
 public:
  // Opens the file for reading (blocking); the error is the system's description.
  static std::expected<std::shared_ptr<FileStream>, std::string> open(
      const std::filesystem::path& path);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Reads up to `size` bytes at `offset`; -1 on a read error.
  long read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  explicit FileStream(int fd) : fd_(fd) {}
  int fd_;
};

// A streamed body of a declared length.
struct FileBody {
  std::shared_ptr<FileStream> stream;
  std::uint64_t size = 0;
};

}  // namespace api_client
