// Process of the user word-list component: one sentence of text and
// markers in, every word, marked multiword and dictionary multiword looked
// up through the key variants, and the text and markers written on with
// replacements, SET_PHON transcriptions and their placeholder words, and
// SET_LANG enclosures. Positions shift by what the replacements add.
#include <stdarg.h>

#include "frontend/dictionaries/fe_udwl.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/utf8.h"
#include "streams/marker.h"

namespace {

constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
constexpr char kText[] = "text/plain;charset=utf-8";
// One blank followed by a two-byte UTF-8 character, so each copy appended to the text counts as
// one more blank-separated word. kPlaceholderLength must stay equal to its byte count, 1 + 2 = 3.
constexpr char kPlaceholder[] = " \xc2\xa7";  // one placeholder word
constexpr TAMR_U32 kPlaceholderLength = 3;
constexpr char kMarkedReplacement[] = "\x11/<";
constexpr TAMR_U32 kLengthsSize = 256;
constexpr TAMR_U32 kLogLevel = 5;
// Bounds of the two per-call parameters: the return buffer stays within
// what a 16-bit length can describe.
constexpr TAMR_U32 kMaxTranscriptions = 16;
constexpr TAMR_U32 kMaxDictRetLen = 0xFFFE;

// Tells hlp_Apply where a marker stands: at the very start of the sentence, at or before a unit
// (also inside an orthographically replaced one), or inside a unit replaced by a transcription.
enum class Where { kLeading, kBefore, kInsidePhonetic };
// How the current unit was found: one blank-delimited word, a region between MULTIWORD markers, or
// a word span the dictionary knows. Only the last two fall back to single words when their lookup
// fails.
enum class Kind { kSingle, kMarked, kDictionary };

// Byte offsets into Work::text, end exclusive. `found` records whether the early lookup had an
// entry; `used` is set once the word loop has taken the region, so that it is not taken twice.
struct Region {
  TAMR_U32 start, end;
  bool found, used;
};

// State of one Process call. It starts out zeroed, and the blocks it points to are released
// together by hlp_FreeWork.
struct Work {
  FeUdwl *c;
  KxHeap *heap;
  KxLog *log;
  bool logging;
  char *text;
  TAMR_U32 length;  // of text, up to its first zero byte
  MarkerT *mk;
  // `next` is the cursor into the n input markers. It only moves forward, so each input marker is
  // written out once.
  TAMR_U32 n, next;
  // curPos of the first input marker. Marker positions count from the start of the stream, text
  // offsets from the start of this sentence, and base converts between them.
  TAMR_U32 base;
  MarkerT *om;
  // `lead` is the number of output markers written before the word loop; hlp_Sort leaves them
  // where they are.
  TAMR_U32 oc, ocap, lead;
  char **strings;
  TAMR_U32 sc, scap;
  char *ot;
  TAMR_U32 olen, ocapText;
  // The text mode and language in force at the cursor. They point at literals or at strings
  // belonging to input markers and are not owned here.
  const char *tn, *lang;
  TAMR_U32 inputType;
  bool phon;
  Region *regions;
  TAMR_U32 rc;
  char *ret;
  // Largest result length offered to a lookup; the buffer `ret` has one byte more for the
  // terminator.
  TAMR_U16 retCap;
  char *lookup;
  char *copy;
  TAMR_U32 *ends;
  TAMR_U32 endsCap;
  char lengths[kLengthsSize];
  TAMR_U32 maxRet;
};

void hlp_Log(Work *w, const char *format, ...) {
  if (!w->logging) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(w->log, &tts_kx_modInfoFeUdwl, kLogLevel, 0, format, args);
  va_end(args);
}

TAMR_ERROR hlp_NoMemory(Work *w) {
  tts_kx_log_OutPublic(w->log, &tts_kx_modInfoFeUdwl, KX_UDWL_MSG_NO_MEMORY, nullptr);
  return KX_UDWL_ERR_NO_MEMORY;
}

bool hlp_Eq(const char *a, const char *b) { return a != nullptr && tts_kx_cstdlib_strcmp(a, b) == 0; }

// A position at or past the end counts as not blank, which ends the blank-skipping loops.
bool hlp_Blank(const Work *w, TAMR_U32 pos) {
  return pos < w->length && tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK, w->text, pos, w->length) != 0;
}

// Advances by at least one byte even if the UTF-8 helper makes no progress, so the scanning loops
// end on malformed text too.
TAMR_U32 hlp_NextChar(const Work *w, TAMR_U32 pos) {
  const TAMR_U32 p = tts_kx_utf8_GetNextUtf8OffsetLimit(w->text, pos, w->length);
  return p > pos ? p : pos + 1;
}

// Returns `pos` itself when a blank stands there; hlp_Words relies on this to recognise an empty
// unit.
TAMR_U32 hlp_WordEnd(const Work *w, TAMR_U32 pos) {
  while (pos < w->length && !hlp_Blank(w, pos)) pos = hlp_NextChar(w, pos);
  return pos;
}

TAMR_U32 hlp_SkipBlanks(const Work *w, TAMR_U32 pos, TAMR_U32 end) {
  while (pos < end && hlp_Blank(w, pos)) pos = hlp_NextChar(w, pos);
  return pos;
}

// Blank-separated words of a text (any bytes, blanks as in class 0).
TAMR_U32 hlp_CountWords(const char *s, TAMR_U32 n) {
  TAMR_U32 words = 0;
  bool in = false;
  for (TAMR_U32 i = 0; i < n;) {
    const bool blank = tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK, s, i, n) != 0;
    // A word is counted where a blank, or the start, is followed by a non-blank. "ab  cd " gives
    // 2, an empty or all-blank text 0.
    if (!blank && !in) ++words;
    in = !blank;
    const TAMR_U32 next = tts_kx_utf8_GetNextUtf8OffsetLimit(s, i, n);
    i = next > i ? next : i + 1;
  }
  return words;
}

// Positions before the base are clamped to 0, because the unsigned difference would otherwise wrap
// to a huge offset.
TAMR_U32 hlp_Rel(const Work *w, const MarkerT &m) { return m.curPos >= w->base ? m.curPos - w->base : 0; }

TAMR_ERROR hlp_AppendText(Work *w, const char *s, TAMR_U32 n) {
  // The extra byte is for the terminator, and the 64-bit sum cannot wrap. With a capacity of 64,
  // 60 bytes used and 10 to add, 71 exceeds 64 and the buffer grows to 64 * 2 + 10 + 16 = 154.
  if ((uint64_t)w->olen + n + 1 > w->ocapText) {
    uint64_t cap = (uint64_t)w->ocapText * 2 + n + 16;
    if (cap > 0x7FFFFFFFu) return KX_UDWL_ERR_BUFFER_TOO_SMALL;
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(w->heap, w->ot, (size_t)cap));
    if (grown == nullptr) return hlp_NoMemory(w);
    // Replaced only after a successful growth, so on failure hlp_FreeWork still has the old block.
    w->ot = grown;
    w->ocapText = (TAMR_U32)cap;
  }
  tts_kx_cstdlib_memcpy(w->ot + w->olen, s, n);
  w->olen += n;
  w->ot[w->olen] = 0;
  return 0;
}

