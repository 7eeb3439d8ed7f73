#pragma once
// A job's result as it arrives from the server: written piece by piece into a hidden temporary
// file in the output folder's mirror, under the name that scans and the left-over clean-up know
// (util::create_temp_file), so that memory stays flat whatever the result's size. The file is
// removed unless the result was given its place: a download that fails, is cut or is dropped by a
// quit leaves nothing behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/body_sink.hpp"
#include "util/file_io.hpp"

namespace watcher {

class PartialResult final : public api_client::BodySink {
 public:
  explicit PartialResult(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~PartialResult() override;
  PartialResult(const PartialResult&) = delete;
  PartialResult& operator=(const PartialResult&) = delete;

  // On the transfer driver's thread: the first piece creates the folder and the file. A piece
  // that cannot be written ends the download; finish() then answers why.
  bool take(std::string_view piece) override;

  // Ends the writing: the whole file (made now, empty, when no byte came), or the failure's text.
  std::expected<std::filesystem::path, std::string> finish();
  // The file has its place now: it is no longer removed.
  void placed() { placed_ = true; }
  std::uint64_t size() const { return size_; }

 private:
  bool open();

  std::filesystem::path folder_;
  util::TempFile file_;  // no file until the first piece
  std::uint64_t size_ = 0;
  std::optional<std::string> failure_;
  bool placed_ = false;
};

}  // namespace watcher
