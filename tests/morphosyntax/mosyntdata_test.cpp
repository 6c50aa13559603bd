// Morpho-syntax records: lists, reference-counted lexical-element trees,
// symbolic values, sentence term data and the text forms of trees, phone
// lists and command lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/morphosyntax/mosyntdata.h"
#include "frontend/morphosyntax/kblex.h"
#include "mosynt_fixture.h"
#include "tools/mosynt_lex_builder.h"

namespace {

using mstest::Env;

// Ids follow the list order from 1, so "a" to "d" are phones 1 to 4, N is constituent 1 and NP is
// 2. Tests below use these numbers directly, so new entries belong at the end.
kxtools::SymbolTables Tables() {
  kxtools::SymbolTables t;
  t.phones = {"a", "b", "c", "d", "#", "_", ".", "'", "{VOC}", "&", "{*}", "*", "+", "{c9}"};
  t.constituents = {"N", "NP", "S", "V", "VP", "N:SG:"};
  t.atoms = {"SG", "PL"};
  t.graphemes = {"a", "b", "#"};
  return t;
}

// Gives a test an opened environment with a loaded symbol table. The destructor body runs before
// the members are destroyed, so the table is unloaded while its environment still exists.
struct Data {
  Data() {
    EXPECT_EQ(t.Open(), 0u);
    kxtest::AddMosyntKnowledge(t.env.files, Tables());
    EXPECT_EQ(tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, 0), 0u);
  }
  ~Data() { EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0u); }
  MosyntContext *c() { return t.Context(); }
  TAMR_S32 Phone(const char *name) { return tts_kx_kbsymtab_KnownPhonId(table, name); }
  // The flag picks one of two text forms: true gives the output notation, false the trace notation
  // with boundaries such as #{1} and accents such as [2].
  std::string Write(const PhonEle *list, bool forOutput) {
    char buffer[200];
    EXPECT_EQ(tts_kx_mosyntdata_PhonListToString(c(), table, forOutput, list, buffer, sizeof buffer), 0u);
    return buffer;
  }
  Env t;
  KbSymTab *table = nullptr;
};

// Two readings end in the same two morphemes: a3 and b3 both link to m2, which links to m1. The
// test follows the counts on that shared part through copying, pruning and disposal.
TEST(MosyntData, SharedMorphemesAreCountedAndFreedOnce) {
  Data d;
  MosyntContext *c = d.c();
  LexEle *m1 = nullptr, *m2 = nullptr, *a3 = nullptr, *b3 = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_NewLexEle(c, nullptr, nullptr, 1, 2, &m1), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_NewLexEle(c, m1, nullptr, 2, 2, &m2), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_NewLexEle(c, m2, nullptr, 3, 1, &a3), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_NewLexEle(c, m2, nullptr, 4, 1, &b3), 0u);
  Reading *ra = nullptr, *rb = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_NewReading(c, 1, 10, a3, &ra), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_NewReading(c, 1, 20, b3, &rb), 0u);
  ra->next = rb;
  OutItem item{};
  item.readings = ra;
  item.fromPos = 0;
  item.toPos = 5;
  OutItem *head = nullptr, *tail = nullptr;
  tts_kx_mosyntdata_StartItemList(&head, &tail);
  // The item is copied into the list, readings included, so the original chain still belongs to
  // this test. Adding it twice gives two independent copies.
  ASSERT_EQ(tts_kx_mosyntdata_AddOutItem(c, &head, &tail, &item), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_AddOutItem(c, &head, &tail, &item), 0u);
  tts_kx_mosyntdata_SetLexEleRefCounts(ra);
  EXPECT_EQ(m2->refCount, 2);
  // Counts are the number of direct links to an element, not of readings that reach it. Both
  // readings pass through m1, but only m2 points to it.
  EXPECT_EQ(m1->refCount, 1);
  EXPECT_EQ(a3->refCount, 1);
  EXPECT_EQ(b3->refCount, 1);
  // The copies share as the source does.
  const Reading *ca = head->readings, *cb = ca->next;
  ASSERT_NE(cb, nullptr);
  EXPECT_NE(ca->lexEles, a3);
  EXPECT_EQ(ca->lexEles->next, cb->lexEles->next);
  EXPECT_EQ(ca->lexEles->next->refCount, 2);
  EXPECT_EQ(cb->cost, 20);
  // Pruning one chain frees only its own element.
  LexEle *chain = a3;
  // Frees a3, lowers the count of m2 from 2 to 1 and stops there, because b3 still uses the rest.
  tts_kx_mosyntdata_PruneLexEleBranch(c, &chain);
  EXPECT_EQ(m2->refCount, 1);
  // a3 has just been freed, so the reading must let go of it before the readings are disposed of.
  ra->lexEles = nullptr;
  tts_kx_mosyntdata_DisposeReadings(c, &ra);  // both readings, b3, m2 and m1 once each
  ASSERT_EQ(ra, nullptr);
  tts_kx_mosyntdata_DisposeItemList(c, &head);
  EXPECT_EQ(head, nullptr);
}

