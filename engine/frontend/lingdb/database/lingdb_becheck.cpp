// Back-end consistency check of the linguistic database: the rules the back
// end relies on (prominence against stress marks, NLU strings, phrase
// records with consistent spans and final phrase types, pauses at the end of
// recorded prompts), checked over the words of the sentence and repaired in
// place where the caller allows it.
#include "frontend/lingdb/database/lingdb_int.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"

namespace {

// Check bits.
constexpr TAMR_U32 BE_PRM_MISSING = 0x01;
constexpr TAMR_U32 BE_PRM_FROM_PHON = 0x02;
constexpr TAMR_U32 BE_PRM_STRICT = 0x04;
constexpr TAMR_U32 BE_NLU = 0x08;
constexpr TAMR_U32 BE_PHRASES = 0x10;
constexpr TAMR_U32 BE_SPURIOUS_STRESS = 0x20;
constexpr TAMR_U32 BE_MISSING_STRESS = 0x40;
constexpr TAMR_U32 BE_REC_PROMPT = 0x80;
constexpr TAMR_U32 BE_PRM_RULES = BE_PRM_MISSING | BE_PRM_FROM_PHON | BE_PRM_STRICT;
// Repair bits.
constexpr TAMR_U32 BE_REPAIR_SAFE = 0x01;
constexpr TAMR_U32 BE_REPAIR_UNSAFE = 0x02;

constexpr TAMR_U32 BE_MSG_NO_MEMORY = 20000;
// Pause of a phrase record the check creates in front of the first words.
constexpr TAMR_U16 BE_INITIAL_PHRASE_PAUSE = 200;

struct BeCheck {
  KX_HSAFE h;
  LD_Object *db;
  const iLingDB *t;  // for the operations that only the table offers
  TAMR_U32 checks;
  TAMR_U32 repairs;
  TAMR_U16 *recId;   // or null
  char *errorText;   // or null; LD_BE_ERROR_TEXT_SIZE bytes
  bool recorded;
  bool unsafeRecorded;
};

bool hlp_Safe(const BeCheck *c) { return (c->repairs & BE_REPAIR_SAFE) != 0; }
bool hlp_Unsafe(const BeCheck *c) { return (c->repairs & BE_REPAIR_UNSAFE) != 0; }

// Records the first finding; an unsafe one takes the place of an earlier
// safe one, so that a caller sees what it did not let the check repair.
void LD_setErrorDescription(BeCheck *c, TAMR_U16 id, const char *message, bool unsafe = false) {
  if (c->unsafeRecorded || (c->recorded && !unsafe)) return;
  c->recorded = true;
  c->unsafeRecorded = unsafe;
  if (c->recId != nullptr) *c->recId = id;
  if (c->errorText != nullptr) {
    size_t n = tts_kx_cstdlib_strlen(message);
    if (n > LD_BE_ERROR_TEXT_SIZE - 1) n = LD_BE_ERROR_TEXT_SIZE - 1;
    tts_kx_cstdlib_memcpy(c->errorText, message, n);
    c->errorText[n] = 0;
  }
}

TAMR_ERROR hlp_NoMemory(const BeCheck *c) {
  tts_kx_log_OutPublic(c->db->rsrc != nullptr ? c->db->rsrc->pLog : nullptr, &tts_kx_LingDBModule,
                       BE_MSG_NO_MEMORY, nullptr);
  return LD_ERR_NO_MEMORY;
}

KxHeap *hlp_Heap(const BeCheck *c) { return c->db->rsrc != nullptr ? c->db->rsrc->pHeap : nullptr; }

// A byte-string field as stored: its bytes up to the first NUL and whether
// it holds anything (written with a count above 0).
struct Text {
  const char *p = "";
  size_t len = 0;
  bool present = false;
};

TAMR_ERROR hlp_ReadText(const BeCheck *c, TAMR_U16 id, uint8_t field, Text *out) {
  *out = Text{};
  TAMR_U16 set = 0;
  TAMR_ERROR e = tts_kx_LD_enquireField(c->h, id, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  e = tts_kx_LD_readDirectField(c->h, id, field, &data, &count);
  if (e != 0 || count == 0 || data == nullptr) return e;
  out->p = static_cast<const char *>(data);
  const void *nul = tts_kx_cstdlib_memchr(out->p, 0, count);
  out->len = nul != nullptr ? (size_t)(static_cast<const char *>(nul) - out->p) : count;
  out->present = true;
  return 0;
}

bool hlp_Has(const Text &t, char ch) { return t.len != 0 && tts_kx_cstdlib_memchr(t.p, ch, t.len) != nullptr; }
bool hlp_HasStress(const Text &t) { return hlp_Has(t, '\'') || hlp_Has(t, '"'); }
bool hlp_Equals(const Text &t, const char *s) {
  return t.len == tts_kx_cstdlib_strlen(s) && tts_kx_cstdlib_memcmp(t.p, s, t.len) == 0;
}

// The decimal value of a prominence text.
long hlp_Decimal(const Text &t) {
  long v = 0;
  bool negative = false;
  size_t i = 0;
  while (i < t.len && (t.p[i] == ' ' || t.p[i] == '\t')) ++i;
  if (i < t.len && (t.p[i] == '-' || t.p[i] == '+')) negative = t.p[i++] == '-';
  for (; i < t.len && t.p[i] >= '0' && t.p[i] <= '9'; ++i) v = v * 10 + (t.p[i] - '0');
  return negative ? -v : v;
}

TAMR_ERROR hlp_WriteText(const BeCheck *c, TAMR_U16 id, uint8_t field, const char *text, size_t len) {
  TAMR_U16 n = 0;
  // The caller's buffer holds the NUL after `len` bytes.
  return tts_kx_LD_writeField(c->h, id, field, (TAMR_U16)(len + 1), text, &n);
}

TAMR_ERROR hlp_WriteString(const BeCheck *c, TAMR_U16 id, uint8_t field, const char *text) {
  return hlp_WriteText(c, id, field, text, tts_kx_cstdlib_strlen(text));
}

template <typename T>
TAMR_ERROR hlp_WriteNumber(const BeCheck *c, TAMR_U16 id, uint8_t field, T value) {
  TAMR_U16 n = 0;
  return tts_kx_LD_writeField(c->h, id, field, 1, &value, &n);
}

// A scalar field, or `present` false when it was never written.
template <typename T>
TAMR_ERROR hlp_ReadNumber(const BeCheck *c, TAMR_U16 id, uint8_t field, T *value, bool *present) {
  *value = 0;
  *present = false;
  TAMR_U16 set = 0;
  TAMR_ERROR e = tts_kx_LD_enquireField(c->h, id, field, &set);
  if (e != 0 || set == 0) return e;
  TAMR_U16 n = 0;
  e = tts_kx_LD_readField(c->h, id, field, 1, value, &n);
  *present = e == 0;
  return e;
}

TAMR_ERROR hlp_WordType(const BeCheck *c, TAMR_U16 id, TAMR_U32 *type) {
  bool present = false;
  TAMR_ERROR e = hlp_ReadNumber(c, id, LD_W_TYPE, type, &present);
  // A word of no type is no lexical word.
  if (e == 0 && !present) *type = 0xFFFFFFFF;
  return e;
}

// A heap buffer that is given back when the rule is done with it.
struct Scratch {
  KxHeap *heap;
  char *p;
  ~Scratch() { tts_kx_heap_Free(heap, p); }
};

// Removes every occurrence of `needle` from the NUL-terminated `text` in
// place; returns the new length.
size_t tts_kx_lingdb_RemoveAllSubstrOcc(char *text, const char *needle) {
  const size_t n = tts_kx_cstdlib_strlen(needle);
  size_t len = tts_kx_cstdlib_strlen(text);
  if (n == 0) return len;
  for (char *at = tts_kx_cstdlib_strstr(text, needle); at != nullptr; at = tts_kx_cstdlib_strstr(at, needle)) {
    tts_kx_cstdlib_memmove(at, at + n, len - (size_t)(at - text) - n + 1);
    len -= n;
  }
  return len;
}

// Prominence against the transcription's stress marks.
TAMR_ERROR hlp_PrmRule(BeCheck *c, TAMR_U16 id, const Text &phon) {
  Text prm;
  TAMR_ERROR e = hlp_ReadText(c, id, LD_W_PRM, &prm);
  if (e != 0) return e;
  const bool plain = phon.len != 0 && !hlp_HasStress(phon);
  const bool strict = (c->checks & BE_PRM_STRICT) != 0;
  const char *candidate = "1";
  if ((strict || ((c->checks & BE_PRM_FROM_PHON) != 0 && !prm.present)) && plain) candidate = "0";
  if (!prm.present) {
    LD_setErrorDescription(c, id, "missing PRM");
  } else if (strict && plain && !hlp_Equals(prm, "0")) {
    LD_setErrorDescription(c, id, "PRM != 0 without stress marker");
  } else {
    return 0;
  }
  return hlp_Safe(c) ? hlp_WriteString(c, id, LD_W_PRM, candidate) : 0;
}

TAMR_ERROR hlp_NluRule(BeCheck *c, TAMR_U16 id) {
  void *data = nullptr;
  TAMR_U16 count = 0;
  TAMR_ERROR e = tts_kx_LD_readDirectField(c->h, id, LD_W_POS, &data, &count);
  if (e != 0) return e;
  Text nlu;
  e = hlp_ReadText(c, id, LD_W_NLU, &nlu);
  if (e != 0 || nlu.present) return e;
  LD_setErrorDescription(c, id, "missing NLU field");
  if (!hlp_Safe(c)) return 0;
  const char *pos = static_cast<const char *>(data);
  const void *nul = pos != nullptr ? tts_kx_cstdlib_memchr(pos, 0, count) : nullptr;
  const size_t len = pos == nullptr ? 0 : nul != nullptr ? (size_t)(static_cast<const char *>(nul) - pos) : count;
  Scratch s{hlp_Heap(c), static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(c), len + 5))};
  if (s.p == nullptr) return hlp_NoMemory(c);
  tts_kx_cstdlib_memcpy(s.p, "POS:", 4);
  if (len != 0) tts_kx_cstdlib_memcpy(s.p + 4, pos, len);
  s.p[4 + len] = 0;
  return hlp_WriteText(c, id, LD_W_NLU, s.p, len + 4);
}

