// The morpho-syntactic accent phrasing method: the words, their phone
// strings and the punctuation go to the morpho-syntax's accent phrasing
// with the sentence's syntax tree; prominences and phrase records come
// back. Around it the word edits the phone strings ask for: "{DEL}"
// deletes a word, "{LPC}" and its relatives join clitics to a neighbour,
// "{SEP" digit "}" splits a word in two. The text edits are collected in
// an edit mask (one byte per text byte: 'd' deletes it, 'i' inserts a
// blank before it) and applied to the text, the markers and the word
// positions in one step at the end.
#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/prosody/phrasing_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"

namespace {

// Work buffers of phone strings.
constexpr TAMR_U32 kPhonSize = 5000;
// Room for a phrase type with its terminator. The caller's buffer for the last type has this same
// size, because hlp_Phrases copies into it with this limit.
constexpr TAMR_U32 kTypeSize = 10;

// The closing brace is part of each mark, so a search for "{LPC}" does not hit "{LPCC}" and the
// marks can be removed in any order.
constexpr const char *kJoinMarks[] = {"{LPC}", "{RPC}", "{LEC}", "{REC}", "{LPCC}", "{RPCC}", "{LECC}", "{RECC}"};

// Work state of one sentence. `splits` counts words cut in two, `deleted` counts text bytes marked
// 'd' by hlp_MaskDelete, and `joins` counts words absorbed by a neighbour. `phon` holds the phone
// string of the word at hand. `joined` holds the kept neighbour's string during a join and the
// second half's string during a split, so the two uses must not overlap.
struct Mosynt {
  PhrasingSentence *s;
  PhrasingObject *o;
  char *mask;
  TAMR_U32 splits, deleted, joins;
  char phon[kPhonSize];
  char joined[kPhonSize];
};

bool hlp_Has(const char *text, const char *what) {
  return text != nullptr && tts_kx_cstdlib_strstr(text, what) != nullptr;
}

// The word's phone string copied into `out` (cut to the buffer).
TAMR_ERROR hlp_Phon(const PhrasingSentence *s, TAMR_U16 rec, char *out) {
  // With the field unset `out` becomes the empty string, so the searches for marks find nothing
  // and the word is left as it is.
  const char *p = nullptr;
  TAMR_U32 n = 0;
  const TAMR_ERROR e = phrasing_loc_ReadText(s, rec, LD_W_PHON, &p, &n);
  phrasing_loc_Copy(out, kPhonSize, p != nullptr ? p : "", p != nullptr ? n : 0);
  return e;
}

// Words inside a prompt keep their text: the callers skip the deletion, the split or the join and
// just take the marks out of the phone string. The test is made at the word's start position.
TAMR_ERROR hlp_InPrompt(const PhrasingSentence *s, TAMR_U16 pos, bool *in) {
  TAMR_U32 v = 0;
  const TAMR_ERROR e = s->o->ld->LD_checkIfIsInPrompt(s->hDb, pos, &v);
  *in = e == 0 && v != 0;
  return e;
}

// The position is signed so that a caller can ask for the character before a word at 0: -1 gives
// 0, which matches neither '_' nor ' '. The same holds for the position just after the last byte.
char hlp_TextAt(const PhrasingSentence *s, TAMR_S32 pos) {
  return pos >= 0 && (TAMR_U32)pos < s->textLen ? s->text[pos] : 0;
}

TAMR_ERROR hlp_Next(const PhrasingSentence *s, TAMR_U16 rec, TAMR_U16 *next) {
  return s->o->ld->LD_nextInSent(s->hDb, rec, next);
}

// The successor is read before the record goes, since it becomes the sentence's first record when
// the old first one is deleted. A loop that deletes the record it stands on must likewise have
// fetched its own successor beforehand.
TAMR_ERROR hlp_Delete(PhrasingSentence *s, TAMR_U16 rec) {
  TAMR_U16 next = 0;
  TAMR_ERROR e = 0;
  if (rec == s->first && (e = hlp_Next(s, rec, &next)) != 0) return e;
  if ((e = s->o->ld->LD_deleteRec(s->hDb, rec)) != 0) return e;
  if (rec == s->first) s->first = next;
  return 0;
}

// ---- feeding, prominence ----

TAMR_ERROR hlp_Feed(Mosynt *m, MosyntAccPhrDesc *desc) {
  // Words are entered by start position and by end plus one, and punctuation sits at that same end
  // plus one. In "Hi, you" with the word "Hi," at [0, 3), a ',' accepted as punctuation goes in at
  // 4. "you" at [4, 7) ends the text without a mark, so a '.' goes in at 8.
  PhrasingSentence *s = m->s;
  MosyntContext *cx = m->o->context;
  TAMR_U16 previous = 0, previousTo = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 from = 0, to = 0, silence = 0;
      bool external = false;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      // The silence belongs to the word before, so it is looked up when the next real word is met.
      // For the first word `previous` is 0 and the silence reads 0. A silence after the last word
      // therefore adds no comma.
      if ((e = hlp_ReadSildur(s, previous, &silence, &external)) != 0) break;
      // A pause from outside the phrasing counts as a comma.
      if (previous != 0 && silence != 0 && external &&
          (e = tts_kx_mosynt_InsertAccPhrPunct(cx, desc, (TAMR_U32)previousTo + 1, ',')) != 0)
        break;
      if ((e = hlp_Phon(s, rec, m->phon)) != 0) break;
      if ((e = tts_kx_mosynt_InsertAccPhrTermWord(cx, desc, from, (TAMR_U32)to + 1, rec, m->phon)) != 0) break;
      // A word ending at 0 has no last character to look at. Otherwise the word's own final
      // punctuation wins, and the full stop is supplied just for a word that reaches the end of
      // the text without any.
      if (to != 0) {
        const char last = hlp_TextAt(s, to - 1);
        const bool punct = tts_kx_mosynt_IsPunctChar(cx, desc, last);
        if (punct) {
          e = tts_kx_mosynt_InsertAccPhrPunct(cx, desc, (TAMR_U32)to + 1, last);
        } else if (to >= s->textLen) {
          e = tts_kx_mosynt_InsertAccPhrPunct(cx, desc, (TAMR_U32)to + 1, '.');
        }
        if (e != 0) break;
      }
      previous = rec;
      previousTo = to;
    }
    e = hlp_Next(s, rec, &rec);
  }
  return e;
}

