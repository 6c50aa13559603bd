// "pp/wparser_dctplusrules", the Thai implementation: the Windows-874
// transcoder, the operation table, and the rewrite of one region by longest
// dictionary match with rule transcriptions of the stretches in between.
#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/preprocessing/pp_utoi.h"
#include "frontend/wordparsers/wp_thai.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/safeh.h"
#include "platform/utf8.h"

// ---- Windows-874 ----

bool tts_kx_xcode_Win874Byte(TAMR_U16 u, uint8_t *byte) {
  if (u <= 0xFF) {
    *byte = (uint8_t)u;
    return true;
  }
  // The Thai block sits at a fixed distance from its bytes: 0x0E01 - 0x0D60 = 0xA1, and 0x0E5B -
  // 0x0D60 = 0xFB.
  if (u >= 0x0E01 && u <= 0x0E5B) {
    *byte = (uint8_t)(u - 0x0D60);
    return true;
  }
  // The two arrays pair up by index, 0x2013 at index 6 giving byte 0x96, so an entry added to one
  // needs its partner at the same place in the other.
  static const TAMR_U16 units[] = {0x20AC, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014};
  static const uint8_t bytes[] = {0x80, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97};
  for (size_t i = 0; i < sizeof units / sizeof units[0]; ++i)
    if (units[i] == u) {
      *byte = bytes[i];
      return true;
    }
  return false;
}

// *length goes in as the capacity of out and comes back as the number of bytes written. A unit
// without a Windows-874 byte is dropped, and no terminating zero is added.
TAMR_ERROR tts_kx_xcode_Utf16leToWin874(void *, const TAMR_U16 *text, TAMR_U32 units, char *out, TAMR_U32 *length,
                                        const void *) {
  if (text == nullptr || out == nullptr || length == nullptr) return KX_THAI_ERR_INVALID_ARG;
  const TAMR_U32 capacity = *length;
  TAMR_U32 n = 0;
  for (TAMR_U32 i = 0; i < units; ++i) {
    if (n >= capacity) {
      *length = n;
      return KX_THAI_ERR_FULL;
    }
    uint8_t b = 0;
    if (tts_kx_xcode_Win874Byte(text[i], &b)) out[n++] = (char)b;
  }
  *length = n;
  return 0;
}

namespace {

constexpr char kWordBeg = 0x10;
constexpr char kWordEnd = 0x11;
constexpr TAMR_U32 kTranscriptionRoom = 128;

KxLog *hlp_Log(WparserThai *o) { return o->base.rsrc->pLog; }
KxHeap *hlp_Heap(WparserThai *o) { return o->base.rsrc->pHeap; }
const ModInfo *hlp_Mod(WparserThai *o) { return o->base.mod; }

TAMR_ERROR hlp_Check(KX_HSAFE h, WparserThai **o) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_WPIMPL_CHECK, 1);
  if (e != 0) return e;
  *o = static_cast<WparserThai *>(h.pHandleData);
  return 0;
}

// ---- One region ----

struct Walk {
  // State of one pass over a region. There is at most one word held back and one open stretch
  // after it, because neither is written until the next match shows whether they join.
  WparserThai *o;
  const WparserRegionArgs *a;
  const ThaiRegion *r;
  TAMR_U32 pending;  // start of the unmatched stretch, or kNone
  TAMR_U32 pendingEntry;  // its first word-list entry
  O2tWord previous, next;
  // It has to pass over each character once, written or not, as the argument strings are cut from
  // the text by this position.
  TAMR_U32 argPos;  // Windows-874 position of the next argument string
};
// Cannot be a real position: Normalize passes a 16-bit length, so the last position is at most
// 0xFFFE.
constexpr TAMR_U32 kNone = 0xFFFF;