// Appends a marker whose text position (relative to the base) is `rel`.
TAMR_ERROR hlp_Put(Work *w, const MarkerT &m, TAMR_U32 rel) {
  if (w->oc == w->ocap) {
    const TAMR_U32 cap = w->ocap * 2 + 8;
    void *grown = tts_kx_heap_Realloc(w->heap, w->om, (size_t)cap * kMarkerSize);
    if (grown == nullptr) return hlp_NoMemory(w);
    w->om = static_cast<MarkerT *>(grown);
    w->ocap = cap;
  }
  MarkerT &o = w->om[w->oc++];
  o = m;
  // Only curPos is rewritten. refPos keeps the input position, which hlp_Sort uses as its second
  // key.
  o.curPos = w->base + rel;
  return 0;
}

// A new marker at output text position `rel`; `text` (may be null) is
// copied and kept until the call ends.
TAMR_ERROR hlp_Insert(Work *w, TAMR_U32 type, TAMR_U32 rel, const char *text, TAMR_U32 length, uint64_t number) {
  // An inserted marker has refPos 0, so at an equal output position hlp_Sort puts it ahead of
  // input markers with a larger refPos.
  MarkerT m{};
  m.type = type;
  m.arg.number = number;
  if (text != nullptr) {
    if (w->sc == w->scap) {
      const TAMR_U32 cap = w->scap * 2 + 8;
      void *grown = tts_kx_heap_Realloc(w->heap, w->strings, (size_t)cap * sizeof(char *));
      if (grown == nullptr) return hlp_NoMemory(w);
      w->strings = static_cast<char **>(grown);
      w->scap = cap;
    }
    char *s = static_cast<char *>(tts_kx_heap_Alloc(w->heap, (size_t)length + 1));
    if (s == nullptr) return hlp_NoMemory(w);
    tts_kx_cstdlib_memcpy(s, text, length);
    s[length] = 0;
    // The copy is entered in the list before hlp_Put, so it is released even if the marker array
    // cannot grow.
    w->strings[w->sc++] = s;
    m.arg.str = s;
  }
  return hlp_Put(w, m, rel);
}

// A null text is written as an empty string, since the language in force may be null when it is
// restored.
TAMR_ERROR hlp_InsertText(Work *w, TAMR_U32 type, TAMR_U32 rel, const char *text) {
  return hlp_Insert(w, type, rel, text != nullptr ? text : "", text != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(text) : 0,
                    0);
}

void hlp_Apply(Work *w, const MarkerT &m, Where where) {
  switch (m.type) {
    case MARKER_SET_TN:
      if (!w->phon)
        w->tn = m.arg.str;
      else if (where != Where::kBefore)
        w->phon = false;
      break;
    case MARKER_SET_LANG:
      if (!w->phon || where == Where::kInsidePhonetic) w->lang = m.arg.str;
      break;
    case MARKER_SET_TYPE_OF_INPUT:
      // The phonetic type works as a toggle: the first such marker opens a region and the next one
      // closes it. Another input type closes the region too.
      if ((TAMR_U32)m.arg.number == KX_UDWL_INPUT_PHONETIC) {
        w->phon = !w->phon;
      } else {
        w->phon = false;
      }
      w->inputType = (TAMR_U32)m.arg.number;
      break;
    case MARKER_SET_PHON:
      w->phon = true;
      break;
    default:
      break;
  }
}

// Passes the input markers up to text position `upTo` (inclusive), at
// their position plus the current shift.
TAMR_ERROR hlp_PassUpTo(Work *w, TAMR_U32 upTo, TAMR_U32 consumed, Where where) {
  // Output written minus input consumed. After "Dr " has become "Doctor ", 7 bytes are written and
  // 3 consumed, so a marker at input position 3 goes to 3 + 4 = 7.
  const int64_t shift = (int64_t)w->olen - (int64_t)consumed;
  // Stops at the first marker beyond the limit, so the input markers are expected in order of
  // position.
  while (w->next < w->n && hlp_Rel(w, w->mk[w->next]) <= upTo) {
    const MarkerT &m = w->mk[w->next++];
    int64_t rel = (int64_t)hlp_Rel(w, m) + shift;
    if (rel < 0) rel = 0;
    hlp_Apply(w, m, where);
    TAMR_ERROR e = hlp_Put(w, m, (TAMR_U32)rel);
    if (e != 0) return e;
  }
  return 0;
}

// Tags that change how text is read. One of them inside a multiword would give its words different
// treatment, so it prevents the multiword from being used as a unit.
bool hlp_IsRegionTag(TAMR_U32 type) {
  return type == MARKER_SET_TYPE_OF_INPUT || type == MARKER_SET_TN || type == MARKER_SET_PHON;
}

// The unit text into the lookup buffer.
const char *hlp_Key(Work *w, TAMR_U32 start, TAMR_U32 end) {
  // The buffer holds maxLookupLen bytes and a terminator; callers must check the span first. Each
  // call overwrites the key returned by the one before.
  tts_kx_cstdlib_memcpy(w->lookup, w->text + start, end - start);
  w->lookup[end - start] = 0;
  return w->lookup;
}

// `length` goes in as the capacity and comes back as the result length. The result itself lands in
// w->ret, so a further match overwrites it.
TAMR_ERROR hlp_Match(Work *w, const char *key, TAMR_S32 trace, TAMR_U32 *type, TAMR_U16 *length,
                     const char **language, const char **uri) {
  *type = KX_UDWL_ENTRY_PHONETIC;
  *length = w->retCap;
  return tts_kx_udwl_MatchUdctWord(w->c->rsrc, w->c->dcteg, w->c->hDcteg, 1, key, type, w->ret, length, language, uri,
                                   trace);
}

