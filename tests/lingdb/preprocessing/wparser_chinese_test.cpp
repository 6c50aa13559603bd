// The Chinese word-parser implementations over compiled dictionaries: the
// operation tables and handle checks, the dictionary lookups, maximum
// matching and the word graph on one region of the word parser's blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dctlkp_env.h"
#include "frontend/wordparsers/wp_chinese.h"
#include "platform/safeh.h"
#include "test_install.h"
#include "utoi_fixture.h"

namespace {

// 中 U+4E2D, 国 U+56FD, 人 U+4EBA, 丁 U+4E01 (no entry anywhere).
const std::string ZH = "\xe4\xb8\xad", GUO = "\xe5\x9b\xbd", REN = "\xe4\xba\xba", DING = "\xe4\xb8\x81";

const std::string kDict = "[word]\n" + ZH + GUO + "\tzhong1guo2|\n" + ZH + GUO + REN + "\tzhong1guo2ren2|\n" +
                          "[char]\n" + ZH + "\tzhong1\n" + GUO + "\tguo2\n" + REN + "\tren2\n";

struct Cn {
  explicit Cn(const std::string &source = kDict, bool dag = false) : dag(dag) {
    kxtest::AddDctLkpFiles(rig.env.files, "[sys]\na\tb\n", source);
  }
  ~Cn() { Close(); }
  TAMR_ERROR Open(const char *maxLen = nullptr, TAMR_U16 wordDicts = 1) {
    TAMR_ERROR e = OpenEnv(maxLen);
    return e != 0 ? e : OpenImpl(wordDicts);
  }
  TAMR_ERROR OpenEnv(const char *maxLen) {
    TAMR_ERROR e = rig.Open();
    if (e == 0 && maxLen != nullptr) e = rig.env.SetParam("maxdctwordlen", maxLen);
    if (e == 0) e = service.Open(rig.env.Handle());
    return e;
  }
  TAMR_ERROR OpenImpl(TAMR_U16 wordDicts = 1) {
    TAMR_ERROR e = 0;
    const void *t = nullptr;
    if (e == 0)
      e = dag ? tts_kx_wparserDag_GetInterface(1, &t) : tts_kx_wparserDctMaxWords_GetInterface(1, &t);
    impl = static_cast<const IWparserImpl *>(t);
    dict = WparserDictRecord{service.Table(), service.Handle(), wordDicts, 0, 0};
    if (e == 0) openResult = impl->ObjOpen(KX_HSAFE{}, rig.env.Handle(), &h);
    if (e == 0) e = openResult;
    if (e == 0) e = impl->Init(h, &dict, "xlit23", "win936", useDomains, "");
    return e;
  }
  void Close() {
    if (impl != nullptr && h.pHandleData != nullptr) {
      EXPECT_EQ(impl->ObjClose(h), 0u);
    }
    h = KX_HSAFE{};
    if (words.entries != nullptr) tts_kx_heap_Free(rig.heap.Engine(), words.entries);
    words = WordAlignList{};
    service.Close();
    rig.Close();
  }
  WparserChinese *Obj() { return static_cast<WparserChinese *>(h.pHandleData); }

  // The whole text as one region (marker 1); the normalised text, the
  // argument strings appended to the pool ('/' between them).
  TAMR_ERROR Run(const std::string &text, TAMR_U32 wordMode = 1, int markerLen = -1) {
    return utoitest::NormalizeWhole(rig, impl, h, text, wordMode, markerLen, "", &words, &inserted, &args);
  }
  std::string Words() {
    std::string s;
    for (TAMR_U32 i = 0; i < words.count; ++i)
      s += std::to_string(words.entries[i].origWordPos) + (words.entries[i].bDeleted ? "d" : "") + ">" +
           std::to_string(words.entries[i].newPos) + " ";
    return s;
  }
  bool Logged(const std::string &text) {
    for (const auto &t : rig.env.log.Texts())
      if (t.text.find(text) != std::string::npos) return true;
    return false;
  }