// The argument string of a written unit of k Windows-874 bytes: the UTF-8
// bytes of its characters as two hex digits each.
TAMR_ERROR hlp_ArgString(Walk &w, TAMR_U32 k) {
  KxLog *log = hlp_Log(w.o);
  if (k == 0) {
    tts_kx_log_OutText(log, hlp_Mod(w.o), 5, 0, "[UTOI] that parser : word length is 0, cant get hex args");
    return KX_THAI_ERR_HEX_ARGS;
  }
  const TAMR_U32 from = w.argPos < w.a->length ? w.argPos : w.a->length;
  const TAMR_U32 to = from + k <= w.a->length ? from + k : w.a->length;
  // Worked through for two Thai letters with offsets 0, 3, 6: k = 2 from position 0 gives m = 6
  // bytes, so 12 hex digits and a zero, 13 bytes in the pool.
  const TAMR_U32 u8From = w.r->utf8Offsets[from], u8To = w.r->utf8Offsets[to];
  const TAMR_U32 m = u8To - u8From;
  if (m == 0) {
    tts_kx_log_OutText(log, hlp_Mod(w.o), 5, 0, "[UTOI] converted utf8 word length is 0, cant get hex args");
    return KX_THAI_ERR_HEX_ARGS;
  }
  tts_kx_log_OutText(log, hlp_Mod(w.o), 5, 0, "[UTOI] get hex args from UTF16Word(%s,pos=%d) UTF8Word(%s,pos=%d)", "",
                     (int)from, "", (int)u8From);
  DatacBlockView *pool = w.a->pool;
  const TAMR_U32 have = pool != nullptr ? pool->u16Length : 0;
  // Summed in 64 bits so that it cannot wrap; the pool's length is kept in 16 bits, which sets the
  // limit of 0xFFFF.
  const uint64_t need = (uint64_t)have + 2u * m + 1u;
  if (need > 0xFFFF) return KX_WPIMPL_ERR_NO_MEMORY;
  TAMR_ERROR e = tts_kx_datac_RequestBlock(w.a->container, w.a->poolId, (TAMR_U16)need, &pool);
  if (e != 0) return e;
  char *out = static_cast<char *>(pool->pBuffer) + pool->u16Length;
  static const char kHex[] = "0123456789abcdef";
  for (TAMR_U32 i = 0; i < m; ++i) {
    const auto b = (uint8_t)w.r->utf8[u8From + i];
    out[2 * i] = kHex[b >> 4];
    out[2 * i + 1] = kHex[b & 15];
  }
  out[2 * m] = 0;
  pool->u16Length = (TAMR_U16)(pool->u16Length + 2 * m + 1);
  w.argPos = to;
  return 0;
}

