// System dictionary lookup: the Huffman-coded trie that turns a key into an
// entry number, the bit-packed table that turns the number into an entry
// offset, and the decoding of the compressed entry text. Every step reads
// inside one mapped window and is bounded by it.
#include "frontend/dictionaries/sysdct.h"

#include "frontend/dictionaries/sysdct_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

using namespace sysdct_loc;

namespace {

// The header fields a lookup needs, read once per call.
struct Sub {
  const DctTables *t;
  const uint8_t *h;
  TAMR_U32 eow, threshold, limit, linkWidth, countWidth, shift, mask;
  TAMR_U32 roots[5];
  TAMR_U32 values[3];    // tables 0-2
  TAMR_U32 countWords;   // table 3
  uint64_t linkWords;    // table 4
  TAMR_U32 trieSize, nodeWindow;
};

void hlp_LoadSub(const DctTables *t, Sub *s) {
  const uint8_t *h = t->pHeader;
  s->t = t;
  s->h = h;
  s->eow = h[H_EOW];
  s->threshold = U16(h + H_CHAIN_THRESHOLD);
  s->limit = h[H_INLINE_LIMIT];
  s->linkWidth = h[H_LINK_WIDTH];
  s->countWidth = h[H_COUNT_WIDTH];
  s->shift = h[H_ADDR_SHIFT];
  s->mask = h[H_ALIGN_MASK];
  for (int i = 0; i < 5; ++i) s->roots[i] = U16(h + H_ROOTS + 2 * i);
  for (int i = 0; i < 3; ++i) s->values[i] = U16(h + H_COUNTS + 2 * i);
  s->countWords = U16(h + H_COUNTS + 6);
  s->linkWords = (uint64_t)(h + U32(h + H_BLOCK_SIZE) - t->pVal[4]) / 2;
  s->trieSize = U32(h + H_TRIE_SIZE);
  s->nodeWindow = U16(h + H_NODE_WINDOW);
}

bool hlp_Selected(const DctRom *rom) { return rom != nullptr && rom->pTables != nullptr && rom->pTables->pHeader; }

TAMR_ERROR hlp_MapWindow(DctRom *rom, TAMR_U32 offset, TAMR_U32 len) {
  rom->pWindow = nullptr;
  rom->u32WindowLen = 0;
  if (rom->pImage != nullptr) {
    if ((uint64_t)offset + len > rom->u32ImageSize) return KX_DCT_ERR_CORRUPT;
    rom->pWindow = rom->pImage + offset;
  } else {
    const void *p = nullptr;
    TAMR_ERROR e = tts_kx_brk_DataMap(rom->pBroker, rom->hData, offset, len, &p);
    if (e != 0) return e;
    rom->pWindow = static_cast<const uint8_t *>(p);
  }
  rom->u32WindowLen = len;
  rom->u32BytePos = 0;
  rom->u8BitPos = 0;
  return 0;
}

void hlp_ReleaseWindow(DctRom *rom) {
  if (rom->pImage == nullptr && rom->pWindow != nullptr) tts_kx_brk_DataUnmap(rom->pBroker, rom->hData, rom->pWindow);
  rom->pWindow = nullptr;
  rom->u32WindowLen = 0;
}

// Bits of a node window, least significant bit of each byte first. Reading
// past the window sets `bad` and yields 0 bits.
struct BitCursor {
  const uint8_t *p;
  TAMR_U32 len;
  TAMR_U32 byte;
  TAMR_U32 bit;
  bool bad;

