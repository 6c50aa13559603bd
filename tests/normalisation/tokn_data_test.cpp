// The token normaliser's data model over loaded files: the domain sets a
// sentence searches, remapping, the index checks of the block accessors,
// the rule accessors, and closing the data object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tokn_fixture.h"

using kxtest::TestHeap;
using kxtools::BuildTokn;
using tntest::Basic;
using tntest::Component;
using tntest::Domain;
using tntest::ToknBlock;
using tntest::ToknFile;

namespace {

// Blocks: 0 set "enu", 1 rules only, 2 set "x", 3 set "enu" again.
ToknFile FourBlocks() {
  // Basic supplies block 0. The loop appends "x" before "enu", which makes them blocks 2 and 3;
  // the tests below rely on these numbers.
  ToknFile f = Basic();
  ToknBlock rules;
  rules.type = 0;
  rules.rules = tntest::Rules("more_rules");
  f.blocks.push_back(rules);
  for (const char *name : {"x", "enu"}) {
    ToknBlock set;
    set.type = 1;
    set.domains = tntest::Domains(name);
    set.domains.domains = {Domain("plain")};
    // The domain "plain" names no rule list, so the lists that come with the default set are
    // dropped.
    set.domains.ruleLists.clear();
    f.blocks.push_back(set);
  }
  return f;
}

// The blocks form the outer order and the identifiers the inner one: "x", "enu" still gives 0, 2,
// 3, and "enu" named twice gives 0, 0, 3, 3. With 498 slots used, block 0 takes the last one and
// block 3 is left out without an error.
TEST(ToknData, DomainSetsToSearch) {
  struct Case {
    const char *name;
    std::vector<std::string> identifiers;
    TAMR_U32 all;
    TAMR_U16 start;
    std::vector<TAMR_U16> appended;
  } cases[] = {
      {"by name, in block order", {"x", "enu"}, 0, 0, {0, 2, 3}},
      {"once for every identifier that matches", {"enu", "enu"}, 0, 0, {0, 0, 3, 3}},
      {"all sets", {}, 1, 0, {0, 2, 3}},
      {"no identifier matches", {"deu"}, 0, 0, {}},
      {"the array's last slot", {"enu"}, 0, 498, {0}},
      {"a full array takes no more", {"enu"}, 0, 499, {}},
  };
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(BuildTokn(FourBlocks())), 0u);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<char *> ids;
    // The function takes char pointers that are not const. They point into the case's own strings,
    // which live through the call.
    for (const std::string &s : k.identifiers) ids.push_back(const_cast<char *>(s.c_str()));
    // Eight marked entries lie behind the array's real size, so that a write past its end shows.
    std::vector<TAMR_U16> indices(KX_TOKN_MAX_SEARCH_DOMAINS + 8, 0xEEEE);
    // The count goes in as the number of slots already used and comes back raised by those
    // appended.
    TAMR_U16 n = k.start;
    EXPECT_EQ(tts_kx_FEData_blockData_getDomains2SearchIn(c.Object(), (TAMR_U16)ids.size(), ids.data(),
                                                          indices.data(), &n, k.all),
              0u);
    // A fatal check, since the loop below indexes with the expected positions.
    ASSERT_EQ(n, k.start + k.appended.size());
    for (size_t i = 0; i < k.appended.size(); ++i) EXPECT_EQ(indices[k.start + i], k.appended[i]);
    EXPECT_EQ(indices[KX_TOKN_MAX_SEARCH_DOMAINS], 0xEEEE);
  }
}