// Stress marks of an unaccented word go; an accented word without any mark
// gets one in front.
TAMR_ERROR hlp_StressRules(BeCheck *c, TAMR_U16 id, const Text &phon) {
  Text prm;
  TAMR_ERROR e = hlp_ReadText(c, id, LD_W_PRM, &prm);
  if (e != 0 || !prm.present) return e;
  const long value = hlp_Decimal(prm);
  if ((c->checks & BE_SPURIOUS_STRESS) != 0 && value == 0 && hlp_HasStress(phon)) {
    LD_setErrorDescription(c, id, "spurious stress marker in unaccented word");
    if (!hlp_Safe(c)) return 0;
    Scratch s{hlp_Heap(c), static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(c), phon.len + 1))};
    if (s.p == nullptr) return hlp_NoMemory(c);
    tts_kx_cstdlib_memcpy(s.p, phon.p, phon.len);
    s.p[phon.len] = 0;
    tts_kx_lingdb_RemoveAllSubstrOcc(s.p, "'2");
    tts_kx_lingdb_RemoveAllSubstrOcc(s.p, "'");
    const size_t len = tts_kx_lingdb_RemoveAllSubstrOcc(s.p, "\"");
    return hlp_WriteText(c, id, LD_W_PHON, s.p, len);
  }
  if ((c->checks & BE_MISSING_STRESS) != 0 && value != 0 && phon.len != 0 && !hlp_HasStress(phon) &&
      !hlp_Has(phon, '*') && !hlp_Has(phon, '[')) {
    const bool unsafe = hlp_Has(phon, '-');
    if (unsafe) {
      LD_setErrorDescription(c, id, "missing marker of primary stress (unsafe)", true);
      if (!hlp_Unsafe(c)) return 0;
    } else {
      LD_setErrorDescription(c, id, "missing marker of primary stress (safe)");
      if (!hlp_Safe(c)) return 0;
    }
    Scratch s{hlp_Heap(c), static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(c), phon.len + 2))};
    if (s.p == nullptr) return hlp_NoMemory(c);
    const size_t skip = phon.p[0] == '`' ? 1 : 0;
    s.p[0] = '\'';
    tts_kx_cstdlib_memcpy(s.p + 1, phon.p + skip, phon.len - skip);
    s.p[1 + phon.len - skip] = 0;
    return hlp_WriteText(c, id, LD_W_PHON, s.p, 1 + phon.len - skip);
  }
  return 0;
}

