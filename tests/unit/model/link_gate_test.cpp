#include "model/link_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Links = std::vector<std::string>;

// What comes before the gate opens is handed on once it opens, in the order it came; what comes
// later goes on at once.
TEST(LinkGate, HoldsLinksUntilOpenedThenHandsThemOnInOrder) {
  model::LinkGate gate;
  std::vector<Links> handed;
  auto handle = [&](Links links) { handed.push_back(std::move(links)); };
  gate.pass({"a", "b"}, handle);
  gate.pass({}, handle);
  gate.pass({"c"}, handle);
  EXPECT_TRUE(handed.empty());

  gate.open(handle);
  EXPECT_EQ(handed, (std::vector<Links>{{"a", "b", "c"}}));
  gate.pass({"d"}, handle);
  gate.open(handle);  // once only
  EXPECT_EQ(handed, (std::vector<Links>{{"a", "b", "c"}, {"d"}}));
}

TEST(LinkGate, OpeningWithNothingHeldHandsOnNothing) {
  model::LinkGate gate;
  int calls = 0;
  gate.open([&](Links) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
