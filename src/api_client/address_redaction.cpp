#include "api_client/address_redaction.hpp"

#include <vector>

#include "api_client/ascii_case.hpp"

namespace api_client {

namespace {

// Every occurrence of `piece` removed, also those that the text around a removed one forms when it
// joins, in one pass (Knuth-Morris-Pratt, with the match state kept for each character written
// so that a removal goes back to where the text before it stood), so no address makes it slow.
std::string erase_every(std::string_view text, std::string_view piece) {
  if (piece.empty()) return std::string(text);
  std::vector<std::size_t> border(piece.size(), 0);
  for (std::size_t i = 1, k = 0; i < piece.size(); ++i) {
    while (k > 0 && piece[i] != piece[k]) k = border[k - 1];
    if (piece[i] == piece[k]) ++k;
    border[i] = k;
  }
  std::string out;
  out.reserve(text.size());
  std::vector<std::size_t> matched_after;  // the match state after each character of `out`
  matched_after.reserve(text.size());
  for (char c : text) {
    std::size_t matched = matched_after.empty() ? 0 : matched_after.back();
    while (matched > 0 && c != piece[matched]) matched = border[matched - 1];
    if (c == piece[matched]) ++matched;
    out += c;
    matched_after.push_back(matched);
    if (matched == piece.size()) {
      out.erase(out.size() - piece.size());
      matched_after.resize(out.size());
    }
  }
  return out;
}

// "user:password@" of an address, or nothing.
std::string_view user_part(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == url.npos) return {};
  std::size_t start = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", start);
  auto at =
      url.substr(start, authority_end == url.npos ? url.npos : authority_end - start).rfind('@');
  if (at == std::string_view::npos || at == 0) return {};
  return url.substr(start, at + 1);
}

std::size_t scheme_length_at(std::string_view text, std::size_t i) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_icase(text.substr(i), scheme)) return scheme.size();
  }
  return 0;
}

// Where an address written into a text ends.
bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')' || c == '"' || c == '\'';
}

// Every http or https address in the text without its user part and, when asked, its query, in
// one pass.
std::string strip_address_parts(std::string_view text, bool drop_queries) {
  enum class In { text, authority, path, query } in = In::text;
  std::string out;
  out.reserve(text.size());
  std::size_t authority_start = 0;  // in `out`
  auto end_authority = [&] {
    if (in != In::authority) return;
    auto at = std::string_view(out).substr(authority_start).rfind('@');
    if (at != std::string_view::npos) out.erase(authority_start, at + 1);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (ends_address(c)) {
      end_authority();
      in = In::text;
    } else if (in == In::query) {
      ++i;
      continue;
    } else if (in != In::authority) {
      if (std::size_t n = scheme_length_at(text, i)) {
        out.append(text.substr(i, n));
        i += n;
        in = In::authority;
        authority_start = out.size();
        continue;
      }
    } else if (c == '/' || c == '?' || c == '#') {
      end_authority();
      in = In::path;
    }
    if (drop_queries && in == In::path && c == '?') {
      in = In::query;
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  end_authority();
  return out;
}

// One round of removing the request's own query and user part, wherever curl repeated them, and
// of every address's query and user part.
std::string strip_once(std::string_view text, std::string_view url) {
  std::string out(text);
  auto q = url.find('?');
  if (q != std::string_view::npos) {
    auto end = url.find('#', q);
    std::string_view query = url.substr(q, end == std::string_view::npos ? url.npos : end - q);
    if (query.size() > 1) out = erase_every(out, query);
    if (query.size() > 8) out = erase_every(out, query.substr(1));
  }
  if (auto user = user_part(url); !user.empty()) out = erase_every(out, user);
  return strip_address_parts(out, true);
}

}  // namespace

std::string address_without_query(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string strip_query(std::string text, std::string_view url) {
  // One kind of removal can join the text around it into a copy of another kind, so rounds go
  // on until one removes nothing; each round shortens the text.
  for (;;) {
    std::string stripped = strip_once(text, url);
    if (stripped.size() == text.size()) return stripped;
    text = std::move(stripped);
  }
}

std::string strip_user_parts(std::string_view text) { return strip_address_parts(text, false); }

}  // namespace api_client
