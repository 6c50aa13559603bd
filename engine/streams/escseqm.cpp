// Escape-sequence definitions: loading of the ESCD chunk and matching of
// one escape sequence against it.
#include "streams/escseqm.h"

#include <stdint.h>

#include "platform/bytereader.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "platform/utf8.h"

// ESCD is a list of sub-chunks (unknown ids are skipped); all numbers
// little-endian, strings counted:
//
//   EMAP  u16 n; n x { u16 kind, u16 len, len bytes name, u16 marker type,
//                      u32 default (9999 none) }
//   ENRG  u16 n; n x { u16 marker type, u32 minimum, u32 maximum }
//   EVDN  u16 n; n x { u16 marker type, u32 pattern offset, u16 arg kind }
//   EPAT  u32 X (pattern area size), u32 Y (lead size), Y bytes lead,
//         X bytes pattern area (compiled patterns at offsets from its
//         start), u16 n; n x { u16 len, len bytes name, u16 id, u32 offset }
//   EENU  u16 n; n x { u16 marker type, u16 m;
//                      m x { u16 len, len bytes text, u16 value } }
//   ESTR  u16 n; n x { u16 len, len bytes text, u16 m; m x u16 marker type }

namespace {

constexpr int kOvecSize = 100;
constexpr TAMR_U32 kPitchMin = 50, kPitchMax = 200;

// ---- Bounded little-endian reading ----

using hlp_Reader = KxByteReader;

// Two passes over a table: the first (null base) only counts the bytes,
// the second places entries and strings in one heap block.
struct hlp_Arena {
  unsigned char *base;
  size_t used;

  void *Take(size_t n, size_t align) {
    used = (used + align - 1) / align * align;
    void *at = base ? base + used : nullptr;
    used += n;
    return at;
  }
  // A NUL-terminated copy of n bytes (null in the counting pass).
  const char *Text(const unsigned char *src, TAMR_U32 n) {
    char *t = static_cast<char *>(Take((size_t)n + 1, 1));
    if (t != nullptr) {
      if (n) tts_kx_cstdlib_memcpy(t, src, n);
      t[n] = 0;
    }
    return t;
  }
};

template <class T>
T *hlp_Array(hlp_Arena &a, TAMR_U32 n) {
  return static_cast<T *>(a.Take((size_t)n * sizeof(T), alignof(T)));
}

// Each parser reads the whole sub-chunk; false for data that runs short.
bool hlp_ParseMap(hlp_Reader r, hlp_Arena &a, EscMapEntry **out, TAMR_U16 *count) {
  const TAMR_U32 n = r.U16();
  EscMapEntry *e = hlp_Array<EscMapEntry>(a, n);
  for (TAMR_U32 i = 0; i < n && r.ok; ++i) {
    const TAMR_U32 kind = r.U16();
    const TAMR_U32 len = r.U16();
    const unsigned char *name = r.Bytes(len);
    const TAMR_U32 type = r.U16();
    const TAMR_U32 def = r.U32();
    if (!r.ok) break;
    const char *copy = a.Text(name, len);
    if (e) e[i] = {(TAMR_U16)kind, (TAMR_U16)len, copy, (TAMR_U16)type, def};
  }
  *out = e;
  *count = (TAMR_U16)n;
  return r.ok;
}

bool hlp_ParseRanges(hlp_Reader r, hlp_Arena &a, EscRange **out, TAMR_U16 *count) {
  const TAMR_U32 n = r.U16();
  EscRange *e = hlp_Array<EscRange>(a, n);
  for (TAMR_U32 i = 0; i < n && r.ok; ++i) {
    const TAMR_U32 type = r.U16();
    TAMR_U32 lo = r.U32();
    TAMR_U32 hi = r.U32();
    if (type == MARKER_SET_PITCH_100) {
      lo = kPitchMin;
      hi = kPitchMax;
    }
    if (e && r.ok) e[i] = {(TAMR_U16)type, lo, hi};
  }
  *out = e;
  *count = (TAMR_U16)n;
  return r.ok;
}

bool hlp_ParseValidations(hlp_Reader r, hlp_Arena &a, EscValidation **out, TAMR_U16 *count) {
  const TAMR_U32 n = r.U16();
  EscValidation *e = hlp_Array<EscValidation>(a, n);
  for (TAMR_U32 i = 0; i < n && r.ok; ++i) {
    const TAMR_U32 type = r.U16();
    const TAMR_U32 offset = r.U32();
    const TAMR_U32 kind = r.U16();
    if (e && r.ok) e[i] = {(TAMR_U16)type, offset, (TAMR_U16)kind, nullptr};
  }
  *out = e;
  *count = (TAMR_U16)n;
  return r.ok;
}

bool hlp_ParseEnums(hlp_Reader r, hlp_Arena &a, EscEnum **out, TAMR_U16 *count) {
  const TAMR_U32 n = r.U16();
  EscEnum *e = hlp_Array<EscEnum>(a, n);
  for (TAMR_U32 i = 0; i < n && r.ok; ++i) {
    const TAMR_U32 type = r.U16();
    const TAMR_U32 m = r.U16();
    if (!r.ok) break;
    EscEnumItem *items = hlp_Array<EscEnumItem>(a, m);
    for (TAMR_U32 j = 0; j < m && r.ok; ++j) {
      const TAMR_U32 len = r.U16();
      const unsigned char *text = r.Bytes(len);
      const TAMR_U32 value = r.U16();
      if (!r.ok) break;
      const char *copy = a.Text(text, len);
      if (items) items[j] = {copy, (TAMR_U16)value};
    }
    if (e) e[i] = {(TAMR_U16)type, (TAMR_U16)m, items};
  }
  *out = e;
  *count = (TAMR_U16)n;
  return r.ok;
}

bool hlp_ParseDefaults(hlp_Reader r, hlp_Arena &a, EscDefaultString **out, TAMR_U16 *count) {
  const TAMR_U32 n = r.U16();
  EscDefaultString *e = hlp_Array<EscDefaultString>(a, n);
  for (TAMR_U32 i = 0; i < n && r.ok; ++i) {
    const TAMR_U32 len = r.U16();
    const unsigned char *text = r.Bytes(len);
    const TAMR_U32 m = r.U16();
    if (!r.ok) break;
    const char *copy = a.Text(text, len);
    TAMR_U16 *types = hlp_Array<TAMR_U16>(a, m);
    for (TAMR_U32 j = 0; j < m && r.ok; ++j) {
      const TAMR_U32 t = r.U16();
      if (types && r.ok) types[j] = (TAMR_U16)t;
    }
    if (e) e[i] = {copy, (TAMR_U16)m, types};
  }
  *out = e;
  *count = (TAMR_U16)n;
  return r.ok;
}

// The pattern part of EPAT: sizes, lead and area (the area is returned as
// a pointer into the data) and the named entries.
struct hlp_PatternTable {
  const unsigned char *area;
  TAMR_U32 areaSize;
};

bool hlp_ParsePatterns(hlp_Reader r, hlp_Arena &a, EscPatternEntry **out, TAMR_U16 *count,
                       hlp_PatternTable *table) {
  const TAMR_U32 x = r.U32();
  const TAMR_U32 y = r.U32();
  r.Bytes(y);
  table->area = r.Bytes(x);
  table->areaSize = x;
  const TAMR_U32 n = r.U16();
  EscPatternEntry *e = hlp_Array<EscPatternEntry>(a, n);
  for (TAMR_U32 i = 0; i < n && r.ok; ++i) {
    const TAMR_U32 len = r.U16();
    const unsigned char *name = r.Bytes(len);
    const TAMR_U32 id = r.U16();
    const TAMR_U32 offset = r.U32();
    if (!r.ok) break;
    const char *copy = a.Text(name, len);
    if (e) e[i] = {(TAMR_U16)len, copy, (TAMR_U16)id, offset, nullptr};
  }
  *out = e;
  *count = (TAMR_U16)n;
  return r.ok;
}

// Runs a parser twice: counting, then into one block of the caller's heap.
template <class T, class Parse>
TAMR_ERROR hlp_LoadTable(escseqm *o, const void *data, TAMR_U32 size, Parse parse, T **table, TAMR_U16 *count) {
  *table = nullptr;
  *count = 0;
  const hlp_Reader r{static_cast<const unsigned char *>(data), data ? size : 0, 0, true};
  hlp_Arena counting{nullptr, 0};
  T *dummy = nullptr;
  TAMR_U16 n = 0;
  if (!parse(r, counting, &dummy, &n)) return KX_ESCSEQ_ERR_DATA;
  hlp_Arena fill{static_cast<unsigned char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, counting.used + 1)), 0};
  if (fill.base == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
  parse(r, fill, table, &n);
  *count = n;
  // A table without entries still owns its block; keep it reachable.
  if (*table == nullptr) *table = reinterpret_cast<T *>(fill.base);
  return 0;
}

