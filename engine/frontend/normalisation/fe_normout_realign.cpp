// Realignment after "normout": the rewritten orthography O1 is compared word
// by word with the sentence text; changed words go into the new text with
// the word table and the markers following, case-gender blocks go back into
// their records, and joined words are merged in the final walk.
#include "frontend/normalisation/fe_normout.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"

namespace {

// These three signs take three bytes each in UTF-8. The steps of 3 in hlp_Separator and
// hlp_CaseGender rest on that width.
constexpr char kOpen[] = "\xE2\x96\xB2";   // ▲
constexpr char kClose[] = "\xE2\x96\xBC";  // ▼
constexpr char kBar[] = "\xE2\x96\xAC";    // ▬
constexpr TAMR_U32 kJoinStep = 128;
// With its NUL the longest text is 0xFFFF bytes, the largest count that the 16-bit length of
// LD_writeField can carry.
constexpr TAMR_U32 kMaxText = 0xFFFE;  // positions are 16 bits

TAMR_ERROR hlp_NoMemory(const FeNormout *c) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeNormout, KX_NORMOUT_MSG_NO_MEMORY, nullptr);
  return KX_NORMOUT_ERR_NO_MEMORY;
}

// Shared exit for O1 that cannot be mapped back: a "▲" without its "▼", a tag with no record to
// take it, or a replacement that falls outside the text or makes it too long.
TAMR_ERROR hlp_BadGrammar(const FeNormout *c) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeNormout, KX_NORMOUT_MSG_BAD_GRAMMAR, "%s%s", "message",
                       "Wrong normout depes grammar");
  return KX_NORMOUT_ERR_INVALID_ARG;
}

// Bytes of the separator at i: 1 for '_' and ' ', 3 for "▬", else 0.
TAMR_U32 hlp_Separator(const char *t, TAMR_U32 i, TAMR_U32 length) {
  if (t[i] == '_' || t[i] == ' ') return 1;
  // The length test comes first so that a text ending in the middle of a sign is not read past its
  // end.
  if (i + 3 <= length && tts_kx_cstdlib_memcmp(t + i, kBar, 3) == 0) return 3;
  return 0;
}

// Marker types that put a "▬" into the text without joining its words.
bool hlp_ExplainsBar(TAMR_U32 type) {
  switch (type) {
    case MARKER_SET_TYPE_OF_DOCUMENT:
    case MARKER_INSERT_PAUSE:
    case MARKER_SET_DOMAIN:
    case MARKER_INSERT_AUDIO:
    case MARKER_INSERT_BOOKMARK:
    case MARKER_MULTIWORD:
    case MARKER_INSERT_PROMPT:
    case MARKER_NLU:
    case MARKER_BRK:
    case MARKER_BEGIN:
    case MARKER_END:
    case MARKER_NEW:
      return true;
    default:
      return false;
  }
}

// Record types that can cover several plain words. tts_kx_updateWordRecs stretches them when a
// word inside them changes length.
bool hlp_Spanning(TAMR_U32 type) { return type == WORD_USER_TN || type == WORD_INT_TN || type == WORD_PHRASE; }

// Plain word n of the table. The words are asked for in increasing order,
// so the search goes on from the last answer rather than from the start.
const NormoutWordRow *hlp_PlainRow(NormoutSentence *s, TAMR_U32 n) {
  NormoutSentence *m = s;
  // plainNumber and plainRow change together, so counting can resume from them. A smaller n starts
  // again at row 0; this happens in hlp_MaybeJoin, which looks up n + 1 and then has the prompt
  // check ask for n.
  if (n < m->plainNumber || m->plainRow >= s->rowCount) m->plainNumber = m->plainRow = 0;
  TAMR_U32 number = m->plainNumber;
  for (TAMR_U32 i = m->plainRow; i < s->rowCount; ++i) {
    // Other records take a row but no number: with the rows plain, non-plain, plain, word 1 is row
    // 2.
    if (!tts_kx_normout_IsPlainWord(s->rows[i].type)) continue;
    if (number == n) {
      m->plainNumber = number;
      m->plainRow = i;
      return &s->rows[i];
    }
    ++number;
  }
  return nullptr;
}