  bool dag;
  utoitest::Rig rig{5};
  kxtest::DctLkpShared service;
  const IWparserImpl *impl = nullptr;
  WparserDictRecord dict{};
  KX_HSAFE h{};
  TAMR_ERROR openResult = 0;
  TAMR_S32 useDomains = 0;
  WordAlignList words{};
  TAMR_U16 inserted = 0;
  std::string args;
};

std::string B(const std::string &s) { return "\x10" + s + "\x11"; }

TEST(WparserChinese, InterfaceVersions) {
  for (auto get : {&tts_kx_wparserDctMaxWords_GetInterface, &tts_kx_wparserDag_GetInterface}) {
    const void *t0 = nullptr, *t1 = nullptr, *t2 = &t0;
    EXPECT_EQ(get(0, &t0), 0u);
    EXPECT_EQ(get(1, &t1), 0u);
    EXPECT_EQ(get(0x100, &t1), 0u);  // only the low byte counts
    EXPECT_NE(t0, nullptr);
    EXPECT_EQ(t0, t1);
    EXPECT_EQ(get(2, &t2), 0x8c202001u);
    EXPECT_EQ(t2, nullptr);
    const auto *impl = static_cast<const IWparserImpl *>(t0);
    EXPECT_EQ(impl->ClassOpen, nullptr);
    EXPECT_EQ(impl->ClassClose, nullptr);
  }
  const void *a = nullptr, *b = nullptr;
  tts_kx_wparserDctMaxWords_GetInterface(1, &a);
  tts_kx_wparserDag_GetInterface(1, &b);
  EXPECT_NE(a, b);
}

TEST(WparserChinese, WrongHandleRefusedBySlotsBeforeLogging) {
  for (bool dag : {false, true}) {
    Cn c(kDict, dag);
    ASSERT_EQ(c.Open(), 0u);
    KX_HSAFE bad = c.h;
    bad.u32Check = 1;
    const size_t logged = c.rig.env.log.Texts().size();
    const IWparserImpl *i = c.impl;
    char *res = nullptr;
    TAMR_U16 ins = 0;
    const TAMR_ERROR want = 0x81706008;
    EXPECT_EQ(i->ObjClose(bad), want);
    EXPECT_EQ(i->ObjReopen(bad), want);
    EXPECT_EQ(i->Init(bad, &c.dict, "", "", 0, ""), want);
    EXPECT_EQ(i->Normalize(bad, "x", 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &ins, 1, nullptr, nullptr),
              want);
    EXPECT_EQ(i->Spell(bad, "x", 1, 1, nullptr, nullptr, nullptr, 0, &ins, 0), want);
    EXPECT_EQ(i->Latin(bad, "x", 1, &res), want);
    EXPECT_EQ(i->End(bad), want);
    EXPECT_EQ(i->ProcessStart(bad), want);
    EXPECT_EQ(i->ProcessEnd(bad), want);
    EXPECT_EQ(i->End(KX_HSAFE{}), want);
    EXPECT_EQ(c.rig.env.log.Texts().size(), logged);
    EXPECT_EQ(i->ObjOpen(KX_HSAFE{}, c.rig.env.Handle(), nullptr), 0x8c202007u);
  }
}

TEST(WparserChinese, OpenCloseReopenTraces) {
  for (bool dag : {false, true}) {
    const std::string p = dag ? "WPARSER_IMPL DAG " : "WPARSER_IMPL ";
    Cn c(kDict, dag);
    ASSERT_EQ(c.Open(), 0u);
    EXPECT_EQ(c.Obj()->maxWordLen, 7);
    EXPECT_TRUE(c.Logged(p + "ObjOpen: Begin"));
    EXPECT_TRUE(c.Logged(p + "ObjOpen: End (0)"));
    ASSERT_EQ(c.rig.env.SetParam("maxdctwordlen", "3"), 0u);
    EXPECT_EQ(c.impl->ObjReopen(c.h), 0u);
    EXPECT_EQ(c.Obj()->maxWordLen, 3);
    EXPECT_TRUE(c.Logged(p + "ObjReopen : Begin"));
    EXPECT_TRUE(c.Logged(p + "ObjReopen : End (0)"));
    EXPECT_EQ(c.impl->ProcessStart(c.h), 0u);
    EXPECT_EQ(c.impl->ProcessEnd(c.h), 0u);
    EXPECT_EQ(c.impl->End(c.h), 0u);
    EXPECT_EQ(c.impl->ObjClose(c.h), 0u);
    c.h = KX_HSAFE{};
    EXPECT_TRUE(c.Logged(p + "ObjClose : Begin"));
    EXPECT_TRUE(c.Logged(p + "ObjClose : End (0)"));
    for (const auto &t : c.rig.env.log.Texts())
      if (t.text.find("WPARSER_IMPL") == 0) {
        EXPECT_EQ(t.module, "WPARSER_IMPL");
      }
  }
}

// An unusable length falls back to 7 with a log line instead of leaving 0,
// which would empty every region.
TEST(WparserChinese, MaxWordLengthParameter) {
  struct Case {
    const char *value;
    TAMR_U16 want;
    bool logged;
  } cases[] = {{nullptr, 7, false}, {"1", 1, false}, {"255", 255, false}, {"12abc", 12, false},
               {"0", 7, true},      {"256", 7, true}, {"abc", 7, true},    {"", 7, true}};
  for (const Case &k : cases) {
    for (bool dag : {false, true}) {
      Cn c(kDict, dag);
      ASSERT_EQ(c.Open(k.value), 0u) << (k.value ? k.value : "absent");
      EXPECT_EQ(c.openResult, 0u);
      EXPECT_EQ(c.Obj()->maxWordLen, k.want) << (k.value ? k.value : "absent");
      EXPECT_EQ(c.Logged("maxdctwordlen"), k.logged);
    }
  }
}

TEST(WparserChinese, DomainChoiceOfWordValues) {
  char *none[] = {nullptr};
  char v1[] = "a|x,y", v2[] = "b|", v3[] = "c|normal", v4[] = "plain", v5[] = "d|";
  char *list1[] = {v1, v2, v3};
  char *list2[] = {v4, v1};
  char *list3[] = {v1, v3};
  char *list4[] = {v5, v4};
  struct Case {
    TAMR_U16 count;
    char **values;
    const char *domain;
    std::string want;
  } cases[] = {
      {0, none, "normal", ""},    // empty list
      {3, list1, "normal", "b"},  // empty domain list matches "normal" at once
      {3, list1, "y", "a"},       // found in a comma list
      {3, list1, "z", "b"},       // nothing matches: first with empty list
      {3, list1, "", "b"},        // the empty domain takes empty lists only
      {2, list3, "z", ""},        // no empty list either
      {2, list3, "normal", "c"},  // "normal" named in a list
      {2, list2, "x", "plain"},   // a value without separator ends the search
      {2, list4, "q", "d"},       // ... with the first value's output
  };
  for (const Case &k : cases) {
    char out[16];
    TAMR_U16 n = 99;
    tts_kx_getDictSolution(k.count, k.values, '|', out, sizeof out, &n, k.domain);
    EXPECT_EQ(std::string(out, n), k.want) << k.domain;
  }
}

TEST(WparserChinese, CharFieldsAndAlternativeRules) {
  const std::string src = "[char]\nA\tout1|alt1|0\nA\tout2|alt2|1\nB\tbo|ba\nC\tco||1|math\nC\tcn\nD\tdo|da|0|math\n"
                          "D\tdn\nE\t#65\n";
  Cn c(src);
  ASSERT_EQ(c.Open(), 0u);
  struct Case {
    const char *key;
    TAMR_S32 useAlt, rule;
    const char *domain;
    std::string want;
  } cases[] = {
      {"A", 0, 0, "normal", "out1"}, {"A", 1, 0, "normal", "alt1"},
      {"A", 1, 1, "normal", "alt2"},  // flag 0 forbids, the next value goes on
      {"B", 1, 1, "normal", "ba"},    // flag absent allows
      {"C", 1, 0, "math", "co"},      // empty alternative: the output
      {"C", 0, 0, "normal", "cn"},    // a list without "normal" is skipped
      {"D", 1, 1, "math", ""},        // selected by its list, rule forbids: ends
      {"D", 0, 0, "other", ""},       {"Z", 0, 0, "normal", ""},
  };
  for (const Case &k : cases) {
    char out[64] = "";
    TAMR_U16 n = 0;
    ASSERT_EQ(tts_kx_sysdct_char_LookUp(&c.dict, k.key, out, sizeof out, &n, k.useAlt, k.rule, k.domain), 0u);
    EXPECT_EQ(std::string(out, n), k.want) << k.key << k.useAlt << k.rule << k.domain;
  }
  DctWord w;
  ASSERT_EQ(tts_kx_wordm_sysdct_Lookup_Chinese(&c.dict, "E", 1, &w, 7, "normal"), 0u);
  EXPECT_EQ(w.type, 2);
  EXPECT_EQ(w.cbPron, 1);
  EXPECT_EQ(w.pron[0], 0x41);
  EXPECT_EQ(tts_kx_wordm_sysdct_Lookup_Chinese(nullptr, "E", 1, &w, 7, "normal"), 0x8d502007u);
  EXPECT_EQ(tts_kx_wordm_sysdct_CharLookup_Chinese(&c.dict, nullptr, 1, &w, 7, 0, "normal"), 0x8d502007u);
}

TEST(WparserChinese, LongestMatchAndWordDictionaries) {
  // "word0" and "word1": the second asked when the first has nothing.
  std::string src = "[word0]\n" + ZH + GUO + "\ta|\n[word1]\n" + ZH + GUO + REN + "\tb|\n" + REN + REN + "\tc|\n[char]\n" +
                    ZH + "\tzhong1\n";
  // 22 characters of 3 bytes: a 64-byte candidate holds 21.
  std::string longWord;
  for (int i = 0; i < 21; ++i) longWord += REN;
  src += "[word]\n" + longWord + "\tlong|\n" + longWord + REN + "\ttoolong|\n";
  Cn c(src);
  ASSERT_EQ(c.Open(nullptr, 2), 0u);
  DctWord w;
  const std::string t = ZH + GUO + REN;
  ASSERT_EQ(tts_kx_wordm_sysdct_Lookup_Chinese(&c.dict, t.c_str(), t.size(), &w, 7, "normal"), 0u);
  EXPECT_EQ(std::string(w.pron), "b");  // the longest candidate any sub-dictionary holds
  EXPECT_EQ(w.cbOrth, 9);
  const std::string zg = ZH + GUO;
  ASSERT_EQ(tts_kx_wordm_sysdct_Lookup_Chinese(&c.dict, zg.c_str(), zg.size(), &w, 7, "normal"), 0u);
  EXPECT_EQ(std::string(w.pron), "a");
  EXPECT_EQ(w.kind, 16);
  const std::string rr = REN + REN;
  ASSERT_EQ(tts_kx_wordm_sysdct_Lookup_Chinese(&c.dict, rr.c_str(), rr.size(), &w, 7, "normal"), 0u);
  EXPECT_EQ(std::string(w.pron), "c");
  // Word count 0: only the character lookup.
  c.dict.wordDictCount = 0;
  ASSERT_EQ(tts_kx_wordm_sysdct_Lookup_Chinese(&c.dict, t.c_str(), t.size(), &w, 7, "normal"), 0u);
  EXPECT_EQ(std::string(w.pron), "zhong1");
  EXPECT_EQ(w.cbOrth, 3);
  EXPECT_EQ(w.kind, 0);
  // Remaining length or maximum 0.
  ASSERT_EQ(tts_kx_wordm_sysdct_Lookup_Chinese(&c.dict, t.c_str(), 0, &w, 7, "normal"), 0u);
  EXPECT_EQ(w.type, 0);
  EXPECT_EQ(w.cbOrth, 0);
  // 64-byte limit with the single "word" sub-dictionary.
  c.dict.wordDictCount = 1;
  const std::string many = longWord + REN + REN;
  ASSERT_EQ(tts_kx_wordm_sysdct_Lookup_Chinese(&c.dict, many.c_str(), many.size(), &w, 255, "normal"), 0u);
  EXPECT_EQ(std::string(w.pron), "long");
  EXPECT_EQ(w.cbOrth, 63);
}

// Back-transcription: "g2p" values chosen by their domain list, their codes
// mapped through fecfg "backtrans_<code>", texts joined or replaced by the
// total of the counts, and the caller's capacity.
TEST(WparserChinese, BackTranscriptionLookups) {
  std::string longText(130, 't');
  // The configuration rows first: they continue the fixture's "fecfg".
  const std::string src = "backtrans_N\tnn\nbacktrans_V\tvv\nbacktrans_V\tww|x\nbacktrans_A\taa\nbacktrans_M\tmm\n"
                          "[g2p]\n" + ZH + GUO + "\ta|b||d|zg!N\\\\V(x)|f|g|h|3\n" + ZH + GUO + "\ta|b|math|d|zm!M|f|g|h|4\n" +
                          ZH + GUO + "\ta|b|normal,law|d|zn!A\\\\Q|f|g|h\n" + GUO + "\ta|b||d|g!A|f|g|h|1\n" + GUO +
                          "\ta|b||d|g|f|g|h|5\n" + GUO + "\ta|b||d|g|f|g|h|0\n" + REN + "\ta|b||d|ren!A\n" + DING +
                          "\ta|b||d|" + longText + "\n";
  Cn c(src);
  ASSERT_EQ(c.Open(), 0u);
  c.dict.backTrans = 1;
  const std::string zg = ZH + GUO;
  struct Case {
    std::string word;
    const char *domain;
    TAMR_U16 room;
    std::string want;  // "" nothing found
  } cases[] = {
      // Every value of the domain adds its codes; a code is cut at '(' and an
      // unknown one adds nothing; the counts replace the texts.
      {zg, "normal", 257, zg + "\\nnvvwwaa\\3"},
      {zg, "math", 257, zg + "\\nnvvwwmm\\7"},
      {zg, "law", 257, zg + "\\nnvvwwaa\\3"},
      // A one-character word: counts below 2 add 1, others half.
      {GUO, "normal", 257, GUO + "\\aa\\4"},
      {REN, "normal", 257, REN + "\\aa\\ren"},
      // The count needs the word, the codes and five bytes; the result the
      // word, both strings and three.
      {zg, "normal", 19, zg + "\\nnvvwwaa\\3"},
      {zg, "normal", 18, ""},
      {REN, "normal", 11, REN + "\\aa\\ren"},
      {REN, "normal", 10, ""},
      // A text longer than its 128-byte string, and a word without value.
      {DING, "normal", 257, ""},
      {ZH, "normal", 257, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.word + " " + k.domain + " " + std::to_string(k.room));
    char out[300];
    TAMR_U16 n = 99;
    ASSERT_EQ(tts_kx_getDictBackTransSolution(&c.dict, k.word.c_str(), out, k.room, &n, k.domain), 0u);
    EXPECT_EQ(n, k.want.size());
    if (n > 0) {
      EXPECT_EQ(std::string(out, n), k.want);
    }
    // Through the word lookup: "not found" keeps the caller's preset.
    TAMR_U16 len = 256;
    ASSERT_EQ(tts_kx_sysdct_word_LookUp_Chinese(&c.dict, k.word.data(), k.word.size(), out, k.room, &len, k.domain),
              0u);
    EXPECT_EQ(len, k.want.empty() ? 256 : k.want.size());
  }
  // Several parts: "g2p0", "g2p1" asked in turn.
  Cn parts("backtrans_A\taa\nbacktrans_M\tmm\n[g2p0]\n" + ZH + "\ta|b||d|z!A\n[g2p1]\n" + GUO + "\ta|b||d|g!M\n");
  ASSERT_EQ(parts.Open(nullptr, 2), 0u);
  parts.dict.backTrans = 1;
  for (const auto &[word, want] : {std::pair{ZH, ZH + "\\aa\\z"}, std::pair{GUO, GUO + "\\mm\\g"}}) {
    char out[64];
    TAMR_U16 n = 0;
    ASSERT_EQ(tts_kx_getDictBackTransSolution(&parts.dict, word.c_str(), out, sizeof out, &n, "normal"), 0u);
    EXPECT_EQ(std::string(out, n), want);
  }
}

// In back-transcription mode a word is written as its whole output and its
// argument string spells the output up to the first '\'.
TEST(WparserChinese, BackTranscriptionWordsAndArguments) {
  Cn c("backtrans_A\taa\n[g2p]\n" + ZH + GUO + "\ta|b||d|zg!A|f|g|h|3\n[char]\n" + REN + "\tren2\n");
  ASSERT_EQ(c.Open(), 0u);
  c.dict.backTrans = 1;
  ASSERT_EQ(c.Run(ZH + GUO + REN), 0u);
  EXPECT_EQ(c.rig.Text(), B(ZH + GUO + "\\aa\\3") + B("ren2"));
  // The character fallback spells its output too.
  EXPECT_EQ(c.args, "2d4efd56/720065006e003200/");
}

TEST(WparserChinese, TraditionalToSimplified) {
  // 國 U+570B -> 国; "x" maps to a 3-byte character and stays.
  const std::string src = "[t2s]\n\xe5\x9c\x8b\t" + GUO + "\nx\t" + ZH + "\n[word]\n" + ZH + GUO + "\tzg|\n";
  Cn c(src);
  ASSERT_EQ(c.Open(), 0u);
  EXPECT_EQ(c.Obj()->t2s, 1);
  std::string t = ZH + "\xe5\x9c\x8b" + "x";
  ASSERT_EQ(tts_kx_wordm_mapt2s(&c.dict, t.data(), t.size()), 0u);
  EXPECT_EQ(t, ZH + GUO + "x");
  ASSERT_EQ(c.Run(ZH + "\xe5\x9c\x8b"), 0u);
  EXPECT_EQ(c.rig.Text(), B("zg"));
}

TEST(WparserChinese, SpellAndLatin) {
  const std::string src = "[char]\n" + ZH + "\tzhong1|zhong\nA\tei\n,\tdou|douhao|0\n";
  Cn c(src);
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.rig.OpenEditors(0), 0u);
  TAMR_U16 ins = 0;
  const std::string t = ZH + "A," + DING;
  EXPECT_EQ(c.impl->Spell(c.h, t.c_str(), t.size(), t.size(), c.rig.scratch, c.rig.container, nullptr, 0, &ins, 1),
            0u);
  // ',' is forbidden its alternative by its flag and has no other value.
  EXPECT_EQ(c.rig.Scratch(), " zhong ei ");
  EXPECT_EQ(ins, 10);
  EXPECT_TRUE(c.Logged("[UTOI] (utoi position 4 len 1 not in dict"));
  EXPECT_TRUE(c.Logged("[UTOI] (utoi position 5 len 3 not in dict"));
  DctWord w;
  ASSERT_EQ(tts_kx_wordm_sysdct_CharLookup_Chinese(&c.dict, "A", 1, &w, 7, 0, "normal"), 0u);
  EXPECT_EQ(w.type, 3);  // a capital
  ASSERT_EQ(tts_kx_wordm_sysdct_CharLookup_Chinese(&c.dict, ZH.c_str(), 3, &w, 7, 0, "normal"), 0u);
  EXPECT_EQ(w.type, 2);
  c.rig.CloseEditors();
  char *r = nullptr;
  EXPECT_EQ(c.impl->Latin(c.h, "A", 1, &r), 0u);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "ei");
  tts_kx_heap_Free(c.rig.heap.Engine(), r);
  EXPECT_EQ(c.impl->Latin(c.h, "Q", 1, &r), 0u);
  EXPECT_EQ(r, nullptr);
}