TEST(MosyntData, PhoneListsAndCommands) {
  Data d;
  MosyntContext *c = d.c();
  PhonEle *head = nullptr, *tail = nullptr, *out = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_AddPhonEle(c, &head, &tail, true, 1), 0u);
  // Hands the element over to the caller, who then has to dispose of it. Popping the only element
  // clears both ends of the list, and popping an empty list gives null.
  tts_kx_mosyntdata_PopPhonEle(&head, &tail, &out);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(tail, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->workIdx[0], -1);
  EXPECT_EQ(out->origChar, -1);
  tts_kx_mosyntdata_DisposePhonEle(c, &out);
  tts_kx_mosyntdata_PopPhonEle(&head, &tail, &out);
  EXPECT_EQ(out, nullptr);
  // b a, then c d appended and a phrase boundary pushed in front.
  ASSERT_EQ(tts_kx_mosyntdata_AddPhonEle(c, &head, &tail, false, 1), 0u);
  // False adds at the front, so phone 2 goes before phone 1 and the list reads "ba".
  ASSERT_EQ(tts_kx_mosyntdata_AddPhonEle(c, &head, &tail, false, 2), 0u);
  PhonEle *h2 = nullptr, *t2 = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_AddPhonEle(c, &h2, &t2, true, 3), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_AddPhonEle(c, &h2, &t2, true, 4), 0u);
  // The second list becomes part of the first. Its own pointers are not disposed of later, as that
  // would free the elements twice.
  tts_kx_mosyntdata_AppendPhonList(&head, &tail, h2, t2);
  ASSERT_EQ(tts_kx_mosyntdata_AddBound(c, &head, &tail, false, KX_BOUND_PHRASE, 1, 0, 0), 0u);
  EXPECT_TRUE(tts_kx_mosyntdata_IsFinalPhraseBoundary(head));
  EXPECT_EQ(tail->phonId, 4);
  PhonEle *copy = head;
  // The pointer is both input and output: it goes in as the source list and comes back as the
  // copy. The source is kept, so both lists are disposed of below.
  ASSERT_EQ(tts_kx_mosyntdata_CopyPhonList(c, &copy), 0u);
  EXPECT_NE(copy, head);
  EXPECT_EQ(d.Write(copy, false), " #{1} bacd");
  tts_kx_mosyntdata_DisposePhonEleList(c, &copy);
  tts_kx_mosyntdata_DisposePhonEleList(c, &head);

  Command *speed = nullptr, *pitch = nullptr, *punct = nullptr, *ch = nullptr, *ct = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_NewCommand(c, &speed), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_NewCommand(c, &pitch), 0u);
  speed->type = KX_CMD_SPEED;
  pitch->type = KX_CMD_PITCH;
  tts_kx_mosyntdata_StartCommandList(&ch, &ct);
  tts_kx_mosyntdata_AppendCommandList(&ch, &ct, speed, speed);
  tts_kx_mosyntdata_AppendCommandList(&ch, &ct, pitch, pitch);
  TAMR_S32 cls = -1;
  Command *found = nullptr;
  // A list without punctuation gives class 0 and a null command, replacing the -1 set before the
  // call.
  tts_kx_mosyntdata_GetPunctFromCommandList(ch, &cls, &found);
  EXPECT_EQ(cls, 0);
  EXPECT_EQ(found, nullptr);
  ASSERT_EQ(tts_kx_mosyntdata_NewCommand(c, &punct), 0u);
  // No type is set here, and the command still counts and prints as PUNCT, so that is the type a
  // new command starts with.
  punct->value = 9;
  tts_kx_mosyntdata_AppendCommandList(&ch, &ct, punct, punct);
  tts_kx_mosyntdata_GetPunctFromCommandList(ch, &cls, &found);
  EXPECT_EQ(cls, 9);
  EXPECT_EQ(found, punct);
  char text[200];
  tts_kx_mosyntdata_CommandListToString(punct, text, sizeof text);
  EXPECT_STREQ(text, "<PUNCT;9;>");
  // A type without a name is written as ?XXX and does not stop the rest of the list from being
  // written.
  pitch->type = 17;
  tts_kx_mosyntdata_CommandListToString(ch, text, sizeof text);
  EXPECT_STREQ(text, "<SPEED;0;><?XXX;;0;><PUNCT;9;>");
  Command *f = nullptr, *fl = nullptr, *s = nullptr, *sl = nullptr;
  // Cuts after the given command: speed alone forms the first list, pitch and punct the second. No
  // command is copied, so each half is disposed of on its own.
  tts_kx_mosyntdata_SplitCommandList(ch, speed, &f, &fl, &s, &sl);
  EXPECT_TRUE(f == speed && fl == speed && s == pitch && sl == punct);
  tts_kx_mosyntdata_DisposeCommandList(c, &f);
  Command *outsider = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_NewCommand(c, &outsider), 0u);
  // A command that is not in the list gives no place to cut. Everything goes to the first result,
  // and the second is empty.
  tts_kx_mosyntdata_SplitCommandList(s, outsider, &f, &fl, &ch, &ct);
  EXPECT_TRUE(f == pitch && fl == punct && ch == nullptr && ct == nullptr);
  tts_kx_mosyntdata_DisposeCommandList(c, &f);
  tts_kx_mosyntdata_DisposeCommandList(c, &outsider);
}

