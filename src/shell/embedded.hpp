#pragma once
// What the build embeds in the program: the page files (Brotli-compressed), the fixed application
// configuration text and the page's permission grant, resolved into a table. The generated source
// that defines these is part of the program only; tests build their own tables.

#include <cstddef>
#include <span>
#include <string_view>

namespace shell {

struct EmbeddedAsset {
  const char* key;            // "/index.html"
  const char* content_type;   // chosen by extension when the program is built
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

// One command of a plug-in that the page may call from a window, by its label.
struct GrantEntry {
  const char* plugin;
  const char* command;
  const char* window;
  bool local_only;  // only for the page served from the embedded assets
};

std::span<const EmbeddedAsset> embedded_assets();
std::span<const GrantEntry> embedded_grant();
std::string_view embedded_app_config();
std::span<const unsigned char> embedded_window_icon();  // PNG

}  // namespace shell