  TAMR_U32 Bit() {
    if (byte >= len) {
      bad = true;
      return 0;
    }
    TAMR_U32 b = (p[byte] >> bit) & 1;
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
    return b;
  }
  TAMR_U32 Bits(TAMR_U32 n) {
    TAMR_U32 v = 0;
    for (TAMR_U32 i = 0; i < n && !bad; ++i) v |= Bit() << i;
    return v;
  }
  // A node ends at the next bit position whose AND with the mask is 0.
  void Align(TAMR_U32 mask) {
    while ((bit & mask) != 0) {
      if (++bit == 8) {
        bit = 0;
        ++byte;
      }
    }
  }
};

// Walks tree `i` from its root (bit 1 left, bit 0 right) to a leaf, whose
// index is the symbol. Children were checked at selection; the step bound
// stops a tree that loops.
bool hlp_HuffDecode(BitCursor &c, const Sub &s, int i, TAMR_U32 *sym) {
  const uint8_t *tree = s.t->pHuff[i];
  const uint8_t *p = c.p;
  const TAMR_U32 root = s.roots[i], len = c.len;
  TAMR_U32 n = root, byte = c.byte, bit = c.bit;
  for (TAMR_U32 steps = 0;; ++steps) {
    const uint8_t *node = tree + 4 * n;
    const TAMR_U32 left = U16(node);
    if (left == 0xffff) {
      c.byte = byte;
      c.bit = bit;
      *sym = n;
      return true;
    }
    if (steps > root || byte >= len) {
      c.bad = true;
      return false;
    }
    const TAMR_U32 b = (p[byte] >> bit) & 1;
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
    n = b ? left : U16(node + 2);
  }
}

// Value `i` of width `w` from a bit string in 16-bit little-endian words,
// least significant bit first; the word index has 16 bits.
bool hlp_Packed(const uint8_t *table, uint64_t words, TAMR_U32 w, TAMR_U32 i, TAMR_U32 *v) {
  uint64_t first = (uint64_t)i * w, last = first + w - 1;
  if (last / 16 >= words || last / 16 > 0xffff) return false;
  uint64_t acc = 0;
  TAMR_U32 shift = 0;
  for (uint64_t k = first / 16; k <= last / 16; ++k, shift += 16) acc |= (uint64_t)U16(table + 2 * k) << shift;
  acc >>= first % 16;
  *v = (TAMR_U32)(acc & ((w == 32) ? 0xffffffffu : ((1u << w) - 1)));
  return true;
}

bool hlp_NodeSize(BitCursor &c, const Sub &s, TAMR_U32 *v) {
  TAMR_U32 sym;
  if (!hlp_HuffDecode(c, s, 0, &sym) || sym >= s.values[0]) return false;
  *v = U16(s.t->pVal[0] + 2 * sym);
  return true;
}

bool hlp_Code(BitCursor &c, const Sub &s, int tree, TAMR_U32 *v) {
  TAMR_U32 sym;
  if (!hlp_HuffDecode(c, s, tree, &sym) || sym >= s.values[tree]) return false;
  *v = s.t->pVal[tree][sym];
  return true;
}

bool hlp_Count(BitCursor &c, const Sub &s, int64_t *v) {
  TAMR_U32 sym, raw;
  if (!hlp_HuffDecode(c, s, 3, &sym)) return false;
  if (s.countWidth <= 16) {
    if (sym >= s.countWords) return false;
    raw = U16(s.t->pVal[3] + 2 * sym);
  } else if (!hlp_Packed(s.t->pVal[3], s.countWords, s.countWidth, sym, &raw)) {
    return false;
  }
  *v = (TAMR_S32)raw;
  return true;
}

// A link value and, for value 0, the inline address that follows it.
bool hlp_Link(BitCursor &c, const Sub &s, TAMR_U32 *v, uint64_t *inlineAddr) {
  TAMR_U32 sym;
  if (!hlp_HuffDecode(c, s, 4, &sym) || !hlp_Packed(s.t->pVal[4], s.linkWords, s.linkWidth, sym, v)) return false;
  *inlineAddr = 0;
  if (*v == 0) {
    *inlineAddr = (uint64_t)c.Bits(s.linkWidth) << s.shift;
    if (c.bad) return false;
  }
  return true;
}

// The aligned bit address after the cursor: the node that follows.
bool hlp_Following(BitCursor &c, const Sub &s, TAMR_U32 windowByte, TAMR_U32 *result) {
  c.Align(s.mask);
  uint64_t a = ((uint64_t)windowByte + c.byte) * 8 + c.bit;
  if (a > 0xffffffffu) return false;
  *result = (TAMR_U32)a;
  return true;
}

bool hlp_Address(uint64_t a, TAMR_U32 *result) {
  if (a > 0xffffffffu) return false;
  *result = (TAMR_U32)a;
  return true;
}

bool hlp_KeyCode(const Sub &s, uint8_t b, TAMR_S32 lower, TAMR_U32 *code) {
  if (lower) b = (uint8_t)(tts_kx_depes_tolower(b) & 0xff);
  if (b < s.h[H_LOWEST] || b > s.h[H_HIGHEST]) return false;
  *code = s.t->pCharMap[b - s.h[H_LOWEST]];
  return true;
}

// The key bytes after the one being looked up, for a chain node that can
// match several of them in one window.
struct KeyAhead {
  const Sub *s;
  const uint8_t *bytes;
  TAMR_S32 next;  // index of the byte after the current one
  TAMR_S32 last;
  TAMR_S32 lower;
  // Code of the k-th following byte; false past the key or the key range.
  bool Code(TAMR_S32 k, TAMR_U32 *c) const { return next + k <= last && hlp_KeyCode(*s, bytes[next + k], lower, c); }
};

// Decodes the node at the cursor for code `c`. Results: 0 no such code,
// 1 word end reached, otherwise the next node's bit address (the same chain
// node while its run goes on). `inc` counts the entries that sort before
// `c` here. A chain node also takes the following key bytes (`ahead`, when
// given) as far as they match its run, exactly as steps byte by byte would;
// `used` tells how many bytes the step consumed. False for a node that
// cannot be decoded.
bool hlp_DecodeNode(BitCursor &bc, const Sub &s, TAMR_U32 addr, TAMR_U32 c, const KeyAhead *ahead,
                    TAMR_U16 *chainPos, int64_t *inc, TAMR_U32 *result, TAMR_U32 *used, bool *branch) {
  const TAMR_U32 windowByte = addr / 8;
  *result = 0;
  *inc = 0;
  *used = 1;
  *branch = false;
  TAMR_U32 size;
  if (!hlp_NodeSize(bc, s, &size)) return false;
  TAMR_U32 v;
  uint64_t inlineAddr;
  if (size > s.threshold) {
    const TAMR_U32 run = size - s.threshold;
    if (*chainPos >= run) return false;
    TAMR_U32 t = 0;
    for (TAMR_U32 i = 0; i < *chainPos; ++i)
      if (!hlp_Code(bc, s, 1, &t)) return false;
    TAMR_U32 pos = *chainPos;
    for (;;) {
      if (!hlp_Code(bc, s, 1, &t)) return false;
      if (t != c) {
        *result = 0;
        return true;
      }
      if (++pos == run) break;
      *chainPos = (TAMR_U16)pos;
      *result = addr;
      // The run goes on: take the next key byte here unless it ends the word.
      TAMR_U32 next;
      if (ahead == nullptr || c == s.eow || !ahead->Code((TAMR_S32)*used - 1, &next) || next == s.eow) return true;
      c = next;
      ++*used;
    }
    *chainPos = 0;
    if (c == s.eow) {
      *result = 1;
      return true;
    }
    if (!hlp_Link(bc, s, &v, &inlineAddr)) return false;
    if (v == 0) return hlp_Address(inlineAddr, result);
    if (v > s.limit) return hlp_Address((uint64_t)v << s.shift, result);
    return hlp_Following(bc, s, windowByte, result);
  }

  // A branch node: its answer depends on the code alone.
  *branch = true;
  TAMR_U32 t = 0;
  for (TAMR_U32 k = 0; k < size; ++k) {
    TAMR_U32 step;
    if (k == 0) {
      if (!hlp_Code(bc, s, 1, &t)) return false;
    } else {
      if (!hlp_Code(bc, s, 2, &step)) return false;
      t = (t + step) & 0xff;
    }
    const bool last = k + 1 == size;
    if (t == s.eow) {
      if (c == s.eow) {
        *result = 1;
        return true;
      }
      *inc += 1;
      if (t >= c || last) return true;
      continue;
    }
    if (!hlp_Link(bc, s, &v, &inlineAddr)) return false;
    if (t != c) {
      int64_t n = 0;
      if (!last) {
        if (!hlp_Count(bc, s, &n)) return false;
        *inc += n;
      }
      if (t >= c || last) return true;
      continue;
    }
    // The matched branch.
    if (v > s.limit) return hlp_Address((uint64_t)v << s.shift, result);
    if (v == 0 && inlineAddr > s.limit) return hlp_Address(inlineAddr, result);
    // Its child follows this node: read past the remaining branches.
    int64_t skipped;
    if (!last && !hlp_Count(bc, s, &skipped)) return false;
    for (TAMR_U32 j = k + 1; j < size; ++j) {
      if (!hlp_Code(bc, s, 2, &step)) return false;
      t = (t + step) & 0xff;
      if (t == s.eow) continue;
      if (!hlp_Link(bc, s, &v, &inlineAddr)) return false;
      if (j + 1 < size && !hlp_Count(bc, s, &skipped)) return false;
    }
    return hlp_Following(bc, s, windowByte, result);
  }
  return true;  // no branches
}

// One node step (the node window is mapped and released here). Returns 0,
// the broker's code of a failed map, or KX_DCT_ERR_CORRUPT.
TAMR_ERROR hlp_SearchEntry(DctRom *rom, const Sub &s, TAMR_U32 addr, TAMR_U32 c, const KeyAhead *ahead,
                           TAMR_U16 *chainPos, int64_t *inc, TAMR_U32 *result, TAMR_U32 *used) {
  *inc = 0;
  *result = 0;
  *used = 1;
  const TAMR_U32 byte = addr / 8;
  if (byte >= s.trieSize) return KX_DCT_ERR_CORRUPT;
  TAMR_U32 len = s.trieSize - byte < s.nodeWindow ? s.trieSize - byte : s.nodeWindow;
  uint64_t at = (uint64_t)s.t->u32TrieStart + byte;
  if (at > 0xffffffffu) return KX_DCT_ERR_CORRUPT;
  DctNodeMemoSlot *slot = nullptr;
  if (rom->pMemo != nullptr) {
    slot = &rom->pMemo->slots[(addr * 2654435761u + c * 40503u) >> 7 & (KX_DCT_MEMO_SLOTS - 1)];
    if (slot->tables == s.t && slot->node == addr && slot->code == c && slot->trieStart == s.t->u32TrieStart) {
      *inc = slot->inc;
      *result = slot->result;
      return 0;
    }
  }
  TAMR_ERROR e = hlp_MapWindow(rom, (TAMR_U32)at, len);
  if (e != 0) return e;
  BitCursor bc{rom->pWindow, len, 0, addr % 8, false};
  TAMR_U16 pos = *chainPos;
  bool branch = false;
  bool ok = hlp_DecodeNode(bc, s, addr, c, ahead, &pos, inc, result, used, &branch);
  rom->u32BytePos = bc.byte;
  rom->u8BitPos = (uint8_t)bc.bit;
  hlp_ReleaseWindow(rom);
  if (!ok) {
    *result = 0;
    return KX_DCT_ERR_CORRUPT;
  }
  if (slot != nullptr && branch) *slot = DctNodeMemoSlot{s.t, s.t->u32TrieStart, addr, *result, *inc, c};
  *chainPos = pos;
  return 0;
}

void hlp_Invalidate(DctLookupState *state) {
  state->u32Node = 0;
  state->u32Sum = 0xffffffffu;
  state->u16ChainPos = 0;
}

// A step failure as a lookup result.
TAMR_S32 hlp_StepFailure(TAMR_ERROR e) {
  if (e == KX_DCT_ERR_CORRUPT) return KX_DCT_MALFORMED;
  if ((e & 0x1fff) == KX_ERR_NO_MEMORY) return KX_DCT_OUT_OF_MEMORY;
  return 0;
}

bool hlp_EntryNumber(int64_t sum, TAMR_S32 *out) {
  if (sum < 0 || sum > 0x7fffffff) return false;
  *out = (TAMR_S32)sum;
  return true;
}

TAMR_U32 hlp_EntryCount(const uint8_t *h) {
  return (TAMR_U32)(((uint64_t)U32(h + H_ADDR_SIZE) * 8) / h[H_ENTRY_ADDR_WIDTH]);
}

// Appends the expansion of `b` (compound codes resolved through the pair
// table) to out[*n..cap). With `drop`, characters beyond cap are dropped;
// without, they make the entry malformed. A pair table that loops overflows
// the stack or the output and is refused.
class Expander {
 public:
  explicit Expander(const DctTables *t)
      : pairs_(t->pPairs), first_(t->pHeader[H_FIRST_COMPOUND]), last_(t->pHeader[H_LAST_COMPOUND]) {}