// Symbolic values sit at the bottom of the 32-bit range. A plain value is -2147481647 minus the
// value, so 999 becomes -2147482646; end values start 1000 lower, at -2147482647. The number just
// above the range, -2147481646, is an ordinary one and decodes to 0 without the symbolic flag.
TEST(MosyntData, SymbolicValues) {
  TAMR_S32 x = 0;
  tts_kx_mosyntdata_EncodeSymbolicValue(0, false, &x);
  EXPECT_EQ(x, -2147481647);
  const struct {
    TAMR_S32 x;
    bool symbolic, isEnd;
    TAMR_S32 value;
  } cases[] = {
      {-2147481647, true, false, 0}, {-2147481646, false, false, 0}, {-2147482646, true, false, 999},
      {-2147482647, true, true, 0},  {-2147483647, true, true, 0},   {-2147483648, true, true, 1},
      {0, false, false, 0},
  };
  for (const auto &k : cases) {
    TAMR_S32 v = -1;
    bool end = true, sym = false;
    tts_kx_mosyntdata_DecodeSymbolicValue(k.x, &v, &end, &sym);
    EXPECT_EQ(sym, k.symbolic) << k.x;
    EXPECT_EQ(end, k.isEnd) << k.x;
    EXPECT_EQ(v, k.value) << k.x;
  }
  tts_kx_mosyntdata_EncodeSymbolicValue(999, true, &x);
  TAMR_S32 v = 0;
  bool end = false, sym = false;
  tts_kx_mosyntdata_DecodeSymbolicValue(x, &v, &end, &sym);
  EXPECT_TRUE(sym && end && v == 999);
}

