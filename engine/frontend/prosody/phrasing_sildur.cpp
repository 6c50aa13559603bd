// The silence-duration and phrase-record passes of the phrasing component:
// how long the silence after each word is and whether it came from outside
// the phrasing (pause markers, spelled text, silences already present), and
// the phrase records (WORD_PHRASE words standing right before the first
// word of each phrase and spanning it).
//
// Marker positions are compared relative to the current position of the
// sentence's first marker, in the coordinates of the word spans. Markers
// are consumed in list order: a scan stops at the first marker beyond its
// limit.
#include "frontend/prosody/phrasing_local.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

namespace {

constexpr const char *kExternal = "external";
constexpr const char *kNormal = "normal";
// Longest domain name that still makes a "tnpausedur" key.
constexpr TAMR_U32 kDomainKeyMax = 244;
// Silences below this many milliseconds that the phrasing made itself give
// no pause at a phrase boundary.
constexpr TAMR_U16 kShortestPause = 30;
// The silence before the first phrase of a sentence.
constexpr TAMR_U16 kFirstPhrasePause = 200;

}  // namespace

namespace {
// An unset field reads as 0 with no error, so callers cannot tell it from a stored 0. The value is
// cleared before the field is queried, which means a failed query also leaves 0.
template <typename T>
TAMR_ERROR phrasing_loc_ReadNumber(const PhrasingSentence *s, TAMR_U16 rec, uint8_t field, T *value) {
  *value = 0;
  TAMR_U16 set = 0, n = 0;
  TAMR_ERROR e = s->o->ld->LD_enquireField(s->hDb, rec, field, &set);
  if (e == 0 && set != 0) e = s->o->ld->LD_readField(s->hDb, rec, field, 1, value, &n);
  return e;
}

}  // namespace

TAMR_ERROR phrasing_loc_ReadType(const PhrasingSentence *s, TAMR_U16 rec, TAMR_U32 *type) {
  return phrasing_loc_ReadNumber(s, rec, LD_W_TYPE, type);
}

TAMR_ERROR phrasing_loc_ReadU16(const PhrasingSentence *s, TAMR_U16 rec, uint8_t field, TAMR_U16 *value) {
  return phrasing_loc_ReadNumber(s, rec, field, value);
}

TAMR_ERROR phrasing_loc_WriteU16(const PhrasingSentence *s, TAMR_U16 rec, uint8_t field, TAMR_U16 value) {
  TAMR_U16 n = 0;
  return s->o->ld->LD_writeField(s->hDb, rec, field, 1, &value, &n);
}

// The count passed on includes the terminating zero, so the stored text ends itself and ReadText
// can stop at that zero.
TAMR_ERROR phrasing_loc_WriteText(const PhrasingSentence *s, TAMR_U16 rec, uint8_t field, const char *text) {
  TAMR_U16 n = 0;
  return s->o->ld->LD_writeField(s->hDb, rec, field, (TAMR_U16)(tts_kx_cstdlib_strlen(text) + 1), text, &n);
}

// An unset field gives a null text and length 0 without an error, so callers test the pointer, not
// only the return code. The text is the pointer LD_readDirectField handed out, not a copy made
// here.
TAMR_ERROR phrasing_loc_ReadText(const PhrasingSentence *s, TAMR_U16 rec, uint8_t field, const char **text, TAMR_U32 *length) {
  *text = nullptr;
  *length = 0;
  TAMR_U16 set = 0;
  TAMR_ERROR e = s->o->ld->LD_enquireField(s->hDb, rec, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = s->o->ld->LD_readDirectField(s->hDb, rec, field, &data, &count)) != 0) return e;
  const char *t = static_cast<const char *>(data);
  // The length stops at the first zero or at the field's count, whichever comes first. A field
  // stored without a terminator is therefore never read past its end, but its text must not be
  // treated as a C string.
  TAMR_U32 n = 0;
  while (t != nullptr && n < count && t[n] != 0) ++n;
  *text = t;
  *length = n;
  return 0;
}

