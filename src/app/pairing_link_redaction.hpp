#pragma once
// Hiding the secrets of pairing links in texts that are logged.

#include <string>
#include <string_view>

namespace app {

// The text with the value of every pairingToken query parameter left out (the key and its "="
// stay) and the "user:password@" of the address in every server parameter removed. Keys are
// compared after percent-decoding, so an encoded key cannot slip through. A token value runs to
// the next "&" or "#" or to the end of the text, whatever it holds.
std::string redact_link_secrets(std::string_view text);

}  // namespace app