// A phrase record in front of `word`, spanning nothing at the word's start.
TAMR_ERROR hlp_NewPhrase(BeCheck *c, TAMR_U16 word, TAMR_U16 silence, TAMR_U16 *phrase) {
  *phrase = 0;
  TAMR_U16 from = 0;
  bool hasFrom = false;
  TAMR_ERROR e = hlp_ReadNumber(c, word, LD_W_FROMPOS, &from, &hasFrom);
  if (e == 0) e = c->t->LD_createPrev(c->h, word, phrase);
  if (e == 0 && hasFrom) e = hlp_WriteNumber(c, *phrase, LD_W_FROMPOS, from);
  if (e == 0 && hasFrom) e = hlp_WriteNumber(c, *phrase, LD_W_TOPOS, from);
  if (e == 0) e = hlp_WriteNumber(c, *phrase, LD_W_TYPE, (TAMR_U32)WORD_PHRASE);
  if (e == 0) e = hlp_WriteText(c, *phrase, LD_W_TNTAG, "", 0);
  if (e == 0) e = hlp_WriteNumber(c, *phrase, LD_W_PRIORITY, (TAMR_U16)0);
  if (e == 0) e = hlp_WriteNumber(c, *phrase, LD_W_SILDUR, silence);
  return e;
}