// Marker positions count from the first marker's position, so subtracting it makes them comparable
// with byte offsets into the sentence text. The signed result lets a marker before the first one
// come out negative.
TAMR_S32 hlp_Relative(const NormoutSentence *s, TAMR_U32 i) {
  return (TAMR_S32)(s->markers[i].curPos - s->markers[0].curPos);
}

// The "▬" after O1 word n: a join of words n and n + 1 unless a marker
// between them explains it or a prompt holds either word.
TAMR_ERROR hlp_MaybeJoin(NormoutSentence *s, TAMR_U32 n) {
  // A bar after the last word finds no second row and joins nothing.
  const NormoutWordRow *w0 = hlp_PlainRow(s, n), *w1 = hlp_PlainRow(s, n + 1);
  if (w0 == nullptr || w1 == nullptr) return 0;
  // Marker 0 is only the base. The two loops rely on markers sorted by position and look strictly
  // between the first word's start and the second word's end: for words at 0-5 and 6-11, a marker
  // at 1 to 10 can explain the bar, one at 0 or 11 cannot.
  TAMR_U32 i = 1;
  while (i < s->markerCount && hlp_Relative(s, i) <= (TAMR_S32)w0->oldStart) ++i;
  for (; i < s->markerCount && hlp_Relative(s, i) < (TAMR_S32)w1->oldEnd; ++i)
    if (hlp_ExplainsBar(s->markers[i].type)) return 0;
  TAMR_U32 in0 = 0, in1 = 0;
  TAMR_ERROR e = fe_normout_check_if_word_in_prompt(s, n, &in0);
  if (e == 0) e = fe_normout_check_if_word_in_prompt(s, n + 1, &in1);
  if (e != 0 || in0 != 0 || in1 != 0) return e;
  FeNormout *c = s->c;
  if (c->joinCount == c->joinCapacity) {
    const TAMR_U32 capacity = c->joinCapacity + kJoinStep;
    // The result goes into a local first, so when memory runs out the object still owns its old
    // list.
    void *grown = tts_kx_heap_Realloc(c->rsrc->pHeap, c->joins, capacity * sizeof(TAMR_U16));
    if (grown == nullptr) return hlp_NoMemory(c);
    c->joins = static_cast<TAMR_U16 *>(grown);
    c->joinCapacity = capacity;
  }
  // Numbers are added in increasing order because the text is split from left to right.
  // MvToEqWordRecUpdFieldsFnc needs that order, since it compares only the next unused entry.
  c->joins[c->joinCount++] = (TAMR_U16)(n + 1);
  return 0;
}