// Writes one unit: its pronunciation to the replacement, then its argument string to the pool. The
// two stay in step, one string per unit in the same order. orthLength counts Windows-874 bytes and
// must not be 0, which hlp_ArgString refuses.
TAMR_ERROR hlp_WriteUnit(Walk &w, const char *pron, size_t n, TAMR_U32 orthLength) {
  const WparserRegionArgs *a = w.a;
  if (a->replacement == nullptr || a->text == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  if (a->wordMode != 0) e = tts_kx_wp_Append(a, &kWordBeg, 1);
  if (e == 0) e = tts_kx_wp_Append(a, pron, n);
  if (e == 0 && a->wordMode != 0) e = tts_kx_wp_Append(a, &kWordEnd, 1);
  if (e == 0) e = hlp_ArgString(w, orthLength);
  return e;
}

// Clears the word first, then copies, with both strings cut so that a closing zero remains. The
// sources must therefore not lie inside *d.
void hlp_SetWord(O2tWord *d, const char *orth, size_t orthLength, const char *pron, size_t pronLength) {
  tts_kx_cstdlib_memset(d, 0, sizeof *d);
  if (orthLength >= sizeof d->orth) orthLength = sizeof d->orth - 1;
  if (pronLength >= sizeof d->pron) pronLength = sizeof d->pron - 1;
  tts_kx_cstdlib_memcpy(d->orth, orth, orthLength);
  d->orthLength = (TAMR_U16)orthLength;
  tts_kx_cstdlib_memcpy(d->pron, pron, pronLength);
  d->pronLength = (TAMR_U16)pronLength;
}

// The word-list entry of a stretch's first position stands for the unit
// written for it.
void hlp_Undelete(Walk &w) {
  WordAlignList *l = w.a->words;
  if (l != nullptr && l->enabled == 1 && w.pendingEntry < l->count) l->entries[w.pendingEntry].bDeleted = 0;
}

// The match at `pos` (an empty word at the end): a pending stretch is
// transcribed between the held-back word and the match, and what is
// complete is written. *absorbed: the match is part of the stretch's unit.
TAMR_ERROR hlp_WordMatch(Walk &w, const DctWord *match, TAMR_U32 pos, bool *absorbed) {
  *absorbed = false;
  char trans[kTranscriptionRoom];
  tts_kx_cstdlib_memset(trans, 0, sizeof trans);
  TAMR_U16 transLength = 0;
  // Set by the transcription: 1 means that its result takes in the held-back word, 2 that it takes
  // in the match. For a held word of 3 bytes and a stretch of 2, join = 1 gives one unit of 5
  // bytes, and join = 0 gives two units, of 3 and 2.
  TAMR_S32 join = 0;
  TAMR_U32 stretch = 0;
  if (w.pending != kNone) {
    stretch = pos - w.pending;
    hlp_SetWord(&w.next, match->orth, match->cbOrth, match->pron, match->cbPron);
    transLength = kTranscriptionRoom;
    TAMR_ERROR e = tts_kx_o2t_Transcribe(w.o->o2t, w.a->text + w.pending, stretch, &w.previous, &w.next, trans,
                                         &transLength, &join);
    if (e != 0) return e;
  }
  if (w.previous.pronLength > 0 && (join & 1) == 0) {
    TAMR_ERROR e = hlp_WriteUnit(w, w.previous.pron, w.previous.pronLength, w.previous.orthLength);
    if (e != 0) return e;
  } else if ((join & 1) == 0) {
    // Its characters are still passed over, or the next unit's argument string would begin on
    // them.
    w.argPos += w.previous.orthLength;  // a word without output writes nothing
  }
  // A unit that took in the held-back word also covers its characters.
  const TAMR_U32 unitOrth = stretch + ((join & 1) != 0 ? w.previous.orthLength : 0);
  // The transcription is written now unless it is joined to a real match. At the end of the region
  // cbOrth is 0, so it goes out even when join has 2 set.
  if (transLength > 0 && !((join & 2) != 0 && match->cbOrth > 0)) {
    TAMR_ERROR e = hlp_WriteUnit(w, trans, transLength, unitOrth);
    if (e != 0) return e;
    // When the held-back word was taken in, the entry already there for it stands for the unit, so
    // the stretch's first entry stays deleted.
    if ((join & 1) == 0) hlp_Undelete(w);
  } else if ((join & 2) != 0 && match->cbOrth > 0) {
    // Written later with the match: the stretch's first position stands for
    // the joined word unless the held-back word opens it.
    if ((join & 1) == 0) hlp_Undelete(w);
    *absorbed = true;
  } else {
    w.argPos += unitOrth;  // an empty transcription writes nothing
  }
  if ((join & 2) != 0) {
    // Collected in a local buffer because hlp_SetWord clears w.previous, one of the sources,
    // before it copies.
    char orth[sizeof w.previous.orth];
    const TAMR_U32 lead = unitOrth - stretch;
    TAMR_U32 k = 0;
    if (lead + stretch + match->cbOrth < sizeof orth) {
      tts_kx_cstdlib_memcpy(orth, w.previous.orth, lead);
      tts_kx_cstdlib_memcpy(orth + lead, w.a->text + w.pending, stretch);
      tts_kx_cstdlib_memcpy(orth + lead + stretch, match->orth, match->cbOrth);
      k = lead + stretch + match->cbOrth;
    }
    if (match->cbOrth > 0) {
      // The joined word is held back like a match, with the transcription as its pronunciation, so
      // the next stretch can take it in as well.
      hlp_SetWord(&w.previous, orth, k, trans, transLength);
    } else {
      hlp_SetWord(&w.previous, "", 0, "", 0);
    }
  } else {
    hlp_SetWord(&w.previous, match->orth, match->cbOrth, match->pron, match->cbPron);
  }
  w.pending = kNone;
  return 0;
}

// Moves through the region word by word: a match goes to hlp_WordMatch, a miss opens or lengthens
// the pending stretch, and both add a word-list entry. With a 3-byte match at 0, one-byte misses
// at 3 and 4 and a match at 5, the second match causes the 2 bytes from position 3 to be
// transcribed between the two words.
TAMR_ERROR hlp_Walk(Walk &w, const DomainSegment *segments, TAMR_U32 segmentCount) {
  WparserThai *o = w.o;
  const WparserRegionArgs *a = w.a;
  DctWord word;
  TAMR_U32 next = 0, pos = 0;
  while (pos < a->length && a->text[pos] != 0) {
    while (next < segmentCount && segments[next].pos < pos) ++next;
    TAMR_ERROR e = 0;
    // A domain segment starting right here supplies the word in place of a lookup. The segments
    // have to be in ascending order, as next only moves forward.
    if (next < segmentCount && segments[next].pos == pos) {
      word = segments[next++].word;
    } else {
      e = tts_kx_wordm_sysdct_Lookup_Thai(o->base.dict, a->text + pos, &word, KX_THAI_MAX_MATCH, "normal");
    }
    if (e != 0) return e;
    const bool matched = word.type == 2 || word.type == 5;
    bool absorbed = false;
    if (matched) {
      e = hlp_WordMatch(w, &word, pos, &absorbed);
    } else {
      tts_kx_log_OutText(hlp_Log(o), hlp_Mod(o), 5, 0, "[UTOI] position %d (word.cbOrth=%d) not in dict", (int)pos,
                         (int)word.cbOrth);
      if (w.pending == kNone) {
        w.pending = pos;
        // The count before this position's entry is added is the index that entry will get, which
        // hlp_Undelete uses later.
        w.pendingEntry = a->words != nullptr ? a->words->count : 0;
      }
    }
    // Word-list positions count the UTF-8 bytes the region marker counts.
    if (e == 0) e = tts_kx_wp_AddAlign(&o->base, a->words, w.r->utf8Offsets[pos], matched && !absorbed ? 0 : 1);
    if (e != 0) return e;
    // A word of length 0 would leave pos where it is and loop forever.
    if (word.cbOrth == 0) break;
    pos += word.cbOrth;
  }
  // An empty match flushes the last held-back word and a stretch still open.
  DctWord end;
  tts_kx_cstdlib_memset(&end, 0, sizeof end);
  bool absorbed = false;
  return hlp_WordMatch(w, &end, pos < a->length ? pos : a->length, &absorbed);
}

}  // namespace

