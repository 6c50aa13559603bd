// The TOKN loader over files written by tools/tokn_builder: options, block
// types, remap kinds, function trees, counted strings, linking of rule lists
// and default domains, the file names it tries, and the references of a
// broken file that it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/riffreader.h"
#include "tokn_fixture.h"

using kxtest::TestHeap;
using kxtools::BuildTokn;
using kxtools::ToknChunks;
using kxtools::ToknCountedString;
using kxtools::ToknDdatBytes;
using kxtools::ToknForm;
using kxtools::ToknTdatBytes;
using kxtools::ToknTreeBytes;
using kxtools::ToknU16;
using tntest::Basic;
using tntest::Component;
using tntest::Domain;
using tntest::Replace;
using tntest::ToknBlock;
using tntest::ToknDomain;
using tntest::ToknFile;
using tntest::ToknNode;

namespace {

// ---- options ----

struct OptionCase {
  const char *name;
  // When false the CFIG chunk is removed, and stored and count play no part.
  bool cfig;
  std::vector<uint16_t> stored;  // CFIG bytes after the count
  // Kept apart from stored so that it can state fewer values than follow: count 1 over {1, 1}
  // leaves the second option off.
  uint16_t count;                // the count field
  bool wide, compact;            // how the rest of the file is written
};

// The other chunks are written in the form given by wide and compact, while CFIG holds the bytes
// under test. The references checked at the end come out right if the loader reads from CFIG the
// same form the chunks were written in.
TEST(ToknLoad, OptionsDecideOffsetWidthsElementsAndPairs) {
  const OptionCase cases[] = {
      {"no CFIG", false, {}, 0, false, false},
      {"count 1 switches only wide offsets on", true, {1, 1}, 1, true, false},
      {"both on", true, {1, 1}, 2, true, true},
      {"values other than 1 leave both off", true, {2, 3}, 2, false, false},
      {"compact alone", true, {0, 1}, 2, false, true},
  };
  for (const OptionCase &c : cases) {
    SCOPED_TRACE(c.name);
    ToknFile f = Basic();
    f.hasOptions = true;  // the pieces follow these; the CFIG chunk is replaced below
    f.options = {(uint16_t)(c.wide ? 1 : 0), (uint16_t)(c.compact ? 1 : 0)};
    f.blocks[0].domains.domains[1].pairs = {{7, 8}};
    f.blocks[0].domains.domains[1].hasRuleList = true;
    std::vector<kxtools::ToknChunk> chunks = ToknChunks(f);
    if (!c.cfig) {
      // With hasOptions set, CFIG is the first chunk, so erasing the front one removes it.
      chunks.erase(chunks.begin());
    } else {
      std::string cfig = ToknU16(c.count);
      for (uint16_t v : c.stored) cfig += ToknU16(v);
      chunks = Replace(chunks, "CFIG", cfig);
    }
    TestHeap heap;
    Component comp(heap);
    ASSERT_EQ(comp.Open(ToknForm(chunks)), 0u);
    const TnDataBlock &b = comp.Blocks().blocks[0];
    ASSERT_NE(b.ruleTable, nullptr);
    // Pattern 1 follows the compiled bytes of pattern 0, so its offset is above zero, and it is
    // kept on a multiple of 8.
    EXPECT_EQ(b.ruleTable->patterns[1].patternOffset % 8, 0u);
    EXPECT_GT(b.ruleTable->patterns[1].patternOffset, 0u);
    EXPECT_EQ(b.ruleTable->patterns[1].triggerType, (TAMR_U32)KX_TRIGGER_ALPHA);
    const TnDomainSet &set = *b.domainSet;
    ASSERT_EQ(set.ruleListCount, 2);
    // List 0 is stored as {0, 1}, {0, 0}, so the rule indexes come back as 1 and then 0; a wrong
    // element width would upset them.
    EXPECT_EQ(set.ruleLists[0].elements[0].ruleIndex, 1);
    EXPECT_EQ(set.ruleLists[0].elements[1].ruleIndex, 0);
    // The pair {7, 8} was given to this domain above; in the compact form the loaded domain has no
    // pairs.
    EXPECT_EQ(set.domains[1].pairCount, c.compact ? 0 : 1);
  }
}

// ---- blocks and remap kinds ----

TEST(ToknLoad, BlockOfTypeSixHoldsNothingAndIsLogged) {
  ToknFile f = Basic();
  // A default block with nothing but its type set, placed after the ordinary one, so the file has
  // two blocks and the log text speaks of block 1.
  f.blocks.emplace_back();
  f.blocks[1].type = 6;
  TestHeap heap;
  // Log level 4 instead of the fixture's default 3, for the sake of the block message looked up at
  // the end.
  Component comp(heap, 4);
  ASSERT_EQ(comp.Open(BuildTokn(f)), 0u);
  ASSERT_EQ(comp.Blocks().count, 2);
  const TnDataBlock &b = comp.Blocks().blocks[1];
  EXPECT_EQ(b.type, 6u);
  EXPECT_EQ(b.ruleTable, nullptr);
  EXPECT_EQ(b.domainSet, nullptr);
  EXPECT_EQ(b.remap, nullptr);
  EXPECT_TRUE(comp.env.log.HasText("loaded data block 1"));
}

// A remap table of kind 1 is loaded as a table, not skipped, but it has no entries, so looking up
// a word in it finds nothing.
TEST(ToknLoad, RemapKindOneIsReadAsItsKindAlone) {
  ToknFile f = Basic();
  f.blocks[0].type = 5;
  f.blocks[0].remap.kind = 1;
  // Entries that would be read for kind 0: with kind 1 the chunk holds the kind only.
  f.blocks[0].remap.entries = {{"number", 1, 0, {"num"}}};
  TestHeap heap;
  Component comp(heap);
  ASSERT_EQ(comp.Open(BuildTokn(f)), 0u);
  const TnRemapTable *r = comp.Blocks().blocks[0].remap;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 1u);
  EXPECT_EQ(r->entryCount, 0);
  // The three output pointers may be null here because a return of 0 means there is no target to
  // report.
  EXPECT_EQ(tts_kx_FEData_blockData_IsRemappable(comp.Object(), "num", nullptr, nullptr, nullptr), 0u);
}

