// String map reader: opens the three map chunks through the RIFF reader,
// keeps both tables as detached chunk data and searches them in place.
#include "platform/strmap.h"

#include <stdarg.h>
#include <stdint.h>

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

// Opening a map reads the STMC header, detaches one or two table chunks and checks that every
// field ends inside itself; after that, lookups are binary searches over the sorted entries, with
// nothing copied. The public lookups funnel into stm_loc_ExactOp or stm_loc_TokenOp, which check
// arguments, unit width and table presence, wrap the table in a Table view and pass it to
// stm_loc_Exact or stm_loc_Longest. The searches carry no bounds of their own: they rely on the
// termination check made at open time and on the sort order of the file. ObjClose ends the life of
// the map and of the pointers handed out.
const ModInfo StringMapModule = {"STRINGMAPREADER", "5.0", KX_MOD_RIFFREADER};

// The forward and reverse pointers lead into the chunk data held beside them, so stm_loc_Release
// drops each pair together. Both widths count characters, not bytes, and serve both tables, with
// their roles swapped in the reverse one.
struct stringmap_reader {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  char *name;
  TAMR_U16 wide;  // 1: 16-bit units
  TAMR_U16 keyWidth;
  TAMR_U16 valueWidth;
  TAMR_U16 forwardCount;
  TAMR_U16 reverseCount;
  const unsigned char *forward;  // null when absent
  zmitriff_chunkdata *forwardData;
  const unsigned char *reverse;  // null when absent
  zmitriff_chunkdata *reverseData;
};

namespace {

// STM_MSG_TOO_SMALL covers a chunk below its needed size, and also a width flag above 1 and a
// table with an unterminated field.
enum : TAMR_U32 {
  STM_MSG_NO_MEMORY = 28000,
  STM_MSG_WRONG_CHUNK = 28001,
  STM_MSG_TOO_SMALL = 28002,
};

// Five 16-bit values of 2 bytes each, read by index 0 to 4 in stm_loc_Open.
constexpr TAMR_U32 STM_HEADER_MIN = 10;

void stm_loc_Trace(KxLog *log, const char *format, ...) {
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &StringMapModule, 4, 0, format, args);
  va_end(args);
}

void stm_loc_Public(KxLog *log, TAMR_U32 id, const char *format, ...) {
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(log, &StringMapModule, id, format, args);
  va_end(args);
}

// One table: `count` entries of a first field of `first` characters and a
// second field of `second` characters, each character `sizeof(C)` bytes.
template <typename C>
struct Table {
  // Borrowed from the reader's detached chunk data; a view must not outlive the map it was made
  // from.
  const unsigned char *base;
  TAMR_U32 count;
  TAMR_U32 first;
  TAMR_U32 second;

  // With first 8, second 4 and 16-bit units an entry takes (8 + 4) * 2 = 24 bytes, so Key(2)
  // starts at byte 48 and Other(2) at 48 + 16 = 64. The operands are widened to size_t before the
  // multiplication, because 65535 entries of the widest fields exceed 32 bits.
  size_t EntryBytes() const { return ((size_t)first + second) * sizeof(C); }
  const unsigned char *Key(TAMR_U32 i) const { return base + (size_t)i * EntryBytes(); }
  const unsigned char *Other(TAMR_U32 i) const { return Key(i) + (size_t)first * sizeof(C); }
};

// Characters of a field; tables lie in file data at any address, so 16-bit
// units are composed from their bytes in host order.
template <typename C>
C hlp_At(const unsigned char *field, size_t i);
template <>
unsigned char hlp_At<unsigned char>(const unsigned char *field, size_t i) {
  return field[i];
}
template <>
TAMR_U16 hlp_At<TAMR_U16>(const unsigned char *field, size_t i) {
  const unsigned char *p = field + 2 * i;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return (TAMR_U16)(p[0] << 8 | p[1]);
#else
  return (TAMR_U16)(p[1] << 8 | p[0]);
#endif
}

