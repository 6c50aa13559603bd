// The Arabic sentence parser component: the POS parser it owns, the
// standardising rules of a request, and the per-sentence work around the
// parser: markers ordered, text sanitised and standardised, diacritics of
// undiacritised words recorded and removed, then tagging and output.
#include "frontend/wordparsers/fe_araparser.h"

#include <stdarg.h>

#include "frontend/tagging/posparser_stages.h"
#include "frontend/wordparsers/wp_textlevel.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "platform/zmitmap.h"

// Runs as a pipeline component driven through a function table: open borrows three shared objects
// and builds the tagger, start loads the rules and opens four streams, each process call handles
// at most one sentence, and end undoes the start. When activation finds no active classifiers the
// object still opens, and start, process and end then succeed without doing anything. A sentence
// is worked on in heap copies gathered in one record, and the offsets held by its words and
// markers are kept in step with every byte removed from the text. The input is released only after
// both outputs are written.
const ModInfo tts_kx_modInfoFeAraParser = {"FE_ARAPARSER", "5.0", KX_MOD_FE_ARAPARSER};

namespace {

// The same names are used to obtain and to release the shared objects, so each successful get is
// matched by one release under the same string.
constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kDepesObject = "FE_DEPES";
constexpr const char *kDctObject = "FE_DCTLKP";
constexpr char kText[] = "text/plain;charset=utf-8";
constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
constexpr TAMR_U32 kTraceLevel = 5;

// Sets *e on both paths. Callers that return e for an inactive parser therefore report success,
// while a bad handle gives the handle error.
FeAraParser *hlp_Object(KX_HSAFE h, TAMR_ERROR *e) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_ARAPARSER_CHECK, 1) != 0) {
    *e = KX_ARAPARSER_ERR_INVALID_HANDLE;
    return nullptr;
  }
  *e = 0;
  return static_cast<FeAraParser *>(h.pHandleData);
}

TAMR_ERROR hlp_NoMemory(const FeAraParser *c) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeAraParser, KX_ARAPARSER_MSG_NO_MEMORY, nullptr);
  return KX_ARAPARSER_ERR_NO_MEMORY;
}

void hlp_Trace(const FeAraParser *c, const char *format, ...) {
  if (!tts_kx_log_Accepts(c->rsrc->pLog, kTraceLevel) || tts_kx_log_GetLogLevel(c->rsrc->pLog) < kTraceLevel) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(c->rsrc->pLog, &tts_kx_modInfoFeAraParser, kTraceLevel, 0, format, args);
  va_end(args);
}

// The flags say which objects were obtained so far; a failing open passes exactly those it already
// holds.
void hlp_Release(RsrcRecord *r, bool ss, bool depes, bool dct) {
  if (ss) tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  if (depes) tts_kx_objc_ReleaseObject(r->pObjc, kDepesObject);
  if (dct) tts_kx_objc_ReleaseObject(r->pObjc, kDctObject);
}

// Leaves a null array and a zero count, so it may run repeatedly: start, end, a failed start and
// the final free all call it.
void hlp_FreeRules(FeAraParser *c) {
  KxHeap *heap = c->rsrc->pHeap;
  for (TAMR_U16 i = 0; c->rules != nullptr && i < c->nRules; ++i) {
    tts_kx_heap_Free(heap, c->rules[i].pattern);
    tts_kx_heap_Free(heap, c->rules[i].replacement);
  }
  tts_kx_heap_Free(heap, c->rules);
  c->rules = nullptr;
  c->nRules = 0;
}

// Map and classifiers of an active parser; the parser itself stays.
TAMR_ERROR hlp_Deactivate(FeAraParser *c) {
  PosParser *p = c->parser;
  TAMR_ERROR e = 0;
  if (p == nullptr) return 0;
  if (p->posMap != nullptr) {
    e = tts_kx_zmitmap_ObjClose(p->posMap);
    p->posMap = nullptr;
  }
  // The classifiers are released even if closing the map failed, and active is cleared in either
  // case; the map's error takes precedence in the result.
  const TAMR_ERROR f = tts_kx_freePosparserIGTrees(c->rsrc, &p->oovTree, &p->knownTree);
  c->active = 0;
  return e != 0 ? e : f;
}

