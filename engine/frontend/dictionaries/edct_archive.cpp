// The edct archive: the writer, the checked read-only view, the copy into
// a modifiable store, the scrambling of bodies, and the block-stream
// container around an archive. The layout is drawn in edct.h.
#include "frontend/dictionaries/edct.h"
#include "frontend/dictionaries/edct_local.h"
#include "platform/errcodes.h"
#include "platform/ucsconv.h"

namespace {

// Writes a dictionary store into one relocatable byte block and reads such a block back with its
// offsets and lengths checked. Writing runs tts_kx_DctArchive twice over the same code: without a
// buffer OutBlock counts the bytes, with one it fills them, and fields known late are patched in
// with Put32. Reading goes through edct_loc_OpenView, which has CheckSubDct test each
// sub-dictionary before a descriptor is used; the read-only store keeps those descriptors, while
// tts_kx_DctFromArchive copies through them and drops them. A scrambled archive has to pass
// tts_kx_DctDecryptArchive first, because the readers expect the plain header at offset 0. The
// stream functions wrap the same bytes in one section of a block stream.
constexpr unsigned char kTagScrambled[4] = {'_', 'W', 'Z', 'S'};
constexpr unsigned char kTagDescrambled[4] = {'-', 'W', 'Z', 'S'};

// Rounds v up to a multiple of a, which must be a power of two for the mask to work: Align(13, 4)
// is 16 & ~3 = 16, and Align(16, 4) stays 16.
uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// ---------------------------------------------------------------------------
// Output block: counts only without a buffer, refuses to pass its size
// otherwise. Positions are offsets from the buffer start.

struct OutBlock {
  // Null selects the counting pass; both passes then take the same path, so the size counted is
  // the size needed.
  unsigned char *buf;
  uint64_t cap;
  uint64_t pos;
  bool overflow;

