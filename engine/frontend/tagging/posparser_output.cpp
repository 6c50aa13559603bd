// The Arabic POS parser's spelling clean-up (configured post-correction
// rules, or the built-in clean-up of "arx"), the punctuation runs around a
// word, and the sentence run: the stages in order and the output, which
// writes the chosen spellings into the text, moves the markers, rebuilds
// the WORD markers and, in POS-prediction-only mode, adds SET_POSSTR
// markers and corrects the positions of user text-normalisation tokens.
#include "frontend/tagging/posparser.h"

#include "frontend/tagging/posparser_stages.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// The SET_TOK argument that out_Tokens searches for. If no marker carries it, the token records
// stay as they are and the SET_TOK markers stay in the array.
constexpr TAMR_U32 kTokenUserTn = 5;

KxHeap *hlp_Heap(const PosParser *p) { return p->rsrc->pHeap; }

void hlp_Log(const PosParser *p, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Log(const PosParser *p, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, format, args);
  va_end(args);
}

// Tests one rule at byte offset `at`. The bounds test comes before the memcmp, so the comparison
// stays inside the string. A rule of unknown kind does not match.
bool hlp_Applies(const PosParserPostCorrRule &r, const char *s, TAMR_U32 at, TAMR_U32 len) {
  if (r.from == nullptr || r.fromLen == 0) return false;  // would match everywhere and shadow every later rule
  if (at + r.fromLen > len || tts_kx_cstdlib_memcmp(s + at, r.from, r.fromLen) != 0) return false;
  const TAMR_U32 after = at + r.fromLen;
  switch (r.kind) {
    case KX_POSPARSER_RULE_ANYWHERE:
      return true;
    case KX_POSPARSER_RULE_ENDWORD:
      return after == len;
    case KX_POSPARSER_RULE_IFNOTFOLLOWEDBY:
      // A contextLen of 0 puts no condition on what follows. Otherwise at least contextLen bytes
      // must remain after the match and differ from the context; with fewer bytes left the rule
      // does not fire.
      return len - after >= r.contextLen &&
             (r.contextLen == 0 || tts_kx_cstdlib_memcmp(s + after, r.context, r.contextLen) != 0);
    default:
      return false;
  }
}

// Rewrites the spelling in one pass from left to right. At each offset the first matching rule in
// array order wins, so the order of the rules is their priority. *spelling is updated at every
// reallocation, so the caller holds the current block even when a later one fails.
TAMR_ERROR hlp_ApplyRules(PosParser *p, char **spelling) {
  char *s = *spelling;
  TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(s);
  for (TAMR_U32 at = 0; at < len;) {
    const PosParserPostCorrRule *rule = nullptr;
    for (TAMR_U32 r = 0; r < p->numPostCorrRules && rule == nullptr; ++r)
      if (hlp_Applies(p->postCorrRules[r], s, at, len)) rule = &p->postCorrRules[r];
    if (rule == nullptr) {
      ++at;
      continue;
    }
    // A rule without a replacement deletes its match, whatever its toLen says.
    const TAMR_U32 toLen = rule->to != nullptr ? rule->toLen : 0;
    const TAMR_U32 newLen = len - rule->fromLen + toLen;
    // Only a longer replacement needs a bigger block; a shorter or equal one is written in place.
    if (toLen > rule->fromLen) {
      char *grown = static_cast<char *>(tts_kx_heap_Realloc(hlp_Heap(p), s, (size_t)newLen + 1));
      if (grown == nullptr) return posparser_loc_NoMemory(p);
      s = *spelling = grown;
    }
    // The extra byte carries the terminator along. In "abcd" with at 1, fromLen 2 and toLen 1, two
    // bytes move: the "d" and the zero.
    tts_kx_cstdlib_memmove(s + at + toLen, s + at + rule->fromLen, (size_t)len - at - rule->fromLen + 1);
    if (toLen != 0) tts_kx_cstdlib_memcpy(s + at, rule->to, toLen);
    len = newLen;
    // The step keeps the loop finite. After a growing rule the distance len - at shrinks by
    // fromLen + 1, so a replacement that contains its own pattern is not expanded again. After
    // other rules `at` moves by one and len does not grow.
    at += toLen > rule->fromLen ? toLen + 1 : 1;
  }
  return 0;
}

