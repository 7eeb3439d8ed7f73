#include "api_client/text_redactor.hpp"

#include <algorithm>
#include <limits>

#include "api_client/ascii_case.hpp"

namespace api_client {

namespace {

// Where an address written into a text ends.
bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')' || c == '"' || c == '\'';
}

bool ends_authority(char c) { return ends_address(c) || c == '/' || c == '?' || c == '#'; }

}  // namespace

void TextRedactor::rewrite(std::string& text, std::vector<const PieceAutomaton*> pieces,
                           AddressParts drop) {
  pieces_ = std::move(pieces);
  std::stable_sort(pieces_.begin(), pieces_.end(),
                   [](auto* a, auto* b) { return a->size() > b->size(); });
  drop_ = drop;
  first_slot_.clear();
  slots_ = 0;
  for (const PieceAutomaton* piece : pieces_) {
    first_slot_.push_back(slots_);
    slots_ += wide(*piece) ? 2 : 1;
  }
  pop_to(0);
  reserve(text.size(), pieces_.size());
  for (char c : text) put(c);
  end_address();
  text.swap(out_);
}

void TextRedactor::reserve(std::size_t size, std::size_t pieces) {
  out_.reserve(size);
  in_.reserve(size);
  matched_.reserve(size * pieces);
}

bool TextRedactor::wide(const PieceAutomaton& piece) {
  return piece.size() > std::numeric_limits<std::uint16_t>::max();
}

void TextRedactor::end_address() {
  for (;;) {
    if (in() == In::authority && authority_has_user_part()) {
      drop_user_part();
    } else if (in() == In::query) {
      pop_to(query_starts_.back());
    } else {
      return;
    }
  }
}

// One character of the text, read as an address reader would: an authority follows
// "http://" or "https://" outside an authority or a query and ends at "/", "?", "#" or the end
// of the address; a query follows "?" in an address and ends with the address.
void TextRedactor::put(char c) {
  if (drop_ == AddressParts::kept) return push(c, In::text);
  for (;;) {
    if (in() == In::authority && ends_authority(c) && authority_has_user_part()) {
      drop_user_part();
    } else if (in() == In::query && ends_address(c)) {
      pop_to(query_starts_.back());
    } else {
      break;
    }
  }
  const In now = in();
  if (ends_address(c)) return push(c, In::text);
  if (now == In::query) return push(c, In::query);
  In next = now;
  if (now == In::authority && ends_authority(c))
    next = In::path;
  else if (now != In::authority && ends_scheme(c))
    next = In::authority;
  if (next == In::path && c == '?' && drop_ == AddressParts::user_part_and_query) next = In::query;
  push(c, next);
}

void TextRedactor::push(char c, In in) {
  const In before = this->in();
  const std::size_t row = matched_.size();
  matched_.resize(row + slots_);
  std::uint32_t whole = 0;  // the length of the longest piece that ends here
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    const std::size_t slot = row + first_slot_[k];
    std::uint32_t state = 0;
    if (row > 0) {
      state = matched_[slot - slots_];
      if (wide(*pieces_[k])) state |= std::uint32_t{matched_[slot - slots_ + 1]} << 16;
    }
    state = pieces_[k]->next(state, c);
    matched_[slot] = static_cast<std::uint16_t>(state);
    if (wide(*pieces_[k])) matched_[slot + 1] = static_cast<std::uint16_t>(state >> 16);
    if (state == pieces_[k]->size() && whole == 0) whole = state;
  }
  out_ += c;
  in_.push_back(in);
  if (in == In::authority && before != In::authority) authority_starts_.push_back(out_.size());
  if (in == In::authority && c == '@') ats_.push_back(out_.size() - 1);
  if (in == In::query && before != In::query) query_starts_.push_back(out_.size() - 1);
  if (whole > 0) pop_to(out_.size() - whole);
}

void TextRedactor::pop_to(std::size_t size) {
  out_.resize(size);
  in_.resize(size);
  matched_.resize(size * slots_);
  // An authority stays open while the "://" before it is written.
  while (!authority_starts_.empty() && authority_starts_.back() > size)
    authority_starts_.pop_back();
  while (!ats_.empty() && ats_.back() >= size) ats_.pop_back();
  while (!query_starts_.empty() && query_starts_.back() >= size) query_starts_.pop_back();
}

bool TextRedactor::authority_has_user_part() const {
  return !ats_.empty() && ats_.back() >= authority_starts_.back();
}

// The open authority loses everything up to its last "@"; its host is written again after the
// scheme. The host holds no "@" then, so no character is written again twice: every character
// is pushed at most twice and popped at most once for each push.
void TextRedactor::drop_user_part() {
  const std::string host = out_.substr(ats_.back() + 1);
  pop_to(authority_starts_.back());
  for (char c : host) put(c);
}

// Whether `c` completes "http://" or "https://" begun outside an authority or a query.
bool TextRedactor::ends_scheme(char c) const {
  if (c != '/') return false;
  for (std::string_view scheme : {"http://", "https://"}) {
    const std::size_t written = scheme.size() - 1;
    if (out_.size() < written) continue;
    const std::size_t start = out_.size() - written;
    if (!iequals(std::string_view(out_).substr(start), scheme.substr(0, written))) continue;
    const In before = start == 0 ? In::text : in_[start - 1];
    if (before == In::text || before == In::path) return true;
  }
  return false;
}

}  // namespace api_client
