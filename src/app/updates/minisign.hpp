#pragma once
// minisign signatures over update packages, checked with libsodium.
//
// Only prehashed signatures ("ED": Ed25519 over the BLAKE2b-512 hash of the file) are accepted.
// The trusted comment is signed together with the signature (the global signature) and must hold
// the field "version:<offered version>", so an older signed package cannot pass for a newer one.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace app::updates {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

// Reads a public key given as the base64 text of a minisign public-key file.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_key_file);

// The BLAKE2b-512 hash that a prehashed signature signs, computed over a package as it arrives.
class Prehash {
 public:
  using Digest = std::array<unsigned char, 64>;
  Prehash();
  void update(std::string_view data);
  Digest digest() const;  // of everything so far

 private:
  crypto_generichash_state state_;
};

// Checks the package whose prehash is `package_hash` against a signature given as the base64 text
// of a minisign signature file.
std::expected<void, std::string> verify_minisign(const Prehash::Digest& package_hash,
                                                 std::string_view base64_signature_file,
                                                 const MinisignKey& key, std::string_view version);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

}  // namespace app::updates
