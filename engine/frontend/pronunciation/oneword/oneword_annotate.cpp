// Passes of the one-word component right after the transcription pass:
// the annotation walk (hexadecimal readings and forced parts of speech
// from sentence markers, pruning of alternatives, trimming of stored
// alternative transcriptions, one record per part of a cross-token word)
// and the alternative transcriptions that the "multi_trans_<n>" rule
// modules produce.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

constexpr char kInvertedMark[] = "\xC2\xA1";  // stands for '~' inside rule layers

bool hlp_IsTakingPart(TAMR_U32 type) { return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER; }

// Word ids of one group whose part of speech did not contain the forced
// one; grown as needed, so that any number of alternatives is pruned.
struct PosGroup {
  FeOneword *o;
  TAMR_U16 *ids = nullptr;
  TAMR_U32 count = 0, capacity = 0;
  explicit PosGroup(FeOneword *owner) : o(owner) {}
  ~PosGroup() { tts_kx_heap_Free(o->rsrc->pHeap, ids); }
  PosGroup(const PosGroup &) = delete;
  PosGroup &operator=(const PosGroup &) = delete;
  TAMR_ERROR Add(TAMR_U16 id) {
    if (count == capacity) {
      const TAMR_U32 grown = capacity == 0 ? 128 : capacity * 2;
      void *p = tts_kx_heap_Realloc(o->rsrc->pHeap, ids, (size_t)grown * sizeof *ids);
      if (p == nullptr) return oneword_loc_NoMemory(o);
      ids = static_cast<TAMR_U16 *>(p);
      capacity = grown;
    }
    ids[count++] = id;
    return 0;
  }
};

struct AnnotateState {
  TAMR_U16 markerCursor = 0;
  TAMR_U32 groupStart = 0;
  char forced = 0;
  bool group = false, matched = false;
};

// A group ends: among alternatives at one position, a forced part of
// speech keeps only those that already had it, when one did.
TAMR_ERROR hlp_CloseGroup(FeOneword *o, KX_HSAFE hDb, AnnotateState &s, PosGroup &list) {
  TAMR_ERROR e = 0;
  if (s.matched && s.group)
    for (TAMR_U32 i = 0; i < list.count && e == 0; ++i) e = o->ld->LD_deleteRec(hDb, list.ids[i]);
  list.count = 0;
  return e;
}

// Cuts a stored alternative list where the decision tree's closing ";_"
// begins, together with the 0x12 before it.
TAMR_ERROR hlp_TrimAlternatives(FeOneword *o, KX_HSAFE hDb, TAMR_U16 word) {
  const char *stored = nullptr;
  TAMR_ERROR e = oneword_loc_ReadText(o, hDb, word, LD_W_MULTIPHON, &stored);
  if (e != 0 || stored == nullptr) return e;
  const char *cut = tts_kx_cstdlib_strstr(stored, "\x12;_");
  const char *end = cut != nullptr ? cut : stored + tts_kx_cstdlib_strlen(stored);
  for (const char *p = stored; p + 1 < end; ++p)
    if (p[0] == ';' && p[1] == '_') {
      end = p;
      break;
    }
  if (*end == 0) return 0;
  OnewordString &copy = o->results[ONEWORD_RES_SCRATCH];
  if ((e = oneword_loc_Assign(o, &copy, stored, (size_t)(end - stored))) != 0) return e;
  return oneword_loc_WriteString(o, hDb, word, LD_W_MULTIPHON, copy.text);
}

// The markers up to the word's start: hexadecimal readings go to the word,
// part-of-speech markers set the forced part of speech of the group.
TAMR_ERROR hlp_Markers(FeOneword *o, OnewordCall *call, TAMR_U16 word, TAMR_U16 start, AnnotateState &s) {
  while (call->markers != nullptr && s.markerCursor < call->markerCount) {
    const MarkerT &m = call->markers[s.markerCursor];
    if ((TAMR_S16)(TAMR_U16)(m.curPos - call->base) >= (TAMR_S32)start + 1) break;
    ++s.markerCursor;
    TAMR_ERROR e = 0;
    if (m.type == MARKER_SET_HEXA && m.arg.str != nullptr) {
      e = oneword_loc_WriteString(o, call->hDb, word, LD_W_HEXA, m.arg.str);
    } else if (m.type == MARKER_SET_PARTOFSPEECH && m.arg.number != 64) {
      const char c = (char)(m.arg.number & 0xff);
      char key[8] = "pos_";
      key[4] = c;
      key[5] = 0;
      char value[16];
      bool present = false;
      e = oneword_loc_Fecfg(o, key, value, sizeof value, &present);
      s.forced = present ? value[0] : c;
    }
    if (e != 0) return e;
  }
  return 0;
}