TAMR_ERROR hlp_Prominences(Mosynt *m, MosyntAccPhrDesc *desc) {
  PhrasingSentence *s = m->s;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 from = 0, to = 0;
      TAMR_U16 prominence = 0;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      // The lookup key is the start position under which hlp_Feed entered the word, so this has to
      // run while the records still carry their old positions. The number is stored as decimal
      // text, for instance 2 as "2".
      if ((e = tts_kx_mosynt_GetWordProminence(m->o->context, desc, from, &prominence)) != 0) break;
      char digits[12];
      tts_kx_mosyntpal_CardToString(prominence, 0, digits, sizeof digits);
      if ((e = phrasing_loc_WriteText(s, rec, LD_W_PRM, digits)) != 0) break;
    }
    e = hlp_Next(s, rec, &rec);
  }
  return e;
}

// ---- deletion ----

void hlp_MaskDelete(Mosynt *m, TAMR_U32 pos) {
  // Positions past the text are ignored and a byte already marked is not counted again. Two
  // deleted neighbours can both claim the blank between them, yet it counts once.
  if (pos < m->s->textLen && m->mask[pos] != 'd') {
    m->mask[pos] = 'd';
    ++m->deleted;
  }
}

TAMR_ERROR hlp_Deletions(Mosynt *m) {
  PhrasingSentence *s = m->s;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U16 next = 0;
    TAMR_U32 type = 0;
    // Fetched first, because the record may be gone by the end of this round.
    if ((e = hlp_Next(s, rec, &next)) != 0) break;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      if ((e = hlp_Phon(s, rec, m->phon)) != 0) break;
      if (hlp_Has(m->phon, "{DEL}")) {
        TAMR_U16 from = 0, to = 0;
        bool prompt = false;
        if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
        if ((e = hlp_InPrompt(s, from, &prompt)) != 0) break;
        // A prompt word stays in the sentence and merely loses the mark, so that the "{DEL}" does
        // not travel on with its phone string.
        if (prompt) {
          tts_kx_mosynt_RemoveAllSubstrOcc(m->phon, "{DEL}");
          e = phrasing_loc_WriteText(s, rec, LD_W_PHON, m->phon);
        } else {
          // In "a b c" the word "b" at [2, 3) marks byte 2 and the blank at 3, which leaves "a c".
          // As last word of "a b" it has nothing after it, so the blank at 1 is marked instead and
          // "a" remains.
          for (TAMR_U32 i = from; i < to; ++i) hlp_MaskDelete(m, i);
          // With one separator beside it: the one after, else the one before.
          const char after = hlp_TextAt(s, to), before = hlp_TextAt(s, (TAMR_S32)from - 1);
          if (after == '_' || after == ' ') {
            hlp_MaskDelete(m, to);
          } else if (from != 0 && (before == '_' || before == ' ')) {
            hlp_MaskDelete(m, (TAMR_U32)from - 1);
          }
          e = hlp_Delete(s, rec);
        }
        if (e != 0) break;
      }
    }
    rec = next;
  }
  return e;
}

// ---- joining ----

struct JoinFlags {
  // The l flags ask that this word join the one before, the r flags that the next word join this
  // one. With P the later word's fields replace those of the kept record; with E the kept record
  // retains its own and just the phone strings are run together.
  bool lP, lE, rP, rE;
  bool Any() const { return lP || lE || rP || rE; }
};

// The marks with a doubled C count only where the word touches an underscore on that side:
// "{LPCC}" on a word starting at 3 needs '_' at 2, while "{LPC}" needs no such neighbour. A phone
// string without any brace is passed over at once.
JoinFlags hlp_Flags(const PhrasingSentence *s, const char *phon, TAMR_U16 from, TAMR_U16 to) {
  JoinFlags f{};
  if (!hlp_Has(phon, "{")) return f;
  const bool lowBefore = from != 0 && hlp_TextAt(s, (TAMR_S32)from - 1) == '_';
  const bool lowAfter = hlp_TextAt(s, to) == '_';
  f.lP = hlp_Has(phon, "{LPC}") || (lowBefore && hlp_Has(phon, "{LPCC}"));
  f.lE = hlp_Has(phon, "{LEC}") || (lowBefore && hlp_Has(phon, "{LECC}"));
  f.rP = hlp_Has(phon, "{RPC}") || (lowAfter && hlp_Has(phon, "{RPCC}"));
  f.rE = hlp_Has(phon, "{REC}") || (lowAfter && hlp_Has(phon, "{RECC}"));
  return f;
}

void hlp_RemoveJoinMarks(char *phon) {
  for (const char *mark : kJoinMarks) tts_kx_mosynt_RemoveAllSubstrOcc(phon, mark);
}