TEST(WparserChinese, MaxWordsByLength) {
  struct Case {
    const char *maxLen;
    std::string text, args;
  } cases[] = {
      {nullptr, B("zhong1guo2ren2"), "2d4efd56ba4e/"},
      {"2", B("zhong1guo2") + B("ren2"), "2d4efd56/ba4e/"},
      {"1", B("zhong1") + B("guo2") + B("ren2"), "2d4e/fd56/ba4e/"},
      {"255", B("zhong1guo2ren2"), "2d4efd56ba4e/"},
  };
  for (const Case &k : cases) {
    Cn c;
    ASSERT_EQ(c.Open(k.maxLen), 0u);
    ASSERT_EQ(c.Run(ZH + GUO + REN), 0u);
    EXPECT_EQ(c.rig.Text(), k.text);
    EXPECT_EQ(c.args, k.args);
    EXPECT_EQ(c.inserted, k.text.size());
    EXPECT_EQ(c.words.unaligned, 0);
  }
}

TEST(WparserChinese, MaxWordsTextModeAlignmentAndMarkers) {
  Cn c;
  ASSERT_EQ(c.Open("1"), 0u);
  // Text mode: no delimiters; the alignment finds none and is complete.
  ASSERT_EQ(c.Run(ZH + DING + GUO, 0), 0u);
  EXPECT_EQ(c.rig.Text(), "zhong1guo2");
  EXPECT_EQ(c.Words(), "0>0 3d>0 6>0 ");
  EXPECT_EQ(c.words.unaligned, 0);
  EXPECT_TRUE(c.Logged("[UTOI] position 3 (word.cbOrth=3) not in dict"));
  // Word mode: the dropped character is marked deleted, the others point at
  // their delimiters.
  ASSERT_EQ(c.Run(ZH + DING + GUO, 1), 0u);
  EXPECT_EQ(c.rig.Text(), B("zhong1") + B("guo2"));
  EXPECT_EQ(c.Words(), "0>0 3d>0 6>8 ");
  EXPECT_EQ(c.words.unaligned, 0);
  EXPECT_TRUE(c.Logged("[UTOI] (normalizing 9 bytes - region length 9 )"));
}

