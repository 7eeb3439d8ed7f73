#pragma once
// The server's processing channels.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_client/api_error.hpp"
#include "api_client/session.hpp"
#include "util/json_record.hpp"

namespace api_client {

struct ChannelInfo {
  std::int32_t nummer = 0;
  std::optional<std::int64_t> id;
  std::string name;
  std::optional<std::string> type;
  std::optional<std::string> group;
  std::optional<std::int32_t> credits_per_image;  // "creditsPerImage"
  std::optional<bool> has_masking;                // "hasMasking"
  std::optional<bool> has_upscaling;              // "hasUpscaling"
  bool operator==(const ChannelInfo&) const = default;
};

// Read from an object key by key, or from an array by position in the order above.
const util::json::Record<ChannelInfo>& json_record(std::type_identity<ChannelInfo>);

// All eight keys in order, null where absent.
nlohmann::ordered_json to_json(const ChannelInfo& channel);
nlohmann::ordered_json to_json(const std::vector<ChannelInfo>& channels);

// GET /channels (on-premises) or /v1/channels (hosted): the channels in the server's order.
asio::awaitable<std::expected<std::vector<ChannelInfo>, ApiError>> get_channels(Session session);

}  // namespace api_client