  bool Reserve(uint64_t n) {
    // Without a buffer the limit is the largest 32-bit value, since the total is handed back as a
    // TAMR_U32. A refused request leaves pos where it was.
    if (pos + n > (buf ? cap : (uint64_t)0xFFFFFFFFu)) {
      overflow = true;
      return false;
    }
    pos += n;
    return true;
  }
  // The skipped bytes are not written here; they keep the pad value tts_kx_DctArchive filled the
  // buffer with.
  bool AlignTo(uint64_t a) { return Reserve(Align(pos, a) - pos); }
  bool Write(const void *p, uint64_t n) {
    const uint64_t at = pos;
    if (!Reserve(n)) return false;
    if (buf && n) tts_kx_cstdlib_memcpy(buf + at, p, (size_t)n);
    return true;
  }
  // A null string becomes a lone NUL, so the reader still finds a terminated string in its place.
  bool WriteString(const char *s) { return Write(s ? s : "", (s ? tts_kx_cstdlib_strlen(s) : 0) + 1); }
  // Stores little-endian, matching tts_kx_byte_LeU32 on the reading side. There is no bounds test
  // and pos does not move, so `at` must lie in space already reserved.
  void Put32(uint64_t at, TAMR_U32 v) {
    if (!buf) return;
    buf[at] = (unsigned char)v;
    buf[at + 1] = (unsigned char)(v >> 8);
    buf[at + 2] = (unsigned char)(v >> 16);
    buf[at + 3] = (unsigned char)(v >> 24);
  }
  bool Write16(TAMR_U32 v) {
    const unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
    return Write(b, 2);
  }
};

int ErrBlock() { return tts_kx_err_GenerateErrorArg("pBlock"); }

// One sub-dictionary block; the counts come from the walk and must agree
// with the sub-dictionary's own.
int WriteSubDct(OutBlock &b, SubDct *s) {
  const uint64_t at = b.pos;
  if (!b.Reserve(KX_EDCT_SUB_HEADER_SIZE)) return ErrBlock();
  // These flags go into the header at offsets 20, 24 and 28. CheckSubDct uses them to decide which
  // optional parts to step over, so the parts must be written in this same order.
  const TAMR_U32 hasLang = s->language != nullptr, hasLm = s->langModel != nullptr,
                 hasEv = s->engineVersion != nullptr;
  if (hasLang && !b.WriteString(s->language)) return ErrBlock();
  if (hasLm && !b.Write(s->langModel, KX_EDCT_LANGMODEL_BLOCK)) return ErrBlock();
  if (hasEv && !b.WriteString(s->engineVersion)) return ErrBlock();
  const uint64_t k = s->keyCount;
  // Alignment counts from the buffer start here but from the archive header in the reader. The two
  // agree because the scramble prefix is 4 + 4 = 8 bytes, a multiple of 4.
  if (!b.AlignTo(4)) return ErrBlock();
  const uint64_t keyOffsAt = b.pos;
  // One offset more than there are keys: key j ends where key j + 1 begins, and the extra slot
  // closes the last key.
  if (!b.Reserve(4 * (k + 1))) return ErrBlock();

  // First walk: the key area's length.
  DICTITT it;
  uint64_t keyBytes = 0, keysSeen = 0;
  if (tts_kx_DICTITT_Init(&it, &s->items) != KX_OOC_OK) return tts_kx_err_GenerateErrorResource("Out of memory");
  int code = KX_OOC_OK;
  // A failure inside a key's items ends the walk before the tree moves on.
  while (code == KX_OOC_OK && tts_kx_BINTREEITT_Current(&it.treeIt)) {
    DICTENTRY e;
    bool first = true;
    do {
      if (!tts_kx_DICTITT_Current(&e, &it)) {
        code = tts_kx_err_GenerateErrorData("Corrupted buffer!");
        break;
      }
      // A key with several items is stored once, so its length and its terminator are added for
      // the first item alone.
      if (first) keyBytes += tts_kx_cstdlib_strlen(e.key) + 1, ++keysSeen;
      first = false;
    } while (e.more);
    if (code == KX_OOC_OK) code = tts_kx_BINTREEITT_Inc(&it.treeIt);
  }
  tts_kx_DICTITT_Des(&it);
  if (code != KX_OOC_OK) return code;
  // The offset tables were sized from keyCount. Were the walk to find more keys than that, the
  // second walk would put offsets beyond their table.
  if (keysSeen != k) return tts_kx_err_GenerateErrorInconsistent("key count");
  const uint64_t keyAreaAt = b.pos;
  if (!b.Reserve(keyBytes) || !b.AlignTo(4)) return ErrBlock();
  const uint64_t dataOffsAt = b.pos;
  if (!b.Reserve(4 * (k + 1))) return ErrBlock();
  const uint64_t base = b.pos;
  const unsigned char pad = KX_EDCT_PAD;
  // This filler byte makes the smallest item offset 1. The sign of an offset carries meaning, and
  // a zero could not be told from its own negation.
  if (!b.Write(&pad, 1)) return ErrBlock();

  // Second walk: keys, data offsets and items.
  if (tts_kx_DICTITT_Init(&it, &s->items) != KX_OOC_OK) return tts_kx_err_GenerateErrorResource("Out of memory");
  uint64_t j = 0, keyPos = 0, items = 0;
  for (; code == KX_OOC_OK && tts_kx_BINTREEITT_Current(&it.treeIt); ++j) {
    DICTENTRY e;
    bool first = true, several = false;
    do {
      if (!tts_kx_DICTITT_Current(&e, &it)) {
        code = tts_kx_err_GenerateErrorData("Corrupted buffer!");
        break;
      }
      // The key's offset, its text and its data offset are recorded together at its first item, so
      // slot j means the same key in both tables.
      if (first) {
        const uint64_t len = tts_kx_cstdlib_strlen(e.key) + 1;
        b.Put32(keyOffsAt + 4 * j, (TAMR_U32)keyPos);
        if (b.buf) tts_kx_cstdlib_memcpy(b.buf + keyAreaAt + keyPos, e.key, (size_t)len);
        keyPos += len;
        several = e.more != 0;
        // A negative offset marks a key with several items. If "a" has one 3-byte item at offset 1
        // and "b" has two items from offset 4, the slots hold 1 and -4; the reader takes 4 - 1 = 3
        // as the length of the item of "a". The offset is taken before any alignment byte, which
        // edct_loc_ForItems skips for itself.
        const TAMR_S32 off = (TAMR_S32)(b.pos - base);
        b.Put32(dataOffsAt + 4 * j, (TAMR_U32)(several ? -off : off));
        first = false;
      }
      // Items of a key with several carry a 16-bit length.
      if (several && e.size > 0xFFFF) {
        code = tts_kx_err_GenerateErrorLimit("pBlock");
        break;
      }
      // The length word sits on an even position. A single item has neither length word nor
      // padding, because its length must come out exactly as the distance to the next offset.
      if (several && (!b.AlignTo(2) || !b.Write16(e.size))) {
        code = ErrBlock();
        break;
      }
      if (!b.Write(e.data, e.size) || (several && !b.AlignTo(2))) {
        code = ErrBlock();
        break;
      }
      ++items;
    } while (e.more);
    if (code == KX_OOC_OK) code = tts_kx_BINTREEITT_Inc(&it.treeIt);
  }
  tts_kx_DICTITT_Des(&it);
  if (code != KX_OOC_OK) return code;
  if (items != s->entryCount) return tts_kx_err_GenerateErrorInconsistent("entry count");
  // Item offsets are signed 32-bit values, so the data area may not outgrow the positive half.
  if (b.pos - base > 0x7FFFFFFF) return tts_kx_err_GenerateErrorLimit("pBlock");
  // Closing slots: the reader takes the key area's length and the data area's end from them, and
  // the end must be positive to pass its check.
  b.Put32(keyOffsAt + 4 * k, (TAMR_U32)keyBytes);
  b.Put32(dataOffsAt + 4 * k, (TAMR_U32)(b.pos - base));
  // Word 0 is the block's length including this header. Word 1 is the key encoding; 0 tells the
  // reader that the keys are UTF-8.
  const TAMR_U32 fields[12] = {(TAMR_U32)(b.pos - at), 0, (TAMR_U32)s->kind, (TAMR_U32)s->format,
                               (TAMR_U32)s->variant, hasLang, hasLm, hasEv,
                               s->keyCount, s->entryCount, (TAMR_U32)keyBytes, (TAMR_U32)(b.pos - base)};
  for (int i = 0; i < 12; ++i) b.Put32(at + 4 * i, fields[i]);
  return KX_OOC_OK;
}

// The running 8-bit key stream of the scrambling: a full-period linear
// congruential sequence mod 256, so every byte position sees its own key.
constexpr unsigned char kScrambleSeed = 0xA7;
// The multiplier minus one, 180, is divisible by 4 and the increment is odd, which gives the full
// period of 256; the keys then repeat. From the seed 0xA7 (167) the next key is 167 * 181 + 59 =
// 30286, and mod 256 that is 78, or 0x4E.
inline unsigned char NextKey(unsigned char k) { return (unsigned char)(k * 181u + 0x3Bu); }

// ---------------------------------------------------------------------------
// Checked reading of an archive body (offsets from the header start).

struct InBlock {
  const unsigned char *p;
  uint64_t size;