// The dictionary name from "langcode", the dictionary check and the
// classifiers, then the POS map of an active parser.
TAMR_ERROR hlp_Activate(FeAraParser *c) {
  PosParser *p = c->parser;
  const char *langcode = nullptr;
  TAMR_ERROR e = 0;
  if (c->rsrc->pParamc != nullptr &&
      tts_kx_paramc_ParamGetStr(c->rsrc->pParamc, "langcode", &langcode) == 0 && langcode != nullptr) {
    // Five zeroed... at most three characters go into four zeroed bytes, so the code stays
    // terminated; "abcde" gives "abc". The copy is made before the parameter string is released.
    char code[4] = {};
    for (TAMR_U32 i = 0; i < 3 && langcode[i] != 0; ++i) code[i] = langcode[i];
    tts_kx_paramc_ParamRelease(c->rsrc->pParamc, langcode);
    e = tts_kx_posparser_SetPosDictName(p, code);
  } else {
    e = tts_kx_posparser_SetPosDictName(p, "");
  }
  if (e != 0) return e;
  TAMR_U32 active = 0;
  e = tts_kx_getPosparserIGTreesAndDict(c->rsrc, c->hRsrc, c->hDct, c->dct, &p->posDictActive, &p->oovTree,
                                        &p->knownTree, &p->getFv, p->posDictName, &active);
  // Finding no active classifiers is no error: the function returns 0 with active still clear, and
  // no map is opened.
  if (e != 0 || active == 0) return e;
  // Set before the map is built. If a later step fails, both callers run hlp_Deactivate, directly
  // or through hlp_Free, which clears it again.
  c->active = 1;
  IElem elem{tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
             tts_kx_zmitmap_ElemCompareKeysString, tts_kx_zmitmap_ElemCopyString,
             tts_kx_zmitmap_ElemFreeString};
  if ((e = tts_kx_zmitmap_ObjOpen(c->rsrc->pHeap, 0, &p->posMap, elem)) != 0) return e;
  return tts_kx_posparser_getPosMap(p);
}

// Also cleans up a partly opened object. Streams are closed and the parser is shut down before the
// shared objects they work with are released, and the record pointer is kept in a local because c
// itself goes last.
void hlp_Free(FeAraParser *c) {
  RsrcRecord *r = c->rsrc;
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  hlp_FreeRules(c);
  if (c->parser != nullptr) {
    hlp_Deactivate(c);
    tts_kx_posparser_ProcessEnd(c->parser);
    tts_kx_posparser_Close(c->parser);
  }
  hlp_Release(r, true, true, true);
  tts_kx_heap_Free(r->pHeap, c);
}

// The entries are positional, so their order has to follow the interface's slots; a null marks an
// operation this component does not provide.
constexpr IAraParser kTable = {{
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_ara_parser_ObjOpen,
    fe_ara_parser_ObjClose,
    tts_kx_fe_ara_parser_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_ara_parser_ProcessStart,
    tts_kx_fe_ara_parser_Process,
    tts_kx_fe_ara_parser_ProcessEnd,
}};

// The first value of a "fecfg" key, cut at the value separator, as a heap
// string; null without value.
TAMR_ERROR hlp_Fecfg(FeAraParser *c, const char *key, char **value) {
  *value = nullptr;
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = c->dct->LookupUtf(c->hDct, "fecfg", key, &values, &count, &separator);
  // A key without a value returns the lookup's own code, so a successful lookup with nothing in it
  // gives 0 and a null string. Callers test both.
  if (e != 0 || count == 0 || values == nullptr || values[0] == nullptr) return e;
  TAMR_U32 n = 0;
  while (values[0][n] != 0 && (separator == 0 || (uint8_t)values[0][n] != separator)) ++n;
  char *d = static_cast<char *>(tts_kx_heap_Alloc(c->rsrc->pHeap, (size_t)n + 1));
  if (d == nullptr) return hlp_NoMemory(c);
  tts_kx_cstdlib_memcpy(d, values[0], n);
  d[n] = 0;
  *value = d;
  return 0;
}

