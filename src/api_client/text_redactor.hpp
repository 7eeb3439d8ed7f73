#pragma once
// Writes a text without given pieces and without the parts of its addresses that a failure text
// or a log line must not show, in time linear in the text's length.

#include <cstdint>
#include <string>
#include <vector>

#include "api_client/piece_automaton.hpp"

namespace api_client {

// What goes of every http or https address in the text.
enum class AddressParts { kept, user_part, user_part_and_query };

// A text is written character by character onto a stack that keeps, for each character, the
// state of every piece's automaton and where in an address it stands. A removal (a piece, an
// address's user part or query) takes the stack back to where the text before it stood, so
// whatever the text around it forms when it joins is found as the next characters come in.
class TextRedactor {
 public:
  // Room for texts of `size` characters and `pieces` pieces of up to 65535 characters, taken
  // once.
  void reserve(std::size_t size, std::size_t pieces);

  // Removes every piece from `text` (the longest where several end at one character) and the
  // parts `drop` of its addresses. The stack's memory stays for the next text: a long text
  // rewritten several times takes its pages once.
  void rewrite(std::string& text, std::vector<const PieceAutomaton*> pieces, AddressParts drop);

 private:
  enum class In : std::uint8_t { text, authority, path, query };

  void end_address();
  void put(char c);
  void push(char c, In in);
  void pop_to(std::size_t size);
  void drop_user_part();
  In in() const { return out_.empty() ? In::text : in_.back(); }
  bool authority_has_user_part() const;
  bool ends_scheme(char c) const;
  // A state of a piece longer than 65535 characters takes two 16-bit slots.
  static bool wide(const PieceAutomaton& piece);

  std::vector<const PieceAutomaton*> pieces_;  // the longest first
  AddressParts drop_ = AddressParts::kept;
  std::string out_;
  std::vector<In> in_;  // after each character of `out_`
  // After each character, the state of every piece, in 16-bit slots (`slots_` a character).
  std::vector<std::uint16_t> matched_;
  std::vector<std::size_t> first_slot_;  // of each piece
  std::size_t slots_ = 0;
  // Where in `out_` the authorities, the "@" in them and the queries on the stack begin.
  std::vector<std::size_t> authority_starts_, ats_, query_starts_;
};

}  // namespace api_client
