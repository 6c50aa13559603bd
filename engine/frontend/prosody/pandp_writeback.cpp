// The PandP results written back into the linguistic database: a phrase
// record before the first word of every phrase, the pause after a strong
// boundary, the word's prominence and its NLU items (POS, PHR, COMP,
// BNDSHAPE). The CRF method writes back the same way with pauses from
// punctuation. Also the test for a sentence of a customised front end.
#include "frontend/prosody/pandp_phrasing.h"
#include "frontend/prosody/phrasing_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"
#include "platform/paramc.h"

namespace {

// Carries phrase boundaries, pauses, prominence and NLU items from the internal sentence into the
// word records of the linguistic database. One pass over the records matches each real word to an
// internal word by its start position, so both must describe the same text. The last word of the
// current phrase and the current PHR item are carried from record to record, which makes the
// sentence order essential. The rule method and the CRF method share this pass and differ in the
// source of the pauses and in the final change to the text. The trace buffer doubles as scratch
// space for the NLU string. A separate scan counts a marker character in the words.
#define hlp_Log tts_kx_pandp_Log

constexpr TAMR_U32 kTypeSize = 16, kPhrSize = 32, kPosSize = 32;
constexpr TAMR_U16 kFirstPhrasePause = 200;

void hlp_Copy(char *out, TAMR_U32 size, const char *text) {
  phrasing_loc_Copy(out, size, text, text != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(text) : 0);
}

// Where the phrase containing word w ends, when one starts at w.
struct PhraseStart {
  TAMR_U16 word;
  // 0 before the first word of the sentence, 2 after a weak boundary, otherwise 1.
  TAMR_U16 bndType;
  TAMR_U16 endPos;
  char type[kTypeSize];  // "" when no phrase starts here
};

// Finds the internal word at fromPos and, if a phrase starts there, its type, end and boundary.
// phraseEnd must start at 0 and be passed on unchanged between calls, as it holds the last word of
// the phrase found before.
TAMR_ERROR getPhraseStartingAtThisWord(const PandPData *d, bool log, TAMR_U16 fromPos, PhraseStart *p,
                                       TAMR_U16 *phraseEnd) {
  const PandPSentence *s = &d->sent;
  p->bndType = 0;
  p->type[0] = 0;
  p->endPos = 0;
  TAMR_U16 w = 0;
  while (w < s->numWords && s->words[w].fromPos != fromPos) ++w;
  if (w == s->numWords) {
    if (log) hlp_Log(d->rsrc, "cant align lingdb word : no word found with fromPos=%d", fromPos);
    return KX_PHRASING_ERR_FAILED;
  }
  p->word = w;
  // Words up to phraseEnd belong to a phrase already reported, so the type stays "". Word 0 needs
  // its own test because phraseEnd is 0 both at the outset and after a phrase of one word. With a
  // boundary after word 2, words 1 and 2 return here and word 3 opens the next phrase.
  if ((w == 0 && *phraseEnd != 0) || (w > 0 && w <= *phraseEnd)) return 0;
  TAMR_U16 i = w;
  while (i < s->numWords && s->words[i].bndType != PANDP_BND_WEAK && s->words[i].bndType != PANDP_BND_STRONG) ++i;
  const char *last = s->phraseType != nullptr ? s->phraseType : "T";
  // The last phrase takes the sentence's type and ends with its last word, whether or not that
  // word has a boundary. Earlier ones are "P" and reach to the start of the next word, so the gap
  // between belongs to them.
  if (i >= s->numWords - 1) {
    p->endPos = s->words[s->numWords - 1].toPos;
    hlp_Copy(p->type, kTypeSize, last);
    *phraseEnd = i >= s->numWords ? s->numWords : i;
  } else {
    p->endPos = s->words[i + 1].fromPos;
    hlp_Copy(p->type, kTypeSize, "P");
    *phraseEnd = i;
  }
  p->bndType = w == 0 ? 0 : s->words[w - 1].bndType == PANDP_BND_WEAK ? 2 : 1;
  if (log)
    hlp_Log(d->rsrc, "Phrase lingdb=%d,%d PHRTYPE=%s BNDTYPE=%d internal word %d,%d", fromPos, p->endPos, p->type,
            p->bndType, w, *phraseEnd);
  return 0;
}

// A strong boundary on the last word of the sentence gives no pause.
bool hlp_PauseDue(const PandPSentence *s, TAMR_U16 w) {
  return w < s->numWords && s->words[w].bndType == PANDP_BND_STRONG && w + 1 != s->numWords;
}

// The pause after word w: its pausing definition's, or "tnpausedur" + the
// definition's name when that parameter is set.
TAMR_U16 setSilDurOnWord(const PandPData *d, TAMR_U16 w) {
  const PandPSentence *s = &d->sent;
  if (!hlp_PauseDue(s, w)) return 0;
  const PandPRules *r = &d->rules;
  const TAMR_U32 domain = s->words[w].domain;
  // The domain indexes the pausing definitions; a value outside the table means no pause.
  if (domain >= r->numPausingDefs) return 0;
  TAMR_U16 pause = r->pausingDefs[domain].value.intPart;
  const char *name = tts_kx_pandp_Str(r, r->pausingDefs[domain].name);
  // The limit keeps the key inside its 256 bytes: the prefix has 10 characters, so a name of 244
  // gives 254 plus the terminator.
  if (name == nullptr || tts_kx_cstdlib_strlen(name) >= 245 || d->rsrc->pParamc == nullptr) return pause;
  char key[256] = "tnpausedur";
  tts_kx_auxil_strlcat(key, name, sizeof key);
  TAMR_U32 value = 0;
  if (tts_kx_paramc_ParamGetUInt(d->rsrc->pParamc, key, &value) == 0) pause = (TAMR_U16)value;
  return pause;
}

// Chooses the pause by the last character of the word's text: "yes," gives 300, "yes." gives 600,
// and other endings or an empty text give 100.
TAMR_U16 setSilDurOnWordCrf(const PandPData *d, TAMR_U16 w) {
  const PandPSentence *s = &d->sent;
  if (!hlp_PauseDue(s, w)) return 0;
  const char *text = s->words[w].defStrings != nullptr ? s->words[w].defStrings[0] : nullptr;
  const size_t n = text != nullptr ? tts_kx_cstdlib_strlen(text) : 0;
  const char c = n > 0 ? text[n - 1] : 0;
  if (c == ',' || c == ':' || c == ';') return 300;
  return c == '.' ? 600 : 100;
}

// Tells whether the record's silence type is "external", in which case the caller leaves its
// duration alone. On a read error the flag is false.
TAMR_ERROR checkForExternalSildur(const PhrasingSentence *ps, TAMR_U16 rec, bool *external) {
  const char *type = nullptr;
  TAMR_U32 n = 0;
  const TAMR_ERROR e = phrasing_loc_ReadText(ps, rec, LD_W_SILTYPE, &type, &n);
  *external = e == 0 && phrasing_loc_TextIs(type, n, "external");
  return e;
}

// The PHR item of word w; `out` carries the chunk's item to its later words.
void get_phr_for_nlu_output(const PandPData *d, TAMR_U16 w, char *out) {
  const PandPWord &word = d->sent.words[w];
  const PandPSpan *span = word.spans != nullptr ? &word.spans[d->rules.defPhr] : nullptr;
  if (span != nullptr && span->bStart != 0) {
    const char *label = span->label != nullptr ? span->label : "";
    if (tts_kx_cstdlib_strcmp(label, "O") == 0 || tts_kx_cstdlib_strcmp(label, "O-P") == 0) {
      hlp_Copy(out, kPhrSize, label);
    } else {
      // Label "NP" gives "B-NP" here and "I-NP" on the following words.
      hlp_Copy(out, kPhrSize, "B-");
      tts_kx_auxil_strlcat(out, label, kPhrSize);
    }
    const size_t n = tts_kx_cstdlib_strlen(out);
    // A final "-P" is cut off, so "O-P" becomes "O" and "B-NP-P" becomes "B-NP".
    if (n > 1 && out[n - 2] == '-' && out[n - 1] == 'P') out[n - 2] = 0;
  } else if (out[0] != 0 && tts_kx_cstdlib_strcmp(out, "O") != 0) {
    // Only the first letter changes, so the label continues until another chunk starts. "O" and an
    // item still empty stay as they are.
    out[0] = 'I';
  }
}

// Merges the items into the record's NLU text, keeping what is already there. Null or empty values
// are not set, and COMP is left out when compoundWideScope is nonzero.
TAMR_ERROR updateNLUField(const PhrasingSentence *ps, TAMR_U16 rec, PandPData *d, TAMR_U16 w, const char *pos,
                          const char *phr, const char *comp, const char *shape) {
  const char *old = nullptr;
  TAMR_U32 oldLen = 0;
  TAMR_ERROR e = phrasing_loc_ReadText(ps, rec, LD_W_NLU, &old, &oldLen);
  if (e != 0) return e;
  if (old == nullptr || oldLen < 2) oldLen = 0;
  const bool withComp = d->rules.compoundWideScope == 0;
  auto len = [](const char *t) -> TAMR_U32 { return t != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(t) : 0; };
  // Room is counted as the item name plus two characters plus the value, and one for the
  // terminator. An old text of 10 with POS "noun" and PHR "B-NP" needs 11 + 9 + 9 = 29.
  TAMR_U32 need = oldLen + 1;
  if (pos != nullptr) need += 5 + len(pos);
  if (phr != nullptr) need += 5 + len(phr);
  if (comp != nullptr && withComp) need += 6 + len(comp);
  if (shape != nullptr) need += 10 + len(shape);
  // The buffer size is stored in 16 bits, so a larger need is refused.
  if (need > 0xFFFF) return KX_PHRASING_ERR_FAILED;
  if (d->traceBuf == nullptr || d->traceBufSize < need) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(d->rsrc->pHeap, d->traceBuf, need));
    if (grown == nullptr) {
      tts_kx_log_OutPublic(d->rsrc->pLog, &tts_kx_modInfoFePhrasing, KX_PHRASING_MSG_NO_MEMORY, nullptr);
      return KX_PHRASING_ERR_NO_MEMORY;
    }
    // The pointer and size change only after the reallocation succeeded, so d still holds its old
    // buffer on failure.
    d->traceBuf = grown;
    d->traceBufSize = (TAMR_U16)need;
  }
  char *nlu = d->traceBuf;
  if (oldLen > 0) tts_kx_cstdlib_memcpy(nlu, old, oldLen);
  // The old text is copied by length, so it has to be terminated here before items are set in it.
  nlu[oldLen] = 0;
  if (pos != nullptr && pos[0] != 0) tts_kx_hlp_NLUStrSet(nlu, "POS", pos);
  if (phr != nullptr && phr[0] != 0) tts_kx_hlp_NLUStrSet(nlu, "PHR", phr);
  if (withComp && comp != nullptr && comp[0] != 0) tts_kx_hlp_NLUStrSet(nlu, "COMP", comp);
  if (shape != nullptr && shape[0] != 0) tts_kx_hlp_NLUStrSet(nlu, "BNDSHAPE", shape);
  hlp_Log(d->rsrc, "updating WordRecord[%d] word[%d] LD_W_NLU %.*s -> %s", rec, w, (int)oldLen, old != nullptr ? old : "",
          nlu);
  return phrasing_loc_WriteText(ps, rec, LD_W_NLU, nlu);
}

