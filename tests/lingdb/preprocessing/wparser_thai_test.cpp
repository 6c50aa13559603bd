// The Thai word-parser implementation: the built-in tables, the
// orthography-to-phone converter (readings, tones, pruning, joins, limits),
// the Windows-874 transcoder, the Thai lookups and the rewrite of a region
// over compiled dictionaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/wordparsers/wp_thai.h"
#include "platform/safeh.h"
#include "test_install.h"
#include "utoi_fixture.h"

namespace {

// Thai UTF-8 as Windows-874 (code point - 0x0D60); other bytes as they are.
std::string W(const std::string &u) {
  std::string out;
  for (size_t i = 0; i < u.size();) {
    const auto b = (unsigned char)u[i];
    const auto b1 = i + 1 < u.size() ? (unsigned char)u[i + 1] : 0;
    if (b == 0xE0 && i + 2 < u.size() && (b1 == 0xB8 || b1 == 0xB9)) {
      const unsigned cp = ((b & 0x0F) << 12) | (((unsigned char)u[i + 1] & 0x3F) << 6) | ((unsigned char)u[i + 2] & 0x3F);
      out.push_back((char)(cp - 0x0D60));
      i += 3;
    } else {
      out.push_back((char)b);
      ++i;
    }
  }
  return out;
}

struct Conv {
  Conv() {
    EXPECT_EQ(rig.Open(), 0u);
    EXPECT_EQ(tts_kx_o2t_ObjOpen(rig.env.Handle(), &o), 0u);
  }
  ~Conv() {
    if (o != nullptr) {
      EXPECT_EQ(tts_kx_o2t_ObjClose(o), 0u);
    }
  }
  // The reading of a stretch without neighbours, "!" on failure.
  std::string Read(const std::string &thai, TAMR_S32 *complete = nullptr) {
    const std::string t = W(thai);
    char out[300];
    TAMR_U32 n = 0;
    TAMR_S32 c = 0;
    TAMR_ERROR e = t.size() == 1 ? 0 : tts_kx_o2t_Parse(o, t.data(), (TAMR_U32)t.size(), out, 129, &n, &c);
    if (t.size() == 1) {
      TAMR_U16 len = 128;
      TAMR_S32 join = 0;
      e = tts_kx_o2t_Transcribe(o, t.data(), 1, nullptr, nullptr, out, &len, &join);
      n = len;
    }
    if (complete != nullptr) *complete = c;
    return e != 0 ? "!" : std::string(out, n);
  }
  utoitest::Rig rig{3};
  O2tObject *o = nullptr;
};

TEST(ThaiTables, CountsRangesAndSampleRows) {
  EXPECT_EQ(sizeof tts_kx_psrules / sizeof tts_kx_psrules[0], 229u);
  EXPECT_EQ(sizeof tts_kx_pchar_dct / sizeof tts_kx_pchar_dct[0], 87u);
  // Rules 0 to 129 begin with a consonant element or a consonant, the rest
  // with anything else; rule 130 (ไหXT) begins with a leading vowel.
  auto consonantStart = [](const ThaiSpellRule &r) {
    const auto b = (unsigned char)r.pattern[0];
    return (b >= 'A' && b <= 'Z') || (b >= 0xA1 && b <= 0xCE);
  };
  for (TAMR_U32 i = 0; i < KX_THAI_RULES; ++i) {
    EXPECT_EQ(consonantStart(tts_kx_psrules[i]), i < KX_THAI_CONSONANT_RULES - 1) << i;
    EXPECT_TRUE(tts_kx_psrules[i].toneFlag == 'N' || tts_kx_psrules[i].toneFlag == 'Y') << i;
  }
  const struct {
    TAMR_U32 index;
    std::string pattern, templ;
    char flag;
  } rows[] = {{0, "XgL\xecY", "XuuY", 'N'},
              {51, "XT" + W("า"), "Xaa", 'N'},
              {130, W("ไห") + "XT", "ha+'Xaj", 'N'},
              {136, W("ใ") + "HXT", "Ha+'Xaj", 'Y'},
              {228, W("เ") + "X" + W("อ") + "L\xecY", "XqqY", 'N'}};
  for (const auto &r : rows) {
    EXPECT_EQ(std::string(tts_kx_psrules[r.index].pattern), r.pattern) << r.index;
    EXPECT_EQ(std::string(tts_kx_psrules[r.index].templ), r.templ) << r.index;
    EXPECT_EQ(tts_kx_psrules[r.index].toneFlag, r.flag) << r.index;
  }
  // Letter names of every byte 0xA1 .. 0xFB but 0xDB .. 0xDE.
  TAMR_U32 k = 0;
  for (unsigned b = 0xA1; b <= 0xFB; ++b) {
    if (b >= 0xDB && b <= 0xDE) {
      EXPECT_STREQ(tts_kx_thai_LetterName((uint8_t)b), "");
      continue;
    }
    EXPECT_EQ(tts_kx_pchar_dct[k++].character, b);
  }
  EXPECT_STREQ(tts_kx_thai_LetterName(0xA1), "*k@@0");
  EXPECT_STREQ(tts_kx_thai_LetterName(0xE6), "*maaj3*ja3*mok3");
  // Consonants: initial and final, none for a letter that cannot close.
  EXPECT_STREQ(tts_kx_thai_Initial((uint8_t)W("ข")[0]), "kh");
  EXPECT_STREQ(tts_kx_thai_Final((uint8_t)W("ร")[0]), "n");
  EXPECT_STREQ(tts_kx_thai_Final((uint8_t)W("ห")[0]), "");
  EXPECT_STREQ(tts_kx_thai_Initial((uint8_t)W("อ")[0]), "#");
  EXPECT_STREQ(tts_kx_thai_Initial(0xD2), "");
}

TEST(ThaiConverter, GoldenReadings) {
  Conv c;
  const struct {
    const char *thai, *reading;
  } cases[] = {
      {"ก", "*k@@0"},
      {"ขา", "khaa4"},
      {"กา", "kaa0"},
      // Tones: mid, high and low class; live and dead; each tone mark.
      {"ก่า", "kaa1"}, {"ก้า", "kaa2"}, {"ก๊า", "kaa3"}, {"ก๋า", "kaa4"},
      {"กาก", "kaak1"}, {"ก่าก", "kaak3"},
      {"ข่า", "khaa1"}, {"ข้า", "khaa2"}, {"ข๊า", "khaa3"},
      {"ขาก", "khaak1"}, {"ข่าก", "khaak3"},
      {"คา", "khaa0"}, {"ค่า", "khaa2"}, {"ค้า", "khaa3"},
      {"คาก", "khaak2"}, {"ค่าก", "khaak3"},
      {"คะ", "kha3"}, {"ค่ะ", "kha2"},
      // Two syllables: the first syllable's class decides the '+'.
      {"สบาย", "sa1baaj0"},
      {"ขนม", "kha1nom4"},
      // Presyllable, silent h, and the clusters read as one sound.
      {"อยาก", "jaak1"},
      {"ไหม", "maj4"},
      {"ทราบ", "saap2"},
      {"สร้าง", "saang2"},
      // A consonant with ์ after the final is silent.
      {"การ์ด", "kaat1"},
  };
  for (const auto &k : cases) EXPECT_EQ(c.Read(k.thai), k.reading) << k.thai;
}


std::vector<ThaiMorpheme> Morphemes(const std::vector<std::pair<std::string, char>> &list) {
  std::vector<ThaiMorpheme> out;
  for (const auto &[thai, cls] : list) {
    ThaiMorpheme m{};
    const std::string w = W(thai);
    std::copy(w.begin(), w.end(), m.morpheme);
    m.cls = (uint8_t)cls;
    out.push_back(m);
  }
  return out;
}

TEST(ThaiConverter, IncompleteAndSilentReadings) {
  Conv c;
  TAMR_S32 complete = 1;
  // No rule starts at ะ: each letter by its name, and the reading is
  // incomplete.
  EXPECT_EQ(c.Read("ะะ", &complete), "*sa1*ra1*#a1*sa1*ra1*#a1");
  EXPECT_EQ(complete, 0);
  // น์ matches only a silent rule: it is read as nothing, and the reading
  // stays complete.
  EXPECT_EQ(c.Read("กาน์", &complete), "kaa0");
  EXPECT_EQ(complete, 1);
  // A tone mark ๊ in a two-syllable word: tone 3 without analysis, the '+'
  // read as 1.
  EXPECT_EQ(c.Read("สบ๊าย", &complete), "sa1baaj3");
  EXPECT_EQ(complete, 1);
}

// ตากลม: ตาก+ลม or ตา+กลม.
TEST(ThaiConverter, PruningByMorphemeClasses) {
  const struct {
    const char *thai;
    std::vector<std::pair<std::string, char>> morphemes;
    const char *reading;
  } cases[] = {
      // Without morphemes the longest first candidate stays, and a
      // candidate that ends where no rule matches gives way.
      {"ตากลม", {}, "taak1lom0"},
      // A morpheme followed by a morpheme of a preferred class wins over a
      // candidate that is no morpheme.
      {"ตากลม", {{"ตา", 'P'}, {"กลม", 'S'}}, "taa0klom0"},
      {"ตากลม", {{"ตา", 'Q'}, {"กลม", 'Q'}}, "taa0klom0"},
      // A follower that is no morpheme does not count.
      {"ตากลม", {{"ตา", 'P'}}, "taak1lom0"},
      // Two candidates to the same end: the one with fewer syllables.
      {"ตลาดกา", {{"ตลาด", 'S'}, {"กา", 'P'}}, "tlaat1kaa0"},
      // A candidate that reaches the end wins over one with a morpheme
      // after it.
      {"เกกก", {{"เก", 'P'}, {"กก", 'P'}}, "ka1keek1"},
      // A candidate read letter by letter gives way to a morpheme.
      {"ร์ดกา", {{"ร์", 'P'}, {"ดกา", 'P'}, {"กา", 'P'}}, "da1kaa0"},
  };
  for (const auto &k : cases) {
    Conv c;
    const std::vector<ThaiMorpheme> table = Morphemes(k.morphemes);
    tts_kx_o2t_SetMorphemes(c.o, table.data(), (TAMR_U32)table.size());
    EXPECT_EQ(c.Read(k.thai), k.reading) << k.thai << " " << k.morphemes.size();
  }
  Conv c;
  const std::vector<ThaiMorpheme> table = Morphemes({{"ตา", 'P'}, {"กลม", 'S'}});
  tts_kx_o2t_SetMorphemes(c.o, table.data(), (TAMR_U32)table.size());
  EXPECT_EQ(tts_kx_mDictFind(c.o, W("กลม").c_str()), 'S');
  EXPECT_EQ(tts_kx_mDictFind(c.o, W("กล").c_str()), 'R');
}

O2tWord Word(const std::string &thai, const std::string &pron = "") {
  O2tWord w{};
  const std::string t = W(thai);
  std::copy(t.begin(), t.end(), w.orth);
  w.orthLength = (TAMR_U16)t.size();
  std::copy(pron.begin(), pron.end(), w.pron);
  w.pronLength = (TAMR_U16)pron.size();
  return w;
}

TEST(ThaiConverter, Joins) {
  const struct {
    const char *stretch, *previous, *next, *nextPron;
    const char *reading;
    TAMR_S32 join;
  } cases[] = {
      // Complete on its own: no join.
      {"ขา", "ก", "ก", "", "khaa4", 0},
      // With the previous word, with the next, with both.
      {"า", "ข", "", "", "khaa4", 1},
      {"ก", "ะะ", "า", "", "kaa0", 2},
      {"ั", "ก", "น", "", "kan0", 3},
      // เ before เ reads as แ.
      {"เ", "", "เก", "", "kxx0", 2},
      // A leading vowel that no join completes takes the next word's pron.
      {"ไ", "", "ะ", "xyz", "*maaj3*ma3*laaj0xyz", 2},
      // Nothing completes: the stretch alone.
      {"ะ", "ะ", "ะ", "", "*sa1*ra1*#a1", 0},
  };
  for (const auto &k : cases) {
    Conv c;
    const O2tWord prev = Word(k.previous), next = Word(k.next, k.nextPron);
    const std::string t = W(k.stretch);
    char out[200];
    TAMR_U16 n = 128;
    TAMR_S32 join = -1;
    ASSERT_EQ(tts_kx_o2t_Transcribe(c.o, t.data(), (TAMR_U32)t.size(), &prev, &next, out, &n, &join), 0u) << k.stretch;
    EXPECT_EQ(std::string(out, n), k.reading) << k.stretch;
    EXPECT_EQ(join, k.join) << k.stretch;
  }
  // A joined text of 64 bytes is not tried; one of 63 is.
  for (const auto &[pairs, join] : {std::pair{30, 1}, std::pair{31, 0}}) {
    Conv c;
    std::string prev;
    for (int i = 0; i < pairs; ++i) prev += "กา";
    const O2tWord p = Word(prev + "ข"), none{};
    const std::string t = W("า");
    char out[200];
    TAMR_U16 n = 128;
    TAMR_S32 j = -1;
    ASSERT_EQ(tts_kx_o2t_Transcribe(c.o, t.data(), 1, &p, &none, out, &n, &j), 0u);
    EXPECT_EQ(j, join) << p.orthLength + 1;
  }
}

TEST(ThaiConverter, Limits) {
  Conv c;
  char out[300];
  TAMR_U16 n = 128;
  TAMR_S32 join = 0;
  std::string t63;
  for (int i = 0; i < 63; ++i) t63 += W("ก");
  // 63 bytes are read; 64 are refused.
  n = 300;
  EXPECT_EQ(tts_kx_o2t_Transcribe(c.o, t63.data(), 63, nullptr, nullptr, out, &n, &join), 0u);
  std::string t64 = t63 + W("ก");
  n = 128;
  EXPECT_EQ(tts_kx_o2t_Transcribe(c.o, t64.data(), 64, nullptr, nullptr, out, &n, &join), 0x8d502007u);
  n = 128;
  EXPECT_EQ(tts_kx_o2t_Transcribe(c.o, t64.data(), 0, nullptr, nullptr, out, &n, &join), 0x8d502007u);
  EXPECT_EQ(tts_kx_o2t_Transcribe(nullptr, t64.data(), 1, nullptr, nullptr, out, &n, &join), 0x8d502007u);
  // More than 128 candidates.
  std::string many;
  while (many.size() + 3 < 64) many += W("กรร");
  n = 128;
  EXPECT_EQ(tts_kx_o2t_Transcribe(c.o, many.data(), (TAMR_U32)many.size(), nullptr, nullptr, out, &n, &join),
            0x8d502007u);
  // More than 256 bytes of reading, whatever the capacity.
  std::string letters;
  for (int i = 0; i < 30; ++i) letters += W("ะ");
  TAMR_U32 m = 0;
  TAMR_S32 complete = 0;
  EXPECT_EQ(tts_kx_o2t_Parse(c.o, letters.data(), (TAMR_U32)letters.size(), out, sizeof out, &m, &complete),
            0x8d502007u);
  // The caller's capacity: "khaa4" needs 6 bytes with its NUL; nothing is
  // written past a smaller buffer.
  const std::string kha = W("ขา");
  for (const auto &[room, want] : {std::pair{6, 0u}, std::pair{5, 0x8d502007u}}) {
    std::fill(std::begin(out), std::end(out), '#');
    n = (TAMR_U16)room;
    EXPECT_EQ(tts_kx_o2t_Transcribe(c.o, kha.data(), 2, nullptr, nullptr, out, &n, &join), want) << room;
    EXPECT_EQ(out[room], '#');
  }
  // Also once a leading vowel took the next word's pron.
  const O2tWord next = Word("ะ", std::string(120, 'p'));
  const std::string mai = W("ไ");
  n = 128;
  EXPECT_EQ(tts_kx_o2t_Transcribe(c.o, mai.data(), 1, nullptr, &next, out, &n, &join), 0x8d502007u);
  O2tObject *none = nullptr;
  EXPECT_EQ(tts_kx_o2t_ObjOpen(c.rig.env.Handle(), nullptr), 0x8d502007u);
  KX_HRESOURCE bad = c.rig.env.Handle();
  bad.u32Check = 1;
  EXPECT_EQ(tts_kx_o2t_ObjOpen(bad, &none), 0x8d502007u);
  EXPECT_EQ(tts_kx_o2t_ObjClose(nullptr), 0x8d502007u);
}

TEST(ThaiWin874, Table) {
  const struct {
    std::vector<TAMR_U16> in;
    std::string out;
  } cases[] = {
      {{'a', 0xE9, 0xFF}, "a\xe9\xff"},
      {{0x0E01, 0x0E5B, 0x0E3F}, "\xa1\xfb\xdf"},
      {{0x20AC, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014}, "\x80\x91\x92\x93\x94\x95\x96\x97"},
      // Others vanish.
      {{0x0E00, 'x', 0x4E2D, 0x2015, 0x0E5C}, "x"},
      {{}, ""},
  };
  for (const auto &k : cases) {
    char out[16] = {0};
    TAMR_U32 n = sizeof out;
    const TAMR_U16 none = 0;
    ASSERT_EQ(tts_kx_xcode_Utf16leToWin874(nullptr, k.in.empty() ? &none : k.in.data(), (TAMR_U32)k.in.size(), out,
                                           &n, nullptr),
              0u);
    EXPECT_EQ(std::string(out, n), k.out);
  }
  const TAMR_U16 three[] = {'a', 'b', 'c'};
  char out[4] = {0, 0, 0, '#'};
  TAMR_U32 n = 2;
  EXPECT_EQ(tts_kx_xcode_Utf16leToWin874(nullptr, three, 3, out, &n, nullptr), 0x8d502009u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[2], 0);
  n = 3;
  EXPECT_EQ(tts_kx_xcode_Utf16leToWin874(nullptr, nullptr, 3, out, &n, nullptr), 0x8d502007u);
  EXPECT_EQ(tts_kx_xcode_Utf16leToWin874(nullptr, three, 3, nullptr, &n, nullptr), 0x8d502007u);
  EXPECT_EQ(tts_kx_xcode_Utf16leToWin874(nullptr, three, 3, out, nullptr, nullptr), 0x8d502007u);
}


// Dictionary source lines of Thai words: Windows-874 keys.
std::string Words(const std::vector<std::pair<std::string, std::string>> &words) {
  std::string s = "[word]\n";
  for (const auto &[thai, out] : words) s += W(thai) + "\t" + out + "|\n";
  return s;
}

// The UTF-8 bytes of `s` as two hex digits each.
std::string Hex(const std::string &s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : s) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string B(const std::string &s) { return "\x10" + s + "\x11"; }

struct Th {
  explicit Th(const std::string &source) { kxtest::AddDctLkpFiles(rig.env.files, "[sys]\na\tb\n", source); }
  ~Th() { Close(); }
  TAMR_ERROR Open(const char *transcoder = "win874") {
    TAMR_ERROR e = OpenEnv();
    return e != 0 ? e : OpenImpl(transcoder);
  }
  TAMR_ERROR OpenEnv() {
    TAMR_ERROR e = rig.Open();
    if (e == 0) e = service.Open(rig.env.Handle());
    return e;
  }
  TAMR_ERROR OpenImpl(const char *transcoder = "win874") {
    const void *t = nullptr;
    TAMR_ERROR e = tts_kx_wparserDctPlusRules_GetInterface(1, &t);
    impl = static_cast<const IWparserImpl *>(t);
    dict = WparserDictRecord{service.Table(), service.Handle(), 1, 0, 0};
    if (e == 0) e = impl->ObjOpen(KX_HSAFE{}, rig.env.Handle(), &h);
    if (e == 0 && !morphemes.empty()) {
      Obj()->morphemes = morphemes.data();
      Obj()->morphemeCount = (TAMR_U32)morphemes.size();
    }
    if (e == 0) e = impl->Init(h, &dict, "xlit23", transcoder, 0, "");
    return e;
  }
  void Close() {
    if (impl != nullptr && h.pHandleData != nullptr) {
      EXPECT_EQ(impl->End(h), 0u);
      EXPECT_EQ(impl->ObjClose(h), 0u);
    }
    h = KX_HSAFE{};
    if (words.entries != nullptr) tts_kx_heap_Free(rig.heap.Engine(), words.entries);
    words = WordAlignList{};
    service.Close();
    rig.Close();
  }
  WparserThai *Obj() { return static_cast<WparserThai *>(h.pHandleData); }
  // The whole UTF-8 text as one region (marker 1), `more` markers after it;
  // the argument strings appended to the pool ('/' after each).
  TAMR_ERROR Run(const std::string &text, TAMR_U32 wordMode = 1, const std::string &more = "") {
    return utoitest::NormalizeWhole(rig, impl, h, text, wordMode, -1, more, &words, &inserted, &args);
  }
  utoitest::Rig rig{5};
  kxtest::DctLkpShared service;
  const IWparserImpl *impl = nullptr;
  WparserDictRecord dict{};
  KX_HSAFE h{};
  std::vector<ThaiMorpheme> morphemes;
  WordAlignList words{};
  TAMR_U16 inserted = 0;
  std::string args;
};

TEST(WparserThai, InterfaceHandleAndTranscoder) {
  const void *t0 = nullptr, *t1 = nullptr, *t2 = &t0;
  EXPECT_EQ(tts_kx_wparserDctPlusRules_GetInterface(0, &t0), 0u);
  EXPECT_EQ(tts_kx_wparserDctPlusRules_GetInterface(1, &t1), 0u);
  EXPECT_EQ(t0, t1);
  EXPECT_EQ(tts_kx_wparserDctPlusRules_GetInterface(2, &t2), 0x8c202001u);
  EXPECT_EQ(t2, nullptr);
  Th c(Words({{"กา", "A"}}));
  ASSERT_EQ(c.Open(), 0u);
  KX_HSAFE bad = c.h;
  bad.u32Check = 1;
  const size_t logged = c.rig.env.log.Texts().size();
  char *res = nullptr;
  TAMR_U16 ins = 0;
  const TAMR_ERROR want = 0x81706008;
  const IWparserImpl *i = c.impl;
  EXPECT_EQ(i->ObjClose(bad), want);
  EXPECT_EQ(i->ObjReopen(bad), want);
  EXPECT_EQ(i->Init(bad, &c.dict, "", "win874", 0, ""), want);
  EXPECT_EQ(i->Normalize(bad, "x", 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &ins, 1, nullptr, nullptr), want);
  EXPECT_EQ(i->Spell(bad, "x", 1, 1, nullptr, nullptr, nullptr, 0, &ins, 0), want);
  EXPECT_EQ(i->Latin(bad, "x", 1, &res), want);
  EXPECT_EQ(i->End(bad), want);
  EXPECT_EQ(i->ProcessStart(bad), want);
  EXPECT_EQ(i->ProcessEnd(bad), want);
  EXPECT_EQ(c.rig.env.log.Texts().size(), logged);
  EXPECT_EQ(i->ObjReopen(c.h), 0u);
  // Only "win874" is offered.
  Th d(Words({{"กา", "A"}}));
  ASSERT_EQ(d.OpenEnv(), 0u);
  EXPECT_EQ(d.OpenImpl("win936"), 0x8c202007u);
  bool logged1802 = false;
  for (const auto &p : d.rig.env.log.Publics())
    logged1802 = logged1802 || (p.id == 1802 && p.Has("win936"));
  EXPECT_TRUE(logged1802);
}

TEST(WparserThai, LookupsKeepSignsWithTheirConsonant) {
  Th c(Words({{"ก", "K"}, {"กา", "A"}, {"กิน", "KIN"}, {"เ", "E"}}) + "[char]\n\xb0\tblank\n \tspace\n-\tminus\n");
  ASSERT_EQ(c.Open(), 0u);
  const struct {
    const char *thai;
    TAMR_S32 type;
    TAMR_U16 cbOrth;
    const char *pron;
  } cases[] = {
      {"กิน", 2, 3, "KIN"},  // never ก before ิ
      {"กิ", 0, 1, ""},
      {"กาๆ", 2, 3, "AA"},   // the repetition sign joins, the word twice
      {"กาข", 2, 2, "A"},
      {"เก", 0, 1, ""},      // no match ends on a leading vowel
      {"", 0, 0, ""},
  };
  for (const auto &k : cases) {
    DctWord w;
    const std::string t = W(k.thai);
    ASSERT_EQ(tts_kx_wordm_sysdct_Lookup_Thai(&c.dict, t.c_str(), &w, 22, "normal"), 0u);
    EXPECT_EQ(w.type, k.type) << k.thai;
    EXPECT_EQ(w.cbOrth, k.cbOrth) << k.thai;
    EXPECT_EQ(std::string(w.pron), k.pron) << k.thai;
  }
  DctWord w;
  EXPECT_EQ(tts_kx_wordm_sysdct_Lookup_Thai(&c.dict, nullptr, &w, 22, "normal"), 0x8d502007u);
  EXPECT_EQ(tts_kx_wordm_sysdct_CharLookup_Thai(nullptr, "a", 1, &w, 22, 0, "normal"), 0x8d502007u);
  // A blank spelled by its alternative is the 0xB0 entry; byte 0x2D is
  // type 3.
  char out[32];
  TAMR_U16 n = 0;
  ASSERT_EQ(tts_kx_sysdct_char_LookUp_Thai(&c.dict, " ", 1, out, sizeof out, &n, 1, 0, "normal"), 0u);
  EXPECT_EQ(std::string(out, n), "blank");
  ASSERT_EQ(tts_kx_sysdct_char_LookUp_Thai(&c.dict, " ", 1, out, sizeof out, &n, 0, 0, "normal"), 0u);
  EXPECT_EQ(std::string(out, n), "space");
  ASSERT_EQ(tts_kx_wordm_sysdct_CharLookup_Thai(&c.dict, "-", 1, &w, 22, 0, "normal"), 0u);
  EXPECT_EQ(w.type, 3);
  EXPECT_EQ(std::string(w.pron), "minus");
}

TEST(WparserThai, WordsOneStepLateAndStretchesWrittenOnce) {
  const std::string dict = Words({{"กา", "A"}, {"ขา", "B"}});
  const struct {
    std::string dict;
    const char *thai;
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      // Dictionary words only, each written when the next is found.
      {dict, "กาขา", B("A") + B("B"), {"กา", "ขา"}},
      // A stretch that reads on its own: alone between the words.
      {dict, "กาสบายขา", B("A") + B("sa1baaj0") + B("B"), {"กา", "สบาย", "ขา"}},
      // A silent stretch writes nothing, and the next word keeps its own
      // argument string.
      {dict, "กาน์ขา", B("A") + B("B"), {"กา", "ขา"}},
      // One that needs the word before it: the two as one word.
      {dict, "กาม", B("kaam0"), {"กาม"}},
      // One that needs the word after it.
      {Words({{"า", "AA"}}), "กา", B("kaa0"), {"กา"}},
      // The repetition sign reads the word twice; ิ stays with its consonant.
      {dict, "กาๆ", B("AA"), {"กาๆ"}},
      {Words({{"ก", "K"}}), "กิ", B("ki1"), {"กิ"}},
      // Characters without a Windows-874 byte vanish before the lookup.
      {dict, "ก\xe4\xb8\xadา", B("A"), {"ก\xe4\xb8\xadา"}},
  };
  for (const auto &k : cases) {
    Th c(k.dict);
    ASSERT_EQ(c.Open(), 0u);
    ASSERT_EQ(c.Run(k.thai), 0u) << k.thai;
    EXPECT_EQ(c.rig.Text(), k.text) << k.thai;
    std::string want;
    for (const auto &a : k.args) want += Hex(a) + "/";
    EXPECT_EQ(c.args, want) << k.thai;
  }
}

// The word list counts the UTF-8 bytes the markers count: a marker on the
// second of three words stays on it.
TAMR_ERROR RunWithWordMarker(Th &c, const std::string &text, TAMR_U32 at, TAMR_U32 len) {
  const std::string a = std::to_string(at), l = std::to_string(len);
  return c.Run(text, 1, " 1@" + a + "+" + l + ">" + a + ":" + l);
}

TEST(WparserThai, MarkersFollowTheirWordsInUtf8) {
  Th c(Words({{"กา", "A"}, {"ขา", "BB"}, {"มา", "C"}}));
  ASSERT_EQ(c.Open(), 0u);
  const std::string text = "กาขามา";  // 18 UTF-8 bytes, 6 Windows-874 bytes
  ASSERT_EQ(RunWithWordMarker(c, text, 6, 6), 0u);
  EXPECT_EQ(c.rig.Text(), B("A") + B("BB") + B("C"));
  EXPECT_EQ(c.words.unaligned, 0);
  ASSERT_EQ(c.words.count, 3u);
  EXPECT_EQ(c.words.entries[1].origWordPos, 6u);
  EXPECT_EQ(c.words.entries[2].origWordPos, 12u);
  // On ขา's delimiter + 1, not on มา's.
  EXPECT_EQ(c.rig.Marker(2)->curPos, 4u);
  EXPECT_EQ(c.rig.Marker(1)->curLen, 10u);
  // A stretch written as its own word keeps its first position.
  Th d(Words({{"กา", "A"}, {"ขา", "B"}}));
  ASSERT_EQ(d.Open(), 0u);
  ASSERT_EQ(RunWithWordMarker(d, "กาสบายขา", 6, 12), 0u);
  EXPECT_EQ(d.rig.Text(), B("A") + B("sa1baaj0") + B("B"));
  EXPECT_EQ(d.words.unaligned, 0);
  EXPECT_EQ(d.rig.Marker(2)->curPos, 4u);
}

TEST(WparserThai, LongStretchRefusedAndRegionKept) {
  Th c(Words({{"กา", "A"}}));
  ASSERT_EQ(c.Open(), 0u);
  std::string stretch;
  for (int i = 0; i < 64; ++i) stretch += "ะ";
  EXPECT_EQ(c.Run("กา" + stretch), 0x8d502007u);
  EXPECT_EQ(c.rig.Text(), "กา" + stretch);
  // Ten letters read by their names fit the 128-byte transcription.
  EXPECT_EQ(c.Run(stretch.substr(0, 3 * 10)), 0u);
  std::string names;
  for (int i = 0; i < 10; ++i) names += "*sa1*ra1*#a1";
  EXPECT_EQ(c.rig.Text(), B(names));
  // Eleven do not: the caller's 128 bytes are refused, the region kept.
  EXPECT_EQ(c.Run(stretch.substr(0, 3 * 11)), 0x8d502007u);
  EXPECT_EQ(c.rig.Text(), stretch.substr(0, 3 * 11));
}

TEST(WparserThai, SpellAndLatin) {
  Th c(Words({{"กา", "A"}}) + "[char]\n" + W("ก") + "\tk@@|kaj\n" + "a\tei\n-\tminus\n\xe9\te-acute\n");
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.rig.Fill("", "16384@0+0>0:0"), 0u);
  ASSERT_EQ(c.rig.OpenEditors(1), 0u);
  TAMR_U16 ins = 0;
  const std::string text = "กa?";
  ASSERT_EQ(c.impl->Spell(c.h, text.c_str(), (TAMR_U16)text.size(), (TAMR_U16)text.size(), c.rig.scratch, c.rig.container,
                          nullptr, WORDPAR_POOL_BLOCK, &ins, 0),
            0u);
  c.rig.CloseEditors();
  EXPECT_EQ(c.rig.Scratch(), " kaj ei ");
  EXPECT_EQ(ins, 8u);
  bool logged = false;
  for (const auto &t : c.rig.env.log.Texts())
    logged = logged || t.text.find("[UTOI] (utoi position 2 len 1 not in dict") != std::string::npos;
  EXPECT_TRUE(logged);
  // Latin: an ASCII character stays itself, another takes its output.
  const struct {
    std::string in, out;
  } cases[] = {{"-", "-"}, {"a", "a"}, {"\xc3\xa9", "e-acute"}, {"\xc3\xa8", ""}};
  for (const auto &k : cases) {
    char *res = nullptr;
    ASSERT_EQ(c.impl->Latin(c.h, k.in.c_str(), (TAMR_U32)k.in.size(), &res), 0u) << k.in;
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(std::string(res), k.out) << k.in;
    tts_kx_heap_Free(c.rig.heap.Engine(), res);
  }
}