// Field against a caller's string, as strcmp orders them (unsigned units).
template <typename C>
int hlp_Compare(const unsigned char *field, const C *s) {
  // The loop needs no length: a terminator on one side differs from the other side's unit and ends
  // it, and two terminators mean equality. This holds because hlp_FieldsTerminated has accepted
  // the table.
  for (size_t i = 0;; ++i) {
    const C a = hlp_At<C>(field, i);
    const C b = s[i];
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

// 0 when the non-empty key `k` is a prefix of `t` (with its length), else
// the order of k against t.
template <typename C>
int hlp_Prefix(const unsigned char *k, const C *t, size_t *length) {
  // Key "ab" against text "abc" gives 0 and length 2; "abd" against "abc" gives 1; "ab" against
  // "a" gives 1, since the text's terminator is smaller than 'b'. *length is written on a match
  // and otherwise left alone.
  size_t i = 0;
  for (;; ++i) {
    const C a = hlp_At<C>(k, i);
    if (a == 0) break;
    const C b = t[i];
    if (a != b) return a < b ? -1 : 1;
  }
  // An empty key would match any text with length 0. Ordering it before the text instead makes the
  // search move on to higher entries.
  if (i == 0) return -1;
  *length = i;
  return 0;
}

// Whether key field `a` is a prefix of key field `b`.
template <typename C>
bool hlp_FieldIsPrefix(const unsigned char *a, const unsigned char *b) {
  // Equal fields count as prefixes of each other. When b ends first, its terminator differs from
  // the unit in a, so b is not read further.
  for (size_t i = 0;; ++i) {
    const C c = hlp_At<C>(a, i);
    if (c == 0) return true;
    if (hlp_At<C>(b, i) != c) return false;
  }
}

// Binary search on the first field. Among entries with equal first fields, whichever one the
// halving meets first is returned.
template <typename C>
TAMR_ERROR stm_loc_Exact(const Table<C> &t, const C *s, const void **out) {
  // Signed 64-bit bounds let hi become -1, both for an empty table and when the string sorts
  // before entry 0, which ends the loop cleanly.
  int64_t lo = 0, hi = (int64_t)t.count - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int c = hlp_Compare<C>(t.Key((TAMR_U32)mid), s);
    if (c == 0) {
      *out = t.Other((TAMR_U32)mid);
      return 0;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return KX_RIFF_ERR_NOT_FOUND;
}

// Works in three stages: a binary search that accepts any key that is a prefix of the text, a
// downward scan if that met none, and a widening pass around the hit to find the longest key. With
// keys "a", "ab", "abc" and text "abcd", the search hits "ab" at index 1 and the widening pass
// moves on to "abc", so the length is 3.
template <typename C>
TAMR_ERROR stm_loc_Longest(const Table<C> &t, const C *text, TAMR_U16 *length, const void **out) {
  if (text[0] == 0 || t.count == 0) return KX_RIFF_ERR_NOT_FOUND;
  int64_t lo = 0, hi = (int64_t)t.count - 1, found = -1;
  size_t len = 0;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int c = hlp_Prefix<C>(t.Key((TAMR_U32)mid), text, &len);
    if (c == 0) {
      found = mid;
      break;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // The search can step over a match. With keys "a", "abc", "abd" and text "abx", it probes "abc"
  // and "abd", finds both smaller and ends with lo = 3; the scan down from index 2 then reaches
  // "a". The first hit on the way down is the longest one, as longer prefixes of a text sort after
  // shorter ones.
  if (found < 0) {
    // A shorter key sorts before longer keys that share its start, so the
    // match may lie below the insertion point among keys of the same start.
    for (int64_t i = lo - 1; i >= 0 && hlp_At<C>(t.Key((TAMR_U32)i), 0) == text[0]; --i) {
      if (hlp_Prefix<C>(t.Key((TAMR_U32)i), text, &len) == 0) {
        found = i;
        break;
      }
    }
  }
  if (found < 0) return KX_RIFF_ERR_NOT_FOUND;
  int64_t best = found;
  size_t bestLen = len;
  for (int64_t i = found - 1; i >= 0 && hlp_FieldIsPrefix<C>(t.Key((TAMR_U32)best), t.Key((TAMR_U32)i));
       --i) {
    size_t l = 0;
    if (hlp_Prefix<C>(t.Key((TAMR_U32)i), text, &l) == 0 && l > bestLen) {
      best = i;
      bestLen = l;
    }
  }
  // Keys that begin with the best match follow it without a gap in a sorted table, so the first
  // key that does not ends the pass. Once best grows from "ab" to "abc", the condition asks for
  // keys starting with "abc", which any still longer match must do.
  for (int64_t i = found + 1;
       i < (int64_t)t.count && hlp_FieldIsPrefix<C>(t.Key((TAMR_U32)best), t.Key((TAMR_U32)i)); ++i) {
    size_t l = 0;
    if (hlp_Prefix<C>(t.Key((TAMR_U32)i), text, &l) == 0 && l > bestLen) {
      best = i;
      bestLen = l;
    }
  }
  *length = (TAMR_U16)bestLen;
  *out = t.Other((TAMR_U32)best);
  return 0;
}

// Every field must end inside itself, so that lookups and the callers of
// the returned pointers never read past an entry.
template <typename C>
bool hlp_FieldsTerminated(const Table<C> &t) {
  // The width test comes before hlp_At, so the check itself stays inside the field. It covers the
  // second field as well, because callers receive a bare pointer to it and no width.
  for (TAMR_U32 i = 0; i < t.count; ++i) {
    const unsigned char *fields[2] = {t.Key(i), t.Other(i)};
    const TAMR_U32 widths[2] = {t.first, t.second};
    for (int f = 0; f < 2; ++f) {
      TAMR_U32 k = 0;
      while (k < widths[f] && hlp_At<C>(fields[f], k) != 0) ++k;
      if (k == widths[f]) return false;
    }
  }
  return true;
}

// A reverse entry stores the value first, so the widths trade places and Key() yields the value
// field. Swapping here lets the searches ignore direction.
Table<unsigned char> hlp_Narrow(const stringmap_reader *m, bool reverse) {
  return reverse ? Table<unsigned char>{m->reverse, m->reverseCount, m->valueWidth, m->keyWidth}
                 : Table<unsigned char>{m->forward, m->forwardCount, m->keyWidth, m->valueWidth};
}
Table<TAMR_U16> hlp_Wide(const stringmap_reader *m, bool reverse) {
  return reverse ? Table<TAMR_U16>{m->reverse, m->reverseCount, m->valueWidth, m->keyWidth}
                 : Table<TAMR_U16>{m->forward, m->forwardCount, m->keyWidth, m->valueWidth};
}

// Not supported: an operation of the other width, or an absent table.
bool hlp_Usable(const stringmap_reader *m, bool wide, bool reverse) {
  // Reading a table in the wrong unit size would give a wrong entry stride, and the termination
  // check was made for the map's own unit size.
  if ((m->wide != 0) != wide) return false;
  return (reverse ? m->reverse : m->forward) != nullptr;
}

// Opens the next chunk, which must be `id` with at least `need` bytes.
// With `keep`, its data is detached into *table; the chunk is closed.
TAMR_ERROR stm_loc_Chunk(stringmap_reader *m, zmitriff_reader *riff, const char *id, uint64_t need,
                         const unsigned char **header, zmitriff_chunkdata **keep,
                         const unsigned char **table) {
  // Passing header selects the header mode, where the data stays with the reader; passing null
  // selects the detaching mode, where keep and table must both be set.
  KxLog *log = m->rsrc->pLog;
  char found[5];
  TAMR_U32 size = 0;
  const void *data = nullptr;
  TAMR_ERROR rc = tts_kx_zmitriff_reader_OpenChunk(riff, found, &size, header ? &data : nullptr);
  if (rc != 0) return rc;
  if (tts_kx_cstdlib_strcmp(found, id) != 0) {
    stm_loc_Public(log, STM_MSG_WRONG_CHUNK, "%s%s%s%s", "file", m->name, "chunk", id);
    rc = KX_RIFF_ERR_DATA;
  } else if (size < need) {
    stm_loc_Public(log, STM_MSG_TOO_SMALL, "%s%s%s%s", "file", m->name, "chunk", id);
    rc = KX_RIFF_ERR_DATA;
  } else if (header) {
    *header = static_cast<const unsigned char *>(data);
  } else {
    const void *p = nullptr;
    rc = tts_kx_zmitriff_reader_DetachChunkData(riff, keep, &p);
    *table = static_cast<const unsigned char *>(p);
  }
  // The chunk is closed after a failed check too, and the earlier error wins over one from
  // closing. If closing fails after a detach, the data already hangs on the map and
  // stm_loc_Release frees it.
  TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(riff);
  return rc != 0 ? rc : closed;
}

// Copies the bytes instead of dereferencing a 16-bit pointer, so p may have any alignment; the
// value is taken in host byte order.
TAMR_U16 hlp_U16(const unsigned char *p, int index) {
  TAMR_U16 v;
  tts_kx_cstdlib_memcpy(&v, p + 2 * index, 2);
  return v;
}

// Frees the map itself, so the pointer is dead afterwards whatever is returned. Both chunk
// releases are attempted even if the first fails, and the first error is reported. The map goes
// last because the heap is reached through m->rsrc.
TAMR_ERROR stm_loc_Release(stringmap_reader *m) {
  TAMR_ERROR rc = 0;
  if (m->forwardData) rc = tts_kx_zmitriff_reader_ReleaseChunkData(m->forwardData);
  if (m->reverseData) {
    TAMR_ERROR e = tts_kx_zmitriff_reader_ReleaseChunkData(m->reverseData);
    if (rc == 0) rc = e;
  }
  m->forwardData = m->reverseData = nullptr;
  m->forward = m->reverse = nullptr;
  tts_kx_heap_Free(m->rsrc->pHeap, m->name);
  tts_kx_heap_Free(m->rsrc->pHeap, m);
  return rc;
}

// Needs m->rsrc and m->name to be set, for logging. On failure it leaves whatever it has attached
// so far in the map, and the caller has to call stm_loc_Release.
TAMR_ERROR stm_loc_Open(stringmap_reader *m, zmitriff_reader *riff) {
  KxLog *log = m->rsrc->pLog;
  const unsigned char *h = nullptr;
  TAMR_ERROR rc = stm_loc_Chunk(m, riff, "STMC", STM_HEADER_MIN, &h, nullptr, nullptr);
  if (rc != 0) return rc;
  // The header pointer is only good until the next mapping.
  const TAMR_U16 flag = hlp_U16(h, 0);
  m->keyWidth = hlp_U16(h, 1);
  m->valueWidth = hlp_U16(h, 2);
  m->forwardCount = hlp_U16(h, 3);
  m->reverseCount = hlp_U16(h, 4);
  if (flag > 1) {
    stm_loc_Public(log, STM_MSG_TOO_SMALL, "%s%s%s%s", "file", m->name, "chunk", "STMC");
    return KX_RIFF_ERR_DATA;
  }
  m->wide = flag;
  const uint64_t unit = m->wide ? 2 : 1;
  // Computed in 64 bits: two widths of 65535 in 16-bit units and 65535 entries need about 17 GB,
  // which would wrap in 32 bits and let a short chunk pass the size check. Widths 8 and 4 with
  // 16-bit units and 3 entries need 24 * 3 = 72 bytes.
  const uint64_t entry = ((uint64_t)m->keyWidth + m->valueWidth) * unit;
  // A field of width 0 cannot hold its terminator.
  const bool widthsOk = m->keyWidth > 0 && m->valueWidth > 0;
  struct Part {
    const char *id;
    TAMR_U16 count;
    bool reverse;
  };
  const Part parts[2] = {{"STMF", m->forwardCount, false}, {"STMR", m->reverseCount, true}};
  for (const Part &part : parts) {
    // Without reverse entries no STMR chunk is expected, so the reader is not moved. m->reverse is
    // not set here, and hlp_Usable refuses reverse operations while it is null.
    if (part.reverse && part.count == 0) break;
    zmitriff_chunkdata **keep = part.reverse ? &m->reverseData : &m->forwardData;
    const unsigned char **table = part.reverse ? &m->reverse : &m->forward;
    rc = stm_loc_Chunk(m, riff, part.id, entry * part.count, nullptr, keep, table);
    if (rc != 0) return rc;
    // Must follow the size check in stm_loc_Chunk, which ensures that all entries counted here lie
    // inside the detached data.
    const bool ok =
        part.count == 0 || (widthsOk && (m->wide ? hlp_FieldsTerminated(hlp_Wide(m, part.reverse))
                                                 : hlp_FieldsTerminated(hlp_Narrow(m, part.reverse))));
    if (!ok) {
      stm_loc_Public(log, STM_MSG_TOO_SMALL, "%s%s%s%s", "file", m->name, "chunk", part.id);
      return KX_RIFF_ERR_DATA;
    }
  }
  return 0;
}

}  // namespace

// Allocates the map and a private copy of the name, then lets stm_loc_Open read the chunks. *map
// is null after every failure with a non-null map argument, so a caller may test either the
// pointer or the code.
TAMR_ERROR tts_kx_stringmap_reader_ObjOpen(KX_HRESOURCE hRsrc, const char *name, zmitriff_reader *riff,
                                           stringmap_reader **map) {
  if (map) *map = nullptr;
  if (name == nullptr || riff == nullptr || map == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  RsrcRecord *rec = nullptr;
  TAMR_ERROR rc = tts_kx_InitRsrcFunction(hRsrc, &rec);
  if (rc != 0) return rc;
  KxLog *log = rec->pLog;
  stm_loc_Trace(log, "stringmap_reader_ObjOpen : Begin (%s, %p)", name, (void *)riff);
  auto *m = tts_kx_heap_New<stringmap_reader>(rec->pHeap);
  const size_t nameLen = tts_kx_cstdlib_strlen(name);
  char *nameCopy = m ? static_cast<char *>(tts_kx_heap_Alloc(rec->pHeap, nameLen + 1)) : nullptr;
  if (nameCopy == nullptr) {
    tts_kx_heap_Free(rec->pHeap, m);
    stm_loc_Public(log, STM_MSG_NO_MEMORY, "");
    stm_loc_Trace(log, "stringmap_reader_ObjOpen : End (%x, %p)", KX_RIFF_ERR_NO_MEMORY, (void *)nullptr);
    return KX_RIFF_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_memcpy(nameCopy, name, nameLen + 1);
  // These must be in place before stm_loc_Open, since it logs through them and stm_loc_Release
  // reaches the heap through m->rsrc.
  m->hRsrc = hRsrc;
  m->rsrc = rec;
  m->name = nameCopy;
  rc = stm_loc_Open(m, riff);
  if (rc != 0) {
    // A table that cannot be kept fails the open: a map that silently lost
    // a table would answer "not supported" for data that is there.
    stm_loc_Release(m);
    m = nullptr;
  }
  *map = m;
  stm_loc_Trace(log, "stringmap_reader_ObjOpen : End (%x, %p)", rc, (void *)m);
  return rc;
}

// Also returns the release error, but the map is gone in that case too and must not be closed
// again.
TAMR_ERROR tts_kx_stringmap_reader_ObjClose(stringmap_reader *map) {
  if (map == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  // Fetched now because the map no longer exists when the closing trace is written.
  KxLog *log = map->rsrc->pLog;
  stm_loc_Trace(log, "stringmap_reader_ObjClose : Begin (%p)", (void *)map);
  // Released chunk data is gone whatever the release answered, so the map
  // goes as well.
  const TAMR_ERROR rc = stm_loc_Release(map);
  stm_loc_Trace(log, "stringmap_reader_ObjClose : End (%x)", rc);
  return rc;
}

namespace {

// Common body of the four exact lookups; C fixes the unit width the caller expects and reverse
// picks the table. *out is cleared first, so each error return leaves it null.
template <typename C>
TAMR_ERROR stm_loc_ExactOp(stringmap_reader *m, bool reverse, const C *s, const C **out) {
  if (out) *out = nullptr;
  if (m == nullptr || s == nullptr || out == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  constexpr bool wide = sizeof(C) == 2;
  if (!hlp_Usable(m, wide, reverse)) return KX_RIFF_ERR_NOT_SUPPORTED;
  const void *p = nullptr;
  TAMR_ERROR rc;
  if constexpr (wide) {
    rc = stm_loc_Exact<TAMR_U16>(hlp_Wide(m, reverse), s, &p);
  } else {
    // The narrow search runs on unsigned char, so bytes from 0x80 up sort after ASCII as the table
    // order demands; plain char may be signed.
    rc = stm_loc_Exact<unsigned char>(hlp_Narrow(m, reverse), reinterpret_cast<const unsigned char *>(s), &p);
  }
  *out = static_cast<const C *>(p);
  return rc;
}

// Common body of the four prefix lookups. *length and *out are both reset before the arguments are
// judged, so a failed lookup reports length 0 and null.
template <typename C>
TAMR_ERROR stm_loc_TokenOp(stringmap_reader *m, bool reverse, const C *text, TAMR_U16 *length,
                           const C **out) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  if (m == nullptr || text == nullptr || length == nullptr || out == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  constexpr bool wide = sizeof(C) == 2;
  if (!hlp_Usable(m, wide, reverse)) return KX_RIFF_ERR_NOT_SUPPORTED;
  const void *p = nullptr;
  TAMR_ERROR rc;
  if constexpr (wide) {
    rc = stm_loc_Longest<TAMR_U16>(hlp_Wide(m, reverse), text, length, &p);
  } else {
    rc = stm_loc_Longest<unsigned char>(hlp_Narrow(m, reverse), reinterpret_cast<const unsigned char *>(text),
                                        length, &p);
  }
  *out = static_cast<const C *>(p);
  return rc;
}

}  // namespace

TAMR_ERROR tts_kx_stringmap_reader_Map(stringmap_reader *map, const char *key, const char **value) {
  return stm_loc_ExactOp<char>(map, false, key, value);
}

TAMR_ERROR tts_kx_stringmap_reader_ReverseMap(stringmap_reader *map, const char *value, const char **key) {
  return stm_loc_ExactOp<char>(map, true, value, key);
}

TAMR_ERROR tts_kx_stringmap_reader_WMap(stringmap_reader *map, const TAMR_U16 *key, const TAMR_U16 **value) {
  return stm_loc_ExactOp<TAMR_U16>(map, false, key, value);
}

TAMR_ERROR tts_kx_stringmap_reader_WReverseMap(stringmap_reader *map, const TAMR_U16 *value,
                                               const TAMR_U16 **key) {
  return stm_loc_ExactOp<TAMR_U16>(map, true, value, key);
}

TAMR_ERROR tts_kx_stringmap_reader_MapToken(stringmap_reader *map, const char *text, TAMR_U16 *length,
                                            const char **value) {
  return stm_loc_TokenOp<char>(map, false, text, length, value);
}

TAMR_ERROR tts_kx_stringmap_reader_WMapToken(stringmap_reader *map, const TAMR_U16 *text, TAMR_U16 *length,
                                             const TAMR_U16 **value) {
  return stm_loc_TokenOp<TAMR_U16>(map, false, text, length, value);
}

TAMR_ERROR tts_kx_stringmap_reader_ReverseMapToken(stringmap_reader *map, const char *text, TAMR_U16 *length,
                                                   const char **key) {
  return stm_loc_TokenOp<char>(map, true, text, length, key);
}

TAMR_ERROR tts_kx_stringmap_reader_WReverseMapToken(stringmap_reader *map, const TAMR_U16 *text,
                                                    TAMR_U16 *length, const TAMR_U16 **key) {
  return stm_loc_TokenOp<TAMR_U16>(map, true, text, length, key);
}

TAMR_ERROR tts_kx_stringmap_reader_MapGetRawData(stringmap_reader *map, TAMR_U32 *size, const void **data) {
  if (size) *size = 0;
  if (data) *data = nullptr;
  if (map == nullptr || size == nullptr || data == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  // Restricted to narrow maps, where a character is one byte. The size product below cannot wrap,
  // because opening the map already required a chunk, whose size is itself a TAMR_U32, to hold
  // that many bytes.
  if (!hlp_Usable(map, false, false)) return KX_RIFF_ERR_NOT_SUPPORTED;
  *size = ((TAMR_U32)map->keyWidth + map->valueWidth) * map->forwardCount;
  *data = map->forward;
  return 0;
}

// Unlike the lookups, this accepts maps of either width, so a caller can ask for the unit size
// before choosing an operation.
TAMR_ERROR tts_kx_stringmap_reader_GetLayout(const stringmap_reader *map, TAMR_U16 *wide, TAMR_U16 *keyWidth,
                                             TAMR_U16 *valueWidth, TAMR_U16 *count) {
  if (map == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  if (wide) *wide = map->wide;
  if (keyWidth) *keyWidth = map->keyWidth;
  if (valueWidth) *valueWidth = map->valueWidth;
  if (count) *count = map->forward != nullptr ? map->forwardCount : 0;
  return 0;
}