  bool Expand(uint8_t b, uint8_t *out, TAMR_U32 *n, TAMR_U32 cap, bool drop) const {
    uint8_t stack[STACK];
    TAMR_U32 top = 0;
    stack[top++] = b;
    while (top > 0) {
      uint8_t x = stack[--top];
      if (x >= first_ && x <= last_ && pairs_[2 * (x - first_)] != 0) {
        if (top + 2 > STACK) return false;
        stack[top++] = pairs_[2 * (x - first_) + 1];
        stack[top++] = pairs_[2 * (x - first_)];
        continue;
      }
      if (*n >= cap) return drop;
      out[(*n)++] = x;
    }
    return true;
  }

 private:
  static constexpr TAMR_U32 STACK = 260;
  const uint8_t *pairs_;
  TAMR_U32 first_, last_;
};

// Decodes the entry whose bytes start the window. The first segment runs to
// the terminator or a share code. While the text begins with a share code f,
// its first character is replaced by f - r + 1 characters taken from
// further on: r is the next share code below f (kept as the new first
// character), or first share - 1 when the terminator comes first, whose
// characters start the entry after it.
bool hlp_DecodeText(const uint8_t *p, TAMR_U32 len, const DctTables *t, uint8_t *out, TAMR_U32 maxOut,
                    TAMR_U32 *outLen) {
  const uint8_t *h = t->pHeader;
  const TAMR_S32 term = h[H_TERMINATOR], firstShare = h[H_FIRST_SHARE], lastShare = h[H_LAST_SHARE];
  auto isShare = [&](TAMR_S32 b) { return b >= firstShare && b <= lastShare; };
  const Expander ex(t);
  TAMR_U32 n = 0;
  if (!ex.Expand(p[0], out, &n, maxOut, false)) return false;
  TAMR_U32 pos = 1;
  for (;; ++pos) {
    if (pos >= len) return false;
    if (p[pos] == term || isShare(p[pos])) break;
    if (!ex.Expand(p[pos], out, &n, maxOut, false)) return false;
  }
  TAMR_S32 f = out[0];
  while (isShare(f)) {
    TAMR_S32 r;
    for (;; ++pos) {
      if (pos >= len) return false;
      if (p[pos] == term) {
        ++pos;
        r = firstShare - 1;
        break;
      }
      if (isShare(p[pos]) && p[pos] < f) {
        r = p[pos];
        break;
      }
    }
    const TAMR_U32 need = (TAMR_U32)(f - r + 1);
    if (need > WORK_AREA) return false;
    uint8_t work[WORK_AREA];
    TAMR_U32 got = 0;
    while (got < need) {
      if (pos >= len) return false;
      if (!ex.Expand(p[pos++], work, &got, need, true)) return false;
    }
    if ((uint64_t)n - 1 + need > maxOut) return false;
    tts_kx_cstdlib_memmove(out + need, out + 1, n - 1);
    tts_kx_cstdlib_memcpy(out, work, need);
    n += need - 1;
    f = r;
  }
  *outLen = n;
  return true;
}

}  // namespace