// Keeps a shifted position within 16 bits instead of letting it wrap: -3 becomes 0 and 70000
// becomes 65535.
TAMR_U16 hlp_Clamp(TAMR_S32 v) { return (TAMR_U16)(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }

// ---- Case-gender blocks ----

struct CaseGenderWalk {
  const NormoutSentence *s;
  TAMR_U16 after;   // the S word's start: the record must begin after it
  char *tag;        // terminated by the caller
  TAMR_U32 length;  // with its NUL
  bool found;
};

// updateWordRecFnc: the first case-gender record after the word takes the tag.
TAMR_ERROR updateWordRecFnc(KX_HSAFE hDb, TAMR_U16 *wordId, void *user) {
  CaseGenderWalk *w = static_cast<CaseGenderWalk *>(user);
  const iLingDB *ld = w->s->c->ld;
  TAMR_U32 type = 0;
  TAMR_U16 set = 0, count = 0, from = 0;
  // A record without a type keeps type 0 and is passed over below instead of being read.
  TAMR_ERROR e = ld->LD_enquireField(hDb, *wordId, LD_W_TYPE, &set);
  if (e == 0 && set != 0) e = ld->LD_readField(hDb, *wordId, LD_W_TYPE, 1, &type, &count);
  if (e == 0) e = tts_kx_normout_U16(w->s, *wordId, LD_W_FROMPOS, &from);
  // Returning 0 here lets the walk go on to the next record. The stored start is still the old
  // one, as new positions are written only in the final walk, so it can be compared with the
  // word's place in S.
  if (e != 0 || type != WORD_CASEGENDER || from <= w->after) return e;
  TAMR_U16 written = 0;
  if ((e = ld->LD_writeField(hDb, *wordId, LD_W_TNTAG, (TAMR_U16)w->length, w->tag, &written)) != 0) return e;
  w->found = true;
  return KX_NORMOUT_STOP_WALK;
}

// Takes every "▲tag▼" block out of the O1 word and gives its tag to the
// next case-gender record.
TAMR_ERROR hlp_CaseGender(NormoutSentence *s, TAMR_U16 *cursor, TAMR_U16 sStart, char *word) {
  // Each pass cuts out the first block, so the search starts again at the front of the word.
  // "▲x▼Haus" hands over the tag "x" with length 2, its NUL included, and leaves "Haus".
  for (char *open = tts_kx_cstdlib_strstr(word, kOpen); open != nullptr; open = tts_kx_cstdlib_strstr(word, kOpen)) {
    char *close = tts_kx_cstdlib_strstr(open + 3, kClose);
    if (close == nullptr || *cursor == 0) return hlp_BadGrammar(s->c);
    // The first byte of "▼" is replaced by a NUL for the walk, which makes the tag a C string
    // without a copy, and is put back before the result is looked at.
    const char saved = *close;
    *close = 0;
    CaseGenderWalk walk{s, sStart, open + 3, (TAMR_U32)(close - open - 3) + 1, false};
    TAMR_ERROR e = s->c->ld->LD_traverseWordRecsFromTokenRec(s->hDb, cursor, updateWordRecFnc, &walk);
    *close = saved;
    if (e != 0) return e;
    if (!walk.found) return hlp_BadGrammar(s->c);
    const char *rest = close + 3;
    // The move includes the NUL. Old bytes remain behind the shortened word, but they are not
    // taken for a word because tts_kx_normout_Realign fetched the next position before this call.
    tts_kx_cstdlib_memmove(open, rest, tts_kx_cstdlib_strlen(rest) + 1);
  }
  return 0;
}

// ---- The final walk ----

struct FinalWalk {
  NormoutSentence *s;
  NormoutText *t;
  // Counts joined words too, so it stays in step with the word numbers in the join list.
  TAMR_U32 g;       // plain words seen
  TAMR_U32 cursor;  // into the join list
  // The last plain record still in the database, with its new span. After a join it is still the
  // merged record, so a third word can be joined to the same one.
  TAMR_U16 prev, prevFrom, prevTo;
  TAMR_U32 rowHint;
};

// The row of a record; the walk meets them in table order, so the search
// starts at the row after the last one found.
const NormoutWordRow *hlp_Row(FinalWalk *f, TAMR_U16 id) {
  const NormoutSentence *s = f->s;
  for (TAMR_U32 n = 0; n < s->rowCount; ++n) {
    // The search wraps around, so a record out of order is still found, only more slowly. With no
    // rows the loop does not run and the modulo is not reached.
    const TAMR_U32 i = (f->rowHint + n) % s->rowCount;
    if (s->rows[i].id == id) {
      f->rowHint = i + 1;
      return &s->rows[i];
    }
  }
  return nullptr;
}

TAMR_ERROR hlp_WriteU16(const NormoutSentence *s, TAMR_U16 rec, uint8_t field, TAMR_U16 value) {
  TAMR_U16 written = 0;
  return s->c->ld->LD_writeField(s->hDb, rec, field, 1, &value, &written);
}

// The previous word's "POS" item of its NLU string becomes its own value,
// "-" and the joined word's.
TAMR_ERROR hlp_JoinNlu(FinalWalk *f, TAMR_U16 id) {
  NormoutSentence *s = f->s;
  const char *nlu0 = nullptr, *nlu1 = nullptr, *v0 = nullptr, *v1 = nullptr;
  TAMR_U32 n0 = 0, n1 = 0;
  TAMR_U16 l0 = 0, l1 = 0;
  TAMR_ERROR e = tts_kx_normout_Str(s, f->prev, LD_W_NLU, &nlu0, &n0);
  if (e == 0) e = tts_kx_normout_Str(s, id, LD_W_NLU, &nlu1, &n1);
  // When either word has no NLU string the previous word keeps what it has. The same holds below
  // when either string lacks a "POS" item.
  if (e != 0 || n0 == 0 || n1 == 0) return e;
  KxHeap *heap = s->c->rsrc->pHeap;
  // Copies that end at their NULs, as the NLU functions read them.
  char *a = static_cast<char *>(tts_kx_heap_Alloc(heap, n0 + 1 + n1 + 1));
  if (a == nullptr) return hlp_NoMemory(s->c);
  // Both copies share one block, so freeing a releases b as well. v0 and v1 point into it, so it
  // must live until the new value is built.
  char *b = a + n0 + 1;
  tts_kx_cstdlib_memcpy(a, nlu0, n0);
  a[n0] = 0;
  tts_kx_cstdlib_memcpy(b, nlu1, n1);
  b[n1] = 0;
  if (tts_kx_hlp_NLUStrFind(a, "POS", &v0, &l0) == nullptr || tts_kx_hlp_NLUStrFind(b, "POS", &v1, &l1) == nullptr) {
    tts_kx_heap_Free(heap, a);
    return 0;
  }
  const TAMR_U32 valueLength = (TAMR_U32)l0 + 1 + l1;
  // One block in two parts: the string with room to grow, then the value. With n0 = 10 and two
  // values of 2 bytes, valueLength is 5, the string gets 10 + 5 + 8 = 23 bytes and the value 6
  // with its NUL.
  char *merged = static_cast<char *>(tts_kx_heap_Alloc(heap, n0 + valueLength + 8 + valueLength + 1));
  if (merged == nullptr) {
    tts_kx_heap_Free(heap, a);
    return hlp_NoMemory(s->c);
  }
  char *value = merged + n0 + valueLength + 8;
  if (l0 > 0) tts_kx_cstdlib_memcpy(value, v0, l0);
  value[l0] = '-';
  if (l1 > 0) tts_kx_cstdlib_memcpy(value + l0 + 1, v1, l1);
  value[valueLength] = 0;
  tts_kx_cstdlib_memcpy(merged, a, n0 + 1);
  tts_kx_hlp_NLUStrSet(merged, "POS", value);
  TAMR_U16 written = 0;
  // The length is measured again because setting the item may have changed it.
  e = s->c->ld->LD_writeField(s->hDb, f->prev, LD_W_NLU, (TAMR_U16)(tts_kx_cstdlib_strlen(merged) + 1), merged,
                              &written);
  tts_kx_heap_Free(heap, merged);
  tts_kx_heap_Free(heap, a);
  return e;
}

// Word `id` (new span [from, to)) is merged into the previous plain word.
TAMR_ERROR hlp_Join(FinalWalk *f, TAMR_U16 id, TAMR_U16 from, TAMR_U16 to) {
  // Merges text, phonetics, end position, silence and NLU, then deletes the second record. For
  // "new_york" with the second word at 4, the byte at 3 turns into '-' and gives "new-york"; the
  // length is unchanged, so the positions still hold.
  NormoutSentence *s = f->s;
  const iLingDB *ld = s->c->ld;
  // The separator becomes '-'; one that takes more than a byte is kept
  // rather than cut in half.
  if (from > 0 && from <= f->t->length && (unsigned char)f->t->data[from - 1] < 0x80) f->t->data[from - 1] = '-';
  const char *p0 = nullptr, *p1 = nullptr;
  TAMR_U32 n0 = 0, n1 = 0;
  TAMR_ERROR e = tts_kx_normout_Str(s, f->prev, LD_W_PHON, &p0, &n0);
  if (e == 0) e = tts_kx_normout_Str(s, id, LD_W_PHON, &p1, &n1);
  if (e != 0) return e;
  KxHeap *heap = s->c->rsrc->pHeap;
  const TAMR_U32 n = n0 + 1 + n1;
  // The joined phonetics and their NUL must fit the 16-bit count of the write.
  if (n + 1 > 0xFFFF) return KX_NORMOUT_ERR_INVALID_ARG;
  char *phon = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (phon == nullptr) return hlp_NoMemory(s->c);
  if (n0 > 0) tts_kx_cstdlib_memcpy(phon, p0, n0);
  phon[n0] = '-';
  if (n1 > 0) tts_kx_cstdlib_memcpy(phon + n0 + 1, p1, n1);
  phon[n] = 0;
  TAMR_U16 written = 0;
  e = ld->LD_writeField(s->hDb, f->prev, LD_W_PHON, (TAMR_U16)(n + 1), phon, &written);
  tts_kx_heap_Free(heap, phon);
  if (e == 0) e = hlp_WriteU16(s, f->prev, LD_W_TOPOS, to);
  TAMR_U16 set = 0;
  // tts_kx_normout_U16 gives 0 for an unset field, so this asks first; otherwise a second word
  // without a silence would overwrite the first word's with 0.
  if (e == 0) e = ld->LD_enquireField(s->hDb, id, LD_W_SILDUR, &set);
  if (e == 0 && set != 0) {
    TAMR_U16 silence = 0;
    if ((e = tts_kx_normout_U16(s, id, LD_W_SILDUR, &silence)) == 0)
      e = hlp_WriteU16(s, f->prev, LD_W_SILDUR, silence);
  }
  if (e == 0) e = hlp_JoinNlu(f, id);
  // Comes last, since the steps above still read this record's fields.
  if (e == 0) e = ld->LD_deleteRec(s->hDb, id);
  return e;
}

// MvToEqWordRecUpdFieldsFnc: new positions, joins and the "-*" spans.
TAMR_ERROR MvToEqWordRecUpdFieldsFnc(KX_HSAFE, TAMR_U16 *wordId, void *user) {
  FinalWalk *f = static_cast<FinalWalk *>(user);
  NormoutSentence *s = f->s;
  const TAMR_U16 id = *wordId;
  const NormoutWordRow *row = hlp_Row(f, id);
  // A record that is not in the table keeps its stored positions.
  if (row == nullptr) return 0;
  TAMR_ERROR e = hlp_WriteU16(s, id, LD_W_FROMPOS, row->newStart);
  if (e == 0) e = hlp_WriteU16(s, id, LD_W_TOPOS, row->newEnd);
  if (e != 0 || !tts_kx_normout_IsPlainWord(row->type)) return e;
  TAMR_U16 current = id, from = row->newStart, to = row->newEnd;
  const FeNormout *c = s->c;
  // The entry at the cursor is the number of the word to be merged into its predecessor: with the
  // list {1}, the second plain word joins the first.
  if (f->g > 0 && f->prev != 0 && f->cursor < c->joinCount && c->joins[f->cursor] == f->g) {
    ++f->cursor;
    if ((e = hlp_Join(f, id, from, to)) != 0) return e;
    *wordId = f->prev;  // the walk goes on after the merged word
    current = f->prev;
    // The span now starts at the first joined word, so the loop over the text below covers the
    // whole merged word.
    from = f->prevFrom;
  }
  const char *phon = nullptr;
  TAMR_U32 n = 0;
  // Read after the join, because joining can itself create a "-*": "a" and "*b" give "a-*b", and
  // the '-' just put into the text then becomes '_'.
  if ((e = tts_kx_normout_Str(s, current, LD_W_PHON, &phon, &n)) != 0) return e;
  bool spelled = false;
  for (TAMR_U32 i = 0; i + 1 < n && !spelled; ++i) spelled = phon[i] == '-' && phon[i + 1] == '*';
  if (spelled)
    for (TAMR_U32 i = from; i < to && i < f->t->length; ++i)
      if (f->t->data[i] == '-') f->t->data[i] = '_';
  ++f->g;
  f->prev = current;
  f->prevFrom = from;
  f->prevTo = to;
  return 0;
}

// Replaces the S word at `sStart` (a bytes) by `word` in T.
TAMR_ERROR hlp_Replace(NormoutSentence *s, NormoutText *t, TAMR_U32 sStart, TAMR_U32 a, const char *word) {
  const TAMR_U32 b = (TAMR_U32)tts_kx_cstdlib_strlen(word);
  // Words are replaced from left to right, so the growth so far turns an old start into its place
  // in T: after an earlier word grew from 3 to 5 bytes, the word at 10 is found at 12.
  const TAMR_S32 at = (TAMR_S32)sStart + s->delta;
  if (at < 0 || (TAMR_U32)at + a > t->length) return hlp_BadGrammar(s->c);
  // With equal lengths nothing behind the word moves, so the table, markers and delta stay as they
  // are.
  if (a == b) {
    tts_kx_cstdlib_memcpy(t->data + at, word, b);
    return 0;
  }
  const TAMR_U32 length = t->length - a + b;
  if (length > kMaxText) return hlp_BadGrammar(s->c);
  if (!tts_kx_normout_TextReserve(s->c->rsrc->pHeap, t, length + 1 + 64)) return hlp_NoMemory(s->c);
  // Moves the tail together with its NUL. This must precede the copy of the new word, which would
  // overwrite the tail's first bytes when the word grows.
  tts_kx_cstdlib_memmove(t->data + at + b, t->data + at + a, t->length - at - a + 1);
  tts_kx_cstdlib_memcpy(t->data + at, word, b);
  if (length < t->length) tts_kx_cstdlib_memset(t->data + length, 0, t->length - length);
  t->length = length;
  const TAMR_S32 e = (TAMR_S32)b - (TAMR_S32)a;
  // Matches the word by its old start but receives its new start too, to decide which records lie
  // behind it. Delta is raised only afterwards, as it must not yet include this change.
  tts_kx_updateWordRecs(s->rows, s->rowCount, (TAMR_U16)sStart, a, b, at);
  tts_kx_normout_ShiftMarkers(s->markers, s->markerCount, at, e);
  s->delta += e;
  return 0;
}

}  // namespace