// The whole text has to match, not just a prefix. A null text matches nothing, so an unset field
// can be passed in directly.
bool phrasing_loc_TextIs(const char *text, TAMR_U32 length, const char *name) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(name);
  return text != nullptr && length == n && tts_kx_cstdlib_memcmp(text, name, n) == 0;
}

TAMR_ERROR phrasing_loc_Span(const PhrasingSentence *s, TAMR_U16 rec, TAMR_U16 *from, TAMR_U16 *to) {
  TAMR_ERROR e = phrasing_loc_ReadU16(s, rec, LD_W_FROMPOS, from);
  if (e == 0) e = phrasing_loc_ReadU16(s, rec, LD_W_TOPOS, to);
  return e;
}

TAMR_ERROR phrasing_loc_SetExternal(const PhrasingSentence *s, TAMR_U16 word, TAMR_U16 silence) {
  TAMR_ERROR e = phrasing_loc_WriteU16(s, word, LD_W_SILDUR, silence);
  if (e == 0) e = phrasing_loc_WriteText(s, word, LD_W_SILTYPE, kExternal);
  return e;
}

// Matches "spell" anywhere in the name, so every domain containing it gets the spelled-text
// pauses.
bool phrasing_loc_IsSpell(const char *domain) { return tts_kx_cstdlib_strstr(domain, "spell") != nullptr; }

// Marker 0 must exist, so callers compare the index with markerCount before asking. The result is
// unsigned: a marker placed before the first one would wrap to a huge value and end a scan.
TAMR_U32 phrasing_loc_RelPos(const PhrasingSentence *s, TAMR_U32 i) {
  return s->markers[i].curPos - s->markers[0].curPos;
}

// Adds up the pause markers not yet consumed that belong before the word. The index lives with the
// caller, so each marker counts once per pass and words must come in text order. Other marker
// types are stepped over and lost to this index only.
TAMR_U16 phrasing_loc_ConsumePauses(const PhrasingSentence *s, TAMR_U32 *index, TAMR_U16 from, TAMR_U16 to) {
  // A marker on the last position of a longer word is left for the next word. For a word at 10 to
  // 15 the limit is 14, so positions up to 13 count; a one-character word at 10 to 11 has limit 11
  // and still takes a marker at 10.
  const TAMR_U32 limit = to - from > 1 ? (TAMR_U32)to - 1 : to;
  TAMR_U16 sum = 0;
  for (; *index < s->markerCount && phrasing_loc_RelPos(s, *index) < limit; ++*index) {
    if (s->markers[*index].type == MARKER_INSERT_PAUSE) sum = (TAMR_U16)(sum + (TAMR_U16)s->markers[*index].arg.number);
  }
  return sum;
}

// Cuts the text to fit and always terminates it: with size 4, "spell" becomes "spe". The size must
// be at least 1, because size - 1 is unsigned.
void phrasing_loc_Copy(char *out, TAMR_U32 size, const char *text, TAMR_U32 length) {
  const TAMR_U32 n = length < size - 1 ? length : size - 1;
  if (n != 0) tts_kx_cstdlib_memcpy(out, text, n);
  out[n] = 0;
}


bool phrasing_loc_IsRealWord(TAMR_U32 type) {
  return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER;
}

// ---- helpers ----

TAMR_ERROR hlp_ReadSildur(PhrasingSentence *s, TAMR_U16 word, TAMR_U16 *silence, bool *external) {
  *silence = 0;
  *external = false;
  // Word 0 stands for "no previous word" and reads as no silence, not external, which lets callers
  // pass their previous word unchecked on the first round.
  if (word == 0) return 0;
  TAMR_ERROR e = phrasing_loc_ReadU16(s, word, LD_W_SILDUR, silence);
  const char *type = nullptr;
  TAMR_U32 length = 0;
  if (e == 0) e = phrasing_loc_ReadText(s, word, LD_W_SILTYPE, &type, &length);
  if (e == 0) *external = phrasing_loc_TextIs(type, length, kExternal);
  return e;
}