void hlp_Append(char *buffer, const char *text) {
  // The append call works from an explicit position, so the end of the present string is measured
  // first; the buffer size bounds what is added.
  TAMR_S32 pos = (TAMR_S32)tts_kx_cstdlib_strlen(buffer);
  uint8_t ok = 1;
  tts_kx_mosynt_App(buffer, (TAMR_S32)kPhonSize, &pos, text, &ok);
}

TAMR_ERROR hlp_Joins(Mosynt *m) {
  PhrasingSentence *s = m->s;
  // `p` is the last real word kept, and `rP` and `rE` are its requests to the right. They live in
  // variables because the marks have already been removed from its stored phone string by the time
  // the next word is reached.
  TAMR_U16 p = 0;
  bool rP = false, rE = false, pPrompt = false;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U16 next = 0;
    TAMR_U32 type = 0;
    if ((e = hlp_Next(s, rec, &next)) != 0) break;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (!phrasing_loc_IsRealWord(type)) {
      rec = next;
      continue;
    }
    TAMR_U16 from = 0, to = 0;
    bool prompt = false;
    if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
    if ((e = hlp_InPrompt(s, from, &prompt)) != 0) break;
    if ((e = hlp_Phon(s, rec, m->phon)) != 0) break;
    const JoinFlags f = hlp_Flags(s, m->phon, from, to);
    bool joined = false;
    if (p != 0 && (rP || rE || f.lP || f.lE)) {
      TAMR_U16 pFrom = 0, pTo = 0;
      // The kept word's span and phone string are read before anything is copied, since
      // phrasing_loc_CopyWordRec overwrites both on its record.
      if ((e = phrasing_loc_Span(s, p, &pFrom, &pTo)) != 0) break;
      if ((e = hlp_Phon(s, p, m->joined)) != 0) break;
      if (rP || f.lP) {
        // When either word lies in a prompt nothing is joined. The kept word's string is still
        // written back without marks, and the current word then becomes the kept one through the
        // branch below.
        if (!pPrompt && !prompt) {
          if ((e = phrasing_loc_CopyWordRec(s, rec, p)) != 0) break;
          hlp_Append(m->joined, m->phon);
        }
      } else if (!pPrompt && !prompt) {
        hlp_Append(m->joined, m->phon);
      }
      // The appended string still carries the current word's marks, so they are taken out after
      // the append; its flags were already read into `f`.
      hlp_RemoveJoinMarks(m->joined);
      if ((e = phrasing_loc_WriteText(s, p, LD_W_PHON, m->joined)) != 0) break;
      if (!pPrompt && !prompt) {
        // The kept record must start where it did before: the copy may have given it the later
        // word's start. Its end moves to the later word's end, so [0, 2) and [3, 6) become [0, 6).
        if ((e = phrasing_loc_WriteU16(s, p, LD_W_FROMPOS, pFrom)) != 0) break;
        if ((e = phrasing_loc_WriteU16(s, p, LD_W_TOPOS, to)) != 0) break;
        // The separator before the word goes; it counts as the join.
        if (from != 0 && from - 1U < s->textLen && m->mask[from - 1] != 'd') m->mask[from - 1] = 'd';
        ++m->joins;
        if ((e = hlp_Delete(s, rec)) != 0) break;
        // The kept record inherits the requests of the word it absorbed, which lets joins chain:
        // if A and B each carry "{REC}", then B goes into A and C follows into A as well.
        rP = f.rP;
        rE = f.rE;
        joined = true;
      }
    }
    if (!joined) {
      if (f.Any()) {
        if ((e = hlp_Phon(s, rec, m->phon)) != 0) break;
        hlp_RemoveJoinMarks(m->phon);
        if ((e = phrasing_loc_WriteText(s, rec, LD_W_PHON, m->phon)) != 0) break;
      }
      p = rec;
      rP = f.rP;
      rE = f.rE;
      pPrompt = prompt;
    }
    rec = next;
  }
  return e;
}

// ---- phrase records ----

TAMR_ERROR hlp_Phrases(Mosynt *m, MosyntAccPhrDesc *desc, char *lastType) {
  // The positions asked for are those of the old text, because the edit mask has not been applied
  // yet. The new phrase records get old positions too, and are shifted together with the words
  // when it is.
  PhrasingSentence *s = m->s;
  TAMR_U16 previousTo = 0, lastPhrase = 0, lastTo = 0;
  lastType[0] = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 from = 0, to = 0;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      char found[kTypeSize] = "", t[kTypeSize];
      TAMR_U32 priority = 0;
      // Every position from the end of the word before up to this word's start is asked, as a
      // boundary may sit on either side of the gap. The last non-empty type found is used, with
      // the smallest strength as priority: strengths 3 and then 2 give 2. A `priority` of 0 stands
      // for none so far.
      for (TAMR_U32 i = previousTo; i <= from && e == 0; ++i) {
        TAMR_U16 strength = 0;
        if ((e = tts_kx_mosynt_GetPhraseInfo(m->o->context, desc, i, &strength, t, sizeof t)) != 0) break;
        if (t[0] == 0) continue;
        phrasing_loc_Copy(found, sizeof found, t, (TAMR_U32)tts_kx_cstdlib_strlen(t));
        if (priority == 0 || strength < priority) priority = strength;
      }
      if (e != 0) break;
      if (found[0] != 0) {
        TAMR_U16 phrase = 0;
        // A phrase's end is known only when the next one starts, so the earlier record is closed
        // here at the new phrase's first word. The last open one is closed after the loop at the
        // end of the last real word.
        if (lastPhrase != 0 && (e = phrasing_loc_WriteU16(s, lastPhrase, LD_W_TOPOS, from)) != 0) break;
        if ((e = hlp_InsertWordPhrase(s, rec, from, to, (TAMR_U16)priority, 0, &phrase)) != 0) break;
        if ((e = phrasing_loc_WriteText(s, phrase, LD_W_TNTAG, found)) != 0) break;
        lastPhrase = phrase;
      }
      // Overwritten for each real word, also with the empty string. On return it holds the type of
      // a phrase starting at the last real word, or nothing when none starts there.
      phrasing_loc_Copy(lastType, kTypeSize, found, (TAMR_U32)tts_kx_cstdlib_strlen(found));
      previousTo = to;
      lastTo = to;
    }
    e = hlp_Next(s, rec, &rec);
  }
  if (e == 0 && lastPhrase != 0) e = phrasing_loc_WriteU16(s, lastPhrase, LD_W_TOPOS, lastTo);
  return e;
}

