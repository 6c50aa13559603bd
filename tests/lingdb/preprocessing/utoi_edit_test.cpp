// The region normaliser: its open over fecfg variants with a scripted
// implementation, its per-synthesis calls, the user-dictionary lookup, the
// region editing operations over crafted blocks, the argument pool, and
// the region trace through the log capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "utoi_fixture.h"

namespace {

using utoitest::Rig;

// ---- ObjOpen over fecfg ----

// The normaliser opened over a dictionary service whose main dictionary
// has `fecfg` (lines of the "fecfg" sub-dictionary) and then `more`
// (further sub-dictionaries).
struct OpenRig {
  // The text of `more` is appended straight after the fecfg lines, so it has to open with its own
  // bracketed header; otherwise its entries would still belong to "fecfg". An empty `more` gives a
  // main dictionary with no word sub-dictionary at all.
  explicit OpenRig(const std::string &fecfg, const std::string &more = "[word]\nx\ty\n") {
    kxtest::AddDctLkpFiles(rig.env.files, "[sys]\na\tb\n", fecfg + more);
  }
  // Opens in dependency order: the environment supplies the handle the dictionary service opens
  // on, and the normaliser takes both. The first failure is returned at once, which leaves
  // `normaliser` null.
  TAMR_ERROR Open(bool withImpl = true) {
    TAMR_ERROR e = rig.Open();
    if (e == 0) e = service.Open(rig.env.Handle());
    if (e != 0) return e;
    return Normaliser(withImpl);
  }
  // Without an implementation just the table pointer is null; the handle is still passed, so the
  // refusal has to come from the table check.
  TAMR_ERROR Normaliser(bool withImpl = true) {
    return tts_kx_utoin_ObjOpen(rig.env.Handle(), &normaliser, nullptr, KX_HSAFE{}, service.Table(),
                                service.Handle(), withImpl ? impl.Table() : nullptr, impl.Handle(), 512, 512,
                                1);
  }
  // The normaliser goes first because it was opened on the service's table and handle. After a
  // refused open the pointer is null, which ObjClose accepts with 0. A test that closes the
  // normaliser itself must null the pointer, or it would be closed twice here.
  ~OpenRig() {
    EXPECT_EQ(tts_kx_utoin_ObjClose(normaliser), 0u);
    service.Close();
  }
  // Counts the public log messages with this id, so a test can require exactly one rather than at
  // least one.
  int Publics(TAMR_U32 id) const {
    int n = 0;
    for (const auto &p : rig.env.log.Publics()) n += p.id == id;
    return n;
  }
  // Members are destroyed in reverse order, so the implementation, declared first, outlives the
  // environment and the service that work with it.
  kxtest::ScriptedWparserImpl impl;
  Rig rig;
  kxtest::DctLkpShared service;
  utoin *normaliser = nullptr;
};

// Holds both entries the open insists on. The values differ from the fallbacks "win936" and
// "xlit23", so each case can tell a configured value from a default.
const std::string kBase = "transcoder\tgbk\ntranslitdef\txlit9\n";

// Each case opens the normaliser once and compares what the scripted implementation recorded from
// its Init call with the expected values, then checks that closing ends the implementation once.
TEST(UtoinOpen, ConfigurationHandedToInit) {
  struct Case {
    const char *name;
    std::string fecfg, more;
    std::string transcoder, translit, extension;
    // Expected number of word dictionaries. Numbered ones count from word0 up to the first gap:
    // word0, word1 and word3 give 2. With back transcription no word dictionary is needed and the
    // count comes from nrpart_g2p, where 259 gives 3, equal to 259 modulo 256; without that entry
    // it is 0.
    TAMR_U16 words;
    // Expected lookup mode, back-transcription flag and domain flag. Both "1" and "yes" switch
    // back transcription on, while useppdomains must be exactly "1": "10" leaves it off.
    TAMR_S32 mode, back, domains;
  };
  const std::vector<Case> cases = {
      {"one value each", kBase, "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 0, 0, 0},
      {"two transcoder values keep the default", "transcoder\tgbk\ntranscoder\tbig5\ntranslitdef\txlit9\n",
       "[word]\nx\ty\n", "win936", "xlit9", "", 1, 0, 0, 0},
      {"two translitdef values keep the default", "transcoder\tgbk\ntranslitdef\ta\ntranslitdef\tb\n",
       "[word]\nx\ty\n", "gbk", "xlit23", "", 1, 0, 0, 0},
      {"back transcription with parts", kBase + "backtrans\t1\nnrpart_g2p\t259\n", "", "gbk", "xlit9", "", 3,
       0, 1, 0},
      {"back transcription without parts", kBase + "backtrans\tyes\n", "", "gbk", "xlit9", "", 0, 0, 1, 0},
      {"numbered word dictionaries", kBase, "[word0]\nx\ty\n[word1]\nx\ty\n[word3]\nx\ty\n", "gbk", "xlit9",
       "", 2, 0, 0, 0},
      {"version 5.2.1", kBase + "versioninfo\t5.2.1\n", "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 1, 0, 0},
      {"version 5.3.4.7", kBase + "versioninfo\t5.3.4.7\n", "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 4, 0, 0},
      {"version 5.2.0", kBase + "versioninfo\t5.2.0\n", "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 0, 0, 0},
      {"version 4.9.9", kBase + "versioninfo\t4.9.9\n", "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 0, 0, 0},
      {"version 5.1.3", kBase + "versioninfo\t5.1.3\n", "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 0, 0, 0},
      {"version 5.2", kBase + "versioninfo\t5.2\n", "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 0, 0, 0},
      {"version 5.2.1x", kBase + "versioninfo\t5.2.1x\n", "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 0, 0, 0},
      {"domains", kBase + "useppdomains\t1\n", "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 0, 0, 1},
      {"domains other than 1", kBase + "useppdomains\t10\n", "[word]\nx\ty\n", "gbk", "xlit9", "", 1, 0, 0,
       0},
      {"code-page extensions", kBase, "[word]\nx\ty\n[cpextensions]\na\tb\n", "gbk", "xlit9", "cpextensions",
       1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OpenRig o(c.fecfg, c.more);
    ASSERT_EQ(o.Open(), 0u);
    ASSERT_NE(o.normaliser, nullptr);
    EXPECT_EQ(o.impl.inits, 1);
    EXPECT_EQ(o.impl.transcoder, c.transcoder);
    EXPECT_EQ(o.impl.translitDef, c.translit);
    EXPECT_EQ(o.impl.extension, c.extension);
    EXPECT_EQ(o.impl.dict.wordDictCount, c.words);
    EXPECT_EQ(o.impl.dict.lookupMode, c.mode);
    EXPECT_EQ(o.impl.dict.backTrans, c.back);
    EXPECT_EQ(o.impl.useDomains, c.domains);
    // The implementation gets the very table of the service, not a copy, so the service has to
    // stay open as long as the normaliser does.
    EXPECT_EQ(o.impl.dict.dct, o.service.Table());
    // Closed here rather than in the destructor so that the implementation's end count can be
    // checked while the rig still exists.
    EXPECT_EQ(tts_kx_utoin_ObjClose(o.normaliser), 0u);
    o.normaliser = nullptr;
    EXPECT_EQ(o.impl.ends, 1);
  }
}

// Every refused open returns its error, leaves the output pointer null, publishes its message once
// and does not call the implementation's end, even when Init itself was what failed. The error of
// a failing Init comes back unchanged. A lone "word1" does not count as a word dictionary, since
// numbering has to start at word0.
TEST(UtoinOpen, Refusals) {
  struct Case {
    const char *name;
    std::string fecfg, more;
    bool withImpl;
    TAMR_ERROR initResult, expected;
    TAMR_U32 message;
  };
  const std::vector<Case> cases = {
      {"no transcoder", "translitdef\txlit9\n", "[word]\nx\ty\n", true, 0, 0x8d502000,
       KX_UTOI_MSG_NO_TRANSCODER},
      {"no translitdef", "transcoder\tgbk\n", "[word]\nx\ty\n", true, 0, 0x8d502000,
       KX_UTOI_MSG_NO_TRANSLITDEF},
      {"no word dictionary", kBase, "[word1]\nx\ty\n", true, 0, 0x8d50210a, KX_UTOI_MSG_NO_WORD_DICT},
      {"no implementation", kBase, "[word]\nx\ty\n", false, 0, 0x8d502000, KX_UTOI_MSG_NO_IMPLEMENTATION},
      {"Init fails", kBase, "[word]\nx\ty\n", true, 0x8c20200a, 0x8c20200a, KX_UTOI_MSG_INIT_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TestHeap *heap = nullptr;
    {
      OpenRig o(c.fecfg, c.more);
      heap = &o.rig.heap;
      // Has to be set before the open, because Init runs inside it.
      o.impl.initResult = c.initResult;
      EXPECT_EQ(o.Open(c.withImpl), c.expected);
      EXPECT_EQ(o.normaliser, nullptr);
      EXPECT_EQ(o.Publics(c.message), 1);
      EXPECT_EQ(o.impl.ends, 0);
    }
    (void)heap;
  }
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  // With no place to return the object, the open is refused with 0x8d502007 although every other
  // argument is missing too.
  EXPECT_EQ(tts_kx_utoin_ObjOpen(rig.env.Handle(), nullptr, nullptr, KX_HSAFE{}, nullptr, KX_HSAFE{}, nullptr,
                                 KX_HSAFE{}, 1, 1, 1),
            0x8d502007u);
  EXPECT_EQ(tts_kx_utoin_ObjClose(nullptr), 0u);
}

// Makes the n-th allocation of ObjOpen fail for n = 1, 2, 3 and so on, until an open gets through.
// If the open made four allocations, passes 1 to 4 would fail and pass 5 would succeed and end the
// loop.
TEST(UtoinOpen, FaultSweep) {
  bool opened = false;
  long failures = 0;
  for (long n = 1; n < 100 && !opened; ++n) {
    SCOPED_TRACE(n);
    // Everything is built anew for each pass, so nothing left by one failed open can influence the
    // next.
    kxtest::ScriptedWparserImpl impl;
    Rig rig;
    kxtest::DctLkpShared service;
    kxtest::AddDctLkpFiles(rig.env.files, "[sys]\na\tb\n",
                           kBase + "versioninfo\t5.2.1\nuseppdomains\t1\n[word]\nx\ty\n");
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(service.Open(rig.env.Handle()), 0u);
    utoin *o = nullptr;
    // Armed after the environment and the service are open, so that just the allocations of
    // ObjOpen are counted, and disarmed right after it so that the teardown can allocate.
    rig.heap.FailAt(n);
    const TAMR_ERROR e = tts_kx_utoin_ObjOpen(rig.env.Handle(), &o, nullptr, KX_HSAFE{}, service.Table(),
                                              service.Handle(), impl.Table(), impl.Handle(), 512, 512, 1);
    rig.heap.FailAt(0);
    if (e == 0) {
      opened = true;
      EXPECT_EQ(impl.dict.lookupMode, 1);
      EXPECT_EQ(impl.transcoder, "gbk");
      EXPECT_EQ(tts_kx_utoin_ObjClose(o), 0u);
    } else {
      EXPECT_TRUE(tts_kx_err_Failed(e));
      EXPECT_EQ(o, nullptr);
      // No failed pass has reached Init, which means the open does all its allocating beforehand
      // and never has to undo an initialised implementation.
      EXPECT_EQ(impl.inits, 0);
      ++failures;
    }
    // The heap can be checked for leaks once the service and then the environment have given back
    // their own blocks; anything still live would belong to the failed or closed normaliser.
    EXPECT_EQ(service.Close(), 0u);
    rig.Close();
    EXPECT_EQ(rig.heap.LiveBlocks(), 0u);
  }
  // Guards against an empty sweep: the open must succeed within the 99 passes, and at least three
  // allocations must have failed before that.
  EXPECT_TRUE(opened);
  EXPECT_GE(failures, 3);
}

TEST(UtoinProcess, StartAndEnd) {
  OpenRig o(kBase);
  ASSERT_EQ(o.Open(), 0u);
  // Set after the open and before ProcessStart, so the checks below prove that these parameters
  // are read for each synthesis and not at open.
  ASSERT_EQ(o.rig.env.SetParam("langcode", "jpj"), 0u);
  ASSERT_EQ(o.rig.env.SetParam("asianasciispaceudctlookup", "1"), 0u);
  ASSERT_EQ(tts_kx_utoin_ProcessStart(o.normaliser), 0u);
  EXPECT_EQ(o.impl.starts, 1);
  EXPECT_STREQ(o.normaliser->langcode, "jpj");
  EXPECT_EQ(o.normaliser->wideSpaceLookup, 1u);
  EXPECT_EQ(o.normaliser->words.capacity, 10u);
  EXPECT_EQ(o.normaliser->byteDivisor, 2u);
  ASSERT_EQ(tts_kx_utoin_ProcessEnd(o.normaliser), 0u);
  EXPECT_EQ(o.impl.stops, 1);
  EXPECT_EQ(o.normaliser->langcode, nullptr);
  EXPECT_EQ(o.normaliser->words.entries, nullptr);
  // The implementation's failures are passed on; a failed end keeps what
  // it holds until the close.
  o.impl.startResult = 0x8c202007;
  // A start that fails must leave the object usable: the same object starts normally as soon as
  // the implementation agrees.
  EXPECT_EQ(tts_kx_utoin_ProcessStart(o.normaliser), 0x8c202007u);
  o.impl.startResult = 0;
  ASSERT_EQ(tts_kx_utoin_ProcessStart(o.normaliser), 0u);
  o.impl.endProcessResult = 0x8c202007;
  EXPECT_EQ(tts_kx_utoin_ProcessEnd(o.normaliser), 0x8c202007u);
  // The object is left in this half-ended state on purpose; the destructor of OpenRig then closes
  // it and expects success.
  EXPECT_NE(o.normaliser->langcode, nullptr);
}

// ---- User-dictionary lookup ----

TEST(UtoinLookup, ResultTypes) {
  // A three-byte mark. A result is pre-segmented only when text stands between two marks: the nine
  // bytes of mark, "abc", mark become the five bytes 0x10, "abc", 0x11. Two marks alone, six
  // bytes, or one mark with "ab" stay plain orthographic text. In the expected string the literal
  // is split after \x10 because a hex escape would otherwise swallow the letters "abc".
  const std::string mark = "\x11/>";
  struct Case {
    const char *name;
    std::string word;
    TAMR_U16 limit;
    TAMR_U32 type;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"orthographic", "ortho", 16, 2, "Q"},
      {"phonetic", "phon", 16, 43, "a b"},
      {"pre-segmented", "seg", 16, 16,
       "\x10"
       "abc\x11"},
      {"marks, 6 bytes in all", "six", 16, 2, mark + mark},
      {"a mark and two letters", "five", 16, 2, mark + "ab"},
      {"not found", "none", 16, 0, ""},
      {"longer than the limit", "ortho", 4, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::ScriptedUdwl udwl;
    // Entries added with 4 come back as type 2, or 16 when enclosed in marks; the one added with 1
    // comes back as type 43.
    udwl.Add("ortho", 4, "Q");
    udwl.Add("phon", 1, "a b");
    udwl.Add("seg", 4, mark + "abc" + mark);
    udwl.Add("six", 4, mark + mark);
    udwl.Add("five", 4, mark + "ab");
    std::vector<char> word(c.word.begin(), c.word.end()), result(64, 'z');
    // The lookup terminates the word in place, so the buffer needs one writable byte beyond the
    // word's length.
    word.push_back('#');  // overwritten by the terminator
    // The type starts at 99 and the result buffer is full of 'z', so neither the 0 of a miss nor
    // the terminator after the result can be there by chance.
    UtoiLookup l{word.data(), (TAMR_U16)c.word.size(), 99, result.data(), 0};
    // Starts non-null to show that the lookup resets the language even when it finds nothing or
    // never asks the dictionary.
    const char *language = "stale";
    EXPECT_EQ(tts_kx_utoin_LookUpUdctWord(udwl.Table(), udwl.Handle(), &l, 0, c.limit, 32, &language), 0u);
    EXPECT_EQ(l.resultType, c.type);
    EXPECT_EQ(language, nullptr);
    if (c.type != 0) {
      EXPECT_EQ(std::string(l.result, l.resultLen), c.result);
      EXPECT_EQ(l.result[l.resultLen], 0);
      ASSERT_EQ(udwl.calls.size(), 1u);
      EXPECT_EQ(udwl.calls[0].variants, 0u);
      EXPECT_EQ(udwl.calls[0].room, 32u);
    }
    // A word over the limit, here five bytes against 4, is turned away before the dictionary is
    // called.
    if (c.limit < c.word.size()) {
      EXPECT_TRUE(udwl.calls.empty());
    }
  }
}

// ---- Region editing ----

struct EditCase {
  const char *name;
  // Markers are written as type, "i" if internal, "@" reference position "+" length, ">" current
  // position ":" length, "=" argument. So "7i@1+3>1:3=2" is an internal marker of type 7 whose
  // reference and current spans both cover three bytes from 1, with argument 2. A current length
  // left out is 0.
  std::string text, markers;
  // Index of the marker the editors start on; in these cases 1, the region marker behind the SYNC
  // marker.
  TAMR_U32 cursor;
  std::string scratch;
  std::string expected;  // Rig::State
};

// Replacing "abc" at 1 with "abXY" keeps "ab", so the marker at 2 stays put, while the one at 4,
// the region's end, moves by 4 - 3 = 1 to 5. With "aXcd" only "a" is shared and the marker at 2
// ends at 3. With nothing to insert, the region remains with length 0 and the marker at 4 falls
// back to 1. Reference spans never change, and the SYNC marker keeps its length of 5.
TEST(UtoinEdit, ReplaceCurrentRegionKeepsTheCommonPrefix) {
  const std::vector<EditCase> cases = {
      {"common prefix of two bytes", "xabcy", "16384@0+5>0:5 7i@1+3>1:3=2 5@2+0>2 5@4+0>4", 1, "abXY",
       "xabXYy | 16384@0+5>0:5 7i@1+3>1:4=2 5@2+0>2 5@4+0>5"},
      {"first bytes differ", "xabcy", "16384@0+5>0:5 7i@1+3>1:3=2 5@2+0>2 5@4+0>4", 1, "aXcd",
       "xaXcdy | 16384@0+5>0:5 7i@1+3>1:4=2 5@2+0>3 5@4+0>5"},
      {"empty replacement", "xabcy", "16384@0+5>0:5 7i@1+3>1:3=2 5@4+0>4", 1, "",
       "xy | 16384@0+5>0:5 7i@1+3>1=2 5@4+0>1"},
  };
  for (const EditCase &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    rig.SetScratch(c.scratch);
    ASSERT_EQ(rig.OpenEditors((TAMR_S32)c.cursor), 0u);
    EXPECT_EQ(utoin_ReplaceCurrentRegion(rig.text, rig.marks, rig.scratch, nullptr, nullptr), 0u);
    EXPECT_EQ(rig.State(), c.expected);
    // The replacement text is used up by the call, so the scratch block has to be filled again
    // before another replacement.
    EXPECT_EQ(rig.Scratch(), "");
  }
  // With a language, a SET_LANG marker goes before the region, which stays
  // current.
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.Fill("xabcy", "16384@0+5>0:5 7i@1+3>1:3=2"), 0u);
  rig.SetScratch("Z");
  ASSERT_EQ(rig.OpenEditors(1), 0u);
  // The language is cut to its first three letters, "zho". The new marker takes index 1 and pushes
  // the region to 2, and the cursor moves along with it.
  EXPECT_EQ(utoin_ReplaceCurrentRegion(rig.text, rig.marks, rig.scratch, rig.container, "zhongwen"), 0u);
  EXPECT_EQ(rig.State(), "xZy | 16384@0+5>0:5 36@1+0>1='zho' 7i@1+3>1:1=2");
  EXPECT_EQ(rig.Cursor(), 2u);
}

TEST(UtoinEdit, IncrReplaceCurrentRegion) {
  // In an entry the first number is an offset in the old region and the fourth its offset in the
  // replacement: old offset 2 goes to new offset 3.
  WordAlignEntry entries[] = {{0, 0, 0, 0, 0}, {2, 0, 0, 3, 0}};
  const WordAlignList aligned{entries, 2, 2, 0, 1};
  // The lists differ only in their last two numbers. The map is applied with 0 and 1; 1 in the
  // first place marks it unaligned, 0 in the second disables it, and either way the result is the
  // same as with no map.
  const WordAlignList unaligned{entries, 2, 2, 1, 1};
  const WordAlignList disabled{entries, 2, 2, 0, 0};
  struct Case {
    const char *name;
    const WordAlignList *map;
    std::string markers;
    TAMR_U32 cursor;
    std::string expected;
  };
  // Text "xabcy", region "abc" replaced by the five bytes "AA-BB".
  const std::vector<Case> cases = {
      {"no map: inside to start + 1", nullptr, "16384@0+5>0:5 7i@1+3>1:3=2 5@2+0>2 5@3+0>3 5@4+0>4", 1,
       "16384@0+5>0:5 7i@1+3>1:5=2 5@2+0>2 5@3+0>2 5@4+0>6"},
      {"aligned map: the last entry at or before", &aligned,
       "16384@0+5>0:5 7i@1+3>1:3=2 5@2+0>2 5@3+0>3 5@4+0>4", 1,
       "16384@0+5>0:5 7i@1+3>1:5=2 5@2+0>2 5@3+0>5 5@4+0>6"},
      {"unaligned map ignored", &unaligned, "16384@0+5>0:5 7i@1+3>1:3=2 5@3+0>3", 1,
       "16384@0+5>0:5 7i@1+3>1:5=2 5@3+0>2"},
      {"disabled map ignored", &disabled, "16384@0+5>0:5 7i@1+3>1:3=2 5@3+0>3", 1,
       "16384@0+5>0:5 7i@1+3>1:5=2 5@3+0>2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.Fill("xabcy", c.markers), 0u);
    rig.SetScratch("AA-BB");
    ASSERT_EQ(rig.OpenEditors((TAMR_S32)c.cursor), 0u);
    EXPECT_EQ(tts_kx_utoin_IncrReplaceCurrentRegion(rig.text, rig.marks, rig.scratch, 0, c.map), 0u);
    EXPECT_EQ(rig.Text(), "xAA-BBy");
    EXPECT_EQ(rig.Markers(), c.expected);
    EXPECT_EQ(rig.Scratch(), "");
  }
  // A region at the very start of the text: inside markers go exactly to
  // its start, and so does an aligned entry at offset 0.
  for (const WordAlignList *map : {(const WordAlignList *)nullptr, &aligned}) {
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    // The marker at 3 is not inside the region but at its end, so with or without the map it
    // simply moves by the two bytes gained, to 5.
    ASSERT_EQ(rig.Fill("abcy", "16384@0+4>0:4 7i@0+3>0:3=2 5@1+0>1 5@3+0>3"), 0u);
    rig.SetScratch("AA-BB");
    ASSERT_EQ(rig.OpenEditors(1), 0u);
    EXPECT_EQ(tts_kx_utoin_IncrReplaceCurrentRegion(rig.text, rig.marks, rig.scratch, 0, map), 0u);
    EXPECT_EQ(rig.Markers(), "16384@0+4>0:4 7i@0+3>0:5=2 5@1+0>0 5@3+0>5");
  }
  EXPECT_EQ(tts_kx_utoin_IncrReplaceCurrentRegion(nullptr, nullptr, nullptr, 0, nullptr), 0x8d502007u);
}

// Removing three bytes shortens the spans of markers inside the region by three, but not below
// zero: length 5 becomes 2 and length 2 becomes 0. Both markers move to the region's start at 1,
// and the one at 4 moves back by three to the same place. The region marker itself stays, with
// length 0.
TEST(UtoinEdit, RemoveRegion) {
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.Fill("xabcy", "16384@0+5>0:5 7i@1+3>1:3=2 5@2+0>2:2 5@2+0>2:5 5@4+0>4"), 0u);
  ASSERT_EQ(rig.OpenEditors(1), 0u);
  EXPECT_EQ(utoin_RemoveRegion(rig.text, rig.marks), 0u);
  EXPECT_EQ(rig.State(), "xy | 16384@0+5>0:5 7i@1+3>1=2 5@2+0>1 5@2+0>1:2 5@4+0>1");
}

// Mode 0 edits the text as a whole and also corrects the SYNC length, 7 to 5 when "ABC" becomes
// "Q"; mode 1 works within the region under the cursor and leaves the SYNC length alone. If the
// result type differs from the region's, the region is split around the word, otherwise it just
// grows.
TEST(UtoinEdit, ReplaceWord) {
  struct Case {
    const char *name;
    std::string text, markers;
    TAMR_U32 cursor;
    // Byte position of the word. The regions in these cases start at 0, so it is the same whether
    // counted from the text or from the region.
    TAMR_U16 u;
    std::string word, result;
    TAMR_U32 type, mode;
    const char *language;
    std::string expected;
    // Shows where scanning would go on: after a split the cursor is on the rest region if there is
    // one, otherwise still on the region before the word. A language marker put in front of the
    // region moves it up by one.
    TAMR_U32 cursorAfter;
  };
  // Splitting "aaWWbb" for a five-byte word of type 43 gives regions of 2, 5 and 2 bytes at 0, 2
  // and 7. A word at either edge leaves no empty region there. A marker of type 998 repeating the
  // region's span is added for type 16 and for a word of the region's own type, but not for type
  // 43. Inside the region the language marker goes to the word's position; at its start it goes
  // before the region.
  const std::vector<Case> cases = {
      {"mode 0: the whole text", "xxABCyy", "16384@0+7>0:7 5@2+0>2 5@3+0>3 5@5+0>5", 1, 2, "ABC", "Q", 2, 0,
       nullptr, "xxQyy | 16384@0+7>0:5 5@2+0>2 5@3+0>2 5@5+0>3", 1},
      {"inside the region: word region, rest region", "aaWWbb", "16384@0+6>0:6 7i@0+6>0:6=3", 1, 2, "WW",
       "p q r", 43, 1, nullptr, "aap q rbb | 16384@0+6>0:6 7i@0+2>0:2=3 7i@2+2>2:5=43 7i@4+2>7:2=3", 3},
      {"at the region start, pre-segmented", "WWbb", "16384@0+4>0:4 7i@0+4>0:4=3", 1, 0, "WW", "\x10w\x11",
       16, 1, nullptr,
       "\x10w\x11"
       "bb | 16384@0+4>0:4 7i@0+2>0:3=16 998i@0+2>0:3=16 7i@2+2>3:2=3",
       3},
      {"word reaching the region end", "aaWW", "16384@0+4>0:4 7i@0+4>0:4=3", 1, 2, "WW", "pq", 43, 1, nullptr,
       "aapq | 16384@0+4>0:4 7i@0+2>0:2=3 7i@2+2>2:2=43", 1},
      {"same type: a reference only", "aaWWbb", "16384@0+6>0:6 7i@0+6>0:6=3", 1, 2, "WW", "vvv", 3, 1,
       nullptr, "aavvvbb | 16384@0+6>0:6 7i@0+6>0:7=3 998i@0+6>0:7=3", 1},
      {"with a language, inside the region", "aaWWbb", "16384@0+6>0:6 7i@0+6>0:6=3", 1, 2, "WW", "vvv", 3, 1,
       "zhoX", "aavvvbb | 16384@0+6>0:6 7i@0+6>0:7=3 998i@0+6>0:7=3 36@2+0>2='zho'", 1},
      {"with a language, at the region start", "WWbb", "16384@0+4>0:4 7i@0+4>0:4=3", 1, 0, "WW", "v", 3, 1,
       "eng", "vbb | 16384@0+4>0:4 36@0+0>0='eng' 7i@0+4>0:3=3 998i@0+4>0:3=3", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    ASSERT_EQ(rig.OpenEditors((TAMR_S32)c.cursor), 0u);
    std::string word = c.word, result = c.result;
    UtoiLookup l{word.data(), (TAMR_U16)word.size(), c.type, result.data(), (TAMR_U16)result.size()};
    EXPECT_EQ(tts_kx_utoin_ReplaceWord(rig.text, rig.marks, c.u, &l, c.mode, rig.container, c.language), 0u);
    EXPECT_EQ(rig.State(), c.expected);
    EXPECT_EQ(rig.Cursor(), c.cursorAfter);
  }
  // Mode 1 needs a region under the cursor.
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.Fill("ab", "16384@0+2>0:2 5@0+0>0"), 0u);
  ASSERT_EQ(rig.OpenEditors(1), 0u);
  std::string w = "a", r = "b";
  UtoiLookup l{w.data(), 1, 2, r.data(), 1};
  // The cursor is on a marker of type 5 here, so the call is refused before the text is touched.
  EXPECT_EQ(tts_kx_utoin_ReplaceWord(rig.text, rig.marks, 0, &l, 1, rig.container, nullptr), 0x8d502007u);
  EXPECT_EQ(rig.Text(), "ab");
}

TEST(UtoinEdit, ArgumentPoolAndOffsets) {
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  // Puts "spell" and "zho" into the argument pool, so the pool already has one string to be found
  // again and one that merely shares a beginning.
  ASSERT_EQ(rig.Fill("ab", "16384@0+2>0:2 21@0+0>0='spell' 36@0+0>0='zho'"), 0u);
  DatacBlockView *pool = nullptr;
  ASSERT_EQ(tts_kx_datac_RequestBlock(rig.container, WORDPAR_POOL_BLOCK, 1, &pool), 0u);
  const TAMR_U32 before = pool->u16Length;
  TAMR_U32 zho = 99, eng = 99, again = 99, spe = 99;
  EXPECT_EQ(addOrGetTNArgStr(pool, "zho", &zho, rig.container), 0u);
  EXPECT_EQ(pool->u16Length, before);                                 // reused
  EXPECT_EQ(addOrGetTNArgStr(pool, "spe", &spe, rig.container), 0u);  // a prefix of "spell" is no match
  // A new string is appended where the used part of the pool ended, so its offset equals the old
  // length.
  EXPECT_EQ(spe, before);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(addOrGetTNArgStr(pool, ("lang" + std::to_string(i)).c_str(), &eng, rig.container), 0u);
  EXPECT_EQ(addOrGetTNArgStr(pool, "lang3", &again, rig.container), 0u);
  // Strings are reached as offsets from the buffer pointer read now; a pointer taken before the
  // additions might not survive the pool growing. `eng` was overwritten on each pass and so names
  // the last string, "lang7".
  EXPECT_EQ(std::string(static_cast<const char *>(pool->pBuffer) + zho), "zho");
  EXPECT_EQ(std::string(static_cast<const char *>(pool->pBuffer) + again), "lang3");
  EXPECT_EQ(std::string(static_cast<const char *>(pool->pBuffer) + eng), "lang7");

  IntMarkerT *m = rig.Marker(1);
  // The count is in pairs of numbers: growing by 2 and then by 1 gives 3 pairs, or 6 numbers, of
  // which index 5 is the last. Values already written are kept and added ones are zero.
  ASSERT_EQ(growOffsets(rig.env.Record(), m, 2), 0u);
  EXPECT_EQ(m->offsetCount, 2u);
  m->offsets[0] = 7;
  ASSERT_EQ(growOffsets(rig.env.Record(), m, 1), 0u);
  EXPECT_EQ(m->offsetCount, 3u);
  EXPECT_EQ(m->offsets[0], 7u);
  EXPECT_EQ(m->offsets[5], 0u);
}

// ---- Trace ----

std::vector<std::string> PpLines(const Rig &rig) {
  // Keeps only the level 5 lines of module "PP", in log order, so other log output cannot disturb
  // the exact comparisons below.
  std::vector<std::string> lines;
  for (const auto &t : rig.env.log.Texts())
    if (t.module == "PP" && t.level == 5) lines.push_back(t.text);
  return lines;
}

// Fixes the exact wording of the trace. A type 7 marker is named after its argument, 43 giving
// UTOI_PHONEMEMARKER and the unknown 99 giving UTOI_UNDEF. A multiword marker prints its argument,
// or 0 if it has none, and the forty letters of the long string argument are cut to 31.
TEST(UtoiTrace, Lines) {
  Rig rig(5);
  ASSERT_EQ(rig.Open(), 0u);
  const std::string longExt(40, 'e');
  ASSERT_EQ(rig.Fill("ab", "16384@0+2>0:2 7i@0+2>0:2=43 7@0+0>0=99 32@1+0>1=1 32@2+0>2 5@2+0>2[" + longExt +
                               "/0] 998i@0+2>0:2=43"),
            0u);
  ASSERT_EQ(growOffsets(rig.env.Record(), rig.Marker(1), 2), 0u);
  // Numbers 2 and 3 form the second pair, printed as "Offsets[1] 4,5"; the untouched first pair
  // prints as zeros.
  rig.Marker(1)->offsets[2] = 4;
  rig.Marker(1)->offsets[3] = 5;
  ASSERT_EQ(rig.OpenEditors(), 0u);
  EXPECT_EQ(tts_kx_UTOITrace(1, rig.env.Record(), rig.text, rig.marks, "LABEL"), 0u);
  const std::vector<std::string> expected = {
      "[UTOI] (LABEL) len=2 (WZ_U8 *) \"ab\"",
      "[UTOI] Marker[0] [type=16384 MARKER_SYNC]  Ref (0,2) Cur(0,2) ",
      "[UTOI] Marker[1] [INT] [type=    7 UTOI_PHONEMEMARKER]  Ref (0,2) Cur(0,2) ",
      "[UTOI] Offsets[0] 0,0",
      "[UTOI] Offsets[1] 4,5",
      "[UTOI] Marker[2] [type=    7 UTOI_UNDEF]  Ref (0,0) Cur(0,0) ",
      "[UTOI] Marker[3] [type=   32 MARKER_MULTIWORD]  Ref (1,0) Cur(1,0) 1",
      "[UTOI] Marker[4] [type=   32 MARKER_MULTIWORD]  Ref (2,0) Cur(2,0) 0",
      "[UTOI] Marker[5] [type=    5 " + std::string(tts_kx_getMarkerString(5)) + "]  Ref (2,0) Cur(2,0) " +
          std::string(31, 'e'),
      "[UTOI] Marker[6] [INT] [type=  998 " + std::string(tts_kx_getMarkerString(998)) +
          "]  Ref (0,2) Cur(0,2) ",
  };
  EXPECT_EQ(PpLines(rig), expected);

  rig.env.log.Clear();
  rig.SetScratch("xyz");
  EXPECT_EQ(tts_kx_UTOISubTrace(1, rig.env.Record(), rig.scratch, "SUBLABEL"), 0u);
  EXPECT_EQ(PpLines(rig), std::vector<std::string>{"[UTOI] SUB (SUBLABEL) len=3 (WZ_U8 *) \"xyz\""});

  // Flag 0: nothing read, nothing printed.
  rig.env.log.Clear();
  EXPECT_EQ(tts_kx_UTOITrace(0, nullptr, nullptr, nullptr, "X"), 0u);
  EXPECT_EQ(tts_kx_UTOISubTrace(0, nullptr, nullptr, "X"), 0u);
  EXPECT_TRUE(PpLines(rig).empty());

  // No memory for the copy: nothing printed.
  rig.heap.FailAt(1);
  EXPECT_EQ(tts_kx_UTOITrace(1, rig.env.Record(), rig.text, rig.marks, "LABEL"), 0x8d50200au);
  EXPECT_TRUE(PpLines(rig).empty());
}

// Even an empty text goes through every pass of the scan, so the labels, one printed before each
// pass, show the order in which the passes run.
TEST(UtoiTrace, EmptyTextAndScanLabels) {
  Rig rig(5);
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.Fill("", "16384@0+0>0"), 0u);
  EXPECT_EQ(rig.Scan(nullptr, 1), 0u);
  const std::vector<std::string> lines = PpLines(rig);
  std::vector<std::string> labels;
  // Only the heading line of each trace contains "len=", so this drops the marker lines and leaves
  // the labels.
  for (const std::string &l : lines)
    if (l.find("len=") != std::string::npos) labels.push_back(l);
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "[UTOI] (BEFORE utois_ScanTaggedText) len=0 (WZ_U8 *) \"\"",
                        "[UTOI] (BEFORE utois_ScanTextForSpell) len=0 (WZ_U8 *) \"\"",
                        "[UTOI] (BEFORE utois_ScanTextForMWRegions) len=0 (WZ_U8 *) \"\"",
                        "[UTOI] (BEFORE utois_ScanUntaggedText) len=0 (WZ_U8 *) \"\"",
                        "[UTOI] (BEFORE utois_MarkUnknownRegions) len=0 (WZ_U8 *) \"\"",
                        "[UTOI] (BEFORE utois_AlignMarkers) len=0 (WZ_U8 *) \"\"",
                    }));
  EXPECT_EQ(lines.size(), 6u * 2 + 1);  // each label with the SYNC line; the undefined region before the last
  EXPECT_EQ(std::string(tts_kx_getUTOIMarkerString(44)), "UTOI_ORTH_SPELL_ALHPANUMERIC");
  EXPECT_EQ(std::string(tts_kx_getUTOIMarkerString(9)), "UTOI_UNDEF");
}

}  // namespace
