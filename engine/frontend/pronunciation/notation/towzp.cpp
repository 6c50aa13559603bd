// The phonetic-text rewriter: the rewriter record with its two dictionaries,
// the conversion of one text by longest matches, and the walk over a
// portion's markers that replaces each phonetic region by its W&Z+ text.
#include "frontend/pronunciation/notation/towzp.h"

#include <stdint.h>

#include "frontend/pronunciation/notation/towzp_local.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/utf8.h"
#include "streams/marker.h"
#include "streams/markerutil.h"

// Allocated zeroed on the engine heap; either dictionary may be absent.
struct towzp {
  KX_HRESOURCE hRsrc;
  dct *nts;
  dct *ipa;
};

namespace {

constexpr TAMR_U32 kNoString = 0xFFFFFFFFu;
constexpr size_t kLanguage = 3;  // letters of a language code
// "nts_" or "ipa_", the code and the NUL.
constexpr size_t kNameSize = 4 + kLanguage + 1;

enum class Kind { kNone, kNts, kIpa };

KxHeap *hlp_Heap(const towzp *t) {
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(t->hRsrc, &r) != 0) return nullptr;
  return r->pHeap;
}

bool hlp_IsMissing(TAMR_ERROR e) { return tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_SUPPORTED; }

// Points `slot` at the sub-dictionary `prefix` + language: a held
// dictionary takes the new name, an absent one is opened under it (and
// stays absent when that sub-dictionary does not exist).
TAMR_ERROR hlp_Select(towzp *t, dct **slot, const char *prefix, const char *language, size_t length) {
  char name[kNameSize];
  tts_kx_cstdlib_memcpy(name, prefix, 4);
  tts_kx_cstdlib_memcpy(name + 4, language, length);
  name[4 + length] = 0;
  if (*slot != nullptr) return tts_kx_dct_ObjReopen(*slot, name);
  const TAMR_ERROR e = tts_kx_dct_ObjOpen(name, t->hRsrc, slot);
  return hlp_IsMissing(e) ? 0 : e;
}

TAMR_ERROR hlp_SelectLanguage(towzp *t, const char *language, size_t length) {
  const TAMR_ERROR e = hlp_Select(t, &t->nts, "nts_", language, length);
  return e != 0 ? e : hlp_Select(t, &t->ipa, "ipa_", language, length);
}