// Rescans from the first marker on each call and keeps the last match, so a later marker overrides
// an earlier one. A marker without a string leaves the earlier domain in force, and with no match
// the result is "normal".
void hlp_GetLastTnMarkerUpToPos(const PhrasingSentence *s, TAMR_U32 pos, char *domain, TAMR_U32 size) {
  const char *found = kNormal;
  for (TAMR_U32 i = 0; i < s->markerCount && phrasing_loc_RelPos(s, i) <= pos; ++i) {
    if (s->markers[i].type == MARKER_SET_TN && s->markers[i].arg.str != nullptr) found = s->markers[i].arg.str;
  }
  TAMR_U32 n = 0;
  while (n + 1 < size && found[n] != 0) ++n;
  phrasing_loc_Copy(domain, size, found, n);
}

// Looks up the pause under "tnpausedur" plus the domain name. The found flag separates a
// configured value from the built-in 100 or 200, since hlp_SetExternalSildurs uses a different
// default at the edges of spelled text.
TAMR_U32 hlp_GetDomainPauseDur(const PhrasingSentence *s, const char *domain, bool *found) {
  *found = false;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(domain);
  if (n > kDomainKeyMax) return 0;
  // The longest key takes 10 bytes of prefix, 244 of name and 1 terminator, 255 in all, which fits
  // the 260 bytes here. A longer prefix or name limit needs this sum checked again.
  char key[16 + kDomainKeyMax];
  tts_kx_cstdlib_memcpy(key, "tnpausedur", 10);
  tts_kx_cstdlib_memcpy(key + 10, domain, n + 1);
  TAMR_U32 value = 0;
  KxParamc *params = s->o->rsrc->pParamc;
  // A configured 0 counts as not configured, so a domain's pause cannot be switched off through
  // the parameter.
  if (params != nullptr && tts_kx_paramc_ParamGetUInt(params, key, &value) == 0 && value != 0) {
    *found = true;
    return value;
  }
  return phrasing_loc_IsSpell(domain) ? 100 : 200;
}

// Finds the WORD_USER_TN word that covers the whole span and takes the domain from its tag.
// Without one, or with an untagged one, the domain is "normal". The scan state carries over
// between calls, so one pass must use one scan and ask for its words in text order.
TAMR_ERROR hlp_UpdateDomain(PhrasingSentence *s, PhrasingDomainScan *scan, TAMR_U16 from, TAMR_U16 to,
                            char *domain, TAMR_U16 *spanning) {
  *spanning = 0;
  phrasing_loc_Copy(domain, PHRASING_DOMAIN_SIZE, kNormal, 6);
  if (scan->noneAhead) return 0;
  bool met = false;
  TAMR_ERROR e = 0;
  // Resumes at the last covering word rather than after it, because several words can lie inside
  // the same normalisation span.
  for (TAMR_U16 rec = scan->lastTn != 0 ? scan->lastTn : s->first; rec != 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) return e;
    if (type == WORD_USER_TN) {
      met = true;
      TAMR_U16 tnFrom = 0, tnTo = 0;
      if ((e = phrasing_loc_Span(s, rec, &tnFrom, &tnTo)) != 0) return e;
      // The normalisation words stand in text order: none further on
      // starts before this word.
      if (tnFrom > from) break;
      if (tnTo >= to) {
        scan->lastTn = rec;
        *spanning = rec;
        const char *tag = nullptr;
        TAMR_U32 length = 0;
        if ((e = phrasing_loc_ReadText(s, rec, LD_W_TNTAG, &tag, &length)) != 0) return e;
        // The tag "phon" does not name a pause domain itself; the domain is taken from the last
        // normalisation marker at or before the start of the span.
        if (phrasing_loc_TextIs(tag, length, "phon")) {
          hlp_GetLastTnMarkerUpToPos(s, tnFrom, domain, PHRASING_DOMAIN_SIZE - 1);
        } else if (tag != nullptr) {
          phrasing_loc_Copy(domain, PHRASING_DOMAIN_SIZE, tag, length);
        }
        return 0;
      }
    }
    if ((e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec)) != 0) return e;
  }
  // Reached without meeting a single normalisation word, which can only happen when the walk began
  // at the start of the sentence. Later calls then return "normal" at once instead of walking the
  // sentence for every word.
  if (!met) scan->noneAhead = true;
  return 0;
}

