// The Japanese word-parser implementation over compiled dictionaries: the
// operation table and handle checks, Init's transcoder and data blocks,
// the parser object's checks of the built-in data, regions written back as
// delimited pronunciations with classes, argument strings and alignment,
// spelling, Latin characters, the character lookup, and fault sweeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/wordparsers/wp_jparser.h"
#include "platform/safeh.h"
#include "utoi_fixture.h"

namespace {

// UTF-8 of hiragana A I U, full-width quotation mark (no Windows-932 byte)
// and circled digit one (an extension-table character).
const std::string A8 = "\xe3\x81\x82", I8 = "\xe3\x81\x84", U8 = "\xe3\x81\x86", QUOTE8 = "\xef\xbc\x82",
                  CIRCLE8 = "\xe2\x91\xa0";
// Their Shift-JIS keys.
const std::string A = "\x82\xA0", I = "\x82\xA2", U = "\x82\xA4";

const std::string kDict = "[word]\n" + A + "\t|076,2|a|10\n" + A + I + "\t|049|ai|10\n" + I + "\t|076|i|10\n" + U +
                          "\t|076|u|10\n" + "[char]\n" + A + "\t||||x|ca|1\n" + I + "\t||||x|ci|1\n" +
                          "b\t||||x|bee|1\n" + "\x87\x40" + "\t||||x|maru|1\n" +
                          "[=cpextensions]\n\\x40\\x87\\x60\\x24\\x00\\x00\\x00\\x00\n" +
                          "[=badext]\n\\x40\\x87\\x60\\x24\n" + "[=xlit]\nxx\n";

// Holds one implementation object with its environment and collects what its calls return.
// Settings such as ext, xlit and useDomains must be changed before Open, which passes them to
// Init. Run and Spell may then be called repeatedly on the same object.
struct Jp {
  explicit Jp(const std::string &source = kDict) { kxtest::AddDctLkpFiles(rig.env.files, "[sys]\na\tb\n", source); }
  ~Jp() { Close(); }
  TAMR_ERROR Open(TAMR_S32 lookupMode = 1) {
    TAMR_ERROR e = OpenEnv();
    return e != 0 ? e : OpenImpl(lookupMode, "win932", ext, xlit);
  }
  // Kept apart from OpenImpl so that a test can choose Init's arguments, or arm a heap failure,
  // once the environment and the dictionary service are up.
  TAMR_ERROR OpenEnv() {
    TAMR_ERROR e = rig.Open();
    if (e == 0) e = service.Open(rig.env.Handle());
    return e;
  }
  // Goes from the operation table to ObjOpen and then Init. The parameters ext and xlit hide the
  // members of the same name, and their defaults are fixed strings, so changed members take effect
  // only through Open. The domain switch, in contrast, is read from the member.
  TAMR_ERROR OpenImpl(TAMR_S32 lookupMode = 1, const char *transcoder = "win932", const char *ext = "cpextensions",
                      const char *xlit = "xlit") {
    const void *t = nullptr;
    TAMR_ERROR e = tts_kx_wparserJparser_GetInterface(1, &t);
    impl = static_cast<const IWparserImpl *>(t);
    dict = WparserDictRecord{service.Table(), service.Handle(), 1, lookupMode, 0};
    if (e == 0) e = impl->ObjOpen(KX_HSAFE{}, rig.env.Handle(), &h);
    if (e == 0) e = impl->Init(h, &dict, xlit, transcoder, useDomains, ext);
    return e;
  }
  // Can be called twice, since each handle and list is reset once released; Sweep calls it and the
  // destructor does so again. The implementation goes first because it was opened on the service
  // and the environment. The alignment entries are the caller's to free, from the engine heap.
  void Close() {
    if (impl != nullptr && h.pHandleData != nullptr) {
      EXPECT_EQ(impl->ObjClose(h), 0u);
    }
    h = KX_HSAFE{};
    if (words.entries != nullptr) tts_kx_heap_Free(rig.heap.Engine(), words.entries);
    words = WordAlignList{};
    posList = nullptr;  // the implementation's
    service.Close();
    rig.Close();
  }
  WparserJparser *Obj() { return static_cast<WparserJparser *>(h.pHandleData); }

