#pragma once
// Finds one piece of text in a text that is written and taken back character by character.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace api_client {

// The string-matching automaton of one piece: its state after a character is the length of the
// longest end of the text so far that begins the piece. Every step is one table look-up, so a
// writer that goes back to an earlier state (after a removal) keeps its linear time, which a
// failure-link matcher does not. The table has a column for each character of the piece and one
// for all others, so it stays small for a long query.
class PieceAutomaton {
 public:
  // `piece` is not empty.
  explicit PieceAutomaton(std::string_view piece);

  // The state after a whole piece, from which there is no next state.
  std::uint32_t size() const { return size_; }

  // Whether the piece stands anywhere in `text`, in one look-up a character.
  bool occurs_in(std::string_view text) const;

  std::uint32_t next(std::uint32_t state, char c) const {
    const std::size_t cell = state * columns_ + column_of_[static_cast<unsigned char>(c)];
    return narrow_.empty() ? wide_[cell] : narrow_[cell];
  }

 private:
  template <class State>
  void build(std::string_view piece, std::vector<State>& table);

  std::array<std::uint16_t, 256> column_of_{};  // 0: a character the piece does not hold
  std::size_t columns_ = 1;
  std::uint32_t size_;
  std::vector<std::uint16_t> narrow_;  // pieces of up to 65535 characters
  std::vector<std::uint32_t> wide_;
};

}  // namespace api_client