// ---- passes ----

TAMR_ERROR hlp_MarkSildursExternal(PhrasingSentence *s) {
  // Marking existing silences as external makes hlp_SetInternalSildurs keep them, so it has to
  // happen before that pass. Silences of 0 stay unmarked, because an external 0 would be kept too
  // and would block the pause at a phrase boundary.
  if (s->text == nullptr) return 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 silence = 0;
      bool external = false;
      if ((e = hlp_ReadSildur(s, rec, &silence, &external)) != 0) break;
      if (silence != 0 && (e = phrasing_loc_WriteText(s, rec, LD_W_SILTYPE, kExternal)) != 0) break;
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  return e;
}

// Decides at each real word what silence precedes it and stores that on the word before, since the
// duration field describes the silence after a word. Two marker indexes advance separately: one
// for the spelling pause setting, one for explicit pauses.
TAMR_ERROR hlp_SetExternalSildurs(PhrasingSentence *s) {
  if (s->text == nullptr) return 0;
  TAMR_U16 previous = 0;
  char previousDomain[PHRASING_DOMAIN_SIZE], domain[PHRASING_DOMAIN_SIZE];
  phrasing_loc_Copy(domain, sizeof domain, kNormal, 6);
  TAMR_U32 spellPause = 0;
  TAMR_U32 spellIndex = 0, pauseIndex = 0;
  PhrasingDomainScan scan{};
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 from = 0, to = 0, previousTo = 0, spanning = 0;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      if (previous != 0 && (e = phrasing_loc_ReadU16(s, previous, LD_W_TOPOS, &previousTo)) != 0) break;
      tts_kx_cstdlib_memcpy(previousDomain, domain, sizeof domain);
      if ((e = hlp_UpdateDomain(s, &scan, from, to, domain, &spanning)) != 0) break;
      // Inside a normalisation span the spell-pause markers are read up to the end of the span,
      // not of the word, so a setting anywhere in the span is known at its first word.
      TAMR_U16 scanEnd = to;
      if (spanning != 0 && (e = phrasing_loc_ReadU16(s, spanning, LD_W_TOPOS, &scanEnd)) != 0) break;

      TAMR_U32 newSpellPause = spellPause;
      // With an end of 0 the unsigned limit would wrap and consume all the markers.
      if (scanEnd != 0) {
        for (; spellIndex < s->markerCount && phrasing_loc_RelPos(s, spellIndex) <= (TAMR_U32)scanEnd - 1; ++spellIndex) {
          if (s->markers[spellIndex].type == MARKER_SET_SPELL_PAUSE)
            newSpellPause = (TAMR_U32)s->markers[spellIndex].arg.number;
        }
      }
      bool spellFound = false;
      const TAMR_U32 spellDur = hlp_GetDomainPauseDur(s, "spell", &spellFound);

      const bool inPrevious = phrasing_loc_IsSpell(previousDomain), inCurrent = phrasing_loc_IsSpell(domain);
      TAMR_U32 pause = 0;
      bool has = false;
      // Two words that are both in spelled domains count as inside, even if different
      // normalisation words cover them. The older spellPause applies here, as the silence belongs
      // to the previous word.
      if (inPrevious && inCurrent) {
        // Inside spelled text a pause follows punctuation only.
        const char c = previousTo > 0 && previousTo <= s->textLen ? s->text[previousTo - 1] : 0;
        // The zero test is needed because strchr also finds the terminator, so a missing character
        // would otherwise pass as punctuation.
        if (c != 0 && tts_kx_cstdlib_strchr(",.!:;?", c) != nullptr) {
          pause = spellPause != 0 ? spellPause : spellDur;
          has = true;
        }
      } else if (inCurrent) {
        // Entering spelled text uses the setting just read, while leaving it uses the earlier one.
        // With no markers and nothing configured, both edges get 200, but punctuation inside
        // spelled text gets 100.
        pause = newSpellPause != 0 ? newSpellPause : spellFound ? spellDur : 200;
        has = true;
      } else if (inPrevious) {
        pause = spellPause != 0 ? spellPause : spellFound ? spellDur : 200;
        has = true;
      }
      // Explicit pauses replace the spelling pause instead of adding to it: a marker of 500 at an
      // edge worth 200 gives 500. They are consumed at the first word too, though there is no
      // previous word to hold them.
      const TAMR_U16 sum = phrasing_loc_ConsumePauses(s, &pauseIndex, from, to);
      if (sum != 0) {
        pause = sum;
        has = true;
      }
      if (has && previous != 0 && (e = phrasing_loc_SetExternal(s, previous, (TAMR_U16)pause)) != 0) break;
      spellPause = newSpellPause;
      previous = rec;
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  return e;
}