// Words are stored under their start position, and 5000 is the last one allowed. A bad insertion
// writes a trace message but still returns 0, so a caller cannot tell from the result that the
// word was refused.
TEST(MosyntData, SentenceTermDataPositions) {
  Data d;
  MosyntContext *c = d.c();
  SentTermData *data = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_CreateAndInitSentTermData(c, &data), 0u);
  PhonEle *h = nullptr, *t = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_StringToLexPhonList(c, d.table, "a'b.c", 5, &h, &t), 0u);
  // From here on the term data holds the phone list, and h is not disposed of separately.
  ASSERT_EQ(tts_kx_mosyntdata_InsertSentTermWord(c, data, 0, 3, 7, h), 0u);
  PhonEle *w = nullptr, *wt = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_AddPhonEle(c, &w, &wt, true, d.Phone("d")), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_InsertSentTermWord(c, data, 5000, 5000, 8, w), 0u);
  PhonEle *refused = nullptr, *rt = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_AddPhonEle(c, &refused, &rt, true, d.Phone("d")), 0u);
  // A refused insertion leaves the phone list with the caller. That is why the same list can be
  // offered twice and has to be disposed of here afterwards.
  EXPECT_EQ(tts_kx_mosyntdata_InsertSentTermWord(c, data, 4999, 5001, 9, refused), 0u);
  EXPECT_EQ(tts_kx_mosyntdata_InsertSentTermWord(c, data, 0, 2, 9, refused), 0u);
  tts_kx_mosyntdata_DisposePhonEleList(c, &refused);
  EXPECT_EQ(tts_kx_mosyntdata_AssertBoundPosData(c, data, 5001), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_InsertSentTermPunct(c, data, 3, 9), 0u);
  // The refused word from 4999 to 5001 left nothing behind at its start position.
  EXPECT_EQ(tts_kx_mosyntdata_SentTermWordData(data, 4999), nullptr);
  EXPECT_EQ(tts_kx_mosyntdata_SentTermBoundData(data, 5001), nullptr);
  EXPECT_EQ(tts_kx_mosyntdata_SentTermBoundData(nullptr, 0), nullptr);
  ASSERT_NE(tts_kx_mosyntdata_SentTermWordData(data, 5000), nullptr);
  ASSERT_NE(tts_kx_mosyntdata_GetSentTermCommList(data, 3), nullptr);
  EXPECT_EQ(tts_kx_mosyntdata_SentTermBoundData(data, 3)->strength, -1);
  // Strengths and accent level are set by hand, since no phrasing runs in this test. A new
  // boundary starts at -1, which is what position 5000 still shows in the trace below.
  data->slot[3].bound->strength = 1;
  data->slot[0].bound->strength = 0;
  data->slot[0].word->accLevel = 2;
  PhonEle *repr = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_GenPhonoRepr(c, d.table, data, &repr), 0u);
  // The primary accent marks the boundary before its syllable.
  EXPECT_EQ(d.Write(repr, false), " #{0} [2]ab.c #{1}  d");
  tts_kx_mosyntdata_DisposePhonEleList(c, &repr);
  ASSERT_EQ(tts_kx_mosyntdata_WriteSentTermData(c, d.table, data), 0u);
  tts_kx_mosyntdata_DisposeSentTermData(c, &data);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(tts_kx_mosyntdata_InsertSentTermWord(c, nullptr, 0, 0, 1, nullptr), 0u);
  const std::vector<std::string> lines = d.t.Lines();
  const std::vector<std::string> expected = {
      "***** error in word term insertion; wrong start/end pos: 4999/5001",
      "***** error in word term insertion; position 0 already occupied",
      "***** error in asserting word boundary pos; wrong pos: 5001",
      "- bound pos 0 ind 0 ",
      "   - word from 0 to 3 acc 2: a'b.c",
      "- bound pos 3 ind 1 <PUNCT;9;>",
      "- bound pos 5000 ind -1 ",
      "   - word from 5000 to 5000 acc 0: d",
      "",
  };
  EXPECT_EQ(lines, expected);
}