// The first three letters of "langcode" (fewer when it is shorter).
TAMR_ERROR hlp_LangCode(const towzp *t, const char **code, size_t *length) {
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(t->hRsrc, &r) != 0) return KX_TOWZP_ERR_INVALID_ARG;
  const char *value = nullptr;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(r->pParamc, "langcode", &value);
  if (e != 0) return e;
  if (value == nullptr) value = "";
  size_t n = 0;
  while (n < kLanguage && value[n] != 0) ++n;
  *code = value;
  *length = n;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_towzp_ObjOpen(KX_HRESOURCE hRsrc, towzp **rewriter) {
  if (rewriter != nullptr) *rewriter = nullptr;
  RsrcRecord *r = nullptr;
  if (rewriter == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_TOWZP_ERR_INVALID_ARG;
  towzp probe{hRsrc, nullptr, nullptr};
  const char *code = nullptr;
  size_t length = 0;
  TAMR_ERROR e = hlp_LangCode(&probe, &code, &length);
  if (e != 0) return e;
  auto *t = tts_kx_heap_New<towzp>(r->pHeap);
  if (t == nullptr) return KX_TOWZP_ERR_NO_MEMORY;
  t->hRsrc = hRsrc;
  e = hlp_SelectLanguage(t, code, length);
  if (e != 0) {
    tts_kx_towzp_ObjClose(t);
    return e;
  }
  *rewriter = t;
  return 0;
}

TAMR_ERROR tts_kx_towzp_ObjClose(towzp *rewriter) {
  if (rewriter == nullptr) return KX_TOWZP_ERR_INVALID_ARG;
  KxHeap *heap = hlp_Heap(rewriter);
  if (heap == nullptr) return KX_TOWZP_ERR_INVALID_ARG;
  TAMR_ERROR first = 0;
  for (dct **d : {&rewriter->nts, &rewriter->ipa}) {
    if (*d == nullptr) continue;
    const TAMR_ERROR e = tts_kx_dct_ObjClose(*d);
    if (first == 0) first = e;
    *d = nullptr;
  }
  tts_kx_heap_Free(heap, rewriter);
  return first;
}

TAMR_ERROR towzp_Rewrite(dct *dictionary, char *text, char *output, TAMR_U32 *size) {
  if (size == nullptr) return KX_TOWZP_ERR_INVALID_ARG;
  if (output == nullptr)
    *size = 0;
  else if (*size != 0)
    output[0] = 0;
  if (text == nullptr || text[0] == 0 || dictionary == nullptr) return 0;
  // Keys write blanks as one byte of their own.
  for (char *p = text; *p != 0; ++p)
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') *p = KX_DCT_BLANK;

  uint64_t length = 0;  // of the result so far
  for (size_t at = 0; text[at] != 0;) {
    const char *value = nullptr;
    TAMR_ERROR failure = 0;
    const TAMR_U32 matched = towzp_loc_FindLongestMatch(dictionary, text + at, &value, &failure);
    if (failure != 0) return failure;
    if (matched == 0 || value == nullptr) {
      if (output != nullptr && *size != 0) output[0] = 0;
      *size = 0;
      return 0;
    }
    const size_t n = tts_kx_cstdlib_strlen(value);
    if (output != nullptr) {
      if (length + n + 1 > *size) return KX_TOWZP_ERR_BUFFER_TOO_SMALL;
      tts_kx_cstdlib_memcpy(output + length, value, n);
      output[length + n] = 0;
    } else if (length + n >= 0xFFFFFFFFu) {
      return KX_TOWZP_ERR_BUFFER_TOO_SMALL;
    }
    length += n;
    at += matched;
  }
  if (output == nullptr) *size = (TAMR_U32)length;
  return 0;
}

TAMR_ERROR towzp_RewriteNts(towzp *rewriter, char *text, char *output, TAMR_U32 *size) {
  if (rewriter == nullptr) return KX_TOWZP_ERR_INVALID_ARG;
  return towzp_Rewrite(rewriter->nts, text, output, size);
}

TAMR_ERROR towzp_RewriteIpa(towzp *rewriter, char *text, char *output, TAMR_U32 *size) {
  if (rewriter == nullptr) return KX_TOWZP_ERR_INVALID_ARG;
  return towzp_Rewrite(rewriter->ipa, text, output, size);
}

namespace {

// What one rewrite of a portion works on. Views stay valid while no block
// of the container is registered or released.
struct Portion {
  towzp *t;
  KxHeap *heap;
  bed *text;
  bed *markers;
  DatacBlockView *args;  // null when the container has no argument block
};

DatacBlockView *hlp_View(bed *editor) {
  DatacBlockView *v = nullptr;
  tts_kx_bed_GetpBlock(editor, &v);
  return v;
}

// Elements actually present (a length above the capacity counts to it).
TAMR_U32 hlp_Count(const DatacBlockView *v) {
  return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity;
}

IntMarkerT *hlp_Marker(const Portion &p, TAMR_U32 i) {
  DatacBlockView *v = hlp_View(p.markers);
  if (i >= hlp_Count(v)) return nullptr;
  return static_cast<IntMarkerT *>(v->pBuffer) + i;
}

Kind hlp_RegionKind(const IntMarkerT &m) {
  switch ((TAMR_U32)m.arg.number) {
    case KX_TOI_NTS:
      return Kind::kNts;
    case KX_TOI_IPA:
      return Kind::kIpa;
    case KX_TOI_WZP:
      if (m.ext == nullptr) return Kind::kNone;
      return m.extValue == KX_TOWZP_SUBTYPE_NTS ? Kind::kNts
             : m.extValue == KX_TOWZP_SUBTYPE_IPA ? Kind::kIpa
                                                  : Kind::kNone;
    default:
      return Kind::kNone;
  }
}

// Offset in the text of an absolute position, kept inside [low, length].
TAMR_U32 hlp_Offset(TAMR_U32 position, TAMR_U32 base, TAMR_U32 low, TAMR_U32 length) {
  const int64_t off = (int64_t)position - (int64_t)base;
  if (off < (int64_t)low) return low;
  if (off > (int64_t)length) return length;
  return (TAMR_U32)off;
}

bool hlp_Blank(const char *text, TAMR_U32 at, TAMR_U32 length) {
  return tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK, text, at, length) != 0;
}

// Narrows [*from, *to) to the text between its blanks, by whole characters.
void hlp_Trim(const char *text, TAMR_U32 length, TAMR_U32 *from, TAMR_U32 *to) {
  TAMR_U32 a = *from, b = *to;
  while (a < b && hlp_Blank(text, a, length)) {
    const TAMR_U32 n = UTF8_BYTES[(unsigned char)text[a]];
    a = b - a < n ? b : a + n;
  }
  while (b > a) {
    TAMR_U32 c = b - 1;
    while (c > a && ((unsigned char)text[c] & 0xC0) == 0x80) --c;
    if (!hlp_Blank(text, c, length)) break;
    b = c;
  }
  *from = a;
  *to = b;
}

// The W&Z+ text of text[from, to) in a new heap block (*wzp, *size bytes
// without its NUL; null and 0 for an empty result).
TAMR_ERROR hlp_Convert(const Portion &p, Kind kind, TAMR_U32 from, TAMR_U32 to, char **wzp, TAMR_U32 *size) {
  *wzp = nullptr;
  *size = 0;
  const char *text = static_cast<const char *>(hlp_View(p.text)->pBuffer);
  const TAMR_U32 n = to - from;
  // A NUL is a byte that no key matches: the region yields nothing.
  if (tts_kx_cstdlib_memchr(text + from, 0, n) != nullptr) return 0;
  auto *copy = static_cast<char *>(tts_kx_heap_Alloc(p.heap, (size_t)n + 1));
  if (copy == nullptr) return KX_TOWZP_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(copy, text + from, n);
  copy[n] = 0;
  auto rewrite = kind == Kind::kNts ? &towzp_RewriteNts : &towzp_RewriteIpa;
  TAMR_U32 need = 0;
  TAMR_ERROR e = rewrite(p.t, copy, nullptr, &need);
  if (e == 0 && need != 0) {
    char *out = static_cast<char *>(tts_kx_heap_Alloc(p.heap, (size_t)need + 1));
    if (out == nullptr) {
      e = KX_TOWZP_ERR_NO_MEMORY;
    } else {
      TAMR_U32 room = need + 1;
      e = rewrite(p.t, copy, out, &room);
      if (e == 0) {
        *wzp = out;
        *size = (TAMR_U32)tts_kx_cstdlib_strlen(out);
      } else {
        tts_kx_heap_Free(p.heap, out);
      }
    }
  }
  tts_kx_heap_Free(p.heap, copy);
  return e;
}

// Replaces the region of the SET_TYPE_OF_INPUT marker `index`.
TAMR_ERROR hlp_RewriteRegion(const Portion &p, TAMR_U32 index, Kind kind) {
  IntMarkerT *first = hlp_Marker(p, 0);
  IntMarkerT *m = hlp_Marker(p, index);
  DatacBlockView *tv = hlp_View(p.text);
  const TAMR_U32 length = hlp_Count(tv);
  const TAMR_U32 base = first->curPos;
  const TAMR_U32 start = hlp_Offset(m->curPos, base, 0, length);
  TAMR_U32 end = length;
  for (TAMR_U32 j = index + 1;; ++j) {
    const IntMarkerT *next = hlp_Marker(p, j);
    if (next == nullptr) break;
    if (next->type == MARKER_SET_TYPE_OF_INPUT || next->type == MARKER_REF) {
      end = hlp_Offset(next->curPos, base, start, length);
      break;
    }
  }
  TAMR_U32 from = start, to = end;
  hlp_Trim(static_cast<const char *>(tv->pBuffer), length, &from, &to);

  char *wzp = nullptr;
  TAMR_U32 size = 0;
  TAMR_ERROR e = hlp_Convert(p, kind, from, to, &wzp, &size);
  if (e != 0) return e;
  const TAMR_U32 old = end - start;
  if ((uint64_t)length - old + size > 0xFFFFu) {
    tts_kx_heap_Free(p.heap, wzp);
    return KX_TOWZP_ERR_BUFFER_TOO_SMALL;
  }
  // The new text goes in before the old comes out, so that a failure
  // leaves the region as it was.
  if (size != 0) {
    e = tts_kx_bed_Goto(p.text, (TAMR_S32)start);
    if (e == 0) e = tts_kx_bed_Insert(p.text, wzp, (TAMR_U16)size);
    tts_kx_heap_Free(p.heap, wzp);
    if (e != 0) return e;
  }
  if (old != 0) {
    e = tts_kx_bed_Remove(p.text, (TAMR_U16)(start + size), (TAMR_U16)old);
    if (e != 0) return e;
  }

  const int64_t delta = (int64_t)size - (int64_t)old;
  const int64_t spanned = (int64_t)first->curLen + delta;
  first->curLen = spanned < 0 ? 0 : (TAMR_U32)spanned;
  m->arg.number = KX_TOI_WZP;
  if (m->ext != nullptr) m->extValue = KX_TOWZP_SUBTYPE_WZP;
  const uint64_t regionStart = (uint64_t)base + start, regionEnd = regionStart + old;
  for (TAMR_U32 j = index + 1;; ++j) {
    IntMarkerT *later = hlp_Marker(p, j);
    if (later == nullptr) break;
    if (later->curPos < regionStart) continue;
    if (later->curPos < regionEnd) {
      later->curPos = (TAMR_U32)regionStart;
      if (later->type == MARKER_WORD) later->curLen = size;
    } else {
      later->curPos = (TAMR_U32)((int64_t)later->curPos + delta);
    }
  }
  return 0;
}

// The argument string of a SET_LANG marker, or null when it has none
// inside the argument block.
const char *hlp_ArgString(const Portion &p, const IntMarkerT &m) {
  if (p.args == nullptr || p.args->pBuffer == nullptr) return nullptr;
  const uint64_t offset = m.arg.number;
  const TAMR_U32 n = hlp_Count(p.args);
  if (offset == kNoString || offset >= n) return nullptr;
  const char *s = static_cast<const char *>(p.args->pBuffer) + offset;
  if (tts_kx_cstdlib_memchr(s, 0, n - (size_t)offset) == nullptr) return nullptr;
  return s;
}

TAMR_ERROR hlp_SetLang(const Portion &p, const IntMarkerT &m) {
  const char *language = hlp_ArgString(p, m);
  if (language == nullptr) return 0;
  size_t length = tts_kx_cstdlib_strlen(language);
  if (tts_kx_cstdlib_strcmp(language, tts_kx_getMarkerArgStr(1)) == 0) {
    if (hlp_LangCode(p.t, &language, &length) != 0 || length == 0) return 0;
  } else if (length != kLanguage) {
    return 0;
  }
  return hlp_SelectLanguage(p.t, language, length);
}

TAMR_ERROR hlp_Walk(const Portion &p) {
  if (hlp_Marker(p, 0) == nullptr) return 0;
  for (TAMR_U32 i = 0;; ++i) {
    IntMarkerT *m = hlp_Marker(p, i);
    if (m == nullptr) return 0;
    TAMR_ERROR e = 0;
    if (m->type == MARKER_SET_LANG) {
      e = hlp_SetLang(p, *m);
    } else if (m->type == MARKER_SET_TYPE_OF_INPUT) {
      const Kind kind = hlp_RegionKind(*m);
      if (kind != Kind::kNone) e = hlp_RewriteRegion(p, i, kind);
    }
    if (e != 0) return e;
  }
}

}  // namespace

