/*
 * Handles a launch that the single-instance guard caught. It logs the launch's arguments with link
 * secrets redacted, brings the main window forward, then passes the arguments that start with the
 * link prefix to process_deep_link_urls.
 */
#include "app/second_instance.hpp"

#include "app/pairing.hpp"
#include "app/pairing_link.hpp"
#include "app/pairing_link_redaction.hpp"
#include "util/debug_text.hpp"
#include "util/log.hpp"

namespace app {

std::vector<std::string> collect_pairing_links(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    if (arg.starts_with(kLinkSchemePrefix)) links.push_back(arg);
  }
  return links;
}

void on_second_instance(Pairings pairings, PairingShellPtr shell, std::vector<std::string> args,
                        std::string /*cwd*/) {
  std::string list = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) list += ", ";
    list += util::debug_text(args[i]);
  }
  list += "]";
  // Redaction runs on the whole joined list, after debug_text, so no argument reaches the log
  // before redaction has passed over it.
  util::app_log().info("Single-instance: duplicate launch caught, argv={}",
                       redact_link_secrets(list));

  shell->focus_main_window();

  auto links = collect_pairing_links(args);
  if (!links.empty()) process_deep_link_urls(pairings, std::move(shell), std::move(links));
}

}  // namespace app