TAMR_ERROR hlp_ReadRules(FeAraParser *c) {
  char *count = nullptr;
  TAMR_ERROR e = hlp_Fecfg(c, "araparsernumstandardize", &count);
  if (e != 0 || count == nullptr) return e;
  TAMR_U32 n = 0;
  // Parsing stops at the first non-digit or once n reaches 0xFFFF, which keeps the arithmetic far
  // from overflow: "70000" becomes 70000, ends the loop and is then cut to 65535. Text without a
  // leading digit gives 0, hence no rules.
  for (const char *d = count; *d >= '0' && *d <= '9' && n < 0xFFFF; ++d) n = n * 10 + (TAMR_U32)(*d - '0');
  tts_kx_heap_Free(c->rsrc->pHeap, count);
  if (n > 0xFFFF) n = 0xFFFF;
  if (n == 0) return 0;
  c->rules = tts_kx_heap_New<AraStandardizeRule>(c->rsrc->pHeap, n);
  if (c->rules == nullptr) return hlp_NoMemory(c);
  for (TAMR_U32 i = 0; i < n; ++i) {
    AraStandardizeRule rule{};
    // On failure the rules read so far stay attached to the component, and the failure path of
    // ProcessStart frees them.
    if ((e = tts_kx_araparser_loc_getStandardizeRule(c, i, &rule)) != 0) return e;
    // Skipped rules come back with a null pattern and are not counted, so the array stays dense
    // and in index order, and nRules may end below the configured number.
    if (rule.pattern != nullptr) c->rules[c->nRules++] = rule;
  }
  return 0;
}

// ---- one sentence ----

struct Sentence {
  // The working copies of text and markers. The parser receives their addresses and may exchange
  // them, so they are to be read through this record and not through saved pointers.
  AraSentence s;
  // Exists only between standardising and the copy back into the text; hlp_FreeSentence covers an
  // error in between.
  char *standard;
  PosParserWord *words;
  TAMR_U32 nWords;
  MarkerT *original;  // the markers as read (their strings are the stream's)
  TAMR_U32 nOriginal;
};

// Compares addresses, not contents: a string equal in text to one from the stream but held
// elsewhere does not count as borrowed.
bool hlp_Borrowed(const Sentence &t, const char *str) {
  for (TAMR_U32 i = 0; i < t.nOriginal; ++i)
    if (t.original[i].arg.str == str) return true;
  return false;
}

void hlp_FreeSentence(FeAraParser *c, Sentence *t) {
  KxHeap *heap = c->rsrc->pHeap;
  // A SET_POSSTR string that was not among the markers as read belongs to this sentence and is
  // freed here. This needs the original array, so that array may only be freed after the loop.
  for (TAMR_U32 i = 0; t->s.mk != nullptr && i < t->s.nMk; ++i)
    if (t->s.mk[i].type == MARKER_SET_POSSTR && t->s.mk[i].arg.str != nullptr &&
        !hlp_Borrowed(*t, t->s.mk[i].arg.str))
      tts_kx_heap_Free(heap, t->s.mk[i].arg.str);
  tts_kx_heap_Free(heap, t->s.mk);
  tts_kx_heap_Free(heap, t->original);
  tts_kx_heap_Free(heap, t->s.text);
  tts_kx_heap_Free(heap, t->standard);
  tts_kx_posparser_FreeWords(c->parser, t->words, t->nWords);
  PosParser *p = c->parser;
  // The diacritics list lives in the parser, which outlasts the sentence. Clearing pointer, count
  // and capacity together makes hlp_Record start from an empty list next time.
  tts_kx_heap_Free(heap, p->storedDiacritics);
  p->storedDiacritics = nullptr;
  p->numStoredDiacritics = p->maxStoredDiacritics = 0;
  *t = Sentence{};
}

// Overwrites every occurrence of each rule's pattern in the copy; the
// search goes on after each replacement.
void hlp_Standardize(const FeAraParser *c, char *copy, TAMR_U32 len) {
  // Rules run in order over the same buffer, so a later rule sees what an earlier one wrote.
  // Within one rule output is not searched again: "ab" to "ba" turns "aabb" into "abab", and the
  // "ab" formed at the front stays.
  for (TAMR_U16 r = 0; r < c->nRules; ++r) {
    const AraStandardizeRule &rule = c->rules[r];
    const TAMR_U32 n = rule.patternLen;
    // The test for a zero length matters, since an empty pattern would match everywhere and never
    // advance i.
    for (TAMR_U32 i = 0; n != 0 && i + n <= len;) {
      if (tts_kx_cstdlib_memcmp(copy + i, rule.pattern, n) != 0) {
        ++i;
        continue;
      }
      tts_kx_cstdlib_memcpy(copy + i, rule.replacement, n);
      i += n;
    }
  }
}

