// The reader against a dictionary assembled by hand from the file layout:
// trie walk over branch and chain nodes with all three link kinds, entry
// numbers, address table, compound and share-code decoding.
#include <gtest/gtest.h>

#include <string>

#include "sysdct_fixture.h"

using dcttest::Golden;
using dcttest::ImageRom;

TEST(SysDctGolden, DirectoryAndSelection) {
  ImageRom r(Golden());
  TAMR_U32 dirLen = 0;
  ASSERT_EQ(tts_kx_open_DctRom(&r.rom, nullptr, &dirLen), 0u);
  EXPECT_EQ(dirLen, 24u);
  struct Case {
    const char *name;
    TAMR_S32 found;
  } cases[] = {{"gold", 1}, {"GOLD", 1}, {"Blob", 1}, {"gol", 0}, {"golden", 0}, {"", 0}};
  for (const Case &c : cases) {
    TAMR_S32 found = -1;
    EXPECT_EQ(tts_kx_query_DctRom(&r.rom, c.name, dirLen, nullptr, &found), 0u);
    EXPECT_EQ(found, c.found) << c.name;
  }
  TAMR_U32 at = 0;
  EXPECT_EQ(tts_kx_FindDctItem(&r.rom, "BLOB", dirLen, &at), 0u);
  EXPECT_EQ(at, dcttest::GoldenLayout::kBlob);
  EXPECT_EQ(tts_kx_FindDctItem(&r.rom, "nothing", dirLen, &at), KX_DCT_ERR_NOT_FOUND);

  EXPECT_EQ(tts_kx_init_DctRom(&r.rom, "missing", dirLen, nullptr), KX_DCT_ERR_NOT_FOUND);
  EXPECT_EQ(r.tables.pHeader, nullptr);
  ASSERT_EQ(tts_kx_init_DctRom(&r.rom, "GoLd", dirLen, nullptr), 0u);
  EXPECT_EQ(r.tables.pHeader, r.image.data() + dcttest::GoldenLayout::kSub);
  EXPECT_EQ(r.tables.u32TrieStart, dcttest::GoldenLayout::kTrie);
  EXPECT_EQ(r.tables.u32EntryStart, dcttest::GoldenLayout::kEntries);
  EXPECT_EQ(r.tables.u32AddrStart, dcttest::GoldenLayout::kAddr);
  EXPECT_EQ(tts_kx_GetMaxOutLen(&r.rom), 9u);
  EXPECT_EQ(tts_kx_GetFieldSeparator(&r.rom), '|');
  EXPECT_EQ(tts_kx_exit_DctRom(&r.rom, nullptr), 0u);
  EXPECT_EQ(tts_kx_close_DctRom(&r.rom), 0u);
}

TEST(SysDctGolden, KeysDecodeToTheirTexts) {
  ImageRom r(Golden());
  ASSERT_EQ(r.Select("gold"), 0u);
  struct Case {
    std::string key;
    TAMR_S32 number;
    TAMR_S32 offset;
    std::string text;
  } cases[] = {
      {"a", 0, 0, "apple|n\x82"},   // nested share codes 3 then 1, compound 0x80, plain 0x82
      {"abc", 1, 4, "apply|v"},     // share code 1 up to the terminator
      {"abdef", 2, 11, "apricot|n"},  // nested compounds; the share taker drops the 'r' of 0x83
  };
  for (const Case &c : cases) {
    DctLookupState st{};
    EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, c.key.data(), 0, (TAMR_S16)(c.key.size() - 1), 0, &st), c.number)
        << c.key;
    EXPECT_EQ(tts_kx_DecoAddr(&r.rom, c.number), c.offset);
    std::string text;
    EXPECT_EQ(r.Lookup(c.key, &text), 0u) << c.key;
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(tts_kx_DecoAddr(&r.rom, 3), KX_DCT_NONE);  // past the table
  EXPECT_EQ(tts_kx_DecoAddr(&r.rom, -1), KX_DCT_NONE);
}