TAMR_ERROR tts_kx_towzp_RewritePhonTextInWzp(towzp *rewriter, datac *container) {
  if (rewriter == nullptr || container == nullptr) return KX_TOWZP_ERR_INVALID_ARG;
  Portion p{rewriter, hlp_Heap(rewriter), nullptr, nullptr, nullptr};
  if (p.heap == nullptr) return KX_TOWZP_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_bed_ObjOpen(rewriter->hRsrc, container, KX_TOWZP_BLOCK_TEXT, &p.text, KX_TOWZP_MODULE);
  if (e == 0)
    e = tts_kx_bed_ObjOpen(rewriter->hRsrc, container, KX_TOWZP_BLOCK_MARKERS, &p.markers, KX_TOWZP_MODULE);
  if (e == 0) {
    // Without an argument block SET_LANG markers have no language to say.
    const TAMR_ERROR a = tts_kx_datac_RequestBlock(container, KX_TOWZP_BLOCK_ARGS, 1, &p.args);
    if (a != 0) p.args = nullptr;
    if (a != 0 && tts_kx_err_Cause(a) != KX_ERR_NOT_FOUND) e = a;
  }
  if (e == 0 && (p.text == nullptr || p.markers == nullptr)) e = KX_TOWZP_ERR_INVALID_ARG;
  if (e == 0 && (hlp_View(p.text)->u16ElemSize != 1 || hlp_View(p.markers)->u16ElemSize != sizeof(IntMarkerT)))
    e = KX_TOWZP_ERR_INVALID_ARG;
  if (p.args != nullptr && p.args->u16ElemSize != 1) p.args = nullptr;
  if (e == 0) e = hlp_Walk(p);
  if (p.markers != nullptr) tts_kx_bed_ObjClose(p.markers);
  if (p.text != nullptr) tts_kx_bed_ObjClose(p.text);
  return e;
}