TEST(MosyntStrings, SyntaxTreesReadAndWriteBack) {
  Data d;
  // A terminal carries its start and end position in angle brackets; inner nodes are written
  // without any. The last two trees add features and a shared variable, ?1.
  const char *golden[] = {
      "N()<3,4>",
      "S()[NP(SG)[N(SG)<0,5>],VP()[V()<6,11>]]",
      "S()[NP(?1,PL)[N(?1)<0,2>,N()<2,4>],V()<4,9>]",
  };
  for (const char *g : golden) {
    SyntNode *tree = nullptr;
    ASSERT_EQ(tts_kx_mosyntdata_StringToSyntTree(d.c(), d.table, g, &tree), 0u) << g;
    ASSERT_NE(tree, nullptr) << g;
    SyntNode *source = tree;
    // Replaces the pointer with the copy, so the source has to be remembered first and freed
    // separately. Writing after that proves the copy does not depend on the original.
    ASSERT_EQ(tts_kx_mosyntdata_CopySyntTree(d.c(), &tree), 0u);  // the copy is what is written
    EXPECT_NE(tree, source);
    tts_kx_mosyntdata_DisposeSyntTree(d.c(), &source);
    char buffer[300];
    ASSERT_EQ(tts_kx_mosyntdata_SyntTreeToString(d.c(), d.table, tree, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, g);
    // A capacity of 6 cuts the text to its first five characters, and the call still succeeds.
    ASSERT_EQ(tts_kx_mosyntdata_SyntTreeToString(d.c(), d.table, tree, buffer, 6), 0u);
    EXPECT_EQ(std::string(buffer), std::string(g).substr(0, 5));
    tts_kx_mosyntdata_DisposeSyntTree(d.c(), &tree);
  }
  SyntNode *tree = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_StringToSyntTree(d.c(), d.table, "N()<3,4>", &tree), 0u);
  EXPECT_TRUE(tree->isTerminal && tree->startPos == 3 && tree->endPos == 4);
  tts_kx_mosyntdata_DisposeSyntTree(d.c(), &tree);
  ASSERT_EQ(tts_kx_mosyntdata_StringToSyntTree(d.c(), d.table, "S()[N()<0,5>,V()<6,11>]", &tree), 0u);
  // Packs both positions into one number: start 0 and end 11 give 11. The S has no positions of
  // its own in the text and takes them from its first and last child.
  EXPECT_EQ(tree->startPos * 100 + tree->endPos, 11);
  tts_kx_mosyntdata_DisposeSyntTree(d.c(), &tree);
  // Blank input is not an error: the call succeeds and the tree is null.
  ASSERT_EQ(tts_kx_mosyntdata_StringToSyntTree(d.c(), d.table, "   ", &tree), 0u);
  EXPECT_EQ(tree, nullptr);
  // Remembers how many trace lines exist already, so only the messages from the three faulty texts
  // below are compared.
  const std::vector<std::string> before = d.t.Lines();
  // The first tree is kept and the rest only reported. Position 8 in the message is where
  // "N()<3,4>" ends.
  ASSERT_EQ(tts_kx_mosyntdata_StringToSyntTree(d.c(), d.table, "N()<3,4> S()", &tree), 0u);
  tts_kx_mosyntdata_DisposeSyntTree(d.c(), &tree);
  ASSERT_EQ(tts_kx_mosyntdata_StringToSyntTree(d.c(), d.table, "N()<3;4>", &tree), 0u);
  // The wrong separator is reported, but reading goes on and still finds 3 and 4, which pack to
  // 304. A missing start in the next text is likewise reported and read as 0, giving 4.
  EXPECT_EQ(tree->startPos * 100 + tree->endPos, 304);
  tts_kx_mosyntdata_DisposeSyntTree(d.c(), &tree);
  ASSERT_EQ(tts_kx_mosyntdata_StringToSyntTree(d.c(), d.table, "N()<,4>", &tree), 0u);
  EXPECT_EQ(tree->startPos * 100 + tree->endPos, 4);
  tts_kx_mosyntdata_DisposeSyntTree(d.c(), &tree);
  std::vector<std::string> lines = d.t.Lines();
  lines.erase(lines.begin(), lines.begin() + (long)before.size());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "### syntax tree not fully parsed; last position is 8: N()<3,4> S()",
                       "***** error getting character ',' at position 5 in string 'N()<3;4>'",
                       "***** error in getting cardinal from string 'N()<,4>' at position 4",
                   }));
}