// Settles the silence after every real word from the phrase records already present, working one
// word behind. External silences survive, as do nonzero internal ones if keepInternal is set; all
// others are overwritten, mostly with 0.
TAMR_ERROR hlp_SetInternalSildurs(PhrasingSentence *s, bool keepInternal) {
  if (s->text == nullptr) return 0;
  TAMR_U16 previous = 0, phrase = 0, phraseFrom = 0, phrasePriority = 0;
  char previousDomain[PHRASING_DOMAIN_SIZE], domain[PHRASING_DOMAIN_SIZE];
  phrasing_loc_Copy(domain, sizeof domain, kNormal, 6);
  PhrasingDomainScan scan{};
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (type == WORD_PHRASE) {
      phrase = rec;
      if ((e = phrasing_loc_ReadU16(s, rec, LD_W_FROMPOS, &phraseFrom)) != 0) break;
      if ((e = phrasing_loc_ReadU16(s, rec, LD_W_PRIORITY, &phrasePriority)) != 0) break;
    } else if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 from = 0, to = 0, silence = 0, spanning = 0;
      bool external = false;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      if ((e = hlp_ReadSildur(s, previous, &silence, &external)) != 0) break;
      const bool keep = previous != 0 && (external || (keepInternal && silence != 0));
      tts_kx_cstdlib_memcpy(previousDomain, domain, sizeof domain);
      if ((e = hlp_UpdateDomain(s, &scan, from, to, domain, &spanning)) != 0) break;
      // A phrase record stands before its first word, so the latest record seen opens at this word
      // exactly when the start positions agree.
      const bool opensPhrase = phrase != 0 && phraseFrom == from;
      TAMR_U16 kept = 0;
      if (keep) {
        kept = silence;
      } else if (from != 0 && opensPhrase && phrasePriority <= 1) {
        bool found = false;
        kept = (TAMR_U16)hlp_GetDomainPauseDur(s, previousDomain, &found);
      }
      if (previous != 0 && (e = phrasing_loc_WriteU16(s, previous, LD_W_SILDUR, kept)) != 0) break;
      // The phrase record repeats the silence before it, so the two durations must be changed
      // together.
      if (opensPhrase && (e = phrasing_loc_WriteU16(s, phrase, LD_W_SILDUR, kept)) != 0) break;
      previous = rec;
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  // No following word exists to settle the last one, so its silence is cleared here, even an
  // external one.
  if (e == 0 && previous != 0) e = phrasing_loc_WriteU16(s, previous, LD_W_SILDUR, 0);
  return e;
}