TAMR_ERROR hlp_Record(FeAraParser *c, TAMR_U32 pos, uint8_t ch) {
  PosParser *p = c->parser;
  if (p->numStoredDiacritics == p->maxStoredDiacritics) {
    const TAMR_U32 cap = (TAMR_U32)p->maxStoredDiacritics + KX_ARAPARSER_DIACRITIC_STEP;
    // Count and capacity are 16-bit fields, so growth beyond 0xFFFF is refused instead of
    // wrapping.
    if (cap > 0xFFFF) return KX_ARAPARSER_ERR_INVALID_ARG;
    void *grown =
        tts_kx_heap_Realloc(c->rsrc->pHeap, p->storedDiacritics, cap * sizeof(PosParserStoredDiacritic));
    // The old block is still held by the parser when growing fails, and hlp_FreeSentence releases
    // it.
    if (grown == nullptr) return hlp_NoMemory(c);
    p->storedDiacritics = static_cast<PosParserStoredDiacritic *>(grown);
    p->maxStoredDiacritics = (TAMR_U16)cap;
  }
  p->storedDiacritics[p->numStoredDiacritics++] = PosParserStoredDiacritic{(TAMR_U16)pos, ch};
  return 0;
}

// The word holding byte `pos`, or null.
PosParserWord *hlp_WordAt(Sentence *t, TAMR_U32 pos) {
  // Word ranges are half-open: with words [0,4) and [5,8), byte 4 belongs to neither and gives
  // null.
  for (TAMR_U32 w = 0; w < t->nWords; ++w)
    if (t->words[w].start <= pos && pos < t->words[w].end) return &t->words[w];
  return nullptr;
}

// Offsets are recorded in the text as shortened so far. In "bXYc" with diacritics X and Y, X is
// recorded at 1 and removed, then Y, now also at 1, is recorded at 1. Putting them back must
// therefore go from the last entry to the first.
TAMR_ERROR hlp_Diacritics(FeAraParser *c, Sentence *t) {
  PosParser *p = c->parser;
  AraSentence &s = t->s;
  TAMR_ERROR e = 0;
  for (TAMR_U32 pos = 0; pos < s.len && e == 0;) {
    const PosParserWord *w = hlp_WordAt(t, pos);
    const uint8_t ch = (uint8_t)s.text[pos];
    if (w == nullptr || w->isLatin != 0 || w->isSpell != 0 || w->isDiacritized != 0) {
      ++pos;
      continue;
    }
    // Tested before the diacritic check, so such a byte is replaced by 'A' and not removed. The
    // length is unchanged, no offset needs correcting, and the recorded byte keeps the original
    // value.
    if (tts_kx_isMAPPINGXBI2A(p, ch) != 0) {
      e = hlp_Record(c, pos, ch);
      s.text[pos++] = 'A';
      continue;
    }
    if (tts_kx_isDiacritic(p, ch) == 0) {
      ++pos;
      continue;
    }
    if ((e = hlp_Record(c, pos, ch)) != 0) break;
    // Moves the terminator too: with length 5 and pos 2, the three bytes at 3, 4 and 5 go down by
    // one. pos is not advanced, because the next byte to examine now lies there.
    tts_kx_cstdlib_memmove(s.text + pos, s.text + pos + 1, (size_t)(s.len - pos));
    --s.len;
    // Marker 0 supplies the base for all positions and does not move; only its length shrinks. A
    // marker exactly at the removed byte keeps its position and so refers to the byte that
    // followed.
    for (TAMR_U32 i = 1; i < s.nMk; ++i)
      if (s.mk[i].curPos > s.mk[0].curPos + pos) --s.mk[i].curPos;
    if (s.mk[0].curLen != 0) --s.mk[0].curLen;
    for (TAMR_U32 k = 0; k < t->nWords; ++k) {
      PosParserWord &x = t->words[k];
      // Words after the removed byte shift, and the word holding it loses one byte at its end:
      // removing byte 2 turns [0,4) and [5,8) into [0,3) and [4,7).
      if (x.start > pos) --x.start;
      if (x.end > pos) --x.end;
    }
  }
  if (e != 0) return e;
  hlp_Trace(c, "Identified %d Diacritics", (int)p->numStoredDiacritics);
  for (TAMR_U16 i = 0; i < p->numStoredDiacritics; ++i)
    hlp_Trace(c, "(%d,%c)", (int)p->storedDiacritics[i].pos, (char)p->storedDiacritics[i].ch);
  return 0;
}

