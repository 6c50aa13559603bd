// The hand-assembled dictionary file and the image record of the tests.
#include "sysdct_fixture.h"

namespace dcttest {

// Codes: EOW 1, a..f -> 2..7. Trie (byte-aligned nodes, address shift 3):
//   byte 1 N1 (root, after "a"): branch [EOW, b] ; b follows (link 1)
//   byte 2 N2 (after "ab"):      branch [c, d]   ; c direct to byte 4 (count 1), d inline to byte 5
//   byte 4 N3 (after "abc"):     branch [EOW]
//   byte 5 N4 (after "abd"):     chain  [e, f, EOW]
// Huffman codes (bits in reading order):
//   tree 0 sizes  {1: 10, 2: 11, 5: 0}           (chain threshold 2: size 5 = run of 3)
//   tree 1 codes  {1: 1, 4: 01, 6: 001, 7: 000}
//   tree 2 steps  {1: 1, 2: 0}
//   tree 3 counts {1: (no bits)}
//   tree 4 links  {0 inline: 1, 1 follow: 01, 4 direct: 00}
// Entries (terminator 0, share codes 1..3, compounds 0x80..0x84):
//   offset 0:  03 'e' 80 82                 text of "a"
//   offset 4:  01 'p' 'l' 'y' '|' 'v' 00   text of "abc"
//   offset 11: 83 'i' 'c' 'o' 81 00        text of "abdef"
Bytes Golden() {
  Bytes h;
  Put32(h, 212);  // header block size
  Put8(h, 'a');   // lowest key byte
  Put8(h, 'f');   // highest key byte
  Put8(h, 0x80);  // first compound
  Put8(h, 0x84);  // last compound
  Put8(h, 0x00);  // terminator
  Put8(h, '|');   // field separator
  Put8(h, 0x01);  // first share code
  Put8(h, 0x03);  // last share code
  Put8(h, 8);     // link width
  Put8(h, 16);    // count width
  Put8(h, 3);     // address shift
  Put8(h, 7);     // node alignment mask
  Put8(h, 1);     // end-of-word code
  Put8(h, 0);     // root bit offset
  Put8(h, 1);     // inline-link limit
  Put8(h, 5);     // entry-address width
  Put16(h, 0);
  Put16(h, 5);    // maximum key length
  Put16(h, 2);    // chain threshold
  Put16(h, 4);    // roots of trees 0..4
  Put16(h, 6);
  Put16(h, 2);
  Put16(h, 0);
  Put16(h, 4);
  Put16(h, 3);    // values of table 0
  Put16(h, 4);    // values of table 1
  Put16(h, 2);    // values of table 2
  Put16(h, 1);    // words of table 3
  Put16(h, 0);
  Put16(h, 1);    // first-code entries
  Put16(h, 9);    // maximum output length
  Put16(h, 2);    // node window
  Put16(h, 12);   // entry window
  Put16(h, 2);    // address window
  Put32(h, 1);    // root byte position
  Put32(h, 7);    // trie size
  Put32(h, 17);   // entry area size
  Put32(h, 2);    // address table size
  // 1 character map a..f
  for (unsigned c = 2; c <= 7; ++c) Put8(h, c);
  Pad4(h);
  // 2 pairs 0x80..0x84
  const uint8_t pairs[] = {'|', 'n', 't', 0x80, 0, 0, 0x84, 'r', 'a', 'p'};
  h.insert(h.end(), pairs, pairs + sizeof pairs);
  Pad4(h);
  // 3-5 first codes, node addresses (0: the root), counts
  Put8(h, 2);
  Pad4(h);
  Put32(h, 0);
  Put32(h, 3);
  // 6-10 trees: (left, right) pairs, left -1 for leaves
  auto leaf = [&]() {
    Put16(h, 0xffff);
    Put16(h, 0);
  };
  auto inner = [&](unsigned l, unsigned r) {
    Put16(h, l);
    Put16(h, r);
  };
  leaf(), leaf(), leaf(), inner(1, 0), inner(3, 2);
  leaf(), leaf(), leaf(), leaf(), inner(2, 3), inner(1, 4), inner(0, 5);
  leaf(), leaf(), inner(0, 1);
  leaf();
  leaf(), leaf(), leaf(), inner(1, 2), inner(0, 3);
  // 11 node sizes, 12 absolute codes, 13 steps, 14 counts, 15 links (8 bits each: 0, 1, 4)
  Put16(h, 1), Put16(h, 2), Put16(h, 5);
  Pad4(h);
  Put8(h, 1), Put8(h, 4), Put8(h, 6), Put8(h, 7);
  Put8(h, 1), Put8(h, 2);
  Pad4(h);
  Put16(h, 1);
  Pad4(h);
  Put16(h, 0x0100), Put16(h, 0x0004);

  // N1 bits 1,1 | 1 | 0,0,1           -> 0x27
  // N2 bits 1,1 | 0,1 0,0 | 1 1 + 8-bit inline 5 -> 0xcb 0x05
  // N3 bits 1,0 | 1                   -> 0x05
  // N4 bits 0 | 001 000 1             -> 0x88
  const uint8_t trie[] = {0x00, 0x27, 0xcb, 0x05, 0x05, 0x88, 0x00, 0x00};
  const uint8_t entries[] = {0x03, 'e', 0x80, 0x82, 0x01, 'p', 'l', 'y', '|', 'v', 0x00,
                             0x83, 'i', 'c', 'o', 0x81, 0x00, 0, 0, 0};
  // Addresses 0, 4, 11 in 5 bits, most significant first: 00000 00100 01011
  const uint8_t addr[] = {0x01, 0x16, 0, 0};

  Bytes f;
  Put32(f, 0xfeff);
  PutStr(f, "DORIVANT");
  PutStr(f, "SYS_DCT");
  Put8(f, 0);
  Put32(f, 64);  // directory end
  f.resize(40, 0);
  PutStr(f, "gold");
  Put8(f, 0);
  Pad4(f);
  Put32(f, (uint32_t)GoldenLayout::kSub);
  PutStr(f, "blob");
  Put8(f, 0);
  Pad4(f);
  Put32(f, (uint32_t)GoldenLayout::kBlob);
  f.insert(f.end(), h.begin(), h.end());
  f.insert(f.end(), trie, trie + sizeof trie);
  f.insert(f.end(), entries, entries + sizeof entries);
  f.insert(f.end(), addr, addr + sizeof addr);
  Put32(f, 3);
  PutStr(f, "xyz");
  Pad4(f);
  return f;
}

ImageRom::ImageRom(const Bytes &bytes) : image(bytes) {
  rom.pImage = image.data();
  rom.u32ImageSize = (TAMR_U32)image.size();
  rom.pTables = &tables;
}

TAMR_ERROR ImageRom::Select(const char *name) {
  TAMR_ERROR e = tts_kx_open_DctRom(&rom, nullptr, &dirLen);
  if (e != 0) return e;
  e = tts_kx_init_DctRom(&rom, name, dirLen, nullptr);
  if (e != 0) return e;
  out.assign(tts_kx_GetMaxOutLen(&rom) + 1u, '\0');
  rom.pOutBuf = out.data();
  return 0;
}

TAMR_ERROR ImageRom::Lookup(const std::string &key, std::string *text, TAMR_S32 lower) {
  DctLookupState state{};
  TAMR_S16 first = 0, last = (TAMR_S16)(key.size() - 1), len = -1;
  TAMR_ERROR e = tts_kx_DctLookup(&rom, key.data(), &first, &last, lower, &len, &state);
  text->assign(rom.pOutBuf, e == 0 ? (size_t)len : 0);
  return e;
}

}  // namespace dcttest