  // Compares n with what is left instead of adding it to `at`, so a huge length cannot wrap around
  // and pass.
  bool Has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
  // Reads without a test of its own; the caller must have established that the four bytes lie
  // inside the block.
  TAMR_U32 U32(uint64_t at) const { return tts_kx_byte_LeU32(p + at); }
  // The length of the NUL-terminated string at `at` within [at, end), or -1.
  int64_t StringAt(uint64_t at, uint64_t end) const {
    if (at >= end) return -1;
    const void *nul = tts_kx_cstdlib_memchr(p + at, 0, (size_t)(end - at));
    // The length leaves out the NUL, so an empty string gives 0 and stays distinct from the -1 for
    // a missing terminator.
    return nul ? (const unsigned char *)nul - (p + at) : -1;
  }
};

// The checks of one sub-dictionary block at `at`; fills the descriptor.
bool CheckSubDct(const InBlock &in, uint64_t at, ROSUBDCT *d, bool wideKeys) {
  if (!in.Has(at, KX_EDCT_SUB_HEADER_SIZE)) return false;
  const uint64_t blockLen = in.U32(at);
  // The block's own length bounds what follows, so a sub-dictionary cannot reach into its
  // neighbour.
  if (blockLen < KX_EDCT_SUB_HEADER_SIZE || !in.Has(at, blockLen)) return false;
  const uint64_t end = at + blockLen;
  d->header = in.p + at;
  uint64_t pos = at + KX_EDCT_SUB_HEADER_SIZE;
  if (in.U32(at + 20)) {
    const int64_t n = in.StringAt(pos, end);
    if (n < 0) return false;
    d->language = (const char *)in.p + pos;
    pos += (uint64_t)n + 1;
  }
  if (in.U32(at + 24)) {
    if (pos + KX_EDCT_LANGMODEL_BLOCK > end) return false;
    d->langModel = (const char *)in.p + pos;
    pos += KX_EDCT_LANGMODEL_BLOCK;
  }
  if (in.U32(at + 28)) {
    const int64_t n = in.StringAt(pos, end);
    if (n < 0) return false;
    d->engineVersion = (const char *)in.p + pos;
    pos += (uint64_t)n + 1;
  }
  const uint64_t k = in.U32(at + 32);
  pos = Align(pos, 4);
  // k comes from a 32-bit field but is held in 64 bits, so (k + 1) * 4 cannot overflow even for
  // the largest count.
  if (pos > end || (k + 1) * 4 > end - pos) return false;
  const uint64_t keyOffsAt = pos;
  pos += (k + 1) * 4;
  const uint64_t keyAreaAt = pos;
  const uint64_t keyAreaLen = in.U32(keyOffsAt + 4 * k);
  if (keyAreaLen > end - keyAreaAt) return false;
  pos = Align(keyAreaAt + keyAreaLen, 4);
  if (pos > end || (k + 1) * 4 > end - pos) return false;
  const uint64_t dataOffsAt = pos;
  pos += (k + 1) * 4;
  if (pos >= end) return false;  // the 0xAA byte at the data base
  d->keyOffsets = in.p + keyOffsAt;
  d->keyArea = (const char *)in.p + keyAreaAt;
  d->dataOffsets = in.p + dataOffsAt;
  d->dataBase = in.p + pos;
  d->keyCount = (TAMR_U32)k;
  // Kept because edct_loc_ForItems judges odd and even positions from the archive header, not from
  // the memory address. The result is then the same wherever the archive is loaded.
  d->baseAt = (TAMR_U32)pos;
  // The archive's encoding field counts only when the caller asked for wide keys; otherwise the
  // keys are checked and read as UTF-8.
  d->wideKeys = wideKeys && in.U32(at + 4) != 0;
  const TAMR_S32 dataEnd = edct_loc_DataOffset(d, (TAMR_U32)k);
  if (dataEnd < 1 || (uint64_t)dataEnd > end - pos) return false;

  // Keys: each NUL-terminated exactly at its end, in ascending order (the
  // order of UTF-16 keys is not used, so not checked).
  uint64_t prev = 0;
  for (uint64_t j = 0; j < k; ++j) {
    const uint64_t from = in.U32(keyOffsAt + 4 * j), to = in.U32(keyOffsAt + 4 * (j + 1));
    // Even an empty key takes its terminator, so a range of no bytes is refused.
    if (from < prev || to <= from || to > keyAreaLen) return false;
    if (d->wideKeys) {
      if ((to - from) % 2 != 0) return false;
      for (uint64_t u = keyAreaAt + from; u < keyAreaAt + to; u += 2) {
        // The two comparisons must agree: a unit is zero exactly when it is the last one. For "ab"
        // in 6 bytes the units at 0 and 2 must be nonzero and the one at 4 must be zero.
        if ((tts_kx_byte_LeU16(in.p + u) == 0) != (u + 2 == keyAreaAt + to)) return false;
      }
    } else {
      // Equality with the full range rules out an earlier NUL as well as a missing one: a key over
      // 4 bytes must measure 3.
      if (in.StringAt(keyAreaAt + from, keyAreaAt + to) != (int64_t)(to - from - 1)) return false;
      // The comparison is strict, so duplicate keys are refused too. Both keys have passed the
      // terminator check by now, which the comparison depends on.
      if (j > 0 && edct_loc_CompareKeys(edct_loc_Key(d, (TAMR_U32)j - 1), edct_loc_Key(d, (TAMR_U32)j)) >= 0) {
        return false;
      }
    }
    prev = to;
    // Items: within the data area and, for several, a whole number of them.
    const int64_t start = edct_loc_Abs(edct_loc_DataOffset(d, (TAMR_U32)j));
    const int64_t stop = edct_loc_Abs(edct_loc_DataOffset(d, (TAMR_U32)j + 1));
    // Offset 0 is the filler byte and never an item. Equal start and stop are allowed, as a single
    // item may be empty.
    if (start < 1 || stop < start || stop > dataEnd) return false;
    // The callback accepts each item, so a false result can only mean that the lengths run out of
    // the key's range.
    if (!edct_loc_ForItems(d, (TAMR_U32)j, [](const unsigned char *, TAMR_U32) { return true; })) return false;
  }
  return true;
}

int ErrView() { return tts_kx_err_GenerateErrorArg("pDctBuf"); }

// Key j of a sub-dictionary with UTF-16 keys, as UTF-8 (the caller frees it).
int WideKeyToUtf8(OOCAllocator *alloc, const ROSUBDCT *d, TAMR_U32 j, char **out) {
  *out = nullptr;
  const TAMR_U32 from = tts_kx_byte_LeU32(d->keyOffsets + 4 * (uint64_t)j);
  // Leaves out the terminator: for "ab" the offsets differ by 6, and 6 / 2 - 1 = 2 units.
  // CheckSubDct guarantees an even, nonzero range, so the subtraction cannot go below zero.
  const TAMR_U32 units = (tts_kx_byte_LeU32(d->keyOffsets + 4 * (uint64_t)j + 4) - from) / 2 - 1;
  // Units are copied out first: the key area may stand at an odd address.
  auto *wide = static_cast<TAMR_U16 *>(tts_kx_OOCAllocator_Malloc(alloc, 2 * (size_t)units + 2, nullptr));
  // Three bytes per unit are enough: a single unit needs at most 3 in UTF-8, and a surrogate pair
  // needs 4 for its two units. The extra byte is for the NUL.
  char *text = static_cast<char *>(tts_kx_OOCAllocator_Malloc(alloc, 3 * (size_t)units + 1, nullptr));
  int code = wide && text ? KX_OOC_OK : tts_kx_err_GenerateErrorResource("Out of memory");
  if (code == KX_OOC_OK) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(d->keyArea) + from;
    for (TAMR_U32 u = 0; u < units; ++u) wide[u] = (TAMR_U16)tts_kx_byte_LeU16(p + 2 * (size_t)u);
    const TAMR_U16 *in = wide;
    char *o = text;
    if (tts_kx_utf16_to_utf8(&in, wide + units, &o, text + 3 * (size_t)units) != KX_UCS_DONE) {
      code = tts_kx_err_GenerateErrorData("Corrupted buffer!");
    } else {
      *o = 0;
    }
  }
  tts_kx_OOCAllocator_Free(alloc, wide);
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(alloc, text);
    return code;
  }
  *out = text;
  return KX_OOC_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