// Sets the text of a part: up to the next blank of *cursor, or all of it
// when no blank follows (the cursor then stays, so that a text of one part
// goes to every part).
void hlp_NextPart(char **cursor, char *out, bool last) {
  char *p = *cursor;
  char *blank = last ? nullptr : tts_kx_cstdlib_strchr(p, ' ');
  const size_t n = blank != nullptr ? (size_t)(blank - p) : tts_kx_cstdlib_strlen(p);
  tts_kx_cstdlib_memmove(out, p, n);
  out[n] = 0;
  if (blank != nullptr) *cursor = blank + 1;
}

bool hlp_IsTextSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '_'; }

// A cross-token word whose transcription holds blank-separated parts
// becomes one record per part; *word ends on the last record made. Blanks
// may also stand between the symbols of one transcription: the word is
// split only when its text holds one separator per blank of the
// transcription, so that every part has a text word of its own.
TAMR_ERROR hlp_SplitCrossToken(FeOneword *o, OnewordCall *call, TAMR_U16 *word, TAMR_U16 start) {
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  const char *phon = nullptr;
  TAMR_ERROR e = oneword_loc_ReadText(o, hDb, *word, LD_W_PHON, &phon);
  if (e != 0 || phon == nullptr || tts_kx_cstdlib_strchr(phon, ' ') == nullptr) return e;
  TAMR_U16 end = 0, priority = 0, silence = 0, has = 0;
  if ((e = oneword_loc_ReadU16(o, hDb, *word, LD_W_TOPOS, &end)) != 0) return e;
  size_t blanks = 0, separators = 0;
  for (const char *q = phon; *q != 0; ++q) blanks += *q == ' ';
  for (size_t i = start; i < end && call->text[i] != 0; ++i) separators += hlp_IsTextSeparator(call->text[i]);
  if (blanks != separators) return 0;
  if ((e = ld->LD_enquireField(hDb, *word, LD_W_PRIORITY, &has)) != 0) return e;
  if (has && (e = oneword_loc_ReadU16(o, hDb, *word, LD_W_PRIORITY, &priority)) != 0) return e;
  const bool hasPriority = has != 0;
  if ((e = ld->LD_enquireField(hDb, *word, LD_W_SILDUR, &has)) != 0) return e;
  if (has && (e = oneword_loc_ReadU16(o, hDb, *word, LD_W_SILDUR, &silence)) != 0) return e;
  const char *lng = nullptr, *pos = nullptr, *cgn = nullptr;
  if ((e = oneword_loc_ReadText(o, hDb, *word, LD_W_LNG, &lng)) != 0) return e;
  if ((e = oneword_loc_ReadText(o, hDb, *word, LD_W_POS, &pos)) != 0) return e;
  if ((e = oneword_loc_ReadText(o, hDb, *word, LD_W_CGN, &cgn)) != 0) return e;
  // Copies: the records are rewritten while the parts are read. The
  // language goes to the scratch string.
  OnewordString &T = o->results[ONEWORD_RES_PHON], &P = o->results[ONEWORD_RES_POS];
  OnewordString &K = o->results[ONEWORD_RES_CLASS], &L = o->results[ONEWORD_RES_SCRATCH];
  OnewordString &part = o->results[ONEWORD_RES_FOURTH];
  if (pos == nullptr) pos = "";
  if (cgn == nullptr) cgn = "";
  if (lng == nullptr) lng = "";
  const size_t phonLen = tts_kx_cstdlib_strlen(phon), posLen = tts_kx_cstdlib_strlen(pos);
  const size_t cgnLen = tts_kx_cstdlib_strlen(cgn);
  if ((e = oneword_loc_Assign(o, &T, phon, phonLen)) != 0) return e;
  if ((e = oneword_loc_Assign(o, &P, pos, posLen)) != 0) return e;
  if ((e = oneword_loc_Assign(o, &K, cgn, cgnLen)) != 0) return e;
  if ((e = oneword_loc_Assign(o, &L, lng, tts_kx_cstdlib_strlen(lng))) != 0) return e;
  size_t longest = phonLen > posLen ? phonLen : posLen;
  if (cgnLen > longest) longest = cgnLen;
  if (!oneword_loc_Reserve(o, &part, (uint64_t)longest + 1)) return oneword_loc_NoMemory(o);

  const char *text = call->text;
  const size_t textLen = tts_kx_cstdlib_strlen(text);
  size_t p = start;
  char *tCursor = T.text, *pCursor = P.text, *kCursor = K.text;
  TAMR_U16 current = *word;
  for (char *blank = tts_kx_cstdlib_strchr(tCursor, ' '); blank != nullptr;
       blank = tts_kx_cstdlib_strchr(tCursor, ' ')) {
    while (p < textLen && !hlp_IsTextSeparator(text[p])) ++p;
    if ((e = oneword_loc_WriteU16(o, hDb, current, LD_W_TOPOS, (TAMR_U16)p)) != 0) return e;
    ++p;
    *blank = 0;
    if ((e = oneword_loc_WriteString(o, hDb, current, LD_W_PHON, tCursor)) != 0) return e;
    tCursor = blank + 1;
    hlp_NextPart(&pCursor, part.text, false);
    if ((e = oneword_loc_WriteString(o, hDb, current, LD_W_POS, part.text)) != 0) return e;
    hlp_NextPart(&kCursor, part.text, false);
    if ((e = oneword_loc_WriteString(o, hDb, current, LD_W_CGN, part.text)) != 0) return e;
    if ((e = oneword_loc_WriteU16(o, hDb, current, LD_W_SILDUR, 0)) != 0) return e;
    // The next part goes after the last word that starts before p.
    TAMR_U16 after = current;
    for (;;) {
      TAMR_U16 next = 0, from = 0;
      if ((e = ld->LD_nextInSent(hDb, after, &next)) != 0) return e;
      if (next == 0) break;
      if ((e = oneword_loc_ReadU16(o, hDb, next, LD_W_FROMPOS, &from)) != 0) return e;
      if (from >= p) break;
      after = next;
    }
    if ((e = ld->LD_createNext(hDb, after, &current)) != 0) return e;
    const TAMR_U32 type = WORD_CROSSTOKEN;
    TAMR_U16 written = 0;
    if ((e = ld->LD_writeField(hDb, current, LD_W_TYPE, 1, &type, &written)) != 0) return e;
    if ((e = oneword_loc_WriteU16(o, hDb, current, LD_W_FROMPOS, (TAMR_U16)p)) != 0) return e;
    if (hasPriority && (e = oneword_loc_WriteU16(o, hDb, current, LD_W_PRIORITY, priority)) != 0) return e;
    if ((e = oneword_loc_WriteString(o, hDb, current, LD_W_LNG, L.text)) != 0) return e;
  }
  if ((e = oneword_loc_WriteU16(o, hDb, current, LD_W_TOPOS, end)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, hDb, current, LD_W_PHON, tCursor)) != 0) return e;
  hlp_NextPart(&pCursor, part.text, true);
  if ((e = oneword_loc_WriteString(o, hDb, current, LD_W_POS, part.text)) != 0) return e;
  hlp_NextPart(&kCursor, part.text, true);
  if ((e = oneword_loc_WriteString(o, hDb, current, LD_W_CGN, part.text)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, current, LD_W_SILDUR, silence)) != 0) return e;
  *word = current;
  return 0;
}

}  // namespace

