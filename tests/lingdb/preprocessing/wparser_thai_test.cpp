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

}  // namespace