// Runs one region from BeginRegion to EndRegion, which is left out when the segmentation or the
// walk fails. The segments are freed on each path, and trace is carried from the first call to the
// last.
TAMR_ERROR tts_kx_DoDctPlusRules(WparserThai *o, const WparserRegionArgs *a, const ThaiRegion *r) {
  bool trace = false;
  tts_kx_wp_BeginRegion(&o->base, a, &trace);
  DomainSegment *segments = nullptr;
  TAMR_U32 segmentCount = 0;
  if (o->base.useDomains == 1) {
    TAMR_ERROR e = tts_kx_getDomainSegmentations(&o->base, a, &segments, &segmentCount);
    if (e != 0) {
      tts_kx_heap_Free(hlp_Heap(o), segments);
      return e;
    }
  }
  Walk w{o, a, r, kNone, 0, {}, {}, 0};
  TAMR_ERROR e = hlp_Walk(w, segments, segmentCount);
  tts_kx_heap_Free(hlp_Heap(o), segments);
  return e != 0 ? e : tts_kx_wp_EndRegion(&o->base, a, trace);
}

TAMR_ERROR tts_kx_DoDctPlusRulesSpell(WparserThai *o, const char *text, TAMR_U16 length, bed *replacement,
                                      TAMR_U16 *inserted, TAMR_U32 alphanumeric) {
  // The spelling walk of the Chinese parsers; the object's Thai flag picks
  // the byte-wise lookup (22 bytes at most).
  return tts_kx_DoSpell(&o->base, text, length, replacement, inserted, alphanumeric);
}

