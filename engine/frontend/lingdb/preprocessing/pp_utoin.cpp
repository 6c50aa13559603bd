// The region normaliser object (its configuration from fecfg, the
// implementation's Init and per-synthesis calls) and the region editing
// operations that replace text in the word parser's text block while every
// marker of the marker block follows.
#include "frontend/dictionaries/dctlkp.h"
#include "frontend/dictionaries/fe_udwl.h"
#include "frontend/lingdb/preprocessing/pp_utoi_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "streams/markerutil.h"

namespace {

constexpr TAMR_ERROR kErrArg = KX_WORDPAR_ERR_INVALID_ARG;
constexpr TAMR_ERROR kErrMem = KX_WORDPAR_ERR_NO_MEMORY;
constexpr TAMR_ERROR kErrFailed = KX_WORDPAR_ERR_FAILED;
// The number of entries ProcessStart allocates for the word alignment list.
constexpr TAMR_U16 kWordListQuantum = 10;

// This and hlp_Log turn a null record into a null heap or log, so callers can pass the record on
// without testing it first.
KxHeap *hlp_Heap(RsrcRecord *r) { return r != nullptr ? r->pHeap : nullptr; }
KxLog *hlp_Log(RsrcRecord *r) { return r != nullptr ? r->pLog : nullptr; }

// Takes an explicit length and adds the NUL itself, so it can copy a configuration value that was
// cut at a separator and has no NUL at its end. Gives null when the heap has no memory; the caller
// frees the copy.
char *hlp_Dup(RsrcRecord *r, const char *s, size_t n) {
  auto *d = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(r), n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// Makes the copy before it frees the old string, so running out of memory leaves the field with
// its earlier value, which hlp_Free can still release.
bool hlp_Replace(RsrcRecord *r, char **field, const char *s, size_t n) {
  char *d = hlp_Dup(r, s, n);
  if (d == nullptr) return false;
  tts_kx_heap_Free(hlp_Heap(r), *field);
  *field = d;
  return true;
}

void hlp_Free(utoin *o) {
  KxHeap *heap = hlp_Heap(o->rsrc);
  // langcode belongs to the parameter store and goes back through ParamRelease, never through the
  // heap like the strings below it.
  if (o->langcode != nullptr && o->rsrc->pParamc != nullptr)
    tts_kx_paramc_ParamRelease(o->rsrc->pParamc, o->langcode);
  tts_kx_heap_Free(heap, o->words.entries);
  tts_kx_heap_Free(heap, o->translitDef);
  tts_kx_heap_Free(heap, o->transcoder);
  tts_kx_heap_Free(heap, o->extension);
  tts_kx_heap_Free(heap, o);
}

// One fecfg value: *count entries (0 when the key is absent), the first one
// cut at the separator in *value / *length.
TAMR_ERROR hlp_Cfg(utoin *o, const char *key, TAMR_U16 *count, const char **value, size_t *length) {
  char **results = nullptr;
  TAMR_U16 selector = 0;
  uint8_t sep = 0;
  *count = 0;
  *value = nullptr;
  *length = 0;
  TAMR_ERROR e = o->dict.dct->LookupUtf(o->dict.hDct, "fecfg", key, &results, &selector, &sep);
  // An absent key is not an error: it returns 0 with *count at 0, so callers can tell it from a
  // failing dictionary, whose code is passed on.
  if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  if (tts_kx_err_Failed(e)) return e;
  if (selector == 0 || results == nullptr || results[0] == nullptr) return 0;
  *count = selector;
  *value = results[0];
  size_t n = tts_kx_cstdlib_strlen(results[0]);
  // With '|' as the separator the entry "abc|def" gives length 3. The value still points into the
  // dictionary's own string and has no NUL at the cut, so callers must use *length. A separator of
  // 0 takes the whole entry.
  if (sep != 0) {
    const char *cut = tts_kx_cstdlib_strchr(results[0], sep);
    if (cut != nullptr) n = (size_t)(cut - results[0]);
  }
  *length = n;
  return 0;
}

// Decimal number at s[*i] (at most 9 digits taken); false without a digit.
bool hlp_Number(const char *s, size_t n, size_t *i, TAMR_U32 *value) {
  size_t k = *i;
  TAMR_U32 v = 0;
  while (k < n && s[k] >= '0' && s[k] <= '9') {
    // Digits after the ninth are skipped but still consumed, so the value stays at or below
    // 999999999 and cannot overflow 32 bits. *i moves only when at least one digit was read.
    if (k - *i < 9) v = v * 10 + (TAMR_U32)(s[k] - '0');
    ++k;
  }
  if (k == *i) return false;
  *i = k;
  *value = v;
  return true;
}

// "a.b.c" with the third number followed by '.' or the end: c when a >= 5
// and b >= 2, else 0.
TAMR_S32 hlp_LookupMode(const char *s, size_t n) {
  size_t i = 0;
  TAMR_U32 a = 0, b = 0, c = 0;
  if (!hlp_Number(s, n, &i, &a) || i >= n || s[i++] != '.') return 0;
  if (!hlp_Number(s, n, &i, &b) || i >= n || s[i++] != '.') return 0;
  if (!hlp_Number(s, n, &i, &c) || (i < n && s[i] != '.')) return 0;
  return a >= 5 && b >= 2 ? (TAMR_S32)c : 0;
}

TAMR_ERROR hlp_Exists(utoin *o, const char *name, bool *exists) {
  TAMR_S32 x = 0;
  // A "not found" failure means the sub-dictionary does not exist and gives 0 with *exists false;
  // other failures reach the caller.
  TAMR_ERROR e = o->dict.dct->QueryDictExists(o->dict.hDct, name, &x);
  *exists = e == 0 && x != 0;
  return tts_kx_err_Failed(e) && tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND ? e : 0;
}

// "word", else "word0", "word1", ... counted.
TAMR_ERROR hlp_CountWordDicts(utoin *o, TAMR_U16 *count) {
  // A plain "word" dictionary settles the count at 1 and the numbered names are not tried.
  // Otherwise the count stops at the first gap: with word0, word1 and word3 present the result is
  // 2.
  bool exists = false;
  TAMR_ERROR e = hlp_Exists(o, "word", &exists);
  if (e != 0) return e;
  if (exists) {
    *count = 1;
    return 0;
  }
  TAMR_U16 n = 0;
  for (; n < 0xFFFF; ++n) {
    char name[16] = "word";
    char digits[8];
    int d = 0;
    // The digits come out in reverse order and are turned round by the next loop. The test d == 0
    // makes the number 0 still give one digit, "word0". The largest number tried is 65534, so five
    // digits fit both buffers.
    for (TAMR_U32 v = n; d == 0 || v > 0; v /= 10) digits[d++] = (char)('0' + v % 10);
    for (int i = 0; i < d; ++i) name[4 + i] = digits[d - 1 - i];
    name[4 + d] = 0;
    e = hlp_Exists(o, name, &exists);
    if (e != 0) return e;
    if (!exists) break;
  }
  *count = n;
  return 0;
}

TAMR_ERROR hlp_Configure(utoin *o) {
  KxLog *log = hlp_Log(o->rsrc);
  TAMR_U16 count = 0;
  const char *v = nullptr;
  size_t n = 0;
  // The transcoder and translitdef keys must both exist. Their value replaces the default set by
  // ObjOpen only when there is exactly one entry; with several entries the default stays.
  TAMR_ERROR e = hlp_Cfg(o, "transcoder", &count, &v, &n);
  if (e != 0 || count == 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_NO_TRANSCODER, nullptr);
    return kErrFailed;
  }
  if (count == 1 && !hlp_Replace(o->rsrc, &o->transcoder, v, n)) return kErrMem;
  e = hlp_Cfg(o, "translitdef", &count, &v, &n);
  if (e != 0 || count == 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_NO_TRANSLITDEF, nullptr);
    return kErrFailed;
  }
  if (count == 1 && !hlp_Replace(o->rsrc, &o->translitDef, v, n)) return kErrMem;