// Marked multiword regions: every well-formed pair of MULTIWORD markers
// without internal tags, looked up once.
TAMR_ERROR hlp_MarkedRegions(Work *w) {
  bool open = false;
  TAMR_U32 start = 0;
  for (TAMR_U32 i = 0; i < w->n; ++i) {
    const MarkerT &m = w->mk[i];
    const TAMR_U32 pos = hlp_Rel(w, m);
    if (m.type == MARKER_MULTIWORD && (TAMR_U32)m.arg.number == 1) {
      // A second start tag replaces the first, so nested regions are not built: start, start, end
      // gives one region from the inner start.
      if (open)
        hlp_Log(w,
                "Warning : Ignoring multiword start tag at position %u - nested tag found at position %u, using "
                "this as start position",
                (unsigned)start, (unsigned)pos);
      open = true;
      start = pos;
    } else if (open && hlp_IsRegionTag(m.type)) {
      hlp_Log(w, "Warning : Ignoring multiword tag at position %u - contains internal tags (tn, phon)",
              (unsigned)start);
      // The region is abandoned, and its end tag will then be reported as having no start.
      open = false;
    } else if (m.type == MARKER_MULTIWORD && (TAMR_U32)m.arg.number == 0) {
      if (!open) {
        hlp_Log(w, "Warning : Ignoring multiword end tag at position %u - start position missing (or ignored)",
                (unsigned)pos);
        continue;
      }
      open = false;
      TAMR_U32 end = pos < w->length ? pos : w->length;
      // Only a region reaching the end of the text loses its trailing blanks; elsewhere the end
      // stays where the marker put it.
      if (end == w->length)
        while (end > start && hlp_Blank(w, end - 1)) --end;
      if (end <= start || start >= w->length) continue;
      // A region of exactly maxLookupLen bytes is skipped too, the same limit that hlp_Words
      // applies to single words.
      if (end - start >= w->c->maxLookupLen) {
        hlp_Log(w, "MW lookup len %u  exceeds maxLookupLen %u - skipping", (unsigned)(end - start),
                (unsigned)w->c->maxLookupLen);
        continue;
      }
      // Each region uses up an end marker of its own, so the array sized by the marker count
      // cannot overflow.
      Region &r = w->regions[w->rc++];
      r = Region{start, end, false, false};
      TAMR_U32 type = 0;
      TAMR_U16 length = 0;
      const char *language = nullptr;
      const char *uri = nullptr;
      // Only whether an entry exists is kept here. hlp_Words looks the unit up again when it
      // reaches it, because w->ret is reused in between.
      TAMR_ERROR e = hlp_Match(w, hlp_Key(w, start, end), 0, &type, &length, &language, &uri);
      if (e == 0 && length != 0) r.found = true;
      else if ((TAMR_S32)e < 0 && (e & 0x1fffu) == KX_ERR_NO_MEMORY) return e;
    }
  }
  if (open) hlp_Log(w, "Warning : Ignoring multiword tag at position %u - no closing tag", (unsigned)start);
  return 0;
}

// Finds an unused region covering `pos` that began no earlier than `from`, the end of the last
// unit. A region that started inside text already consumed is thereby passed over.
Region *hlp_RegionAt(Work *w, TAMR_U32 from, TAMR_U32 pos) {
  for (TAMR_U32 i = 0; i < w->rc; ++i) {
    Region &r = w->regions[i];
    if (!r.used && r.start >= from && r.start <= pos && r.end > pos) return &r;
  }
  return nullptr;
}

// Lets the blank-skipping in hlp_Words halt at a region whose first character is itself a blank,
// so that this blank becomes part of the unit.
bool hlp_RegionStartsAt(const Work *w, TAMR_U32 pos) {
  for (TAMR_U32 i = 0; i < w->rc; ++i)
    if (!w->regions[i].used && w->regions[i].start == pos) return true;
  return false;
}

// Whether the lengths answer lists `count` (" 2 3 " form).
bool hlp_HasCount(const char *lengths, TAMR_U32 count) {
  char digits[16];
  // The count is searched with a blank on both sides, so that 2 is not found in " 12 ". Blank, up
  // to ten digits, blank and terminator need 13 of the 16 bytes.
  digits[0] = ' ';
  tts_kx_WZ_utoa(count, digits + 1, 10);
  tts_kx_cstdlib_strcat(digits, " ");
  return tts_kx_cstdlib_strstr(lengths, digits) != nullptr;
}

// Only positions strictly inside the span count. A tag at its first byte already applies to the
// whole span, and one at its end belongs to what follows. A marked region with an entry of its own
// takes precedence over a dictionary span running into it.
bool hlp_SpanBlocked(const Work *w, TAMR_U32 start, TAMR_U32 end) {
  for (TAMR_U32 i = 0; i < w->n; ++i) {
    const TAMR_U32 p = hlp_Rel(w, w->mk[i]);
    if (p > start && p < end && hlp_IsRegionTag(w->mk[i].type)) return true;
  }
  for (TAMR_U32 i = 0; i < w->rc; ++i)
    if (w->regions[i].found && w->regions[i].start > start && w->regions[i].start < end) return true;
  return false;
}

// A dictionary multiword starting at `pos`: its end, or 0.
TAMR_ERROR hlp_DictionaryMultiword(Work *w, TAMR_U32 pos, TAMR_U32 firstEnd, TAMR_U32 *end) {
  *end = 0;
  FeUdwl *c = w->c;
  if (firstEnd - pos >= c->maxLookupLen) return 0;
  const char *first = hlp_Key(w, pos, firstEnd);
  // Goes in as the capacity, leaving one byte of the buffer for the terminator set below.
  TAMR_U16 length = kLengthsSize - 1, largest = 0;
  const TAMR_U32 type = KX_UDWL_ENTRY_PHONETIC;
  w->lengths[0] = 0;
  TAMR_ERROR e = tts_kx_udwl_LookupMultiWordLengths(c->rsrc, c->dcteg, c->hDcteg, first, &type, w->lengths, &length,
                                                    &largest);
  if (e != 0 && (e & 0x1fffu) == KX_ERR_NO_MEMORY) return e;
  if (e != 0) largest = 0;
  // Ends the answer at the returned length, clamped to the buffer, so that hlp_HasCount searches a
  // proper string.
  w->lengths[length < kLengthsSize ? length : kLengthsSize - 1] = 0;
  hlp_Log(w, largest >= 2 ? "lookup UMW: start word '%s': found" : "lookup UMW: start word '%s': not found", first);
  if (largest < 2) return 0;
  // Word ends, bounded by the longest span that may be looked up.
  TAMR_U32 words = 0;
  // Collects the end offset of each word. For "New York City Hall" with a largest length of 3 the
  // ends are 3, 8 and 13. Collecting stops early when the span would exceed the lookup buffer.
  for (TAMR_U32 at = pos; words < largest && words < w->endsCap;) {
    at = hlp_SkipBlanks(w, at, w->length);
    if (at >= w->length) break;
    at = hlp_WordEnd(w, at);
    if (at - pos > c->maxLookupLen) break;
    w->ends[words++] = at;
  }
  // Tries the longest span first, so a longer entry wins over a shorter one with the same
  // beginning: "New York City" up to 13 before "New York" up to 8.
  for (TAMR_U32 k = words; k >= 2; --k) {
    const TAMR_U32 spanEnd = w->ends[k - 1];
    if (!hlp_HasCount(w->lengths, k) || hlp_SpanBlocked(w, pos, spanEnd)) continue;
    const char *key = hlp_Key(w, pos, spanEnd);
    const char *lang = w->lang;
    tts_kx_log_OutTraceTuningData(w->log, KX_UDWL_TRACE_MULTIWORD, "%s%s %s%s %s%s", "BEG", "", "IN", key, "LANG",
                                  lang != nullptr ? lang : "");
    TAMR_U32 t = 0;
    TAMR_U16 len = 0;
    const char *language = nullptr;
    const char *uri = nullptr;
    // This match only confirms that the span has an entry; the caller repeats it to get the
    // replacement. A failure other than lack of memory moves on to the next shorter span.
    e = hlp_Match(w, key, 2, &t, &len, &language, &uri);
    tts_kx_log_OutTraceTuningData(w->log, KX_UDWL_TRACE_MULTIWORD, "%s%s %s%u %s%d %s%s %s%s", "END", "", "RETC",
                                  (unsigned)e, "TYPE", (int)t, "OUT", e == 0 ? w->ret : "", "LANG",
                                  language != nullptr ? language : "");
    if (e == 0) {
      hlp_Log(w, "lookup UMW: '%s': found", key);
      hlp_Log(w, "SET UMW %u %u", (unsigned)pos, (unsigned)spanEnd);
      *end = spanEnd;
      return 0;
    }
    if ((e & 0x1fffu) == KX_ERR_NO_MEMORY) return e;
  }
  hlp_Log(w, "lookup UMW: no UMW found");
  return 0;
}