// One-byte punctuation words are ignored unless the sentence has just one word, so a word followed
// by a full stop still counts as single. Several punctuation marks and nothing else do not, and
// counting ends at the second real word.
bool hlp_SingleWord(const FeAraParser *c, const Sentence &t) {
  if (t.nWords == 1) return true;
  TAMR_U32 words = 0;
  for (TAMR_U32 w = 0; w < t.nWords && words < 2; ++w) {
    const PosParserWord &x = t.words[w];
    const bool punct = x.end == x.start + 1 && tts_kx_isPunc(c->parser, (uint8_t)t.s.text[x.start]) != 0;
    if (!punct) ++words;
  }
  return words == 1;
}

TAMR_ERROR hlp_Work(FeAraParser *c, KX_HSAFE hDb, Sentence *t) {
  KxHeap *heap = c->rsrc->pHeap;
  PosParser *p = c->parser;
  AraSentence &s = t->s;
  tts_kx_araparser_loc_SortMarkers(s.mk, s.nMk);
  hlp_Trace(c, "copied: |%s|", s.text);
  TAMR_ERROR e = tts_kx_araparser_Sanitize(c, &s);
  if (e != 0) return e;
  hlp_Trace(c, "sanitised: |%s|", s.text);
  // Checked after sanitising, because that step works on the sentence itself and can change its
  // length.
  if (s.len > KX_POSPARSER_MAX_TEXT) return KX_ARAPARSER_ERR_INVALID_ARG;
  if (c->nRules != 0) {
    // The rules work on a copy so that words are still extracted from the text without
    // standardising, which decides what is Latin before any replacement is taken over.
    t->standard = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)s.len + 1));
    if (t->standard == nullptr) return hlp_NoMemory(c);
    tts_kx_cstdlib_memcpy(t->standard, s.text, (size_t)s.len + 1);
    hlp_Standardize(c, t->standard, s.len);
    hlp_Trace(c, "standardised: |%s|", t->standard);
  }
  if ((e = tts_kx_posparser_ExtractWords(p, s.mk, s.nMk, s.text, s.len, &t->words, &t->nWords)) != 0)
    return e;
  if (t->standard != nullptr) {
    // Only words not marked Latin take the standardised bytes; Latin words and the gaps between
    // words keep theirs. The offsets fit both buffers because a replacement is as long as its
    // pattern.
    for (TAMR_U32 w = 0; w < t->nWords; ++w) {
      const PosParserWord &x = t->words[w];
      if (x.isLatin == 0 && x.end <= s.len && x.start < x.end)
        tts_kx_cstdlib_memcpy(s.text + x.start, t->standard + x.start, (size_t)(x.end - x.start));
    }
    tts_kx_heap_Free(heap, t->standard);
    t->standard = nullptr;
  }
  if (p->numEcharRewrite != 0 &&
      (e = tts_kx_posparser_applyEmbeddedRules(p, t->words, t->nWords, s.text, s.len)) != 0)
    return e;
  // Has to follow word extraction, since the word flags decide which diacritics are removed, and
  // precede tagging, which gets the shortened text.
  if ((e = hlp_Diacritics(c, t)) != 0) return e;
  hlp_Trace(c, "normalised: |%s|", s.text);
  const TAMR_U32 single = hlp_SingleWord(c, *t) ? 1 : 0;
  e = tts_kx_posparser_Process(p, hDb, t->words, t->nWords, single, 0, &s.text, &s.mk, &s.nMk);
  if (e == 0) {
    // The parser may have exchanged or resized the text, so the length is taken afresh from its
    // terminator.
    s.len = (TAMR_U32)tts_kx_cstdlib_strlen(s.text);
    hlp_Trace(c, "final: |%s|", s.text);
  }
  return e;
}

