/*
 * Decides whether a page call may go on. Only window "main" showing the embedded page passes; any
 * other caller is logged and gets a refusal text to answer with.
 */
#include "shell/page_caller.hpp"

#include <spdlog/spdlog.h>

namespace shell {

std::optional<std::string> refused_caller(std::string_view window_label, bool embedded_page) {
  if (window_label == "main" && embedded_page) return std::nullopt;
  spdlog::warn("refused a page call from outside the embedded page");
  return std::string("calls are accepted only from the embedded page in window `main`");
}

}  // namespace shell