TAMR_ERROR oneword_loc_ReadText(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, uint8_t field, const char **text) {
  *text = nullptr;
  TAMR_U16 has = 0;
  TAMR_ERROR e = o->ld->LD_enquireField(hDb, record, field, &has);
  if (e != 0 || !has) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = o->ld->LD_readDirectField(hDb, record, field, &data, &count)) != 0) return e;
  // A stored string ends with its terminator; anything else reads as empty.
  const char *s = static_cast<const char *>(data);
  *text = s != nullptr && count > 0 && tts_kx_cstdlib_memchr(s, 0, count) != nullptr ? s : "";
  return 0;
}

TAMR_ERROR oneword_AnnotateWords(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  AnnotateState s;
  s.groupStart = (TAMR_U32)tts_kx_cstdlib_strlen(call->text);
  PosGroup list(o);
  TAMR_U16 word = 0;
  TAMR_ERROR e = ld->LD_enquireChild(hDb, LD_WORD_REC, call->sentence, &word);
  for (; e == 0 && word != 0; e = ld->LD_nextInSent(hDb, word, &word)) {
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, hDb, word, &type)) != 0) return e;
    if (!hlp_IsTakingPart(type)) continue;
    if (type != WORD_USER && (e = hlp_TrimAlternatives(o, hDb, word)) != 0) return e;
    TAMR_U16 start = 0;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, &start)) != 0) return e;
    if (start == s.groupStart) {
      s.group = true;
    } else {
      if ((e = hlp_CloseGroup(o, hDb, s, list)) != 0) return e;
      s.groupStart = start;
      s.forced = 0;
      s.group = s.matched = false;
    }
    if ((e = hlp_Markers(o, call, word, start, s)) != 0) return e;
    if (s.forced != 0) {
      const char *pos = nullptr;
      if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_POS, &pos)) != 0) return e;
      if (pos != nullptr && tts_kx_cstdlib_strchr(pos, s.forced) != nullptr)
        s.matched = true;
      else if ((e = list.Add(word)) != 0)
        return e;
      const char forced[2] = {s.forced, 0};
      if ((e = oneword_loc_WriteString(o, hDb, word, LD_W_POS, forced)) != 0) return e;
    }
    if (type == WORD_CROSSTOKEN && (e = hlp_SplitCrossToken(o, call, &word, start)) != 0) return e;
  }
  if (e != 0) return e;
  return hlp_CloseGroup(o, hDb, s, list);
}

