/*
 * Looks up embedded page files by key and returns them Brotli-decompressed. A scan that finds
 * nothing, or a failed decompression, yields nothing.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace shell {

std::optional<Asset> AssetTable::find(std::string_view key) const {
  for (const auto& e : entries_) {
    // Entries without a key are skipped. When two entries share a key, the first one in the table
    // wins.
    if (e.key == nullptr || key != e.key) continue;
    Asset asset{e.content_type, std::string(e.original_size, '\0')};
    std::size_t size = e.original_size;
    auto result = BrotliDecoderDecompress(e.size, e.data, &size,
                                          reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
    // The buffer is exactly the recorded size, so a stream that fails, or decodes to a different
    // length, is refused rather than returned truncated or padded.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != e.original_size) return std::nullopt;
    return asset;
  }
  return std::nullopt;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.key) out.emplace_back(e.key);
  }
  return out;
}

}  // namespace shell