TEST(ToknData, NoDomainSetAppendsNothing) {
  ToknFile f = Basic();
  // As a block of rules only, block 0 contributes no domain set, so its "enu" cannot match. The
  // remaining set is "deu".
  f.blocks[0].type = 0;
  ToknBlock set;
  set.type = 1;
  set.domains = tntest::Domains("deu");
  f.blocks.push_back(set);
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(BuildTokn(f)), 0u);
  char enu[] = "enu";
  char *ids[] = {enu};
  TAMR_U16 indices[KX_TOKN_MAX_SEARCH_DOMAINS];
  TAMR_U16 n = 0;
  EXPECT_EQ(tts_kx_FEData_blockData_getDomains2SearchIn(c.Object(), 1, ids, indices, &n, 0), 0u);
  EXPECT_EQ(n, 0);
}

TEST(ToknData, RemapUsesKindZeroTablesAndTheFirstHit) {
  ToknFile f = Basic();
  f.blocks[0].type = 5;
  // A table of kind 1 takes no part in remapping. "alpha" stands only there and so finds nothing,
  // and "beta" is answered by the second block.
  f.blocks[0].remap.kind = 1;
  f.blocks[0].remap.entries = {{"normal", 0, 0, {"alpha", "beta"}}};
  ToknBlock second;
  second.type = 4;
  // Both entries hold "beta". The first one wins, so it leads to "number", domain 1, while "delta"
  // goes on to the second entry. "Beta" fails because case counts.
  second.remap.entries = {{"number", 1, 0, {"gamma", "beta"}}, {"normal", 0, 0, {"beta", "delta"}}};
  second.domains = tntest::Domains("enux");
  second.domains.domains = {Domain("zero")};
  second.domains.ruleLists.clear();
  f.blocks.push_back(second);
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(BuildTokn(f)), 0u);
  struct Case {
    const char *text;
    TAMR_U32 remappable;
    const char *marker;
    TAMR_U16 domain;
  } cases[] = {
      {"alpha", 0, nullptr, 0}, {"beta", 1, "number", 1}, {"delta", 1, "normal", 0}, {"Beta", 0, nullptr, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    const char *marker = nullptr;
    TAMR_U16 domain = 77, block = 77;
    EXPECT_EQ(tts_kx_FEData_blockData_IsRemappable(c.Object(), k.text, &marker, &domain, &block),
              k.remappable);
    // The outputs mean something only after a hit, so they are not looked at otherwise.
    if (k.remappable == 0) continue;
    EXPECT_STREQ(marker, k.marker);
    EXPECT_EQ(domain, k.domain);
    // The tables stand in block 1, but the result names the block that holds the target domain,
    // and only block 0 has "number" and "normal".
    EXPECT_EQ(block, 0);
  }
}

TEST(ToknData, IndexErrors) {
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(BuildTokn(FourBlocks())), 0u);
  TokenTnObject *o = c.Object();
  TnDomainSet *set = nullptr;
  TnDomain *domain = nullptr;
  TnRuleList *list = nullptr;
  // A block with a rule table only has no set and no domains.
  EXPECT_EQ(tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, 1, &set), 0u);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(tts_kx_FEData_blockData_newGetDomainEntry(o, 1, 0, &domain), KX_TOKENTN_ERR_INDEX);
  // Emptied because the call above has already logged an error about a domain index.
  c.env.log.Clear();
  // The calls run while this table is being filled, so all three messages are in the log before
  // the loop looks for them.
  struct Case {
    const char *name;
    TAMR_ERROR result;
    TAMR_U32 message;
    const char *key;
    std::string index, max;
  } cases[] = {
      {"block", tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, 4, &set), KX_TOKENTN_MSG_BLOCK_INDEX,
       "domain", "4", "4"},
      {"domain", tts_kx_FEData_blockData_newGetDomainEntry(o, 0, 2, &domain), KX_TOKENTN_MSG_DOMAIN_INDEX,
       "domain", "2", "2"},
      {"rule list", tts_kx_FEData_blockData_newGetPriorityList(o, 0, 2, &list), KX_TOKENTN_MSG_LIST_INDEX,
       "priorityListIndex", "2", "2"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.result, 0x89602019u);
    const auto *m = c.env.log.FindPublic(k.message);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Value(k.key), k.index);
    // The reported max is the count and not the last valid index: four blocks allow 0 to 3, and
    // index 4 is the first one refused.
    EXPECT_EQ(m->Value("max"), k.max);
  }
  // The last valid indices, one below those refused above, must still work.
  EXPECT_EQ(tts_kx_FEData_blockData_newGetDomainEntry(o, 0, 1, &domain), 0u);
  EXPECT_STREQ(tts_kx_FEData_DomainMarker(domain), "number");
  EXPECT_EQ(tts_kx_FEData_blockData_newGetPriorityList(o, 0, 1, &list), 0u);
  EXPECT_EQ(list->count, 1);
}