TEST(WparserChinese, MaxWordsRegionReplacedLaterMarkersMove) {
  Cn c;
  ASSERT_EQ(c.Open(), 0u);
  const std::string t = ZH + GUO + "ab";
  ASSERT_EQ(c.rig.Fill(t, "16384@0+8>0:8 7i@0+6>0:6=2 7i@6+2>6:2=1"), 0u);
  ASSERT_EQ(c.rig.OpenEditors(1), 0u);
  std::string copy = ZH + GUO;
  copy.push_back(0);
  DatacBlockView *pool = nullptr;
  ASSERT_EQ(tts_kx_datac_RequestBlock(c.rig.container, WORDPAR_POOL_BLOCK, 1, &pool), 0u);
  TAMR_U16 ins = 0;
  ASSERT_EQ(c.impl->Normalize(c.h, copy.data(), 6, 6, c.rig.text, c.rig.marks, c.rig.scratch, c.rig.container, pool,
                              WORDPAR_POOL_BLOCK, &ins, 1, nullptr, &c.words),
            0u);
  c.rig.CloseEditors();
  EXPECT_EQ(c.rig.Text(), B("zhong1guo2") + "ab");
  const IntMarkerT *later = c.rig.Marker(2);
  EXPECT_EQ(later->curPos, 12u);
  EXPECT_EQ(c.rig.Marker(1)->curLen, 12u);
}