int tts_kx_DctArchive(EdctDct *dct, void *buffer, TAMR_U32 *size, TAMR_U32 scramble) {
  // Callers first pass a null buffer to learn the size, then a buffer with its capacity in *size.
  // On success *size is the length used; on failure it is left unchanged.
  if (dct == nullptr || size == nullptr) return tts_kx_err_GenerateErrorArg("pDct");
  OutBlock b{static_cast<unsigned char *>(buffer), buffer ? *size : 0, 0, false};
  // Fills the whole capacity, so alignment gaps, which are skipped and not written, have a fixed
  // value instead of old memory contents.
  if (b.buf) tts_kx_cstdlib_memset(b.buf, KX_EDCT_PAD, *size);
  uint64_t headerAt = 0;
  if (scramble) {
    // The tag is followed by room for the total length, which is known only at the end.
    if (!b.Write(kTagScrambled, 4) || !b.Reserve(4)) return ErrBlock();
    headerAt = b.pos;
  }
  if (!b.Reserve(KX_EDCT_HEADER_SIZE) || !b.WriteString(dct->info1) || !b.WriteString(dct->info2)) {
    return ErrBlock();
  }
  TAMR_U32 n = 0;
  for (SubDct *s = dct->subs; s; s = s->next) ++n;
  if (!b.AlignTo(4)) return ErrBlock();
  const uint64_t offsAt = b.pos;
  if (!b.Reserve(4 * (uint64_t)n)) return ErrBlock();
  const uint64_t offsEnd = b.pos;
  TAMR_U32 i = 0;
  for (SubDct *s = dct->subs; s; s = s->next, ++i) {
    if (!b.AlignTo(4)) return ErrBlock();
    // Offsets count from the end of this table, so the first sub-dictionary has offset 0. The
    // reader adds the same base.
    b.Put32(offsAt + 4 * i, (TAMR_U32)(b.pos - offsEnd));
    const int code = WriteSubDct(b, s);
    if (code != KX_OOC_OK) return code;
  }
  // The length runs from the header and leaves out the scramble prefix. The third word must be 0,
  // or the readers refuse the archive.
  const TAMR_U32 fields[6] = {KX_EDCT_BUFFER_TYPE, (TAMR_U32)(b.pos - headerAt), 0, dct->wordCount,
                              dct->entryCount, n};
  for (int f = 0; f < 6; ++f) b.Put32(headerAt + 4 * f, fields[f]);
  // Scrambling comes last, since Put32 still had to patch plain fields in the body. The 8-byte
  // prefix stays readable, and the total stored in it includes the prefix itself.
  if (scramble && b.buf) {
    b.Put32(4, (TAMR_U32)b.pos);
    tts_kx_edct_ScrambleBody(b.buf + KX_EDCT_PREFIX_SIZE, (size_t)(b.pos - KX_EDCT_PREFIX_SIZE));
  }
  *size = (TAMR_U32)b.pos;
  return KX_OOC_OK;
}