// ---- function trees ----

struct TreeCase {
  const char *name;
  ToknNode tree;
  // The id after loading, which can differ from the kind stored in the tree: 12 is stored in one
  // case and KX_TNFN_NONE comes back.
  TAMR_U32 functionId;
  int children;
  const char *argument;  // null: none
  const char *module;    // null: none
};

ToknNode Node(uint16_t kind, const std::string &arg = "", std::vector<ToknNode> children = {}) {
  ToknNode n;
  n.kind = kind;
  n.argument = arg;
  n.children = std::move(children);
  return n;
}

// Puts different trees in the check of rule 0 and a fixed tree in its expansion. The expansion
// follows the check in the data, so a check read with the wrong length also shows up as a wrong
// expansion argument.
TEST(ToknLoad, FunctionTreesAsStored) {
  ToknNode count256 = Node(KX_TNFN_AND);
  // The count field says 256 though no child is written. Taking it at its word would make the
  // loader read the following expansion tree as children.
  count256.childCountField = 256;
  // The two empty strings load differently: the module name becomes an empty string, while the
  // argument becomes a null pointer.
  ToknNode depes = Node(KX_TNFN_DEPES);  // module name and argument both empty
  ToknNode named = Node(KX_TNFN_DEPES, "x");
  named.module = "nr_cardinal";
  named.value = 7;
  const TreeCase cases[] = {
      {"a child count of 256 means no children", count256, KX_TNFN_AND, 0, nullptr, nullptr},
      {"kind 12 reads as kind 0", Node(12, "arg"), KX_TNFN_NONE, 0, "arg", nullptr},
      {"argument length 0 and module length 0", depes, KX_TNFN_DEPES, 0, nullptr, ""},
      {"module and argument", named, KX_TNFN_DEPES, 0, "x", "nr_cardinal"},
      {"children depth first", Node(KX_TNFN_OR, "", {Node(KX_TNFN_NOTNULL), Node(KX_TNFN_ISTOKEN, "t")}),
       KX_TNFN_OR, 2, nullptr, nullptr},
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(c.name);
    ToknFile f = Basic();
    f.blocks[0].rules.rules[0].check = c.tree;
    // The expansion tree after it must still be read from the right place.
    f.blocks[0].rules.rules[0].expansion = Node(KX_TNFN_STRING_TTS, "after");
    TestHeap heap;
    Component comp(heap);
    ASSERT_EQ(comp.Open(BuildTokn(f)), 0u);
    const TnRule &rule = comp.Blocks().blocks[0].ruleTable->rules[0];
    ASSERT_NE(rule.checkTree, nullptr);
    EXPECT_EQ(rule.checkTree->functionId, c.functionId);
    EXPECT_EQ(rule.checkTree->childCount, c.children);
    if (c.argument == nullptr) {
      EXPECT_EQ(rule.checkTree->argument, nullptr);
    } else {
      EXPECT_STREQ(rule.checkTree->argument, c.argument);
    }
    if (c.module == nullptr) {
      EXPECT_EQ(rule.checkTree->moduleName, nullptr);
    } else {
      EXPECT_STREQ(rule.checkTree->moduleName, c.module);
    }
    // Of the cases, the OR tree alone has two children. Its second child carries the argument "t",
    // which shows that the stored order is kept.
    if (c.children == 2) {
      EXPECT_STREQ(rule.checkTree->children[1].argument, "t");
    }
    ASSERT_NE(rule.expansionTree, nullptr);
    EXPECT_STREQ(rule.expansionTree->argument, "after");
  }
}