TEST(WparserChinese, MaxWordsLengthMismatchAbortsAlignment) {
  Cn c;
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.Run(ZH + GUO, 1, 3), 0u);
  EXPECT_EQ(c.words.enabled, 0);
  EXPECT_EQ(c.words.count, 0);
  EXPECT_TRUE(c.Logged("region length 3 - aborting alignment"));
}

TEST(WparserChinese, MaxWordsEmptyReplacementDeletesRegion) {
  Cn c;
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.Run(DING + DING), 0u);
  EXPECT_EQ(c.rig.Text(), "");
  EXPECT_TRUE(c.Logged("[UTOI] deleting region, no replacement text found"));
  EXPECT_EQ(c.Words(), "0d>0 3d>0 ");
}

// With the domain switch on, the stretch under a SET_TN of another domain
// is matched in that domain; the rest of the region in "normal".
TEST(WparserChinese, MaxWordsDomainSegments) {
  const std::string src = "[word]\n" + ZH + GUO + REN + "\tzgr|\n" + ZH + GUO + "\tzg|\n" + ZH + GUO + "\tzgm|math\n" +
                          "[char]\n" + REN + "\tren2\n";
  const std::string t = ZH + GUO + REN;
  const char *markers = "16384@0+9>0:9 21@0+0>0='math' 7i@0+9>0:9=2 21@6+0>6='normal'";
  for (TAMR_S32 domains : {0, 1}) {
    Cn c(src);
    c.useDomains = domains;
    ASSERT_EQ(c.Open(), 0u);
    ASSERT_EQ(c.rig.Fill(t, markers), 0u);
    ASSERT_EQ(c.rig.OpenEditors(2), 0u);
    DatacBlockView *pool = nullptr;
    ASSERT_EQ(tts_kx_datac_RequestBlock(c.rig.container, WORDPAR_POOL_BLOCK, 1, &pool), 0u);
    std::string copy = t + std::string(1, '\0');
    TAMR_U16 ins = 0;
    ASSERT_EQ(c.impl->Normalize(c.h, copy.data(), 9, 9, c.rig.text, c.rig.marks, c.rig.scratch, c.rig.container, pool,
                                WORDPAR_POOL_BLOCK, &ins, 1, nullptr, &c.words),
              0u);
    c.rig.CloseEditors();
    EXPECT_EQ(c.rig.Text(), domains ? B("zgm") + B("ren2") : B("zgr")) << domains;
  }
}