TAMR_ERROR tts_kx_DoTHTLatin(WparserThai *o, const char *win874, TAMR_U32 length, uint8_t firstByte,
                             char **result) {
  *result = nullptr;
  DctWord w;
  TAMR_ERROR e = tts_kx_wordm_sysdct_CharLookup_Thai(o->base.dict, win874, length, &w, KX_THAI_MAX_MATCH, 0, "normal");
  if (e != 0) return e;
  // Two bytes more than the pronunciation, zero-filled: with cbPron = 0 there is still room for
  // s[0] and s[1] below.
  auto *s = static_cast<char *>(tts_kx_heap_Calloc(hlp_Heap(o), (size_t)w.cbPron + 2, 1));
  if (s == nullptr) return KX_WPIMPL_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(s, w.pron, w.cbPron);
  // An ASCII character stands for itself, whatever the dictionary gave: 0x41 yields "A".
  if (firstByte < 0x80) {
    s[0] = (char)firstByte;
    s[1] = 0;
  }
  *result = s;
  return 0;
}

// ---- The operation table ----

namespace {

constexpr const char *kName = "WPARSER_IMPL";

// Opening only fills in the resources. The memory is zeroed, so dict and o2t are null until Init
// sets them, and Normalize refuses to run before that.
TAMR_ERROR ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phImpl) {
  if (phImpl == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  *phImpl = KX_HSAFE{};
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoWparserImpl, 4, 0, "%s ObjOpen: Begin", kName);
  auto *o = static_cast<WparserThai *>(tts_kx_heap_Calloc(r->pHeap, 1, sizeof(WparserThai)));
  if (o == nullptr) {
    e = KX_WPIMPL_ERR_NO_MEMORY;
  } else {
    o->base.hRsrc = hRsrc;
    o->base.rsrc = r;
    o->base.mod = &tts_kx_modInfoWparserImpl;
    o->base.thai = 1;
    o->base.maxWordLen = KX_THAI_MAX_MATCH;
    o->morphemes = tts_kx_pMorp_Dct;
    o->morphemeCount = tts_kx_cMorp_Dct;
    phImpl->pHandleData = o;
    phImpl->u32Check = KX_WPIMPL_CHECK;
  }
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoWparserImpl, 4, 0, "%s ObjOpen: End (%x)", kName, e);
  return e;
}

TAMR_ERROR ObjClose(KX_HSAFE h) {
  WparserThai *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  RsrcRecord *r = o->base.rsrc;
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoWparserImpl, 4, 0, "%s ObjClose : Begin", kName);
  if (o->o2t != nullptr) tts_kx_o2t_ObjClose(o->o2t);
  tts_kx_heap_Free(r->pHeap, o);
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoWparserImpl, 4, 0, "%s ObjClose : End (%x)", kName, 0u);
  return 0;
}

TAMR_ERROR ObjReopen(KX_HSAFE h) {
  WparserThai *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  tts_kx_log_OutText(hlp_Log(o), hlp_Mod(o), 4, 0, "%s ObjReopen : Begin", kName);
  tts_kx_log_OutText(hlp_Log(o), hlp_Mod(o), 4, 0, "%s ObjReopen : End (%x)", kName, 0u);
  return 0;
}

// Can be called again on an open object. It accepts only the transcoder name win874, fetches the
// extension block if one is named, and opens a fresh converter. dict is kept as a pointer and has
// to outlive its use here.
TAMR_ERROR Init(KX_HSAFE h, const WparserDictRecord *dict, const char *, const char *transcoder, TAMR_S32 useDomains,
                const char *extension) {
  WparserThai *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (dict == nullptr || dict->dct == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  o->base.dict = dict;
  if (transcoder == nullptr || tts_kx_cstdlib_strcmp(transcoder, "win874") != 0) {
    tts_kx_log_OutPublic(hlp_Log(o), hlp_Mod(o), 1802, "%s%s", transcoder != nullptr ? transcoder : "",
                         "not implemented in plusrules implementation : ");
    return KX_WPIMPL_ERR_INVALID_ARG;
  }
  o->extension = nullptr;
  if (extension != nullptr && extension[0] != 0) {
    e = dict->dct->GetDataBlock(dict->hDct, extension, &o->extension);
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(o), hlp_Mod(o), 1819, nullptr);
      return e;
    }
  }
  // A converter from an earlier Init is closed first and its pointer cleared, so it is neither
  // leaked nor closed twice.
  if (o->o2t != nullptr) {
    tts_kx_o2t_ObjClose(o->o2t);
    o->o2t = nullptr;
  }
  e = tts_kx_o2t_ObjOpen(o->base.hRsrc, &o->o2t);
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(o), hlp_Mod(o), 52002, "%s%s", transcoder,
                         "not implemented in plusrules implementation : ");
    return e;
  }
  tts_kx_o2t_SetMorphemes(o->o2t, o->morphemes, o->morphemeCount);
  o->base.useDomains = useDomains;
  return 0;
}

