/*
 * Reads minisign public keys and checks prehashed minisign signatures with libsodium. Both inputs
 * arrive as base64 of a whole minisign file. That text is decoded and split into lines, and each
 * record line inside is decoded again and checked for its exact length and algorithm tag. Prehash
 * builds the BLAKE2b digest of a package piece by piece. verify_minisign checks the Ed25519
 * signature over that digest, then the global signature over signature plus trusted comment, then
 * that the comment names the expected version.
 */
#include "app/updates/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace app::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::optional<std::string> from_base64(std::string_view text) {
  // Room for text.size() / 4 * 3 + 3 bytes: 8 characters give 9 bytes of room for at most 6
  // decoded bytes. The whole input must be consumed, so trailing characters fail.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Lines ended by a line feed (a carriage return before it is dropped); a last line without one
// counts as well.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A trailing newline adds no empty last line, but a blank line in between does count as a
    // line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The comment is split on spaces and tabs, and one field must equal "version:<version>" exactly.
// "version:1.2" therefore does not match the wanted version 1.2.3, nor the reverse.
bool names_version(std::string_view comment, std::string_view version) {
  const std::string wanted = fmt::format("version:{}", version);
  std::size_t pos = 0;
  while (pos < comment.size()) {
    auto start = comment.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    auto end = comment.find_first_of(" \t", start);
    auto field = comment.substr(start, end == std::string_view::npos ? end : end - start);
    if (field == wanted) return true;
    pos = end == std::string_view::npos ? comment.size() : end;
  }
  return false;
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  // minisign prints the id as a little-endian number.
  std::string text;
  // Bytes are printed from last to first, two digits each, giving 16 characters for 8 bytes.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_key_file) {
  auto fail = [](std::string_view why) {
    return std::unexpected(fmt::format("the update key is not a minisign public key ({})", why));
  };
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
  auto file = from_base64(base64_key_file);
  if (!file) return fail("not base64");
  auto lines = lines_of(*file);
  // Exactly two lines are allowed, the untrusted comment and the key record; an extra blank line
  // makes three and is refused.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("not a key file");
  auto record = from_base64(lines[1]);
  // 42 bytes: a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 public key, copied at
  // offsets 2 and 10 below.
  if (!record || record->size() != 42) return fail("bad key record");
  if (record->compare(0, 2, "Ed") != 0) return fail("not an Ed25519 key");
  MinisignKey key;
  std::copy_n(record->begin() + 2, 8, key.key_id.begin());
  std::copy_n(record->begin() + 10, 32, key.public_key.begin());
  return key;
}

// Unkeyed BLAKE2b with a 64-byte output, the size of Digest.
Prehash::Prehash() { crypto_generichash_init(&state_, nullptr, 0, std::tuple_size_v<Digest>); }

void Prehash::update(std::string_view data) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
}

Prehash::Digest Prehash::digest() const {
  // Working on a copy keeps state_ usable, so digest can be taken again and update can still
  // follow.
  auto state = state_;  // final consumes the state
  Digest digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

std::expected<void, std::string> verify_minisign(const Prehash::Digest& package_hash,
                                                 std::string_view base64_signature_file,
                                                 const MinisignKey& key, std::string_view version) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
  auto file = from_base64(base64_signature_file);
  if (!file) return std::unexpected(std::string("the signature is not base64"));
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  }
  auto record = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 bytes: 2 tag bytes, 8 key-id bytes and a 64-byte signature at offset 10. The global
  // signature must be exactly crypto_sign_BYTES long.
  if (!record || record->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  }
  std::string_view algorithm(record->data(), 2);
  if (algorithm == "Ed") {
    return std::unexpected(std::string("legacy (not prehashed) signatures are not accepted"));
  }
  if (algorithm != "ED") return std::unexpected(std::string("unknown signature algorithm"));
  std::array<unsigned char, 8> key_id{};
  std::copy_n(record->begin() + 2, 8, key_id.begin());
  // A different key id is refused before any signature is checked, and both ids are shown as
  // minisign prints them.
  if (key_id != key.key_id) {
    return std::unexpected(
        fmt::format("the package is signed with key {}, not with the update key {}",
                    key_id_text(key_id), key_id_text(key.key_id)));
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(record->data() + 10);

  // The signature covers the 64-byte prehash, not the package bytes themselves.
  if (crypto_sign_verify_detached(signature, package_hash.data(), package_hash.size(),
                                  key.public_key.data()) != 0) {
    return std::unexpected(std::string("the package does not match its signature"));
  }

  auto comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // "trusted comment: " prefix.
  std::string signed_comment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_comment.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.public_key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  }
  // The version is looked for only after the comment's signature passed, so only a signed comment
  // can name it.
  if (!names_version(comment, version)) {
    return std::unexpected(
        fmt::format("the signature's trusted comment does not name version {}", version));
  }
  return {};
}

}  // namespace app::updates