// Steps to the next word unless the pass has failed: a failure is kept.
void hlp_Next(const BeCheck *c, TAMR_U16 *id, TAMR_ERROR *e) {
  if (*e == 0) *e = tts_kx_LD_nextInSent(c->h, *id, id);
}

bool hlp_IsFinalType(const Text &t) { return hlp_Equals(t, "T") || hlp_Equals(t, "Y"); }

// The phrase type of `phrase` given the phrase record after it (0: none).
TAMR_ERROR LD_checkPHR_TNTAG(BeCheck *c, TAMR_U16 phrase, TAMR_U16 follower) {
  Text type;
  TAMR_ERROR e = hlp_ReadText(c, phrase, LD_W_TNTAG, &type);
  if (e != 0) return e;
  if (type.len == 0) {
    LD_setErrorDescription(c, phrase, "undefined phrase type");
    return hlp_Safe(c) ? hlp_WriteString(c, phrase, LD_W_TNTAG, follower == 0 ? "T" : "P") : 0;
  }
  if (follower == 0 || !hlp_IsFinalType(type)) return 0;
  LD_setErrorDescription(c, phrase, "non-final phrase of final type");
  if (!hlp_Safe(c)) return 0;
  // The old type is a string of the pool: it stays readable after the write.
  e = hlp_WriteString(c, phrase, LD_W_TNTAG, "P");
  Text next;
  if (e == 0) e = hlp_ReadText(c, follower, LD_W_TNTAG, &next);
  if (e != 0 || hlp_IsFinalType(next)) return e;
  return hlp_WriteText(c, follower, LD_W_TNTAG, type.p, type.len);
}

// State of the phrase rules during the word pass.
struct PhraseWalk {
  TAMR_U16 current = 0;   // the last phrase record passed
  TAMR_U16 previous = 0;  // the one before it
  bool wordsAfter = false;  // lexical words followed the current one
  bool firstPending = false;  // the next lexical word is the first of its phrase
};

TAMR_ERROR hlp_PhraseAtRecord(BeCheck *c, PhraseWalk *w, TAMR_U16 phrase) {
  if (w->current != 0) {
    TAMR_ERROR e = LD_checkPHR_TNTAG(c, w->current, phrase);
    if (e != 0) return e;
  }
  w->previous = w->current;
  w->current = phrase;
  w->wordsAfter = false;
  w->firstPending = true;
  return 0;
}