// ---- splitting ----

// Appends `n` bytes within the buffer's size (terminated); false when cut.
bool hlp_Put(char *out, TAMR_U32 size, TAMR_U32 *len, const char *text, TAMR_U32 n) {
  // The extra byte is for the terminator. When the piece does not fit nothing is written, so `out`
  // stays terminated at its former length.
  if (*len + n + 1 > size) return false;
  if (n != 0) tts_kx_cstdlib_memcpy(out + *len, text, n);
  *len += n;
  out[*len] = 0;
  return true;
}

TAMR_U32 hlp_Hyphens(const char *text, TAMR_U32 n) {
  TAMR_U32 count = 0;
  for (TAMR_U32 i = 0; i < n; ++i) count += text[i] == '-' ? 1 : 0;
  return count;
}

// The part of a "POS" value a half keeps: the first half the part before
// the (h + 1)-th '-' (all when there are fewer, or when it ends the
// value), the second the part after the (h + 1)-th '-' from the end.
void hlp_PosPart(const char *value, TAMR_U32 n, TAMR_U32 h, bool first, TAMR_U32 *start, TAMR_U32 *length) {
  *start = 0;
  *length = n;
  // With "N-V-A" the first half gets "N" for h = 0 and "N-V" for h = 1; the second half gets "A"
  // for h = 0 and "V-A" for h = 1. With h = 2 the hyphen sought is not there and either half keeps
  // the whole value.
  TAMR_U32 seen = 0;
  if (first) {
    for (TAMR_U32 i = 0; i < n; ++i) {
      if (value[i] != '-' || ++seen != h + 1) continue;
      if (i + 1 < n) *length = i;
      return;
    }
  } else {
    for (TAMR_U32 i = n; i > 0; --i) {
      if (value[i - 1] != '-' || ++seen != h + 1) continue;
      *start = i;
      *length = n - i;
      return;
    }
  }
}

// The NLU string of one half of a split word: the items that are no range
// items in order ("POS" with its part of the value), then one range item
// for each distinct name and value, "S_" or "I_" for the first half, "E_"
// or "I_" for the second.
bool hlp_HalfNlu(const char *nlu, bool first, TAMR_U32 hyphens, char *out, TAMR_U32 size) {
  // From "POS:N-V;S_x:1;E_x:1" with no hyphens counted, the first half becomes "POS:N;S_x:1" and
  // the second "POS:V;E_x:1". A range with just an "S_" item starts in the first half and
  // continues as "I_" in the second; one with just "I_" gives "I_" to both.
  TAMR_U32 len = 0;
  out[0] = 0;
  bool ok = true;
  // Joins up to three pieces into one item, with ';' before all but the first item. Once a piece
  // has not fitted, `ok` stays false and nothing more is added.
  auto item = [&](const char *a, TAMR_U32 na, const char *b, TAMR_U32 nb, const char *c, TAMR_U32 nc) {
    if (len != 0) ok = ok && hlp_Put(out, size, &len, ";", 1);
    ok = ok && hlp_Put(out, size, &len, a, na) && hlp_Put(out, size, &len, b, nb) && hlp_Put(out, size, &len, c, nc);
  };
  // A key of two characters would be a bare prefix without a name, hence the test for more than
  // two.
  auto isRange = [](const char *it, long keyLen) {
    return keyLen > 2 && (it[0] == 'S' || it[0] == 'I' || it[0] == 'E') && it[1] == '_';
  };
  for (const char *it = nlu; it != nullptr && *it != 0; it = tts_kx_hlp_NLUStrNext(it)) {
    const long keyLen = tts_kx_hlp_NLUStrKeyLen(it), itemLen = tts_kx_hlp_NLUStrLength(it);
    if (itemLen == 0 || isRange(it, keyLen)) continue;
    const char *value = tts_kx_hlp_NLUStrKeyValue(it);
    if (keyLen == 3 && tts_kx_cstdlib_memcmp(it, "POS", 3) == 0 && value != nullptr) {
      TAMR_U32 start = 0, n = 0;
      hlp_PosPart(value, (TAMR_U32)tts_kx_hlp_NLUStrValueLen(value), hyphens, first, &start, &n);
      item("POS:", 4, value + start, n, "", 0);
    } else {
      item(it, (TAMR_U32)itemLen, "", 0, "", 0);
    }
  }
  // Range items: each distinct name and value once, at its first item.
  for (const char *it = nlu; it != nullptr && *it != 0; it = tts_kx_hlp_NLUStrNext(it)) {
    const long keyLen = tts_kx_hlp_NLUStrKeyLen(it), itemLen = tts_kx_hlp_NLUStrLength(it);
    if (!isRange(it, keyLen)) continue;
    const TAMR_U32 nameLen = (TAMR_U32)keyLen - 2;
    const char *rest = it + keyLen;  // ':' value, or the end of the item
    // The colon is counted with the value, so an item without a value does not match one of the
    // same name that has one.
    const TAMR_U32 restLen = (TAMR_U32)(itemLen - keyLen);
    bool seenBefore = false, has[3] = {false, false, false};
    // The whole string is scanned for items of this name and value, whatever their prefix. An
    // equal item further left means the range has been written already; `has` records which of
    // "S_", "I_" and "E_" occur.
    for (const char *o = nlu; o != nullptr && *o != 0; o = tts_kx_hlp_NLUStrNext(o)) {
      const long oKey = tts_kx_hlp_NLUStrKeyLen(o), oLen = tts_kx_hlp_NLUStrLength(o);
      if (!isRange(o, oKey) || (TAMR_U32)oKey - 2 != nameLen || (TAMR_U32)(oLen - oKey) != restLen) continue;
      if (tts_kx_cstdlib_memcmp(o + 2, it + 2, nameLen) != 0 || tts_kx_cstdlib_memcmp(o + oKey, rest, restLen) != 0)
        continue;
      if (o < it) seenBefore = true;
      has[o[0] == 'S' ? 0 : o[0] == 'I' ? 1 : 2] = true;
    }
    if (seenBefore) continue;
    const char *prefix = first ? (has[0] ? "S_" : "I_") : (has[2] ? "E_" : "I_");
    item(prefix, 2, it + 2, nameLen, rest, restLen);
  }
  // False means that `out` was too small and holds an incomplete string, which the caller must not
  // store.
  return ok;
}