TAMR_ERROR hlp_Sentence(FeAraParser *c, KX_HSAFE hDb) {
  KxHeap *heap = c->rsrc->pHeap;
  void *data = nullptr, *mdata = nullptr;
  TAMR_U32 bytes = 0, mbytes = 0;
  TAMR_ERROR e = c->ss->ReadDirectStart(c->inText, &data, &bytes);
  if (e != 0) return e;
  if ((e = c->ss->ReadDirectStart(c->inMarkers, &mdata, &mbytes)) != 0) return e;
  const char *text = static_cast<const char *>(data);
  TAMR_U32 len = 0;
  while (len < bytes && text[len] != 0) ++len;
  hlp_Trace(c, "received: |%.*s|", (int)len, text);
  Sentence t{};
  const TAMR_U32 n = mbytes / kMarkerSize;
  // The spare bytes give the later steps room to grow the text before a larger buffer is needed;
  // the terminator is allocated on top of the capacity.
  t.s.cap = len + 32;
  t.s.text = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)t.s.cap + 1));
  // The extra element means entry 0 exists even without any markers, which hlp_Diacritics relies
  // on when it reads mk[0] unconditionally.
  t.s.mk = tts_kx_heap_New<MarkerT>(heap, (size_t)n + 1);
  t.original = tts_kx_heap_New<MarkerT>(heap, (size_t)n + 1);
  if (t.s.text == nullptr || t.s.mk == nullptr || t.original == nullptr) {
    hlp_FreeSentence(c, &t);
    return hlp_NoMemory(c);
  }
  tts_kx_cstdlib_memcpy(t.s.text, text, len);
  t.s.text[len] = 0;
  t.s.len = len;
  if (n != 0) {
    tts_kx_cstdlib_memcpy(t.s.mk, mdata, (size_t)n * kMarkerSize);
    tts_kx_cstdlib_memcpy(t.original, mdata, (size_t)n * kMarkerSize);
  }
  t.s.nMk = t.nOriginal = n;
  e = hlp_Work(c, hDb, &t);
  // Counts the terminating zero, which is written to the output as part of the text.
  const TAMR_U32 written = t.s.len + 1;
  if (e == 0) e = c->ss->Write(c->outText, t.s.text, written);
  if (e == 0 && t.s.nMk != 0) e = c->ss->Write(c->outMarkers, t.s.mk, t.s.nMk * kMarkerSize);
  if (e == 0) e = c->ss->ReadDirectEnd(c->inText, bytes);
  // Only whole markers are given back as read; a trailing fraction of a marker is left out of the
  // count.
  if (e == 0) e = c->ss->ReadDirectEnd(c->inMarkers, mbytes - mbytes % kMarkerSize);
  PosParser *p = c->parser;
  TAMR_U32 inserted = 0;
  if (e == 0) e = p->pDepes->pfGetcbInsMrk(p->hDepes, &inserted, 0);
  // Keeps a running total of how much longer the output is than the input. With 10 so far, 20
  // bytes read and 17 written, the new total is 7; the 64-bit sum allows for such a negative
  // difference.
  if (e == 0)
    e = p->pDepes->pfSetcbInsMrk(p->hDepes, (TAMR_U32)((int64_t)inserted + (int64_t)written - bytes), 0);
  hlp_FreeSentence(c, &t);
  return e;
}

}  // namespace

// Insertion sort in which markers at the position of marker 0 keep their index and are stepped
// over. Positions 100, 120, 100, 110 become 100, 110, 100, 120. Markers at equal positions keep
// their order, because the search stops at the first one not greater.
void tts_kx_araparser_loc_SortMarkers(MarkerT *m, TAMR_U32 n) {
  if (n == 0) return;
  const TAMR_U32 base = m[0].curPos;
  for (TAMR_U32 i = 1; i < n; ++i) {
    if (m[i].curPos == base) continue;
    MarkerT moving = m[i];
    TAMR_U32 hole = i;
    for (TAMR_U32 j = i; j-- > 1;) {
      if (m[j].curPos == base) continue;
      if (m[j].curPos <= moving.curPos) break;
      m[hole] = m[j];
      hole = j;
    }
    m[hole] = moving;
  }
}