TAMR_ERROR hlp_PhraseAtWord(BeCheck *c, PhraseWalk *w, TAMR_U16 word) {
  TAMR_ERROR e = 0;
  if (w->current == 0) {
    LD_setErrorDescription(c, word, "missing initial phrase record");
    if (hlp_Safe(c)) {
      TAMR_U16 phrase = 0;
      e = hlp_NewPhrase(c, word, BE_INITIAL_PHRASE_PAUSE, &phrase);
      if (e != 0) return e;
      w->current = phrase;
      w->firstPending = true;
    }
  }
  if (w->current != 0 && w->firstPending) {
    w->firstPending = false;
    TAMR_U16 wordFrom = 0, phraseFrom = 0;
    bool hasWord = false, hasPhrase = false;
    e = hlp_ReadNumber(c, word, LD_W_FROMPOS, &wordFrom, &hasWord);
    if (e == 0) e = hlp_ReadNumber(c, w->current, LD_W_FROMPOS, &phraseFrom, &hasPhrase);
    if (e != 0) return e;
    if (hasWord && hasPhrase && wordFrom != phraseFrom) {
      LD_setErrorDescription(c, w->current, "inconsistent phrase FROMPOS");
      if (hlp_Safe(c)) e = hlp_WriteNumber(c, w->current, LD_W_FROMPOS, wordFrom);
    }
  }
  w->wordsAfter = true;
  return e;
}

TAMR_ERROR hlp_PhraseEnd(BeCheck *c, PhraseWalk *w) {
  if (w->current == 0) return 0;
  if (w->wordsAfter) return LD_checkPHR_TNTAG(c, w->current, 0);
  LD_setErrorDescription(c, w->current, "dangling final phrase record");
  if (!hlp_Safe(c)) return 0;
  TAMR_ERROR e = 0;
  if (w->previous != 0) {
    Text type;
    e = hlp_ReadText(c, w->current, LD_W_TNTAG, &type);
    if (e == 0 && type.present) e = hlp_WriteText(c, w->previous, LD_W_TNTAG, type.p, type.len);
  }
  if (e == 0) e = c->t->LD_deleteRec(c->h, w->current);
  if (e == 0) w->current = 0;
  return e;
}

// Spans of consecutive phrase records, and of the last one against the
// last lexical word.
TAMR_ERROR hlp_PhraseSpans(BeCheck *c, TAMR_U16 first) {
  TAMR_U16 previous = 0, lastWord = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 id = first; id != 0 && e == 0; hlp_Next(c, &id, &e)) {
    TAMR_U32 type = 0;
    e = hlp_WordType(c, id, &type);
    if (e != 0) return e;
    if (LD_isWordTypeRecord(type)) lastWord = id;
    if (type != WORD_PHRASE) continue;
    if (previous != 0) {
      TAMR_U16 to = 0, from = 0;
      bool hasTo = false, hasFrom = false;
      e = hlp_ReadNumber(c, previous, LD_W_TOPOS, &to, &hasTo);
      if (e == 0) e = hlp_ReadNumber(c, id, LD_W_FROMPOS, &from, &hasFrom);
      if (e != 0) return e;
      if (hasTo && hasFrom && to != from) {
        LD_setErrorDescription(c, previous, "inconsistent phrase TOPOS");
        if (hlp_Safe(c)) e = hlp_WriteNumber(c, previous, LD_W_TOPOS, from);
        if (e != 0) return e;
      }
    }
    previous = id;
  }
  if (e != 0 || previous == 0 || lastWord == 0) return e;
  TAMR_U16 wordTo = 0, phraseTo = 0;
  bool hasWord = false, hasPhrase = false;
  e = hlp_ReadNumber(c, lastWord, LD_W_TOPOS, &wordTo, &hasWord);
  if (e == 0) e = hlp_ReadNumber(c, previous, LD_W_TOPOS, &phraseTo, &hasPhrase);
  if (e != 0 || !hasWord || !hasPhrase || wordTo == phraseTo) return e;
  LD_setErrorDescription(c, previous, "inconsistent TOPOS of final phrase record");
  return hlp_Safe(c) ? hlp_WriteNumber(c, previous, LD_W_TOPOS, wordTo) : 0;
}

bool hlp_IsRecPrompt(TAMR_U32 type) { return type == WORD_REC_PROMPT || type == WORD_BEG_REC_PROMPT; }