TEST(ToknLoad, TreeDepthIsBounded) {
  // Depth counts nodes from the root down to the leaf: nested(1) is a bare NOTNULL, and nested(3)
  // is AND over AND over NOTNULL.
  auto nested = [](int depth) {
    ToknNode n = Node(KX_TNFN_NOTNULL);
    for (int i = 1; i < depth; ++i) n = Node(KX_TNFN_AND, "", {n});
    return n;
  };
  // Tries both sides of the limit: a tree of exactly the maximum depth loads, and one level more
  // is refused with the general error.
  for (int depth : {(int)KX_TOKN_MAX_TREE_DEPTH, (int)KX_TOKN_MAX_TREE_DEPTH + 1}) {
    SCOPED_TRACE(depth);
    ToknFile f = Basic();
    f.blocks[0].rules.rules[0].check = nested(depth);
    TestHeap heap;
    Component comp(heap);
    const TAMR_ERROR e = comp.Open(BuildTokn(f));
    EXPECT_EQ(e, depth > (int)KX_TOKN_MAX_TREE_DEPTH ? KX_TOKENTN_ERR_GENERAL : 0u);
  }
}

// ---- counted strings ----

TEST(ToknLoad, CountedStringsMustEndAtTheirLength) {
  // Stated length and terminator must agree. Length 3 over "enu_rules" meets '_' where the
  // terminator belongs, and length 9 over "enu\0rules" meets a terminator after three characters.
  // The two mismatches give different error codes.
  struct Case {
    const char *name;
    std::string nameBytes;  // the rule-table name as stored
    TAMR_ERROR result;
  } cases[] = {
      {"exact", ToknCountedString("enu_rules"), 0},
      {"text longer than its length", ToknU16(3) + std::string("enu_rules") + std::string(1, '\0'),
       KX_RIFF_ERR_BUFFER_TOO_SMALL},
      {"text shorter than its length", ToknU16(9) + std::string("enu\0rules", 9) + std::string(1, '\0'),
       KX_TOKENTN_ERR_GENERAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ToknFile f = Basic();
    const std::string tdat = ToknTdatBytes(f.blocks[0].rules, false);
    // The table name opens the TDAT bytes, so cutting off its counted form and putting the case's
    // bytes in front changes the name and leaves the remaining bytes as they were.
    const std::string changed = c.nameBytes + tdat.substr(ToknCountedString("enu_rules").size());
    TestHeap heap;
    Component comp(heap);
    EXPECT_EQ(comp.Open(ToknForm(Replace(ToknChunks(f), "TDAT", changed))), c.result);
    // A block that fails is reported twice: once for the read and once for the block.
    if (c.result != 0) {
      EXPECT_TRUE(comp.Logged(KX_TOKENTN_MSG_READ));
      EXPECT_TRUE(comp.Logged(KX_TOKENTN_MSG_BLOCK_FAILED));
    }
  }
}

TEST(ToknLoad, BadStringInsideATreeIsBadData) {
  ToknFile f = Basic();
  f.blocks[0].rules.rules[0].check = Node(KX_TNFN_ISTOKEN, "abc");
  std::string tdat = ToknTdatBytes(f.blocks[0].rules, false);
  // The explicit length 4 takes the terminator into the search text; without it the literal would
  // end after "abc".
  const size_t at = tdat.find(std::string("abc\0", 4));
  // Stops the test before the write below: npos + 1 wraps round to 0, so a failed search would
  // change the first byte of the chunk instead.
  ASSERT_NE(at, std::string::npos);
  tdat[at + 1] = '\0';  // "a\0c": shorter than stated
  TestHeap heap;
  Component comp(heap);
  EXPECT_EQ(comp.Open(ToknForm(Replace(ToknChunks(f), "TDAT", tdat))), KX_TOKENTN_ERR_GENERAL);
}

// Three bytes are taken off the end of DDAT before the file is put together around it, so the
// loader runs out of data inside the chunk. This gives the reader's data error, not the general
// one.
TEST(ToknLoad, ChunkCutShortIsAReadFailure) {
  ToknFile f = Basic();
  const std::string ddat = ToknDdatBytes(f.blocks[0].domains, false);
  TestHeap heap;
  Component comp(heap);
  EXPECT_EQ(comp.Open(ToknForm(Replace(ToknChunks(f), "DDAT", ddat.substr(0, ddat.size() - 3)))),
            KX_RIFF_ERR_DATA);
  EXPECT_TRUE(comp.Logged(KX_TOKENTN_MSG_READ));
}

// Drops one needed chunk at a time. A type-2 block holds a rule table and a domain set, so leaving
// out DDAT is as fatal as leaving out the file-level chunks.
TEST(ToknLoad, MissingChunksFail) {
  struct Case {
    const char *name;
    const char *drop;
  } cases[] = {{"no FILE", "FILE"}, {"no HEAD", "HEAD"}, {"no DDAT of a type-2 block", "DDAT"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<kxtools::ToknChunk> chunks = ToknChunks(Basic());
    for (auto it = chunks.begin(); it != chunks.end(); ++it)
      if (it->id == c.drop) {
        // Erasing invalidates the iterator, so the loop has to end right here.
        chunks.erase(it);
        break;
      }
    TestHeap heap;
    Component comp(heap);
    EXPECT_EQ(comp.Open(ToknForm(chunks)), KX_RIFF_ERR_NOT_FOUND);
    EXPECT_TRUE(comp.Logged(KX_TOKENTN_MSG_READ));
  }
}

// ---- linking ----

TEST(ToknLoad, RuleListsResolveToTheFirstBlockWithTheTable) {
  // The domain set comes first and the tables it names come later, so its rule lists can be linked
  // only once the later blocks are known.
  ToknFile f;
  f.blocks.resize(3);
  f.blocks[0].type = 1;
  f.blocks[0].domains = tntest::Domains();
  // The names stand in the opposite order to the blocks that carry them, so an index into the
  // names cannot pass for a block order by accident.
  f.blocks[0].domains.tables = {"other", "enu_rules"};
  // Element {1, 0} means tables[1], "enu_rules", found in block 1; {0, 1} means tables[0],
  // "other", found in block 2.
  f.blocks[0].domains.ruleLists = {{{1, 0}, {0, 1}}, {{1, 1}}};
  f.blocks[1].type = 0;
  f.blocks[1].rules = tntest::Rules("enu_rules");
  f.blocks[2].type = 0;
  f.blocks[2].rules = tntest::Rules("other");
  // Block 3 carries the same table name as block 1, and the expected index 1 shows that the
  // earlier block wins.
  f.blocks.push_back(f.blocks[1]);  // a second "enu_rules" later on
  TestHeap heap;
  Component comp(heap);
  ASSERT_EQ(comp.Open(BuildTokn(f)), 0u);
  const TnRuleList &list = comp.Blocks().blocks[0].domainSet->ruleLists[0];
  EXPECT_EQ(list.elements[0].blockIndex, 1);
  EXPECT_EQ(list.elements[1].blockIndex, 2);
  EXPECT_EQ(comp.Blocks().blocks[0].domainSet->ruleLists[1].elements[0].blockIndex, 1);
}

// One bad element fails the whole load. In the first case the elements before and after it do
// resolve, so a good last element must not hide the failure. In the second, index 1 points past a
// list of one name.
TEST(ToknLoad, RuleListNamingNoTableFails) {
  struct Case {
    const char *name;
    std::vector<std::string> tables;
    std::vector<kxtools::ToknElement> list;
  } cases[] = {
      {"a name in the middle that no block carries", {"enu_rules", "missing"}, {{0, 0}, {1, 0}, {0, 1}}},
      {"a name index past the names", {"enu_rules"}, {{0, 0}, {1, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ToknFile f = Basic();
    f.blocks[0].domains.tables = c.tables;
    // Only list 0 is changed; list 1 still names table 0, which resolves in both cases.
    f.blocks[0].domains.ruleLists[0] = c.list;
    TestHeap heap;
    Component comp(heap);
    EXPECT_EQ(comp.Open(BuildTokn(f)), KX_TOKENTN_ERR_GENERAL);
    EXPECT_TRUE(comp.Logged(KX_TOKENTN_MSG_NO_RULE_TABLE));
  }
}

// A file needs a default domain, and defaults in several blocks are accepted if their markers are
// equal. In the second case both blocks have a default "normal", and block 0, domain 1 is kept as
// the first one met.
TEST(ToknLoad, DefaultDomains) {
  struct Case {
    const char *name;
    std::vector<ToknDomain> block0, block1;
    TAMR_ERROR result;
    TAMR_U32 message;  // 0: none of the three
    // Where the default is expected to be; looked at only when the load succeeds.
    TAMR_U16 block, domain;
  } cases[] = {
      {"one default", {Domain("a"), Domain("normal", true, 0)}, {Domain("b")}, 0, 0, 0, 1},
      {"two defaults with one marker: the first counts",
       {Domain("a"), Domain("normal", true, 0)},
       {Domain("normal", true, 0)},
       0,
       0,
       0,
       1},
      {"two defaults with different markers",
       {Domain("normal", true, 0)},
       {Domain("standard", true, 0)},
       KX_TOKENTN_ERR_GENERAL,
       KX_TOKENTN_MSG_DEFAULT_CLASH,
       0,
       0},
      {"no default",
       {Domain("a", false, 0)},
       {Domain("b")},
       KX_TOKENTN_ERR_GENERAL,
       KX_TOKENTN_MSG_NO_DEFAULT,
       0,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ToknFile f = Basic();
    f.blocks[0].domains.domains = c.block0;
    ToknBlock second;
    second.type = 1;
    // The second set gets a name of its own, so that the two blocks differ in more than their
    // domains.
    second.domains = tntest::Domains("enux");
    second.domains.domains = c.block1;
    f.blocks.push_back(second);
    TestHeap heap;
    Component comp(heap);
    EXPECT_EQ(comp.Open(BuildTokn(f)), c.result);
    for (TAMR_U32 id : {KX_TOKENTN_MSG_DEFAULT_CLASH, KX_TOKENTN_MSG_NO_DEFAULT})
      EXPECT_EQ(comp.Logged(id), id == c.message) << id;
    if (c.message == KX_TOKENTN_MSG_DEFAULT_CLASH) {
      // The message names the two markers in block order: the default already taken, then the one
      // that disagrees with it.
      const auto *m = comp.env.log.FindPublic(c.message);
      EXPECT_EQ(m->Value("first assigned"), "normal");
      EXPECT_EQ(m->Value("clashes with"), "standard");
    }
    if (c.result == 0) {
      EXPECT_STREQ(comp.Object()->defaultDomainName, "normal");
      EXPECT_EQ(comp.Object()->defaultBlock, c.block);
      EXPECT_EQ(comp.Object()->defaultDomain, c.domain);
    }
  }
}

// The warning comes when pairs have no rule list to go with them, either because the domain names
// none or because its set holds none. Block 0 has no pairs, so the message can come only from the
// second block.
TEST(ToknLoad, PairsWithoutRuleListWarn) {
  struct Case {
    const char *name;
    bool hasRuleList;
    bool setHasLists;
    bool warns;
  } cases[] = {
      {"pairs and a rule list", true, true, false},
      {"pairs without rule list", false, true, true},
      {"pairs in a set without rule lists", true, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ToknFile f = Basic();
    ToknBlock second;
    second.type = 1;
    second.domains = tntest::Domains("enux");
    ToknDomain d = Domain("paired", false, c.hasRuleList ? 0 : -1);
    d.pairs = {{1, 2}};
    second.domains.domains = {d};
    // The domain still refers to list 0, which the set then no longer has.
    if (!c.setHasLists) second.domains.ruleLists.clear();
    f.blocks.push_back(second);
    TestHeap heap;
    Component comp(heap);
    // A domain whose list the set lacks would fail when the lists resolve: only the warning is looked at.
    comp.Open(BuildTokn(f));
    EXPECT_EQ(comp.Logged(KX_TOKENTN_MSG_PAIRS_WITHOUT_RULES), c.warns);
  }
}

// Both blocks have a domain marked "number", at index 1 in each. The lookup answers with block 1,
// so the later block replaces the earlier one as target, and the 9 stored in the entry does not
// appear in the answer.
TEST(ToknLoad, RemapTargetsPointAtTheLastBlockWithTheMarker) {
  ToknFile f = Basic();
  f.blocks[0].type = 5;
  f.blocks[0].remap.entries = {{"number", 1, 9, {"num", "numeral"}}};
  ToknBlock second;
  second.type = 1;
  second.domains = tntest::Domains("enux");
  second.domains.domains = {Domain("x"), Domain("number")};
  // Neither domain of this set uses a rule list, so the set can do without them.
  second.domains.ruleLists.clear();
  f.blocks.push_back(second);
  TestHeap heap;
  Component comp(heap);
  ASSERT_EQ(comp.Open(BuildTokn(f)), 0u);
  const char *marker = nullptr;
  TAMR_U16 domain = 0, block = 0;
  // Asks for the second of the entry's two words, so the search has to go past the first.
  ASSERT_EQ(tts_kx_FEData_blockData_IsRemappable(comp.Object(), "numeral", &marker, &domain, &block), 1u);
  EXPECT_STREQ(marker, "number");
  EXPECT_EQ(domain, 1);
  EXPECT_EQ(block, 1);
}

// ---- file names ----

TEST(ToknLoad, FecfgVariantIsTriedQuietlyFirst) {
  ToknFile plain = Basic();
  ToknFile variant = Basic();
  // The two files differ just in this set name, which tells below which of them was loaded.
  variant.blocks[0].domains.name = "variant";
  struct Case {
    const char *name;
    bool withVariant;
    const char *set;
  } cases[] = {{"the variant exists", true, "variant"}, {"only the plain file", false, "enu"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Component comp(heap);
    comp.env.files.Add("tokentn/enu", BuildTokn(plain));
    if (c.withVariant) comp.env.files.Add("tokentn/enu/demo", BuildTokn(variant));
    ASSERT_EQ(comp.OpenEnvironment(), 0u);
    // Set after the surroundings are open and before the component is, because opening the
    // component picks the file name.
    ASSERT_EQ(comp.env.SetParam("fecfg", "demo"), 0u);
    ASSERT_EQ(comp.OpenComponent(), 0u);
    EXPECT_STREQ(comp.Blocks().blocks[0].domainSet->name, c.set);
    // A missing variant must not be reported when the plain file serves. The streamed id is
    // evaluated only if the check fails, so an empty list is not indexed.
    EXPECT_TRUE(comp.env.log.Publics().empty()) << comp.env.log.Publics()[0].id;
  }
}

// With neither file present the message gives the plain name, not the variant with "demo" that was
// tried first.
TEST(ToknLoad, MissingFileIsReported) {
  TestHeap heap;
  Component comp(heap);
  ASSERT_EQ(comp.OpenEnvironment(), 0u);
  ASSERT_EQ(comp.env.SetParam("fecfg", "demo"), 0u);
  EXPECT_EQ(comp.OpenComponent(), KX_TOKENTN_ERR_FILE_OPEN);
  const auto *m = comp.env.log.FindPublic(KX_TOKENTN_MSG_MISSING_FILE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("Missing broker header file"), "tokentn/enu");
  EXPECT_EQ(comp.h.pHandleData, nullptr);
}

TEST(ToknLoad, SecondLoadIsRefusedAndReopenReloads) {
  TestHeap heap;
  Component comp(heap);
  ASSERT_EQ(comp.Open(BuildTokn(Basic())), 0u);
  TokenTnObject *o = comp.Object();
  // Loading over data already present is refused, and the count checked below shows that the
  // loaded block stays in place.
  EXPECT_EQ(tts_kx_FEData_blockData_loadDataFiles(o, o->identifierCount, o->identifiers),
            KX_TOKENTN_ERR_INVALID_ARG);
  EXPECT_TRUE(comp.Logged(KX_TOKENTN_MSG_LOADED));
  ASSERT_EQ(comp.Blocks().count, 1);

  ToknFile changed = Basic();
  changed.blocks.push_back(changed.blocks[0]);
  changed.blocks[1].type = 1;
  changed.blocks[1].domains.name = "enux";
  // Leaves the default of block 0 as the only one in the new file.
  changed.blocks[1].domains.domains[0].isDefault = false;
  comp.env.files.Add("tokentn/enu", BuildTokn(changed));
  // Reopening reads the file again under the same name: two blocks instead of one show that the
  // new data replaced the old, and the default domain is found anew.
  ASSERT_EQ(comp.t->pfObjReopen(comp.h), 0u);
  ASSERT_EQ(comp.Blocks().count, 2);
  EXPECT_STREQ(comp.Blocks().blocks[1].domainSet->name, "enux");
  EXPECT_STREQ(comp.Object()->defaultDomainName, "normal");
}

TEST(ToknLoad, LanguageIndexPastTheIdentifiersIsRefused) {
  TestHeap heap;
  Component comp(heap);
  ASSERT_EQ(comp.Open(BuildTokn(Basic())), 0u);
  TokenTnObject *o = comp.Object();
  // The data has to go first: with data still loaded, the call below would be refused as a second
  // load before the language index mattered.
  ASSERT_EQ(tts_kx_FEData_blockData_unloadUnusedDataFiles(o, 0, nullptr), 0u);
  // Valid indexes run from 0 to the count less one, so the count itself is the first bad value.
  o->languageIndex = (uint8_t)o->identifierCount;
  EXPECT_EQ(tts_kx_FEData_blockData_loadDataFiles(o, o->identifierCount, o->identifiers),
            KX_TOKENTN_ERR_GENERAL);
  const auto *m = comp.env.log.FindPublic(KX_TOKENTN_MSG_LANGUAGE_INDEX);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("invalid language identifier index"), std::to_string(o->identifierCount));
}

// ---- references of a broken file ----

struct BrokenCase {
  const char *name;
  // A plain function pointer is enough because the lambdas below capture nothing. Each one changes
  // the file description before it is built, so the bytes around the bad reference stay well
  // formed.
  void (*change)(ToknFile *f);
};

// Indexes are tried at the first value past the end where the table is small: pattern 2 of two
// patterns, for example. The domain text "normal\0number\0" takes 14 bytes, so offset 14 is just
// outside it. Every case must end in the general error, a read message and no handle.
TEST(ToknLoad, ReferencesOutsideTheirTablesAreRefused) {
  const BrokenCase cases[] = {
      {"token-name offset past the pool", [](ToknFile *f) { f->blocks[0].rules.rules[1].tokenOffset = 200; }},
      {"token name not ended inside the pool",
       [](ToknFile *f) { f->blocks[0].rules.rules[1].tokenOffset = 13; }},
      {"pattern index past the patterns", [](ToknFile *f) { f->blocks[0].rules.rules[1].pattern = 2; }},
      {"pattern offset past the pool", [](ToknFile *f) { f->blocks[0].rules.patterns[1].offset = 4000; }},
      {"pattern offset not aligned", [](ToknFile *f) { f->blocks[0].rules.patterns[0].offset = 4; }},
      {"pattern bytes that are no compiled pattern",
       [](ToknFile *f) { f->blocks[0].rules.patterns[1].compiled = std::string(80, 'x'); }},
      {"rule index past its rule table",
       [](ToknFile *f) {
         // Rule 2 of table 0, which has rules 0 and 1.
         f->blocks[0].domains.ruleLists[1] = {{0, 2}};
       }},
      {"marker offset past the domain text",
       [](ToknFile *f) { f->blocks[0].domains.domains[1].markerOffset = 14; }},
      {"tag offset past the domain text",
       [](ToknFile *f) { f->blocks[0].domains.domains[1].tagOffset = 14; }},
      {"remap target past its domain set",
       [](ToknFile *f) {
         // Type 5 makes the block carry a remap table; its entry points at domain 2 of a set with
         // domains 0 and 1.
         f->blocks[0].type = 5;
         f->blocks[0].remap.entries = {{"number", 2, 0, {"num"}}};
       }},
  };
  for (const BrokenCase &c : cases) {
    SCOPED_TRACE(c.name);
    ToknFile f = Basic();
    c.change(&f);
    TestHeap heap;
    Component comp(heap);
    EXPECT_EQ(comp.Open(BuildTokn(f)), KX_TOKENTN_ERR_GENERAL);
    EXPECT_TRUE(comp.Logged(KX_TOKENTN_MSG_READ));
    EXPECT_EQ(comp.h.pHandleData, nullptr);
  }
}

// Counterpart of the refusals above: offsets that still fall inside the text must load, even when
// they point into the middle of a name or at its closing terminator.
TEST(ToknLoad, EdgesOfTheReferencesLoad) {
  ToknFile f = Basic();
  // "NUMBER\0WORD\0": offset 7 names "WORD"; 9 names its tail "RD".
  f.blocks[0].rules.rules[1].tokenOffset = 9;
  // A marker at the text's end is the empty marker.
  f.blocks[0].domains.domains[1].tagOffset = 13;
  TestHeap heap;
  Component comp(heap);
  ASSERT_EQ(comp.Open(BuildTokn(f)), 0u);
  // List 0 starts with {0, 1}, the rule whose token offset was changed above.
  const TnRuleListElement &e = comp.Blocks().blocks[0].domainSet->ruleLists[0].elements[0];
  const char *token = nullptr;
  tts_kx_FEData_blockData_getTokenData(comp.Object(), &e, &token);
  EXPECT_STREQ(token, "RD");
  EXPECT_STREQ(tts_kx_FEData_DomainTag(&comp.Blocks().blocks[0].domainSet->domains[1]), "");
}

// Compiled patterns need pointer alignment in memory. The pool is used in place where the chunk
// happens to give that, and is copied to aligned memory otherwise; matching must work either way.
TEST(ToknLoad, PoolSittingUnalignedIsCopied) {
  ToknFile f = Basic();
  // Pools padded for chunks 0 to 7 bytes further on.
  int misaligned = 0;
  for (size_t shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE(shift);
    std::vector<kxtools::ToknChunk> c = ToknChunks(f);
    for (kxtools::ToknChunk &chunk : c)
      if (chunk.id == "TDAT") {
        // The old function is copied out before the member is replaced; calling chunk.make inside
        // the lambda would end up calling itself.
        const auto make = chunk.make;
        // The chunk is laid out as if it began shift bytes later than it does, so the padding
        // before the pool comes out wrong for its true place.
        chunk.make = [make, shift](size_t start) { return make(start + shift); };
      }
    TestHeap heap;
    Component comp(heap);
    ASSERT_EQ(comp.Open(ToknForm(c)), 0u);
    const TnRuleTable *t = comp.Blocks().blocks[0].ruleTable;
    // Where the chunk's bytes sit in memory is the reader's business: the
    // pool is copied exactly when it sits off a pointer boundary there.
    const unsigned char *inChunk = comp.Blocks().blocks[0].chunkData + t->patternPoolOffset;
    const bool unaligned = (uintptr_t)inChunk % alignof(void *) != 0;
    EXPECT_EQ(t->poolCopy != nullptr, unaligned);
    EXPECT_EQ(t->patternPool, unaligned ? t->poolCopy : inChunk);
    misaligned += unaligned ? 1 : 0;
    const pcre *code = nullptr;
    TAMR_S16 sub = 0;
    const char *token = nullptr;
    TAMR_U32 trigger = 0;
    // List 1 holds the single element {0, 0}, the NUMBER rule with the digit pattern.
    const TnRuleListElement &e = comp.Blocks().blocks[0].domainSet->ruleLists[1].elements[0];
    tts_kx_FEData_blockData_getTokenAndRegexData(comp.Object(), &e, &code, &sub, &token, &trigger);
    // PCRE wants a multiple of three and uses two thirds of it for results, so 6 leaves room for
    // two pairs. The pattern has no groups, hence the return value 1, and ov[0] is 1 because the
    // digits of "x42" start at index 1.
    int ov[6];
    EXPECT_EQ(pcre_exec(code, nullptr, "x42", 3, 0, 0, ov, 6), 1);
    EXPECT_EQ(ov[0], 1);
    EXPECT_STREQ(token, "NUMBER");
    EXPECT_EQ(sub, 1);
    EXPECT_EQ(trigger, (TAMR_U32)KX_TRIGGER_DIGIT);
  }
  // Some of the eight placements sit off the boundary whatever the reader's base.
  EXPECT_GE(misaligned, 1);
}

TEST(ToknLoad, FaultSweepOverTheLoad) {
  ToknFile f = Basic();
  // Type 5 adds a remap table to the rules and domains, so the sweep also reaches the allocations
  // made for that.
  f.blocks[0].type = 5;
  f.blocks[0].remap.entries = {{"number", 1, 0, {"num"}}};
  const std::string image = BuildTokn(f);
  tntest::FaultSweep([&](TestHeap &heap, long n) {
    // Destroyed when the lambda returns, before FaultSweep counts the live blocks, so memory the
    // component has not given back shows as a leak.
    Component comp(heap);
    comp.env.files.Add("tokentn/enu", image);
    EXPECT_EQ(comp.OpenEnvironment(), 0u);
    // Armed only after the surroundings are open, so that the failing allocation falls within
    // opening the component.
    heap.FailAt(n);
    const TAMR_ERROR e = comp.OpenComponent();
    // Disarmed at once, so that the checks and the closing of the component meet no failure.
    heap.FailAt(0);
    // A log message that cannot be formatted is dropped, so a failure may still end in success.
    if (e == 0) {
      // An open that reports success despite a failed allocation must still have the whole file
      // loaded.
      EXPECT_EQ(comp.Blocks().count, 1);
    } else {
      EXPECT_EQ(comp.h.pHandleData, nullptr);
    }
    if (!heap.Failed()) {
      EXPECT_EQ(e, 0u);
    }
    // Returning false ends the sweep: allocation n was not reached, so the allocations of the open
    // have been tried.
    return heap.Failed();
  });
}

}  // namespace