// Needs at + n to be no more than the string length; the extra byte moved is the terminator.
void hlp_Remove(char *s, TAMR_U32 at, TAMR_U32 n) {
  tts_kx_cstdlib_memmove(s + at, s + at + n, tts_kx_cstdlib_strlen(s + at + n) + 1);
}

// Edits in place and never lengthens the string, so no heap is needed. Each removal leaves a
// non-zero byte at `at`; a new step must keep that true, or the ++at of the loop would step over
// the terminator. Later tests read s[at] again because an earlier one may have changed it.
void hlp_BuiltinCleanUp(char *s) {
  for (TAMR_U32 at = 0; s[at] != 0; ++at) {
    const char c = s[at];
    if ((c == 'i' || c == 'a' || c == '^' || c == 'o') && s[at + 1] == c) hlp_Remove(s, at, 1);
    // Measured again on each round, since the removal just above may have shortened the string.
    const size_t len = tts_kx_cstdlib_strlen(s);
    // Applies only to the last three bytes: "kitAbFAF" has length 8, matches at 5 and becomes
    // "kitAbAF".
    if (len >= 3 && at == len - 3 && tts_kx_cstdlib_strcmp(s + at, "FAF") == 0) hlp_Remove(s, at, 1);
    // "Iap" is kept, while "Ia" at the end of the string loses its "a", because the terminator
    // also differs from 'p'.
    if (s[at] == 'I' && s[at + 1] == 'a' && s[at + 2] != 'p') hlp_Remove(s, at + 1, 1);
    // "aAF" becomes "AF" and "aAa" becomes "aBa". The tests run left to right and stop at the
    // terminator, so they do not read past it.
    if (s[at] == 'a' && s[at + 1] == 'A' && s[at + 2] == 'F') {
      hlp_Remove(s, at, 1);
    } else if (s[at] == 'a' && s[at + 1] == 'A' && s[at + 2] == 'a') {
      s[at + 1] = 'B';
    }
    // Three in a row shrink to one, while exactly two are left alone.
    if (s[at] == 'R' && s[at + 1] == 'R' && s[at + 2] == 'R') hlp_Remove(s, at, 2);
  }
}

// Ignores case and requires the code to end after three letters. A shorter code fails at its
// terminator before later bytes are read.
bool hlp_IsArx(const char *language) {
  return tts_kx_cstdlib_tolower((uint8_t)language[0]) == 'a' && tts_kx_cstdlib_tolower((uint8_t)language[1]) == 'r' &&
         tts_kx_cstdlib_tolower((uint8_t)language[2]) == 'x' && language[3] == 0;
}

// Length of the UTF-8 character at `at`, which must be below len. The result is at least 1, so
// callers that step by it always advance. A stray continuation byte counts as one, and a sequence
// that is cut short ends before the first byte that does not continue it.
TAMR_U32 hlp_CharLen(const char *s, TAMR_U32 at, TAMR_U32 len) {
  const uint8_t c = (uint8_t)s[at];
  TAMR_U32 n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (at + n > len) n = len - at;
  for (TAMR_U32 i = 1; i < n; ++i)
    if (((uint8_t)s[at + i] & 0xC0) != 0x80) return i;
  return n;
}

// The zeroed fifth byte terminates the copy even for a four-byte character. Without a dictionary
// lookup interface nothing counts as punctuation, so both runs come out empty.
bool hlp_IsPunct(const PosParser *p, const char *s, TAMR_U32 at, TAMR_U32 n) {
  char one[5] = {};
  tts_kx_cstdlib_memcpy(one, s + at, n < 4 ? n : 4);
  return p->pDctLkp != nullptr && p->pDctLkp->IsPunctUtf(p->hDctLkp, one) != 0;
}