void tts_kx_DctMemoClear(DctNodeMemo *memo) {
  if (memo == nullptr) return;
  for (DctNodeMemoSlot &slot : memo->slots) slot = DctNodeMemoSlot{};
}

TAMR_S32 tts_kx_test_DCT(const DctRom *rom, const char *key, TAMR_S16 first, TAMR_S16 last, TAMR_S32 lower) {
  if (!hlp_Selected(rom) || key == nullptr || first < 0 || first > last) return 0;
  const uint8_t *h = rom->pTables->pHeader;
  for (TAMR_S32 i = first; i <= last; ++i) {
    uint8_t b = (uint8_t)key[i];
    if (lower) b = (uint8_t)(tts_kx_depes_tolower(b) & 0xff);
    if (b < h[H_LOWEST] || b > h[H_HIGHEST]) return 0;
  }
  return 1;
}

TAMR_S32 tts_kx_WordToHashOpt(DctRom *rom, const char *key, TAMR_S16 first, TAMR_S16 last, TAMR_S32 lower,
                              DctLookupState *state) {
  if (!hlp_Selected(rom) || state == nullptr || (key == nullptr && last >= first) || first < 0 || last < first - 1)
    return KX_DCT_NONE;
  Sub s;
  hlp_LoadSub(rom->pTables, &s);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(key);
  TAMR_S32 i = first;
  TAMR_U32 c;
  if (state->u32Node == 0) {
    if (last < first || !hlp_KeyCode(s, bytes[i], lower, &c)) return KX_DCT_NONE;
    const TAMR_U32 nFirst = U16(s.h + H_FIRST_CODES);
    int64_t sum = 0;
    TAMR_U32 j = 0;
    while (j < nFirst && s.t->pFirstCodes[j] < c) sum += (TAMR_S32)U32(s.t->pFirstCounts + 4 * j++);
    if (j == nFirst || s.t->pFirstCodes[j] != c) return KX_DCT_NONE;
    uint64_t node = U32(s.t->pFirstNodes + 4 * j);
    if (node <= s.limit) node = (uint64_t)U32(s.h + H_ROOT_BYTE) * 8 + s.h[H_ROOT_BIT];
    TAMR_S32 start;
    if (node > 0xffffffffu || !hlp_EntryNumber(sum, &start)) return KX_DCT_MALFORMED;
    state->u32Node = (TAMR_U32)node;
    state->u32Sum = (TAMR_U32)start;
    state->u16ChainPos = 0;
    ++i;
  }
  int64_t inc;
  TAMR_U32 result, used;
  for (; i <= last; i += (TAMR_S32)used) {
    if (!hlp_KeyCode(s, bytes[i], lower, &c)) {
      hlp_Invalidate(state);
      return KX_DCT_NONE;
    }
    const KeyAhead ahead{&s, bytes, i + 1, last, lower};
    TAMR_ERROR e = hlp_SearchEntry(rom, s, state->u32Node, c, &ahead, &state->u16ChainPos, &inc, &result, &used);
    if (e != 0) {
      TAMR_S32 f = hlp_StepFailure(e);
      if (f != 0) return f;
      result = 0;
    }
    if (result == 0) {
      hlp_Invalidate(state);
      return KX_DCT_NONE;
    }
    TAMR_S32 sum;
    if (!hlp_EntryNumber((int64_t)state->u32Sum + inc, &sum)) return KX_DCT_MALFORMED;
    state->u32Node = result;
    state->u32Sum = (TAMR_U32)sum;
    if (c == s.eow) return result == 1 ? sum : KX_DCT_NONE;
  }
  // The end-of-word probe leaves the state as it is.
  TAMR_U16 pos = state->u16ChainPos;
  TAMR_ERROR e = hlp_SearchEntry(rom, s, state->u32Node, s.eow, nullptr, &pos, &inc, &result, &used);
  if (e != 0) {
    TAMR_S32 f = hlp_StepFailure(e);
    return f != 0 ? f : KX_DCT_NONE;
  }
  TAMR_S32 number;
  if (result != 1) return KX_DCT_NONE;
  if (!hlp_EntryNumber((int64_t)state->u32Sum + inc, &number)) return KX_DCT_MALFORMED;
  return number;
}