bool hlp_FinalPunctuation(char ch) { return ch == ':' || ch == ';' || ch == ',' || ch == ')'; }

// The markers inside a replaced unit, at `rel` each.
template <typename Position>
TAMR_ERROR hlp_PassInside(Work *w, TAMR_U32 end, Where where, Position position) {
  // Takes markers strictly before the end of the unit; one exactly at the end waits for the next
  // unit. The state is updated before the marker is placed, so that closing markers written
  // afterwards restore the values in force behind the unit.
  while (w->next < w->n && hlp_Rel(w, w->mk[w->next]) < end) {
    const MarkerT &m = w->mk[w->next++];
    hlp_Apply(w, m, where);
    TAMR_ERROR e = hlp_Put(w, m, position(m));
    if (e != 0) return e;
  }
  return 0;
}

// Phonetic entry: the unit's text (with '-' for '_' and for the blanks it
// joins), SET_PHON, the placeholder words and the closing SET_TN.
TAMR_ERROR hlp_Phonetic(Work *w, TAMR_U32 start, TAMR_U32 end, Kind kind, TAMR_U16 retLen, const char *entryLang) {
  const TAMR_U32 outStart = w->olen;
  const char *t = w->ret;
  // Several transcriptions may be returned, divided by a separator. Only the first decides the
  // word count, while the whole string goes into the SET_PHON marker.
  TAMR_U32 firstLen = 0;
  while (firstLen < retLen && t[firstLen] != KX_DCTEG_TRANSCRIPTION_SEPARATOR) ++firstLen;
  TAMR_U32 ulen = end - start;
  tts_kx_cstdlib_memcpy(w->copy, w->text + start, ulen);
  TAMR_U32 dummies = 0;
  bool joined = false;
  if (kind == Kind::kSingle) {
    // For a single word, each word separator inside the first transcription calls for one
    // placeholder. "a#b" has its '#' at index 1 with a symbol after it and gives one; separators
    // at either edge divide nothing and are not counted.
    for (TAMR_U32 i = 1; i + 1 < retLen; ++i) {
      if (t[i] == KX_DCTEG_TRANSCRIPTION_SEPARATOR) break;
      if ((t[i] == '#' || t[i] == '_') && t[i + 1] != KX_DCTEG_TRANSCRIPTION_SEPARATOR) ++dummies;
    }
  } else {
    const TAMR_U32 ortho = hlp_CountWords(w->copy, ulen);
    TAMR_U16 s = 0, e = 0;
    const TAMR_U32 phonetic = (TAMR_U32)tts_kx_utf8_countNbrOfPhonWords(t, (TAMR_U16)firstLen, &s, &e);
    if (phonetic > ortho) {
      // The transcription has more words than the text, so placeholders make up the difference: 3
      // phonetic against 2 orthographic words adds one.
      dummies = phonetic - ortho;
      hlp_Log(w, "TYPE1 modification : insert %u dummy words (%u orthographic words, %u phonetic words)",
              (unsigned)dummies, (unsigned)ortho, (unsigned)phonetic);
    } else if (phonetic < ortho && phonetic >= 1) {
      hlp_Log(w, "TYPE2 modification : hyphenate words (%u orthographic words, %u phonetic words)", (unsigned)ortho,
              (unsigned)phonetic);
      // From the end backwards, each blank run between two words becomes
      // one '-' until the counts match.
      TAMR_U32 words = ortho;
      TAMR_U32 i = ulen;
      // Example with two phonetic words for "a b  c": the last blank run covers offsets 3 to 5,
      // offset 3 becomes '-', the "c" moves from 5 to 4, and the result is "a b-c" with its length
      // down from 6 to 5. The search then goes on to the left of the hyphen.
      while (words > phonetic && i > 0) {
        while (i > 0 && (w->copy[i - 1] != ' ' && w->copy[i - 1] != '\t' && w->copy[i - 1] != '\n' &&
                         w->copy[i - 1] != '\r'))
          --i;
        TAMR_U32 runEnd = i;
        while (i > 0 && (w->copy[i - 1] == ' ' || w->copy[i - 1] == '\t' || w->copy[i - 1] == '\n' ||
                         w->copy[i - 1] == '\r'))
          --i;
        // No word is left in front of this point to join with, so the loop ends even if the counts
        // still differ.
        if (i == 0) break;
        w->copy[i] = '-';
        tts_kx_cstdlib_memmove(w->copy + i + 1, w->copy + runEnd, ulen - runEnd);
        ulen -= runEnd - i - 1;
        --words;
      }
      joined = true;
      w->copy[ulen] = 0;
      hlp_Log(w, "TYPE2 modification : now \"%s\"", w->copy);
    }
  }
  for (TAMR_U32 i = 0; i < ulen; ++i)
    if (w->copy[i] == '_') w->copy[i] = '-';
  // One closing punctuation mark is held back and written after the placeholders and closing
  // markers, which keeps it outside the transcribed stretch. For "word," the closing markers stand
  // between "word" and the comma.
  const TAMR_U32 punct = ulen > 0 && hlp_FinalPunctuation(w->copy[ulen - 1]) ? 1 : 0;
  TAMR_ERROR e = 0;
  if (entryLang != nullptr) e = hlp_InsertText(w, MARKER_SET_LANG, outStart, entryLang);
  if (e == 0) e = hlp_Insert(w, MARKER_SET_PHON, outStart, t, retLen, 0);
  if (e == 0) e = hlp_AppendText(w, w->copy, ulen - punct);
  for (TAMR_U32 i = 0; e == 0 && i < dummies; ++i) e = hlp_AppendText(w, kPlaceholder, kPlaceholderLength);
  const TAMR_U32 phonEnd = w->olen;
  if (e == 0) {
    const int64_t shift = (int64_t)outStart - (int64_t)start;
    // Tag and language changes inside the unit move to its end, so that they do not cut the
    // transcription short. After hyphenation the old offsets no longer fit, and the other markers
    // go to the start; otherwise they keep their offset, limited to the end.
    e = hlp_PassInside(w, end, Where::kInsidePhonetic, [&](const MarkerT &m) -> TAMR_U32 {
      if (m.type == MARKER_SET_TN || m.type == MARKER_SET_LANG) return phonEnd;
      if (joined) return outStart;
      const int64_t p = (int64_t)hlp_Rel(w, m) + shift;
      return p > (int64_t)phonEnd ? phonEnd : (TAMR_U32)p;
    });
  }
  if (joined)
    for (TAMR_U32 i = 0; i < w->oc; ++i)
      if (w->om[i].curPos > w->base + outStart && w->om[i].curPos < w->base + phonEnd &&
          w->om[i].type != MARKER_SET_TN && w->om[i].type != MARKER_SET_LANG) {
        hlp_Log(w, "realign Markers in midword postions to start of word Mrk[%u].posCur from %u to %u", (unsigned)i,
                (unsigned)w->om[i].curPos, (unsigned)(w->base + outStart));
        w->om[i].curPos = w->base + outStart;
      }
  // Ends the transcription by restating the text mode in force. It has to follow hlp_PassInside,
  // which may have changed w->tn. At the end of the text nothing follows, and the marker is left
  // out.
  if (e == 0 && end < w->length) e = hlp_InsertText(w, MARKER_SET_TN, phonEnd, w->tn);
  if (e == 0 && entryLang != nullptr) e = hlp_InsertText(w, MARKER_SET_LANG, phonEnd, w->lang);
  if (e == 0 && punct != 0) e = hlp_AppendText(w, w->copy + ulen - 1, 1);
  return e;
}