// Stores a terminated copy in *out, which must be null or a block from the parser's heap because
// it is reallocated. An empty run gives an empty string, not null. With a null `out` the length is
// not written either.
TAMR_ERROR hlp_SetRun(const PosParser *p, char **out, TAMR_U32 *outLen, const char *s, TAMR_U32 n) {
  if (out == nullptr) return 0;
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(hlp_Heap(p), *out, (size_t)n + 1));
  if (grown == nullptr) return posparser_loc_NoMemory(p);
  if (n != 0) tts_kx_cstdlib_memcpy(grown, s, n);
  grown[n] = 0;
  *out = grown;
  if (outLen != nullptr) *outLen = n;
  return 0;
}

}  // namespace

// Configured rules replace the built-in clean-up entirely; the two are not combined. *spelling
// must come from the parser's heap, since a rule may reallocate it.
TAMR_ERROR posparser_PostProcess(PosParser *p, char **spelling) {
  if (p == nullptr || spelling == nullptr || *spelling == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  if (p->numPostCorrRules != 0 && p->postCorrRules != nullptr) return hlp_ApplyRules(p, spelling);
  if (hlp_IsArx(p->language)) hlp_BuiltinCleanUp(*spelling);
  return 0;
}

TAMR_ERROR tts_kx_posparser_ExtractPunctuation(PosParser *p, const char *text, char **leading,
                                               TAMR_U32 *leadingLength, char **trailing, TAMR_U32 *trailingLength) {
  // Cleared before the argument check, so a rejected call still leaves zero lengths.
  if (leadingLength != nullptr) *leadingLength = 0;
  if (trailingLength != nullptr) *trailingLength = 0;
  if (p == nullptr || text == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(text);
  TAMR_U32 lead = 0;
  while (lead < len) {
    const TAMR_U32 n = hlp_CharLen(text, lead, len);
    if (!hlp_IsPunct(p, text, lead, n)) break;
    lead += n;
  }
  // The trailing run: after the last character that is not punctuation.
  TAMR_U32 trailStart = 0;
  // Goes forward because hlp_CharLen needs to start at a lead byte. With "(ab)." and all three
  // signs known as punctuation, trailStart ends at 3 and the run is ").". Text made only of
  // punctuation leaves it at 0, so the leading and trailing runs both hold the whole text.
  for (TAMR_U32 at = 0; at < len;) {
    const TAMR_U32 n = hlp_CharLen(text, at, len);
    if (!hlp_IsPunct(p, text, at, n)) trailStart = at + n;
    at += n;
  }
  TAMR_ERROR e = hlp_SetRun(p, leading, leadingLength, text, lead);
  if (e == 0) e = hlp_SetRun(p, trailing, trailingLength, text + trailStart, len - trailStart);
  return e;
}

// ---- output ----

namespace {

// State shared by the output steps. text, markers and nMarkers point at the caller's own
// variables, so reallocated blocks and new counts reach the caller even when a step fails.
struct Out {
  PosParser *p;
  char **text;
  // textLen leaves out the terminator, textCap includes it.
  TAMR_U32 textLen, textCap;
  MarkerT **markers;
  TAMR_U32 *nMarkers;
  TAMR_U32 capacity;
  PosParserWord *words;
  TAMR_U32 nWords;
};

// Marker positions are offset by the position of marker 0, while word positions count from the
// start of the text. Adding this base turns a word position into a marker position.
TAMR_U32 out_Base(const Out &o) { return *o.nMarkers != 0 ? (*o.markers)[0].curPos : 0; }

// Replaces the text bytes [from, to) by `with` and moves words and markers.
TAMR_ERROR out_Replace(Out &o, TAMR_U32 first, TAMR_U32 last, TAMR_U32 from, TAMR_U32 to, const char *with) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(with);
  const TAMR_U32 span = to - from;
  // Positions are 16-bit: a text that would outgrow them keeps the word.
  if (o.textLen - span + n > KX_POSPARSER_MAX_TEXT) {
    hlp_Log(o.p, "text would exceed %u bytes, word at %u left as it is", (unsigned)KX_POSPARSER_MAX_TEXT,
            (unsigned)from);
    // Not an error: text, words and markers remain unchanged and the run goes on with the next
    // word.
    return 0;
  }
  // The spare 64 bytes let several small growths pass without another reallocation.
  if (n > span && o.textLen - span + n + 1 > o.textCap) {
    const TAMR_U32 cap = o.textLen - span + n + 1 + 64;
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(hlp_Heap(o.p), *o.text, cap));
    if (grown == nullptr) return posparser_loc_NoMemory(o.p);
    *o.text = grown;
    o.textCap = cap;
  }
  char *t = *o.text;
  // The tail has to move before the new spelling is copied, or a longer spelling would overwrite
  // it.
  tts_kx_cstdlib_memmove(t + from + n, t + to, (size_t)o.textLen - to + 1);
  tts_kx_cstdlib_memcpy(t + from, with, n);
  o.textLen = o.textLen - span + n;
  if (n == span) return 0;
  const TAMR_S32 diff = (TAMR_S32)n - (TAMR_S32)span;
  o.words[last].end = (TAMR_U16)((TAMR_S32)o.words[last].end + diff);
  // Later words shift by the difference. Replacing bytes 4 to 7 by five bytes gives 2, so a word
  // at 8 to 10 moves to 10 to 12.
  for (TAMR_U32 k = last + 1; k < o.nWords; ++k) {
    o.words[k].start = (TAMR_U16)((TAMR_S32)o.words[k].start + diff);
    o.words[k].end = (TAMR_U16)((TAMR_S32)o.words[k].end + diff);
  }
  (void)first;
  const TAMR_U32 base = out_Base(o);
  // Marker 0 is skipped because it defines the base. With base 100 and bytes 4 to 7 replaced by
  // five, a marker at 105 falls back to 104, one at 104 stays, and one at 107 moves to 109.
  for (TAMR_U32 m = 1; m < *o.nMarkers; ++m) {
    MarkerT &mk = (*o.markers)[m];
    if (mk.curPos > base + from && mk.curPos < base + to)
      mk.curPos = base + from;
    else if (mk.curPos >= base + to)
      mk.curPos = (TAMR_U32)((TAMR_S32)mk.curPos + diff);
  }
  return 0;
}

// The caller must have checked that a slot is free. The new marker goes behind those at the same
// position, so a SET_POSSTR marker inserted after its word's WORD marker also follows it in the
// array.
void out_Insert(Out &o, const MarkerT &m) {
  MarkerT *a = *o.markers;
  TAMR_U32 at = 1;
  while (at < *o.nMarkers && a[at].curPos <= m.curPos) ++at;
  if (at > *o.nMarkers) at = *o.nMarkers;
  tts_kx_cstdlib_memmove(a + at + 1, a + at, sizeof(MarkerT) * (*o.nMarkers - at));
  a[at] = m;
  ++*o.nMarkers;
  // Words refer to phoneme markers by index, so references at or behind the insertion point move
  // up by one. Index 0 means no reference.
  for (TAMR_U32 k = 0; k < o.nWords; ++k) {
    if (o.words[k].phonMarker != 0 && o.words[k].phonMarker >= at) ++o.words[k].phonMarker;
    if (o.words[k].phonEndMarker != 0 && o.words[k].phonEndMarker >= at) ++o.words[k].phonEndMarker;
  }
}

// Drops the WORD markers and makes room for the new ones.
TAMR_ERROR out_Prepare(Out &o) {
  MarkerT *a = *o.markers;
  // Must run before the array is compacted, as it counts the WORD markers in front of each
  // reference at their old indices. A reference to 5 with WORD markers at 1 and 3 becomes 3.
  for (TAMR_U32 k = 0; k < o.nWords; ++k) {
    TAMR_U16 *refs[2] = {&o.words[k].phonMarker, &o.words[k].phonEndMarker};
    for (TAMR_U16 *r : refs) {
      if (*r == 0) continue;
      TAMR_U32 before = 0;
      for (TAMR_U32 m = 0; m < *r && m < *o.nMarkers; ++m) before += a[m].type == MARKER_WORD ? 1 : 0;
      *r = (TAMR_U16)(*r - before);
    }
  }
  TAMR_U32 kept = 0;
  for (TAMR_U32 m = 0; m < *o.nMarkers; ++m)
    if (m == 0 || a[m].type != MARKER_WORD) a[kept++] = a[m];
  *o.nMarkers = kept;
  // Each word adds at most one WORD marker, plus one SET_POSSTR marker in POS-prediction-only
  // mode. With 20 markers kept and 10 words the capacity is 32, or 42 in that mode.
  const TAMR_U32 extra = o.p->posPredictionOnly != 0 ? 2 * o.nWords + 1 : o.nWords + 1;
  MarkerT *grown = static_cast<MarkerT *>(
      tts_kx_heap_Realloc(hlp_Heap(o.p), *o.markers, sizeof(MarkerT) * ((size_t)kept + extra + 1)));
  if (grown == nullptr) return posparser_loc_NoMemory(o.p);
  *o.markers = grown;
  o.capacity = kept + extra + 1;
  return 0;
}

// Writes one word, or a whole dictionary entry spanning several words, and sets *next behind it.
// The words inside an entry are therefore not visited and get no WORD marker of their own.
TAMR_ERROR out_Word(Out &o, TAMR_U32 k, TAMR_U32 *next) {
  PosParser *p = o.p;
  PosParserWord &w = o.words[k];
  // mwEnd is accepted only if it names a word in the array that is not before k; otherwise the
  // word is treated as standing alone.
  const bool entry = w.mwEnd != KX_POSPARSER_NO_ENTRY && w.mwEnd < o.nWords && w.mwEnd >= k;
  const TAMR_U32 last = entry ? w.mwEnd : k;
  *next = last + 1;
  const TAMR_U32 base = out_Base(o);
  // Read before the replacement, which can move this marker; the end marker's adjustment below
  // needs the earlier position.
  const TAMR_U32 oldPhon = w.phonMarker != 0 && w.phonMarker < *o.nMarkers ? (*o.markers)[w.phonMarker].curPos : 0;
  TAMR_ERROR e = 0;
  // A word that already has its vowels keeps its text, even if a dictionary or n-gram spelling is
  // present.
  if (w.isDiacritized != 0) {
    hlp_Log(p, "PROCESSING VOWELLED word [%d] %d,%d \"%.*s\"", (int)k, (int)w.start, (int)w.end,
            (int)(w.end - w.start), *o.text + w.start);
  } else if (entry && w.dictDia != nullptr) {
    TAMR_U32 to = o.words[last].end;
    if (to > o.textLen) to = o.textLen;
    hlp_Log(p, "PROCESSING dict word [%d-%d] %d,%d \"%s\"", (int)k, (int)last, (int)w.start, (int)to, w.dictDia);
    e = out_Replace(o, k, last, w.start, to, w.dictDia);
  } else if (!entry && w.ngramDia != nullptr) {
    // Runs before the spelling is written into the text. An n-gram spelling is used only outside
    // dictionary entries; an entry without dictDia keeps its text.
    posparser_undoEmbeddedRules(p->echarRewrite, p->numEcharRewrite, w.ngramDia);
    hlp_Log(p, "PROCESSING ngram word [%d] %d,%d \"%s\"", (int)k, (int)w.start, (int)w.end, w.ngramDia);
    e = out_Replace(o, k, k, w.start, w.end, w.ngramDia);
  } else {
    hlp_Log(p, "PROCESSING word [%d] %d,%d \"%.*s\"", (int)k, (int)w.start, (int)w.end, (int)(w.end - w.start),
            *o.text + w.start);
  }
  if (e != 0) return e;
  if (w.phonMarker != 0 && w.phonMarker < *o.nMarkers) {
    MarkerT &pm = (*o.markers)[w.phonMarker];
    pm.curPos = base + w.start;
    if (w.phonEndMarker != 0 && w.phonEndMarker < *o.nMarkers)
      (*o.markers)[w.phonEndMarker].curPos =
          (TAMR_U32)((int64_t)(*o.markers)[w.phonEndMarker].curPos + (int64_t)oldPhon - (int64_t)pm.curPos);
  }
  // A word with no reference length gets no WORD marker. The position uses w.start, which earlier
  // replacements have already shifted.
  if (w.refLen != 0 && *o.nMarkers + 1 < o.capacity) {
    MarkerT m{};
    m.type = MARKER_WORD;
    m.refPos = w.refPos;
    m.refLen = w.refLen;
    m.curPos = base + w.start;
    out_Insert(o, m);
  }
  if (p->posPredictionOnly != 0 && w.pos != nullptr && *o.nMarkers + 1 < o.capacity) {
    const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(w.pos);
    // The marker gets its own heap copy, so its string does not depend on the word's `pos`.
    char *copy = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)n + 1));
    if (copy == nullptr) return posparser_loc_NoMemory(p);
    tts_kx_cstdlib_memcpy(copy, w.pos, (size_t)n + 1);
    MarkerT m{};
    m.type = MARKER_SET_POSSTR;
    m.refPos = w.refPos;
    m.refLen = w.refLen;
    m.curPos = base + w.start;
    m.arg.str = copy;
    out_Insert(o, m);
  }
  return 0;
}