TAMR_S32 tts_kx_DecoAddr(DctRom *rom, TAMR_S32 number) {
  if (!hlp_Selected(rom) || number < 0) return KX_DCT_NONE;
  const uint8_t *h = rom->pTables->pHeader;
  const TAMR_U32 w = h[H_ENTRY_ADDR_WIDTH];
  const TAMR_U32 tableSize = U32(h + H_ADDR_SIZE);
  const uint64_t bitPos = (uint64_t)number * w;
  const uint64_t byte = bitPos / 8;
  if (byte >= tableSize) return KX_DCT_NONE;
  const TAMR_U32 window = U16(h + H_ADDR_WINDOW);
  const TAMR_U32 len = tableSize - byte < window ? (TAMR_U32)(tableSize - byte) : window;
  const TAMR_U32 firstBit = (TAMR_U32)(bitPos % 8);
  if ((firstBit + w + 7) / 8 > len) return KX_DCT_NONE;  // the value would run past the table
  TAMR_ERROR e = hlp_MapWindow(rom, (TAMR_U32)(rom->pTables->u32AddrStart + byte), len);
  if (e != 0) {
    if (e == KX_DCT_ERR_CORRUPT) return KX_DCT_MALFORMED;
    return (e & 0x1fff) == KX_ERR_NO_MEMORY ? KX_DCT_OUT_OF_MEMORY : KX_DCT_NONE;
  }
  // Most significant bit first across bytes.
  uint64_t v = 0;
  for (TAMR_U32 j = 0; j < w; ++j) {
    TAMR_U32 k = firstBit + j;
    v = (v << 1) | ((rom->pWindow[k / 8] >> (7 - k % 8)) & 1);
  }
  hlp_ReleaseWindow(rom);
  if (v >= U32(h + H_ENTRY_SIZE) || v > 0x7fffffff) return KX_DCT_MALFORMED;
  return (TAMR_S32)v;
}