// Orthographic entry: the replacement instead of the unit, enclosed in
// SET_TYPE_OF_INPUT 60 when it is marked.
TAMR_ERROR hlp_Orthographic(Work *w, TAMR_U32 start, TAMR_U32 end, Kind kind, TAMR_U16 retLen,
                            const char *entryLang) {
  const TAMR_U32 outStart = w->olen;
  const char *r = w->ret;
  TAMR_U32 rl = retLen;
  // At least 6 bytes are required so that the opening and the closing mark of 3 bytes each cannot
  // overlap.
  const bool marked = rl >= 6 && tts_kx_cstdlib_memcmp(r, kMarkedReplacement, 3) == 0 &&
                      tts_kx_cstdlib_memcmp(r + rl - 3, kMarkedReplacement, 3) == 0;
  if (marked) {
    r += 3;
    rl -= 6;
    // Cuts off the closing mark. With retLen 10 the text occupies offsets 3 to 6, so the
    // terminator goes to 7 and rl is 4.
    w->ret[retLen - 3] = 0;
    hlp_Log(w, "transformed lookup = \"%s\"", r);
  }
  TAMR_ERROR e = 0;
  if (entryLang != nullptr) e = hlp_InsertText(w, MARKER_SET_LANG, outStart, entryLang);
  const TAMR_U32 ulen = end - start;
  bool toStart = false;
  // A replacement of maxRet bytes or more is not used; the unit's own text is written instead.
  if (rl < w->maxRet) {
    const TAMR_U32 uw = hlp_CountWords(w->text + start, ulen);
    const TAMR_U32 rw = hlp_CountWords(r, rl);
    // Inner marker offsets keep a meaning only when one word stands for one word. "Dr" to "Doctor"
    // keeps them, whereas "NY" to "New York" has 1 against 2 words and gathers the markers at the
    // start of the replacement.
    if (uw != rw || kind != Kind::kSingle) {
      hlp_Log(w, "mismatch in number of words lookup(%u) returned(%u)", (unsigned)uw, (unsigned)rw);
      toStart = true;
    }
    if (e == 0 && marked) e = hlp_Insert(w, MARKER_SET_TYPE_OF_INPUT, outStart, nullptr, 0, KX_UDWL_INPUT_MARKED);
    if (e == 0) e = hlp_AppendText(w, r, rl);
    // Restores the input type in force in front of the unit, as the inner markers have not been
    // applied yet.
    if (e == 0 && marked) e = hlp_Insert(w, MARKER_SET_TYPE_OF_INPUT, w->olen, nullptr, 0, w->inputType);
  } else if (e == 0) {
    e = hlp_AppendText(w, w->text + start, ulen);
  }
  const TAMR_U32 outEnd = w->olen;
  if (e == 0) {
    const int64_t shift = (int64_t)outStart - (int64_t)start;
    e = hlp_PassInside(w, end, Where::kBefore, [&](const MarkerT &m) -> TAMR_U32 {
      if (toStart) return outStart;
      const int64_t p = (int64_t)hlp_Rel(w, m) + shift;
      return p > (int64_t)outEnd ? outEnd : (TAMR_U32)p;
    });
  }
  // Written after the inner markers were applied, so it returns to the language valid behind the
  // unit and not necessarily the one before it.
  if (e == 0 && entryLang != nullptr) e = hlp_InsertText(w, MARKER_SET_LANG, outEnd, w->lang);
  return e;
}

void hlp_LogMarkers(Work *w, const char *title, const MarkerT *m, TAMR_U32 count) {
  if (!w->logging) return;
  hlp_Log(w, "%s", title);
  for (TAMR_U32 i = 0; i < count; ++i) {
    if (m[i].type == MARKER_SYNC)
      hlp_Log(w, "Marker [type=SYNC] Ref (%u,%u) Cur(%u,%u)", (unsigned)m[i].refPos, (unsigned)m[i].refLen,
              (unsigned)m[i].curPos, (unsigned)m[i].curLen);
    else
      hlp_Log(w, "Marker [type=%5u] Ref (%u,%u) Cur(%u,%u)", (unsigned)m[i].type, (unsigned)m[i].refPos,
              (unsigned)m[i].refLen, (unsigned)m[i].curPos, (unsigned)m[i].curLen);
  }
}