// x y z: the pairs xy and yz are words, z has a character entry.
TEST(WparserChinese, DagPathSkipsUnreachedVertex) {
  const std::string src = "[word]\n" + ZH + GUO + "\tzg\\\\5|\n" + GUO + REN + "\tgr\\\\900|\n[char]\n" + REN + "\tren2\n";
  Cn c(src, true);
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.Run(ZH + GUO + REN), 0u);
  EXPECT_EQ(c.rig.Text(), B(ZH + GUO) + B("ren2"));
  EXPECT_EQ(c.args, "2d4efd56/ba4e/");
  EXPECT_EQ(c.Words(), "0>0 6>8 ");
  EXPECT_TRUE(c.Logged("[DAG]: insert edge (vertex, Chinese Character Positions and weight): 0 0 2 -21"));
  EXPECT_TRUE(c.Logged("[DAG]: Leaving"));
}

TEST(WparserChinese, DagWeightsAndTies) {
  struct Case {
    std::string words, want;
  } cases[] = {
      // xy (freq 1+1) against x + y single characters (-23 each): the word.
      {ZH + GUO + "\tzg|\n", B(ZH + GUO) + B("ren2")},
      // Equal weights x|yz and xy|z: the earlier relaxation (smaller source) wins.
      {ZH + GUO + "\ta|\n" + GUO + REN + "\tb|\n" + ZH + "\tc|\n" + REN + "\td|\n", B(ZH) + B(GUO + REN)},
      // Frequencies after the last '\': a heavy long word beats two words.
      {ZH + GUO + REN + "\tx\\\\1\\\\100000|\n" + ZH + "\tc\\\\9|\n" + GUO + REN + "\td\\\\9|\n", B(ZH + GUO + REN)},
  };
  for (const Case &k : cases) {
    Cn c("[word]\n" + k.words + "[char]\n" + ZH + "\tzhong1\n" + GUO + "\tguo2\n" + REN + "\tren2\n", true);
    ASSERT_EQ(c.Open(), 0u);
    ASSERT_EQ(c.Run(ZH + GUO + REN), 0u);
    EXPECT_EQ(c.rig.Text(), k.want);
  }
}