TAMR_ERROR fe_normout_check_if_word_in_prompt(NormoutSentence *s, TAMR_U32 n, TAMR_U32 *inPrompt) {
  *inPrompt = 0;
  const NormoutWordRow *row = hlp_PlainRow(s, n);
  if (row == nullptr) return 0;
  // The database still holds the old text at this point, so the old start is the one to ask about.
  return s->c->ld->LD_checkIfIsInPrompt(s->hDb, row->oldStart, inPrompt);
}

TAMR_ERROR fe_normout_split_words(NormoutSentence *s, char *text, TAMR_U32 length, bool joins, TAMR_U32 *count) {
  // Separators are overwritten, not removed, so byte offsets stay valid. The count is the number
  // of separator runs, plus one if the text does not end in one: "a_b▬ c" has two runs and three
  // words.
  TAMR_U32 runs = 0, i = 0;
  bool endsInSeparator = false;
  while (i < length) {
    TAMR_U32 n = hlp_Separator(text, i, length);
    if (n == 0) {
      endsInSeparator = false;
      ++i;
      continue;
    }
    // Only the first sign of a run decides: "▬ " can join, " ▬" cannot.
    const bool bar = n == 3;
    // The number of earlier runs is also the number of the word before this one, provided the text
    // begins with a word.
    const TAMR_U32 before = runs++;
    for (; i < length && (n = hlp_Separator(text, i, length)) != 0; i += n) tts_kx_cstdlib_memset(text + i, 0, n);
    endsInSeparator = true;
    if (joins && bar) {
      const TAMR_ERROR e = hlp_MaybeJoin(s, before);
      if (e != 0) return e;
    }
  }
  *count = runs + (length > 0 && !endsInSeparator ? 1 : 0);
  return 0;
}

