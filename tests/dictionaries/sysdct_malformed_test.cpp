// Malformed dictionaries: tables, areas and offsets that do not fit are
// refused when the sub-dictionary is selected; tries and entries that cannot
// be decoded inside their windows are refused by the lookup. Random damage
// never reads outside the image (checked under the address sanitizer).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "sysdct_fixture.h"
#include "tools/dctcompile.h"

using dcttest::Bytes;
using dcttest::Golden;
using dcttest::GoldenLayout;
using dcttest::ImageRom;
using dcttest::Set16;
using dcttest::Set32;

namespace {

constexpr size_t H = GoldenLayout::kSub;  // header block of "gold"
constexpr size_t kDirGoldOffset = 40 + 8;

}  // namespace

TEST(SysDctMalformed, RefusedAtSelection) {
  struct Case {
    const char *label;
    std::function<void(Bytes &)> change;
    TAMR_ERROR rc;
  } cases[] = {
      {"offset past the image", [](Bytes &b) { Set32(b, kDirGoldOffset, (uint32_t)b.size() + 8); },
       KX_DCT_ERR_NOT_FOUND},
      {"size word past the image", [](Bytes &b) { Set32(b, kDirGoldOffset, (uint32_t)b.size() - 2); },
       KX_DCT_ERR_NOT_FOUND},
      {"header block shorter than a header", [](Bytes &b) { Set32(b, H, 71); }, KX_DCT_ERR_CORRUPT},
      {"header block past the image", [](Bytes &b) { Set32(b, H, (uint32_t)b.size()); }, KX_DCT_ERR_CORRUPT},
      {"tables past the header block", [](Bytes &b) { Set32(b, H, 150); }, KX_DCT_ERR_CORRUPT},
      {"first-code tables past the block", [](Bytes &b) { Set16(b, H + 46, 0xffff); }, KX_DCT_ERR_CORRUPT},
      {"tree root past the block", [](Bytes &b) { Set16(b, H + 34, 0x7fff); }, KX_DCT_ERR_CORRUPT},
      {"value table past the block", [](Bytes &b) { Set16(b, H + 42, 0x4000); }, KX_DCT_ERR_CORRUPT},
      {"lowest above highest key byte", [](Bytes &b) { b[H + 4] = 'g'; }, KX_DCT_ERR_CORRUPT},
      {"link width 0", [](Bytes &b) { b[H + 12] = 0; }, KX_DCT_ERR_CORRUPT},
      {"link width 33", [](Bytes &b) { b[H + 12] = 33; }, KX_DCT_ERR_CORRUPT},
      {"count width 0", [](Bytes &b) { b[H + 13] = 0; }, KX_DCT_ERR_CORRUPT},
      {"address width 40", [](Bytes &b) { b[H + 19] = 40; }, KX_DCT_ERR_CORRUPT},
      {"address shift 32", [](Bytes &b) { b[H + 14] = 32; }, KX_DCT_ERR_CORRUPT},
      {"node window 0", [](Bytes &b) { Set16(b, H + 50, 0); }, KX_DCT_ERR_CORRUPT},
      {"entry window 0", [](Bytes &b) { Set16(b, H + 52, 0); }, KX_DCT_ERR_CORRUPT},
      {"address window too small for one address", [](Bytes &b) { Set16(b, H + 54, 1); }, KX_DCT_ERR_CORRUPT},
      {"tree child past the tree", [](Bytes &b) { Set16(b, GoldenLayout::kTree0 + 14, 9); }, KX_DCT_ERR_CORRUPT},
      {"negative tree child", [](Bytes &b) { Set16(b, GoldenLayout::kTree0 + 12, 0xfffe); }, KX_DCT_ERR_CORRUPT},
      {"root past the trie", [](Bytes &b) { Set32(b, H + 56, 7); }, KX_DCT_ERR_CORRUPT},
      {"trie past the image", [](Bytes &b) { Set32(b, H + 60, 0x100000); }, KX_DCT_ERR_CORRUPT},
      {"entry area past the image", [](Bytes &b) { Set32(b, H + 64, 0xfffffff0u); }, KX_DCT_ERR_CORRUPT},
      {"address table past the image", [](Bytes &b) { Set32(b, H + 68, 100); }, KX_DCT_ERR_CORRUPT},
      {"areas past 4 GiB", [](Bytes &b) { Set32(b, H + 60, 0xffffff00u); }, KX_DCT_ERR_CORRUPT},
  };
  for (const Case &c : cases) {
    Bytes b = Golden();
    c.change(b);
    ImageRom r(b);
    EXPECT_EQ(r.Select("gold"), c.rc) << c.label;
    EXPECT_EQ(r.tables.pHeader, nullptr) << c.label;
  }
}