  e = hlp_Cfg(o, "backtrans", &count, &v, &n);
  if (e != 0) return e;
  // Only the presence of "backtrans" counts, not its value. It also decides where wordDictCount
  // comes from: the "nrpart_g2p" number when present, else a count of the word dictionaries, where
  // finding none is an error.
  if (count > 0) {
    o->dict.backTrans = 1;
    e = hlp_Cfg(o, "nrpart_g2p", &count, &v, &n);
    if (e != 0) return e;
    TAMR_U32 parts = 0;
    size_t i = 0;
    // parts stays 0 when the key is absent or its value does not start with a digit, because
    // hlp_Number then leaves it alone.
    if (count > 0) hlp_Number(v, n, &i, &parts);
    o->dict.wordDictCount = (TAMR_U16)(parts & 0xFF);
  } else {
    o->dict.backTrans = 0;
    e = hlp_CountWordDicts(o, &o->dict.wordDictCount);
    if (e != 0) return e;
    if (o->dict.wordDictCount == 0) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_NO_WORD_DICT, nullptr);
      return KX_UTOI_ERR_NO_WORD_DICT;
    }
  }
  e = hlp_Cfg(o, "versioninfo", &count, &v, &n);
  if (e != 0) return e;
  o->dict.lookupMode = count > 0 ? hlp_LookupMode(v, n) : 0;
  e = hlp_Cfg(o, "useppdomains", &count, &v, &n);
  if (e != 0) return e;
  // Only a value of exactly "1" turns the domains on; "10" or an absent key leaves them off.
  o->useDomains = count > 0 && n == 1 && v[0] == '1';
  bool exists = false;
  e = hlp_Exists(o, "cpextensions", &exists);
  if (e != 0) return e;
  // Shortened in place instead of freed, so the implementation's Init receives an empty string and
  // not a null pointer when the sub-dictionary does not exist.
  if (!exists) o->extension[0] = 0;
  return 0;
}

}  // namespace

// ---- Object ----

TAMR_ERROR tts_kx_utoin_ObjOpen(KX_HRESOURCE hRsrc, utoin **normaliser, const IFeUdwl *udwl, KX_HSAFE hUdwl,
                                const IFeDctLkp *dct, KX_HSAFE hDct, const IWparserImpl *impl, KX_HSAFE hImpl,
                                TAMR_U16 maxLookupLen, TAMR_U16 maxDictRetLen,
                                TAMR_U16 numOutputTranscriptions) {
  if (normaliser == nullptr) return kErrArg;
  *normaliser = nullptr;
  RsrcRecord *rsrc = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &rsrc) != 0 || rsrc == nullptr) return kErrArg;
  // The zeroed record matters: hlp_Free runs on half-built records too and tests langcode against
  // null, and ProcessStart takes a word list capacity of 0 to mean that no list is allocated.
  auto *o = static_cast<utoin *>(tts_kx_heap_Calloc(rsrc->pHeap, 1, sizeof(utoin)));
  if (o == nullptr) return kErrMem;
  o->hRsrc = hRsrc;
  o->rsrc = rsrc;
  o->udwl = udwl;
  o->hUdwl = hUdwl;
  o->impl = impl;
  o->hImpl = hImpl;
  o->dict.dct = dct;
  o->dict.hDct = hDct;
  o->maxLookupLen = maxLookupLen;
  o->maxDictRetLen = maxDictRetLen;
  o->numOutputTranscriptions = numOutputTranscriptions;
  // The list starts as unaligned, which keeps IncrReplaceCurrentRegion from moving markers by it
  // until FinishRegion has matched the words and cleared the flag.
  o->words.unaligned = 1;
  o->words.enabled = 1;
  o->byteDivisor = 2;
  // Defaults for configurations that do not name exactly one value. They are heap copies so that
  // hlp_Replace and hlp_Free can free them like configured ones.
  o->translitDef = hlp_Dup(rsrc, "xlit23", 6);
  o->transcoder = hlp_Dup(rsrc, "win936", 6);
  o->extension = hlp_Dup(rsrc, "cpextensions", 12);
  TAMR_ERROR e = 0;
  if (o->translitDef == nullptr || o->transcoder == nullptr || o->extension == nullptr) {
    e = kErrMem;
  } else if (impl == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_NO_IMPLEMENTATION, nullptr);
    e = kErrFailed;
  } else if (dct == nullptr || dct->LookupUtf == nullptr || dct->QueryDictExists == nullptr) {
    e = kErrArg;
  } else {
    e = hlp_Configure(o);
  }
  if (e == 0 && impl->Init != nullptr) {
    // The implementation gets pointers to the record's own dictionary description and strings, so
    // these must stay in place until End. If Init fails, the record is freed without a call to
    // End.
    e = impl->Init(hImpl, &o->dict, o->translitDef, o->transcoder, o->useDomains, o->extension);
    if (e != 0) tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_INIT_FAILED, nullptr);
  }
  if (e != 0) {
    hlp_Free(o);
    return e;
  }
  *normaliser = o;
  return 0;
}