// Links the record in directly before the word and types it "P", a phrase that is not the last;
// callers retype it where needed. The phrase output stays 0 unless every field was written.
TAMR_ERROR hlp_InsertWordPhrase(PhrasingSentence *s, TAMR_U16 word, TAMR_U16 from, TAMR_U16 to, TAMR_U16 priority,
                                TAMR_U16 silence, TAMR_U16 *phrase) {
  *phrase = 0;
  TAMR_U16 rec = 0;
  TAMR_ERROR e = s->o->ld->LD_createPrev(s->hDb, word, &rec);
  if (e != 0) return e;
  // A word created before the first word of the sentence is its new first word.
  if (word == s->first) s->first = rec;
  const TAMR_U32 type = WORD_PHRASE;
  TAMR_U16 n = 0;
  e = s->o->ld->LD_writeField(s->hDb, rec, LD_W_TYPE, 1, &type, &n);
  if (e == 0) e = phrasing_loc_WriteU16(s, rec, LD_W_FROMPOS, from);
  if (e == 0) e = phrasing_loc_WriteU16(s, rec, LD_W_TOPOS, to);
  if (e == 0) e = phrasing_loc_WriteText(s, rec, LD_W_TNTAG, "P");
  if (e == 0) e = phrasing_loc_WriteU16(s, rec, LD_W_PRIORITY, priority);
  if (e == 0) e = phrasing_loc_WriteU16(s, rec, LD_W_SILDUR, silence);
  if (e == 0) *phrase = rec;
  return e;
}

TAMR_ERROR hlp_InsertWordPhraseBoundaries(PhrasingSentence *s) {
  // Works the other way round from hlp_SetInternalSildurs: here the silences after words create
  // the phrase records. A silence found at one word is held in pending and becomes a record only
  // on reaching the next real word.
  if (s->text == nullptr) return 0;
  TAMR_U16 phrase = 0;
  TAMR_S32 pending = -1;  // the pause before the next word; -1: no boundary
  bool external = false, question = false;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (type == WORD_PHRASE) {
      phrase = rec;
    } else if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 from = 0, to = 0, silence = 0;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      if ((e = phrasing_loc_ReadU16(s, rec, LD_W_SILDUR, &silence)) != 0) break;
      const char *text = nullptr;
      TAMR_U32 length = 0;
      // A word without a silence type keeps the flag of the last one with it.
      if ((e = phrasing_loc_ReadText(s, rec, LD_W_SILTYPE, &text, &length)) != 0) break;
      if (text != nullptr) external = phrasing_loc_TextIs(text, length, kExternal);
      if ((e = phrasing_loc_ReadText(s, rec, LD_W_PHON, &text, &length)) != 0) break;
      // A "*?" in the transcription of any word marks the sentence as a question, and the flag is
      // not cleared again. Writing the bound as i + 1 < length keeps it valid for a length of 0.
      for (TAMR_U32 i = 0; i + 1 < length; ++i) question = question || (text[i] == '*' && text[i + 1] == '?');
      if (to < from) return KX_PHRASING_ERR_WORD_SPAN;

      if (phrase != 0) {
        TAMR_U16 inserted = 0;
        // A real pause gives a priority 1 record carrying it, a pending 0 a priority 2 record
        // without silence. The record goes in before the current word and the walk continues from
        // that word, so it is not visited again.
        if (pending >= 1) {
          e = hlp_InsertWordPhrase(s, rec, from, to, 1, (TAMR_U16)pending, &inserted);
        } else if (pending == 0) {
          e = hlp_InsertWordPhrase(s, rec, from, to, 2, 0, &inserted);
        }
        if (e != 0) break;
        // A record the method typed as the last phrase no longer is.
        if (inserted != 0 && (e = phrasing_loc_WriteText(s, phrase, LD_W_TNTAG, "P")) != 0) break;
        if (inserted != 0) phrase = inserted;
        // Stretches the current phrase over each word as it joins, so a record inserted with only
        // its first word's span ends up covering the whole phrase.
        if ((e = phrasing_loc_WriteU16(s, phrase, LD_W_TOPOS, to)) != 0) break;
        pending = -1;
      } else {
        if ((e = hlp_InsertWordPhrase(s, rec, from, to, 0, kFirstPhrasePause, &phrase)) != 0) break;
      }

      if (silence != 0) {
        // A boundary only when another word follows before any phrase record.
        TAMR_U16 next = rec;
        TAMR_U32 nextType = 0;
        // Skips words that are neither phrases nor real words. If a phrase record comes first the
        // boundary already exists, and inserting another would double it; at the end of the
        // sentence there is nothing to separate.
        for (;;) {
          if ((e = s->o->ld->LD_nextInSent(s->hDb, next, &next)) != 0 || next == 0) break;
          if ((e = phrasing_loc_ReadType(s, next, &nextType)) != 0) break;
          if (nextType == WORD_PHRASE || phrasing_loc_IsRealWord(nextType)) break;
        }
        if (e != 0) break;
        if (next != 0 && nextType != WORD_PHRASE) {
          // An internal 20 becomes 0 and still leaves a priority 2 boundary, while an external 20
          // stays and gives priority 1. The 0 is written back so that word and phrase record
          // agree.
          if (silence < kShortestPause && !external) {
            silence = 0;
            if ((e = phrasing_loc_WriteU16(s, rec, LD_W_SILDUR, 0)) != 0) break;
          }
          pending = silence;
        }
      }
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  if (e == 0 && phrase != 0) {
    // Only the final phrase gets the sentence type: "Y" if a transcription or the last text
    // character signals a question, otherwise "T".
    const bool asks = question || (s->textLen > 0 && s->text[s->textLen - 1] == '?');
    e = phrasing_loc_WriteText(s, phrase, LD_W_TNTAG, asks ? "Y" : "T");
  }
  return e;
}

