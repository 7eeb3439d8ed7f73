/*
 * Turns the configuration text built into the program into an AppContext, checking that its
 * version reads as major.minor.patch with optional pre-release and build parts. Every error from
 * the JSON library, such as a missing key or a value of the wrong type, is caught and handed back
 * as its message. Once built, the context answers lookups of windows by label and of the deep-link
 * plug-in's schemes.
 */
#include "shell/app_context.hpp"

#include <fmt/format.h>
#include <charconv>

namespace shell {

namespace {

// Rejects an empty part and a leading zero ("01") but takes "0". The whole part must be read, so
// "1a" fails, as does a number too large for unsigned.
bool read_number(std::string_view part, unsigned& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc{} && end == part.data() + part.size();
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is split off at the first '+' before the pre-release part at the first '-'. So
  // "1.2.3-rc.1+b-5" gives build "b-5" and pre "rc.1".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (v.build.empty()) return std::unexpected(fmt::format("invalid version `{}`", text));
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (v.pre.empty()) return std::unexpected(fmt::format("invalid version `{}`", text));
  }
  unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    auto piece = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !read_number(piece, *parts[i])) {
      return std::unexpected(fmt::format("invalid version `{}`", text));
    }
    if (i < 2) core = core.substr(dot + 1);
  }
  return v;
}

// The first window with that label wins. The pointer lives only as long as `windows` stays
// unchanged.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::vector<std::string> AppContext::deep_link_schemes() const {
  std::vector<std::string> out;
  auto it = plugins.find("deep-link");
  if (it == plugins.end()) return out;
  auto schemes = it->value("/desktop/schemes"_json_pointer, nlohmann::json::array());
  // Entries that are not strings are skipped, not reported.
  for (const auto& s : schemes) {
    if (s.is_string()) out.push_back(s.get<std::string>());
  }
  return out;
}

std::expected<AppContext, std::string> build_app_context(std::string_view config_text) {
  try {
    auto j = nlohmann::json::parse(config_text);
    AppContext ctx;
    ctx.product_name = j.at("productName").get<std::string>();
    ctx.version = j.at("version").get<std::string>();
    ctx.identifier = j.at("identifier").get<std::string>();
    // The text is kept in `version` as written; only the parsed copy goes into the package
    // information.
    auto version = parse_semver(ctx.version);
    if (!version) return std::unexpected(version.error());
    const auto& pkg = j.at("package");
    ctx.package = {ctx.product_name, *version, pkg.at("authors").get<std::string>(),
                   pkg.at("description").get<std::string>(), pkg.at("name").get<std::string>()};
    for (const auto& w : j.at("windows")) {
      WindowConfig win;
      win.label = w.at("label").get<std::string>();
      if (win.label.empty()) return std::unexpected(std::string("a window without a label"));
      win.url = w.value("url", "index.html");
      win.title = w.value("title", ctx.product_name);
      win.width = w.value("width", 800);
      win.height = w.value("height", 600);
      win.min_width = w.value("minWidth", 0);
      win.min_height = w.value("minHeight", 0);
      win.center = w.value("center", false);
      win.resizable = w.value("resizable", true);
      win.devtools = w.value("devtools", false);
      win.drag_drop_enabled = w.value("dragDropEnabled", true);
      ctx.windows.push_back(std::move(win));
    }
    // An icon that is not a string throws, which ends the building through the catch below.
    for (const auto& icon : j.value("icons", nlohmann::json::array())) {
      ctx.icons.push_back(icon.get<std::string>());
    }
    ctx.plugins = j.value("plugins", nlohmann::json::object());
    return ctx;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace shell