TAMR_ERROR tts_kx_utoin_ObjClose(utoin *normaliser) {
  if (normaliser == nullptr) return 0;
  TAMR_ERROR e = 0;
  // End runs before the record is freed because the implementation still borrows its strings. A
  // failing End does not stop the release: the record is gone in either case and the code is only
  // reported.
  if (normaliser->impl != nullptr && normaliser->impl->End != nullptr)
    e = normaliser->impl->End(normaliser->hImpl);
  hlp_Free(normaliser);
  return e;
}

TAMR_ERROR tts_kx_utoin_ProcessStart(utoin *o) {
  if (o == nullptr) return kErrArg;
  // Tracing is decided once per process start, from log level 5 upwards, so a level changed during
  // a run takes effect at the next start.
  o->traceFlag = tts_kx_log_GetLogLevel(hlp_Log(o->rsrc)) > 4;
  // impl is used without a null test because ObjOpen refuses to create a normaliser without one.
  if (o->impl->ProcessStart != nullptr) {
    TAMR_ERROR e = o->impl->ProcessStart(o->hImpl);
    if (e != 0) return e;
  }
  TAMR_S32 wide = 0;
  if (tts_kx_paramc_ParamGetInt(o->rsrc->pParamc, "asianasciispaceudctlookup", &wide) == 0 && wide == 1)
    o->wideSpaceLookup = 1;
  // An earlier string can still be held here when ProcessEnd was not called or returned early. It
  // is released and cleared before the new one is fetched, so no reference is lost or released
  // twice.
  if (o->langcode != nullptr) {
    tts_kx_paramc_ParamRelease(o->rsrc->pParamc, o->langcode);
    o->langcode = nullptr;
  }
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "langcode", &o->langcode);
  if (e != 0) {
    o->langcode = nullptr;
    return e;
  }
  o->byteDivisor = 2;
  // A capacity of 0 means the first start or one after a completed ProcessEnd. Otherwise the list
  // from the previous run is used again.
  if (o->words.capacity == 0) {
    o->words.entries = static_cast<WordAlignEntry *>(
        tts_kx_heap_Calloc(hlp_Heap(o->rsrc), kWordListQuantum, sizeof(WordAlignEntry)));
    if (o->words.entries == nullptr) return kErrMem;
    o->words.capacity = kWordListQuantum;
    o->words.count = 0;
  }
  return 0;
}

TAMR_ERROR tts_kx_utoin_ProcessEnd(utoin *o) {
  if (o == nullptr) return kErrArg;
  // When the implementation fails here, the language string and the word list stay with the
  // record; the next ProcessStart, a repeated ProcessEnd or ObjClose deals with them.
  if (o->impl->ProcessEnd != nullptr) {
    TAMR_ERROR e = o->impl->ProcessEnd(o->hImpl);
    if (e != 0) return e;
  }
  if (o->langcode != nullptr) tts_kx_paramc_ParamRelease(o->rsrc->pParamc, o->langcode);
  o->langcode = nullptr;
  tts_kx_heap_Free(hlp_Heap(o->rsrc), o->words.entries);
  o->words.entries = nullptr;
  o->words.count = o->words.capacity = 0;
  return 0;
}

// ---- User-dictionary lookup ----