TAMR_ERROR tts_kx_araparser_loc_getStandardizeRule(FeAraParser *c, TAMR_U32 index, AraStandardizeRule *rule) {
  *rule = AraStandardizeRule{};
  char key[48] = "araparserstandardize";
  TAMR_U32 k = (TAMR_U32)tts_kx_cstdlib_strlen(key);
  char digits[12];
  TAMR_U32 d = 0;
  // Digits come out lowest first and are appended in reverse, so index 12 gives
  // "araparserstandardize12". A 32-bit index has at most ten digits, which fits both buffers.
  do {
    digits[d++] = (char)('0' + index % 10);
    index /= 10;
  } while (index != 0);
  while (d != 0) key[k++] = digits[--d];
  key[k] = 0;
  char *value = nullptr;
  TAMR_ERROR e = hlp_Fecfg(c, key, &value);
  if (e != 0 || value == nullptr) return e;
  KxHeap *heap = c->rsrc->pHeap;
  TAMR_U32 a = 0;
  while (value[a] != 0 && value[a] != '_') ++a;
  // The value reads as pattern, underscore, replacement, and a further underscore ends the
  // replacement: "ab_cd_x" gives a = 2, b = 3, r = 5, so "ab" is replaced by "cd".
  TAMR_U32 b = value[a] == '_' ? a + 1 : a, r = b;
  while (value[r] != 0 && value[r] != '_') ++r;
  const bool hasReplacement = value[a] == '_';
  // An empty pattern, or one too long for the 16-bit length field, is passed over without an
  // error; the null pattern tells the caller to ignore it.
  if (a == 0 || a > 0xFFFF) {
    tts_kx_heap_Free(heap, value);
    return 0;
  }
  // An overwrite in place needs a replacement of the pattern's length.
  if (!hasReplacement || r - b != a) {
    tts_kx_log_OutText(c->rsrc->pLog, &tts_kx_modInfoFeAraParser, 3, 0,
                       "standardising rule %s skipped: pattern and replacement differ in length", key);
    tts_kx_heap_Free(heap, value);
    return 0;
  }
  rule->pattern = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)a + 1));
  rule->replacement = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)a + 1));
  if (rule->pattern == nullptr || rule->replacement == nullptr) {
    tts_kx_heap_Free(heap, rule->pattern);
    tts_kx_heap_Free(heap, rule->replacement);
    *rule = AraStandardizeRule{};
    tts_kx_heap_Free(heap, value);
    return hlp_NoMemory(c);
  }
  tts_kx_cstdlib_memcpy(rule->pattern, value, a);
  rule->pattern[a] = 0;
  tts_kx_cstdlib_memcpy(rule->replacement, value + b, a);
  rule->replacement[a] = 0;
  rule->patternLen = (TAMR_U16)a;
  tts_kx_heap_Free(heap, value);
  return 0;
}

// The handle is set to null first and filled in only at the very end, so a failed open never hands
// out a partly built object. Until the component exists, each failure releases just the objects
// obtained before it.
TAMR_ERROR tts_kx_fe_ara_parser_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_ARAPARSER_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_ARAPARSER_ERR_INVALID_ARG;
  const void *table = nullptr;
  KX_HSAFE hSs{}, hDepes{}, hDct{};
  if ((e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_ARAPARSER_ERR_INVALID_ARG, &table, &hSs)) !=
      0)
    return e;
  const ISynthStream *ss = static_cast<const ISynthStream *>(table);
  if ((e = tts_kx_objc_GetInterface(r->pObjc, kDepesObject, KX_ARAPARSER_ERR_INVALID_ARG, &table, &hDepes)) !=
      0) {
    hlp_Release(r, true, false, false);
    return e;
  }
  const IFeDepes *depes = static_cast<const IFeDepes *>(table);
  if ((e = tts_kx_objc_GetInterface(r->pObjc, kDctObject, KX_ARAPARSER_ERR_INVALID_ARG, &table, &hDct)) !=
      0) {
    hlp_Release(r, true, true, false);
    return e;
  }
  FeAraParser *c = tts_kx_heap_New<FeAraParser>(r->pHeap);
  if (c == nullptr) {
    // Reported directly, because hlp_NoMemory finds its log through a component and there is none
    // yet.
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeAraParser, KX_ARAPARSER_MSG_NO_MEMORY, nullptr);
    hlp_Release(r, true, true, true);
    return KX_ARAPARSER_ERR_NO_MEMORY;
  }
  c->rsrc = r;
  c->hRsrc = hRsrc;
  c->ss = ss;
  c->depes = depes;
  c->hDepes = hDepes;
  c->dct = static_cast<const IFeDctLkp *>(table);
  c->hDct = hDct;
  // Must come before the first step that can fail into hlp_Free, which closes streams through this
  // opener.
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, r->pLog, &tts_kx_modInfoFeAraParser);
  if ((e = tts_kx_posparser_Open(r, &c->parser)) == 0) {
    // The parser needs its dictionary and its other interface before activation, where the map is
    // filled from the parser alone.
    PosParser *p = c->parser;
    p->hDctLkp = hDct;
    p->pDctLkp = c->dct;
    p->hDepes = hDepes;
    p->pDepes = depes;
    e = hlp_Activate(c);
  }
  if (e != 0) {
    // Releases the three shared objects as well, so no separate hlp_Release belongs here.
    hlp_Free(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_ARAPARSER_CHECK};
  return 0;
}

