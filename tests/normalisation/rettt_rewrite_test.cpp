// Rewriting with one rule set: untyped rule sets over the whole text, typed
// ones over their TN regions with the escapes relabelled or dropped, the
// trace of a rule set that does not apply, argument and state checks, and
// failing allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/normalisation/rettt.h"
#include "platform/heap.h"
#include "rettt_fixture.h"

namespace {

using rettttest::Env;

// A TN escape of this type.
std::string Tn(const std::string &type) { return "\x1b\\tn=" + type + "\\"; }

// The header text goes in as it stands between the language line and [data], so it is either empty
// or made of whole lines with their own line feeds.
std::string Rules(const std::string &header, const std::vector<std::string> &rules) {
  std::string text = "[header]\nlanguage = enu\n" + header + "[data]\n";
  for (const std::string &r : rules) text += r + "\n";
  return text;
}

std::string Rewrite(Env &env, const std::string &text, TAMR_ERROR *rc) {
  char *out = nullptr;
  *rc = tts_kx_ruleset_Rewrite(&env.set, text.c_str(), &out);
  // The marker keeps a missing output apart from an empty one, which the rows with empty text
  // expect.
  std::string result = out != nullptr ? out : "<null>";
  env.Free(out);
  return result;
}

struct RegionCase {
  const char *what;
  std::string header;  // type and type_out lines
  std::vector<std::string> rules;
  std::string text, expected;
};

class Regions : public testing::TestWithParam<RegionCase> {};

TEST_P(Regions, Rewrite) {
  const RegionCase &c = GetParam();
  kxtest::TestHeap heap;
  {
    // The inner scope makes the destructor of Env close the rule set and the substitution object
    // before the heap's live blocks are counted.
    Env env(heap);
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.LoadText(Rules(c.header, c.rules)), 0u);
    TAMR_ERROR rc = 1;
    EXPECT_EQ(Rewrite(env, c.text, &rc), c.expected) << c.what;
    EXPECT_EQ(rc, 0u) << c.what;
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
}

// Three segments: the unmarked "Call ", an address region "12 Main St." and a normal region " at
// 12.". The number stands in both marked regions, so a result shows which of them a rule reached.
const std::string kMixed = "Call " + Tn("address") + "12 Main St." + Tn("normal") + " at 12.";

// For kMixed with type address, the region becomes "twelve Main St." and loses its escape, while "
// at 12." keeps both its number and its escape. With type_out spell the escape is relabelled
// instead of dropped. Text before the first escape counts as normal: with type normal and type_out
// spell, "12", a normal escape and "12" give a normal escape before the first twelve and a spell
// escape before the second. Rows in which no region matches expect the input back unchanged,
// escapes included.
INSTANTIATE_TEST_SUITE_P(
    Table, Regions,
    testing::Values(
        RegionCase{"untyped: every rule over the whole text, in order", "",
                   {"/\\bSt\\./ --> Street", "/Street/ --> \"the street\""},
                   "St. a St." + Tn("address") + "St.",
                   "the street a the street" + Tn("address") + "the street"},
        RegionCase{"address: only the house number, its escape dropped", "type = address\n",
                   {"/12/ --> twelve"}, kMixed, "Call twelve Main St." + Tn("normal") + " at 12."},
        RegionCase{"address with type_out spell: the escape relabelled", "type = address\ntype_out = spell\n",
                   {"/12/ --> twelve"}, kMixed, "Call " + Tn("spell") + "twelve Main St." + Tn("normal") + " at 12."},
        RegionCase{"the escape's type name in another letter case",
                   "type = address\n",
                   {"/12/ --> twelve"},
                   Tn("Address") + "12 and " + Tn("ADDRESS") + "12",
                   "twelve and twelve"},
        RegionCase{"address: every rule on each region, one after the other", "type = address\n",
                   {"/12/ --> twelve", "/twelve/ --> \"number twelve\""}, kMixed,
                   "Call number twelve Main St." + Tn("normal") + " at 12."},
        RegionCase{"normal: the unmarked first segment whole, other regions left alone", "type = normal\n",
                   {"/12/ --> twelve"},
                   "12 normal\\ 12" + Tn("address") + "12",
                   "twelve normal\\ twelve" + Tn("address") + "12"},
        RegionCase{"normal after another type's escape: only the normal region", "type = normal\n",
                   {"/12/ --> twelve"},
                   Tn("address") + "12" + Tn("normal") + " 12",
                   Tn("address") + "12 twelve"},
        RegionCase{"normal with type_out: the unmarked first segment gets the escape of normal",
                   "type = normal\ntype_out = spell\n",
                   {"/12/ --> twelve"},
                   "12" + Tn("normal") + "12",
                   Tn("normal") + "twelve" + Tn("spell") + "twelve"},
        RegionCase{"a text beginning with another type's escape and no normal one", "type = normal\n",
                   {"/12/ --> twelve"}, Tn("address") + "12 12", Tn("address") + "12 12"},
        RegionCase{"a type that is only a prefix of the escape's name", "type = addr\n",
                   {"/12/ --> twelve"}, kMixed, kMixed},
        RegionCase{"an escape cut off at the end of the text", "type = address\n",
                   {"/12/ --> twelve"}, "12 \x1b\\tn=address", "12 \x1b\\tn=address"},
        RegionCase{"a rule that empties the region", "type = address\n",
                   {"/.+/ --> \"\""}, kMixed, "Call " + Tn("normal") + " at 12."},
        RegionCase{"empty text, typed", "type = address\n", {"/12/ --> twelve"}, "", ""},
        RegionCase{"empty text, untyped", "", {"/12/ --> twelve"}, "", ""},
        RegionCase{"an untyped rule set without rules", "", {}, kMixed, kMixed},
        RegionCase{"a typed rule set without rules still drops its escapes", "type = address\n", {}, kMixed,
                   "Call 12 Main St." + Tn("normal") + " at 12."}));

// The text has an unmarked start and a normal region but no address region, so the rule finds
// nothing to work on and the input must come back unchanged.
TEST(Rewrite, TypedRuleSetThatDoesNotApplyTracesNoMatch) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.LoadText(Rules("type = address\n", {"/12/ --> twelve"})), 0u);
  // The level is set and the log cleared after the load, so that the records checked below come
  // from the rewrite alone.
  env.log.SetLevel(4);
  env.log.Clear();
  TAMR_ERROR rc = 1;
  EXPECT_EQ(Rewrite(env, "12 Main St." + Tn("normal") + "12", &rc), "12 Main St." + Tn("normal") + "12");
  EXPECT_EQ(rc, 0u);
  std::vector<std::string> tntypes;
  for (const auto &t : env.log.Traces())
    for (const auto &p : t.pairs)
      if (t.id == 8 && p.first == "TNTYPE") tntypes.push_back(p.second);
  EXPECT_EQ(tntypes, std::vector<std::string>{"NOMATCH"});
  // The region passes never ran.
  for (const auto &t : env.log.Traces()) EXPECT_NE(t.id, 10u);
}

