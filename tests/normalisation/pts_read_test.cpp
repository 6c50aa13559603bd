// PT10 prompt-template sets: the builder and its text form, reading in
// buffer and broker mode (formats, the input cache of the search tree, key
// order), the consistency check with every damaged layout, release,
// accessors and fault sweeps.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/safeh.h"
#include "pts_fixture.h"
#include "tools/riffwriter.h"

namespace {

using kxtest::TestHeap;
using kxtools::Pt10Set;
using ptstest::Alt;
using ptstest::Build;
using ptstest::Compile;
using ptstest::Numbered;
using ptstest::Reading;

// The NUL is appended as a counted string because the literal "\0" would convert to an empty
// string and add nothing. Keys, slot values, slot types and outputs are all stored with such a
// terminator.
std::string Z(const std::string &s) { return s + std::string(1, '\0'); }
// Spells the value low byte first whatever the host's byte order, so expected bytes can be written
// out: U32(11) is 0b 00 00 00.
std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back((char)(v >> (8 * i)));
  return s;
}
// Output sizes in an entry are two bytes, low byte first, and count the terminating NUL: "same"
// has size 5.
std::string U16(uint16_t v) { return std::string{(char)(v & 0xff), (char)(v >> 8)}; }

// A PT10 form of exactly these chunks after the version.
std::string Form(const std::vector<std::pair<std::string, std::string>> &chunks, const std::string &version = "6.3.2") {
  // Writes the chunks directly instead of going through BuildPt10, so a form can lack chunks or
  // hold a header cut short. The chunks appear in the order given.
  kxtools::RiffWriter w("RIFF", "PT10");
  w.Version(version);
  for (const auto &c : chunks) w.Chunk(c.first, c.second);
  return w.FinishString();
}

// The entries of a set read in buffer mode, as bytes.
std::vector<std::string> Entries(KX_HSAFE h) {
  // Works on buffer mode only: in broker mode GetInputs yields null, and the pointer arithmetic
  // below would have no base.
  const void *offsets = nullptr, *inputs = nullptr;
  uint64_t n = 0;
  EXPECT_EQ(tts_kx_pts_GetInputOffsets(h, &offsets), 0u);
  EXPECT_EQ(tts_kx_pts_GetInputs(h, &inputs), 0u);
  EXPECT_EQ(tts_kx_pts_GetNumberOfTemplates(h, &n), 0u);
  std::vector<std::string> out;
  const auto *o = static_cast<const unsigned char *>(offsets);
  // Offsets are copied out with memcpy because nothing promises that they are aligned for a direct
  // 32-bit read.
  auto at = [&](uint64_t i) {
    uint32_t v = 0;
    std::memcpy(&v, o + 4 * i, 4);
    return v;
  };
  // There is one offset more than there are entries: entry i runs from offset i up to offset i +
  // 1, so the last offset marks the end of the last entry. With no templates the loop never reads
  // an offset.
  for (uint64_t i = 0; i < n; ++i)
    out.emplace_back(static_cast<const char *>(inputs) + at(i), at(i + 1) - at(i));
  return out;
}

// ---- the builder ----