// ---- alternative transcriptions from rule modules ----

namespace {

// Appends `n` bytes of `text` to a string (the string keeps its terminator).
TAMR_ERROR hlp_Append(FeOneword *o, OnewordString *s, const char *text, size_t n) {
  const size_t have = s->text != nullptr ? tts_kx_cstdlib_strlen(s->text) : 0;
  if (!oneword_loc_Reserve(o, s, (uint64_t)have + n + 1)) return oneword_loc_NoMemory(o);
  tts_kx_cstdlib_memcpy(s->text + have, text, n);
  s->text[have + n] = 0;
  return 0;
}

// One module over the word: `rules` receives the transcription as the
// rules see it ('~' as the inverted mark), `result` what they leave with
// every '~' dropped and the inverted mark back as '~'.
TAMR_ERROR hlp_RunModule(FeOneword *o, const char *module, const char *phon, const char *lng,
                         const char *orthography, OnewordString *rules, OnewordString *result) {
  const IFeDepes *d = o->depes;
  rules->text[0] = 0;
  TAMR_ERROR e = 0;
  for (const char *p = phon; *p != 0 && e == 0; ++p)
    e = *p == '~' ? hlp_Append(o, rules, kInvertedMark, 2) : hlp_Append(o, rules, p, 1);
  if (e != 0) return e;
  const size_t rulesLen = tts_kx_cstdlib_strlen(rules->text);
  if ((e = d->pfSetLayerUtf8(o->hDepes, 0, rules->text, (TAMR_U32)rulesLen)) != 0) return e;
  char *layer = nullptr;
  TAMR_S16 length = 0;
  if (lng[0] != 0) {
    if ((e = d->pfGetLayerUtf8(o->hDepes, 2, &layer, &length)) != 0) return e;
    for (TAMR_S16 i = 0; layer != nullptr && i < length; ++i) layer[i] = lng[0];
  }
  oneword_loc_Trace(o, "%s L1: %s", module, rules->text);
  oneword_loc_Trace(o, "%s L2: %s", module, orthography);
  if (lng[0] != 0 && layer != nullptr && length > 0) {
    OnewordString &shown = o->results[ONEWORD_RES_SCRATCH];
    if ((e = oneword_loc_Assign(o, &shown, layer, (size_t)length)) != 0) return e;
    oneword_loc_Trace(o, "%s L3: %s", module, shown.text);
  }
  if ((e = d->pfSetLayerUtf8(o->hDepes, 1, orthography, (TAMR_U32)tts_kx_cstdlib_strlen(orthography))) != 0) return e;
  if ((e = d->pfExecModule(o->hDepes, module)) != 0) return e;
  if ((e = d->pfGetLayerUtf8(o->hDepes, 0, &layer, &length)) != 0) return e;
  if (length < 0 || (length > 0 && layer == nullptr)) length = 0;
  if ((e = oneword_loc_Assign(o, result, layer, (size_t)length)) != 0) return e;
  oneword_loc_Trace(o, "%s O1: %s", module, result->text);
  char *out = result->text;
  for (const char *p = result->text; *p != 0;) {
    if (*p == '~') {
      ++p;
    } else if (p[0] == kInvertedMark[0] && p[1] == kInvertedMark[1]) {
      *out++ = '~';
      p += 2;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
  return 0;
}

TAMR_ERROR hlp_MultiTransWord(FeOneword *o, OnewordCall *call, TAMR_U16 word) {
  const KX_HSAFE hDb = call->hDb;
  TAMR_U16 from = 0, to = 0;
  TAMR_ERROR e = oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, &from);
  if (e == 0) e = oneword_loc_ReadU16(o, hDb, word, LD_W_TOPOS, &to);
  if (e != 0) return e;
  const size_t textLen = tts_kx_cstdlib_strlen(call->text);
  if (to > textLen) to = (TAMR_U16)textLen;
  const size_t span = from < to ? (size_t)(to - from) : 0;
  OnewordString &orth = o->layers[0], &collected = o->layers[1];
  // Room for the canonical form to grow a little beyond the text.
  if (!oneword_loc_Reserve(o, &orth, (uint64_t)span + ONEWORD_STRING_INITIAL)) return oneword_loc_NoMemory(o);
  tts_kx_cstdlib_memcpy(orth.text, call->text + from, span);
  orth.text[span] = 0;
  const char *tag = nullptr;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_TNTAG, &tag)) != 0) return e;
  // A word without a canonical form keeps its text.
  e = o->dct->ConvertToCanonicalWordUtf(o->hDct, tag != nullptr && tag[0] != 0 ? tag : "normal", orth.text,
                                        (TAMR_U32)orth.capacity);
  if (oneword_loc_CanonNoMemory(e)) return e;
  if (e != 0) {
    tts_kx_cstdlib_memcpy(orth.text, call->text + from, span);
    orth.text[span] = 0;
  }
  const char *stored = nullptr, *storedLng = nullptr;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_PHON, &stored)) != 0) return e;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_LNG, &storedLng)) != 0) return e;
  // Copies of the fields: the layers' service and the database may move them.
  OnewordString &phon = o->layers[2], &lng = o->layers[3];
  if (stored == nullptr) stored = "";
  if (storedLng == nullptr) storedLng = "";
  if ((e = oneword_loc_Assign(o, &phon, stored, tts_kx_cstdlib_strlen(stored))) != 0) return e;
  if ((e = oneword_loc_Assign(o, &lng, storedLng, tts_kx_cstdlib_strlen(storedLng))) != 0) return e;
  if ((e = oneword_loc_Assign(o, &collected, "", 0)) != 0) return e;
  OnewordString &rules = o->results[ONEWORD_RES_PHON], &result = o->results[ONEWORD_RES_POS];
  for (TAMR_U32 n = 1; n <= o->multiTrans; ++n) {
    char module[24] = "multi_trans_";
    char digits[12];
    TAMR_U32 v = n, k = 0;
    do digits[k++] = (char)('0' + v % 10);
    while ((v /= 10) != 0);
    size_t at = tts_kx_cstdlib_strlen(module);
    while (k > 0) module[at++] = digits[--k];
    module[at] = 0;
    if ((e = hlp_RunModule(o, module, phon.text, lng.text, orth.text, &rules, &result)) != 0) return e;
    if (tts_kx_cstdlib_strcmp(result.text, phon.text) != 0) {
      if ((e = hlp_Append(o, &collected, result.text, tts_kx_cstdlib_strlen(result.text))) != 0) return e;
      if ((e = hlp_Append(o, &collected, "\x12", 1)) != 0) return e;
    }
  }
  const size_t n = tts_kx_cstdlib_strlen(collected.text);
  if (n == 0) return 0;
  collected.text[n - 1] = 0;
  return oneword_loc_WriteString(o, hDb, word, LD_W_MULTIPHON, collected.text);
}

}  // namespace

TAMR_ERROR oneword_MultipleTranscriptions(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  TAMR_U16 word = 0;
  TAMR_ERROR e = ld->LD_enquireChild(call->hDb, LD_WORD_REC, call->sentence, &word);
  for (; e == 0 && word != 0; e = ld->LD_nextInSent(call->hDb, word, &word)) {
    TAMR_U32 type = 0;
    TAMR_U16 has = 0;
    if ((e = oneword_loc_ReadType(o, call->hDb, word, &type)) != 0) return e;
    if (type != WORD_CROSSTOKEN) continue;
    if ((e = ld->LD_enquireField(call->hDb, word, LD_W_MULTIPHON, &has)) != 0) return e;
    if (has) continue;
    if ((e = hlp_MultiTransWord(o, call, word)) != 0) return e;
  }
  return e;
}
