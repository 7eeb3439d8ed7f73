#include "api_client/piece_automaton.hpp"

#include <algorithm>
#include <limits>

namespace api_client {

PieceAutomaton::PieceAutomaton(std::string_view piece) : size_(piece.size()) {
  for (unsigned char c : piece) {
    if (column_of_[c] == 0) column_of_[c] = columns_++;
  }
  if (piece.size() <= std::numeric_limits<std::uint16_t>::max())
    build(piece, narrow_);
  else
    build(piece, wide_);
}

bool PieceAutomaton::occurs_in(std::string_view text) const {
  std::uint32_t state = 0;
  for (char c : text) {
    state = next(state, c);
    if (state == size_) return true;
  }
  return false;
}

template <class State>
void PieceAutomaton::build(std::string_view piece, std::vector<State>& table) {
  table.assign(piece.size() * columns_, 0);
  auto row = [&](std::size_t state) { return table.begin() + state * columns_; };
  auto column = [&](char c) { return column_of_[static_cast<unsigned char>(c)]; };
  row(0)[column(piece[0])] = 1;
  // `fallback` is the state of the text after the piece's first `state` characters less its
  // first one: a mismatch there goes on as it would.
  for (std::size_t state = 1, fallback = 0; state < piece.size(); ++state) {
    std::copy_n(row(fallback), columns_, row(state));
    row(state)[column(piece[state])] = static_cast<State>(state + 1);
    fallback = row(fallback)[column(piece[state])];
  }
}

}  // namespace api_client