TEST(MosyntStrings, SentenceModePhoneStrings) {
  Data d;
  MosyntContext *c = d.c();
  PhonEle *list = nullptr;
  // In sentence mode the text is enclosed in boundaries that are not written in it, and "#" turns
  // into a boundary of strength 1 instead of a phone.
  ASSERT_EQ(tts_kx_mosyntdata_StringToPhonoPhonList(c, d.table, true, "ab # cd", 7, "", 0, &list), 0u);
  std::vector<std::string> seen;
  for (const PhonEle *p = list; p != nullptr; p = p->next) {
    char name[16];
    tts_kx_kbsymtab_PhonSymString(d.table, p->phonId, name, sizeof name);
    seen.push_back(p->isBound ? "B" + std::to_string(p->boundKind) + "/" + std::to_string(p->strength) + "/" +
                                    std::to_string(p->phraseType)
                              : std::string(name));
  }
  // A boundary prints as kind, strength and phrase type. The type belongs to the phrase that
  // follows, so the first boundary has 1, the middle one 2 and the closing one 0, since nothing
  // comes after it. The table below shows the same types as P and T.
  EXPECT_EQ(seen, (std::vector<std::string>{"B3/0/1", "a", "b", "B3/1/2", "c", "d", "B3/0/0"}));
  EXPECT_EQ(d.Write(list, true), "ab # cd");
  tts_kx_mosyntdata_DisposePhonEleList(c, &list);

  const struct {
    const char *text, *stress, *out10, *out0;
  } cases[] = {
      // The last unmarked primary stress of a phrase becomes its phrase accent.
      {"'ab.'2c # d'a", "", "'ab.'2c # 'da", " #{0} (P) [1]ab.[4]c #{1} (T) [1]da #{0} "},
      {"'ab # 'c", "1", "'ab # 'c", " #{0} (P) [3]ab #{1} (T) [1]c #{0} "},
      {"a(S)b / c", "", "ab / c", " #{0} (S) ab #{2} (T) c #{0} "},
      {"a?b", "", "a?b", " #{0} (T) a?b #{0} "},
      {"a{c9}", "", "a\t", " #{0} (T) a{c9} #{0} "},
  };
  for (const auto &k : cases) {
    ASSERT_EQ(tts_kx_mosyntdata_StringToPhonoPhonList(c, d.table, true, k.text, 100, k.stress, 100, &list), 0u);
    EXPECT_EQ(d.Write(list, true), k.out10) << k.text;
    EXPECT_EQ(d.Write(list, false), k.out0) << k.text;
    tts_kx_mosyntdata_DisposePhonEleList(c, &list);
  }
}

}  // namespace

