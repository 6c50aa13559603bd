// The statistical POS sentence record: built from the current sentence of
// the linguistic database (distinct word spans, candidate tags through the
// mapping rules and the list of admissible tags, text-normalisation and
// phonetic spans, points of interest, and in corpus-alignment mode the
// reference tag and chunk of each word), aligned with the predicted tags,
// written back, and freed.
#include <stdarg.h>

#include "frontend/tagging/pos_local.h"
#include "frontend/tagging/statpos.h"
#include "frontend/tagging/tagcfg.h"
#include "platform/cstdlib.h"
#include "platform/nlu.h"
#include "streams/marker.h"

namespace {

const RuleFileModule *const kMod = &tts_kx_ruleFileFePos;
constexpr TAMR_ERROR kErrFailed = tts_kx_pos_Code(KX_ERR_FAILED);  // 0x89e02000
// Together with the terminator this sizes the 32-byte label buffer in
// tts_kx_statpos_updateNLULingdbField: "B-" takes two characters, so a chunk name is cut to 29.
constexpr TAMR_U32 kChunkLabelMax = 31;

// The working context that the helpers share for one pass over the sentence, filled by
// hlp_Context. The text and markers come from the linguistic database and are not freed here,
// while whatever the helpers allocate from heap is hung on the sentence record s and released by
// tts_kx_statpos_freeSentenceData.
struct Ctx {
  StatPosModel *m;
  StatPosSentence *s;
  KxHeap *heap;
  KxLog *log;
  const iLingDB *ld;
  KX_HSAFE hDb;
  TAMR_U16 sentence;
  const char *text;
  TAMR_U16 textLen;  // without the NUL
  const MarkerT *markers;
  TAMR_U16 markerCount;
};

void hlp_Trace(const StatPosModel *m, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Trace(const StatPosModel *m, const char *format, ...) {
  // The level is tested before formatting, so a trace call costs little when detail logging is
  // off. Its arguments are still evaluated by the caller and must be valid either way.
  if (!tts_kx_log_Accepts(m->owner->pLog, 5)) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  // The finished line goes out through "%s", so a percent sign in the traced text is not read as a
  // format directive.
  tts_kx_log_OutText(m->owner->pLog, &tts_kx_modInfoFePos, 5, 0, "%s", line);
}

TAMR_ERROR hlp_NoMemory(const StatPosModel *m) { return tts_kx_rulefile_NoMemory(kMod, m->owner->pLog); }

// Copies n bytes that need not be terminated and adds the NUL itself. With n of 0 the result is an
// allocated empty string, so a null return means that memory ran out. The caller owns the copy.
char *hlp_DupN(KxHeap *heap, const char *s, size_t n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// Replaces *field by a copy of n bytes of s.
TAMR_ERROR hlp_Set(Ctx &c, char **field, const char *s, size_t n) {
  // The copy is made before the old value is released. That lets s point into *field, and a failed
  // allocation leaves the old value in place.
  char *d = hlp_DupN(c.heap, s, n);
  if (d == nullptr) return hlp_NoMemory(c.m);
  tts_kx_heap_Free(c.heap, *field);
  *field = d;
  return 0;
}
TAMR_ERROR hlp_SetZ(Ctx &c, char **field, const char *s) { return hlp_Set(c, field, s, tts_kx_cstdlib_strlen(s)); }

// Clearing the pointer matters because hlp_FreeWord later walks the same fields, and because the
// code reads a null tmphr, canon or poiValue as "not set".
void hlp_Free(KxHeap *heap, char **p) {
  tts_kx_heap_Free(heap, *p);
  *p = nullptr;
}

bool hlp_Empty(const char *s) { return s == nullptr || s[0] == 0; }

TAMR_ERROR hlp_Type(const Ctx &c, TAMR_U16 rec, TAMR_U32 *type) {
  TAMR_U16 n = 0;
  *type = 0;
  return c.ld->LD_readField(c.hDb, rec, LD_W_TYPE, 1, type, &n);
}

TAMR_ERROR hlp_Span(const Ctx &c, TAMR_U16 rec, TAMR_U16 *from, TAMR_U16 *to) {
  TAMR_ERROR e = tts_kx_tagging_U16(c.ld, c.hDb, rec, LD_W_FROMPOS, from);
  if (e == 0) e = tts_kx_tagging_U16(c.ld, c.hDb, rec, LD_W_TOPOS, to);
  return e;
}

// Marker positions are counted from the first marker, while word spans count from the start of the
// sentence text. With a first marker at 100, one at 120 gives 20, which can be compared with
// fromPos and toPos. The caller must have at least one marker.
TAMR_U32 hlp_Rel(const Ctx &c, TAMR_U16 i) { return c.markers[i].curPos - c.markers[0].curPos; }

// ---- Building ----

TAMR_ERROR hlp_NewWord(Ctx &c, TAMR_U16 *index) {
  StatPosSentence &s = *c.s;
  // The test keeps one slot spare: capacity starts at 50, and with 49 words in use the next
  // request raises it to 70. The 0xFFFF limit is there because capacity and indexes are 16 bits
  // wide.
  if ((TAMR_U32)s.numWords + 1 >= s.wordCapacity) {
    const TAMR_U32 bigger = s.wordCapacity == 0 ? 50 : (TAMR_U32)s.wordCapacity + 20;
    if (bigger > 0xFFFF) return hlp_NoMemory(c.m);
    StatPosWord *grown = static_cast<StatPosWord *>(tts_kx_heap_Realloc(c.heap, s.words, bigger * sizeof(StatPosWord)));
    if (grown == nullptr) return hlp_NoMemory(c.m);
    // New slots must be zero, because the helpers take a null pointer as "not allocated yet" and
    // the release code walks the slots up to the capacity, not just those in use.
    tts_kx_cstdlib_memset(grown + s.wordCapacity, 0, (bigger - s.wordCapacity) * sizeof(StatPosWord));
    s.words = grown;
    s.wordCapacity = (TAMR_U16)bigger;
  }
  *index = s.numWords++;
  return 0;
}

// The span table of a word is created on first use, with one entry per column. Zeroed entries mean
// that no span starts or ends there and that there is no label.
TAMR_ERROR hlp_EnsureSpans(Ctx &c, StatPosWord &w) {
  if (w.spans != nullptr) return 0;
  w.spans = static_cast<StatPosSpan *>(tts_kx_heap_Calloc(c.heap, STATPOS_DEF_COUNT, sizeof(StatPosSpan)));
  return w.spans == nullptr ? hlp_NoMemory(c.m) : 0;
}

// A span of column `col` over words [first, last] labelled `label`.
TAMR_ERROR hlp_MarkSpan(Ctx &c, TAMR_U16 col, TAMR_U16 first, TAMR_U16 last, const char *label) {
  for (TAMR_U16 i = first; i <= last; ++i) {
    StatPosWord &w = c.s->words[i];
    TAMR_ERROR e = hlp_EnsureSpans(c, w);
    if (e != 0) return e;
    StatPosSpan &sp = w.spans[col];
    sp.bStart = i == first ? 1 : 0;
    sp.bEnd = i == last ? 1 : 0;
    sp.startIdx = first;
    sp.endIdx = last;
    if (i == first && (e = hlp_SetZ(c, &sp.label, label)) != 0) return e;
  }
  return 0;
}

// Stores the dictionary's canonical spelling when it differs from the word. A missing dictionary,
// a word longer than 127 bytes, a failed conversion or an unchanged result is no error: canon just
// stays as it was, and no CANONICAL item is written later.
TAMR_ERROR hlp_Canon(Ctx &c, StatPosWord &w, const char *word, size_t n) {
  if (c.s->dct == nullptr || c.s->dct->G2PConvertToCanonicalWordUtf == nullptr || n > 127) return 0;
  char buffer[128];
  tts_kx_cstdlib_memcpy(buffer, word, n);
  buffer[n] = 0;
  // The conversion works in place: the buffer holds the word on entry and the canonical form on
  // return. The next line forces a terminator before the string functions read it.
  if (c.s->dct->G2PConvertToCanonicalWordUtf(c.s->hDct, "normal", buffer, sizeof buffer) != 0) return 0;
  buffer[sizeof buffer - 1] = 0;
  if (buffer[0] == 0 || (tts_kx_cstdlib_strlen(buffer) == n && tts_kx_cstdlib_memcmp(buffer, word, n) == 0)) return 0;
  return hlp_SetZ(c, &w.canon, buffer);
}

// The alternative as a NUL-terminated text in the sentence's work buffer.
TAMR_ERROR hlp_Alternative(Ctx &c, const char *alt, size_t n) {
  StatPosSentence &s = *c.s;
  // An empty alternative is turned into "*", so the mapping rules and the tag lookup get a
  // non-empty tag.
  if (n == 0) {
    alt = "*";
    n = 1;
  }
  // The buffer is kept between alternatives and grows with 64 bytes of slack: a 10-byte tag that
  // does not fit leads to 75 bytes, enough for later tags of up to 74.
  if (n + 1 > s.curPOSBufSize) {
    char *bigger = static_cast<char *>(tts_kx_heap_Realloc(c.heap, s.curPOSBuf, n + 65));
    if (bigger == nullptr) return hlp_NoMemory(c.m);
    s.curPOSBuf = bigger;
    s.curPOSBufSize = (TAMR_U32)n + 65;
  }
  tts_kx_cstdlib_memcpy(s.curPOSBuf, alt, n);
  s.curPOSBuf[n] = 0;
  s.curPOS = s.curOrigPOS = s.curPOSBuf;
  return 0;
}

// Splits the backslash-separated POS of one database record and adds each alternative to the
// word's candidates, tied to that record. "NN\VB" gives NN and VB, a trailing backslash adds an
// empty alternative, and an empty field gives a single one; both empty cases become "*". Several
// records may feed the same word through repeated calls.
TAMR_ERROR hlp_Candidates(Ctx &c, TAMR_U16 index, TAMR_U16 rec, const char *pos) {
  StatPosRules &r = c.m->rules;
  const char *at = pos;
  for (;;) {
    const char *end = tts_kx_cstdlib_strchr(at, '\\');
    const size_t n = end != nullptr ? (size_t)(end - at) : tts_kx_cstdlib_strlen(at);
    TAMR_ERROR e = hlp_Alternative(c, at, n);
    if (e != 0) return e;
    TAMR_S32 offset = -1;
    // Without a list of admissible tags, the mapping rules alone supply the tag offset. With a
    // list, the offset comes from looking up curPOS in it, and the mapping runs beforehand only if
    // the rule file asks for that. The lookup therefore has to come second.
    if (r.numListOfPos == 0) {
      hlp_Trace(c.m, "retag POS \"%s\"", c.s->curPOS);
      e = tts_kx_statpos_retagPOS(c.m, &r, c.s, index, &offset);
    } else {
      if (r.domsMappingBeforeListOfPos != 0) e = tts_kx_statpos_retagPOS(c.m, &r, c.s, index, &offset);
      if (e == 0) e = tts_kx_statpos_getPOSOffset(c.m, &r, c.s->curPOS, &offset);
    }
    if (e == 0) e = tts_kx_statPOSAddUniqueTagOffset2Word(c.m, c.s, index, offset, rec);
    if (e != 0) return e;
    if (end == nullptr) break;
    at = end + 1;
  }
  // Both pointers lead into the reusable work buffer, which the next alternative overwrites and
  // may move, so they are dropped once the record is done.
  c.s->curPOS = c.s->curOrigPOS = nullptr;
  StatPosWord &w = c.s->words[index];
  // The first alternative, as it stood before mapping, becomes the word's POS column. A later
  // reading of the same word does not replace it unless the column is still empty.
  if (hlp_Empty(w.columns[STATPOS_DEF_POS])) {
    const char *end = tts_kx_cstdlib_strchr(pos, '\\');
    return hlp_Set(c, &w.columns[STATPOS_DEF_POS], pos, end ? (size_t)(end - pos) : tts_kx_cstdlib_strlen(pos));
  }
  return 0;
}

// Derives the point-of-interest mark and value from the NLU text of one record. A record with none
// of the three keys drops a value left by an earlier reading of the word but leaves the mark
// alone.
TAMR_ERROR hlp_Poi(Ctx &c, StatPosWord &w, const char *nlu) {
  const char *sv = nullptr, *iv = nullptr, *ev = nullptr;
  TAMR_U16 sl = 0, il = 0, el = 0;
  const bool s = tts_kx_hlp_NLUStrFind(nlu, "S_POI", &sv, &sl) != nullptr;
  const bool i = tts_kx_hlp_NLUStrFind(nlu, "I_POI", &iv, &il) != nullptr;
  const bool e = tts_kx_hlp_NLUStrFind(nlu, "E_POI", &ev, &el) != nullptr;
  if (!s && !i && !e) {
    hlp_Free(c.heap, &w.poiValue);
    return 0;
  }
  // Start and end together give 'S', start alone 'B', inside alone 'I', and an end without a start
  // 'E', whether or not an inside key is there too. The value is taken by another priority: end
  // first, then inside, then start.
  if (s) w.poiMark = e ? 'S' : 'B';
  else if (i) w.poiMark = e ? 'E' : 'I';
  else w.poiMark = 'E';
  const char *v = e ? ev : i ? iv : sv;
  const TAMR_U16 n = e ? el : i ? il : sl;
  // The first value found for a word stays, although the mark above has already been updated from
  // the current reading.
  if (w.poiValue != nullptr) return 0;
  // Three extra bytes hold the two enclosing commas and the terminator: "abc" is stored as
  // ",abc,", and an empty value as ",,".
  char *d = static_cast<char *>(tts_kx_heap_Alloc(c.heap, (size_t)n + 3));
  if (d == nullptr) return hlp_NoMemory(c.m);
  d[0] = ',';
  if (n > 0) tts_kx_cstdlib_memcpy(d + 1, v, n);
  d[n + 1] = ',';
  d[n + 2] = 0;
  w.poiValue = d;
  return 0;
}

// Reference items of corpus alignment on word `index`.
TAMR_ERROR hlp_StoreReference(Ctx &c, TAMR_U16 index, const char *pos, TAMR_U16 posLen, const char *phr,
                              TAMR_U16 phrLen) {
  StatPosWord &w = c.s->words[index];
  // A missing item is stored as an empty string, not as null. For the chunk label the difference
  // counts, since hlp_Corpus fills in null labels from the preceding word.
  TAMR_ERROR e = hlp_Set(c, &w.columns[STATPOS_DEF_POS], pos != nullptr ? pos : "", pos ? posLen : 0);
  if (e == 0) e = hlp_Set(c, &w.tmphr, phr != nullptr ? phr : "", phr ? phrLen : 0);
  if (e != 0) return e;
  // The reference mapping takes its input through curPOS, which here points straight into the POS
  // column. It is cleared afterwards because a later hlp_Set on that column frees the text.
  c.s->curPOS = w.columns[STATPOS_DEF_POS];
  hlp_Trace(c.m, "retag REF POS %s", c.s->curPOS);
  e = tts_kx_statpos_retagREFPOS(c.m, &c.m->rules, c.s, index);
  c.s->curPOS = nullptr;
  // The word's own index serves as its group number, replacing the -1 it was created with.
  // hlp_Corpus compares these numbers when it joins words into chunks.
  w.nluGroup = (TAMR_S16)index;
  return e;
}

bool hlp_IsPunct(char ch) { return ch == ',' || ch == '.' || ch == ':' || ch == ';'; }

// The reference items from the first NLU marker inside the covering
// text-normalisation word (or the word itself).
TAMR_ERROR hlp_RecoverFromMarkers(Ctx &c, TAMR_U16 index) {
  const StatPosWord &w = c.s->words[index];
  TAMR_U32 start = w.fromPos, end = w.toPos;
  TAMR_U16 rec = 0;
  TAMR_ERROR e = c.ld->LD_findChild(c.hDb, LD_WORD_REC, c.sentence, &rec);
  while (e == 0 && rec != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0;
    if ((e = hlp_Type(c, rec, &type)) != 0 || (type == WORD_INT_TN && (e = hlp_Span(c, rec, &from, &to)) != 0)) return e;
    // The first text-normalisation record that covers the word widens the search range to its own
    // span. If there is none, the range stays that of the word.
    if (type == WORD_INT_TN && from <= w.fromPos && to >= w.toPos) {
      start = from;
      end = to;
      // The range may take in one punctuation mark and then a tail joined by an underscore, up to
      // the next space. For a span 0,2 over "10" in "10_kg now", the end moves from 2 to 5, so a
      // marker placed on "kg" is found as well.
      if (end < c.textLen && hlp_IsPunct(c.text[end])) ++end;
      if (end < c.textLen && c.text[end] == '_')
        while (end < c.textLen && c.text[end] != ' ') ++end;
      break;
    }
    e = c.ld->LD_nextInSent(c.hDb, rec, &rec);
  }
  if (e != 0) return e;
  for (TAMR_U16 i = 0; i < c.markerCount; ++i) {
    const MarkerT &mk = c.markers[i];
    const TAMR_U32 p = hlp_Rel(c, i);
    if (mk.type != MARKER_NLU || p < start || p >= end) continue;
    const char *pos = nullptr, *phr = nullptr;
    TAMR_U16 posLen = 0, phrLen = 0;
    const bool hasPos = mk.arg.str != nullptr && tts_kx_hlp_NLUStrFind(mk.arg.str, "POS", &pos, &posLen) != nullptr;
    const bool hasPhr = mk.arg.str != nullptr && tts_kx_hlp_NLUStrFind(mk.arg.str, "PHR", &phr, &phrLen) != nullptr;
    // The first NLU marker in range decides the outcome. If it has neither item the search fails
    // at once and does not try the markers after it.
    if (!hasPos && !hasPhr) {
      hlp_Trace(c.m, "missing POS/PHR in (NLU) marker number: %d", i);
      return kErrFailed;
    }
    return hlp_StoreReference(c, index, pos, posLen, phr, phrLen);
  }
  hlp_Trace(c.m, "couldnt recover from missing NLU field on word record %d,%d", w.fromPos, w.toPos);
  return kErrFailed;
}

// Turns the participating word records into record words and collects their candidates on the way.
// The caller provides wordText with room for the whole sentence text plus a terminator. cur is the
// index of the word made last, or -1 before the first.
TAMR_ERROR hlp_Words(Ctx &c, char *wordText) {
  StatPosSentence &s = *c.s;
  TAMR_U16 rec = 0;
  TAMR_ERROR e = c.ld->LD_findChild(c.hDb, LD_WORD_REC, c.sentence, &rec);
  TAMR_S32 cur = -1;
  while (e == 0 && rec != 0) {
    TAMR_U32 type = 0;
    if ((e = hlp_Type(c, rec, &type)) != 0) return e;
    if (pos_loc_TakesPart(type)) {
      TAMR_U16 from = 0, to = 0;
      if ((e = hlp_Span(c, rec, &from, &to)) != 0) return e;
      // This test and the next one guard the copy below: with from <= to <= textLen, the length
      // cannot wrap around and the word fits into wordText.
      if (to < from) return KX_POS_ERR_WORD_SPAN;
      if (to > c.textLen) {
        hlp_Trace(c.m, "word %d,%d lies outside the sentence text", from, to);
        return kErrFailed;
      }
      TAMR_U16 isSet = 0;
      // Cross-token and user words count as out of vocabulary by default, but a value stored in
      // the record's OOV field overrides that. Only the reading that creates the word sets bOOV;
      // merged readings do not change it.
      TAMR_U32 oov = type == WORD_CROSSTOKEN || type == WORD_USER ? 1 : 0;
      if ((e = c.ld->LD_enquireField(c.hDb, rec, LD_W_OOV, &isSet)) != 0) return e;
      if (isSet != 0) {
        TAMR_U16 v = 0;
        if ((e = tts_kx_tagging_U16(c.ld, c.hDb, rec, LD_W_OOV, &v)) != 0) return e;
        oov = v;
      }
      const size_t n = (size_t)(to - from);
      tts_kx_cstdlib_memcpy(wordText, c.text + from, n);
      wordText[n] = 0;
      if (n == 0) {
        hlp_Trace(c.m, "WARNING! : IGNORE EMPTY WORD lingdb position %d,%d", from, to);
      } else {
        // Merging works on neighbouring records: one with the same span as the word made last adds
        // its tags to that word. If another word came in between, the same span makes a new word,
        // which the test below marks as a dummy.
        if (cur >= 0 && s.words[cur].fromPos == from && s.words[cur].toPos == to) {
          // Another reading of the same stretch: merged into that word.
        } else {
          TAMR_U32 dummy = 0;
          // A span lying inside that of an earlier word makes a dummy: after a word 0,10, a record
          // 0,4 is one. The word is still created, so that hlp_FindWord can align its record
          // later, and tts_kx_statpos_updateNLULingdbField then deletes that record. A longer word
          // that comes after a shorter one is not marked.
          for (TAMR_U16 i = 0; i < s.numWords; ++i)
            if (s.words[i].fromPos <= from && s.words[i].toPos >= to) {
              hlp_Trace(c.m, "WARNING : skip subsumed word %d,%d (subsumed by word %d)", from, to, i);
              dummy = 1;
              break;
            }
          TAMR_U16 index = 0;
          if ((e = hlp_NewWord(c, &index)) != 0) return e;
          // The reference is taken after hlp_NewWord, which may have moved the array.
          StatPosWord &w = s.words[index];
          w.fromPos = from;
          w.toPos = to;
          w.bDummy = dummy;
          w.bOOV = oov;
          w.nluGroup = -1;
          if ((e = hlp_Set(c, &w.columns[STATPOS_DEF_ORT], wordText, n)) != 0 ||
              (e = hlp_Canon(c, w, wordText, n)) != 0)
            return e;
          cur = index;
        }
        StatPosWord &w = s.words[cur];
        // A final comma, colon or semicolon sets the flag; a full stop is left out on purpose of
        // this test, although hlp_IsPunct accepts it.
        if (hlp_IsPunct(wordText[n - 1]) && wordText[n - 1] != '.') w.bHasComma = 1;
        const char *pos = nullptr;
        if ((e = tts_kx_tagging_Text(c.ld, c.hDb, rec, LD_W_POS, &pos)) != 0 ||
            (e = hlp_Candidates(c, (TAMR_U16)cur, rec, pos)) != 0)
          return e;
        const char *nlu = nullptr;
        TAMR_U16 nluLen = 0;
        if ((e = tts_kx_tagging_Text(c.ld, c.hDb, rec, LD_W_NLU, &nlu, &nluLen)) != 0) return e;
        // The length includes the terminator, so 2 is the smallest length of a field with content.
        const bool hasNlu = nluLen >= 2 && nlu[0] != 0;
        if (hasNlu && (e = hlp_Poi(c, s.words[cur], nlu)) != 0) return e;
        // Merged readings come through here too, so the reference of the last reading of a word is
        // the one that stays.
        if (c.m->corpusAlignment != 0) {
          if (hasNlu) {
            const char *rpos = nullptr, *rphr = nullptr;
            TAMR_U16 rposLen = 0, rphrLen = 0;
            const bool hp = tts_kx_hlp_NLUStrFind(nlu, "POS", &rpos, &rposLen) != nullptr;
            const bool hh = tts_kx_hlp_NLUStrFind(nlu, "PHR", &rphr, &rphrLen) != nullptr;
            if (!hp && !hh) {
              hlp_Trace(c.m, "missing POS/PHR in NLU field: %s", nlu);
              return kErrFailed;
            }
            e = hlp_StoreReference(c, (TAMR_U16)cur, rpos, rposLen, rphr, rphrLen);
          } else {
            e = hlp_RecoverFromMarkers(c, (TAMR_U16)cur);
          }
          if (e != 0) return e;
        }
      }
    }
    e = c.ld->LD_nextInSent(c.hDb, rec, &rec);
  }
  return e;
}

// Projects the text-normalisation records onto the words: column 2 gets a B- or I- label per word,
// and a span of that column covers the stretch. It needs the finished word list from hlp_Words.
TAMR_ERROR hlp_TnSpans(Ctx &c) {
  StatPosSentence &s = *c.s;
  TAMR_U16 rec = 0;
  TAMR_ERROR e = c.ld->LD_findChild(c.hDb, LD_WORD_REC, c.sentence, &rec);
  while (e == 0 && rec != 0) {
    TAMR_U32 type = 0;
    if ((e = hlp_Type(c, rec, &type)) != 0) return e;
    if (type == WORD_INT_TN) {
      TAMR_U16 from = 0, to = 0;
      if ((e = hlp_Span(c, rec, &from, &to)) != 0) return e;
      TAMR_S32 first = -1, last = -1;
      for (TAMR_U16 i = 0; i < s.numWords; ++i) {
        // For a record 4,9 and words 0,3, 4,6 and 7,9, first is 1 and last is 2. The start must
        // match exactly, and the latest such word wins. The end may also fall inside a word, and
        // there the earliest match wins.
        if (s.words[i].fromPos == from) first = i;
        if (last < 0 && (s.words[i].toPos == to || (s.words[i].fromPos < to && to < s.words[i].toPos))) last = i;
      }
      if (first >= 0 && last >= first) {
        const char *tag = nullptr;
        TAMR_U16 tagLen = 0;
        if ((e = tts_kx_tagging_Text(c.ld, c.hDb, rec, LD_W_TNTAG, &tag, &tagLen)) != 0) return e;
        const size_t n = tts_kx_cstdlib_strlen(tag);
        // The first and last characters of the tag are its enclosing marks and are stripped: a tag
        // of six characters leaves the middle four. A tag shorter than two characters gives an
        // empty label.
        const char *label = n >= 2 ? tag + 1 : "";
        const size_t labelLen = n >= 2 ? n - 2 : 0;
        for (TAMR_S32 i = first; i <= last; ++i) {
          char *text = static_cast<char *>(tts_kx_heap_Alloc(c.heap, labelLen + 3));
          if (text == nullptr) return hlp_NoMemory(c.m);
          text[0] = i == first ? 'B' : 'I';
          text[1] = '-';
          tts_kx_cstdlib_memcpy(text + 2, label, labelLen);
          text[labelLen + 2] = 0;
          tts_kx_heap_Free(c.heap, s.words[i].columns[2]);
          s.words[i].columns[2] = text;
        }
        // The label still points into the tag, where the closing mark follows it, so a terminated
        // copy is needed for hlp_MarkSpan. That function makes its own copy, so this one can be
        // freed before the result is tested.
        char *plain = hlp_DupN(c.heap, label, labelLen);
        if (plain == nullptr) return hlp_NoMemory(c.m);
        e = hlp_MarkSpan(c, 2, (TAMR_U16)first, (TAMR_U16)last, plain);
        tts_kx_heap_Free(c.heap, plain);
        if (e != 0) return e;
      } else {
        // A record that cannot be matched to words is only traced, with the word list to help
        // diagnosis. The sentence carries on without that span.
        const char *tag = nullptr;
        if ((e = tts_kx_tagging_Text(c.ld, c.hDb, rec, LD_W_TNTAG, &tag)) != 0) return e;
        hlp_Trace(c.m, "could not resolve token positions (find start and end) : token=%s from=%d to=%d", tag, from, to);
        for (TAMR_U16 i = 0; i < s.numWords; ++i) hlp_Trace(c.m, "word[%d] %d,%d", i, s.words[i].fromPos, s.words[i].toPos);
      }
    }
    e = c.ld->LD_nextInSent(c.hDb, rec, &rec);
  }
  return e;
}

// Flags the words that lie wholly inside a phonetic stretch, then gives them fixed labels. A
// stretch runs from a MARKER_SET_PHON to the next MARKER_SET_TN or, if there is none, to the
// length given by the first marker.
TAMR_ERROR hlp_Phonetic(Ctx &c) {
  StatPosSentence &s = *c.s;
  if (c.markerCount == 0) return 0;
  for (TAMR_U16 i = 0; i < c.markerCount; ++i) {
    if (c.markers[i].type != MARKER_SET_PHON) continue;
    const TAMR_U32 start = hlp_Rel(c, i);
    TAMR_U32 end = c.markers[0].curLen;
    TAMR_U16 j = i + 1;
    for (; j < c.markerCount; ++j)
      if (c.markers[j].type == MARKER_SET_TN) {
        end = hlp_Rel(c, j);
        break;
      }
    for (TAMR_U16 k = 0; k < s.numWords; ++k)
      if (s.words[k].fromPos >= start && s.words[k].toPos <= end) s.words[k].bPHONETIC = 1;
    // The scan resumes after the closing marker, so further phonetic markers inside the same
    // stretch do not open another one.
    i = j < c.markerCount ? j : c.markerCount;
  }
  for (TAMR_U16 k = 0; k < s.numWords; ++k) {
    StatPosWord &w = s.words[k];
    if (w.bPHONETIC == 0) continue;
    // The label depends on the previous word alone. Flags 0,1,1,0 give B-PH and I-PH to the two
    // middle words, and two stretches with no word between them run together as one chunk. Labels
    // and POS stored earlier on these words are replaced.
    const bool first = k == 0 || s.words[k - 1].bPHONETIC == 0;
    TAMR_ERROR e = hlp_SetZ(c, &w.tmphr, first ? "B-PH" : "I-PH");
    if (e == 0) e = hlp_SetZ(c, &w.columns[STATPOS_DEF_POS], "UNK");
    if (e != 0) return e;
  }
  return 0;
}

bool hlp_WordMarkerAt(const Ctx &c, TAMR_U32 pos) {
  for (TAMR_U16 i = 0; i < c.markerCount; ++i)
    if (c.markers[i].type == MARKER_WORD && hlp_Rel(c, i) == pos) return true;
  return false;
}

// Repairs the reference chunk labels and turns them into spans of column 4. The steps build on
// each other: drop labels without a word marker, inherit from the left, reject gaps, correct stray
// I- labels, group, and finally free the working labels.
TAMR_ERROR hlp_Corpus(Ctx &c) {
  StatPosSentence &s = *c.s;
  // A label counts only if a word marker stands at the word's start. A label removed here becomes
  // null and is then filled in from the word before it.
  for (TAMR_U16 k = 0; k < s.numWords; ++k)
    if (s.words[k].tmphr != nullptr && !hlp_WordMarkerAt(c, s.words[k].fromPos)) hlp_Free(c.heap, &s.words[k].tmphr);
  // The loop runs left to right, so an inherited label can be passed on: "B-NP" followed by two
  // null labels becomes B-NP, I-NP, I-NP. Word 0 has nothing to inherit from, so a null label
  // there leads to the failure below.
  for (TAMR_U16 k = 1; k < s.numWords; ++k) {
    StatPosWord &w = s.words[k];
    const StatPosWord &p = s.words[k - 1];
    if (w.tmphr != nullptr || p.tmphr == nullptr) continue;
    const char *label = p.tmphr;
    char first = label[0];
    int kind = 0;
    if (w.fromPos > 1 && c.text[w.fromPos - 1] == '_') {
      kind = 1;
      if (tts_kx_cstdlib_strcmp(label, "O") != 0) first = 'I';
    } else if (label[0] == 'B') {
      kind = 3;
      first = 'I';
    } else if (label[0] == 'I' || label[0] == 'O') {
      kind = 2;
    }
    if (kind == 0) continue;
    TAMR_ERROR e = hlp_SetZ(c, &w.tmphr, label);
    if (e != 0) return e;
    // An empty label is left alone, since writing to its first byte would overwrite the
    // terminator.
    if (w.tmphr[0] != 0) w.tmphr[0] = first;
    hlp_Trace(c.m, "[%d] set missing PHR on word : word index=%d to %s (also copy POS %s)", kind, k, w.tmphr,
              p.columns[STATPOS_DEF_POS] ? p.columns[STATPOS_DEF_POS] : "");
    if ((e = hlp_SetZ(c, &w.columns[STATPOS_DEF_POS], p.columns[STATPOS_DEF_POS] ? p.columns[STATPOS_DEF_POS] : "")) != 0)
      return e;
  }
  for (TAMR_U16 k = 0; k < s.numWords; ++k)
    if (s.words[k].tmphr == nullptr) {
      hlp_Trace(c.m, "could not work out PHR on word : word index=%d", k);
      return kErrFailed;
    }
  // An I- label is valid only after a B- or I- label of the same name. In B-NP, I-VP the second
  // becomes B-VP. Corrections take effect in order, so an I-VP that follows then finds a valid
  // predecessor.
  for (TAMR_U16 k = 0; k < s.numWords; ++k) {
    char *label = s.words[k].tmphr;
    if (tts_kx_cstdlib_strncmp(label, "I-", 2) != 0) continue;
    bool ok = false;
    if (k > 0) {
      const char *prev = s.words[k - 1].tmphr;
      ok = tts_kx_cstdlib_strcmp(prev, label) == 0 ||
           (tts_kx_cstdlib_strncmp(prev, "B-", 2) == 0 && tts_kx_cstdlib_strcmp(prev + 2, label + 2) == 0);
    }
    if (!ok) {
      label[0] = 'B';
      hlp_Trace(c.m, "Error : no B- preceding I- PHR : change PHR on word %d to %s", k, label);
    }
  }
  // Grows one chunk at a time from word x. The next word joins if it carries I- with the same
  // name, or if it shares a non-negative group number with the word before it. Words labelled "O"
  // in different groups therefore become separate one-word spans named O.
  for (TAMR_U32 x = 0; x < s.numWords;) {
    const char *label = s.words[x].tmphr;
    const char *name = tts_kx_cstdlib_strncmp(label, "B-", 2) == 0 ? label + 2 : label;
    TAMR_U32 y = x;
    while (y + 1 < s.numWords) {
      const StatPosWord &n = s.words[y + 1];
      const bool same = tts_kx_cstdlib_strncmp(n.tmphr, "I-", 2) == 0 && tts_kx_cstdlib_strcmp(n.tmphr + 2, name) == 0;
      if (!same && n.nluGroup != s.words[y].nluGroup) break;
      if (!same && n.nluGroup < 0) break;
      ++y;
    }
    hlp_Trace(c.m, "[3] add syn chunk %s from %d to %d", name, x, y);
    if (y < x || y >= s.numWords) {
      hlp_Trace(c.m, "syntactic chunks out of order: fromWordIdx=%d toWordIdx=%d numWords=%d", x, y, s.numWords);
      return kErrFailed;
    }
    const TAMR_ERROR e = hlp_MarkSpan(c, 4, (TAMR_U16)x, (TAMR_U16)y, name);
    if (e != 0) return e;
    x = y + 1;
  }
  // name points into these labels, so they can be freed only after the grouping loop. From here on
  // the chunks live in the spans.
  for (TAMR_U16 k = 0; k < s.numWords; ++k) hlp_Free(c.heap, &s.words[k].tmphr);
  return 0;
}

// Joins the names of a word's candidate tags into one string, sorted bytewise so that the order in
// which the readings arrived does not matter. A word without candidates keeps its potentialTags
// unchanged.
TAMR_ERROR hlp_PotentialTags(Ctx &c) {
  StatPosSentence &s = *c.s;
  const StatPosRules &r = c.m->rules;
  for (TAMR_U16 k = 0; k < s.numWords; ++k) {
    StatPosWord &w = s.words[k];
    if (w.numTagRecs == 0) continue;
    // A word has few candidates: their names sort on the stack.
    const char *few[16];
    const char **names = w.numTagRecs <= 16 ? few
                                            : static_cast<const char **>(
                                                  tts_kx_heap_Alloc(c.heap, w.numTagRecs * sizeof(char *)));
    if (names == nullptr) return hlp_NoMemory(c.m);
    // One byte is counted per name for a separator, which is one more than needed, and the
    // allocation adds the terminator. NN and VB count as 6, so 7 bytes are allocated and 6 are
    // used.
    size_t total = 0;
    for (TAMR_U16 i = 0; i < w.numTagRecs; ++i) {
      const char *t = tts_kx_statpos_Str(&r, w.uniqueTagRecs[i].tagOffset);
      names[i] = t != nullptr ? t : "";
      total += tts_kx_cstdlib_strlen(names[i]) + 1;
    }
    // Insertion sort.
    for (TAMR_U16 i = 1; i < w.numTagRecs; ++i)
      for (TAMR_U16 j = i; j > 0 && tts_kx_cstdlib_strcmp(names[j - 1], names[j]) > 0; --j) {
        const char *t = names[j];
        names[j] = names[j - 1];
        names[j - 1] = t;
      }
    char *out = static_cast<char *>(tts_kx_heap_Alloc(c.heap, total + 1));
    if (out == nullptr) {
      if (names != few) tts_kx_heap_Free(c.heap, names);
      return hlp_NoMemory(c.m);
    }
    size_t at = 0;
    for (TAMR_U16 i = 0; i < w.numTagRecs; ++i) {
      if (i > 0) out[at++] = r.posSep;
      const size_t n = tts_kx_cstdlib_strlen(names[i]);
      tts_kx_cstdlib_memcpy(out + at, names[i], n);
      at += n;
    }
    out[at] = 0;
    if (names != few) tts_kx_heap_Free(c.heap, names);
    tts_kx_heap_Free(c.heap, w.potentialTags);
    w.potentialTags = out;
  }
  return 0;
}

// Finds the current sentence with its text and markers. A sentence without text returns 0 with
// empty still true, so callers have to test both. The length from the database includes the
// terminator, hence the minimum of 2 and the subtraction below.
TAMR_ERROR hlp_Context(const iLingDB *ld, KX_HSAFE hDb, StatPosModel *m, Ctx *c, bool *empty) {
  *c = Ctx{m, &m->sent, m->owner->pHeap, m->owner->pLog, ld, hDb, 0, nullptr, 0, nullptr, 0};
  *empty = true;
  TAMR_U16 length = 0;
  TAMR_ERROR e = tts_kx_tagging_SentenceText(ld, hDb, &c->sentence, &c->text, &length);
  if (e != 0 || c->text == nullptr || length < 2) return e;
  *empty = false;
  c->textLen = (TAMR_U16)(length - 1);
  // The marker field is optional. Without it the count stays 0, which the loops over markers take
  // as nothing to do.
  TAMR_U16 isSet = 0;
  if ((e = ld->LD_enquireField(hDb, c->sentence, LD_SE_MARKERS, &isSet)) != 0) return e;
  if (isSet != 0) {
    void *data = nullptr;
    TAMR_U16 count = 0;
    if ((e = ld->LD_readDirectField(hDb, c->sentence, LD_SE_MARKERS, &data, &count)) != 0) return e;
    c->markers = static_cast<const MarkerT *>(data);
    c->markerCount = count;
  }
  return 0;
}

// ---- NLU update ----

TAMR_ERROR hlp_Room(Ctx &c, size_t need) {
  StatPosSentence &s = *c.s;
  if (need <= s.printBufSize) return 0;
  // The size is kept in 16 bits, as is the length passed to LD_writeField, so a longer text is
  // refused instead of being cut.
  if (need > 0xFFFF) {
    hlp_Trace(c.m, "NLU text of %u bytes is too long", (unsigned)need);
    return kErrFailed;
  }
  char *bigger = static_cast<char *>(tts_kx_heap_Realloc(c.heap, s.printBuf, need));
  if (bigger == nullptr) return hlp_NoMemory(c.m);
  // A buffer allocated for the first time has undefined content and must start as an empty string.
  // When an existing one grows, its text is kept.
  if (s.printBufSize == 0) bigger[0] = 0;
  s.printBuf = bigger;
  s.printBufSize = (TAMR_U16)need;
  return 0;
}

// One change to an NLU text. With append set, the value is added to those already under the key,
// separated by posSep; otherwise it replaces them. The strings are borrowed and must stay valid
// until hlp_UpdateNlu returns.
struct NluItem {
  const char *key;
  const char *value;
  bool append;
};

// Applies the items in order to a copy of the record's NLU text and writes the result back. It
// works in the shared printBuf, so a caller must not keep text of its own there across the call.
TAMR_ERROR hlp_UpdateNlu(Ctx &c, TAMR_U16 rec, TAMR_U16 index, const NluItem *items, unsigned count) {
  StatPosSentence &s = *c.s;
  const char *old = nullptr;
  TAMR_U16 oldLen = 0;
  TAMR_ERROR e = tts_kx_tagging_Text(c.ld, c.hDb, rec, LD_W_NLU, &old, &oldLen);
  if (e != 0) return e;
  if (oldLen < 2) old = "";
  // The NLU helpers are given no buffer size, so the room has to be secured before the first edit:
  // the old text, plus key, value and three more bytes per item.
  size_t need = tts_kx_cstdlib_strlen(old) + 1;
  for (unsigned i = 0; i < count; ++i)
    need += tts_kx_cstdlib_strlen(items[i].key) + tts_kx_cstdlib_strlen(items[i].value) + 3;
  if ((e = hlp_Room(c, need)) != 0) return e;
  char *buf = s.printBuf;
  tts_kx_cstdlib_memcpy(buf, old, tts_kx_cstdlib_strlen(old) + 1);
  for (unsigned i = 0; i < count; ++i) {
    if (items[i].append) {
      const char sep[2] = {c.m->rules.posSep, 0};
      tts_kx_hlp_NLUStrAppend(buf, items[i].key, items[i].value, sep);
    } else {
      tts_kx_hlp_NLUStrSet(buf, items[i].key, items[i].value);
    }
  }
  hlp_Trace(c.m, "updating WordRecord[%d] word[%d] LD_W_NLU %s -> %s", rec, index, old, buf);
  TAMR_U16 written = 0;
  e = c.ld->LD_writeField(c.hDb, rec, LD_W_NLU, (TAMR_U16)(tts_kx_cstdlib_strlen(buf) + 1), buf, &written);
  buf[0] = 0;
  return e;
}

// The record word with exactly this span.
TAMR_ERROR hlp_FindWord(Ctx &c, TAMR_U16 from, TAMR_U16 to, TAMR_U16 *index) {
  for (TAMR_U16 i = 0; i < c.s->numWords; ++i)
    if (c.s->words[i].fromPos == from && c.s->words[i].toPos == to) {
      *index = i;
      return 0;
    }
  hlp_Trace(c.m, "cant align lingdb word : no word found with pos=%d,%d", from, to);
  return kErrFailed;
}

// Releases what a word owns but not the word itself. The spans and uniqueTagRecs pointers are not
// cleared, so the slot must be discarded or reset afterwards, as the caller does.
void hlp_FreeWord(KxHeap *heap, StatPosWord &w) {
  for (char *&col : w.columns) hlp_Free(heap, &col);
  if (w.spans != nullptr)
    for (unsigned i = 0; i < STATPOS_DEF_COUNT; ++i) tts_kx_heap_Free(heap, w.spans[i].label);
  tts_kx_heap_Free(heap, w.spans);
  // Slots past the counts are zeroed or hold a record whose reference was
  // being added when a failure struck.
  for (TAMR_U16 i = 0; w.uniqueTagRecs != nullptr && i < w.tagRecCapacity; ++i) {
    StatPosTagRec &t = w.uniqueTagRecs[i];
    for (TAMR_U16 j = 0; t.wordRecs != nullptr && j < t.wordRecCapacity; ++j) tts_kx_heap_Free(heap, t.wordRecs[j].origPOS);
    tts_kx_heap_Free(heap, t.wordRecs);
  }
  tts_kx_heap_Free(heap, w.uniqueTagRecs);
  hlp_Free(heap, &w.potentialTags);
  hlp_Free(heap, &w.predictedPOS);
  hlp_Free(heap, &w.tmphr);
  hlp_Free(heap, &w.retag);
  hlp_Free(heap, &w.canon);
  hlp_Free(heap, &w.poiValue);
}

}  // namespace

// Appends text through the rule-file buffer helper, converting between its wider capacity and the
// 16-bit one kept here.
TAMR_ERROR tts_kx_statPOS_add2Str(RsrcRecord *owner, char **buffer, TAMR_U16 *capacity, const char *text) {
  RuleTraceBuf b{*buffer, *capacity};
  const TAMR_ERROR e = tts_kx_rulefile_Append(kMod, owner->pHeap, owner->pLog, &b, text);
  // The text pointer is handed back even on this failure, because the append may have moved the
  // buffer and the caller's old pointer could be stale. The capacity keeps its old value, as the
  // new one does not fit.
  if (b.capacity > 0xFFFF) {
    *buffer = b.text;
    return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
  }
  *buffer = b.text;
  *capacity = (TAMR_U16)b.capacity;
  return e;
}

// Builds the record for the current sentence. It expects an empty record, as
// tts_kx_statpos_freeSentenceData leaves it, because the buffers are assigned without freeing
// earlier ones and words are added to those present. On failure the partly built record stays for
// that function to release.
TAMR_ERROR tts_kx_statpos_getSentenceData(const iLingDB *ld, KX_HSAFE hDb, StatPosModel *m) {
  StatPosSentence &s = m->sent;
  s.bDetailTrace = tts_kx_log_GetLogLevel(m->owner->pLog) > 4 ? 1 : 0;
  Ctx c;
  bool empty = true;
  TAMR_ERROR e = hlp_Context(ld, hDb, m, &c, &empty);
  if (e != 0 || empty) return e;
  hlp_Trace(m, "new POS : processing=\"%s\"", c.text);
  s.printBuf = static_cast<char *>(tts_kx_heap_Calloc(c.heap, 1, 1024));
  s.scratch = static_cast<char *>(tts_kx_heap_Calloc(c.heap, 1, 1024));
  char *wordText = static_cast<char *>(tts_kx_heap_Alloc(c.heap, (size_t)c.textLen + 1));
  if (s.printBuf == nullptr || s.scratch == nullptr || wordText == nullptr) {
    tts_kx_heap_Free(c.heap, wordText);
    return hlp_NoMemory(m);
  }
  s.printBufSize = 1024;
  // The order matters. The later steps walk the words that hlp_Words creates, and hlp_Phonetic has
  // to run before hlp_Corpus, which turns the labels in tmphr into chunk spans and then frees
  // them.
  e = hlp_Words(c, wordText);
  tts_kx_heap_Free(c.heap, wordText);
  if (e == 0) e = hlp_TnSpans(c);
  if (e == 0) e = hlp_Phonetic(c);
  if (e == 0 && m->corpusAlignment != 0 && s.numWords > 0) e = hlp_Corpus(c);
  if (e == 0) e = hlp_PotentialTags(c);
  if (e == 0) statpos::tts_kx_printSent(m, "Initialized data");
  return e;
}

// Decides which database readings survive the prediction by setting flags only; the database is
// changed later by tts_kx_statpos_updatePOSLingdbWithDisambiguatedPOS. It needs the predicted tags
// to be in place.
TAMR_ERROR tts_kx_statpos_alignDisambiguatedPOSToLingdb(StatPosModel *m) {
  StatPosSentence &s = m->sent;
  for (TAMR_U16 k = 0; k < s.numWords; ++k) {
    StatPosWord &w = s.words[k];
    bool any = false;
    for (TAMR_U16 i = 0; w.predictedPOS != nullptr && i < w.numTagRecs; ++i) {
      const char *name = tts_kx_statpos_Str(&m->rules, w.uniqueTagRecs[i].tagOffset);
      if (name == nullptr || tts_kx_cstdlib_strcmp(name, w.predictedPOS) != 0) continue;
      any = true;
      w.bMatched = 1;
      for (TAMR_U16 j = 0; j < w.uniqueTagRecs[i].numWordRecs; ++j) w.uniqueTagRecs[i].wordRecs[j].bKeep = 1;
    }
    // If there is no prediction, or it is not among the candidates, all readings are kept, so the
    // word does not lose its whole analysis.
    if (!any) {
      hlp_Trace(m, "Warning : no matching tags for word[%d] %s", k, w.columns[0] ? w.columns[0] : "");
      w.bMatched = 1;
      for (TAMR_U16 i = 0; i < w.numTagRecs; ++i)
        for (TAMR_U16 j = 0; j < w.uniqueTagRecs[i].numWordRecs; ++j) w.uniqueTagRecs[i].wordRecs[j].bKeep = 1;
    }
    // A record is split if some of its alternatives are kept and others are not. If record 7 holds
    // "NN\VB" and NN is predicted, the reference under NN is kept, the one under VB is not, and
    // the kept one gets bSplit. A record that is kept whole needs no rewriting.
    for (TAMR_U16 i = 0; i < w.numTagRecs; ++i)
      for (TAMR_U16 j = 0; j < w.uniqueTagRecs[i].numWordRecs; ++j) {
        StatPosWordRecRef &ref = w.uniqueTagRecs[i].wordRecs[j];
        if (ref.bKeep == 0) continue;
        for (TAMR_U16 i2 = 0; i2 < w.numTagRecs; ++i2)
          for (TAMR_U16 j2 = 0; j2 < w.uniqueTagRecs[i2].numWordRecs; ++j2) {
            const StatPosWordRecRef &o = w.uniqueTagRecs[i2].wordRecs[j2];
            if (o.bKeep == 0 && o.lingdbWordRec == ref.lingdbWordRec) ref.bSplit = 1;
          }
      }
  }
  statpos::tts_kx_printSent(m, "after statpos_alignDisambiguatedPOSToLingdb()");
  return 0;
}

// Works in two passes over the word records. The first narrows the POS of split records and puts
// the predicted tag into the NLU text; the second reduces POS to one alternative and removes
// records depending on their NLU text. The sentence record must have been built and aligned
// before.
TAMR_ERROR tts_kx_statpos_updatePOSLingdbWithDisambiguatedPOS(const iLingDB *ld, KX_HSAFE hDb, StatPosModel *m) {
  Ctx c;
  bool empty = true;
  TAMR_ERROR e = hlp_Context(ld, hDb, m, &c, &empty);
  if (e != 0 || empty) return e;
  TAMR_U16 rec = 0;
  e = ld->LD_findChild(hDb, LD_WORD_REC, c.sentence, &rec);
  while (e == 0 && rec != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0, index = 0;
    if ((e = hlp_Type(c, rec, &type)) != 0) return e;
    // Empty spans are skipped because hlp_Words made no word for them, so hlp_FindWord would fail.
    // An error from hlp_Span also makes the condition false and is caught by the test after the
    // block.
    if (pos_loc_TakesPart(type) && (e = hlp_Span(c, rec, &from, &to)) == 0 && from != to) {
      if ((e = hlp_FindWord(c, from, to, &index)) != 0) return e;
      const StatPosWord &w = m->sent.words[index];
      bool kept = false, split = false;
      for (TAMR_U16 i = 0; i < w.numTagRecs; ++i)
        for (TAMR_U16 j = 0; j < w.uniqueTagRecs[i].numWordRecs; ++j) {
          const StatPosWordRecRef &r = w.uniqueTagRecs[i].wordRecs[j];
          if (r.lingdbWordRec != rec || r.bKeep == 0) continue;
          kept = true;
          if (r.bSplit != 0) split = true;
        }
      if (kept || m->mosyntOff != 0) {
        if (split) {
          const char *old = nullptr;
          if ((e = tts_kx_tagging_Text(ld, hDb, rec, LD_W_POS, &old)) != 0) return e;
          hlp_Trace(m, "REPLACE Word[%d] %s POS %s", index, w.columns[0] ? w.columns[0] : "", old);
          // The kept alternatives are joined again with backslashes in their original, unmapped
          // form. Their order follows the word's candidate list, which may differ from the order
          // in the old field.
          m->sent.printBuf[0] = 0;
          for (TAMR_U16 i = 0; e == 0 && i < w.numTagRecs; ++i)
            for (TAMR_U16 j = 0; e == 0 && j < w.uniqueTagRecs[i].numWordRecs; ++j) {
              const StatPosWordRecRef &r = w.uniqueTagRecs[i].wordRecs[j];
              if (r.lingdbWordRec != rec || r.bKeep == 0) continue;
              if (m->sent.printBuf[0] != 0) e = tts_kx_statPOS_add2Str(m->owner, &m->sent.printBuf, &m->sent.printBufSize, "\\");
              if (e == 0) e = tts_kx_statPOS_add2Str(m->owner, &m->sent.printBuf, &m->sent.printBufSize, r.origPOS);
            }
          if (e != 0) return e;
          hlp_Trace(m, "\twith %s", m->sent.printBuf);
          TAMR_U16 written = 0;
          e = ld->LD_writeField(hDb, rec, LD_W_POS, (TAMR_U16)(tts_kx_cstdlib_strlen(m->sent.printBuf) + 1),
                                m->sent.printBuf, &written);
          // The shared buffer has to be empty again, as hlp_UpdateNlu and the next split record
          // use it too.
          m->sent.printBuf[0] = 0;
          if (e != 0) return e;
        }
        const NluItem item{"POS", w.predictedPOS != nullptr ? w.predictedPOS : "", false};
        if ((e = hlp_UpdateNlu(c, rec, index, &item, 1)) != 0) return e;
      }
    }
    if (e != 0) return e;
    e = ld->LD_nextInSent(hDb, rec, &rec);
  }
  if (e != 0) return e;
  e = ld->LD_findChild(hDb, LD_WORD_REC, c.sentence, &rec);
  while (e == 0 && rec != 0) {
    TAMR_U16 next = 0;
    TAMR_U32 type = 0;
    // The successor is read before the record is touched, since the record may be deleted below
    // and could then no longer lead to the next one.
    if ((e = ld->LD_nextInSent(hDb, rec, &next)) != 0 || (e = hlp_Type(c, rec, &type)) != 0) return e;
    if (pos_loc_TakesPart(type)) {
      const char *pos = nullptr, *nlu = nullptr;
      TAMR_U16 posLen = 0;
      if ((e = tts_kx_tagging_Text(ld, hDb, rec, LD_W_POS, &pos, &posLen)) != 0) return e;
      // What is left after the first backslash is dropped: "NN\VB" becomes "NN". The written
      // length is the distance to the backslash plus one for the terminator.
      const char *cut = tts_kx_cstdlib_strchr(pos, '\\');
      if (cut != nullptr) {
        char *first = hlp_DupN(c.heap, pos, (size_t)(cut - pos));
        if (first == nullptr) return hlp_NoMemory(m);
        TAMR_U16 written = 0;
        e = ld->LD_writeField(hDb, rec, LD_W_POS, (TAMR_U16)(cut - pos + 1), first, &written);
        tts_kx_heap_Free(c.heap, first);
        if (e != 0) return e;
      }
      if ((e = tts_kx_tagging_Text(ld, hDb, rec, LD_W_NLU, &nlu)) != 0) return e;
      if (tts_kx_hlp_NLUStrExist(nlu, "POS") != 0 && (e = ld->LD_deleteRec(hDb, rec)) != 0) return e;
    }
    rec = next;
  }
  return e;
}

// Writes tags, chunk labels and word properties into the NLU field, leaving one word record per
// word. The records are walked in sentence order, because the chunk label of a word inside a chunk
// is carried over from the records before it.
TAMR_ERROR tts_kx_statpos_updateNLULingdbField(const iLingDB *ld, KX_HSAFE hDb, StatPosModel *m) {
  Ctx c;
  bool empty = true;
  TAMR_ERROR e = hlp_Context(ld, hDb, m, &c, &empty);
  if (e != 0 || empty) return e;
  StatPosSentence &s = m->sent;
  for (TAMR_U16 k = 0; k < s.numWords; ++k) s.words[k].bWritten = 0;
  char running[kChunkLabelMax + 1] = "";
  TAMR_U16 rec = 0;
  e = ld->LD_findChild(hDb, LD_WORD_REC, c.sentence, &rec);
  while (e == 0 && rec != 0) {
    TAMR_U16 next = 0, from = 0, to = 0, index = 0;
    TAMR_U32 type = 0;
    if ((e = ld->LD_nextInSent(hDb, rec, &next)) != 0 || (e = hlp_Type(c, rec, &type)) != 0) return e;
    if (pos_loc_TakesPart(type) && (e = hlp_Span(c, rec, &from, &to)) == 0 && from != to) {
      if ((e = hlp_FindWord(c, from, to, &index)) != 0) return e;
      StatPosWord &w = s.words[index];
      // A dummy word, or a second record of a word already written, loses its record. bWritten is
      // reset at the start of the function, so the first record of a word is the one that stays.
      if (w.bDummy != 0 || w.bWritten != 0) {
        if ((e = ld->LD_deleteRec(hDb, rec)) != 0) return e;
      } else {
        const StatPosSpan *chunk = w.spans != nullptr ? &w.spans[4] : nullptr;
        // A chunk start sets a new running label. A name ending in "-P" loses that ending, so
        // "NP-P" is written as "B-NP", and the name is then cut to fit the buffer.
        if (chunk != nullptr && chunk->bStart != 0 && chunk->label != nullptr) {
          if (tts_kx_cstdlib_strcmp(chunk->label, "O") == 0) {
            tts_kx_cstdlib_memcpy(running, "O", 2);
          } else {
            size_t n = tts_kx_cstdlib_strlen(chunk->label);
            if (n >= 2 && tts_kx_cstdlib_strcmp(chunk->label + n - 2, "-P") == 0) n -= 2;
            if (n > kChunkLabelMax - 2) n = kChunkLabelMax - 2;
            running[0] = 'B';
            running[1] = '-';
            tts_kx_cstdlib_memcpy(running + 2, chunk->label, n);
            running[n + 2] = 0;
          }
        } else if (running[0] != 0 && tts_kx_cstdlib_strcmp(running, "O") != 0) {
          running[0] = 'I';
        }
        // POS, PHR, one MAPTAGS item per candidate, OOV and CANONICAL.
        NluItem *items = static_cast<NluItem *>(tts_kx_heap_Alloc(c.heap, ((size_t)w.numTagRecs + 4) * sizeof(NluItem)));
        if (items == nullptr) return hlp_NoMemory(m);
        unsigned count = 0;
        items[count++] = NluItem{"POS", w.columns[STATPOS_DEF_POS] ? w.columns[STATPOS_DEF_POS] : "", false};
        items[count++] = NluItem{"PHR", running, false};
        // The candidates are appended under one key, so MAPTAGS ends up as a list separated by
        // posSep. A tag offset without a name is skipped, which is why count can be below the
        // allocated size.
        for (TAMR_U16 i = 0; i < w.numTagRecs; ++i) {
          const char *tag = tts_kx_statpos_Str(&m->rules, w.uniqueTagRecs[i].tagOffset);
          if (tag != nullptr) items[count++] = NluItem{"MAPTAGS", tag, true};
        }
        if (w.bOOV != 0) items[count++] = NluItem{"OOV", "1", false};
        if (w.canon != nullptr) items[count++] = NluItem{"CANONICAL", w.canon, false};
        e = hlp_UpdateNlu(c, rec, index, items, count);
        tts_kx_heap_Free(c.heap, items);
        if (e != 0) return e;
        w.bWritten = 1;
      }
    }
    if (e != 0) return e;
    rec = next;
  }
  return e;
}

// Releases the sentence's memory and resets the record so that the next sentence can be built. It
// copes with a partly built record, since words is tested for null and unused slots are zero.
TAMR_ERROR tts_kx_statpos_freeSentenceData(StatPosModel *m) {
  StatPosSentence &s = m->sent;
  KxHeap *heap = m->owner->pHeap;
  for (TAMR_U16 k = 0; s.words != nullptr && k < s.wordCapacity; ++k) hlp_FreeWord(heap, s.words[k]);
  tts_kx_heap_Free(heap, s.words);
  tts_kx_heap_Free(heap, s.printBuf);
  tts_kx_heap_Free(heap, s.scratch);
  tts_kx_heap_Free(heap, s.featureBuf);
  tts_kx_heap_Free(heap, s.curPOSBuf);
  // The dictionary interface and its handle do not belong to a single sentence, so they are saved
  // across the reset. hlp_Canon needs them again for the next one.
  const KX_HSAFE hDct = s.hDct;
  const IFeDctLkp *dct = s.dct;
  s = StatPosSentence{};
  s.hDct = hDct;
  s.dct = dct;
  return 0;
}

// Traces one line per word with its flags, spans and candidates. bDetailTrace is tested first
// because the lines are put together on the heap, which would be wasted work if they were not
// logged.
void statpos::tts_kx_printSent(StatPosModel *m, const char *title) {
  StatPosSentence &s = m->sent;
  if (s.bDetailTrace == 0) return;
  hlp_Trace(m, "Sentence :%s", title);
  KxHeap *heap = m->owner->pHeap;
  for (TAMR_U16 k = 0; k < s.numWords; ++k) {
    const StatPosWord &w = s.words[k];
    RuleTraceBuf line{};
    char fragment[256];
    // Each piece is formatted into the fixed 256-byte fragment and then appended to the growing
    // line. The append result is ignored, so a shortage of memory here does not stop the tagging.
    auto add = [&](const char *format, ...) {
      va_list args;
      va_start(args, format);
      tts_kx_log_VFormat(fragment, sizeof fragment, format, args, false);
      va_end(args);
      tts_kx_rulefile_Append(kMod, heap, m->owner->pLog, &line, fragment);
    };
    auto z = [](const char *t) { return t != nullptr ? t : ""; };
    add("[%2d] ", k);
    if (w.bDummy) add("*DUMMY* ");
    if (w.bOOV) add("*OOV* ");
    if (w.numTagRecs > 1) add("*AMB* ");
    add("%-20s", z(w.columns[0]));
    if (w.canon) add("canon=%s ", w.canon);
    if (m->corpusAlignment) add("%4s ", z(w.columns[STATPOS_DEF_POS]));
    else add("PREDICTEDPOS=%s ", z(w.predictedPOS));
    add("tmphr=%4s ", z(w.tmphr));
    add("retag=%4s ", z(w.retag));
    add(" %6s ", z(w.columns[2]));
    if (w.bHasComma) add("_HASCOMMA ");
    if (w.bPHONETIC) add(" bPHONETIC ");
    // The label is read from the word at startIdx, the one place where hlp_MarkSpan stores it. A
    // span thus shows its name at both its opening and its closing word.
    for (unsigned col = 0; w.spans != nullptr && col < STATPOS_DEF_COUNT; ++col) {
      if (w.spans[col].bStart) add("<%s ", z(s.words[w.spans[col].startIdx].spans[col].label));
      if (w.spans[col].bEnd) add("%s> ", z(s.words[w.spans[col].startIdx].spans[col].label));
    }
    add(" uniqueTagRecs:");
    for (TAMR_U16 i = 0; i < w.numTagRecs; ++i) {
      add("<RETAG=%s,", z(tts_kx_statpos_Str(&m->rules, w.uniqueTagRecs[i].tagOffset)));
      for (TAMR_U16 j = 0; j < w.uniqueTagRecs[i].numWordRecs; ++j) {
        const StatPosWordRecRef &r = w.uniqueTagRecs[i].wordRecs[j];
        add("[%s%s%d,%s]", r.bKeep ? "*KEEP*" : "", r.bSplit ? "*SPLIT*" : "", r.lingdbWordRec, z(r.origPOS));
      }
      add("> ");
    }
    add("<POTENTIALTAGS=%s> ", z(w.potentialTags));
    add("PREDICTEDPOS=%s", z(w.predictedPOS));
    hlp_Trace(m, "%s", z(line.text));
    tts_kx_rulefile_FreeTrace(heap, &line);
  }
}