TAMR_ERROR hlp_SplitPhrasesAtPauseMarkers(PhrasingSentence *s) {
  // Makes every pause marker between words a phrase boundary. The marker index starts afresh, so
  // pauses consumed by hlp_SetExternalSildurs are counted again here, and the previous word gets
  // the same marker sum.
  if (s->text == nullptr) return 0;
  TAMR_U16 phrase = 0, phraseFrom = 0, previous = 0;
  TAMR_U32 index = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (type == WORD_PHRASE) {
      phrase = rec;
      if ((e = phrasing_loc_ReadU16(s, rec, LD_W_FROMPOS, &phraseFrom)) != 0) break;
    } else if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 from = 0, to = 0;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      const TAMR_U16 sum = phrasing_loc_ConsumePauses(s, &index, from, to);
      if (sum != 0 && previous != 0 && (e = phrasing_loc_SetExternal(s, previous, sum)) != 0) break;
      if (sum != 0 && phrase != 0) {
        // The word lies inside the phrase, so the phrase is cut at its start. A phrase 0 to 30
        // with a pause of 500 before a word at 12 becomes 0 to 12 and 12 to 30, the second with
        // priority 1 and silence 500. The old end must be read before it is overwritten.
        if (phraseFrom != from) {
          TAMR_U16 end = 0, split = 0;
          const char *tag = nullptr;
          TAMR_U32 length = 0;
          if ((e = phrasing_loc_ReadU16(s, phrase, LD_W_TOPOS, &end)) != 0) break;
          if ((e = hlp_InsertWordPhrase(s, rec, from, end, 1, sum, &split)) != 0) break;
          if ((e = phrasing_loc_WriteU16(s, phrase, LD_W_TOPOS, from)) != 0) break;
          // The new record takes over the old one's type; the old one is
          // no longer the last.
          if ((e = phrasing_loc_ReadText(s, phrase, LD_W_TNTAG, &tag, &length)) != 0) break;
          if (tag != nullptr) {
            // WriteText needs a terminated string, which the text from ReadText need not be, so
            // the tag goes through a local copy.
            char copy[PHRASING_DOMAIN_SIZE];
            phrasing_loc_Copy(copy, sizeof copy, tag, length);
            if ((e = phrasing_loc_WriteText(s, split, LD_W_TNTAG, copy)) != 0) break;
          }
          if ((e = phrasing_loc_WriteText(s, phrase, LD_W_TNTAG, "P")) != 0) break;
          // Further pauses in the same phrase must cut the new record, not the shortened one
          // before it.
          phrase = split;
          phraseFrom = from;
        } else if (from != 0) {
          if ((e = phrasing_loc_WriteU16(s, phrase, LD_W_PRIORITY, 1)) != 0) break;
          if ((e = phrasing_loc_WriteU16(s, phrase, LD_W_SILDUR, sum)) != 0) break;
        }
      }
      previous = rec;
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  return e;
}
