/*
 * Reads and writes ChannelInfo as JSON and fetches the channel list. get_channels sends through
 * send_checked, parses with util::json::Value, takes the "data" member when the body is an object
 * that has one, and reads the list with the Record from json_record. to_json writes the eight keys
 * in a fixed order, so the text it produces keeps that order.
 */
#include "api_client/channels.hpp"

#include "api_client/api_request.hpp"
#include "api_client/checked_request.hpp"
#include "util/json_value.hpp"

namespace api_client {

const util::json::Record<ChannelInfo>& json_record(std::type_identity<ChannelInfo>) {
  using namespace util::json;
  // In the array form name, type and group must be there; the last three may be left off.
  static const Record<ChannelInfo> record{
      "ChannelInfo",
      {
          defaulted_field("nummer", &ChannelInfo::nummer),
          defaulted_field("id", &ChannelInfo::id),
          required_field("name", &ChannelInfo::name),
          optional_field("type", &ChannelInfo::type),
          optional_field("group", &ChannelInfo::group),
          defaulted_field("creditsPerImage", &ChannelInfo::credits_per_image),
          defaulted_field("hasMasking", &ChannelInfo::has_masking),
          defaulted_field("hasUpscaling", &ChannelInfo::has_upscaling),
      }};
  // A function-local static: built on the first call and shared by every later read.
  return record;
}

namespace {
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  // An empty optional becomes JSON null rather than a left-out key.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const ChannelInfo& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // nummer is not optional, so it is always written as a number, 0 when never read.
  j["nummer"] = c.nummer;
  j["id"] = or_null(c.id);
  j["name"] = c.name;
  j["type"] = or_null(c.type);
  j["group"] = or_null(c.group);
  j["creditsPerImage"] = or_null(c.credits_per_image);
  j["hasMasking"] = or_null(c.has_masking);
  j["hasUpscaling"] = or_null(c.has_upscaling);
  return j;
}

nlohmann::ordered_json to_json(const std::vector<ChannelInfo>& channels) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : channels) list.push_back(to_json(c));
  return list;
}

asio::awaitable<std::expected<std::vector<ChannelInfo>, ApiError>> get_channels(Session session) {
  // The path follows the flavour of the API base, as in the auth calls.
  const char* path = is_cloud(session.api_base) ? "/v1/channels" : "/channels";
  Request request = authenticated_request("GET", session, path);
  // List selects the list answer limit for the 2xx body instead of the default Record one.
  request.answer = AnswerKind::List;
  auto sent = co_await send_checked(
      *session.transfers, std::move(request),
      {.send_failed = "Failed to fetch channels: ", .status_failed = "Failed to fetch channels"});
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // The record reader's own value keeps repeated keys and positions the reader reports.
  auto body = json_value_body(*sent);
  if (!body) co_return std::unexpected(std::move(body.error()));
  const util::json::Value* list = &*body;
  if (body->is_object()) {
    // An array body, or an object without "data", is handed to the reader as it is.
    if (const util::json::Value* data = body->find("data")) list = data;
  }
  auto channels = util::json::read<std::vector<ChannelInfo>>(*list);
  if (!channels)
    co_return std::unexpected(ApiError::other("Failed to parse channels: " + channels.error()));
  co_return std::move(*channels);
}

}  // namespace api_client