TEST(Pt10Builder, EntriesAreSortedWithTheirAlternativesAndSharedOutputs) {
  // The keys are given out of order and "same" is the output of two different templates, so
  // sorting and sharing both show in the bytes read back.
  Pt10Set set;
  set.templates = {{"zoo <>", {Alt({"x"}, {"*"}, "first"), Alt({""}, {"date"}, "same")}},
                   {"\xc3\xa9t\xc3\xa9", {Alt({}, {}, "same")}},
                   {"apple", {Alt({}, {}, "")}}};
  TestHeap heap;
  {
    // The inner scope destroys the Reading, which frees its set and closes its environment, before
    // the heap is asked for live blocks.
    Reading r(heap);
    ASSERT_EQ(r.Read(Build(set), false), 0u);
    const char *format = nullptr, *version = nullptr, *placeholder = nullptr;
    EXPECT_EQ(tts_kx_pts_GetFormat(r.set, &format), 0u);
    EXPECT_EQ(tts_kx_pts_GetVersion(r.set, &version), 0u);
    tts_kx_pts_GetSlotPlaceholder(r.set, &placeholder);
    EXPECT_STREQ(format, "Binary Template 2.2");
    EXPECT_STREQ(version, "1.0.0");
    EXPECT_STREQ(placeholder, "<>");
    // Bytes above 0x7F sort after ASCII; equal outputs share one template.
    const void *outputs = nullptr;
    // The outputs lie end to end, each with its NUL: "" at offset 0 with size 1, "first" at 1 with
    // size 6, "same" at 7 with size 5. These are the offset and size pairs expected in the entries
    // below.
    ASSERT_EQ(tts_kx_pts_GetOutputs(r.set, &outputs), 0u);
    const std::string ptop(static_cast<const char *>(outputs), r.Set()->outputsSize);
    EXPECT_EQ(ptop, Z("") + Z("first") + Z("same"));
    // An entry is its key, then one record per alternative: a value and a type for each slot, a
    // 4-byte output offset and a 2-byte size. "zoo <>" has two such records, while "apple" has no
    // slot and goes straight to its offset and size. The accented key starts with 0xC3, which puts
    // it after "zoo" when bytes compare as unsigned.
    EXPECT_EQ(Entries(r.set), (std::vector<std::string>{
                                  Z("apple") + U32(0) + U16(1),
                                  Z("zoo <>") + Z("x") + Z("*") + U32(1) + U16(6) + Z("") + Z("date") + U32(7) + U16(5),
                                  Z("\xc3\xa9t\xc3\xa9") + U32(7) + U16(5),
                              }));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
}

TEST(Pt10Builder, Formats) {
  struct Case {
    const char *format;
    const char *placeholder;  // in the source
    const char *key;
    std::string header;       // PTHE as written
    const char *read;         // placeholder of the set read
    int types;
  };
  // Format 1.0 has no placeholder in its header, so the "[s]" of the source is not written and the
  // set reads back with "<>"; its key therefore uses "<>" too. Format 2.0 adds the placeholder to
  // the header, and 2.2 adds slot types to the alternatives.
  const Case cases[] = {
      {"1.0", "[s]", "a <>", Z("Binary Template 1.0") + Z("1.0.0"), "<>", 0},
      {"2.0", "[s]", "a [s]", Z("Binary Template 2.0") + Z("1.0.0") + Z("[s]"), "[s]", 0},
      {"2.2", "[s]", "a [s]", Z("Binary Template 2.2") + Z("1.0.0") + Z("[s]"), "[s]", 1},
  };
  for (const Case &c : cases) {
    Pt10Set set;
    set.format = c.format;
    set.placeholder = c.placeholder;
    // Type patterns are given for 2.2 alone, the one format here whose alternatives carry them;
    // the others pass an empty type list.
    set.templates = {{c.key, {c.types ? Alt({"v"}, {"t"}, "o") : Alt({"v"}, {}, "o")}}};
    const std::string image = Build(set);
    EXPECT_NE(image.find("PTHE"), std::string::npos);
    // The 8 bytes skipped are the chunk's four-letter id and its 4-byte length; the header strings
    // follow directly.
    EXPECT_EQ(image.substr(image.find("PTHE") + 8, c.header.size()), c.header) << c.format;
    TestHeap heap;
    Reading r(heap);
    ASSERT_EQ(r.Read(image, false), 0u) << c.format;
    EXPECT_STREQ(r.Set()->placeholder, c.read);
    EXPECT_EQ(r.Set()->slotTypes, c.types);
    EXPECT_EQ(r.Set()->hasPlaceholder, c.types || std::string(c.format) == "2.0");
  }
}

TEST(Pt10Builder, TextForm) {
  // Fields are separated by tabs, so a blank inside a field is written \s and a line feed \n. The
  // doubled backslashes leave these escapes for the parser rather than the C++ compiler. The first
  // "alt" has an empty value field, and the second ends in CR LF, whose CR must not end up in the
  // output.
  const std::string source =
      "# a comment\n"
      "format\t2.2\nversion\t3.1\nplaceholder\t<>\n\n"
      "template\tHello\\nworld <>\n"
      "alt\t\t*\tHi $1.\n"
      "alt\tx\\sy\tdate\tOn $1.\r\n"
      "template\tplain\n"
      "alt\tPlain \\x1b.\n"
      "omit\tPTOP\n"
      "raw\tPTXX\tab\\x00c\n"
      "order\tPTOF PTHE PTIP\n";
  Pt10Set set;
  std::string error;
  ASSERT_TRUE(kxtools::ParsePt10Text(source, &set, &error)) << error;
  EXPECT_EQ(set.version, "3.1");
  ASSERT_EQ(set.templates.size(), 2u);
  EXPECT_EQ(set.templates[0].key, "Hello\nworld <>");
  ASSERT_EQ(set.templates[0].alternatives.size(), 2u);
  EXPECT_EQ(set.templates[0].alternatives[1].values, std::vector<std::string>{"x y"});
  EXPECT_EQ(set.templates[0].alternatives[1].types, std::vector<std::string>{"date"});
  EXPECT_EQ(set.templates[0].alternatives[1].output, "On $1.");
  EXPECT_EQ(set.templates[1].alternatives[0].output, "Plain \x1b.");
  EXPECT_EQ(set.omit, std::vector<std::string>{"PTOP"});
  // The explicit length 4 keeps the NUL in the middle; built from the bare literal, the expected
  // string would stop after "ab".
  EXPECT_EQ(set.raw.at(0).second, std::string("ab\0c", 4));
  EXPECT_EQ(set.order, (std::vector<std::string>{"PTOF", "PTHE", "PTIP"}));
  std::string image;
  ASSERT_TRUE(kxtools::BuildPt10(set, &image, &error)) << error;
  // The "order" line moves PTOF ahead of PTHE, and "omit" keeps PTOP out of the image altogether.
  EXPECT_LT(image.find("PTOF"), image.find("PTHE"));
  EXPECT_EQ(image.find("PTOP"), std::string::npos);
  // The 12 bytes searched for are the id, the length 4 in little-endian form and the four data
  // bytes, so the chunk's length field is checked along with its content.
  EXPECT_NE(image.find(std::string("PTXX\x04\0\0\0ab\0c", 12)), std::string::npos);

  struct Bad {
    const char *source;
    const char *error;
  };
  // The fields an "alt" needs depend on slots and format. With types, one slot takes value, type
  // and output, which is 3; without types, two slots take two values and the output, also 3. The
  // duplicate key is reported without a line number, unlike the other errors.
  const Bad bad[] = {
      {"alt\tx\n", "line 1: 'alt' before any template"},
      {"template\ta <>\nalt\tx\n", "line 2: 'alt' of a template with 1 slots takes 3 fields"},
      {"format\t2.0\ntemplate\ta <> <>\nalt\tx\ty\tz\tw\n", "line 3: 'alt' of a template with 2 slots takes 3 fields"},
      {"colour\tred\n", "line 1: unknown item 'colour'"},
      {"template\ta\\q\n", "line 1: unknown escape \\q"},
      {"raw\tPTX\tab\n", "line 1: 'raw' takes a four-letter id and the bytes"},
      {"template\ta\ttoo\n", "line 1: 'template' takes one field"},
      {"template\ta\nalt\tx\ntemplate\ta\nalt\ty\n", "duplicate key 'a'"},
  };
  for (const Bad &b : bad) {
    std::string out;
    EXPECT_FALSE(kxtools::CompilePt10Source(b.source, &out, &error)) << b.source;
    EXPECT_EQ(error, b.error) << b.source;
  }
}

// ---- reading ----

// Five templates: the search visits entry 2 at node 1, 0 at node 2, 3 at
// node 3, 1 at node 5 and 4 at node 7; cache depth 3 holds them all.
TEST(PtsRead, BrokerModeCachesTheTopLevelsOfTheSearchTree) {
  struct Case {
    int templates;
    uint8_t depth;
    std::set<uint64_t> nodes;
  };
  // Nodes are numbered as in a heap: the children of node n are 2n and 2n + 1, and the middle is
  // rounded down. For two entries the middle of 0 and 1 is 0, so entry 0 sits at node 1 and entry
  // 1 at its right child 3, leaving node 2 empty. The 300 case lists no nodes because just their
  // number is checked.
  for (const Case &c : {Case{5, 3, {1, 2, 3, 5, 7}}, Case{1, 1, {1}}, Case{2, 2, {1, 3}}, Case{0, 0, {}},
                        Case{300, 8, {}}}) {
    TestHeap heap;
    {
      Reading r(heap);
      ASSERT_EQ(r.Read(Build(Numbered(c.templates)), true), 0u) << c.templates;
      PromptTemplateSet *s = r.Set();
      EXPECT_EQ(s->depth, c.depth) << c.templates;
      std::set<uint64_t> loaded;
      std::set<std::string> keys;
      // The cache has 2^depth slots, and slot 0 is not a tree node. Starting the scan there also
      // proves that slot 0 is not loaded after reading, since none of the expected sets contains
      // 0. With depth 0 it is the one slot looked at.
      for (uint64_t i = 0; i < ((uint64_t)1 << s->depth); ++i) {
        if (!s->cache[i].loaded) continue;
        loaded.insert(i);
        // A cached entry begins with its NUL-terminated key, so its bytes can be read as a C
        // string. Collecting the keys in a set shows that no two nodes hold the same entry.
        keys.insert(reinterpret_cast<const char *>(s->cache[i].bytes));
      }
      if (c.templates < 300) {
        EXPECT_EQ(loaded, c.nodes) << c.templates;
        EXPECT_EQ(keys.size(), (size_t)c.templates);
      } else {
        // 300 entries need nine levels but the depth stops at 8, so nodes 1 to 255 are all filled
        // and 45 entries remain outside the cache.
        EXPECT_EQ(loaded.size(), 255u);  // every node of 8 levels holds an entry
      }
      // Inputs and outputs stay in the data, read on demand.
      const void *inputs = &r, *outputs = &r;
      EXPECT_EQ(tts_kx_pts_GetInputs(r.set, &inputs), 0u);
      EXPECT_EQ(tts_kx_pts_GetOutputs(r.set, &outputs), 0u);
      EXPECT_EQ(inputs, nullptr);
      EXPECT_EQ(outputs, nullptr);
      // Every key is found, below the cached levels too (through slot 0).
      for (int i = 0; i < c.templates; i += c.templates > 20 ? 7 : 1) {
        char key[32], out[32];
        std::snprintf(key, sizeof key, "key %06d", i);
        std::snprintf(out, sizeof out, "out %06d", i);
        EXPECT_EQ(r.Apply(key), out);
      }
      // Neither a prefix of stored keys nor a longer key that sorts past the last one may match;
      // the comparison has to cover whole keys.
      EXPECT_FALSE(r.Finds("key"));
      EXPECT_FALSE(r.Finds("key 9999999"));
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }
}

TEST(PtsRead, SetsWithoutTemplates) {
  const std::string noChunks = Form({});
  // A single offset only marks an end and so describes no entry. The raw PTOF takes the place of
  // the one the builder would write.
  const std::string shortOffsets = Build([] {
    Pt10Set s;
    s.raw = {{"PTOF", U32(0)}};
    return s;
  }());
  for (bool broker : {false, true}) {
    // The third image has two bytes of offsets, less than one whole offset. Sets without entries
    // load even when header, inputs and outputs are missing, whereas the same gaps are refused
    // once there are templates.
    for (const std::string &image : {noChunks, shortOffsets, Form({{"PTOF", "ab"}})}) {
      TestHeap heap;
      Reading r(heap);
      ASSERT_EQ(r.Read(image, broker), 0u) << broker;
      // Starting from 99 makes sure the 0 below was stored by the getter.
      uint64_t n = 99;
      EXPECT_EQ(tts_kx_pts_GetNumberOfTemplates(r.set, &n), 0u);
      EXPECT_EQ(n, 0u);
      EXPECT_FALSE(r.Finds(""));
      EXPECT_EQ(r.Apply("Hello " + ptstest::Slot("x")), "Hello " + ptstest::Slot("x"));
    }
  }
}

TEST(PtsRead, KeysAboveAsciiSortLast) {
  Pt10Set set;
  // The expected order is apple, zebra, 0x7F, the accented key, 0xFF. If bytes were compared as
  // signed chars, 0xC3 and 0xFF would be negative and sort before "apple", and the binary search
  // would miss keys.
  set.templates = {{"\xc3\xa9t\xc3\xa9", {Alt({}, {}, "summer")}},
                   {"zebra", {Alt({}, {}, "stripes")}},
                   {"\x7f", {Alt({}, {}, "delete")}},
                   {"apple", {Alt({}, {}, "fruit")}},
                   {"\xff", {Alt({}, {}, "last")}}};
  for (bool broker : {false, true}) {
    TestHeap heap;
    Reading r(heap);
    ASSERT_EQ(r.Read(Build(set), broker), 0u);
    for (const auto &t : set.templates) EXPECT_EQ(r.Apply(t.key), t.alternatives[0].output) << broker;
    // This lone byte is the start of a stored key but not a whole key, so the text comes back
    // unchanged.
    EXPECT_EQ(r.Apply("\xc3"), "\xc3");
    // The order is inspected in buffer mode only, since Entries needs the inputs in memory.
    if (!broker) {
      const std::vector<std::string> entries = Entries(r.set);
      ASSERT_EQ(entries.size(), 5u);
      EXPECT_EQ(entries[3].substr(0, 5), Z("\xc3\xa9t\xc3\xa9").substr(0, 5));
      EXPECT_EQ(entries[4][0], '\xff');
    }
  }
}

TEST(PtsRead, FormatsAndVersionsRefused) {
  struct Case {
    std::string image;
    TAMR_ERROR code;
    const char *log;  // a text line the refusal writes, or null
  };
  // The builder takes a short number such as "2.1" as well as a full name, which lets the cases
  // below write header names that the reader does not know.
  auto withFormat = [](const std::string &format) {
    Pt10Set s = Numbered(1);
    s.format = format;
    return Build(s);
  };
  // The format name must match exactly, including case. An unsupported name or an empty
  // placeholder gives the invalid-argument code, while a header cut short or a wrong form version
  // gives the RIFF data code. A null log means that no text is checked for that case.
  const Case cases[] = {
      {withFormat("2.1"), KX_TBM_ERR_INVALID_ARG, "'Binary Template 2.1' not supported anymore"},
      {withFormat("Binary Template 3.0"), KX_TBM_ERR_INVALID_ARG, nullptr},
      {withFormat("binary template 2.2"), KX_TBM_ERR_INVALID_ARG, nullptr},
      {[] {
         Pt10Set s = Numbered(1, "2.0");
         s.placeholder = "";
         return Build(s);
       }(),
       KX_TBM_ERR_INVALID_ARG, "empty slot placeholder in 'Binary Template 2.0'"},
      {Form({{"PTHE", Z("Binary Template 1.0")}}), KX_RIFF_ERR_DATA, nullptr},  // no version after the name
      {[] {
         Pt10Set s = Numbered(1);
         s.formVersion = "6.3.3";
         return Build(s);
       }(),
       KX_RIFF_ERR_DATA, nullptr},
  };
  for (const Case &c : cases) {
    for (bool broker : {false, true}) {
      TestHeap heap;
      {
        Reading r(heap);
        EXPECT_EQ(r.Read(c.image, broker), c.code) << (c.log ? c.log : "") << broker;
        // A refused read must leave the handle null: the Reading's destructor frees whatever set
        // the handle still names.
        EXPECT_EQ(r.set.pHandleData, nullptr);
        if (c.log != nullptr) {
          EXPECT_TRUE(r.env.log.HasText(c.log)) << c.log;
        }
      }
      EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
    }
  }
  // Format 1.0 loads with the placeholder "<>".
  TestHeap heap;
  Reading r(heap);
  Pt10Set s;
  s.format = "1.0";
  s.templates = {{"Pay <>", {Alt({""}, {}, "Paying $1.")}}};
  ASSERT_EQ(r.Read(Build(s), false), 0u);
  EXPECT_EQ(r.Apply("Pay " + ptstest::Slot("5")), "Paying 5.");
}

TEST(PtsRead, UnknownChunksAreLoggedAndIgnored) {
  Pt10Set s = Numbered(2);
  s.raw = {{"XTRA", "whatever"}};
  TestHeap heap;
  Reading r(heap);
  // An unknown chunk is logged by its id and skipped, and the set still answers lookups
  // afterwards.
  ASSERT_EQ(r.Read(Build(s), true), 0u);
  EXPECT_TRUE(r.env.log.HasText("pts_ReadBinaryData unknown chunk type: 'XTRA'"));
  EXPECT_EQ(r.Apply("key 000001"), "out 000001");
}

// Every layout the check refuses: code 0xa0202012, the log text, no set.
TEST(PtsRead, ConsistencyCheck) {
  // The smallest set that covers both kinds of entry: one with a slot condition and one without.
  // Each case below damages a single aspect of it.
  const Pt10Set good = [] {
    Pt10Set s;
    s.templates = {{"a <>", {Alt({"v"}, {"*"}, "A $1")}}, {"b", {Alt({}, {}, "B")}}};
    return s;
  }();
  // PTIP as built: "a <>\0v\0*\0" off size, "b\0" off size.
  const std::string entryA = Z("a <>") + Z("v") + Z("*") + U32(0) + U16(5);
  // "A $1" with its NUL takes 5 bytes, so "B" starts at offset 5 with size 2. Entry A is 15 bytes
  // long and entry B 8, which makes the built offsets 0, 15 and 23.
  const std::string entryB = Z("b") + U32(5) + U16(2);
  // A raw chunk replaces the built one of the same id, and the rest stays as built. A case that
  // swaps PTIP alone therefore has to keep the entry lengths, or the built offsets would no longer
  // fit.
  auto with = [&](std::vector<std::pair<std::string, std::string>> raw, std::vector<std::string> omit = {}) {
    Pt10Set s = good;
    s.raw = std::move(raw);
    s.omit = std::move(omit);
    return Build(s);
  };
  struct Case {
    const char *what;
    std::string image;
    bool buffer, broker;  // refused in these modes
    const char *log;
  };
  // The outputs are 7 bytes long, so offset 5 with size 9 runs past them. The far offset
  // 0xfffffffe plus 9 would wrap to exactly 7 in 32 bits and look valid, so the sum must not be
  // taken that way. Size 0 leaves no room for the NUL. An output lacking its NUL is refused in
  // buffer mode only; in broker mode the outputs stay in the data and the set loads.
  const Case cases[] = {
      {"no outputs", with({}, {"PTOP"}), true, true, nullptr},
      {"no inputs", with({}, {"PTIP"}), true, true, nullptr},
      {"no header", with({}, {"PTHE"}), true, true, "unknown number of bytes per output offset"},
      {"offsets descending", with({{"PTOF", U32(0) + U32(12) + U32(8)}}), true, true,
       "input offset 2 not ascending inside the inputs"},
      {"offsets past the inputs", with({{"PTOF", U32(0) + U32((uint32_t)entryA.size()) + U32(200)}}), true, true,
       "input offset 2 not ascending inside the inputs"},
      {"key without its NUL", with({{"PTIP", entryA + "b"}, {"PTOF", U32(0) + U32((uint32_t)entryA.size()) +
                                                                          U32((uint32_t)entryA.size() + 1)}}),
       true, true, "key of input entry 1 not terminated inside the entry"},
      {"condition past the entry", with({{"PTIP", Z("a <>") + "v" + entryB}, {"PTOF", U32(0) + U32(6) + U32(14)}}),
       true, true,
       "slot condition of input entry 0 past the entry"},
      {"output fields cut", with({{"PTIP", entryA.substr(0, entryA.size() - 1) + entryB},
                                  {"PTOF", U32(0) + U32((uint32_t)entryA.size() - 1) +
                                               U32((uint32_t)(entryA.size() - 1 + entryB.size()))}}),
       true, true, "output fields of input entry 0 past the entry"},
      {"output past the outputs", with({{"PTIP", entryA + Z("b") + U32(5) + U16(9)}}), true, true,
       "output of input entry 1 outside the outputs or not terminated"},
      {"output offset far out", with({{"PTIP", entryA + Z("b") + U32(0xfffffffe) + U16(9)}}), true, true,
       "output of input entry 1 outside the outputs or not terminated"},
      {"output of size 0", with({{"PTIP", entryA + Z("b") + U32(0) + U16(0)}}), true, true,
       "output of input entry 1 outside the outputs or not terminated"},
      {"output without its NUL", with({{"PTOP", Z("A $1") + "BB"}}), true, false,
       "output of input entry 1 outside the outputs or not terminated"},
  };
  for (const Case &c : cases) {
    for (bool broker : {false, true}) {
      TestHeap heap;
      {
        Reading r(heap);
        const TAMR_ERROR e = r.Read(c.image, broker);
        // Picks the expectation for the mode at hand; in a mode where the damage is not refused,
        // the read has to succeed.
        if (broker ? c.broker : c.buffer) {
          EXPECT_EQ(e, KX_TBM_ERR_INCONSISTENT) << c.what << " broker " << broker;
          EXPECT_EQ(r.set.pHandleData, nullptr);
          if (c.log != nullptr) {
            EXPECT_TRUE(r.env.log.HasText(c.log)) << c.what << " broker " << broker;
          }
        } else {
          EXPECT_EQ(e, 0u) << c.what;
        }
      }
      EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
    }
  }
}

// The texts of the consistency check's layout steps (both modes).
TEST(PtsRead, ConsistencyCheckTexts) {
  Pt10Set s = Numbered(2);
  struct Case {
    std::vector<std::string> omit;
    const char *buffer, *broker;
  };
  // The same missing chunk is reported in different words by each mode, so both texts are pinned.
  const Case cases[] = {
      {{"PTOP"}, "uninitialized outputs", "Suspiciously initialized outputs"},
      {{"PTIP"}, "uninitialized inputs", "Suspiciously initialized inputs"},
  };
  for (const Case &c : cases) {
    for (bool broker : {false, true}) {
      s.omit = c.omit;
      TestHeap heap;
      Reading r(heap);
      EXPECT_EQ(r.Read(Build(s), broker), KX_TBM_ERR_INCONSISTENT);
      const char *text = broker ? c.broker : c.buffer;
      EXPECT_TRUE(r.env.log.HasText(text)) << text;
    }
  }
  // The check on sets put together by hand: widths, offsets, the modes' fields.
  TestHeap heap;
  Reading r(heap);
  ASSERT_EQ(r.Read(Build(Numbered(3)), false), 0u);
  // A plain member copy that shares its pointers with the set in r. The copies are only checked
  // and never freed, so r remains the sole owner and must outlive them.
  PromptTemplateSet copy = *r.Set();
  struct Hand {
    // The lambdas below capture nothing and so convert to plain function pointers.
    void (*damage)(PromptTemplateSet *);
    const char *text;
  };
  const Hand hands[] = {
      {[](PromptTemplateSet *p) { p->offsetWidth = 0; }, "unknown number of bytes per output offset"},
      {[](PromptTemplateSet *p) { p->sizeWidth = 0; }, "unknown number of bytes of output sizes"},
      {[](PromptTemplateSet *p) { p->offsets = nullptr; }, "uninitialized input offsets"},
      {[](PromptTemplateSet *p) { p->inputsAt = true; }, "uninitialized inputs"},
      {[](PromptTemplateSet *p) { p->outputsAt = true; }, "uninitialized outputs"},
  };
  for (const Hand &h : hands) {
    // Each damage starts from a fresh copy, so an earlier one cannot cause the error expected of a
    // later one.
    PromptTemplateSet damaged = copy;
    h.damage(&damaged);
    r.env.log.Clear();
    EXPECT_EQ(tts_kx_pts_CheckDataConsistency(&damaged), KX_TBM_ERR_INCONSISTENT) << h.text;
    EXPECT_TRUE(r.env.log.HasText(h.text)) << h.text;
  }
  PromptTemplateSet cached = copy;
  // A cache depth on a set read in buffer mode is only worth a log line: the check still returns
  // 0.
  cached.depth = 2;
  r.env.log.Clear();
  EXPECT_EQ(tts_kx_pts_CheckDataConsistency(&cached), 0u);
  EXPECT_TRUE(r.env.log.HasText("Suspiciously configured input cache"));
}

// In broker mode only the top levels are checked at load: an entry deeper
// down that is broken fails the lookup that reaches it, inside its bounds.
TEST(PtsRead, BrokerLookupOfABrokenDeepEntryFails) {
  // With 300 entries the search for the last key visits 149, 224, 262, 281, 290, 295, 297 and 298,
  // which fill the 8 cached levels, and reaches 299 at the ninth.
  Pt10Set s = Numbered(300);
  std::string image = Build(s);
  // The entry "key 000299" lies below the 8 cached levels; cut its key's NUL.
  const size_t at = image.find(Z("key 000299"));
  ASSERT_NE(at, std::string::npos);
  // The key has 10 characters, so at + 10 is its NUL. Overwriting it in place keeps all lengths
  // and offsets valid, and the damage shows only when the entry itself is read.
  image[at + 10] = 'x';
  TestHeap heap;
  Reading r(heap);
  ASSERT_EQ(r.Read(image, true), 0u);
  EXPECT_EQ(r.Apply("key 000299"), "<error a0202012>");
  // The search for this key never visits the damaged entry, so one broken entry does not spoil the
  // rest of the set.
  EXPECT_EQ(r.Apply("key 000150"), "out 000150");
}

TEST(PtsRead, HandlesAndArguments) {
  TestHeap heap;
  Reading r(heap);
  const std::string image = Build(Numbered(2));
  // The handle starts with a non-null pointer so that the check after the refused calls shows it
  // was cleared.
  KX_HSAFE h{&r, 7};
  EXPECT_EQ(tts_kx_pts_ReadBinaryDataBuffer(r.env.Handle(), nullptr, 5, &h), KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_pts_ReadBinaryDataBuffer(r.env.Handle(), image.data(), 0, &h), KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_pts_ReadBinaryDataBuffer(r.env.Handle(), image.data(), (TAMR_U32)image.size(), nullptr),
            KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_pts_ReadBinaryDataBuffer(KX_HRESOURCE{}, image.data(), (TAMR_U32)image.size(), &h),
            KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_EQ(tts_kx_pts_ReadBinaryDataBroker(r.env.Handle(), nullptr, &h), KX_TBM_ERR_INVALID_ARG);
  // No such data was added to the environment; the test asks for some error without fixing its
  // code.
  EXPECT_NE(tts_kx_pts_ReadBinaryDataBroker(r.env.Handle(), "pt10/none", &h), 0u);
  EXPECT_EQ(h.pHandleData, nullptr);
  ASSERT_EQ(r.Read(image, false), 0u);
  EXPECT_EQ(r.set.u32Check, KX_PTS_CHECK);
  // The right pointer with the wrong check number: the handle must be refused on the number alone.
  const KX_HSAFE wrong{r.set.pHandleData, 1029};
  const char *text = "unchanged";
  uint64_t n = 99;
  EXPECT_EQ(tts_kx_pts_HandleCheck(wrong), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_pts_GetFormat(wrong, &text), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_pts_GetNumberOfTemplates(wrong, &n), KX_SAFEH_ERR_INVALID_HANDLE);
  // This getter's result is not checked here, so the untouched text is what shows that it refused
  // the handle.
  tts_kx_pts_GetSlotPlaceholder(wrong, &text);
  EXPECT_STREQ(text, "unchanged");
  EXPECT_EQ(n, 99u);
  // The refused call must not release anything, because r.set is still used below and freed by its
  // Reading.
  EXPECT_EQ(tts_kx_pts_Free(wrong), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_pts_Free(KX_HSAFE{}), KX_SAFEH_ERR_INVALID_HANDLE);
  char *out = nullptr;
  EXPECT_EQ(tts_kx_pts_Apply(wrong, "x", &out), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_pts_Apply(r.set, nullptr, &out), KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_pts_Apply(r.set, "x", nullptr), KX_TBM_ERR_INVALID_ARG);
  // The lookup's modes: a key with a path node, or a path node past the cache.
  const unsigned char *rest = nullptr;
  TAMR_U32 length = 0;
  int found = 0;
  EXPECT_EQ(pts_BinSearch(r.Set(), "key 000000", 1, &rest, &length, &found), KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(pts_BinSearch(r.Set(), nullptr, 1, &rest, &length, &found), KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(pts_BinSearch(r.Set(), "key 000000", 0, nullptr, &length, &found), KX_TBM_ERR_INVALID_ARG);
  ASSERT_EQ(pts_BinSearch(r.Set(), "key 000001", 0, &rest, &length, &found), 0u);
  EXPECT_EQ(found, 1);
  // The rest is the entry after its key, here just offset and size. "out 000000" and its NUL fill
  // the first 11 bytes, so the second output starts at 11 and is 11 bytes long.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rest), length), U32(11) + U16(11));
  char *copy = nullptr;
  EXPECT_EQ(tts_kx_pts_strclone(r.env.Record()->pHeap, nullptr, "x"), KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_pts_strclone(r.env.Record()->pHeap, &copy, "abc"), 0u);
  EXPECT_STREQ(copy, "abc");
  tts_kx_heap_Free(r.env.Record()->pHeap, copy);
}

// ---- fault sweeps ----

TEST(PtsReadFaults, BothModes) {
  const std::string image = Build(Numbered(20));
  for (bool broker : {false, true}) {
    kxtest::FaultSweep(
        [&](TestHeap &heap) {
          // Environment and set are built anew on the heap passed in, so each run goes through all
          // the allocations of opening, reading and applying.
          kxtest::PpEnv env(heap);
          env.files.Add(ptstest::kBrokerName, image);
          TAMR_ERROR e = env.Open();
          if (e != 0) return e;
          KX_HSAFE h{};
          e = broker ? tts_kx_pts_ReadBinaryDataBroker(env.Handle(), ptstest::kBrokerName, &h)
                     : tts_kx_pts_ReadBinaryDataBuffer(env.Handle(), image.data(), (TAMR_U32)image.size(), &h);
          if (e != 0) {
            // A failed read leaves no set behind, so returning here without a free leaks nothing.
            EXPECT_EQ(h.pHandleData, nullptr);
            return e;
          }
          char *out = nullptr;
          e = tts_kx_pts_Apply(h, "key 000013", &out);
          if (e == 0) {
            EXPECT_STREQ(out, "out 000013");
          }
          // The text is released whether or not applying succeeded; out starts as null, so a call
          // that stored nothing leaves null here. The set is freed after it, and the error of the
          // apply call is what the sweep gets back.
          tts_kx_heap_Free(env.Record()->pHeap, out);
          EXPECT_EQ(tts_kx_pts_Free(h), 0u);
          return e;
        },
        100000, true);
  }
}

}  // namespace