TAMR_ERROR tts_kx_utoin_LookUpUdctWord(const IFeUdwl *udwl, KX_HSAFE hUdwl, UtoiLookup *lookup,
                                       TAMR_U32 variants, TAMR_U16 limit, TAMR_U16 room,
                                       const char **language) {
  if (lookup == nullptr || lookup->word == nullptr || lookup->result == nullptr || language == nullptr)
    return kErrArg;
  lookup->resultType = 0;
  *language = nullptr;
  // The length is tested before the NUL is written, so a word over the limit leaves its buffer
  // untouched. The result type is then 0, and resultLen has not been set.
  if (lookup->wordLen > limit) return 0;
  lookup->word[lookup->wordLen] = 0;
  lookup->resultLen = room;
  if (udwl == nullptr || udwl->MatchUDctWord == nullptr) return 0;
  TAMR_U32 contentType = 1;
  const char *uri = nullptr;
  TAMR_ERROR e = udwl->MatchUDctWord(hUdwl, variants, lookup->word, &contentType, lookup->result,
                                     &lookup->resultLen, language, &uri);
  // A failure becomes "not found": the type is still 0 from above, and the language is cleared in
  // case the dictionary had set it before failing.
  if (e != 0) {
    *language = nullptr;
    lookup->resultLen = 0;
    return 0;
  }
  // The dictionary wrote at most `room` bytes; the buffer holds one more.
  TAMR_U16 n = 0;
  while (n < room && lookup->result[n] != 0) ++n;
  lookup->result[n] = 0;
  lookup->resultLen = n;
  // Content type 4 marks a text entry, which the code below sorts into words or plain text; any
  // other type is returned as phonemes.
  if (contentType != 4) {
    lookup->resultType = UTOI_PHON_WZP;
    return 0;
  }
  static const char kMark[3] = {0x11, 0x2F, 0x3E};
  char *r = lookup->result;
  // n must exceed 6 so that the two three-byte marks do not overlap and at least one byte lies
  // between them. With n = 10 the four inner bytes move to index 1, 0x10 goes to 0, 0x11 to 5 and
  // the NUL to 6, which gives length 6 = n - 4.
  if (n > 6 && tts_kx_cstdlib_memcmp(r, kMark, 3) == 0 && tts_kx_cstdlib_memcmp(r + n - 3, kMark, 3) == 0) {
    // Pre-segmented words: 0x10, the words, 0x11.
    tts_kx_cstdlib_memmove(r + 1, r + 3, (size_t)n - 6);
    r[0] = 0x10;
    r[n - 5] = 0x11;
    r[n - 4] = 0;
    lookup->resultLen = (TAMR_U16)(n - 4);
    lookup->resultType = UTOI_PHON_PYT;
  } else {
    lookup->resultType = UTOI_ORTH_NATIVE;
  }
  return 0;
}

// ---- Shared helpers ----

TAMR_ERROR utoi_loc_Block(bed *editor, UtoiBlock *block) {
  block->view = nullptr;
  if (editor == nullptr) return kErrArg;
  TAMR_ERROR e = tts_kx_bed_GetpBlock(editor, &block->view);
  // A missing view counts as an error, so after a return of 0 the caller can use the block without
  // testing the view.
  if (e == 0 && block->view == nullptr) e = kErrArg;
  return e;
}

IntMarkerT utoi_loc_Region(TAMR_U32 type, TAMR_U32 refPos, TAMR_U32 refLen, TAMR_U32 curPos,
                           TAMR_U32 curLen) {
  // The zeroed marker has no extension string and no offset list, so a new region never shares
  // heap data with another marker.
  IntMarkerT m{};
  m.internal = 1;
  m.type = MARKER_SET_TYPE_OF_INPUT;
  m.refPos = refPos;
  m.refLen = refLen;
  m.curPos = curPos;
  m.curLen = curLen;
  m.arg.number = type;
  return m;
}

TAMR_ERROR utoi_loc_Inject(bed *markers, TAMR_U32 from, const IntMarkerT &marker, TAMR_U32 *cursor,
                           TAMR_U32 *at) {
  TAMR_ERROR e = tts_kx_bed_Goto(markers, (TAMR_S32)from);
  if (e == 0) e = tts_kx_bed_marker_InjectFixedRefMarker(markers, &marker);
  // The cursor stands after the marker, past the end for an appended one.
  TAMR_U32 atEnd = 0;
  TAMR_U16 after = 0;
  if (e == 0) e = tts_kx_bed_IsCursorAtEnd(markers, &atEnd);
  // Past the last element the element count is taken instead of the cursor index. Either way the
  // value is one more than the marker's index, so an appended marker in a block that now has 5
  // elements gives after = 5 and index 4.
  if (e == 0) e = atEnd != 0 ? tts_kx_bed_GetcElem(markers, &after) : tts_kx_bed_GetiElem(markers, &after);
  if (e != 0) return e;
  const TAMR_U32 index = after > 0 ? after - 1u : 0u;
  if (at != nullptr) *at = index;
  if (cursor != nullptr) {
    // Equality counts because a marker placed at the followed index pushes the followed element up
    // by one. With the cursor on 4, a marker landing at 3 or 4 moves it to 5, and one landing at 5
    // leaves it.
    if (index <= *cursor) ++*cursor;
    return tts_kx_bed_Goto(markers, (TAMR_S32)*cursor);
  }
  return 0;
}

TAMR_ERROR utoi_loc_InsertAt(bed *markers, TAMR_U32 index, const IntMarkerT &marker) {
  // The caller's reference may point into this very marker block, whose elements move or are
  // reallocated by the insertion, so a private copy is inserted.
  const IntMarkerT copy = marker;
  TAMR_ERROR e = tts_kx_bed_Goto(markers, (TAMR_S32)index);
  return e != 0 ? e : tts_kx_bed_Insert(markers, &copy, 1);
}

void utoi_loc_FreeExt(RsrcRecord *rsrc, IntMarkerT &m) {
  if (m.ext != nullptr) tts_kx_heap_Free(hlp_Heap(rsrc), m.ext);
  m.ext = nullptr;
}

void utoi_loc_RemoveAt(RsrcRecord *rsrc, UtoiBlock &block, TAMR_U32 index) {
  const TAMR_U32 n = block.Len();
  // An index past the end is ignored. After a removal the later elements have moved down by one,
  // so indices and pointers a caller holds to them must be adjusted.
  if (index >= n) return;
  IntMarkerT *m = block.M();
  utoi_loc_FreeExt(rsrc, m[index]);
  tts_kx_cstdlib_memmove(m + index, m + index + 1, (size_t)(n - index - 1) * sizeof(IntMarkerT));
  block.view->u16Length = (TAMR_U16)(n - 1);
}