int tts_kx_getNextWord(TAMR_U32 *position, TAMR_U32 *next, const char *text, TAMR_U32 length) {
  // With "ab", two NULs and "cd", length 6, a call at 0 gives position 0 and next 4; a call at 4
  // gives 4 and 6; a call at 6 returns 0 and leaves *next alone.
  TAMR_U32 p = *position;
  while (p < length && text[p] == 0) ++p;
  *position = p;
  if (p >= length) return 0;
  TAMR_U32 e = p;
  while (e < length && text[e] != 0) ++e;
  while (e < length && text[e] == 0) ++e;
  *next = e;
  return 1;
}

void tts_kx_updateWordRecs(NormoutWordRow *rows, TAMR_U32 rowCount, TAMR_U16 p, TAMR_U32 a, TAMR_U32 b,
                           TAMR_S32 newStart) {
  const TAMR_S32 change = (TAMR_S32)b - (TAMR_S32)a;
  const TAMR_U32 end = p + a;
  // Tests old positions, which stay fixed, so the answer is the same in both passes even after new
  // positions have moved.
  auto changed = [&](const NormoutWordRow &x) {
    return tts_kx_normout_IsPlainWord(x.type) && x.oldStart == p && x.oldEnd == end;
  };
  for (TAMR_U32 i = 0; i < rowCount; ++i)
    if (changed(rows[i])) rows[i].newEnd = hlp_Clamp(rows[i].newEnd + change);
  // If the word at 4-7 grows by 2, the first pass makes it 4-9. This pass moves a later word at
  // 8-11 to 10-13, while a phrase at 0-11 starts no later than the word and only stretches, to
  // 0-13.
  for (TAMR_U32 i = 0; i < rowCount; ++i) {
    NormoutWordRow &x = rows[i];
    if (changed(x)) continue;
    if (newStart < (TAMR_S32)x.newStart) {
      x.newStart = hlp_Clamp(x.newStart + change);
      x.newEnd = hlp_Clamp(x.newEnd + change);
    } else if (hlp_Spanning(x.type) && x.oldStart <= p && end <= (TAMR_U32)x.oldEnd + 1 && p < x.oldEnd &&
               x.properName == 0) {
      x.newEnd = hlp_Clamp(x.newEnd + change);
    }
  }
}

