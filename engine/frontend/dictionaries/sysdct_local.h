// Sub-dictionary header layout and the little helpers shared by the
// dictionary file code (sysdct.cpp) and the lookup code (sysdct_lookup.cpp).
//
// Sub-dictionary header (72 bytes, little-endian)
//   0  u32 header block size     4  u8 lowest key byte    5  u8 highest key byte
//   6  u8 first compound code    7  u8 last compound      8  u8 entry terminator
//   9  u8 field separator       10  u8 first share code  11  u8 last share code
//   12 u8 link width            13  u8 count width       14  u8 address shift
//   15 u8 node alignment mask   16  u8 end-of-word code  17  u8 root bit offset
//   18 u8 inline-link limit     19  u8 entry-address width
//   22 i16 maximum key length   24  u16 chain threshold
//   26..34 u16 roots of Huffman trees 0-4
//   36 u16 values of table 0    38  u16 values of table 1  40 u16 values of table 2
//   42 u16 words of table 3     46  u16 first-code entries 48 u16 maximum output length
//   50 u16 node window          52  u16 entry window       54 u16 address window
//   56 u32 root byte position   60  u32 trie size  64 u32 entry area size  68 u32 address table size
// Tables, in order, each padded to 4: character map, compound pairs, first
// codes, first-code node addresses (u32), first-code counts (i32), Huffman
// trees 0-4 (root + 1 nodes of two i16; left -1 marks a leaf whose index is
// the symbol), node sizes (u16), absolute codes (u8), code steps (u8),
// entry counts (u16 array, or packed in 16-bit words when the count width
// exceeds 16), links (packed, the rest of the header block).
#ifndef KX_FRONTEND_DICTIONARIES_SYSDCT_LOCAL_H
#define KX_FRONTEND_DICTIONARIES_SYSDCT_LOCAL_H

#include "frontend/dictionaries/sysdct.h"

namespace sysdct_loc {

enum : TAMR_U32 {
  H_BLOCK_SIZE = 0,
  H_LOWEST = 4,
  H_HIGHEST = 5,
  H_FIRST_COMPOUND = 6,
  H_LAST_COMPOUND = 7,
  H_TERMINATOR = 8,
  H_SEPARATOR = 9,
  H_FIRST_SHARE = 10,
  H_LAST_SHARE = 11,
  H_LINK_WIDTH = 12,
  H_COUNT_WIDTH = 13,
  H_ADDR_SHIFT = 14,
  H_ALIGN_MASK = 15,
  H_EOW = 16,
  H_ROOT_BIT = 17,
  H_INLINE_LIMIT = 18,
  H_ENTRY_ADDR_WIDTH = 19,
  H_MAX_KEY = 22,
  H_CHAIN_THRESHOLD = 24,
  H_ROOTS = 26,
  H_COUNTS = 36,  // tables 0-2 values, table 3 words
  H_FIRST_CODES = 46,
  H_MAX_OUT = 48,
  H_NODE_WINDOW = 50,
  H_ENTRY_WINDOW = 52,
  H_ADDR_WINDOW = 54,
  H_ROOT_BYTE = 56,
  H_TRIE_SIZE = 60,
  H_ENTRY_SIZE = 64,
  H_ADDR_SIZE = 68,
  H_SIZE = 72,
};

// Replacement work area of the entry decoder, in characters.
constexpr TAMR_U32 WORK_AREA = 41;

inline TAMR_U32 U16(const uint8_t *p) { return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8); }
inline TAMR_U32 U32(const uint8_t *p) {
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}
inline TAMR_S32 S16(const uint8_t *p) { return (TAMR_S32)(TAMR_S16)(TAMR_U16)U16(p); }
inline uint64_t Round4(uint64_t n) { return (n + 3) & ~(uint64_t)3; }

}  // namespace sysdct_loc

#endif