TAMR_ERROR addOrGetTNArgStr(DatacBlockView *pool, const char *text, TAMR_U32 *offset, datac *container) {
  if (pool == nullptr || text == nullptr || offset == nullptr || container == nullptr) return kErrArg;
  const TAMR_U32 len = pool->u16Length < pool->u16Capacity ? pool->u16Length : pool->u16Capacity;
  const char *p = static_cast<const char *>(pool->pBuffer);
  const size_t n = tts_kx_cstdlib_strlen(text);
  // Walks the pool string by string and compares whole strings, so "en" does not match inside
  // "eng". In a pool holding "abc" and "de" (7 bytes with their NULs), "de" gives offset 4, while
  // "xy" is appended at 7 and the length becomes 10.
  for (TAMR_U32 o = 0; p != nullptr && o < len;) {
    TAMR_U32 end = o;
    while (end < len && p[end] != 0) ++end;
    if (end < len && end - o == n && tts_kx_cstdlib_memcmp(p + o, text, n) == 0) {
      *offset = o;
      return 0;
    }
    o = end + 1;
  }
  // Appended after the last NUL-terminated string.
  if ((uint64_t)len + n + 1 > KX_WORDPAR_MAX_POOL) return kErrFailed;
  if (len + n + 1 >= pool->u16Capacity || pool->pBuffer == nullptr) {
    DatacBlockView *grown = nullptr;
    TAMR_ERROR e = tts_kx_datac_RequestBlock(container, pool->u16BlockId, (TAMR_U16)(len + n + 2), &grown);
    if (e != 0) return e;
    // Growing may move the buffer, so the write goes through the view just returned. For the same
    // reason callers keep an offset into the pool and not a pointer.
    pool = grown;
  }
  char *q = static_cast<char *>(pool->pBuffer);
  tts_kx_cstdlib_memcpy(q + len, text, n);
  q[len + n] = 0;
  pool->u16Length = (TAMR_U16)(len + n + 1);
  *offset = len;
  return 0;
}

TAMR_ERROR growOffsets(RsrcRecord *rsrc, IntMarkerT *marker, TAMR_U16 n) {
  if (marker == nullptr) return kErrArg;
  const TAMR_U32 old = marker->offsets != nullptr ? marker->offsetCount : 0;
  // The count is stored in 16 bits. A refusal here or a failed allocation leaves the marker's old
  // list untouched.
  if (old + n > 0xFFFF) return kErrFailed;
  auto *list =
      static_cast<TAMR_U32 *>(tts_kx_heap_Calloc(hlp_Heap(rsrc), (size_t)(old + n) * 2, sizeof(TAMR_U32)));
  if (list == nullptr) return kErrMem;
  // Each pair takes two numbers: growing 3 pairs by 2 allocates 10 zeroed numbers and copies 6, so
  // the new pairs stand zeroed at the end.
  if (old > 0) tts_kx_cstdlib_memcpy(list, marker->offsets, (size_t)old * 2 * sizeof(TAMR_U32));
  tts_kx_heap_Free(hlp_Heap(rsrc), marker->offsets);
  marker->offsets = list;
  marker->offsetCount = (TAMR_U16)(old + n);
  return 0;
}

// ---- Region editing ----

namespace {

// What an editing operation knows about its region on entry. textLen stays the length before the
// edit, and the views must be fetched again after markers are inserted.
struct Current {
  UtoiBlock text, marks;
  TAMR_U32 index;  // the current marker
  TAMR_U32 textLen;
};

TAMR_ERROR hlp_Current(bed *textEditor, bed *markerEditor, Current *c) {
  if (textEditor == nullptr || markerEditor == nullptr) return kErrArg;
  TAMR_ERROR e = utoi_loc_Block(textEditor, &c->text);
  if (e == 0) e = utoi_loc_Block(markerEditor, &c->marks);
  TAMR_U16 i = 0;
  if (e == 0) e = tts_kx_bed_GetiElem(markerEditor, &i);
  if (e != 0) return e;
  c->index = i;
  c->textLen = c->text.Len();
  // The marker block must begin with SYNC, whose current position is the base for converting
  // marker positions to text offsets, and the cursor must stand on a later marker. These checks
  // let the operations below use m[0] and m[index] directly.
  if (c->marks.Len() == 0 || c->marks.M()[0].type != MARKER_SYNC || i == 0 || i >= c->marks.Len())
    return kErrArg;
  return 0;
}

// Replaces `oldLen` text bytes at `p` by `n` bytes of `bytes` (which must
// not point into the text block).
TAMR_ERROR hlp_Splice(bed *text, TAMR_U32 p, TAMR_U32 oldLen, const void *bytes, TAMR_U32 n) {
  // p is an offset in the text block, without the SYNC position. The 16-bit casts rely on the
  // callers having checked the new text length first. If the insertion fails after the removal,
  // the text is left shortened.
  TAMR_ERROR e = 0;
  if (oldLen > 0) e = tts_kx_bed_Remove(text, (TAMR_U16)p, (TAMR_U16)oldLen);
  if (e == 0 && n > 0) {
    e = tts_kx_bed_Goto(text, (TAMR_S32)p);
    if (e == 0) e = tts_kx_bed_Insert(text, bytes, (TAMR_U16)n);
  }
  return e;
}

// The SET_LANG marker of an entry's language (its first three bytes).
TAMR_ERROR hlp_LangMarker(datac *container, const char *language, TAMR_U32 refPos, TAMR_U32 curPos,
                          IntMarkerT *m) {
  char code[4] = {0, 0, 0, 0};
  for (int i = 0; i < 3 && language[i] != 0; ++i) code[i] = language[i];
  DatacBlockView *pool = nullptr;
  TAMR_ERROR e = tts_kx_datac_RequestBlock(container, WORDPAR_POOL_BLOCK, 1, &pool);
  TAMR_U32 offset = 0;
  if (e == 0) e = addOrGetTNArgStr(pool, code, &offset, container);
  if (e != 0) return e;
  *m = IntMarkerT{};
  m->type = MARKER_SET_LANG;
  m->refPos = refPos;
  m->curPos = curPos;
  // The argument is the code's offset in the pool, so the marker owns no string and needs no
  // freeing.
  m->arg.number = offset;
  return 0;
}

// Markers after `index`: those inside [start, start + oldLen) as `inside`
// says, those at or after its end by n - oldLen.
template <typename Inside>
void hlp_MoveLater(UtoiBlock &marks, TAMR_U32 index, TAMR_U32 start, TAMR_U32 oldLen, TAMR_U32 n,
                   Inside inside) {
  IntMarkerT *m = marks.M();
  const TAMR_S32 delta = (TAMR_S32)n - (TAMR_S32)oldLen;
  // With start 10, oldLen 4 and n 6, a marker at 14 goes to 16, one at 12 goes where the callback
  // says and one at 9 stays. Markers up to and including the current one are not touched. With
  // oldLen 0, a marker at start itself counts as behind the span and shifts.
  for (TAMR_U32 k = index + 1; k < marks.Len(); ++k) {
    if (m[k].curPos >= start + oldLen)
      m[k].curPos = utoi_loc_Shift(m[k].curPos, delta);
    else if (m[k].curPos >= start)
      m[k].curPos = inside(m[k].curPos);
  }
}

}  // namespace

