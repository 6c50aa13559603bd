// The rewrite interpreter over hand-assembled grammars: match elements,
// contexts with backtracking, rule types and the prefilter, replacement with
// layer alignment and markers, gram calls, the dictionary action, the
// external procedures and the status codes of failed runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depes_fixture.h"

namespace {

using depestest::OneGram;
using depestest::Service;
using kxtools::DepesGrammarBuilder;

TEST(DepesInterp, SimpleRewrite) {
  Service s;
  auto b = OneGram([](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, 5, "\"a\"", "", "", "\"b\""); });
  ASSERT_EQ(s.OpenWith(b), 0u);
  EXPECT_EQ(s.Run({"banana"}), "bbnbnb");
}

}  // namespace