// The text as Windows-874 with the UTF-8 offset of each byte's character.
struct Converted {
  // Needed by the destructor, so it is set before the first allocation. The struct frees its
  // arrays on each return path and is passed by pointer, as a copy would free them a second time.
  KxHeap *heap = nullptr;
  TAMR_U16 *utf16 = nullptr;
  char *win874 = nullptr;
  TAMR_U32 *offsets = nullptr;
  TAMR_U32 length = 0;
  ~Converted() {
    tts_kx_heap_Free(heap, utf16);
    tts_kx_heap_Free(heap, win874);
    tts_kx_heap_Free(heap, offsets);
  }
};

TAMR_ERROR hlp_Convert(WparserThai *o, const char *utf8, TAMR_U32 length, TAMR_U32 units, Converted *c) {
  c->heap = hlp_Heap(o);
  KxLog *log = hlp_Log(o);
  // Two units for a character beyond the first plane.
  units *= 2;
  c->utf16 = static_cast<TAMR_U16 *>(tts_kx_heap_Calloc(c->heap, (size_t)units + 1, sizeof(TAMR_U16)));
  auto *pairs = static_cast<KxUtf8OffsetPair *>(tts_kx_heap_Calloc(c->heap, (size_t)length + 1, sizeof(KxUtf8OffsetPair)));
  if (c->utf16 == nullptr || pairs == nullptr) {
    tts_kx_heap_Free(c->heap, pairs);
    return KX_WPIMPL_ERR_NO_MEMORY;
  }
  TAMR_U32 used = 0, written = 0;
  TAMR_ERROR e = tts_kx_utf8_Utf8ToUtf16(utf8, length, &used, c->utf16, units, &written, pairs);
  if (e == 0) {
    c->win874 = static_cast<char *>(tts_kx_heap_Calloc(c->heap, 2 * (size_t)written + 2, 1));
    c->offsets = static_cast<TAMR_U32 *>(tts_kx_heap_Calloc(c->heap, (size_t)written + 1, sizeof(TAMR_U32)));
    if (c->win874 == nullptr || c->offsets == nullptr) e = KX_WPIMPL_ERR_NO_MEMORY;
  }
  if (e == 0) {
    // The capacity is the UTF-8 length: each unit comes from at least one byte, so there is room
    // for one byte per unit.
    c->length = length;
    e = tts_kx_xcode_Utf16leToWin874(nullptr, c->utf16, written, c->win874, &c->length, o->extension);
  }
  if (e == 0) {
    // The character of each byte: the units that have a byte, in order.
    TAMR_U32 k = 0;
    // The same test as in the transcoder decides which units count, so k stays in step with the
    // bytes written. For characters of 1, 3 and 1 bytes the offsets are 0, 1, 4; if the middle one
    // has no Windows-874 byte they are 0, 4, and its UTF-8 bytes fall to the first.
    for (TAMR_U32 i = 0; i < written && k < c->length; ++i) {
      uint8_t b = 0;
      if (tts_kx_xcode_Win874Byte(c->utf16[i], &b)) c->offsets[k++] = pairs[i].inOffset;
    }
    c->offsets[c->length] = used;
    c->win874[c->length] = 0;
    tts_kx_log_OutText(log, hlp_Mod(o), 4, 0, "WPARSER_IMPL UTF8: %s", utf8);
    tts_kx_log_OutText(log, hlp_Mod(o), 4, 0, "WPARSER_IMPL UTF16: %d units", (int)written);
    tts_kx_log_OutText(log, hlp_Mod(o), 4, 0, "WPARSER_IMPL WIN874: %s", c->win874);
  }
  tts_kx_heap_Free(c->heap, pairs);
  return e;
}