TEST(WparserChinese, DagCharacterEdgesEmptyRegionAndLongValue) {
  const std::string longOut(300, 'p');
  const std::string src = "[char]\n" + ZH + "\tzhong1\\\\\\\\\n" + GUO + "\t" + longOut + "\n[word]\n" + REN + REN +
                          "\tx|other\n";
  Cn c(src, true);
  ASSERT_EQ(c.Open(), 0u);
  // A character without "char" value is an empty word; trailing '\' go.
  ASSERT_EQ(c.Run(ZH + DING), 0u);
  EXPECT_EQ(c.rig.Text(), B("zhong1") + B(""));
  // A 300-byte value is cut to 255 bytes.
  ASSERT_EQ(c.Run(GUO), 0u);
  EXPECT_EQ(c.rig.Text(), B(std::string(255, 'p')));
  // Values with a domain list are not taken: the characters are single edges.
  ASSERT_EQ(c.Run(REN + REN), 0u);
  EXPECT_EQ(c.rig.Text(), B("") + B(""));
  ASSERT_EQ(c.Run(""), 0u);
  EXPECT_EQ(c.rig.Text(), "");
}

// Allocation n of the call fails, for n = 1, 2, ... until a run fails
// none: no run crashes or leaks, and the last one succeeds. (A failed
// allocation of the log's own records is no failure of the call.)
void Sweep(bool dag, bool normalize) {
  for (long n = 1; n < 500; ++n) {
    Cn c(kDict, dag);
    ASSERT_EQ(c.OpenEnv(normalize ? "2" : nullptr), 0u);
    if (normalize) {
      ASSERT_EQ(c.OpenImpl(), 0u);
    }
    c.rig.heap.FailAt(n);
    const TAMR_ERROR e = normalize ? c.Run(ZH + GUO + REN + DING + ZH) : c.OpenImpl();
    const bool failed = c.rig.heap.Failed();
    c.rig.heap.FailAt(0);
    c.Close();
    EXPECT_EQ(c.rig.heap.LiveBytes(), 0u) << n << c.rig.heap.LeakReport();
    if (!failed) {
      EXPECT_EQ(e, 0u) << n;
      EXPECT_GT(n, 1);
      return;
    }
  }
  ADD_FAILURE() << "no run without a failed allocation";
}

TEST(WparserChinese, FaultSweeps) {
  for (bool dag : {false, true}) {
    Sweep(dag, false);
    Sweep(dag, true);
  }
}

}  // namespace