// With "useppdomains" a stretch under a SET_TN marker of another domain is
// matched in that domain; marker positions count UTF-8 bytes.
TEST(WparserThai, DomainSegments) {
  Th c("[word]\n" + W("กา") + "\tA|\n" + W("กา") + "\tAM|math\n" + W("ขา") + "\tB|\n");
  ASSERT_EQ(c.OpenEnv(), 0u);
  const void *t = nullptr;
  ASSERT_EQ(tts_kx_wparserDctPlusRules_GetInterface(1, &t), 0u);
  c.impl = static_cast<const IWparserImpl *>(t);
  c.dict = WparserDictRecord{c.service.Table(), c.service.Handle(), 1, 0, 0};
  ASSERT_EQ(c.impl->ObjOpen(KX_HSAFE{}, c.rig.env.Handle(), &c.h), 0u);
  ASSERT_EQ(c.impl->Init(c.h, &c.dict, "xlit23", "win874", 1, ""), 0u);
  const std::string text = "กาขากา";
  ASSERT_EQ(c.Run(text, 1, " 21@12+0>12:0='math'"), 0u);
  EXPECT_EQ(c.rig.Text(), B("A") + B("B") + B("AM"));
}

void SweepThai(bool normalize) {
  for (long n = 1; n < 500; ++n) {
    Th c(Words({{"กา", "A"}, {"ขา", "B"}}));
    ASSERT_EQ(c.OpenEnv(), 0u);
    if (normalize) {
      ASSERT_EQ(c.OpenImpl(), 0u);
    }
    c.rig.heap.FailAt(n);
    const TAMR_ERROR e = normalize ? c.Run("กาสบายขากาม") : c.OpenImpl();
    const bool failed = c.rig.heap.Failed();
    c.rig.heap.FailAt(0);
    if (!normalize && e != 0 && c.h.pHandleData != nullptr) {
      // A failed Init leaves the object to be closed.
      EXPECT_EQ(c.impl->ObjClose(c.h), 0u);
      c.h = KX_HSAFE{};
    }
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

TEST(WparserThai, FaultSweeps) {
  SweepThai(false);
  SweepThai(true);
}

}  // namespace
