// The DETR builder: the source compiler's items and their faults, the
// form's chunk framing, and trees compiled from source transcribing as
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dt_fixture.h"
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "platform/riffreader.h"
#include "test_heap.h"
#include "tools/detr_builder.h"

namespace {

using dttest::Buffer;
using dttest::Find;
using kxtest::TestHeap;

// The tree buffers of a compiled form, with the names of their chunks.
std::vector<std::pair<std::string, std::string>> Trees(const std::string &image) {
  std::vector<std::pair<std::string, std::string>> out;
  // RIFF, size, DETR, then the version list, then the chunks.
  size_t at = 12;
  // Stops as soon as less than an eight-byte chunk header is left.
  while (at + 8 <= image.size()) {
    const std::string id = image.substr(at, 4);
    uint32_t size = 0;
    // Copied out because the position in the string need not be aligned for a uint32_t. RIFF sizes
    // are little-endian, so this reads them correctly on a little-endian host.
    std::memcpy(&size, image.data() + at + 4, 4);
    const std::string data = image.substr(at + 8, size);
    if (id != "LIST") {
      // c_str() ends the names at their first NUL. With that NUL they are rounded up to four
      // bytes: "normal,latin" takes 13 and the tree starts at 16, "a,b" takes 4 and the tree
      // starts at 4.
      const std::string names = data.c_str();
      const size_t offset = (names.size() + 1 + 3) / 4 * 4;
      out.push_back({names, data.substr(offset)});
    }
    // RIFF pads a chunk of odd size with one byte that its size field does not count.
    at += 8 + size + (size & 1);
  }
  return out;
}

// Compiles a source and builds a lexicon from each tree, in the order of the chunks. The lexica
// read from the buffers without owning them; the destructor body deletes the lexica first, and
// only then do the members, buffers and heap, go.
struct Compiled {
  TestHeap heap;
  OOCAllocator alloc = dttest::Allocator(heap);
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::vector<LexDT *> lexica;
  std::vector<std::string> names;
  std::string error;
  explicit Compiled(const std::string &source) {
    std::string image;
    // After a failure the lists stay empty and only `error` is set, so a test has to check it
    // before indexing `lexica`.
    if (!kxtools::CompileDetrSource(source, &image, &error)) return;
    for (const auto &[n, tree] : Trees(image)) {
      buffers.push_back(std::make_unique<Buffer>(tree));
      LexDT *lex = nullptr;
      EXPECT_EQ(tts_kx_PNEW_LexDT_Con(&alloc, &alloc, nullptr, buffers.back()->data(), nullptr, &lex), 0) << n;
      lexica.push_back(lex);
      names.push_back(n);
    }
  }
  ~Compiled() {
    for (LexDT *l : lexica) tts_kx_OOC_PlacementDeleteObject(&alloc, l);
  }
};

// A raw string, so \xc3\xa9 reaches the compiler as escape text and not as two bytes. Each leaf
// lists pairs of score and pseudo-phoneme, with "-" for no phoneme. Graphemes with the same first
// character, such as s and sh, have to stand together.
const char *kSource = R"(# comment
version 6.3.2
[tree normal,latin]
graphemes a b sh s \xc3\xa9
pseudo A a
pseudo B b
pseudo SH S
pseudo S s
pseudo E e&I
param outputs 2
param keeprepeated 1
fallback s sh
if tg a
  if wb 1
    leaf 0 A, 9 E
  else
    leaf 0 E
else if tg b
  if sp -1 E
    leaf 0 B
  else
    leaf 3 B, 5 -
else if tg sh
  leaf 0 SH
else if tg s
  leaf fallback
else if gp 0 \xc3\xa9
  leaf 0 E
else
  leaf nocandidate

[tree spell]
graphemes x
pseudo X k s
if sg -1 x
  leaf 0 X
else
  leaf 1 X, 2 -
)";