// Writes the whole sentence back. `written`, if given, becomes 1 just before the first write is
// tried, so it can be 1 even when the call returns an error.
TAMR_ERROR hlp_UpdateLingdb(const iLingDB *ld, KX_HSAFE hDb, PandPData *d, bool crf, TAMR_U32 *written) {
  if (written != nullptr) *written = 0;
  PhrasingObject o{};
  o.rsrc = d->rsrc;
  o.ld = ld;
  PhrasingSentence ps;
  TAMR_ERROR e = phrasing_loc_ReadSentence(&o, hDb, &ps);
  if (e != 0 || ps.text == nullptr || d->sent.numWords == 0) return e;
  char lastType[kTypeSize] = "", phr[kPhrSize] = "", pos[kPosSize];
  TAMR_U16 phraseEnd = 0;
  if (d->traceBuf != nullptr) d->traceBuf[0] = 0;
  for (TAMR_U16 rec = ps.first; rec != 0 && e == 0; e = ld->LD_nextInSent(hDb, rec, &rec)) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(&ps, rec, &type)) != 0) return e;
    if (!phrasing_loc_IsRealWord(type)) continue;
    TAMR_U16 from = 0, to = 0;
    if ((e = phrasing_loc_Span(&ps, rec, &from, &to)) != 0) return e;
    if (from == to) continue;
    PhraseStart p{};
    if ((e = getPhraseStartingAtThisWord(d, !crf, from, &p, &phraseEnd)) != 0) return e;
    const TAMR_U16 w = p.word;
    if (p.type[0] != 0) {
      hlp_Copy(lastType, kTypeSize, p.type);
      TAMR_U16 pause = 0;
      // The phrase record repeats the pause of the word before it: if word 3 has a strong boundary
      // and a pause of 400, the record before word 4 gets 400 too. A weak boundary gives 0, and
      // the sentence start a fixed value.
      if (w == 0) pause = kFirstPhrasePause;
      else if (p.bndType == 1) pause = crf ? setSilDurOnWordCrf(d, w - 1) : setSilDurOnWord(d, w - 1);
      TAMR_U16 phrase = 0;
      if (written != nullptr) *written = 1;
      if ((e = hlp_InsertWordPhrase(&ps, rec, from, p.endPos, p.bndType, pause, &phrase)) != 0 ||
          (e = phrasing_loc_WriteText(&ps, phrase, LD_W_TNTAG, p.type)) != 0)
        return e;
    }
    const TAMR_U16 pause = crf ? setSilDurOnWordCrf(d, w) : setSilDurOnWord(d, w);
    bool external = false;
    if ((e = checkForExternalSildur(&ps, rec, &external)) != 0) return e;
    if (written != nullptr) *written = 1;
    if (!external && (e = phrasing_loc_WriteU16(&ps, rec, LD_W_SILDUR, pause)) != 0) return e;
    get_phr_for_nlu_output(d, w, phr);
    const PandPWord &word = d->sent.words[w];
    // retag holds the POS from before an "UNK" replaced it, so it takes precedence.
    hlp_Copy(pos, kPosSize, word.retag != nullptr ? word.retag : word.defStrings[d->rules.defPos]);
    if ((e = updateNLUField(&ps, rec, d, w, pos, phr, word.compoundTag, word.bndShape)) != 0) return e;
    hlp_Log(d->rsrc, "updating WordRecord[%d] word[%d] LD_W_PRM -> %d dur=%d", rec, w, word.prm, pause);
    // The field takes a single digit, so only the last decimal digit of prm is written.
    const char prm[2] = {(char)('0' + (word.prm % 10)), 0};
    if ((e = phrasing_loc_WriteText(&ps, rec, LD_W_PRM, prm)) != 0) return e;
  }
  if (e != 0) return e;
  // The buffer still holds the last NLU string, which rule logging would otherwise print as its
  // trace.
  if (d->traceBuf != nullptr) d->traceBuf[0] = 0;
  if (crf || tts_kx_cstdlib_strcmp(lastType, "Y") == 0) return 0;
  // A question read as a statement ends with a full stop.
  char *text = const_cast<char *>(ps.text);
  // Only the last question mark is looked at, and the sentence text is changed in place. "Ready?"
  // becomes "Ready.", but a mark at the very start or after a space stays.
  for (TAMR_U32 i = ps.textLen; i-- > 0;) {
    if (text[i] != '?') continue;
    if (i > 0 && text[i - 1] != ' ') text[i] = '.';
    break;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_updateLingdb(const iLingDB *ld, KX_HSAFE hDb, PandPData *d, TAMR_U32 *written) {
  return hlp_UpdateLingdb(ld, hDb, d, false, written);
}

TAMR_ERROR tts_kx_updateLingdbCrfPhrasing(const iLingDB *ld, KX_HSAFE hDb, PandPData *d) {
  return hlp_UpdateLingdb(ld, hDb, d, true, nullptr);
}

// Returns 1 when the sentence's words hold at least three section signs. A missing rsrc or a
// failed database read gives 0, and d may be null, as it is used only to empty the trace text.
TAMR_U32 tts_kx_doesCustermizedFE(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb, PandPData *d) {
  if (rsrc == nullptr) return 0;
  PhrasingObject o{};
  o.rsrc = rsrc;
  o.ld = ld;
  PhrasingSentence ps;
  if (phrasing_loc_ReadSentence(&o, hDb, &ps) != 0 || ps.text == nullptr) return 0;
  if (d != nullptr && d->traceBuf != nullptr) d->traceBuf[0] = 0;
  TAMR_U32 count = 0;
  for (TAMR_U16 rec = ps.first; rec != 0;) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0;
    if (phrasing_loc_ReadType(&ps, rec, &type) != 0) return 0;
    if (phrasing_loc_IsRealWord(type)) {
      if (phrasing_loc_Span(&ps, rec, &from, &to) != 0) return 0;
      if (to > ps.textLen) to = (TAMR_U16)ps.textLen;
      // The words are examined in place, character by character.
      for (TAMR_U32 i = from; i + 1 < to; ++i) {
        if ((uint8_t)ps.text[i] == 0xC2 && (uint8_t)ps.text[i + 1] == 0xA7) {
          ++count;
          ++i;
        }
      }
    }
    if (ld->LD_nextInSent(hDb, rec, &rec) != 0) return 0;
  }
  return count > 2 ? 1 : 0;
}