// Completes the SET_TOK markers and writes corrected token positions.
TAMR_ERROR out_Tokens(Out &o, KX_HSAFE hLingDB, TAMR_U16 sentenceRec) {
  MarkerT *a = *o.markers;
  const TAMR_U32 base = out_Base(o);
  bool userTn = false;
  for (TAMR_U32 m = 1; m < *o.nMarkers; ++m) {
    if (a[m].type != MARKER_SET_TOK || a[m].arg.number != kTokenUserTn) continue;
    userTn = true;
    // A user token reaches to the next one, or to the end of the text if it is the last.
    TAMR_U32 reach = base + o.textLen;
    for (TAMR_U32 n = m + 1; n < *o.nMarkers; ++n) {
      if (a[n].type == MARKER_SET_TOK && a[n].arg.number == kTokenUserTn) {
        reach = a[n].curPos;
        break;
      }
    }
    // Lengths are only extended: a token at 100 with length 3 and the next at 110 gets length 10.
    if (a[m].curPos + a[m].curLen < reach) a[m].curLen = reach - a[m].curPos;
  }
  // Makes the positions relative to the text, for the token records. It has to follow the length
  // step, which compares positions that include the base.
  for (TAMR_U32 m = 1; m < *o.nMarkers; ++m)
    if (a[m].type == MARKER_SET_TOK) a[m].curPos = a[m].curPos >= base ? a[m].curPos - base : 0;
  if (!userTn) return 0;
  const iLingDB *db = o.p->pLingDB;
  TAMR_ERROR e = 0;
  if (db != nullptr) {
    TAMR_U16 token = 0;
    e = db->LD_enquireChild(hLingDB, LD_TOKEN_REC, sentenceRec, &token);
    // Token records and SET_TOK markers are walked in step, one marker per record. A pair whose
    // stored values differ is left unwritten, and both still advance.
    TAMR_U32 m = 1;
    while (e == 0 && token != 0) {
      while (m < *o.nMarkers && a[m].type != MARKER_SET_TOK) ++m;
      if (m >= *o.nMarkers) break;
      TAMR_U16 from = 0, to = 0, count = 0;
      if ((e = db->LD_readField(hLingDB, token, LD_T_FROMPOS, 1, &from, &count)) != 0) break;
      if ((e = db->LD_readField(hLingDB, token, LD_T_TOPOS, 1, &to, &count)) != 0) break;
      if (a[m].refPos == from && a[m].refLen == to) {
        const TAMR_U16 newFrom = (TAMR_U16)a[m].curPos;
        const TAMR_U16 newTo = (TAMR_U16)(a[m].curPos + a[m].curLen);
        TAMR_U16 written = 0;
        // Fields are written only when their value changes.
        if (newFrom != from && (e = db->LD_writeField(hLingDB, token, LD_T_FROMPOS, 1, &newFrom, &written)) != 0)
          break;
        if (newTo != to && (e = db->LD_writeField(hLingDB, token, LD_T_TOPOS, 1, &newTo, &written)) != 0) break;
      }
      ++m;
      if ((e = db->LD_nextInSent(hLingDB, token, &token)) != 0) break;
    }
  }
  // Reached after a database error as well, since the loop only breaks. The SET_TOK markers are
  // then dropped, except one at index 0, and the error is still returned.
  TAMR_U32 kept = 0;
  for (TAMR_U32 m = 0; m < *o.nMarkers; ++m)
    if (m == 0 || a[m].type != MARKER_SET_TOK) a[kept++] = a[m];
  *o.nMarkers = kept;
  return e;
}