TAMR_ERROR tts_kx_DctDecodeEntry(DctRom *rom, TAMR_U32 offset, char *out, TAMR_U16 *len) {
  if (len != nullptr) *len = 0;
  if (!hlp_Selected(rom) || out == nullptr || len == nullptr) return KX_DCT_ERR_INVALID_ARG;
  const DctTables *t = rom->pTables;
  const uint8_t *h = t->pHeader;
  const TAMR_U32 areaSize = U32(h + H_ENTRY_SIZE);
  if (offset >= areaSize) return KX_DCT_ERR_CORRUPT;
  const TAMR_U32 window = U16(h + H_ENTRY_WINDOW);
  const TAMR_U32 n = areaSize - offset < window ? areaSize - offset : window;
  TAMR_ERROR e = hlp_MapWindow(rom, t->u32EntryStart + offset, n);
  if (e != 0) return e;
  TAMR_U32 got = 0;
  bool ok = hlp_DecodeText(rom->pWindow, n, t, reinterpret_cast<uint8_t *>(out), U16(h + H_MAX_OUT), &got);
  hlp_ReleaseWindow(rom);
  if (!ok) return KX_DCT_ERR_CORRUPT;
  *len = (TAMR_U16)got;
  return 0;
}

TAMR_ERROR tts_kx_DctLookup(DctRom *rom, const char *key, const TAMR_S16 *first, const TAMR_S16 *last,
                            TAMR_S32 lower, TAMR_S16 *len, DctLookupState *state) {
  if (len != nullptr) *len = 0;
  if (!hlp_Selected(rom) || rom->pOutBuf == nullptr || key == nullptr || first == nullptr || last == nullptr ||
      len == nullptr || state == nullptr)
    return KX_DCT_ERR_INVALID_ARG;
  const uint8_t *h = rom->pTables->pHeader;
  const TAMR_S16 n = (TAMR_S16)(*last - *first + 1);
  if (n <= 0 || n > S16(h + H_MAX_KEY) || *first < 0) return KX_DCT_NOT_FOUND;
  if (!tts_kx_test_DCT(rom, key, *first, *last, lower)) return KX_DCT_NOT_FOUND;
  TAMR_S32 number = tts_kx_WordToHashOpt(rom, key, *first, *last, lower, state);
  if (number == KX_DCT_OUT_OF_MEMORY) return KX_DCT_NO_MEMORY;
  if (number == KX_DCT_MALFORMED) return KX_DCT_ERR_CORRUPT;
  if (number < 0) return KX_DCT_NOT_FOUND;
  // A trie that numbers past the address table is malformed.
  if ((TAMR_U32)number >= hlp_EntryCount(h)) return KX_DCT_ERR_CORRUPT;
  TAMR_S32 offset = tts_kx_DecoAddr(rom, number);
  if (offset == KX_DCT_OUT_OF_MEMORY) return KX_DCT_NO_MEMORY;
  if (offset == KX_DCT_MALFORMED) return KX_DCT_ERR_CORRUPT;
  if (offset < 0) return KX_DCT_NOT_FOUND;
  TAMR_U16 got = 0;
  TAMR_ERROR e = tts_kx_DctDecodeEntry(rom, (TAMR_U32)offset, rom->pOutBuf, &got);
  if (e != 0) return e;
  if (got > 0x7fff) return KX_DCT_ERR_CORRUPT;  // not expressible as the 16-bit signed length
  *len = (TAMR_S16)got;
  return 0;
}