void tts_kx_normout_ShiftMarkers(MarkerT *markers, TAMR_U32 count, TAMR_S32 w, TAMR_S32 e) {
  // The first marker is the base for the others and is not moved, so a single marker leaves
  // nothing to do.
  if (markers == nullptr || count < 2 || e == 0) return;
  const TAMR_U32 base = markers[0].curPos;
  TAMR_U32 i = 1;
  while (i < count && (TAMR_S32)(markers[i].curPos - base) <= w) ++i;
  for (; i < count; ++i) {
    // 64 bits keep the sum from wrapping when e is negative. With base 100, w = 4 and e = 2, a
    // marker at 104 stays and one at 108 goes to 110; with e = -3, one at 105 behind 104 stays, as
    // 102 would put it before its neighbour.
    const int64_t moved = (int64_t)markers[i].curPos + e;
    // A marker whose predecessor already lies beyond its new place stays.
    if ((int64_t)markers[i - 1].curPos > moved) continue;
    markers[i].curPos = (TAMR_U32)(moved < (int64_t)base ? base : moved);
  }
}

TAMR_ERROR tts_kx_normout_Realign(NormoutSentence *s, NormoutText *o1, TAMR_S32 *change) {
  *change = 0;
  FeNormout *c = s->c;
  KxHeap *heap = c->rsrc->pHeap;
  KxLog *log = c->rsrc->pLog;
  const iLingDB *ld = c->ld;
  // T becomes the new text and keeps its separators. The second copy of S is cut into words and
  // otherwise left alone, so offsets into it are old positions.
  NormoutText t{}, cut{};
  TAMR_ERROR e = 0;
  if (!tts_kx_normout_TextAppend(heap, &t, s->text, s->textLength) ||
      !tts_kx_normout_TextAppend(heap, &cut, s->text, s->textLength)) {
    e = hlp_NoMemory(c);
  }
  TAMR_U32 words1 = 0, words2 = 0;
  // Adds to the object's join list, which must be empty on entry because the final walk reads it
  // from its first entry.
  if (e == 0) e = fe_normout_split_words(s, o1->data, o1->length, true, &words1);
  if (e == 0) e = fe_normout_split_words(s, cut.data, cut.length, false, &words2);
  if (e == 0) {
    tts_kx_log_OutText(log, &tts_kx_modInfoFeNormout, 5, 0, "comparing O1 (%d words) and ORIGL1 (%d words) ",
                       (int)words1, (int)words2);
    // Different counts are only logged; the words are still compared in pairs.
    if (words1 != words2)
      tts_kx_log_OutText(log, &tts_kx_modInfoFeNormout, 5, 0,
                         "Mismatch number of orthographic words and number of phonetic words");
  }
  TAMR_U16 cursor = 0;
  if (e == 0) e = ld->LD_enquireChild(s->hDb, LD_WORD_REC, s->sentence, &cursor);
  TAMR_U32 sPos = 0, oPos = 0, k = 0;
  while (e == 0 && sPos < cut.length) {
    TAMR_U32 sNext = 0, oNext = 0;
    const int hasS = tts_kx_getNextWord(&sPos, &sNext, cut.data, cut.length);
    const int hasO = tts_kx_getNextWord(&oPos, &oNext, o1->data, o1->length);
    // Once either side has no word left, this steps sPos to the end of S, which ends the loop.
    // Words of S without a partner stay unchanged.
    if (hasS == 0 || hasO == 0) {
      ++sPos;
      continue;
    }
    char *sWord = cut.data + sPos, *oWord = o1->data + oPos;
    tts_kx_log_OutText(log, &tts_kx_modInfoFeNormout, 5, 0, "COMPARE WORD[%d] \"%s\" and \"%s\"", (int)k, sWord,
                       oWord);
    if (tts_kx_cstdlib_strcmp(sWord, oWord) != 0) {
      tts_kx_log_OutText(log, &tts_kx_modInfoFeNormout, 5, 0, "   UPDATE WORD[%d] \"%s\" and \"%s\"", (int)k, sWord,
                         oWord);
      // Tags are taken out before the second comparison, so a word that differs only by its
      // case-gender block leaves the text alone.
      e = hlp_CaseGender(s, &cursor, (TAMR_U16)sPos, oWord);
      if (e == 0 && tts_kx_cstdlib_strcmp(sWord, oWord) != 0)
        e = hlp_Replace(s, &t, sPos, (TAMR_U32)tts_kx_cstdlib_strlen(sWord), oWord);
    }
    sPos = sNext;
    oPos = oNext;
    ++k;
  }
  if (e == 0) {
    // Runs after the last replacement, since new positions are final only then, and before the
    // text is written, since it still changes separators in T.
    FinalWalk f{s, &t, 0, 0, 0, 0, 0, 0};
    e = ld->LD_traverseWordRecs(s->hDb, s->sentence, nullptr, MvToEqWordRecUpdFieldsFnc, nullptr, nullptr, &f);
  }
  if (e == 0) {
    TAMR_U16 written = 0;
    e = ld->LD_writeField(s->hDb, s->sentence, LD_SE_TEXT, (TAMR_U16)(t.length + 1), t.data, &written);
  }
  if (e == 0) {
    tts_kx_log_OutText(log, &tts_kx_modInfoFeNormout, 5, 0, "new SE_TEXT : %s", t.data);
    for (TAMR_U32 i = 0; i < s->rowCount; ++i) {
      const NormoutWordRow &r = s->rows[i];
      tts_kx_log_OutText(log, &tts_kx_modInfoFeNormout, 5, 0, "WORDREC[%d] %d,%d --> %d,%d", (int)r.id,
                         (int)r.oldStart, (int)r.oldEnd, (int)r.newStart, (int)r.newEnd);
    }
    // The first marker carries the length of the whole text.
    if (s->markerCount > 0) s->markers[0].curLen = t.length;
    *change = s->delta;
  }
  // Reached on success and failure alike, so both texts are released even after an error.
  tts_kx_normout_TextFree(heap, &t);
  tts_kx_normout_TextFree(heap, &cut);
  return e;
}