  // `text` as one region (marker 1) after `before` bytes of other text;
  // `more` adds markers. The argument strings appended go to `args`.
  TAMR_ERROR Run(const std::string &text, const std::string &before = "", const std::string &more = "",
                 long failAt = 0) {
    // With "abcd" before a 9-byte region the text has 13 bytes, and the markers become
    // 16384@0+13>0:13 and 7i@4+9>4:9=2. The second one is the region, at index 1 of the list, the
    // index that OpenEditors and Normalize are given.
    const std::string all = before + text;
    const std::string b = std::to_string(before.size()), n = std::to_string(text.size());
    TAMR_ERROR e = rig.Fill(all, "16384@0+" + std::to_string(all.size()) + ">0:" + std::to_string(all.size()) +
                                     " 7i@" + b + "+" + n + ">" + b + ":" + n + "=2" + more);
    if (e == 0) e = rig.OpenEditors(1);
    DatacBlockView *pool = nullptr;
    if (e == 0) e = tts_kx_datac_RequestBlock(rig.container, WORDPAR_POOL_BLOCK, 1, &pool);
    // Remembers where the pool ended, because the region's own strings may already be in it and
    // args is to show just what Normalize appended.
    const TAMR_U32 poolBefore = e == 0 ? pool->u16Length : 0;
    std::string copy = text;
    copy.push_back(0);
    // Cleared so that results of an earlier run cannot satisfy the checks of this one.
    inserted = 0;
    posList = nullptr;
    // Armed right before Normalize and disarmed right after it, so the counted allocations are
    // those of the call under test and not of the set-up above or the reading below.
    rig.heap.FailAt(failAt);
    if (e == 0)
      e = impl->Normalize(h, copy.data(), (TAMR_U16)text.size(), (TAMR_U16)text.size(), rig.text, rig.marks,
                          rig.scratch, rig.container, pool, WORDPAR_POOL_BLOCK, &inserted, 1, &posList, &words);
    failed = rig.heap.Failed();
    rig.heap.FailAt(0);
    rig.CloseEditors();
    args.clear();
    // The pool is requested again to see its length after the call. Terminators are shown as
    // slashes, so two appended strings "ab" and "cd" read "ab/cd/".
    if (tts_kx_datac_RequestBlock(rig.container, WORDPAR_POOL_BLOCK, 1, &pool) == 0) {
      const char *p = static_cast<const char *>(pool->pBuffer);
      for (TAMR_U32 i = poolBefore; i < pool->u16Length; ++i) args.push_back(p[i] == 0 ? '/' : p[i]);
    }
    return e;
  }
  // Element 0 of the list is the number of classes and the classes follow from index 1: the values
  // 2, 'g', 'f' give "2:gf". A dash stands for no list at all.
  std::string Classes() {
    std::string s;
    if (posList == nullptr) return "-";
    s = std::to_string(posList[0]) + ":";
    for (TAMR_U16 i = 1; i <= posList[0]; ++i) s.push_back((char)posList[i]);
    return s;
  }
  // Writes each entry as original position, ">" and new position, both in bytes from the region
  // start, with a blank after each entry.
  std::string Words() {
    std::string s;
    for (TAMR_U32 i = 0; i < words.count; ++i)
      s += std::to_string(words.entries[i].origWordPos) + ">" + std::to_string(words.entries[i].newPos) + " ";
    return s;
  }
  // Spelling writes to the scratch editor and gets no pool. The result is read after the editors
  // are closed, and the scratch text is then emptied so that the next call does not append to it.
  TAMR_ERROR Spell(const std::string &text, std::string *out, TAMR_U32 alphanumeric = 0) {
    TAMR_ERROR e = rig.OpenEditors(0);
    std::string copy = text;
    copy.push_back(0);
    TAMR_U16 ins = 0;
    if (e == 0)
      e = impl->Spell(h, copy.data(), (TAMR_U16)text.size(), (TAMR_U16)text.size(), rig.scratch, rig.container,
                      nullptr, WORDPAR_POOL_BLOCK, &ins, alphanumeric);
    rig.CloseEditors();
    *out = rig.Scratch();
    rig.SetScratch("");
    return e;
  }
  bool Logged(const std::string &text) {
    for (const auto &t : rig.env.log.Texts())
      if (t.text.find(text) != std::string::npos) return true;
    return false;
  }
  bool Message(TAMR_U32 id) {
    for (const auto &m : rig.env.log.Publics())
      if (m.id == id) return true;
    return false;
  }