// Where a split after `n` characters falls in the word [from, to): a '-'
// after a character belongs to it. 0 when there is no split.
TAMR_U32 hlp_SplitOffset(const PhrasingSentence *s, TAMR_U16 from, TAMR_U16 to, TAMR_U32 n) {
  // `n` counts characters, not bytes: UTF-8 continuation bytes are stepped over with their lead
  // byte. In "vas-y" a split after 3 characters moves past the hyphen as well and gives offset 4.
  // A split after 5 leaves nothing for the second half and gives 0.
  const TAMR_U32 end = to < s->textLen ? to : s->textLen;
  TAMR_U32 pos = from;
  for (TAMR_U32 c = 0; c < n; ++c) {
    if (pos >= end) return 0;
    ++pos;
    while (pos < end && ((unsigned char)s->text[pos] & 0xC0) == 0x80) ++pos;
    while (pos < end && s->text[pos] == '-') ++pos;
  }
  return n != 0 && pos < end ? pos - from : 0;
}

TAMR_ERROR hlp_SplitWord(Mosynt *m, TAMR_U16 rec, TAMR_U16 from, TAMR_U16 to, TAMR_U32 k, const char *mark) {
  PhrasingSentence *s = m->s;
  const char *nlu = nullptr;
  TAMR_U32 nluLen = 0;
  TAMR_ERROR e = phrasing_loc_ReadText(s, rec, LD_W_NLU, &nlu, &nluLen);
  if (e != 0) return e;
  // An NLU string without a "POS" item ends the split with an error. The test comes before any
  // record is created or changed.
  if (nlu != nullptr && tts_kx_hlp_NLUStrFind(nlu, "POS", nullptr, nullptr) == nullptr) return KX_PHRASING_ERR_FAILED;
  // The new word goes after the run of records that start where the word does.
  TAMR_U16 after = rec;
  for (;;) {
    TAMR_U16 next = 0, nextFrom = 0;
    if ((e = hlp_Next(s, after, &next)) != 0) return e;
    if (next == 0) break;
    if ((e = phrasing_loc_ReadU16(s, next, LD_W_FROMPOS, &nextFrom)) != 0) return e;
    if (nextFrom != from) break;
    after = next;
  }
  TAMR_U16 added = 0;
  // The new record starts as a full copy, then the word is cut at from + k: the old record ends
  // there and the new one begins there. Both positions still refer to the old text, so the two
  // halves touch until the mask is applied.
  if ((e = s->o->ld->LD_createNext(s->hDb, after, &added)) != 0) return e;
  if ((e = phrasing_loc_CopyWordRec(s, rec, added)) != 0) return e;
  if ((e = phrasing_loc_WriteU16(s, rec, LD_W_TOPOS, (TAMR_U16)(from + k))) != 0) return e;
  if ((e = phrasing_loc_WriteU16(s, added, LD_W_FROMPOS, (TAMR_U16)(from + k))) != 0) return e;
  if (nlu != nullptr) {
    const TAMR_U32 size = 2 * nluLen + 64;
    KxHeap *heap = m->o->rsrc->pHeap;
    // The copy is needed because `nlu` points at the stored field, which is replaced by the first
    // half's string before the second half is built. hlp_HalfNlu also needs a terminated string.
    char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, nluLen + 1));
    char *half = static_cast<char *>(tts_kx_heap_Alloc(heap, size));
    if (copy == nullptr || half == nullptr) {
      tts_kx_heap_Free(heap, copy);
      tts_kx_heap_Free(heap, half);
      return phrasing_loc_NoMemory(m->o);
    }
    phrasing_loc_Copy(copy, nluLen + 1, nlu, nluLen);
    // The hyphens of each half are counted in the sentence text; they select at which hyphen of
    // the "POS" value that half is cut.
    const TAMR_U32 h1 = hlp_Hyphens(s->text + from, k);
    const TAMR_U32 end = to < s->textLen ? to : s->textLen;
    const TAMR_U32 h2 = from + k < end ? hlp_Hyphens(s->text + from + k, end - from - k) : 0;
    e = hlp_HalfNlu(copy, true, h1, half, size) ? phrasing_loc_WriteText(s, rec, LD_W_NLU, half) : phrasing_loc_NoMemory(m->o);
    if (e == 0)
      e = hlp_HalfNlu(copy, false, h2, half, size) ? phrasing_loc_WriteText(s, added, LD_W_NLU, half)
                                                   : phrasing_loc_NoMemory(m->o);
    tts_kx_heap_Free(heap, copy);
    tts_kx_heap_Free(heap, half);
    if (e != 0) return e;
  }
  // The phone string before the mark, and after it.
  const TAMR_U32 at = (TAMR_U32)(mark - m->phon);
  // The mark is 6 bytes long: "{SEP", a digit and "}". What follows goes to the second half, and
  // the first half's string is ended where the mark began.
  phrasing_loc_Copy(m->joined, kPhonSize, mark + 6, (TAMR_U32)tts_kx_cstdlib_strlen(mark + 6));
  m->phon[at] = 0;
  if ((e = phrasing_loc_WriteText(s, rec, LD_W_PHON, m->phon)) != 0) return e;
  if ((e = phrasing_loc_WriteText(s, added, LD_W_PHON, m->joined)) != 0) return e;
  if (from + k < s->textLen) m->mask[from + k] = 'i';
  ++m->splits;
  return 0;
}

