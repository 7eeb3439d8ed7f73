#pragma once
// Looks up an embedded page file by its key and hands it out decompressed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded.hpp"

namespace shell {

struct Asset {
  std::string content_type;
  std::string bytes;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  // The decompressed file for a key such as "/index.html", or nothing for an unknown key (or a
  // stream that does not decompress to its recorded size).
  std::optional<Asset> find(std::string_view key) const;
  std::vector<std::string> keys() const;

 private:
  std::span<const EmbeddedAsset> entries_;
};

}  // namespace shell