  // Declared before the service, so it is built first and destroyed last; the service is opened on
  // this rig's environment.
  utoitest::Rig rig{5};
  kxtest::DctLkpShared service;
  const IWparserImpl *impl = nullptr;
  WparserDictRecord dict{};
  KX_HSAFE h{};
  TAMR_S32 useDomains = 0;
  const char *ext = "cpextensions", *xlit = "xlit";
  WordAlignList words{};
  TAMR_U16 *posList = nullptr;
  TAMR_U16 inserted = 0;
  bool failed = false;
  std::string args;
};

// The form in which a pronunciation is expected in the text: a 0x10 byte, the reading, a 0x11
// byte. It adds two bytes to each reading, which counts in the positions and lengths below.
std::string B(const std::string &s) { return "\x10" + s + "\x11"; }

// ---- Table, handles, Init ----

TEST(WparserJparser, InterfaceVersionsAndHandles) {
  // t2 starts out non-null so that the check below shows that a refused version clears the
  // pointer.
  const void *t0 = nullptr, *t1 = nullptr, *t2 = &t0;
  EXPECT_EQ(tts_kx_wparserJparser_GetInterface(0, &t0), 0u);
  EXPECT_EQ(tts_kx_wparserJparser_GetInterface(1, &t1), 0u);
  EXPECT_EQ(t0, t1);
  EXPECT_EQ(tts_kx_wparserJparser_GetInterface(2, &t2), 0x8c202001u);
  EXPECT_EQ(t2, nullptr);

  Jp j;
  ASSERT_EQ(j.Open(), 0u);
  EXPECT_TRUE(j.Logged("WPARSER_IMPL ObjOpen: Begin"));
  EXPECT_TRUE(j.Logged("WPARSER_IMPL ObjOpen: End (0)"));
  EXPECT_EQ(j.impl->ObjOpen(KX_HSAFE{}, j.rig.env.Handle(), nullptr), 0x8c202007u);
  // A copy of the good handle with a wrong check value. The calls below pass null for editors,
  // container and pool, so the handle has to be refused before those arguments are touched.
  KX_HSAFE bad = j.h;
  bad.u32Check = 1;
  const TAMR_ERROR want = 0x81706008;
  char *res = nullptr;
  TAMR_U16 ins = 0;
  EXPECT_EQ(j.impl->ObjClose(bad), want);
  EXPECT_EQ(j.impl->ObjReopen(bad), want);
  EXPECT_EQ(j.impl->Init(bad, &j.dict, "null", "win932", 0, ""), want);
  EXPECT_EQ(j.impl->Normalize(bad, "x", 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &ins, 1, nullptr,
                              nullptr),
            want);
  EXPECT_EQ(j.impl->Spell(bad, "x", 1, 1, nullptr, nullptr, nullptr, 0, &ins, 0), want);
  EXPECT_EQ(j.impl->Latin(bad, "x", 1, &res), want);
  for (auto slot : {j.impl->End, j.impl->ProcessStart, j.impl->ProcessEnd}) {
    EXPECT_EQ(slot(bad), want);
    EXPECT_EQ(slot(j.h), 0u);
  }
  EXPECT_EQ(j.impl->ObjReopen(j.h), 0u);
  EXPECT_TRUE(j.Logged("WPARSER_IMPL ObjReopen : End (0)"));
  EXPECT_EQ(j.impl->ObjClose(j.h), 0u);
  // The object was closed by hand above, so the handle is cleared to keep the destructor from
  // closing it a second time.
  j.h = KX_HSAFE{};
  EXPECT_TRUE(j.Logged("WPARSER_IMPL ObjClose : End (0)"));
}

TEST(WparserJparser, InitTranscoderAndDataBlocks) {
  struct Case {
    const char *transcoder, *ext, *xlit;
    TAMR_ERROR want;  // 1: any failure
    TAMR_U32 message;
  } cases[] = {
      {"win932", "cpextensions", "xlit", 0, 0},
      {"win932", "", "null", 0, 0},
      {"win936", "", "null", 0x8c202007, KX_JP_MSG_TRANSCODER},
      {"win932", "nosuchblock", "null", 1, KX_JP_MSG_EXTENSION},
      {"win932", "badext", "null", 1, KX_JP_MSG_EXTENSION},  // no end pair within its length
      {"win932", "", "nosuchxlit", 1, KX_JP_MSG_XLIT},
  };
  for (const Case &c : cases) {
    // A new object for each case, because a failed Init may leave the old one partly set up. An
    // empty extension name and the transliteration name "null" mean that no block is loaded, so
    // those cases succeed without one.
    Jp j;
    ASSERT_EQ(j.OpenEnv(), 0u);
    const TAMR_ERROR e = j.OpenImpl(1, c.transcoder, c.ext, c.xlit);
    if (c.want == 1) {
      EXPECT_NE(e, 0u) << c.ext << c.xlit;
    } else {
      EXPECT_EQ(e, c.want) << c.transcoder;
    }
    if (c.message != 0) {
      EXPECT_TRUE(j.Message(c.message)) << c.message;
    }
    // ObjOpen has succeeded in all the cases, so the object can be inspected even after a failed
    // Init. Its parser handle must be set exactly when Init returned 0.
    EXPECT_EQ(j.Obj()->handle != nullptr, c.want == 0);
    if (c.want == 0) {
      EXPECT_EQ(j.Obj()->ext.data != nullptr, c.ext[0] != '\0');
    }
  }
}

// ---- The parser object's checks ----

TEST(WparserJparser, ParserObjectChecksTheBuiltInData) {
  kxtest::TestHeap heap;
  RsrcRecord rsrc{};
  rsrc.pHeap = heap.Engine();
  KX_HSAFE cls{};
  ASSERT_EQ(tts_kx_jparser_ClassOpen(heap.Engine(), &cls), 0u);
  tts_kx_jparser_obj *p = nullptr;
  ASSERT_EQ(tts_kx_jparser_ObjOpen(cls, &rsrc, nullptr, &tts_kx_Inifile_global, &p), 0u);
  // The goal, the begin symbol and the step goal are indexes, and a negative one would mean that
  // the name was not found in the built-in data.
  EXPECT_GE(p->goal, 0);
  EXPECT_GE(p->begin, 0);
  EXPECT_GE(p->stepGoal[2], 0);
  tts_kx_jparser_ObjClose(p);

  tts_kx_Inifile kind1 = tts_kx_Inifile_global;
  kind1.parserKind = 1;
  tts_kx_Inifile noStep = tts_kx_Inifile_global;
  std::strcpy(noStep.stepChainSymbols[1], "no such symbol");
  struct Case {
    const tts_kx_Inifile *settings;
    TAMR_ERROR want;
  } cases[] = {{&kind1, 0x8c202100}, {&noStep, 0x8c202100}};
  for (const Case &c : cases) {
    // The pointer is seeded with an unrelated non-null address, which is never followed, to prove
    // that a failed open sets it to null.
    p = reinterpret_cast<tts_kx_jparser_obj *>(&cls);
    EXPECT_EQ(tts_kx_jparser_ObjOpen(cls, &rsrc, nullptr, c.settings, &p), c.want);
    EXPECT_EQ(p, nullptr);
  }
  KX_HSAFE badClass = cls;
  badClass.u32Check = 1;
  EXPECT_EQ(tts_kx_jparser_ObjOpen(badClass, &rsrc, nullptr, &tts_kx_Inifile_global, &p), 0x8c202008u);
  {
    // One condition/action entry more than the rules name.
    tts_kx_JpTables tables = tts_kx_jp_builtin_tables;
    // The copy takes the built-in entries and repeats the first one, so the count no longer agrees
    // with the rules. The vector, the list header and the table copy are locals that the
    // swapped-in tables point to, so they must live until the swap back.
    std::vector<const tts_kx_AC_ac *> entries(tables.actions->entries,
                                              tables.actions->entries + tables.actions->count);
    entries.push_back(entries.empty() ? nullptr : entries[0]);
    tts_kx_AC_file_data_t more{entries.data(), (int64_t)entries.size()};
    tables.actions = &more;
    const tts_kx_JpTables *previous = tts_kx_jp_swap_tables(&tables);
    // An EXPECT and not an ASSERT, since a return from here would leave the altered tables in
    // place for the tests that follow.
    EXPECT_EQ(tts_kx_jparser_ObjOpen(cls, &rsrc, nullptr, &tts_kx_Inifile_global, &p), 0x8c200002u);
    tts_kx_jp_swap_tables(previous);
  }
  EXPECT_EQ(tts_kx_jparser_ClassClose(cls), 0u);
  // Covers the refused opens as well: whatever they allocated before failing must have been freed.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  tts_kx_JpRemove(nullptr);
}

// ---- Regions ----

TEST(WparserJparser, WordsClassesHexArgumentsAndAlignment) {
  Jp j;
  ASSERT_EQ(j.Open(), 0u);
  ASSERT_EQ(j.Run(A8 + I8 + U8), 0u);
  EXPECT_EQ(j.rig.Text(), B("ai") + B("u"));
  EXPECT_EQ(j.Classes(), "2:gf");
  EXPECT_EQ(j.args, "e38182e38184/e38186/");
  EXPECT_EQ(j.inserted, 7);
  EXPECT_EQ(j.words.enabled, 1);
  EXPECT_EQ(j.words.unaligned, 0);
  EXPECT_EQ(j.Words(), "0>0 6>4 ");
  EXPECT_FALSE(j.Logged("aborting alignment"));
  // Above log level 4 the lattice, the chosen words and the alignment are traced.
  EXPECT_TRUE(j.Logged("[FDP] Dumping LATTICE (RESULT OF FORWARD DP)"));
  EXPECT_TRUE(j.Logged("[A*] RESULT OF BACKWARD A Star"));
  EXPECT_TRUE(j.Logged("[UTOI RES] Word \"" + A + I + "\"POS \"049\"Pron \"ai\""));
  EXPECT_TRUE(j.Logged("[UTOI] [1] origWordPos=6, newPos=4, bDeleted=0"));
  EXPECT_TRUE(j.Logged("END of normalization"));
  // One hiragana: six digits.
  ASSERT_EQ(j.Run(U8), 0u);
  // The second run on the same object yields its own argument alone, without the two of the run
  // before.
  EXPECT_EQ(j.args, "e38186/");
  EXPECT_EQ(j.rig.Text(), B("u"));
}

// ASCII in the region: alignment is aborted and no entries are made; the
// letter is an unknown word without class.
TEST(WparserJparser, AsciiAbortsAlignment) {
  Jp j;
  ASSERT_EQ(j.Open(), 0u);
  ASSERT_EQ(j.Run(U8 + "b"), 0u);
  EXPECT_TRUE(j.Logged("- aborting alignment"));
  EXPECT_EQ(j.words.enabled, 0);
  EXPECT_EQ(j.words.count, 0);
  // The comparison stops after the class of U, so it fixes the number of words and the first class
  // but leaves the class of the letter open. The letter's argument is its byte in hex, 62.
  EXPECT_EQ(j.Classes().substr(0, 3), "2:f");
  EXPECT_EQ(j.args, "e38186/62/");
}

TEST(WparserJparser, EmptyConversionAndUnparsableRegions) {
  Jp j;
  ASSERT_EQ(j.Open(), 0u);
  // The mark converts to nothing, so the region vanishes from the text while the call still
  // succeeds; without words there is no class list either.
  ASSERT_EQ(j.Run(QUOTE8, "xy"), 0u);
  EXPECT_EQ(j.rig.Text(), "xy");
  EXPECT_EQ(j.posList, nullptr);
  // 2,048 characters and the begin symbol are too many positions.
  std::string many;
  for (int i = 0; i < 2048; ++i) many += A8;
  EXPECT_EQ(j.Run(many), 0x8c202100u);
  EXPECT_TRUE(j.Message(KX_JP_MSG_MAX_LENGTH));
  // A refused region must leave the text as it was, not half replaced.
  EXPECT_EQ(j.rig.Text(), many);
  // Invalid UTF-8 is refused by the conversion.
  EXPECT_NE(j.Run("\xe3\x81"), 0u);
}

// A SET_TN marker in mid-sentence switches the dictionary domain from its
// character on, counted from the region start.
TEST(WparserJparser, DomainMarkersCountFromTheRegion) {
  const std::string dict = "[word]\n" + A + "\t|076|a|10\n" + I + "\t|076|i|10\n" + I + "\tnum|049|ni|10\n" + U +
                           "\t|076|u|10\n" + U + "\tnum|049|nu|10\n";
  Jp j(dict);
  // These must be set before Open. This dictionary has neither an extension nor a transliteration
  // block, so both are turned off, or Init would fail.
  j.useDomains = 1;
  j.ext = "";
  j.xlit = "null";
  ASSERT_EQ(j.Open(), 0u);
  // Region at byte 4 of the sentence; "num" from its second character.
  ASSERT_EQ(j.Run(A8 + I8 + U8, "abcd", " 21@7+0>7='num'"), 0u);
  EXPECT_EQ(j.rig.Text(), "abcd" + B("a") + B("ni") + B("nu"));
}

// ---- Spelling, Latin, the character lookup ----

TEST(WparserJparser, SpellAndLatin) {
  Jp j;
  ASSERT_EQ(j.Open(), 0u);
  std::string out;
  ASSERT_EQ(j.Spell(A8 + I8, &out), 0u);
  EXPECT_EQ(out, " ca ci ");
  // A character missing from the table is logged and left out, and the call still returns 0 with
  // the readings of the others.
  ASSERT_EQ(j.Spell(U8 + A8, &out), 0u);  // U is not in the char table
  EXPECT_EQ(out, " ca ");
  EXPECT_TRUE(j.Logged("not in dict"));
  ASSERT_EQ(j.Obj()->ext.bytes, 8u);
  // Through the extension table, which must outlive the transliteration
  // block loaded after it.
  ASSERT_EQ(j.Spell(CIRCLE8, &out), 0u);
  EXPECT_EQ(out, " maru ");
  ASSERT_EQ(j.Spell("", &out), 0u);
  EXPECT_EQ(out, "");

  // A kana is replaced by its [char] reading, but an ASCII letter comes back as itself, even "b",
  // which has the entry "bee". A kana without an entry gives an empty string. With lookup mode 0
  // nothing is looked up and the result pointer stays null.
  struct Case {
    TAMR_S32 mode;
    std::string text;
    const char *want;  // null: left as it was
  } cases[] = {{1, A8, "ca"}, {1, "b", "b"}, {1, "q", "q"}, {1, U8, ""}, {0, A8, nullptr}};
  for (const Case &c : cases) {
    Jp k;
    ASSERT_EQ(k.Open(c.mode), 0u);
    char *res = nullptr;
    EXPECT_EQ(k.impl->Latin(k.h, c.text.c_str(), (TAMR_U32)c.text.size(), &res), 0u);
    if (c.want == nullptr) {
      EXPECT_EQ(res, nullptr);
    } else {
      ASSERT_NE(res, nullptr) << c.text;
      EXPECT_STREQ(res, c.want) << c.text;
    }
    // The result string belongs to the caller and is freed on the heap the implementation was
    // given; a leftover would count as a leak.
    tts_kx_heap_Free(k.rig.heap.Engine(), res);
  }
}

TEST(WparserJparser, CharacterLookupFieldsAndMessages) {
  // Mode 0 looks in [word], where the reading stands between the first and the second separator.
  // Mode 2 looks in [char], where the first fields decide which of the later ones holds the
  // reading. For c, field 0 is "0", so field 2 gives "fc" and not the "pc" of the payload.
  const std::string dict = "[word]\nw\tpos|wp|1\nv\tnosep\nu\tpos|nosecond\nh\tpos|#65|1\n"
                           "[char]\na\t||||x|pa|1\nb\t1||||x|pb|1\nc\t0||fc||x|pc|1\nd\t0|2|fd||x|pd|1\n"
                           "e\t0|2|||x|pe|1\nf\t|||||x\ng\tnofields\nk\t0||#66||x|pk|1\n";
  struct Case {
    TAMR_S32 mode, alnum;
    const char *ch;
    int kind;
    const char *pron;
    TAMR_ERROR rc;
    TAMR_U32 message;
  } cases[] = {
      {0, 0, "w", 3, "wp", 0, 0},
      {0, 0, "v", 0, "", 0x8c202000, KX_JP_MSG_NO_FIRST_SEP},
      {0, 0, "u", 0, "", 0x8c202000, KX_JP_MSG_NO_SECOND_SEP},
      {0, 0, "h", 3, "A", 0, 0},    // "#65" is the byte 65
      {0, 0, "z", 0, "", 0, 0},     // not found
      {2, 0, "a", 3, "pa", 0, 0},   // field 0 empty: the payload's second field
      {2, 0, "b", 3, "pb", 0, 0},   // field 0 "1" as well
      {2, 0, "c", 3, "fc", 0, 0},   // otherwise field 2
      {2, 0, "d", 3, "fd", 0, 0},
      {2, 1, "d", 0, "", 0, 0},     // field 1 "2" when spelling alphanumerics
      {2, 0, "e", 0, "", 0, 0},     // field 2 empty
      {2, 0, "f", 0, "", 0, 0},     // a payload starting with the separator
      {2, 0, "g", 0, "", 0, KX_JP_MSG_CHAR_SOLUTION},
      {2, 0, "k", 3, "B", 0, 0},
  };
  for (const Case &c : cases) {
    // The lookup mode is fixed when the implementation is opened, so each case opens its own.
    Jp j(dict);
    j.ext = "";
    j.xlit = "null";
    ASSERT_EQ(j.Open(c.mode), 0u);
    JpjCharResult r;
    EXPECT_EQ(tts_kx_jpj_sysdct_CharLookup(j.Obj(), c.ch, 1, c.alnum, &r), c.rc) << c.ch;
    EXPECT_EQ(r.kind, c.kind) << c.ch;
    // Compared by the returned length, so the check covers that length too. An entry without a
    // usable reading must give length 0.
    EXPECT_EQ(std::string(r.pron, r.pronLength), c.pron) << c.ch;
    EXPECT_EQ(r.characterLength, 1);
    if (c.message != 0) {
      EXPECT_TRUE(j.Message(c.message)) << c.ch;
    }
  }
  // A byte from 0x7F on takes the byte after it too.
  Jp j(dict);
  j.ext = "";
  j.xlit = "null";
  ASSERT_EQ(j.Open(2), 0u);
  JpjCharResult r;
  EXPECT_EQ(tts_kx_jpj_sysdct_CharLookup(j.Obj(), "\xB1x", 2, 0, &r), 0u);
  EXPECT_EQ(r.characterLength, 2);
}

// ---- Fault sweeps ----

// Allocation n fails for n = 1, 2, ... until a run fails none: nothing
// crashes or leaks, and the last run succeeds.
void Sweep(int what) {
  // The upper bound ends the loop if an allocation fails in each run, which is then reported after
  // the loop.
  for (long n = 1; n < 3000; ++n) {
    Jp j;
    ASSERT_EQ(j.OpenEnv(), 0u);
    TAMR_ERROR e = 0;
    bool failed = false;
    // Selects the call under test: 0 is ObjOpen, 1 is Init and 2 is a whole region. For the region
    // the implementation is opened without faults and Run arms failure n itself. Its text ends in
    // a letter, so the sweep also passes through the aborted alignment.
    if (what == 2) {
      ASSERT_EQ(j.OpenImpl(), 0u);
      e = j.Run(A8 + I8 + U8 + "b", "", "", n);
      failed = j.failed;
    } else {
      const void *t = nullptr;
      ASSERT_EQ(tts_kx_wparserJparser_GetInterface(1, &t), 0u);
      j.impl = static_cast<const IWparserImpl *>(t);
      j.dict = WparserDictRecord{j.service.Table(), j.service.Handle(), 1, 1, 0};
      // Init needs an open object, so this open happens before the failure is armed and is not
      // part of the count.
      if (what == 1) {
        ASSERT_EQ(j.impl->ObjOpen(KX_HSAFE{}, j.rig.env.Handle(), &j.h), 0u);
      }
      j.rig.heap.FailAt(n);
      e = what == 0 ? j.impl->ObjOpen(KX_HSAFE{}, j.rig.env.Handle(), &j.h)
                    : j.impl->Init(j.h, &j.dict, "xlit", "win932", 0, "cpextensions");
      // Read before disarming. From here on the heap works normally again, so closing is not
      // disturbed by the sweep.
      failed = j.rig.heap.Failed();
      j.rig.heap.FailAt(0);
    }
    // Closed explicitly so that the heap can be checked while it still exists. The destructor
    // closes again, which does no harm as the handles are reset.
    j.Close();
    EXPECT_EQ(j.rig.heap.LiveBytes(), 0u) << what << " " << n << j.rig.heap.LeakReport();
    // A run with a failed allocation may return an error or cope and succeed, so its result is not
    // checked, only its leaks. The first run without one has to return 0 and ends the sweep.
    if (!failed) {
      EXPECT_EQ(e, 0u) << what << " " << n;
      return;
    }
  }
  ADD_FAILURE() << "no run without a failed allocation";
}

TEST(WparserJparser, FaultSweeps) {
  // An ASSERT that fails inside Sweep returns from that call alone, so the remaining targets are
  // still swept.
  for (int what : {0, 1, 2}) Sweep(what);
}

}  // namespace