TAMR_U32 hlp_CharCount(const char *s, TAMR_U32 n) {
  TAMR_U32 count = 0;
  for (TAMR_U32 p = 0; p < n; ++count) {
    // A result of 0 still steps on by one byte, so the loop comes to an end on malformed text.
    TAMR_U32 k = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength((unsigned char)s[p]);
    p += k == 0 ? 1 : k;
  }
  return count;
}

TAMR_ERROR Normalize(KX_HSAFE h, const char *text, TAMR_U16 length, TAMR_U16, bed *textEditor, bed *markerEditor,
                     bed *replacement, datac *container, DatacBlockView *pool, TAMR_U16 poolId, TAMR_U16 *inserted,
                     TAMR_U32 wordMode, TAMR_U16 **, WordAlignList *words) {
  WparserThai *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (o->base.dict == nullptr || o->o2t == nullptr || text == nullptr || textEditor == nullptr ||
      markerEditor == nullptr || replacement == nullptr || container == nullptr || inserted == nullptr)
    return KX_WPIMPL_ERR_INVALID_ARG;
  Converted c;
  e = hlp_Convert(o, text, length, hlp_CharCount(text, length), &c);
  if (e != 0) return e;
  // The cast loses nothing: there is at most one Windows-874 byte per UTF-8 byte, and length
  // itself has 16 bits.
  WparserRegionArgs a{c.win874, (TAMR_U16)c.length, textEditor, markerEditor, replacement, container, pool, poolId,
                      inserted, wordMode, words};
  a.utf8Offsets = c.offsets;
  a.utf8Length = length;
  const ThaiRegion r{text, length, c.offsets};
  return tts_kx_DoDctPlusRules(o, &a, &r);
}

TAMR_ERROR Spell(KX_HSAFE h, const char *text, TAMR_U16 length, TAMR_U16, bed *replacement, datac *,
                 DatacBlockView *, TAMR_U16, TAMR_U16 *inserted, TAMR_U32 alphanumeric) {
  WparserThai *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (o->base.dict == nullptr || text == nullptr || replacement == nullptr || inserted == nullptr)
    return KX_WPIMPL_ERR_INVALID_ARG;
  Converted c;
  e = hlp_Convert(o, text, length, hlp_CharCount(text, length), &c);
  if (e != 0) return e;
  return tts_kx_DoDctPlusRulesSpell(o, c.win874, (TAMR_U16)c.length, replacement, inserted, alphanumeric);
}

TAMR_ERROR Latin(KX_HSAFE h, const char *character, TAMR_U32 length, char **result) {
  WparserThai *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (o->base.dict == nullptr || character == nullptr || result == nullptr || length == 0)
    return KX_WPIMPL_ERR_INVALID_ARG;
  *result = nullptr;
  Converted c;
  e = hlp_Convert(o, character, length, length, &c);
  if (e != 0) return e;
  return tts_kx_DoTHTLatin(o, c.win874, c.length, (uint8_t)character[0], result);
}

// Closes the converter and clears its pointer, so ObjClose does not close it again; Normalize is
// refused until another Init.
TAMR_ERROR End(KX_HSAFE h) {
  WparserThai *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (o->o2t != nullptr) e = tts_kx_o2t_ObjClose(o->o2t);
  o->o2t = nullptr;
  return e;
}

TAMR_ERROR CheckOnly(KX_HSAFE h) {
  WparserThai *o = nullptr;
  return hlp_Check(h, &o);
}

const IWparserImpl IWparserImplDctPlusRules = {nullptr, nullptr,    nullptr, nullptr,   &ObjOpen,   &ObjClose,
                                               &ObjReopen, &Init,   &Normalize, &Spell, &Latin,     &End,
                                               &CheckOnly, &CheckOnly};

}  // namespace

TAMR_ERROR tts_kx_wparserDctPlusRules_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  *table = nullptr;
  // Only the low byte is compared: 0x0201 passes with 1, 0x0002 is turned down.
  if ((version & 0xff) > 1) return KX_WPIMPL_ERR_NOT_SUPPORTED;
  *table = &IWparserImplDctPlusRules;
  return 0;
}