void hlp_Trace(escseqm *o, const char *what, TAMR_U32 value) {
  tts_kx_log_OutText(o->rsrc->pLog, &modPP, KX_LOG_LEVEL_DETAIL, 0, "[ESCSEQM] %s (%u)", what, value);
}

void hlp_FreeTables(escseqm *o) {
  KxHeap *heap = o->rsrc->pHeap;
  tts_kx_heap_Free(heap, o->names);
  tts_kx_heap_Free(heap, o->ranges);
  tts_kx_heap_Free(heap, o->validations);
  tts_kx_heap_Free(heap, o->patterns);
  tts_kx_heap_Free(heap, o->enums);
  tts_kx_heap_Free(heap, o->defaults);
  tts_kx_heap_Free(heap, o->patternCopy);
  if (o->patternChunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(o->patternChunk);
  o->names = nullptr;
  o->ranges = nullptr;
  o->validations = nullptr;
  o->patterns = nullptr;
  o->enums = nullptr;
  o->defaults = nullptr;
  o->patternCopy = nullptr;
  o->patternChunk = nullptr;
  o->nameCount = o->rangeCount = o->validationCount = o->patternCount = o->enumCount = o->defaultCount = 0;
  o->patternArea = nullptr;
  o->patternAreaSize = 0;
  o->patEsc = o->patEnhanced = o->patToi = nullptr;
  o->loaded = 0;
}


// EPAT: the chunk memory is detached and kept; the area is copied only when
// it does not lie at a pointer-aligned address (compiled patterns are read
// as records). The patterns are checked once all sub-chunks are read.
TAMR_ERROR hlp_LoadPatterns(escseqm *o, zmitriff_reader *reader, TAMR_U32 size) {
  KxHeap *heap = o->rsrc->pHeap;
  tts_kx_heap_Free(heap, o->patterns);
  tts_kx_heap_Free(heap, o->patternCopy);
  if (o->patternChunk) tts_kx_zmitriff_reader_ReleaseChunkData(o->patternChunk);
  o->patterns = nullptr;
  o->patternCount = 0;
  o->patternCopy = nullptr;
  o->patternChunk = nullptr;
  o->patternArea = nullptr;
  o->patternAreaSize = 0;

  const void *data = nullptr;
  if (size > 0) {
    TAMR_ERROR rc = tts_kx_zmitriff_reader_DetachChunkData(reader, &o->patternChunk, &data);
    if (rc != 0) return tts_kx_err_Cause(rc) == KX_ERR_NO_MEMORY ? KX_ESCSEQ_ERR_NO_MEMORY : rc;
  }
  hlp_PatternTable table{nullptr, 0};
  auto parse = [&table](hlp_Reader r, hlp_Arena &a, EscPatternEntry **out, TAMR_U16 *count) {
    return hlp_ParsePatterns(r, a, out, count, &table);
  };
  TAMR_ERROR rc = hlp_LoadTable(o, data, size, parse, &o->patterns, &o->patternCount);
  if (rc != 0) return rc;
  o->patternAreaSize = table.areaSize;
  o->patternArea = table.area;
  if (table.areaSize > 0 && ((uintptr_t)table.area % alignof(void *)) != 0) {
    o->patternCopy = static_cast<unsigned char *>(tts_kx_heap_Alloc(heap, table.areaSize));
    if (o->patternCopy == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
    tts_kx_cstdlib_memcpy(o->patternCopy, table.area, table.areaSize);
    o->patternArea = o->patternCopy;
  }
  return 0;
}

// A compiled pattern at `offset` of the area, checked for alignment,
// magic and a stored size that fits the bytes left in the area.
const pcre *hlp_Pattern(const escseqm *o, TAMR_U32 offset) {
  if (o->patternArea == nullptr || offset >= o->patternAreaSize) return nullptr;
  const unsigned char *at = o->patternArea + offset;
  if (tts_kx_tamrek_pcre_CheckCompiled(at, o->patternAreaSize - offset, nullptr) != 0) return nullptr;
  return reinterpret_cast<const pcre *>(at);
}

const pcre *hlp_Named(const escseqm *o, const char *name) {
  const size_t n = tts_kx_cstdlib_strlen(name);
  for (TAMR_U16 i = 0; i < o->patternCount; ++i) {
    const EscPatternEntry &e = o->patterns[i];
    if (e.nameLength == n && tts_kx_cstdlib_memcmp(e.name, name, n) == 0) return e.code;
  }
  return nullptr;
}

TAMR_ERROR hlp_CheckPatterns(escseqm *o) {
  for (TAMR_U16 i = 0; i < o->patternCount; ++i) {
    o->patterns[i].code = hlp_Pattern(o, o->patterns[i].offset);
    if (o->patterns[i].code == nullptr) {
      hlp_Trace(o, "EPAT entry with a bad pattern at offset", o->patterns[i].offset);
      return KX_ESCSEQ_ERR_DATA;
    }
  }
  for (TAMR_U16 i = 0; i < o->validationCount; ++i) {
    o->validations[i].code = hlp_Pattern(o, o->validations[i].offset);
    if (o->validations[i].code == nullptr) {
      hlp_Trace(o, "EVDN entry with a bad pattern at offset", o->validations[i].offset);
      return KX_ESCSEQ_ERR_DATA;
    }
  }
  o->patEsc = hlp_Named(o, "esc");
  o->patEnhanced = hlp_Named(o, "enhancedescseq");
  o->patToi = hlp_Named(o, "esctoi");
  return 0;
}

// One sub-chunk other than EPAT, mapped at the read position. A repeated
// sub-chunk replaces the earlier one.
TAMR_ERROR hlp_LoadSubChunk(escseqm *o, zmitriff_reader *reader, const char *id, TAMR_U32 size) {
  const void *data = nullptr;
  if (size > 0) {
    TAMR_ERROR rc = tts_kx_zmitriff_reader_GetChunkData(reader, size, &data);
    if (rc != 0) return tts_kx_err_Cause(rc) == KX_ERR_NO_MEMORY ? KX_ESCSEQ_ERR_NO_MEMORY : rc;
  }
  KxHeap *heap = o->rsrc->pHeap;
  if (tts_kx_cstdlib_strcmp(id, "EMAP") == 0) {
    tts_kx_heap_Free(heap, o->names);
    return hlp_LoadTable(o, data, size, hlp_ParseMap, &o->names, &o->nameCount);
  }
  if (tts_kx_cstdlib_strcmp(id, "ENRG") == 0) {
    tts_kx_heap_Free(heap, o->ranges);
    return hlp_LoadTable(o, data, size, hlp_ParseRanges, &o->ranges, &o->rangeCount);
  }
  if (tts_kx_cstdlib_strcmp(id, "EVDN") == 0) {
    tts_kx_heap_Free(heap, o->validations);
    return hlp_LoadTable(o, data, size, hlp_ParseValidations, &o->validations, &o->validationCount);
  }
  if (tts_kx_cstdlib_strcmp(id, "EENU") == 0) {
    tts_kx_heap_Free(heap, o->enums);
    return hlp_LoadTable(o, data, size, hlp_ParseEnums, &o->enums, &o->enumCount);
  }
  if (tts_kx_cstdlib_strcmp(id, "ESTR") == 0) {
    tts_kx_heap_Free(heap, o->defaults);
    return hlp_LoadTable(o, data, size, hlp_ParseDefaults, &o->defaults, &o->defaultCount);
  }
  return 0;  // unknown ids are skipped
}

}  // namespace

TAMR_ERROR tts_kx_escseqm_ObjOpen(KX_HRESOURCE hRsrc, KX_HPCRE pcreHandle, escseqm **object, KxExtData *extdata) {
  if (object) *object = nullptr;
  RsrcRecord *r = nullptr;
  if (object == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_ESCSEQ_ERR_INVALID_ARG;
  escseqm *o = tts_kx_heap_New<escseqm>(r->pHeap);
  if (o == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
  o->hRsrc = hRsrc;
  o->rsrc = r;
  o->hPcre = pcreHandle;
  o->extdata = extdata;
  o->maxSubject = KX_ESCSEQ_DEFAULT_MAX_LENGTH;
  TAMR_U32 maxLength = 0;
  if (r->pParamc != nullptr && tts_kx_paramc_ParamGetUInt(r->pParamc, "ppescseqmaxlength", &maxLength) == 0) {
    // Kept as a 16-bit length: a larger value means the longest one.
    const uint64_t n = (uint64_t)maxLength + 32;
    o->maxSubject = n > 0xFFFF ? 0xFFFF : (TAMR_U16)n;
  }
  if (extdata != nullptr) {
    const KxExtDataEntry entry = {"ESCD", tts_kx_getESCDefs, tts_kx_freeESCDefs, o};
    TAMR_ERROR rc = tts_kx_extdata_RegisterData(extdata, &entry, 1);
    if (rc != 0) {
      tts_kx_heap_Free(r->pHeap, o);
      return rc;
    }
  }
  *object = o;
  return 0;
}

TAMR_ERROR tts_kx_escseqm_ObjClose(escseqm *o) {
  if (o == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  // Normally the registry has freed the tables already.
  hlp_FreeTables(o);
  tts_kx_heap_Free(o->rsrc->pHeap, o);
  return 0;
}

TAMR_ERROR tts_kx_getESCDefs(void *object, zmitriff_reader *reader, TAMR_U32 size, const void *data) {
  (void)size;
  (void)data;
  escseqm *o = static_cast<escseqm *>(object);
  if (o == nullptr || reader == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  if (o->loaded) return 0;
  TAMR_ERROR rc = 0;
  for (;;) {
    char id[5] = {0};
    TAMR_U32 chunkSize = 0;
    rc = tts_kx_zmitriff_reader_OpenChunk(reader, id, &chunkSize, nullptr);
    if (rc != 0) {
      if (tts_kx_err_Cause(rc) == KX_ERR_NOT_FOUND) rc = 0;  // no sub-chunk left
      break;
    }
    rc = tts_kx_cstdlib_strcmp(id, "EPAT") == 0 ? hlp_LoadPatterns(o, reader, chunkSize)
                                               : hlp_LoadSubChunk(o, reader, id, chunkSize);
    const TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (rc == 0) rc = closed;
    if (rc != 0) {
      if (rc == KX_ESCSEQ_ERR_DATA) hlp_Trace(o, "malformed sub-chunk of size", chunkSize);
      break;
    }
  }
  if (rc == 0) rc = hlp_CheckPatterns(o);
  if (rc != 0) {
    hlp_FreeTables(o);
    return rc;
  }
  o->loaded = 1;
  return 0;
}

TAMR_ERROR tts_kx_freeESCDefs(void *object) {
  escseqm *o = static_cast<escseqm *>(object);
  if (o == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  hlp_FreeTables(o);
  return 0;
}

TAMR_ERROR tts_kx_escseqm_ProcessStart(escseqm *o) {
  if (o == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  o->multiWord = 0;
  return 0;
}

// ---- Matching ----

namespace {

struct hlp_Match {
  int ov[kOvecSize];
  int count;  // groups reported (0 when the vector was too small)

  bool Set(int g) const { return g < count && ov[2 * g] >= 0; }
  int Start(int g) const { return ov[2 * g]; }
  int End(int g) const { return ov[2 * g + 1]; }
};

// 1 matched, 0 not matched; failures are reported and returned in *err.
int hlp_Exec(escseqm *o, const pcre *code, const char *subject, int length, int start, int options, hlp_Match *m,
             TAMR_ERROR *err) {
  *err = 0;
  for (int &v : m->ov) v = -1;
  m->count = 0;
  if (code == nullptr) return 0;
  // Subjects are well-formed (hlp_SubjectLength) and offsets fall on
  // character starts.
  const int rc = tts_kx_tamrek_pcre_exec(o->hPcre, code, nullptr, subject, length, start,
                                         options | PCRE_NO_UTF8_CHECK, m->ov, kOvecSize);
  if (rc == PCRE_ERROR_NOMATCH) return 0;
  if (rc < 0) {
    const TAMR_ERROR e = tts_kx_tamrek_pcre_ErrorToWzError(rc);
    if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) {
      tts_kx_log_OutPublic(o->rsrc->pLog, &modPP, KX_ESCSEQ_MSG_PCRE_NO_MEMORY, "");
    } else {
      tts_kx_log_OutPublic(o->rsrc->pLog, &modPP, KX_ESCSEQ_MSG_PCRE_FAILED, "%s%x", "wzError", e);
    }
    *err = e;
    return 0;
  }
  // 0: more groups than the vector holds; those it holds are set.
  m->count = rc > 0 ? rc : kOvecSize / 3;
  // The alternative value stands in for an unset group 2.
  if (!m->Set(2) && m->Set(3)) {
    m->ov[4] = m->ov[6];
    m->ov[5] = m->ov[7];
  }
  return 1;
}

// Length of the longest well-formed UTF-8 prefix of t[0, n): no overlong
// forms, surrogates or code points above U+10FFFF, as the matcher's own
// check demands.
TAMR_U32 hlp_ValidPrefix(const char *text, TAMR_U32 n) {
  const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
  TAMR_U32 i = 0;
  while (i < n) {
    // Runs of ASCII eight bytes at a time.
    while ((uint64_t)i + 8 <= n) {
      uint64_t word;
      tts_kx_cstdlib_memcpy(&word, t + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = t[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    TAMR_U32 len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      break;
    }
    if ((uint64_t)i + len > n || t[i + 1] < lo || t[i + 1] > hi) break;
    bool ok = true;
    for (TAMR_U32 k = 2; k < len; ++k) ok = ok && (t[i + k] & 0xC0) == 0x80;
    if (!ok) break;
    i += len;
  }
  return i;
}

// The subject: the text cut to the longest sequence examined and to its
// well-formed start (a sequence cannot run past a bad or cut character),
// so that the matcher need not check it again on every call.
int hlp_SubjectLength(const escseqm *o, const char *text, TAMR_U16 length) {
  const TAMR_U32 n = length < o->maxSubject ? length : o->maxSubject;
  return (int)hlp_ValidPrefix(text, n);
}

const EscRange *hlp_Range(const escseqm *o, TAMR_U32 type) {
  for (TAMR_U16 i = 0; i < o->rangeCount; ++i)
    if (o->ranges[i].markerType == type) return &o->ranges[i];
  return nullptr;
}

const EscValidation *hlp_Validation(const escseqm *o, TAMR_U32 type) {
  for (TAMR_U16 i = 0; i < o->validationCount; ++i)
    if (o->validations[i].markerType == type) return &o->validations[i];
  return nullptr;
}

// Default of the first kind-1 EMAP entry of a marker type.
bool hlp_TypeDefault(const escseqm *o, TAMR_U32 type, TAMR_U32 *value) {
  for (TAMR_U16 i = 0; i < o->nameCount; ++i) {
    const EscMapEntry &e = o->names[i];
    if (e.kind != 1 || e.markerType != type) continue;
    if (e.defaultArg == KX_ESCSEQ_NO_DEFAULT) return false;
    *value = e.defaultArg;
    return true;
  }
  return false;
}

char *hlp_Dup(escseqm *o, const char *s, size_t n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, n + 1));
  if (d == nullptr) return nullptr;
  if (n) tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

void hlp_DropString(escseqm *o, EscSeqHolder *h) {
  if (h->argIsString) tts_kx_heap_Free(o->rsrc->pHeap, h->marker.arg.str);
  h->argIsString = 0;
  h->marker.arg.number = 0;
}

// The default string of the holder's type; without one the type becomes 0.
TAMR_ERROR hlp_DefaultString(escseqm *o, EscSeqHolder *h) {
  const TAMR_U32 type = h->marker.type;
  const char *text = nullptr;
  if (o->defaultCount > 0) {
    for (TAMR_U16 i = 0; i < o->defaultCount && text == nullptr; ++i)
      for (TAMR_U16 j = 0; j < o->defaults[i].count; ++j)
        if (o->defaults[i].types[j] == type) {
          text = o->defaults[i].text;
          break;
        }
  } else if (type == MARKER_SET_DOMAIN || type == MARKER_SET_TN || type == MARKER_SET_LANG) {
    text = tts_kx_getMarkerArgStr(1);
  }
  hlp_DropString(o, h);
  if (text == nullptr) {
    h->marker.type = 0;
    return 0;
  }
  char *copy = hlp_Dup(o, text, tts_kx_cstdlib_strlen(text));
  if (copy == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
  h->marker.arg.str = copy;
  h->argIsString = 1;
  return 0;
}

// A value as a string: a backslash before a double quote or a backslash is
// dropped, and with `unquote` one pair of enclosing double quotes.
char *hlp_ValueString(escseqm *o, const char *p, TAMR_U32 n, bool unquote) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, (size_t)n + 1));
  if (d == nullptr) return nullptr;
  TAMR_U32 j = 0;
  for (TAMR_U32 i = 0; i < n; ++i) {
    if (p[i] == '\\' && i + 1 < n && (p[i + 1] == '"' || p[i + 1] == '\\')) ++i;
    d[j++] = p[i];
  }
  if (unquote && j > 1 && d[0] == '"' && d[j - 1] == '"') {
    tts_kx_cstdlib_memmove(d, d + 1, j - 2);
    j -= 2;
  }
  d[j] = 0;
  return d;
}

// Index of the backslash that closes a value starting at `from`, or -1
// (none within the subject, a NUL or ESC before it, or a second quoted
// part where quotes are allowed).
int hlp_FindEnd(const char *t, int length, int from, TAMR_U32 type) {
  const bool bookmark = type == MARKER_INSERT_BOOKMARK;
  const bool quotes = type == MARKER_INSERT_AUDIO || type == MARKER_SET_TYPE_OF_INPUT;
  bool quoted = false;
  int parts = 0;
  for (int i = from; i < length; ++i) {
    const char c = t[i];
    if (c == 0 || c == 0x1B) return -1;
    const bool escapePair = c == '\\' && i + 1 < length && (t[i + 1] == '"' || t[i + 1] == '\\');
    if (bookmark) {
      if (escapePair) {
        ++i;
        continue;
      }
      if (c == '\\') return i;
      continue;
    }
    if (quotes) {
      if (c == '"') {
        if (!quoted && ++parts > 1) return -1;
        quoted = !quoted;
        continue;
      }
      if (c == '\\') {
        if (!quoted) return i;
        if (escapePair) ++i;
      }
      continue;
    }
    if (c == '\\') return i;
  }
  return -1;
}

bool hlp_Digits(const char *p, TAMR_U32 n, uint64_t *value) {
  if (n < 1 || n > 10) return false;
  uint64_t v = 0;
  for (TAMR_U32 i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (TAMR_U32)(p[i] - '0');
  }
  *value = v;
  return true;
}

// Position after the blanks (character class 0) from `j` of p[0..n).
TAMR_U32 hlp_SkipBlanks(const char *p, TAMR_U32 j, TAMR_U32 n) {
  while (j < n && tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK, p, j, n)) {
    const TAMR_U32 step = UTF8_BYTES[(unsigned char)p[j]];
    if (step == 0 || j + step > n) break;
    j += step;
  }
  return j;
}

// Steps 9 and 10 on a non-empty, trimmed value t[vs, ve).
TAMR_ERROR hlp_Value(escseqm *o, const char *t, int vs, int ve, EscSeqHolder *h, TAMR_U32 *state) {
  IntMarkerT &m = h->marker;
  const TAMR_U32 type = m.type;
  const char *v = t + vs;
  const TAMR_U32 n = (TAMR_U32)(ve - vs);
  const EscValidation *check = hlp_Validation(o, type);
  if (check != nullptr) {
    hlp_Match g;
    TAMR_ERROR err = 0;
    const int hit = hlp_Exec(o, check->code, v, (int)n, 0, PCRE_ANCHORED, &g, &err);
    if (err != 0) return err;
    bool valid = false;
    TAMR_U32 valueLength = n, extStart = n;
    if (hit && g.Start(0) == 0) {
      const TAMR_U32 k = (TAMR_U32)g.End(0);
      if (k == n) {
        valid = true;
      } else if (type == MARKER_SET_TYPE_OF_INPUT && k < n && v[k] == ':') {
        const TAMR_U32 j = hlp_SkipBlanks(v, k + 1, n);
        if (j < n) {
          valid = true;
          valueLength = k;
          extStart = j;
        }
      }
    }
    if (!valid) {
      *state = h->hasDefault ? 2 : 0;
      return 0;
    }
    if (check->argKind == 0) {
      m.arg.number = valueLength > 0 ? (unsigned char)v[0] : 0;
    } else if (check->argKind == 1) {
      char *s = hlp_ValueString(o, v, valueLength, type == MARKER_INSERT_AUDIO);
      if (s == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
      hlp_DropString(o, h);
      m.arg.str = s;
      h->argIsString = 1;
    }
    if (extStart < n) {
      m.ext = hlp_ValueString(o, v + extStart, n - extStart, true);
      if (m.ext == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
      if (m.ext[0] == 0) {
        tts_kx_heap_Free(o->rsrc->pHeap, m.ext);
        m.ext = nullptr;
        hlp_DropString(o, h);
        m.type = 0;
      }
    }
    *state = 2;
    return 0;
  }
  if (tts_kx_marker_HasStringArg(type) || type == 0) {
    if (type != 0) {
      char *s = hlp_ValueString(o, v, n, type == MARKER_INSERT_AUDIO);
      if (s == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
      hlp_DropString(o, h);
      m.arg.str = s;
      h->argIsString = 1;
    }
  } else if (type == MARKER_SENTENCE_BOUNDARY || hlp_Range(o, type) != nullptr) {
    uint64_t x = 0;
    if (!hlp_Digits(v, n, &x)) {
      *state = 0;
      return 0;
    }
    uint64_t lo = 0, hi = 1;
    if (type != MARKER_SENTENCE_BOUNDARY) {
      const EscRange *g = hlp_Range(o, type);
      lo = g->minimum;
      hi = g->maximum;
    }
    if (x > hi) x = hi;
    if (x < lo) x = lo;
    m.arg.number = x;
  } else if (type != MARKER_SET_DEFAULT) {
    m.type = 0;
  }
  *state = 2;
  return 0;
}

// The short type-of-input form at `e`.
TAMR_ERROR hlp_ShortToi(escseqm *o, const char *text, const hlp_Match &g, int s, EscSeqHolder *h, TAMR_U32 *state) {
  IntMarkerT &m = h->marker;
  m.type = MARKER_SET_TYPE_OF_INPUT;
  m.refLen = (TAMR_U32)(g.End(0) - s);
  const char c = g.Set(1) ? text[g.Start(1)] : 0;
  TAMR_U32 value = 0;
  const char *word = nullptr;
  switch (c) {
    case '+':
      value = 43;
      word = "wzp";
      break;
    case '>':
      value = 16;
      word = "pyt";
      break;
    case '^':
      value = 60;
      word = "diacritized";
      break;
    default:
      break;
  }
  if (o->enumCount == 0) {
    if (word == nullptr) {
      m.type = 0;
      *state = 0;
      return 0;
    }
    m.arg.number = value;
  } else if (g.Set(1)) {
    if (word == nullptr) {
      m.type = 0;
      *state = 0;
      return 0;
    }
    m.arg.str = hlp_Dup(o, word, tts_kx_cstdlib_strlen(word));
    if (m.arg.str == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
    h->argIsString = 1;
  }
  *state = 2;
  return 0;
}

}  // namespace

void tts_kx_escseqm_FreeHolder(escseqm *o, EscSeqHolder *h) {
  if (o == nullptr || h == nullptr) return;
  hlp_DropString(o, h);
  tts_kx_heap_Free(o->rsrc->pHeap, h->marker.ext);
  h->marker.ext = nullptr;
}

TAMR_ERROR tts_kx_escseqm_get_token(escseqm *o, const char *text, TAMR_U16 length, EscSeqHolder *h,
                                    TAMR_U32 *state) {
  if (state) *state = 0;
  if (o == nullptr || text == nullptr || h == nullptr || state == nullptr || length == 0)
    return KX_ESCSEQ_ERR_INVALID_ARG;
  tts_kx_cstdlib_memset(h, 0, sizeof *h);
  IntMarkerT &m = h->marker;
  const int len = hlp_SubjectLength(o, text, length);
  hlp_Match g;
  TAMR_ERROR err = 0;
  if (!hlp_Exec(o, o->patEsc, text, len, 0, 0, &g, &err)) return err;
  const int s = g.Start(0), e = g.End(0);
  m.refPos = m.curPos = m.curLen = (TAMR_U32)s;

  if (!hlp_Exec(o, o->patEnhanced, text, len, e, PCRE_ANCHORED, &g, &err)) {
    if (err != 0) return err;
    if (!hlp_Exec(o, o->patToi, text, len, e, PCRE_ANCHORED, &g, &err)) return err;
    err = hlp_ShortToi(o, text, g, s, h, state);
    if (err != 0 || *state == 0) tts_kx_escseqm_FreeHolder(o, h);
    return err;
  }

  // Name (group 1) and value (group 2, or the alternative group 3).
  const int nameStart = g.Set(1) ? g.Start(1) : e;
  const TAMR_U32 nameLength = g.Set(1) ? (TAMR_U32)(g.End(1) - g.Start(1)) : 0;
  for (TAMR_U16 i = 0; i < o->nameCount; ++i) {
    const EscMapEntry &entry = o->names[i];
    if (entry.kind != 1 || entry.nameLength != nameLength) continue;
    if (nameLength != 0 && tts_kx_WZ_strnicmp(entry.name, text + nameStart, nameLength) != 0) continue;
    m.type = entry.markerType;
    if (entry.defaultArg != KX_ESCSEQ_NO_DEFAULT) {
      m.arg.number = entry.defaultArg;
      h->hasDefault = 1;
    }
    break;
  }
  m.refLen = (TAMR_U32)(g.End(0) - s);
  const bool valueSet = g.Set(2);
  const int valueStart = valueSet ? g.Start(2) : nameStart + (int)nameLength;
  const bool valueEmpty = !valueSet || g.End(2) == g.Start(2);
  const TAMR_U32 type = m.type;

  if (type == MARKER_MULTIWORD) {
    const int end = hlp_FindEnd(text, len, valueStart, type);
    if (end < 0) {
      *state = 0;
      return 0;
    }
    m.refLen = (TAMR_U32)(end + 1 - s);
    if (end == valueStart) {
      o->multiWord ^= 1;
      m.arg.number = o->multiWord;
    } else {
      m.type = 0;
      m.arg.number = 0;
    }
    *state = 2;
    return 0;
  }

  if (valueEmpty) {
    if (type == MARKER_SENTENCE_BOUNDARY || hlp_Range(o, type) != nullptr) {
      TAMR_U32 d = 0;
      m.arg.number = hlp_TypeDefault(o, type, &d) ? d : 0;
    } else if (tts_kx_marker_HasStringArg(type)) {
      err = hlp_DefaultString(o, h);
    }
    *state = 2;
  } else {
    const int end = hlp_FindEnd(text, len, valueStart, type);
    if (end < 0) {
      *state = 0;
      return 0;
    }
    m.refLen = (TAMR_U32)(end + 1 - s);
    int ve = end;
    while (ve > valueStart &&
           (text[ve - 1] == ' ' || text[ve - 1] == '\t' || text[ve - 1] == '\r' || text[ve - 1] == '\n'))
      --ve;
    if (ve == valueStart) {
      TAMR_U32 d = 0;
      if (tts_kx_marker_HasStringArg(type) || type == 0) {
        err = hlp_DefaultString(o, h);
      } else if (hlp_TypeDefault(o, type, &d)) {
        m.arg.number = d;
      } else if (type != MARKER_SET_DEFAULT) {
        m.type = 0;
        m.arg.number = 0;
      }
      *state = 2;
    } else {
      err = hlp_Value(o, text, valueStart, ve, h, state);
    }
  }
  if (err != 0 || *state == 0) {
    tts_kx_escseqm_FreeHolder(o, h);
    if (err != 0) *state = 0;
    return err;
  }
  if (m.type == MARKER_SENTENCE_BOUNDARY) m.type = MARKER_ESC_SENTENCE_BOUNDARY;
  return 0;
}

TAMR_ERROR tts_kx_escseqm_str2enumMapping(escseqm *o, EscSeqHolder *h) {
  if (o == nullptr || h == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  if (!h->argIsString) return 0;
  for (TAMR_U16 i = 0; i < o->enumCount; ++i) {
    const EscEnum &en = o->enums[i];
    if (en.markerType != h->marker.type) continue;
    const char *s = h->marker.arg.str ? h->marker.arg.str : "";
    for (TAMR_U16 j = 0; j < en.count; ++j) {
      if (tts_kx_cstdlib_strcmp(en.items[j].text, s) == 0) {
        hlp_DropString(o, h);
        h->marker.arg.number = en.items[j].value;
        return 0;
      }
    }
    hlp_DropString(o, h);
    h->marker.type = 0;
    return 0;
  }
  return 0;
}

TAMR_ERROR tts_kx_escseqm_MatchEx(escseqm *o, const char *text, TAMR_U16 length, IntMarkerT *marker,
                                  TAMR_U32 *argIsString) {
  if (argIsString) *argIsString = 0;
  if (marker) tts_kx_cstdlib_memset(marker, 0, sizeof *marker);
  if (o == nullptr || text == nullptr || marker == nullptr || length == 0) return KX_ESCSEQ_ERR_INVALID_ARG;
  if (!o->loaded) {
    tts_kx_log_OutPublic(o->rsrc->pLog, &modPP, KX_ESCSEQ_MSG_NOT_LOADED, "");
    return KX_ESCSEQ_ERR_INVALID_ARG;
  }
  EscSeqHolder h;
  TAMR_U32 state = 0;
  TAMR_ERROR rc = tts_kx_escseqm_get_token(o, text, length, &h, &state);
  if (rc != 0) return rc;
  if (state == 0) return KX_ESCSEQ_ERR_NO_SEQUENCE;
  if (o->enumCount > 0) tts_kx_escseqm_str2enumMapping(o, &h);
  // A string that no enumeration turned into the number its type takes
  // produces no marker.
  if (h.argIsString && !tts_kx_marker_HasStringArg(h.marker.type)) {
    hlp_DropString(o, &h);
    h.marker.type = 0;
  }
  if (h.marker.type == 0 && h.marker.ext != nullptr) {
    tts_kx_heap_Free(o->rsrc->pHeap, h.marker.ext);
    h.marker.ext = nullptr;
  }
  *marker = h.marker;
  if (argIsString) *argIsString = h.argIsString;
  else if (!h.argIsString && tts_kx_marker_HasStringArg(marker->type))
    marker->arg.number = 0;  // a number where callers look for a string
  return 0;
}

TAMR_ERROR tts_kx_escseqm_Match(escseqm *o, const char *text, TAMR_U16 length, IntMarkerT *marker) {
  return tts_kx_escseqm_MatchEx(o, text, length, marker, nullptr);
}

TAMR_ERROR tts_kx_escseqm_GetDefaults(escseqm *o, IntMarkerT **defaults) {
  if (defaults) *defaults = nullptr;
  if (o == nullptr || defaults == nullptr) return KX_ESCSEQ_ERR_INVALID_ARG;
  // One spare byte after the records.
  IntMarkerT *d = static_cast<IntMarkerT *>(
      tts_kx_heap_Calloc(o->rsrc->pHeap, 1, KX_ESCSEQ_DEFAULT_COUNT * sizeof(IntMarkerT) + 1));
  if (d == nullptr) return KX_ESCSEQ_ERR_NO_MEMORY;
  for (TAMR_U32 i = 1; i < KX_ESCSEQ_DEFAULT_COUNT; ++i) {
    EscSeqHolder h;
    tts_kx_cstdlib_memset(&h, 0, sizeof h);
    h.marker.internal = 1;
    h.marker.type = i;
    TAMR_ERROR rc = 0;
    switch (i) {
      case 2: case 4: case 8: case 9: case 13:
        h.marker.type = 0;
        break;
      case 6: case 12: case 21: case 22: case 26: case 29: case 34: case 36: case 37: case 39:
        rc = hlp_DefaultString(o, &h);
        break;
      default: {
        bool listed = false;
        for (TAMR_U16 k = 0; k < o->defaultCount && !listed; ++k)
          for (TAMR_U16 j = 0; j < o->defaults[k].count; ++j)
            if (o->defaults[k].types[j] == i) listed = true;
        if (listed) {
          rc = hlp_DefaultString(o, &h);
          if (rc == 0 && o->enumCount > 0) rc = tts_kx_escseqm_str2enumMapping(o, &h);
        } else {
          TAMR_U32 v = 0;
          if (hlp_TypeDefault(o, i, &v))
            h.marker.arg.number = v;
          else
            h.marker.type = 0;
        }
        break;
      }
    }
    // Strings only on string-argument records, so that the array frees
    // by type.
    if (rc == 0 && h.argIsString != (tts_kx_marker_HasStringArg(h.marker.type) ? 1u : 0u)) {
      hlp_DropString(o, &h);
      h.marker.type = 0;
    }
    if (rc != 0) {
      tts_kx_escseqm_FreeHolder(o, &h);
      tts_kx_escseqm_FreeDefaults(o, d);
      return rc;
    }
    d[i] = h.marker;
  }
  *defaults = d;
  return 0;
}

void tts_kx_escseqm_FreeDefaults(escseqm *o, IntMarkerT *d) {
  if (o == nullptr || d == nullptr) return;
  for (TAMR_U32 i = 0; i < KX_ESCSEQ_DEFAULT_COUNT; ++i)
    if (d[i].type != 0 && tts_kx_marker_HasStringArg(d[i].type)) tts_kx_heap_Free(o->rsrc->pHeap, d[i].arg.str);
  tts_kx_heap_Free(o->rsrc->pHeap, d);
}
