#include "api_client/address_redaction.hpp"

#include <vector>

#include "api_client/piece_automaton.hpp"
#include "api_client/text_redactor.hpp"

namespace api_client {

namespace {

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

}  // namespace

std::string address_without_query(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string strip_query(std::string text, std::string_view url) {
  // The request's own query (with and without its "?") and user part, wherever curl repeated
  // them; a query of a few characters only with its "?", which plain words could match.
  std::vector<PieceAutomaton> pieces;
  pieces.reserve(3);
  if (auto q = url.find('?'); q != std::string_view::npos) {
    auto end = url.find('#', q);
    std::string_view query = url.substr(q, end == std::string_view::npos ? url.npos : end - q);
    if (query.size() > 1) pieces.emplace_back(query);
    if (query.size() > 8) pieces.emplace_back(query.substr(1));
  }
  if (auto user = user_part(url); !user.empty()) pieces.emplace_back(user);
  // Each piece goes first where it stands whole, before an address's part that it overlaps;
  // then the pieces and the addresses' parts go together, so that a removal of either kind that
  // joins a copy of the other is caught.
  TextRedactor redactor;
  redactor.reserve(text.size(), pieces.size());
  std::vector<const PieceAutomaton*> all;
  for (const PieceAutomaton& piece : pieces) {
    if (piece.occurs_in(text)) redactor.rewrite(text, {&piece}, AddressParts::kept);
    all.push_back(&piece);
  }
  redactor.rewrite(text, std::move(all), AddressParts::user_part_and_query);
  return text;
}

std::string strip_user_parts(std::string_view text) {
  std::string out(text);
  TextRedactor().rewrite(out, {}, AddressParts::user_part);
  return out;
}

}  // namespace api_client