TAMR_ERROR utoin_ReplaceCurrentRegion(bed *textEditor, bed *markerEditor, bed *scratch, datac *container,
                                      const char *language) {
  Current c{};
  TAMR_ERROR e = hlp_Current(textEditor, markerEditor, &c);
  UtoiBlock repl{};
  if (e == 0) e = scratch != nullptr ? utoi_loc_Block(scratch, &repl) : kErrArg;
  if (e != 0) return e;
  IntMarkerT *m = c.marks.M();
  const TAMR_U32 sync = m[0].curPos;
  // Marker positions count from the SYNC position and text offsets from 0: with SYNC at 100, a
  // region at 105 starts at text offset 5.
  const TAMR_U32 p = utoi_loc_Sub(m[c.index].curPos, sync);
  const TAMR_U32 L = m[c.index].curLen;
  const TAMR_U32 n = repl.Len();
  // Checked in 64 bits so that large marker values cannot wrap. Nothing has been changed yet, so a
  // refusal leaves both blocks as they were.
  if ((uint64_t)p + L > c.textLen || (uint64_t)c.textLen - L + n > KX_WORDPAR_MAX_TEXT) return kErrArg;
  if (container != nullptr && language != nullptr) {
    IntMarkerT lang{};
    e = hlp_LangMarker(container, language, m[c.index].refPos, m[c.index].curPos, &lang);
    // Done while the region's positions are still the old ones. c.index follows the region if the
    // new marker lands before it.
    if (e == 0) e = utoi_loc_Inject(markerEditor, 1, lang, &c.index, nullptr);
    if (e != 0) return e;
  }
  // The common prefix counts only when the first two bytes agree.
  const char *old = c.text.T() + p;
  const char *rep = repl.T();
  TAMR_U32 k = 0;
  // Compared before the splice, while the old bytes still exist. For old "abcd" and new "abXYZ" k
  // is 2: a marker at offset 2 in the region stays, and one at offset 3 moves on by the length
  // change of 1.
  if (L >= 2 && n >= 2 && old[0] == rep[0] && old[1] == rep[1]) {
    k = 2;
    while (k < L && k < n && old[k] == rep[k]) ++k;
  }
  e = hlp_Splice(textEditor, p, L, rep, n);
  if (e != 0) return e;
  // The scratch block is left empty for its next use.
  repl.view->u16Length = 0;
  // Injecting the language marker may have moved the marker block, so the pointer is taken afresh
  // before it is written through.
  e = utoi_loc_Block(markerEditor, &c.marks);
  if (e != 0) return e;
  m = c.marks.M();
  m[c.index].curLen = n;
  if (n != L) {
    const TAMR_S32 delta = (TAMR_S32)n - (TAMR_S32)L;
    for (TAMR_U32 i = c.index + 1; i < c.marks.Len(); ++i)
      if (m[i].curPos > sync + p + k) m[i].curPos = utoi_loc_Shift(m[i].curPos, delta);
  }
  return tts_kx_bed_Goto(markerEditor, (TAMR_S32)c.index);
}

TAMR_ERROR tts_kx_utoin_IncrReplaceCurrentRegion(bed *textEditor, bed *markerEditor, bed *replacement,
                                                 TAMR_U16 ignored, const WordAlignList *map) {
  (void)ignored;
  if (replacement == nullptr) return kErrArg;
  Current c{};
  UtoiBlock repl{};
  TAMR_ERROR e = hlp_Current(textEditor, markerEditor, &c);
  if (e == 0) e = utoi_loc_Block(replacement, &repl);
  if (e != 0) return e;
  IntMarkerT *m = c.marks.M();
  const TAMR_U32 sync = m[0].curPos;
  const TAMR_U32 p = utoi_loc_Sub(m[c.index].curPos, sync);
  const TAMR_U32 L = m[c.index].curLen;
  const TAMR_U32 n = repl.Len();
  if ((uint64_t)p + L > c.textLen || (uint64_t)c.textLen - L + n > KX_WORDPAR_MAX_TEXT) return kErrArg;
  e = hlp_Splice(textEditor, p, L, repl.T(), n);
  if (e != 0) return e;
  repl.view->u16Length = 0;
  m[c.index].curLen = n;
  const TAMR_U32 start = sync + p;
  // All conditions must hold before single words are trusted; a list still flagged as unaligned
  // has no usable new positions.
  const bool follow =
      map != nullptr && map->entries != nullptr && map->enabled == 1 && map->count > 0 && map->unaligned != 1;
  hlp_MoveLater(c.marks, c.index, start, L, n, [&](TAMR_U32 pos) {
    if (!follow) return start == sync ? start : start + 1;
    // Searches from the last entry back, so the first hit is the word that contains the marker;
    // this needs entries in rising origWordPos order. With the region at 20, words at 0 and 4 and
    // new positions 0 and 7, a marker at 25 belongs to the second word and goes to 28. The extra
    // one steps over the 0x10 byte that starts each word, except at the very start of the text.
    for (TAMR_U32 j = map->count; j-- > 0;) {
      if (pos >= start + map->entries[j].origWordPos) {
        const TAMR_U32 to = start + map->entries[j].newPos;
        return to == sync ? to : to + 1;
      }
    }
    return pos;
  });
  return 0;
}