int tts_kx_edct_DctArchive(EdctDct *dct, void *buffer, TAMR_U32 *size, TAMR_U32 scramble) {
  // A read-only store keeps its sub-dictionaries in roSubs, which tts_kx_DctArchive does not walk,
  // so it is refused.
  if (dct == nullptr || dct->readOnly) return tts_kx_err_GenerateErrorArg("pDct");
  return tts_kx_DctArchive(dct, buffer, size, scramble);
}

void tts_kx_edct_ScrambleBody(unsigned char *body, size_t n) {
  unsigned char k = kScrambleSeed;
  for (size_t i = 0; i < n; ++i, k = NextKey(k)) body[i] ^= k;
}

// XOR with the same key sequence undoes itself, provided the body starts at the same byte, because
// the sequence restarts from the seed on each call.
void tts_kx_edct_DescrambleBody(unsigned char *body, size_t n) { tts_kx_edct_ScrambleBody(body, n); }

// Works in place, so the buffer must be writable. Data without a tag is no error: it comes back
// untouched with *scrambled at 0. For tagged data *archive moves past the prefix, so a caller that
// owns the memory must keep the original pointer to free it.
int tts_kx_DctDecryptArchive(unsigned char **archive, TAMR_U32 *size, TAMR_U32 *scrambled) {
  if (scrambled) *scrambled = 0;
  if (archive == nullptr || *archive == nullptr || size == nullptr || scrambled == nullptr) {
    return tts_kx_err_GenerateErrorArg("pDctBuf");
  }
  unsigned char *p = *archive;
  if (*size < 4) return KX_OOC_OK;
  const bool tagged = tts_kx_cstdlib_memcmp(p, kTagScrambled, 4) == 0;
  if (!tagged && tts_kx_cstdlib_memcmp(p, kTagDescrambled, 4) != 0) return KX_OOC_OK;
  if (*size < KX_EDCT_PREFIX_SIZE) return tts_kx_err_GenerateErrorArg("pDctBuf");
  const TAMR_U32 total = tts_kx_byte_LeU32(p + 4);
  // The total may be smaller than the buffer, and bytes after it are ignored: a total of 108 in a
  // buffer of 120 gives an archive of 100.
  if (total < KX_EDCT_PREFIX_SIZE || total > *size) return tts_kx_err_GenerateErrorArg("pDctBuf");
  if (tagged) {
    tts_kx_edct_DescrambleBody(p + KX_EDCT_PREFIX_SIZE, total - KX_EDCT_PREFIX_SIZE);
    // The changed tag records that the body is now plain. A second call on the same buffer then
    // skips the prefix without applying the XOR again, which would scramble it anew.
    tts_kx_cstdlib_memcpy(p, kTagDescrambled, 4);
  }
  *archive = p + KX_EDCT_PREFIX_SIZE;
  *size = total - KX_EDCT_PREFIX_SIZE;
  *scrambled = 1;
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// Reading

int edct_loc_OpenView(OOCAllocator *alloc, const unsigned char *archive, TAMR_U32 size, EdctDct *dct,
                      bool wideKeys) {
  const InBlock in{archive, size};
  if (archive == nullptr || !in.Has(0, KX_EDCT_HEADER_SIZE)) return ErrView();
  // The type is compared in its low 24 bits; the top byte is not looked at.
  if ((in.U32(0) & 0xFFFFFFu) != KX_EDCT_BUFFER_TYPE || in.U32(8) != 0) return ErrView();
  const uint64_t length = in.U32(4);
  if (length < KX_EDCT_HEADER_SIZE || length > size) return ErrView();
  // From here on the archive's stated length is the bound, so bytes behind it in the buffer cannot
  // be taken for content.
  const InBlock body{archive, length};
  const int64_t len1 = body.StringAt(KX_EDCT_HEADER_SIZE, length);
  if (len1 < 0) return ErrView();
  const uint64_t info2At = KX_EDCT_HEADER_SIZE + (uint64_t)len1 + 1;
  const int64_t len2 = body.StringAt(info2At, length);
  if (len2 < 0) return ErrView();
  const uint64_t offsAt = Align(info2At + (uint64_t)len2 + 1, 4);
  const uint64_t n = body.U32(20);
  if (offsAt > length || 4 * n > length - offsAt) return ErrView();
  const uint64_t offsEnd = offsAt + 4 * n;

  dct->wordCount = body.U32(12);
  dct->entryCount = body.U32(16);
  // The strings point into the archive, which must outlive the view. An empty string comes back as
  // null, mirroring how the writer stores null.
  dct->info1 = len1 ? (char *)archive + KX_EDCT_HEADER_SIZE : nullptr;
  dct->info2 = len2 ? (char *)archive + info2At : nullptr;
  ROSUBDCT **tail = &dct->roSubs;
  for (uint64_t i = 0; i < n; ++i) {
    int code = KX_OOC_OK;
    // The descriptor is linked into the list before its check, so a failure leaves it where
    // edct_loc_FreeView finds it. The caller must call that after an error.
    ROSUBDCT *d = tts_kx_OOC_AllocInstance<ROSUBDCT>(alloc, &code);
    if (d == nullptr) return code;
    *tail = d;
    tail = &d->next;
    if (!CheckSubDct(body, offsEnd + body.U32(offsAt + 4 * i), d, wideKeys)) return ErrView();
  }
  return KX_OOC_OK;
}

// Frees the descriptors but not the archive bytes they point to. dct->allocator must be set
// beforehand.
void edct_loc_FreeView(EdctDct *dct) {
  for (ROSUBDCT *d = dct->roSubs; d;) {
    ROSUBDCT *next = d->next;
    tts_kx_OOCAllocator_Free(dct->allocator, d);
    d = next;
  }
  dct->roSubs = nullptr;
}

int tts_kx_edct_Open_RODCT(OOCAllocator *alloc, const void *archive, TAMR_U32 size, EdctDct **out) {
  if (out) *out = nullptr;
  if (out == nullptr) return tts_kx_err_GenerateErrorArg("pDct");
  int code = KX_OOC_OK;
  EdctDct *dct = tts_kx_OOC_AllocInstance<EdctDct>(alloc, &code);
  if (dct == nullptr) return code;
  dct->allocator = alloc;
  dct->readOnly = 1;
  code = edct_loc_OpenView(alloc, static_cast<const unsigned char *>(archive), size, dct);
  if (code != KX_OOC_OK) {
    edct_loc_FreeView(dct);
    tts_kx_OOCAllocator_Free(alloc, dct);
    return code;
  }
  *out = dct;
  return KX_OOC_OK;
}

int tts_kx_DctFromArchive(EdctDct *dct, const void *archive, TAMR_U32 size) {
  if (dct == nullptr || dct->readOnly) return tts_kx_err_GenerateErrorArg("pDct");
  const InBlock in{static_cast<const unsigned char *>(archive), size};
  if (archive == nullptr || !in.Has(0, KX_EDCT_HEADER_SIZE)) return ErrBlock();
  // Type and marker are tested ahead of the view so that these two cases get their own data
  // errors, not the argument error edct_loc_OpenView gives.
  if ((in.U32(0) & 0xFFFFFFu) != KX_EDCT_BUFFER_TYPE) return tts_kx_err_GenerateErrorData("Wrong buffer type!");
  if (in.U32(8) != 0) return tts_kx_err_GenerateErrorData("Corrupted buffer!");
  // The archive is checked as a view first, then copied sub-dictionary by
  // sub-dictionary through it. The counts are those of what was copied, so
  // that they stay true to the store whatever the header claims.
  EdctDct view{};
  view.allocator = dct->allocator;
  view.readOnly = 1;
  int code = edct_loc_OpenView(dct->allocator, in.p, size, &view, true);
  if (code != KX_OOC_OK) {
    edct_loc_FreeView(&view);
    return code == KX_OOC_ARGUMENT ? ErrBlock() : code;
  }
  EdctDctInfo info{view.info1, view.info2, 0, 0, 0};
  code = tts_kx_edct_DctSetInfo(dct, &info);
  for (const ROSUBDCT *d = view.roSubs; d && code == KX_OOC_OK; d = d->next) {
    EntryData desc{};
    edct_loc_ViewEntry(d, nullptr, 0, &desc);
    code = tts_kx_edct_DctInitSubDctFromTransSpec(dct, &desc);
    if (code != KX_OOC_OK) break;
    // The new sub-dictionary is taken to be the last in the list, so this relies on the call above
    // appending it there.
    SubDct *sub = dct->subs;
    while (sub->next) sub = sub->next;
    // Items go straight into the new sub-dictionary: its description is
    // the archive's, even where another sub-dictionary would also fit.
    for (TAMR_U32 j = 0; j < d->keyCount && code == KX_OOC_OK; ++j) {
      const char *key = edct_loc_Key(d, j);
      char *converted = nullptr;
      if (d->wideKeys) {
        code = WideKeyToUtf8(dct->allocator, d, j, &converted);
        if (code != KX_OOC_OK) break;
        key = converted;
      }
      bool known = false;
      // Looks through the other sub-dictionaries so that wordCount counts a key once across the
      // store. If "cat" has one item in the first and two in the second, wordCount grows by 1,
      // entryCount by 3 and each keyCount by 1.
      for (SubDct *o = dct->subs; o != sub && !known; o = o->next) known = edct_loc_HasKey(o, key);
      edct_loc_ForItems(d, j, [&](const unsigned char *data, TAMR_U32 len) {
        int isNew = 0;
        if (tts_kx_DICT_Add(&sub->items, key, data, len, &isNew) != KX_OOC_OK) {
          code = tts_kx_err_GenerateErrorResource("Out of memory");
          // Returning false stops the walk over the items, and `code`, captured by reference, ends
          // the loops over keys and sub-dictionaries.
          return false;
        }
        sub->keyCount += isNew;
        if (isNew && !known) ++dct->wordCount;
        ++sub->entryCount;
        ++dct->entryCount;
        return true;
      });
      tts_kx_OOCAllocator_Free(dct->allocator, converted);
    }
  }
  // After a failure, what was copied so far stays in the store, with counts that match it.
  edct_loc_FreeView(&view);
  return code;
}

// ---------------------------------------------------------------------------
// Block-stream container

int tts_kx_edct_ReadArchiveSection(OOCAllocator *alloc, KxBbsReaderRef reader, void **buffer, TAMR_U32 *size) {
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
  if (reader == nullptr || buffer == nullptr || size == nullptr) return tts_kx_err_GenerateErrorArg("pReader");
  if (KX_BBS_CALL(reader, GetType) != KX_EDCT_STREAM_TYPE) return tts_kx_err_GenerateErrorData("Wrong Buffer Type");
  if (!tts_kx_BinBlockStreamReader_IsVersionAccepted(KX_BBS_CALL(reader, GetVersion), KX_EDCT_STREAM_VERSION)) {
    return tts_kx_err_GenerateErrorVersion("Wrong Buffer Version");
  }
  KxSectionReaderRef section = nullptr;
  TAMR_U32 version = 0;
  int code = KX_BBS_CALL(reader, FetchSectionDataStreamReader, KX_EDCT_SECTION_ID, 0, &section, &version);
  if (code != KX_OOC_OK) return code;
  if (section == nullptr) return tts_kx_err_GenerateErrorData("Wrong Buffer Type");
  // Does not return at once: the section has been fetched and must go back to the reader first, so
  // the later steps are guarded by `code` instead.
  if (!tts_kx_BinBlockStreamReader_IsVersionAccepted(version, KX_EDCT_SECTION_VERSION)) {
    code = tts_kx_err_GenerateErrorVersion("Wrong Section Version");
  }
  const TAMR_U32 n = code == KX_OOC_OK ? KX_BBS_CALL(section, GetDataSize) : 0;
  void *data = nullptr;
  // An empty section still gets one byte, so success comes with an allocated buffer the caller
  // must free.
  if (code == KX_OOC_OK) data = tts_kx_OOCAllocator_Malloc(alloc, n ? n : 1, &code);
  if (code == KX_OOC_OK) code = KX_BBS_CALL(section, FillData, data);
  const int back = KX_BBS_CALL(reader, ReturnSectionDataStreamReader, section);
  // The first error is kept; a failure to return the section counts only if nothing failed before.
  if (code == KX_OOC_OK) code = back;
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(alloc, data);
    return code;
  }
  *buffer = data;
  *size = n;
  return KX_OOC_OK;
}