// ---- applying the mask ----

TAMR_U16 hlp_Map(const TAMR_U16 *map, TAMR_U32 oldLen, TAMR_U32 newLen, TAMR_U32 pos) {
  // A position beyond the old text maps to the new end.
  return pos <= oldLen ? map[pos] : (TAMR_U16)newLen;
}

}  // namespace

// A field not set on `from` is left as it is on `to`, so a joined word keeps its own value there.
// The start and end positions are copied too; callers that want another span must write it
// afterwards.
TAMR_ERROR phrasing_loc_CopyWordRec(PhrasingSentence *s, TAMR_U16 from, TAMR_U16 to) {
  const iLingDB *ld = s->o->ld;
  static constexpr uint8_t kNumbers[] = {LD_W_FROMPOS, LD_W_TOPOS, LD_W_PRIORITY, LD_W_SILDUR, LD_W_OOV};
  static constexpr uint8_t kTexts[] = {LD_W_PHON,     LD_W_TNTAG, LD_W_POS,    LD_W_CGN,
                                       LD_W_LNG,      LD_W_HEXA,  LD_W_MULTIPHON, LD_W_ORILNG,
                                       LD_W_PRM,      LD_W_NLU,   LD_W_SPTCHK, LD_W_SILTYPE,
                                       LD_W_INPUTSPACETAG};
  TAMR_ERROR e = 0;
  TAMR_U16 set = 0;
  bool moved = false;
  for (uint8_t field : kNumbers) {
    if ((e = ld->LD_enquireField(s->hDb, from, field, &set)) != 0) return e;
    if (set == 0) continue;
    TAMR_U16 value = 0;
    if ((e = phrasing_loc_ReadU16(s, from, field, &value)) != 0) return e;
    if (field == LD_W_SILDUR && s->o->useCrf != 0 && value != 0) {
      // The silence moves to the second half of a split word.
      if ((e = phrasing_loc_WriteU16(s, from, LD_W_SILDUR, 0)) != 0) return e;
      moved = true;
    }
    if ((e = phrasing_loc_WriteU16(s, to, field, value)) != 0) return e;
  }
  // The type is handled apart from the other numbers because it is stored as a 32-bit value, while
  // those are 16 bits wide.
  if ((e = ld->LD_enquireField(s->hDb, from, LD_W_TYPE, &set)) != 0) return e;
  if (set != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 n = 0;
    if ((e = phrasing_loc_ReadType(s, from, &type)) != 0) return e;
    if ((e = ld->LD_writeField(s->hDb, to, LD_W_TYPE, 1, &type, &n)) != 0) return e;
  }
  for (uint8_t field : kTexts) {
    void *data = nullptr;
    TAMR_U16 count = 0, n = 0;
    if ((e = ld->LD_enquireField(s->hDb, from, field, &set)) != 0) return e;
    if (set == 0) continue;
    if ((e = ld->LD_readDirectField(s->hDb, from, field, &data, &count)) != 0) return e;
    if ((e = ld->LD_writeField(s->hDb, to, field, count, data, &n)) != 0) return e;
  }
  // Written last, after the old priority has been copied, so that `to` keeps that one. A silence
  // of 120 with priority 1 ends up on `to` with both values, while `from` is left with 0 and 3.
  if (moved) e = phrasing_loc_WriteU16(s, from, LD_W_PRIORITY, 3);
  return e;
}