namespace {

// Builds a small lexicon with the single entry "ab" and follows it from lexical elements through
// readings and terminal information to sentence data and the tree trace.
TEST(MosyntData, PhonesOfReadingsAndTerminals) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  kxtools::SymbolTables tables = Tables();
  // N (1) adds "d" before and "c" after; NP (2) adds nothing.
  tables.properties = {{":1:BEGADDPHON", "4"}, {":1:ENDADDPHON", "3"}};
  kxtest::AddMosyntKnowledge(t.env.files, tables);
  t.env.files.Add(kxtest::MosyntLexName(1), kxtools::BuildLexFile(1, {{"ab", 1, 1, "[KLOV]ab"}}));
  KbSymTab *table = nullptr;
  KbLex *lex = nullptr;
  ASSERT_EQ(tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, 0), 0u);
  ASSERT_EQ(tts_kx_kblex_loadLex(t.env.Handle(), 1, &lex), 0u);
  KbLexCursor cursor;
  tts_kx_mosyntkblex_StartLookup(lex, &cursor);
  uint8_t found = 1;
  // The lookup advances one character at a time, and entries can be asked for once the whole word
  // has been fed in.
  tts_kx_mosyntkblex_LookupChar('a', &cursor, &found);
  tts_kx_mosyntkblex_LookupChar('b', &cursor, &found);
  KbLexEntryHandle entry;
  tts_kx_mosyntkblex_GetFirstEntry(&cursor, &found, &entry);
  ASSERT_TRUE(found);
  MosyntContext *c = t.Context();

  LexEle *m1 = nullptr, *m2 = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_NewLexEle(c, nullptr, &entry, 2, 2, &m1), 0u);
  // The chain runs from the last morpheme to the first: m2 is the end of the word and links back
  // to m1.
  ASSERT_EQ(tts_kx_mosyntdata_NewLexEle(c, m1, &entry, 1, 2, &m2), 0u);
  char text[100];
  ASSERT_EQ(tts_kx_mosyntdata_LexEleListToPhonString(c, table, 1, m2, text, sizeof text), 0u);
  // m1 is an NP and gives plain "ab"; m2 is an N and gives "dabc". The constituent 1 passed in the
  // call wraps the whole once more in "d" and "c", which makes "dabdabcc".
  EXPECT_STREQ(text, "dabdabcc");
  // The phones are needed first morpheme first, against the direction of the links, and the chain
  // must come out of the call unchanged.
  EXPECT_TRUE(m2->next == m1 && m1->next == nullptr);  // the chain is restored
  ASSERT_EQ(tts_kx_mosyntdata_LexEleListToPhonString(c, table, 1, m2, text, 4), 0u);
  EXPECT_STREQ(text, "dab");
  PhonEle *phones = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_LexEleListToPhonList(c, table, 1, m2, &phones), 0u);
  std::vector<int> ids;
  for (const PhonEle *p = phones; p != nullptr; p = p->next) ids.push_back(p->phonId);
  EXPECT_EQ(ids, (std::vector<int>{4, 1, 2, 4, 1, 2, 3, 3}));
  tts_kx_mosyntdata_DisposePhonEleList(c, &phones);

  // Items from a list of alternatives: ids, names, an empty field, an unknown name.
  const char *alternatives = "5\\NP\\\\ZZ";
  TAMR_S32 pos = 0;
  std::vector<TAMR_S32> items;
  LexItem item;
  for (int n = 0; n < 4; ++n) {
    bool ok = false;
    ASSERT_EQ(tts_kx_mosyntdata_GetNextLexItem(c, table, alternatives, 9, &entry, &pos, &ok, &item), 0u);
    items.push_back(ok ? item.consId : -1);
    EXPECT_EQ(ok, tts_kx_mosyntdata_IsValidLexItem(&item));
  }
  EXPECT_EQ(items, (std::vector<TAMR_S32>{5, 2, -1, -1}));
  LexItem nil, other = item;
  tts_kx_mosyntdata_GetNilLexItem(&nil);
  // The last item read came from the unknown name ZZ. Being identical to the nil item, it shows
  // that a failed read leaves a nil item behind and not the values of the item before.
  EXPECT_TRUE(tts_kx_mosyntdata_IdenticalLexItems(&nil, &other));

  // A terminal's information: the copy has a private chain.
  Reading *reading = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_NewReading(c, 1, 3, m2, &reading), 0u);
  TermInfo *info = nullptr, *copy = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_NewTermInfo(c, reading, &info), 0u);
  // Index ranges start out empty, with the last position at -1, just before the first.
  EXPECT_TRUE(info->termId == -1 && info->orthFirst == 0 && info->orthLast == -1 && info->phonLast == -1);
  info->termId = 7;
  info->phonText = "ab";
  ASSERT_EQ(tts_kx_mosyntdata_CopyTermInfo(c, info, &copy), 0u);
  ASSERT_NE(copy->reading, reading);
  EXPECT_NE(copy->reading->lexEles, m2);
  // The copied chain has its own elements, each linked to once, so disposing of the copy cannot
  // free anything of the original.
  EXPECT_EQ(copy->reading->lexEles->next->refCount, 1);

  SyntNode *tree = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_StringToSyntTree(c, table, "S()[N()<0,3>,NP()[N()<4,6>]]", &tree), 0u);
  // The tree now owns the copied information and frees it when it is disposed of. The second
  // terminal has none, and so its word later gets id 0 and no phones.
  tree->firstChild->termInfo = copy;
  SentTermData *data = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_CreateAndInitSentTermData(c, &data), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_SyntTreeToSentTermData(c, table, tree, data), 0u);
  const SentTermWord *first = tts_kx_mosyntdata_SentTermWordData(data, 0);
  const SentTermWord *second = tts_kx_mosyntdata_SentTermWordData(data, 4);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_TRUE(first->id == 7 && first->endPos == 3 && first->phones != nullptr && first->phones->next != nullptr);
  EXPECT_TRUE(second->id == 0 && second->endPos == 6 && second->phones == nullptr);
  // The end of the last word needs a boundary too, although no word starts there.
  EXPECT_NE(tts_kx_mosyntdata_SentTermBoundData(data, 6), nullptr);
  tts_kx_mosyntdata_DisposeSentTermData(c, &data);

  // A boundary in a word's lexical phones is not copied.
  PhonEle *lexical = nullptr, *lt = nullptr, *head = nullptr, *tail = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_AddPhonEle(c, &lexical, &lt, true, 1), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_AddBound(c, &lexical, &lt, true, KX_BOUND_WORD, -1, 0, 0), 0u);
  // Of the phone and the boundary in the list only the phone is copied, so head and tail are the
  // same element. The dropped boundary is reported in the trace, which is checked further down.
  ASSERT_EQ(tts_kx_mosyntdata_GenWordPhono(c, table, lexical, 1, nullptr, 4, &head, &tail), 0u);
  EXPECT_TRUE(head != nullptr && head == tail && !head->isBound);
  tts_kx_mosyntdata_DisposePhonEleList(c, &head);
  tts_kx_mosyntdata_DisposePhonEleList(c, &lexical);

  // The trace must be written before the tree is disposed of, because it shows the morphemes held
  // in the copied information.
  ASSERT_EQ(tts_kx_mosyntdata_WriteTree(c, table, tree, 0), 0u);
  tts_kx_mosyntdata_DisposeSyntTree(c, &tree);  // and the copied information with it
  tts_kx_mosyntdata_DisposeTermInfo(c, &info);  // the reading and its chain
  EXPECT_EQ(info, nullptr);
  const std::vector<std::string> lines = t.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "*** boundary detected in word phoneme list"), lines.end());
  // The tree trace: a terminal and its morphemes, first morpheme first.
  const auto at = std::find(lines.begin(), lines.end(), "  N ()  0  @@");
  ASSERT_NE(at, lines.end());
  // The checks below read up to four lines past the one found, so the trace has to be long enough.
  ASSERT_GE(lines.end() - at, 5);
  EXPECT_EQ(at[2], "  NP() ab  [[KLOV]ab]  1");
  EXPECT_EQ(at[4], "  N() ab  [[KLOV]ab]  1");
  // The lexicon goes only after everything built from its entry has been disposed of.
  EXPECT_EQ(tts_kx_kblex_FinishLex(t.env.Handle(), &lex), 0u);
  EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0u);
}

}  // namespace