TEST(SysDctMalformed, RefusedByTheLookup) {
  // Per key: 'x' refused with KX_DCT_ERR_CORRUPT, '-' decoded as built,
  // '?' whatever the damage makes of it (a text taken from a damaged
  // neighbour), but no failure.
  const char *const keys[] = {"a", "abc", "abdef"};
  const char *const texts[] = {"apple|n\x82", "apply|v", "apricot|n"};
  struct Case {
    const char *label;
    std::function<void(Bytes &)> change;
    const char *broken;
  } cases[] = {
      // Both children of the inner node 3 of tree 0 point at itself: a size
      // code starting with 1 never reaches a leaf.
      {"tree loop",
       [](Bytes &b) {
         Set16(b, GoldenLayout::kTree0 + 12, 3);
         Set16(b, GoldenLayout::kTree0 + 14, 3);
       },
       "xxx"},
      {"node window shorter than a node", [](Bytes &b) { Set16(b, H + 50, 1); }, "--x"},
      {"text longer than the maximum output", [](Bytes &b) { Set16(b, H + 48, 8); }, "--x"},
      {"share replacement beyond the work area",
       [](Bytes &b) {
         b[H + 11] = 0x30;                      // last share code
         b[GoldenLayout::kEntries + 4] = 0x2f;  // "abc": 0x2f - 0 + 1 = 48 characters
       },
       "xx-"},  // "a" now passes over 0x2f and needs 4 characters beyond its window
      {"compound that contains itself first",
       [](Bytes &b) { b[GoldenLayout::kPairs + 2 * 4] = 0x84; }, "xxx"},  // 0x84 -> (0x84, 'p')
      {"compounds that contain each other last",
       [](Bytes &b) { b[GoldenLayout::kPairs + 2 * 4 + 1] = 0x83; }, "??x"},  // 0x84 -> ('a', 0x83)
      {"entry window too small for its shares", [](Bytes &b) { Set16(b, H + 52, 6); }, "xx-"},
      // Entry 2 at 17 (10001): the end of the entry area.
      {"entry address past the entry area", [](Bytes &b) { b[GoldenLayout::kAddr + 1] = 0x22; }, "--x"},
      {"entry numbers past the address table", [](Bytes &b) { Set32(b, H + 68, 1); }, "-xx"},
      {"entry without a terminator", [](Bytes &b) { b[GoldenLayout::kEntries + 16] = 'q'; }, "--x"},
  };
  for (const Case &c : cases) {
    Bytes b = Golden();
    c.change(b);
    ImageRom r(b);
    ASSERT_EQ(r.Select("gold"), 0u) << c.label;
    for (int k = 0; k < 3; ++k) {
      std::string text;
      TAMR_ERROR e = r.Lookup(keys[k], &text);
      if (c.broken[k] == 'x') {
        EXPECT_EQ(e, KX_DCT_ERR_CORRUPT) << c.label << ": " << keys[k];
      } else if (c.broken[k] == '?') {
        EXPECT_EQ(e, 0u) << c.label << ": " << keys[k];
      } else {
        EXPECT_EQ(e, 0u) << c.label << ": " << keys[k];
        EXPECT_EQ(text, texts[k]) << c.label;
      }
    }
  }
}