TAMR_ERROR utoin_RemoveRegion(bed *textEditor, bed *markerEditor) {
  Current c{};
  TAMR_ERROR e = hlp_Current(textEditor, markerEditor, &c);
  if (e != 0) return e;
  IntMarkerT *m = c.marks.M();
  const TAMR_U32 sync = m[0].curPos;
  const TAMR_U32 p = utoi_loc_Sub(m[c.index].curPos, sync);
  const TAMR_U32 L = m[c.index].curLen;
  if ((uint64_t)p + L > c.textLen) return kErrArg;
  if (L > 0) e = tts_kx_bed_Remove(textEditor, (TAMR_U16)p, (TAMR_U16)L);
  if (e != 0) return e;
  // The region marker itself stays in the block with length 0; only its text goes.
  m[c.index].curLen = 0;
  const TAMR_U32 start = sync + p;
  for (TAMR_U32 k = c.index + 1; k < c.marks.Len(); ++k) {
    // Relies on later markers being sorted by current position. With start 10 and L = 4, a marker
    // at 12 or 14 goes to 10 and one at 20 goes to 16. Reference positions do not change, since
    // the input is still the same.
    if (m[k].curPos < start + L) {
      m[k].curPos = start;
      m[k].curLen = utoi_loc_Sub(m[k].curLen, L);
    } else {
      m[k].curPos -= L;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_utoin_ReplaceWord(bed *textEditor, bed *markerEditor, TAMR_U16 u, const UtoiLookup *lookup,
                                    TAMR_U32 mode, datac *container, const char *language) {
  if (lookup == nullptr || (lookup->result == nullptr && lookup->resultLen > 0)) return kErrArg;
  Current c{};
  TAMR_ERROR e = hlp_Current(textEditor, markerEditor, &c);
  if (e != 0) return e;
  IntMarkerT *m = c.marks.M();
  if (mode == 1 && !utoi_loc_IsRegion(m[c.index])) return kErrArg;
  // SYNC and the region are copied because the edits below change the originals and may move the
  // block, while the split needs the values from before.
  const IntMarkerT sync = m[0];
  // Mode 0 treats the whole text as the region.
  const IntMarkerT region = mode == 1 ? m[c.index] : sync;
  // u counts from the start of the text and s is the region's start on the same scale, so u - s is
  // the word's offset inside the region.
  const TAMR_U32 s = mode == 1 ? utoi_loc_Sub(region.curPos, sync.curPos) : 0;
  const TAMR_U32 regLen = region.curLen;
  const TAMR_U32 oldType = utoi_loc_Type(region);
  const TAMR_U32 w = lookup->wordLen, r = lookup->resultLen;
  if ((uint64_t)u + w > c.textLen || (uint64_t)c.textLen - w + r > KX_WORDPAR_MAX_TEXT) return kErrArg;
  if (language != nullptr && container == nullptr) return kErrArg;

  e = hlp_Splice(textEditor, u, w, lookup->result, r);
  if (e != 0) return e;
  // Decided from the old lengths: true when no text of the region follows the word, so no rest
  // region is needed.
  const bool reachesEnd = (uint64_t)u + w >= (uint64_t)s + regLen;
  const TAMR_S32 delta = (TAMR_S32)r - (TAMR_S32)w;
  e = utoi_loc_Block(markerEditor, &c.marks);
  if (e != 0) return e;
  m = c.marks.M();
  if (mode == 1)
    m[c.index].curLen = utoi_loc_Shift(m[c.index].curLen, delta);
  else
    m[0].curLen = utoi_loc_Shift(m[0].curLen, delta);

  const TAMR_U32 wordCur = sync.curPos + u;
  if (language != nullptr) {
    IntMarkerT lang{};
    // For a word inside the region the language marker goes to the word's own start; for a word
    // that opens the region it takes the region's start.
    if (u > s)
      e = hlp_LangMarker(container, language, region.refPos + (u - s), wordCur, &lang);
    else
      e = hlp_LangMarker(container, language, region.refPos, region.curPos, &lang);
    if (e == 0) e = utoi_loc_Inject(markerEditor, 1, lang, &c.index, nullptr);
    if (e != 0) return e;
    e = utoi_loc_Block(markerEditor, &c.marks);
    if (e != 0) return e;
    m = c.marks.M();
  }
  // Runs before the region is split, so the word and rest markers added below, which already carry
  // final positions, are not shifted a second time.
  hlp_MoveLater(c.marks, c.index, wordCur, w, r, [&](TAMR_U32) { return wordCur; });
  if (mode == 0) return 0;

  const TAMR_U32 newType = lookup->resultType;
  // A result of another type splits the region into head, word and rest. Take a region at offset 0
  // with length 10 and a word at 4 with w = 2 and r = 5: the head keeps length 4, the word spans 4
  // to 9, and the rest starts at 9 with length 4 and a reference start 6 past the region's.
  if (r > 0 && newType != oldType) {
    if (u > s) {
      m[c.index].curLen = wordCur - m[c.index].curPos;
      TAMR_U32 refEnd = 0;
      // The head's reference length comes from mapping the word's start back to the input. The
      // marker pointer is fetched again after the call.
      e = tts_kx_bed_marker_MapPosCur(markerEditor, wordCur, &refEnd);
      if (e != 0) return e;
      m = c.marks.M();
      m[c.index].refLen = utoi_loc_Sub(refEnd, m[c.index].refPos);
      IntMarkerT word =
          utoi_loc_Region(newType, region.refPos + (u - s), newType == UTOI_PHON_PYT ? 0 : w, wordCur, r);
      // Pre-segmented words get reference length 0 in their region marker; the UDCTREF marker
      // added next carries the length of the replaced word instead.
      word.refLen = newType == UTOI_PHON_PYT ? 0 : w;
      TAMR_U32 at = c.index;
      e = utoi_loc_Inject(markerEditor, c.index, word, &c.index, &at);
      if (e == 0 && newType == UTOI_PHON_PYT) {
        IntMarkerT ref = word;
        ref.type = MARKER_UDCTREF;
        ref.refLen = w;
        e = utoi_loc_Inject(markerEditor, at + 1, ref, &c.index, nullptr);
      }
    } else {
      // The word opens the region, so there is no head: the region's own marker becomes the word's
      // marker.
      m[c.index].arg.number = newType;
      m[c.index].curLen = r;
      m[c.index].refLen = w;
      if (newType == UTOI_PHON_PYT) {
        IntMarkerT ref = m[c.index];
        ref.type = MARKER_UDCTREF;
        // The copy must not keep the region's extension string or offset list. Both markers would
        // then point at the same heap data, and freeing it through one would leave the other
        // dangling.
        ref.ext = nullptr;
        ref.offsets = nullptr;
        ref.offsetCount = 0;
        ref.internal = 1;
        e = utoi_loc_Inject(markerEditor, c.index + 1, ref, &c.index, nullptr);
      }
    }
    const TAMR_U32 restCur = wordCur + r;
    if (e == 0 && !reachesEnd) {
      IntMarkerT rest =
          utoi_loc_Region(oldType, region.refPos + (u - s) + w, utoi_loc_Sub(region.refLen, (u - s) + w),
                          restCur, s + regLen - (u + w));
      e = utoi_loc_Inject(markerEditor, c.index, rest, &c.index, nullptr);
    }
    if (e != 0) return e;
    // On to the old type's region where the rest begins.
    const TAMR_U32 target = reachesEnd ? region.curPos : restCur;
    e = utoi_loc_Block(markerEditor, &c.marks);
    if (e != 0) return e;
    m = c.marks.M();
    // Leaves the cursor where the caller goes on: on the rest region, or on the head when the word
    // reached the region's end. When the word was the whole region, no region of the old type may
    // be found, and the cursor stays where it is.
    for (TAMR_U32 k = 1; k < c.marks.Len(); ++k)
      if (utoi_loc_IsRegion(m[k]) && utoi_loc_Type(m[k]) == oldType && m[k].curPos == target)
        return tts_kx_bed_Goto(markerEditor, (TAMR_S32)k);
    return 0;
  }
  // Reached when the type stays the same or the result is empty. The region is not split; a
  // UDCTREF marker copied from it, without its heap data, records the replacement.
  IntMarkerT ref = m[c.index];
  ref.type = MARKER_UDCTREF;
  ref.internal = 1;
  ref.ext = nullptr;
  ref.offsets = nullptr;
  ref.offsetCount = 0;
  ref.arg.number = newType;
  return utoi_loc_Inject(markerEditor, c.index + 1, ref, &c.index, nullptr);
}

TAMR_ERROR tts_kx_utoin_FinishRegion(RsrcRecord *rsrc, const ModInfo *mod, bed *textEditor, bed *markerEditor,
                                     bed *replacement, TAMR_U16 length, WordAlignList *words, bool trace,
                                     const char *noWordFormat) {
  KxLog *log = rsrc->pLog;
  DatacBlockView *view = nullptr;
  TAMR_ERROR e = tts_kx_bed_GetpBlock(replacement, &view);
  if (e != 0) return e;
  if (view->u16Length > 0) {
    tts_kx_UTOISubTrace(trace ? 1 : 0, rsrc, replacement, "replacement string");
    if (words != nullptr && words->enabled == 1) {
      const char *r = static_cast<const char *>(view->pBuffer);
      TAMR_U32 next = 0, number = 0;
      bool all = true;
      for (TAMR_U32 i = 0; i < view->u16Length; ++i) {
        // Each 0x10 byte starts a word and takes the next entry that is not deleted. With entries
        // A, B (deleted) and C and words at 0 and 6, A gets newPos 0 and C gets 6.
        if (r[i] != 0x10) continue;
        ++number;
        while (next < words->count && words->entries[next].bDeleted == 1) ++next;
        if (next >= words->count) {
          tts_kx_log_OutText(log, mod, 5, 0, noWordFormat, (int)number);
          // With more words than entries the match is given up and the unaligned flag keeps the
          // value it came with. If that is 1, markers inside the region go to its start instead of
          // following words.
          all = false;
          break;
        }
        words->entries[next++].newPos = (TAMR_U16)i;
      }
      if (all) words->unaligned = 0;
      for (TAMR_U32 k = 0; trace && k < words->count; ++k)
        tts_kx_log_OutText(log, mod, 5, 0, "[UTOI] [%d] origWordPos=%d, newPos=%d, bDeleted=%d", (int)k,
                           (int)words->entries[k].origWordPos, (int)words->entries[k].newPos,
                           (int)words->entries[k].bDeleted);
    }
  } else {
    tts_kx_log_OutText(log, mod, 5, 0, "[UTOI] deleting region, no replacement text found");
  }
  // Also runs for an empty replacement: the old text is then removed and the region marker remains
  // with length 0.
  e = tts_kx_utoin_IncrReplaceCurrentRegion(textEditor, markerEditor, replacement, length, words);
  // The trace's result is dropped on purpose of the return value: only the replacement decides
  // what the caller sees.
  if (e == 0) tts_kx_UTOITrace(trace ? 1 : 0, rsrc, textEditor, markerEditor, "END of normalization");
  return e;
}