// Where a recorded prompt begins or ends, the word before the boundary
// carries a pause.
TAMR_ERROR hlp_RecPromptBoundaries(BeCheck *c, TAMR_U16 first) {
  TAMR_U16 previous = 0;
  TAMR_U32 previousType = WORD_DCT;
  TAMR_ERROR e = 0;
  for (TAMR_U16 id = first; id != 0 && e == 0; hlp_Next(c, &id, &e)) {
    TAMR_U32 type = 0;
    e = hlp_WordType(c, id, &type);
    if (e != 0) return e;
    if (!LD_isWordTypeRecord(type)) continue;
    const bool boundary = (hlp_IsRecPrompt(previousType) && !hlp_IsRecPrompt(type)) ||
                          (!hlp_IsRecPrompt(previousType) && type == WORD_BEG_REC_PROMPT);
    // A prompt at the start of the sentence has no word before it to pause.
    if (boundary && previous != 0) {
      TAMR_U16 silence = 0, n = 0;
      e = tts_kx_LD_readField(c->h, previous, LD_W_SILDUR, 1, &silence, &n);
      if (e != 0) return e;
      if (silence == 0) {
        LD_setErrorDescription(c, previous,
                               "End of recorded prompt should coincide with phrase boundary: inserted short break");
        if (hlp_Safe(c)) {
          TAMR_U16 phrase = 0;
          e = hlp_WriteNumber(c, previous, LD_W_SILDUR, (TAMR_U16)1);
          if (e == 0) e = hlp_NewPhrase(c, id, 1, &phrase);
          if (e != 0) return e;
        }
      }
    }
    previous = id;
    previousType = type;
  }
  return e;
}

TAMR_ERROR hlp_FirstWord(const BeCheck *c, TAMR_U16 *first) {
  TAMR_U16 sentence = 0;
  TAMR_ERROR e = tts_kx_LD_findChild(c->h, LD_SENTENCE_REC, 0, &sentence);
  if (e == 0) e = tts_kx_LD_enquireChild(c->h, LD_WORD_REC, sentence, first);
  return e;
}

TAMR_ERROR hlp_Check(BeCheck *c) {
  TAMR_U16 first = 0;
  TAMR_ERROR e = hlp_FirstWord(c, &first);
  if (e != 0 || first == 0) return e;
  PhraseWalk phrases;
  for (TAMR_U16 id = first; id != 0 && e == 0; hlp_Next(c, &id, &e)) {
    TAMR_U32 type = 0;
    e = hlp_WordType(c, id, &type);
    if (e != 0) return e;
    if (type == WORD_PHRASE && (c->checks & BE_PHRASES) != 0) e = hlp_PhraseAtRecord(c, &phrases, id);
    if (e != 0 || !LD_isWordTypeRecord(type)) continue;
    Text phon;
    e = hlp_ReadText(c, id, LD_W_PHON, &phon);
    if (e == 0 && (c->checks & BE_PRM_RULES) != 0) e = hlp_PrmRule(c, id, phon);
    if (e == 0 && (c->checks & BE_NLU) != 0) e = hlp_NluRule(c, id);
    // Sees the prominence the rule above may have written.
    if (e == 0 && (c->checks & (BE_SPURIOUS_STRESS | BE_MISSING_STRESS)) != 0) e = hlp_StressRules(c, id, phon);
    if (e == 0 && (c->checks & BE_PHRASES) != 0) e = hlp_PhraseAtWord(c, &phrases, id);
  }
  if (e != 0) return e;
  if ((c->checks & BE_PHRASES) != 0) {
    e = hlp_PhraseEnd(c, &phrases);
    // The dangling record may have been the first word.
    if (e == 0) e = hlp_FirstWord(c, &first);
    if (e == 0 && first != 0) e = hlp_PhraseSpans(c, first);
  }
  if (e == 0 && (c->checks & BE_REC_PROMPT) != 0) {
    e = hlp_FirstWord(c, &first);
    if (e == 0 && first != 0) e = hlp_RecPromptBoundaries(c, first);
  }
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_LD_checkBEConsistency(KX_HSAFE hDb, TAMR_U32 checks, TAMR_U32 repairs, TAMR_U16 *recId,
                                        char *errorText) {
  if (recId != nullptr && errorText != nullptr) {
    *recId = 0;
    errorText[0] = 0;
  }
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_lingdb_GetInterface(1, &table);
  if (e != 0) return e;
  BeCheck c{hDb, db, static_cast<const iLingDB *>(table), checks, repairs, recId, errorText, false, false};
  return hlp_Check(&c);
}