TEST(SysDctMalformed, StatesThatDoNotFitTheTrie) {
  ImageRom r(Golden());
  ASSERT_EQ(r.Select("gold"), 0u);
  // A chain position at or past the run of the chain node.
  DctLookupState st{40, 2, 3};
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "f", 0, 0, 0, &st), KX_DCT_MALFORMED);
  // A node address past the trie.
  st = DctLookupState{7 * 8, 0, 0};
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "b", 0, 0, 0, &st), KX_DCT_MALFORMED);
  // A sum that is no entry number.
  st = DctLookupState{16, 0x7fffffffu, 0};
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "d", 0, 0, 0, &st), KX_DCT_MALFORMED);
  st = DctLookupState{16, 0x7fffffffu, 0};
  TAMR_S16 first = 0, last = 0, len = 0;
  EXPECT_EQ(tts_kx_DctLookup(&r.rom, "d", &first, &last, 0, &len, &st), KX_DCT_ERR_CORRUPT);
}

namespace {

// Opens, selects every directory name and looks a few keys up; every result
// must be one of the documented ones and every text within the limit.
void Exercise(const Bytes &b, const std::vector<std::string> &names, const std::vector<std::string> &keys) {
  ImageRom r(b);
  TAMR_U32 dirLen = 0;
  if (tts_kx_open_DctRom(&r.rom, nullptr, &dirLen) != 0) return;
  for (const std::string &name : names) {
    r.tables = DctTables{};
    if (tts_kx_init_DctRom(&r.rom, name.c_str(), dirLen, nullptr) != 0) continue;
    const TAMR_U16 maxOut = tts_kx_GetMaxOutLen(&r.rom);
    std::vector<char> out(maxOut + 1u, '\0');
    r.rom.pOutBuf = out.data();
    for (const std::string &k : keys) {
      DctLookupState st{};
      TAMR_S16 first = 0, last = (TAMR_S16)(k.size() - 1), len = -1;
      TAMR_ERROR e = tts_kx_DctLookup(&r.rom, k.data(), &first, &last, 0, &len, &st);
      ASSERT_TRUE(e == 0 || e == KX_DCT_NOT_FOUND || e == KX_DCT_ERR_CORRUPT) << std::hex << e;
      if (e == 0) {
        ASSERT_LE((TAMR_U32)len, (TAMR_U32)maxOut);
        std::string more = "\x17" "1";
        TAMR_S16 f = 0, l = 1;
        e = tts_kx_DctLookup(&r.rom, more.data(), &f, &l, 0, &len, &st);
        ASSERT_TRUE(e == 0 || e == KX_DCT_NOT_FOUND || e == KX_DCT_ERR_CORRUPT) << std::hex << e;
      }
    }
    for (TAMR_S32 n = 0; n < 8; ++n) {
      TAMR_S32 off = tts_kx_DecoAddr(&r.rom, n);
      TAMR_U16 len = 0;
      if (off >= 0) tts_kx_DctDecodeEntry(&r.rom, (TAMR_U32)off, out.data(), &len);
      ASSERT_LE(len, maxOut);
    }
    tts_kx_exit_DctRom(&r.rom, nullptr);
  }
}

}  // namespace

TEST(SysDctMalformed, RandomDamageStaysInside) {
  std::string image, error;
  std::string source = "[sub]\n%shift 1\n%align 1\n";
  const char *words[] = {"kar", "kari", "karin", "mo", "mora", "moran", "sel", "selu", "ta", "tak"};
  for (const char *w : words) source += std::string(w) + "\t" + w + "-text|" + w + "\n";
  source += "kar\tsecond\n";
  ASSERT_TRUE(kxtools::CompileDctSource(source, &image, &error)) << error;
  const std::vector<std::string> keys(std::begin(words), std::end(words));
  for (const Bytes &base : {Golden(), dcttest::ToBytes(image)}) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
      SCOPED_TRACE("seed 2024, image of " + std::to_string(base.size()) + " bytes, round " + std::to_string(round));
      Bytes b = base;
      int flips = 1 + (int)(rng() % 4);
      for (int i = 0; i < flips; ++i) {
        size_t at = 40 + rng() % (b.size() - 40);
        b[at] = (rng() % 2) ? (uint8_t)rng() : (uint8_t)(b[at] ^ (1u << (rng() % 8)));
      }
      if (rng() % 16 == 0) b.resize(40 + rng() % (b.size() - 40));
      Exercise(b, {"gold", "sub"}, keys);
      Exercise(b, {"gold", "sub"}, {"a", "abc", "abdef", "ab"});
    }
  }
}