TEST(SysDctGolden, AbsentKeysAndRanges) {
  ImageRom r(Golden());
  ASSERT_EQ(r.Select("gold"), 0u);
  // Proper prefixes, extensions, a wrong branch, a first byte without a
  // first code, bytes outside the key range, a key past the maximum length.
  for (const char *key : {"ab", "abd", "abde", "abdefe", "abcd", "aa", "b", "ac", "abcc", "g", "abdefff"}) {
    std::string text;
    EXPECT_EQ(r.Lookup(key, &text), KX_DCT_NOT_FOUND) << key;
  }
  std::string text;
  EXPECT_EQ(r.Lookup("A", &text), KX_DCT_NOT_FOUND);
  EXPECT_EQ(r.Lookup("ABC", &text, 1), 0u);  // lower-cased before the character map
  EXPECT_EQ(text, "apply|v");
  EXPECT_EQ(r.Lookup("aBdEf", &text, 1), 0u);
  EXPECT_EQ(text, "apricot|n");
  EXPECT_EQ(tts_kx_test_DCT(&r.rom, "ABC", 0, 2, 0), 0);
  EXPECT_EQ(tts_kx_test_DCT(&r.rom, "ABC", 0, 2, 1), 1);
  EXPECT_EQ(tts_kx_test_DCT(&r.rom, "abc", 1, 0, 0), 0);  // empty range

  // The key is given by index range inside a longer text.
  DctLookupState st{};
  TAMR_S16 first = 2, last = 4, len = 0;
  EXPECT_EQ(tts_kx_DctLookup(&r.rom, "xxabcxx", &first, &last, 0, &len, &st), 0u);
  EXPECT_EQ(std::string(r.rom.pOutBuf, (size_t)len), "apply|v");
  first = 3, last = 2;
  EXPECT_EQ(tts_kx_DctLookup(&r.rom, "xxabcxx", &first, &last, 0, &len, &st), KX_DCT_NOT_FOUND);
  first = -1, last = 1;
  EXPECT_EQ(tts_kx_DctLookup(&r.rom, "ab", &first, &last, 0, &len, &st), KX_DCT_NOT_FOUND);
}

TEST(SysDctGolden, ResumableState) {
  ImageRom r(Golden());
  ASSERT_EQ(r.Select("gold"), 0u);
  // After "ab" the key is not complete, but the state sits on node N2.
  DctLookupState st{};
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "ab", 0, 1, 0, &st), KX_DCT_NONE);
  EXPECT_EQ(st.u32Node, 16u);  // byte 2
  EXPECT_EQ(st.u32Sum, 1u);    // the entry of "a" sorts before
  DctLookupState saved = st;
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "c", 0, 0, 0, &st), 1);
  st = saved;
  // Inside the chain node the state keeps the chain position.
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "de", 0, 1, 0, &st), KX_DCT_NONE);
  EXPECT_EQ(st.u32Node, 40u);
  EXPECT_EQ(st.u16ChainPos, 1u);
  EXPECT_EQ(st.u32Sum, 2u);
  DctLookupState inChain = st;
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "f", 0, 0, 0, &st), 2);
  // The final end-of-word probe does not move the state.
  EXPECT_EQ(st.u32Node, 40u);
  EXPECT_EQ(st.u16ChainPos, 2u);
  // Zero further bytes: the entry of the prefix itself, if any.
  st = inChain;
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "", 0, -1, 0, &st), KX_DCT_NONE);
  DctLookupState afterA{};
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "a", 0, 0, 0, &afterA), 0);
  DctLookupState again = afterA;
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "", 0, -1, 0, &again), 0);

  // DctLookup continues from a state too.
  TAMR_S16 first = 0, last = 2, len = 0;
  st = saved;
  EXPECT_EQ(tts_kx_DctLookup(&r.rom, "def", &first, &last, 0, &len, &st), 0u);
  EXPECT_EQ(std::string(r.rom.pOutBuf, (size_t)len), "apricot|n");

  // A byte without continuation leaves the state invalid.
  st = saved;
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "x", 0, 0, 0, &st), KX_DCT_NONE);  // out of range
  EXPECT_EQ(st.u32Node, 0u);
  st = saved;
  EXPECT_EQ(tts_kx_WordToHashOpt(&r.rom, "e", 0, 0, 0, &st), KX_DCT_NONE);
  EXPECT_EQ(st.u32Node, 0u);
  EXPECT_EQ(st.u32Sum, 0xffffffffu);
}