TAMR_ERROR out_Run(Out &o, KX_HSAFE hLingDB, TAMR_U16 sentenceRec) {
  TAMR_ERROR e = out_Prepare(o);
  for (TAMR_U32 k = 0; e == 0 && k < o.nWords;) {
    TAMR_U32 next = k + 1;
    e = out_Word(o, k, &next);
    k = next;
  }
  // Marker 0 spans the whole text, so its length is set once all replacements are done, and also
  // after a failure.
  if (*o.nMarkers != 0) (*o.markers)[0].curLen = o.textLen;
  // Comes last because token positions are final only when every word has been written.
  if (e == 0 && o.p->posPredictionOnly != 0) e = out_Tokens(o, hLingDB, sentenceRec);
  return e;
}

}  // namespace

// The stages store their choices in `words`, and out_Run applies them. Both *text and *markers may
// be reallocated, so the caller must use the pointers it gets back.
TAMR_ERROR tts_kx_posparser_Process(PosParser *p, KX_HSAFE hLingDB, PosParserWord *words, TAMR_U32 nWords,
                                    TAMR_U32 isolated, TAMR_U16 sentenceRec, char **text, MarkerT **markers,
                                    TAMR_U32 *nMarkers) {
  if (p == nullptr || text == nullptr || *text == nullptr || markers == nullptr || nMarkers == nullptr ||
      (words == nullptr && nWords != 0))
    return KX_POSPARSER_ERR_INVALID_ARG;
  TAMR_U32 workCap = p->mwMaxChars;
  // Scratch buffer shared by the stages. N-gram processing receives its address and capacity and
  // so can replace it.
  char *work = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)workCap + 1));
  if (work == nullptr) return posparser_loc_NoMemory(p);
  TAMR_ERROR e = tts_kx_posparser_DictionaryStage(p, words, nWords, isolated, *text, work);
  if (e == 0 && p->posDictActive != 0) e = tts_kx_posparser_doPatternMatching(*text, work, p, words, nWords);
  if (e == 0 && p->posDictActive != 0) e = posparser_doPOSDisambiguation(p, *text, words, nWords);
  if (e == 0 && (p->mode == KX_POSPARSER_MODE_DICT_PLUS_NGRAMS || p->mode == KX_POSPARSER_MODE_NGRAMS_ONLY))
    e = posparser_doNGramProcessing(p, &work, &workCap, words, nWords, *text);
  // Freed before the error check, so the success and failure paths both release it.
  tts_kx_heap_Free(hlp_Heap(p), work);
  if (e != 0) return e;
  const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(*text);
  // Only len + 1 bytes are assumed for the caller's text, so the first replacement that lengthens
  // it reallocates. The marker capacity starts at the current count until out_Prepare enlarges it.
  Out o{p, text, len, len + 1, markers, nMarkers, *nMarkers, words, nWords};
  return out_Run(o, hLingDB, sentenceRec);
}