TEST(DetrBuilder, SourceCompilesToTreesThatTranscribeAsWritten) {
  Compiled c(kSource);
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.names, (std::vector<std::string>{"normal,latin", "spell"}));
  LexDT *normal = c.lexica[0];
  EXPECT_EQ(normal->outputCount, 2u);
  // Alone, "a" answers yes to "wb 1" and gets A at 0 and E at 9, best first. In "ab" the b makes
  // the answer no, which leaves E only; b then sees E before it and has the single candidate B.
  EXPECT_EQ(Find(normal, "a"), (std::vector<std::string>{"a", "e&I"}));
  EXPECT_EQ(Find(normal, "ab"), std::vector<std::string>{"e&Ib"});  // b after e&I has one candidate
  // The leaf for s holds only the fall-back, which the "fallback s sh" line sends on to the leaf
  // of sh, hence "S" and not "s".
  EXPECT_EQ(Find(normal, "s"), std::vector<std::string>{"S"});           // falls back to sh
  EXPECT_EQ(Find(normal, "\x82"), std::vector<std::string>{"e&I"});     // stored in the depes code page
  // The first x has no x before it and gets X at 1 or nothing at 2; the second gets X at 0. That
  // gives "ksks" with 1 and "ks" with 2.
  EXPECT_EQ(Find(c.lexica[1], "xx"), (std::vector<std::string>{"ksks", "ks"}));
}

// Each source has one fault in otherwise usable text. The expected text is looked for anywhere in
// the message, so wording around it may change.
TEST(DetrBuilder, SourceFaults) {
  struct Case {
    const char *name;
    std::string source;
    const char *error;
  };
  // Three sound lines that lack only the nodes of the tree; used by itself it is the "no nodes"
  // case.
  const std::string head = "[tree normal]\ngraphemes a b\npseudo A a\n";
  const Case cases[] = {
      {"item outside a tree", "graphemes a\n", "outside a tree"},
      {"version after a tree", head + "leaf 0 A\nversion 6.3.2\n", "version belongs"},
      {"unknown grapheme", head + "if tg c\nleaf 0 A\nelse\nleaf 0 A\n", "unknown grapheme c"},
      {"unknown pseudo-phoneme", head + "leaf 0 B\n", "unknown pseudo-phoneme B"},
      {"if without else", head + "if tg a\nleaf 0 A\nleaf 0 A\n", "if without else"},
      {"lines after the tree", head + "leaf 0 A\nleaf 0 A\n", "after the end"},
      {"no nodes", head, "has no nodes"},
      {"unknown question", head + "if zz 1\nleaf 0 A\nelse\nleaf 0 A\n", "unknown question zz"},
      {"offset out of range", head + "if wb 200\nleaf 0 A\nelse\nleaf 0 A\n", "out of range"},
      {"score out of range", head + "leaf 256 A\n", "score out of range"},
      {"unknown parameter", head + "param beam 3\nleaf 0 A\n", "unknown parameter beam"},
      {"grapheme twice", "[tree n]\ngraphemes a a\nleaf nocandidate\n", "given twice"},
      {"groups apart", "[tree n]\ngraphemes ab b a\nleaf nocandidate\n", "not together"},
      {"bad escape", "[tree n]\ngraphemes \\q\n", "line 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string image, error;
    EXPECT_FALSE(kxtools::CompileDetrSource(c.source, &image, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(DetrBuilder, FormFraming) {
  const std::string data = kxtools::DetrChunkData("norma", "TREE");
  // The explicit length 12 is needed because the literal holds NULs: 5 name bytes and a NUL round
  // up to 8, and TREE adds 4.
  EXPECT_EQ(data, std::string("norma\0\0\0TREE", 12));
  const std::string image = kxtools::DetrForm("6.3.1").Tree("a,b", "XYZW").Build();
  EXPECT_EQ(image.substr(0, 4), "RIFF");
  EXPECT_EQ(image.substr(8, 4), "DETR");
  EXPECT_NE(image.find("6.3.1"), std::string::npos);
  // Reading the form back with the walker above checks sizes, name padding and the skipped version
  // list together.
  EXPECT_EQ(Trees(image), (std::vector<std::pair<std::string, std::string>>{{"a,b", "XYZW"}}));
}

}  // namespace