int tts_kx_edct_WriteArchiveSection(BinBlockStreamWriter *writer, const void *archive, TAMR_U32 size) {
  if (writer == nullptr) return tts_kx_err_GenerateErrorArg("pWriter");
  int code = KX_OOC_OK;
  // The header is written only if the stream has none yet, so a caller may have begun the stream
  // before.
  if (!tts_kx_BinBlockStreamWriter_IsHeaderWritten(writer)) {
    code = tts_kx_BinBlockStreamWriter_WriteHeader(writer, KX_EDCT_STREAM_TYPE, KX_EDCT_STREAM_VERSION,
                                                   KX_EDCT_STREAM_DECLARED);
    if (code != KX_OOC_OK) return code;
  }
  DataSectionWriter *section = nullptr;
  code = tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(writer, KX_EDCT_SECTION_ID, KX_EDCT_SECTION_VERSION,
                                                                  &section);
  if (code != KX_OOC_OK) return code;
  code = tts_kx_DataSectionWriter_LendData(section, archive, size);
  const int back = tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(writer, section);
  // A section the writer would not take back is still ours to release.
  if (back != KX_OOC_OK) tts_kx_RefCounted_DecRefCount(section);
  return code != KX_OOC_OK ? code : back;
}

// Archives twice, once to count and once to fill, so the store must not change in between.
int tts_kx_edct_DctArchiveStream(EdctDct *dct, const BinBlockStreamWriterCallbacks *callbacks, void *handle,
                                 const BinBlockStreamParams *params, TAMR_U32 scramble) {
  if (dct == nullptr || dct->readOnly) return tts_kx_err_GenerateErrorArg("pDct");
  TAMR_U32 size = 0;
  int code = tts_kx_DctArchive(dct, nullptr, &size, scramble);
  if (code != KX_OOC_OK) return code;
  void *buffer = tts_kx_OOCAllocator_Malloc(dct->allocator, size, &code);
  if (buffer == nullptr) return code;
  code = tts_kx_DctArchive(dct, buffer, &size, scramble);
  BinBlockStreamWriter *writer = nullptr;
  if (code == KX_OOC_OK) {
    code = tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(dct->allocator, dct->allocator, callbacks, handle, params,
                                                        &writer);
  }
  if (code == KX_OOC_OK) code = tts_kx_edct_WriteArchiveSection(writer, buffer, size);
  if (code == KX_OOC_OK) code = tts_kx_BinBlockStreamWriter_Close(writer);
  // The writer may exist even though a later step failed, so its release does not depend on
  // `code`.
  if (writer) {
    const int released = tts_kx_RefCounted_DecRefCount(writer);
    if (code == KX_OOC_OK) code = released;
  }
  // The bytes were passed to tts_kx_DataSectionWriter_LendData, so they stay allocated until the
  // writer has been closed and released.
  tts_kx_OOCAllocator_Free(dct->allocator, buffer);
  return code;
}