TAMR_ERROR fe_ara_parser_ObjClose(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeAraParser *c = hlp_Object(hObj, &e);
  if (c == nullptr) return e;
  hlp_Free(c);
  return 0;
}

TAMR_ERROR tts_kx_fe_ara_parser_ObjReopen(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeAraParser *c = hlp_Object(hObj, &e);
  if (c == nullptr) return e;
  // A parser that turns active on reopen gets its map here as well.
  if ((e = hlp_Deactivate(c)) != 0) return e;
  // A failed activation is rolled back, leaving an inactive object that can be reopened again or
  // closed.
  if ((e = hlp_Activate(c)) != 0) hlp_Deactivate(c);
  return e;
}

TAMR_ERROR tts_kx_fe_ara_parser_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  TAMR_ERROR e = 0;
  FeAraParser *c = hlp_Object(hObj, &e);
  if (c == nullptr || c->active == 0) return e;
  // Streams and rules left by an earlier start are dropped first, so a start not followed by an
  // end does not leak them.
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  hlp_FreeRules(c);
  if ((e = tts_kx_posparser_ProcessStart(c->parser)) == 0) e = hlp_ReadRules(c);
  if (e == 0) {
    tts_kx_synstrmaux_InitStreamOpener(&c->opener, c->rsrc->pLog, &tts_kx_modInfoFeAraParser);
    tts_kx_synstrmaux_RegisterInStream(&c->opener, kText, 0, &c->inText);
    tts_kx_synstrmaux_RegisterInStream(&c->opener, KX_CONTENT_TYPE_MARKERS, 0, &c->inMarkers);
    tts_kx_synstrmaux_RegisterOutStream(&c->opener, kText, &c->outText);
    tts_kx_synstrmaux_RegisterOutStream(&c->opener, KX_CONTENT_TYPE_MARKERS, &c->outMarkers);
    e = tts_kx_synstrmaux_OpenStreams(&c->opener, c->ss, hSet);
  }
  if (e != 0) {
    // Undoes all parts of the start whichever one failed, so a failed start needs no matching end.
    tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
    hlp_FreeRules(c);
    tts_kx_posparser_ProcessEnd(c->parser);
  }
  return e;
}

TAMR_ERROR tts_kx_fe_ara_parser_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  // Set before the handle is checked, so the caller has a defined result even when an error is
  // returned.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  TAMR_ERROR e = 0;
  FeAraParser *c = hlp_Object(hObj, &e);
  if (c == nullptr) return e;
  if (result == nullptr) return KX_ARAPARSER_ERR_INVALID_ARG;
  // An inactive parser, or one whose input streams are not open, reports success with the full
  // result and touches nothing.
  if (c->active == 0 || c->inText.pHandleData == nullptr || c->inMarkers.pHandleData == nullptr) return 0;
  TAMR_U32 sentence = 0;
  e = tts_kx_wordparsers_PollSentence(c->rsrc, c->ss, &c->opener, c->inText, c->inMarkers, c->outMarkers,
                                      result, &sentence);
  return e == 0 && sentence != 0 ? hlp_Sentence(c, hDb) : e;
}

TAMR_ERROR tts_kx_fe_ara_parser_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeAraParser *c = hlp_Object(hObj, &e);
  if (c == nullptr || c->active == 0) return e;
  // Rules last for one request only and are read again at the next start. The result reflects just
  // the closing of the streams.
  hlp_FreeRules(c);
  tts_kx_posparser_ProcessEnd(c->parser);
  return tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
}

TAMR_ERROR tts_kx_fe_ara_parser_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IAraParser **>(table), &kTable,
                               KX_ARAPARSER_ERR_INVALID_ARG, KX_ARAPARSER_ERR_NOT_SUPPORTED);
}