// The word loop.
TAMR_ERROR hlp_Words(Work *w) {
  FeUdwl *c = w->c;
  // `pos` is the input cursor, `prevEnd` the end of the last finished unit, and below
  // `singleUntil` only single words are tried.
  TAMR_U32 pos = 0, prevEnd = 0, singleUntil = 0;
  TAMR_ERROR e = 0;
  while (e == 0) {
    const TAMR_U32 ws = pos;
    // Blanks are copied as they are. The test for a region start applies only after the first
    // blank, so each pass moves forward.
    while (pos < w->length && hlp_Blank(w, pos) && !(pos > ws && hlp_RegionStartsAt(w, pos)))
      pos = hlp_NextChar(w, pos);
    if (pos > ws && (e = hlp_AppendText(w, w->text + ws, pos - ws)) != 0) break;
    if (pos >= w->length) break;
    Kind kind = Kind::kSingle;
    TAMR_U32 end = hlp_WordEnd(w, pos);
    bool lookUp = true;
    // A marked region has priority over a dictionary multiword. The unit runs from `pos`, not from
    // the region's start, since blanks before `pos` are already written.
    Region *region = pos >= singleUntil ? hlp_RegionAt(w, prevEnd, pos) : nullptr;
    if (region != nullptr) {
      region->used = true;
      hlp_Log(w, "SET MW %u %u", (unsigned)region->start, (unsigned)region->end);
      kind = Kind::kMarked;
      end = region->end;
    } else if (pos >= singleUntil) {
      TAMR_U32 spanEnd = 0;
      if ((e = hlp_DictionaryMultiword(w, pos, end, &spanEnd)) != 0) break;
      if (spanEnd != 0) {
        kind = Kind::kDictionary;
        end = spanEnd;
      }
    }
    if (end <= pos) {
      // A region start among blanks that is not taken here: the blank
      // goes on as text.
      const TAMR_U32 next = hlp_NextChar(w, pos);
      if ((e = hlp_AppendText(w, w->text + pos, next - pos)) != 0) break;
      pos = next;
      continue;
    }
    if (kind == Kind::kSingle && end - pos >= c->maxLookupLen) lookUp = false;
    // Markers up to the start of the unit must be applied before the next test, because they may
    // switch spelling or phonetic input on right here.
    if ((e = hlp_PassUpTo(w, pos, pos, Where::kBefore)) != 0) break;
    if (hlp_Eq(w->tn, "spell") || w->phon) lookUp = false;
    TAMR_U32 type = 0;
    TAMR_U16 retLen = 0;
    const char *uri = nullptr;
    const char *entryLang = nullptr;
    TAMR_ERROR found = KX_UDWL_ERR_NOT_FOUND;
    if (lookUp) {
      const char *key = hlp_Key(w, pos, end);
      hlp_Log(w, "lookup = \"%s\"", key);
      const size_t ll = w->lang != nullptr ? tts_kx_cstdlib_strlen(w->lang) : 0;
      // Only language codes of 3 characters, or of 7 containing "_lid", are handed to the lookup.
      // With the terminator the longer form takes 8 bytes, exactly KX_UDWL_LANGUAGE_SIZE.
      if (ll == 3 || (ll == 7 && tts_kx_cstdlib_strstr(w->lang, "_lid") != nullptr)) {
        tts_kx_cstdlib_memcpy(c->language, w->lang, ll + 1);
        entryLang = c->language;
      }
      found = hlp_Match(w, key, 1, &type, &retLen, &entryLang, &uri);
      // Lack of memory ends the sentence; other lookup errors are treated as an entry not found.
      if ((found & 0x1fffu) == KX_ERR_NO_MEMORY) {
        e = found;
        break;
      }
    }
    if (found != 0) {
      // The position stays the same and only `singleUntil` moves, so the next round looks up the
      // first word alone. Markers already passed are not repeated, because their cursor has moved
      // on. A unit for which lookup is off is copied whole instead.
      if (lookUp && kind != Kind::kSingle) {
        // The multiword is taken again word by word.
        singleUntil = end;
        continue;
      }
      // Copying unchanged text leaves the shift as it was, so markers inside this unit can wait
      // for the next hlp_PassUpTo and still land correctly.
      if ((e = hlp_AppendText(w, w->text + pos, end - pos)) != 0) break;
      pos = prevEnd = end;
      continue;
    }
    // An empty result, or one that fills the buffer and may be cut, is not used; the original text
    // goes out instead.
    if (retLen == 0 || retLen >= w->retCap) {
      hlp_Log(w,
              "Warning : Found user dictionary entries are ignored as return buffer too small; consider increasing "
              "value with parameter ZMIT_PARAMC_UDCTMAXDICTRETLEN");
      if ((e = hlp_AppendText(w, w->text + pos, end - pos)) != 0) break;
      pos = prevEnd = end;
      continue;
    }
    tts_kx_log_OutEvent(w->log, KX_UDWL_EVENT_URI, "%s%s", "URI", uri != nullptr ? uri : "");
    hlp_Log(w, "return string = \"%s\"", w->ret);
    const TAMR_U32 outStart = w->olen;
    if (type == KX_UDWL_ENTRY_ORTHOGRAPHIC)
      e = hlp_Orthographic(w, pos, end, kind, retLen, entryLang);
    else
      e = hlp_Phonetic(w, pos, end, kind, retLen, entryLang);
    if (e != 0) break;
    tts_kx_log_OutTraceTuningData(w->log, KX_UDWL_TRACE_REPLACED, "%s%d %s%d %s%s", "POSREF",
                                  (int)(w->base + outStart), "LENREF", (int)(w->olen - outStart), "TYPE",
                                  type == KX_UDWL_ENTRY_ORTHOGRAPHIC ? "O" : "P");
    pos = prevEnd = end;
  }
  return e;
}

// Insertion sort (the markers are nearly in order) by output position,
// then input position, keeping the order of equal keys.
void hlp_Sort(MarkerT *m, TAMR_U32 from, TAMR_U32 count) {
  // Starts behind the leading markers, which therefore stay first even when something is inserted
  // at position 0. The strict comparisons below keep SET_LANG ahead of a SET_PHON inserted after
  // it at the same place.
  for (TAMR_U32 i = from + 1; i < count; ++i) {
    const MarkerT x = m[i];
    TAMR_U32 j = i;
    while (j > from && (m[j - 1].curPos > x.curPos || (m[j - 1].curPos == x.curPos && m[j - 1].refPos > x.refPos))) {
      m[j] = m[j - 1];
      --j;
    }
    m[j] = x;
  }
}