TEST(Rewrite, RegionPassesTraceSegmentsAndTheFinalPass) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.LoadText(Rules("type = address\n", {"/12/ --> twelve"})), 0u);
  env.log.SetLevel(4);
  env.log.Clear();
  TAMR_ERROR rc = 1;
  Rewrite(env, kMixed, &rc);
  ASSERT_EQ(rc, 0u);
  // Ids 12 to 15 are filtered out, so the comparison fixes the order of the other records and does
  // not depend on how many of those occur.
  std::vector<TAMR_U32> ids;
  for (const auto &t : env.log.Traces())
    if (t.id != 12 && t.id != 13 && t.id != 14 && t.id != 15) ids.push_back(t.id);
  // Rewrite, the pass of rule 0 over three segments, the final pass over
  // three segments, the end of the rewrite.
  const std::vector<TAMR_U32> expected = {8, 9, 10, 11, 10, 10, 11, 10, 10, 11, 10, 9,
                                          16, 18, 18, 18, 18, 18, 18, 16, 8};
  // Between the two 9s each of the three segments gives 10, 11, 10, whether it is an address
  // region or not. The two 16s then enclose six 18s for the same three segments.
  EXPECT_EQ(ids, expected);
}

TEST(Rewrite, OutputBufferOfAnEarlierCallIsReused) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.LoadText(Rules("", {"/a/ --> b"})), 0u);
  char *out = nullptr;
  ASSERT_EQ(tts_kx_ruleset_Rewrite(&env.set, "a long text of many a's", &out), 0u);
  EXPECT_STREQ(out, "b long text of mbny b's");
  // out goes in again still holding the 23 characters of the first result. The shorter result must
  // replace them whole, with nothing left after "b".
  ASSERT_EQ(tts_kx_ruleset_Rewrite(&env.set, "a", &out), 0u);
  EXPECT_STREQ(out, "b");
  env.Free(out);
}

// The set is open but not loaded throughout, so the calls with a null text or a null output also
// show that arguments are checked before the load state.
TEST(Rewrite, ArgumentsAndState) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  char *out = nullptr;
  EXPECT_EQ(tts_kx_ruleset_Rewrite(nullptr, "x", &out), KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_ruleset_Rewrite(&env.set, nullptr, &out), KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_ruleset_Rewrite(&env.set, "x", nullptr), KX_RETTT_ERR_INVALID_ARG);
  // Not loaded.
  EXPECT_EQ(tts_kx_ruleset_Rewrite(&env.set, "x", &out), KX_RETTT_ERR_STATE);
  EXPECT_EQ(out, nullptr);
}

// Every failing allocation gives an error and leaves the caller's output
// string as it was, whether typed or not.
TEST(Rewrite, FaultSweep) {
  // The second header has a type_out as well, which takes the sweep through the relabelling of an
  // escape.
  for (const char *header : {"", "type = address\ntype_out = spell\n"}) {
    kxtest::FaultSweep(
        [&](kxtest::TestHeap &heap) {
          Env env(heap);
          TAMR_ERROR e = env.Open();
          if (e == 0) e = env.LoadText(Rules(header, {"/12/ --> twelve", "/St\\./ --> Street"}));
          if (e != 0) return e;
          // The old string comes from the heap that the rewrite itself uses, since out is handed
          // over for reuse. This allocation is part of the sweep too and reports its own failure.
          char *out = static_cast<char *>(tts_kx_heap_Alloc(env.resource.Record()->pHeap, 4));
          if (out == nullptr) return KX_RETTT_ERR_NO_MEMORY;
          std::memcpy(out, "old", 4);
          e = tts_kx_ruleset_Rewrite(&env.set, kMixed.c_str(), &out);
          if (e != 0) {
            EXPECT_STREQ(out, "old");
          } else {
            // The 12 of the address region becomes twelve under both headers, so this holds with
            // and without a type.
            EXPECT_NE(std::string(out).find("twelve"), std::string::npos);
          }
          env.Free(out);
          return e;
        },
        100000, true);
  }
}

}  // namespace