int tts_kx_edct_DctOpenFromStream(OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks, void *handle,
                                  const BinBlockStreamParams *params, TAMR_U32 readOnly, EdctDct **out) {
  if (out) *out = nullptr;
  if (out == nullptr) return tts_kx_err_GenerateErrorArg("pDct");
  BinBlockStreamReader *reader = nullptr;
  int code = tts_kx_PNEW_BinBlockStreamReader_Con(alloc, alloc, callbacks, handle, params, &reader);
  if (code != KX_OOC_OK) return code;
  void *buffer = nullptr;
  TAMR_U32 size = 0;
  code = tts_kx_edct_ReadArchiveSection(alloc, tts_kx_BinBlockStreamReader_AsReader(reader), &buffer, &size);
  // The archive now has its own buffer, so the reader can go before the store is opened.
  const int released = tts_kx_RefCounted_DecRefCount(reader);
  if (code == KX_OOC_OK) code = released;
  if (code == KX_OOC_OK) code = tts_kx_edct_DctOpen(alloc, buffer, size, readOnly, out);
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(alloc, buffer);
    return code;
  }
  // A view points into the buffer: the store frees it at close. A
  // modifiable store holds copies, so the buffer can go now.
  if (readOnly) {
    (*out)->ownedArchive = buffer;
  } else {
    tts_kx_OOCAllocator_Free(alloc, buffer);
  }
  return KX_OOC_OK;
}