namespace {

// A child node whose own children fail to allocate used to be left out of
// the tree, and out of its disposal.
TEST(MosyntStrings, SyntaxTreeReadFailingHalfWayLeaksNothing) {
  // The loop has no count of allocations to go by: it makes the first one fail, then the second,
  // and so on, each time with new data, until a run gets through without meeting the failure.
  for (long n = 1;; ++n) {
    Data d;
    // Taken after the symbol table is loaded, so only blocks left over from reading the tree can
    // make a difference.
    const size_t before = d.t.heap.LiveBlocks();
    SyntNode *tree = nullptr;
    d.t.heap.FailAt(n);
    const TAMR_ERROR e = tts_kx_mosyntdata_StringToSyntTree(d.c(), d.table, "S()[NP(SG)[N()<0,5>,N()<5,8>],V()<8,9>]", &tree);
    d.t.heap.FailAt(0);
    // Runs after a failed read as well, since whatever was built so far must still be reachable
    // from the tree pointer.
    tts_kx_mosyntdata_DisposeSyntTree(d.c(), &tree);
    EXPECT_EQ(d.t.heap.LiveBlocks(), before) << n;
    // Success alone is not enough to stop: the heap must also confirm that no allocation was
    // refused. The limit of 100 below keeps a run that never gets there from looping for ever.
    if (e == 0 && !d.t.heap.Failed()) break;
    ASSERT_LT(n, 100);
  }
}

}  // namespace