void hlp_FreeWork(Work *w) {
  for (TAMR_U32 i = 0; i < w->sc; ++i) tts_kx_heap_Free(w->heap, w->strings[i]);
  void *blocks[] = {w->strings, w->text, w->mk, w->om, w->ot, w->regions, w->ret, w->lookup, w->copy, w->ends};
  for (void *b : blocks) tts_kx_heap_Free(w->heap, b);
}

// Used when markers arrive without text. Only whole marker records are forwarded and consumed; the
// bytes of an incomplete one stay in the input stream.
TAMR_ERROR hlp_PassMarkers(FeUdwl *c, TAMR_U32 ended) {
  void *data = nullptr;
  TAMR_U32 bytes = 0;
  TAMR_ERROR e = c->ss->ReadDirectStart(c->inMarkers, &data, &bytes);
  const TAMR_U32 whole = bytes - bytes % kMarkerSize;
  if (e == 0 && whole != 0) e = c->ss->Write(c->outMarkers, data, whole);
  if (e == 0) e = c->ss->ReadDirectEnd(c->inMarkers, whole);
  if (e != 0) return e;
  KxLog *log = c->rsrc->pLog;
  if (tts_kx_log_HasTraceTuningDataSubscriber(log))
    tts_kx_log_OutTraceTuningDataBinary(log, KX_UDWL_TRACE_INPUT, nullptr, KX_CONTENT_TYPE_MARKERS, data, whole);
  (void)ended;
  return 0;
}

TAMR_ERROR hlp_Sentence(FeUdwl *c, TAMR_U32 textBytes) {
  Work w{};
  w.c = c;
  w.heap = c->rsrc->pHeap;
  w.log = c->rsrc->pLog;
  w.logging = tts_kx_log_GetLogLevel(w.log) >= kLogLevel;
  // Defaults until a leading marker says otherwise; nothing is carried over from the sentence
  // before.
  w.tn = "normal";
  w.lang = "normal";
  w.inputType = KX_UDWL_INPUT_DEFAULT;
  KxParamc *store = c->rsrc->pParamc;
  TAMR_U32 transcriptions = 1, maxRet = 512;
  if (tts_kx_paramc_ParamGetUInt(store, "numberoutputtranscriptions", &transcriptions) != 0 || transcriptions == 0)
    transcriptions = 1;
  if (tts_kx_paramc_ParamGetUInt(store, "udctmaxdictretlen", &maxRet) != 0) maxRet = 512;
  if (transcriptions > kMaxTranscriptions) transcriptions = kMaxTranscriptions;
  if (maxRet > kMaxDictRetLen) maxRet = kMaxDictRetLen;
  w.maxRet = maxRet;

  tts_kx_log_OutTraceTuningData(w.log, KX_UDWL_TRACE_PROCESS, "%s%s", "BEG", "");
  void *data = nullptr;
  TAMR_U32 bytes = 0;
  TAMR_ERROR e = c->ss->ReadDirectStart(c->inText, &data, &bytes);
  if (e != 0) return e;
  w.text = static_cast<char *>(tts_kx_heap_Alloc(w.heap, (size_t)bytes + 1));
  if (w.text == nullptr) return hlp_NoMemory(&w);
  tts_kx_cstdlib_memcpy(w.text, data, bytes);
  w.text[bytes] = 0;
  // Word processing ends at the first zero byte. Bytes behind it are appended unchanged at the
  // end.
  w.length = (TAMR_U32)tts_kx_cstdlib_strlen(w.text);
  (void)textBytes;
  // The text stream can be released here because all further work uses the private copy. The
  // marker data is read in place and released at the end.
  if ((e = c->ss->ReadDirectEnd(c->inText, bytes)) != 0) {
    hlp_FreeWork(&w);
    return e;
  }
  void *mdata = nullptr;
  TAMR_U32 mbytes = 0;
  if ((e = c->ss->ReadDirectStart(c->inMarkers, &mdata, &mbytes)) != 0) {
    hlp_FreeWork(&w);
    return e;
  }
  mbytes -= mbytes % kMarkerSize;
  const MarkerT *in = static_cast<const MarkerT *>(mdata);
  const TAMR_U32 count = mbytes / kMarkerSize;
  if (tts_kx_log_HasTraceTuningDataSubscriber(w.log)) {
    tts_kx_log_OutTraceTuningDataBinary(w.log, KX_UDWL_TRACE_INPUT, nullptr, kText, w.text, w.length);
    tts_kx_log_OutTraceTuningDataBinary(w.log, KX_UDWL_TRACE_INPUT, nullptr, KX_CONTENT_TYPE_MARKERS, mdata, mbytes);
  }
  const bool active = c->dcteg != nullptr && c->dcteg->IsDictActive != nullptr && c->dcteg->IsDictActive(c->hDcteg);
  // Without an active dictionary, text and markers go through unchanged, including the text behind
  // a zero byte.
  if (!active) {
    e = bytes != 0 ? c->ss->Write(c->outText, w.text, bytes) : 0;
    if (e == 0 && mbytes != 0) e = c->ss->Write(c->outMarkers, mdata, mbytes);
    if (e == 0) e = c->ss->ReadDirectEnd(c->inMarkers, mbytes);
    hlp_FreeWork(&w);
    return e;
  }

  // Room for each transcription with one separator, and a final terminator. One transcription of
  // at most 512 bytes gives 1 * 513 + 1 = 514, hence a capacity of 513.
  const uint64_t retSize = (uint64_t)transcriptions * (maxRet + 1) + 1;
  const TAMR_U32 copyBase = w.length > maxRet ? w.length : maxRet;
  const uint64_t copySize = ((uint64_t)copyBase + 1) * transcriptions + 1;
  // Lengths are 16 bits wide, so larger settings are cut: 16 transcriptions of 512 bytes still fit
  // with 8208, while 16 of 65534 are limited to 65535.
  w.retCap = (TAMR_U16)(retSize - 1 > 0xFFFFu ? 0xFFFFu : retSize - 1);
  w.ret = static_cast<char *>(tts_kx_heap_Calloc(w.heap, (size_t)w.retCap + 1, 1));
  w.lookup = static_cast<char *>(tts_kx_heap_Alloc(w.heap, (size_t)c->maxLookupLen + 1));
  w.copy = static_cast<char *>(tts_kx_heap_Alloc(w.heap, (size_t)copySize));
  // Each further word needs a byte and a blank before it, so a span of 10 bytes holds at most 5
  // words and the 7 slots suffice.
  w.endsCap = c->maxLookupLen / 2 + 2;
  w.ends = tts_kx_heap_New<TAMR_U32>(w.heap, w.endsCap);
  w.n = count;
  w.mk = count != 0 ? tts_kx_heap_New<MarkerT>(w.heap, count) : nullptr;
  w.regions = count != 0 ? tts_kx_heap_New<Region>(w.heap, count) : nullptr;
  w.ocap = count + 8;
  w.om = tts_kx_heap_New<MarkerT>(w.heap, w.ocap);
  w.ocapText = w.length + 64;
  w.ot = static_cast<char *>(tts_kx_heap_Alloc(w.heap, w.ocapText));
  if (w.ret == nullptr || w.lookup == nullptr || w.copy == nullptr || w.ends == nullptr || w.om == nullptr ||
      w.ot == nullptr || (count != 0 && (w.mk == nullptr || w.regions == nullptr))) {
    // hlp_NoMemory uses only the log, which hlp_FreeWork does not release, so this order works.
    hlp_FreeWork(&w);
    return hlp_NoMemory(&w);
  }
  w.ot[0] = 0;
  if (count != 0) tts_kx_cstdlib_memcpy(w.mk, in, (size_t)mbytes);
  hlp_LogMarkers(&w, "Markers IN", w.mk, count);
  // Replacements can change the length of a word, so WORD markers go out with length 0 and no
  // outdated value.
  for (TAMR_U32 i = 0; i < count; ++i)
    if (w.mk[i].type == MARKER_WORD) w.mk[i].curLen = 0;
  TAMR_U32 inserted = 0;
  if (c->depes != nullptr && c->depes->pfGetcbInsMrk != nullptr) c->depes->pfGetcbInsMrk(c->hDepes, &inserted, 0);
  w.base = count != 0 ? w.mk[0].curPos : 0;

  // Leading markers.
  while (w.next < count && w.mk[w.next].curPos == w.base) {
    const MarkerT &m = w.mk[w.next++];
    hlp_Apply(&w, m, Where::kLeading);
    if ((e = hlp_Put(&w, m, 0)) != 0) break;
  }
  w.lead = w.oc;
  // Must run before the word loop, which takes its units from the regions. It scans the markers
  // from the beginning, so a MULTIWORD tag among the leading ones counts too.
  if (e == 0) e = hlp_MarkedRegions(&w);
  if (e == 0) e = hlp_Words(&w);
  // Passes the remaining markers, counting w.length as consumed. This has to come before the bytes
  // behind a zero byte are appended, since those would enlarge the shift.
  if (e == 0) e = hlp_PassUpTo(&w, 0xFFFFFFFFu, w.length, Where::kBefore);
  if (e == 0 && bytes > w.length) e = hlp_AppendText(&w, w.text + w.length, bytes - w.length);
  // Growth of the whole sentence in bytes: "Dr Smith" turned into "Doctor Smith" gives 12 - 8 = 4.
  // It is negative when the text shrinks, hence the signed type.
  const int64_t shift = (int64_t)w.olen - (int64_t)bytes;
  if (e == 0) {
    // The first marker's length takes up the total growth. This is done before sorting, though a
    // leading marker would keep its place anyway.
    if (w.oc != 0) w.om[0].curLen = (TAMR_U32)((int64_t)w.om[0].curLen + shift);
    hlp_Sort(w.om, w.lead, w.oc);
    hlp_LogMarkers(&w, "New Markers OUT", w.om, w.oc);
    if (w.olen != 0) e = c->ss->Write(c->outText, w.ot, w.olen);
    if (e == 0 && tts_kx_log_HasTraceTuningDataSubscriber(w.log))
      tts_kx_log_OutTraceTuningDataBinary(w.log, KX_UDWL_TRACE_OUTPUT, nullptr, kText, w.ot, w.olen);
    if (e == 0 && w.oc != 0) e = c->ss->Write(c->outMarkers, w.om, w.oc * kMarkerSize);
    if (e == 0 && tts_kx_log_HasTraceTuningDataSubscriber(w.log))
      tts_kx_log_OutTraceTuningDataBinary(w.log, KX_UDWL_TRACE_OUTPUT, "PTRARRAY", KX_CONTENT_TYPE_MARKERS, w.om,
                                          w.oc * kMarkerSize);
  }
  if (e == 0) e = c->ss->ReadDirectEnd(c->inMarkers, mbytes);
  // The count read at the start is written back with this sentence's growth added, only after the
  // output was written without error.
  if (e == 0 && c->depes != nullptr && c->depes->pfSetcbInsMrk != nullptr)
    e = c->depes->pfSetcbInsMrk(c->hDepes, (TAMR_U32)((int64_t)inserted + shift), 0);
  hlp_FreeWork(&w);
  return e;
}

}  // namespace