TAMR_ERROR fe_phrasing_mosynt_SplitWords(PhrasingSentence *s, char *mask, TAMR_U32 *splits) {
  *splits = 0;
  KxHeap *heap = s->o->rsrc->pHeap;
  Mosynt *m = tts_kx_heap_New<Mosynt>(heap);
  if (m == nullptr) return phrasing_loc_NoMemory(s->o);
  m->s = s;
  m->o = s->o;
  m->mask = mask;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      if ((e = hlp_Phon(s, rec, m->phon)) != 0) break;
      char *mark = tts_kx_cstdlib_strstr(m->phon, "{SEP");
      if (mark != nullptr) {
        TAMR_U16 from = 0, to = 0;
        bool prompt = false;
        if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
        if ((e = hlp_InPrompt(s, from, &prompt)) != 0) break;
        // The tests run from left to right and stop at the first mismatch, so a string that ends
        // early is not read past its terminator. A mark with nothing behind it is refused, since
        // the second half would have no phone string.
        const bool form = mark[4] >= '0' && mark[4] <= '9' && mark[5] == '}' && mark[6] != 0;
        // An offset of 0 covers the digit 0, a word in a prompt, a malformed mark and a word too
        // short for the split. All of them take the branch that just removes the mark.
        const TAMR_U32 k = form && !prompt ? hlp_SplitOffset(s, from, to, (TAMR_U32)(mark[4] - '0')) : 0;
        if (k != 0) {
          e = hlp_SplitWord(m, rec, from, to, k, mark);
        } else {
          // The mark goes, and only the mark: "{SEP", its digit and its "}"
          // as far as they are there.
          TAMR_U32 n = 4;
          if (mark[n] >= '0' && mark[n] <= '9') ++n;
          if (mark[n] == '}') ++n;
          // The regions overlap, hence memmove; the extra byte carries the terminator along.
          tts_kx_cstdlib_memmove(mark, mark + n, tts_kx_cstdlib_strlen(mark + n) + 1);
          e = phrasing_loc_WriteText(s, rec, LD_W_PHON, m->phon);
        }
        if (e != 0) break;
      }
    }
    // After a split the new second half lies ahead and is visited in its turn. A second mark in
    // its phone string splits it again, its digit then counting from the start of that half.
    e = hlp_Next(s, rec, &rec);
  }
  *splits = m->splits;
  tts_kx_heap_Free(heap, m);
  return e;
}

TAMR_ERROR fe_phrasing_mosynt_AdjustSentenceAndMarkers(PhrasingSentence *s, TAMR_U32 oldLen, TAMR_U32 newLen,
                                                       const char *mask) {
  KxHeap *heap = s->o->rsrc->pHeap;
  // The new text is written from the mask; its length is what the mask
  // gives, whatever newLen says.
  TAMR_U32 grown = 0;
  // Room for the text at its longest: each 'i' adds one blank, while deletions can only shorten
  // it.
  for (TAMR_U32 j = 0; j < oldLen; ++j) grown += mask[j] == 'i' ? 1 : 0;
  TAMR_U16 *startMap = static_cast<TAMR_U16 *>(tts_kx_heap_Alloc(heap, (oldLen + 1) * sizeof(TAMR_U16)));
  TAMR_U16 *endMap = static_cast<TAMR_U16 *>(tts_kx_heap_Alloc(heap, (oldLen + 1) * sizeof(TAMR_U16)));
  char *text = static_cast<char *>(tts_kx_heap_Alloc(heap, oldLen + grown + 1));
  TAMR_ERROR e = 0;
  if (startMap == nullptr || endMap == nullptr || text == nullptr) {
    e = phrasing_loc_NoMemory(s->o);
  } else {
    TAMR_U32 np = 0;
    // Two maps are needed because an inserted blank belongs to neither word. For "abcd" with 'i'
    // at 2 the text becomes "ab cd": endMap[2] is 2 and ends the first half before the blank,
    // startMap[2] is 3 and starts the second half behind it.
    for (TAMR_U32 j = 0; j < oldLen; ++j) {
      if (mask[j] == 'd') {
        // A deleted byte maps to where the next kept byte will land, so a fully deleted span gets
        // equal start and end.
        startMap[j] = endMap[j] = (TAMR_U16)np;
        continue;
      }
      endMap[j] = (TAMR_U16)np;
      if (mask[j] == 'i') text[np++] = ' ';
      startMap[j] = (TAMR_U16)np;
      text[np++] = s->text[j];
    }
    text[np] = 0;
    // Word ends are exclusive and may equal the old length, hence one entry more than there are
    // bytes.
    startMap[oldLen] = endMap[oldLen] = (TAMR_U16)np;
    (void)newLen;
    const TAMR_U32 length = np;
    // Markers in place, relative to the first one's position.
    MarkerT *markers = const_cast<MarkerT *>(s->markers);
    if (markers != nullptr && s->markerCount != 0) {
      // The base is saved before the loop, which changes the first marker as well. A marker lying
      // before the base is treated as standing at 0. Markers go through the start map, so one at a
      // split point moves behind the blank.
      const TAMR_U32 base = markers[0].curPos;
      for (TAMR_U32 i = 0; i < s->markerCount; ++i) {
        const TAMR_U32 rel = markers[i].curPos >= base ? markers[i].curPos - base : 0;
        markers[i].curPos = base + hlp_Map(startMap, oldLen, length, rel);
      }
      markers[0].curLen = length;
    }
    TAMR_U16 n = 0;
    // The old text had to be read through to the end before this write, as `s->text` points into
    // the same field. `s->text` and `s->textLen` are not refreshed here, so a caller that wants to
    // go on with the sentence has to read it again.
    e = s->o->ld->LD_writeField(s->hDb, s->sentence, LD_SE_TEXT, (TAMR_U16)(length + 1), text, &n);
    // All records of the sentence are moved, phrase records included, not just real words.
    for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
      TAMR_U16 next = 0, from = 0, to = 0;
      if ((e = hlp_Next(s, rec, &next)) != 0) break;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      const TAMR_U16 newFrom = hlp_Map(startMap, oldLen, length, from), newTo = hlp_Map(endMap, oldLen, length, to);
      if (newFrom == newTo) {
        e = hlp_Delete(s, rec);
      } else {
        e = phrasing_loc_WriteU16(s, rec, LD_W_FROMPOS, newFrom);
        if (e == 0) e = phrasing_loc_WriteU16(s, rec, LD_W_TOPOS, newTo);
      }
      rec = next;
    }
  }
  tts_kx_heap_Free(heap, startMap);
  tts_kx_heap_Free(heap, endMap);
  tts_kx_heap_Free(heap, text);
  return e;
}