TEST(ToknData, RuleAccessors) {
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(BuildTokn(Basic())), 0u);
  TokenTnObject *o = c.Object();
  const TnRuleList &list = c.Blocks().blocks[0].domainSet->ruleLists[0];
  const char *token = nullptr;
  // Starts at 9 so that the 0 expected for WORD has to be written by the call.
  TAMR_U16 has = 9;
  const TnFunctionNode *tree = nullptr;
  // Element 0 is WORD (no trees), element 1 NUMBER (both trees).
  EXPECT_EQ(tts_kx_FEData_blockData_getTokenAndCheckData(o, &list.elements[0], &token, &has, &tree), 0u);
  EXPECT_STREQ(token, "WORD");
  EXPECT_EQ(has, 0);
  EXPECT_EQ(tree, nullptr);
  // The flag is optional: a null pointer for it is accepted, and the tree is still delivered.
  EXPECT_EQ(tts_kx_FEData_blockData_getTokenAndCheckData(o, &list.elements[1], &token, nullptr, &tree), 0u);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->functionId, (TAMR_U32)KX_TNFN_LESSTHAN);
  EXPECT_STREQ(tree->argument, "1000");
  // The same element gives another tree here, the expansion, so the two accessors must not be
  // swapped. The check tree above is the LessThan node.
  EXPECT_EQ(tts_kx_FEData_blockData_getTokenAndExpansionData(o, &list.elements[1], &token, &has, &tree), 0u);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(tree->functionId, (TAMR_U32)KX_TNFN_MATCH);
  EXPECT_EQ(tts_kx_FEData_blockData_getTokenData(o, &list.elements[1], &token), 0u);
  EXPECT_STREQ(token, "NUMBER");
}

TEST(ToknData, ClosingTwice) {
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(BuildTokn(Basic())), 0u);
  EXPECT_EQ(tts_kx_FEData_ObjClose(c.Object()), 0u);
  // The first close removes the data object, so the second finds none and reports it without
  // freeing again. The component's own close later meets the same state.
  EXPECT_EQ(tts_kx_FEData_ObjClose(c.Object()), 0x89602008u);
  // The component closes without its data object.
}

TEST(ToknData, FaultSweepOverTheDataObject) {
  tntest::FaultSweep(
      [](TestHeap &heap, long n) {
        Component c(heap);
        EXPECT_EQ(c.Open(BuildTokn(Basic())), 0u);
        TokenTnObject *o = c.Object();
        // The data object from the normal open is closed first, so that the sweep covers only the
        // building of a new one.
        EXPECT_EQ(tts_kx_FEData_ObjClose(o), 0u);
        heap.FailAt(n);
        const TAMR_ERROR e = tts_kx_FEData_ObjOpen(c.env.Handle(), o);
        heap.FailAt(0);
        // Code and pointer must agree: after an error no half-built object may stay in o->data,
        // where the component's close would find it.
        EXPECT_EQ(e == 0, o->data != nullptr);
        // Success is demanded only when no allocation failed. After a failure, the agreement
        // checked above is all that is asked.
        if (!heap.Failed()) {
          EXPECT_EQ(e, 0u);
        }
        return heap.Failed();
      },
      100);
}

}  // namespace