// Handles the calls without text itself and hands the others to hlp_Sentence. The result is preset
// to full, and only the wait for more input changes it.
TAMR_ERROR tts_kx_fe_udwl_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  TAMR_ERROR e = 0;
  FeUdwl *c = fe_udwl_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  if (result == nullptr) return KX_UDWL_ERR_INVALID_ARG;
  // Without open input streams there is nothing to do, and the call succeeds.
  if (c->inText.pHandleData == nullptr || c->inMarkers.pHandleData == nullptr) return 0;
  TAMR_U32 textBytes = 0, markerBytes = 0, textEnded = 0, markersEnded = 0;
  e = c->ss->GetRemaining(c->inText, &textBytes, &textEnded);
  if (e == 0) e = c->ss->GetRemaining(c->inMarkers, &markerBytes, &markersEnded);
  if (e != 0) return e;
  KxLog *log = c->rsrc->pLog;
  // The input counts as ended only when the text and the marker stream have both ended.
  const TAMR_U32 ended = textEnded != 0 && markersEnded != 0;
  if (textBytes == 0) {
    if (markerBytes >= kMarkerSize) {
      if ((e = hlp_PassMarkers(c, ended)) != 0) return e;
    } else if (ended == 0) {
      // More input is requested only when the pipeline mode parameter is missing or empty; with a
      // mode set, the result stays full.
      const char *mode = nullptr;
      if (tts_kx_paramc_ParamGetStr(c->rsrc->pParamc, "clcpppipelinemode", &mode) != 0 || mode == nullptr ||
          mode[0] == 0)
        *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
      return 0;
    }
    if (tts_kx_log_HasTraceTuningDataSubscriber(log))
      tts_kx_log_OutTraceTuningDataBinary(log, KX_UDWL_TRACE_INPUT, nullptr, kText, "", 0);
    // The output streams are closed only on a call that finds no text left. After a last sentence
    // with text, it takes one more call to close them.
    if (ended != 0) e = tts_kx_synstrmaux_CloseOutStreamsOnly(&c->opener, c->ss);
    tts_kx_log_OutTraceTuningData(log, KX_UDWL_TRACE_PROCESS, "%s%s", "END", "");
    return e;
  }
  e = hlp_Sentence(c, textBytes);
  tts_kx_log_OutTraceTuningData(log, KX_UDWL_TRACE_PROCESS, "%s%s %s%u", "END", "", "RETC", (unsigned)e);
  return e;
}