TAMR_ERROR tts_kx_fe_phrasing_Process_Mosynt(PhrasingObject *o, KX_HSAFE hDb, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  PhrasingSentence s;
  TAMR_ERROR e = phrasing_loc_ReadSentence(o, hDb, &s);
  // A missing or very short text is no error: the method ends without touching the sentence, with
  // *result already set.
  if (e != 0 || s.text == nullptr) return e;
  KxHeap *heap = o->rsrc->pHeap;
  const TAMR_U32 oldLen = s.textLen;
  Mosynt *m = tts_kx_heap_New<Mosynt>(heap);
  char *mask = static_cast<char *>(tts_kx_heap_Alloc(heap, oldLen + 1));
  MosyntAccPhrDesc *desc = tts_kx_heap_New<MosyntAccPhrDesc>(heap);
  if (m == nullptr || mask == nullptr || desc == nullptr) {
    tts_kx_heap_Free(heap, m);
    tts_kx_heap_Free(heap, mask);
    tts_kx_heap_Free(heap, desc);
    return phrasing_loc_NoMemory(o);
  }
  tts_kx_cstdlib_memset(mask, ' ', oldLen);
  mask[oldLen] = 0;
  m->s = &s;
  m->o = o;
  m->mask = mask;
  const char *syntax = nullptr;
  TAMR_U32 syntaxLen = 0;
  char *tree = nullptr;
  TAMR_U16 set = 0;
  // A sentence without syntax is phrased with an empty tree string, not with a null pointer.
  e = o->ld->LD_enquireField(hDb, s.sentence, LD_SE_SYNTAX, &set);
  if (e == 0 && set != 0) {
    void *data = nullptr;
    TAMR_U16 count = 0;
    e = o->ld->LD_readDirectField(hDb, s.sentence, LD_SE_SYNTAX, &data, &count);
    syntax = static_cast<const char *>(data);
    while (e == 0 && syntax != nullptr && syntaxLen < count && syntax[syntaxLen] != 0) ++syntaxLen;
  }
  if (e == 0) {
    // The tree as a terminated copy (the field need not end with its zero byte).
    tree = static_cast<char *>(tts_kx_heap_Alloc(heap, syntaxLen + 1));
    if (tree == nullptr) {
      e = phrasing_loc_NoMemory(o);
    } else {
      phrasing_loc_Copy(tree, syntaxLen + 1, syntax != nullptr ? syntax : "", syntaxLen);
    }
  }
  // Remembers that the phrasing was started, so that it is finished further down even if a later
  // step fails, and not when the start itself failed.
  bool started = false;
  if (e == 0) {
    e = tts_kx_mosynt_StartAccentPhrasing(o->context, o->hDct, o->dct, o->symTab, o->accPhrKb, desc);
    started = e == 0;
  }
  if (e == 0) e = hlp_Feed(m, desc);
  if (e == 0) e = tts_kx_mosynt_DoAccentPhrasing(o->context, desc, tree);
  // The results are fetched by the positions that were fed, and the word records are edited after
  // that. Deletion comes first, so that a deleted word is neither split nor joined.
  if (e == 0) e = hlp_Prominences(m, desc);
  if (e == 0) e = hlp_Deletions(m);
  TAMR_U32 splits = 0;
  // Splitting precedes joining, so that a half can still be joined to its neighbour: marks before
  // the "{SEP" stay with the first half, those behind it go to the second.
  if (e == 0) e = fe_phrasing_mosynt_SplitWords(&s, mask, &splits);
  // The splits were counted in a work state of that function's own and are carried over here;
  // deletions and joins are counted in this one directly.
  m->splits = splits;
  if (e == 0) e = hlp_Joins(m);
  char lastType[kTypeSize] = "";
  if (e == 0) e = hlp_Phrases(m, desc, lastType);
  // When a phrase of type "W" or "AF" starts at the last real word, the last '?' of the text
  // becomes a '.', unless it is the first character or follows a blank. The length does not
  // change, so the mask stays valid, but this must precede the adjustment, which copies the text.
  if (e == 0 && (tts_kx_cstdlib_strcmp(lastType, "W") == 0 || tts_kx_cstdlib_strcmp(lastType, "AF") == 0)) {
    char *text = const_cast<char *>(s.text);
    for (TAMR_U32 i = s.textLen; i > 0; --i) {
      if (text[i - 1] != '?') continue;
      if (i - 1 != 0 && text[i - 2] != ' ') text[i - 1] = '.';
      break;
    }
  }
  // Applied once and last, because the steps before it rely on positions in the old text. Without
  // edits the text, markers and positions need no rewriting.
  if (e == 0 && (m->splits != 0 || m->deleted != 0 || m->joins != 0))
    e = fe_phrasing_mosynt_AdjustSentenceAndMarkers(&s, oldLen, oldLen + m->splits - m->deleted - m->joins, mask);
  if (started) {
    const TAMR_ERROR f = tts_kx_mosynt_FinishAccentPhrasing(o->context, desc);
    // An earlier error takes precedence over one from finishing.
    if (e == 0) e = f;
  }
  tts_kx_heap_Free(heap, tree);
  tts_kx_heap_Free(heap, desc);
  tts_kx_heap_Free(heap, mask);
  tts_kx_heap_Free(heap, m);
  return e;
}
