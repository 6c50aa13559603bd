// Passes of the one-word component over dictionary words and morpho-syntax
// results: a dictionary entry over a hyphen- or underscore-joined compound
// becomes two words at the joining character, and the fields that the
// morpho-syntax left in its own conventions (the inverted mark, "[KLOV]",
// packed second classes, numeric part-of-speech lists, span placeholders)
// are brought into the plain form later components read.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// The heap copies one pass works with, freed together.
struct PassStrings {
  // Kept so that the destructor and Set can reach the owner's heap.
  FeOneword *o;
  // Value-initialised, so slots that no Set has reached still hold null when the destructor runs.
  OnewordString s[6]{};
  explicit PassStrings(FeOneword *owner) : o(owner) {}
  // Runs on every return path of a pass, so the many early error returns need no clean-up of their
  // own.
  ~PassStrings() {
    for (OnewordString &x : s) tts_kx_heap_Free(o->rsrc->pHeap, x.text);
  }
  // A copy would hold the same pointers, and both destructors would free them.
  PassStrings(const PassStrings &) = delete;
  PassStrings &operator=(const PassStrings &) = delete;
  // Null text is stored as "", so after a successful Set the slot can be searched and compared
  // without a null test. Whether the field was absent must be remembered by the caller, from the
  // original pointer.
  TAMR_ERROR Set(int i, const char *text) {
    return oneword_loc_Assign(o, &s[i], text != nullptr ? text : "", text != nullptr ? tts_kx_cstdlib_strlen(text) : 0);
  }
  // Gives the writable buffer, which the passes cut in place with a zero byte. Fetch it again
  // after a Set or Reserve on the same slot, since either can replace the buffer.
  char *operator[](int i) { return s[i].text; }
};

// Takes the first sentence below record 0. With no sentence or no stored text, *text stays null
// and the result is still 0, so a caller tests both.
TAMR_ERROR hlp_FindSentenceText(FeOneword *o, KX_HSAFE hDb, TAMR_U16 *sentence, char **text) {
  *text = nullptr;
  TAMR_ERROR e = o->ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, sentence);
  if (e != 0 || *sentence == 0) return e;
  const char *stored = nullptr;
  if ((e = oneword_loc_ReadText(o, hDb, *sentence, LD_SE_TEXT, &stored)) != 0) return e;
  *text = const_cast<char *>(stored);  // changed in place, its length kept
  return 0;
}

// A string field copied to the new record when the split word has it.
TAMR_ERROR hlp_CopyField(FeOneword *o, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, const char *value) {
  // A null value means the split word lacks the field; nothing is written, and the new record
  // lacks it too.
  return value != nullptr ? oneword_loc_WriteString(o, hDb, rec, field, value) : 0;
}

// Splits `word` when its transcription holds the split mark and its text
// the joining character.
TAMR_ERROR hlp_SplitWord(FeOneword *o, KX_HSAFE hDb, TAMR_U16 word, char *text, PassStrings &w) {
  const iLingDB *ld = o->ld;
  // The split mark in the transcription depends on the source: "_" with the morpho-syntax, "-*"
  // without it.
  const char *mark = o->useMosynt ? "_" : "-*";
  const size_t markLen = tts_kx_cstdlib_strlen(mark);
  const char *phon = nullptr;
  TAMR_ERROR e = oneword_loc_ReadText(o, hDb, word, LD_W_PHON, &phon);
  if (e != 0 || phon == nullptr) return e;
  // Cuts at the first mark only. Later marks travel with the second part, which gets its own turn
  // in tts_kx_fe_oneword_SplitMW.
  const char *at = tts_kx_cstdlib_strstr(phon, mark);
  if (at == nullptr) return 0;
  TAMR_U16 from = 0, to = 0;
  if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, &from)) != 0) return e;
  if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_TOPOS, &to)) != 0) return e;
  const size_t textLen = tts_kx_cstdlib_strlen(text);
  // Without this test, text + from would lie beyond the string and the searches below would read
  // foreign memory.
  if (from >= textLen) return 0;
  // The search runs on to the end of the text and knows nothing of the word's end, hence the later
  // comparison with `to`, which leaves the word whole when the hit lies outside it.
  const char *join = tts_kx_cstdlib_strchr(text + from, '-');
  if (join == nullptr) join = tts_kx_cstdlib_strchr(text + from, '_');
  if (join == nullptr || join >= text + to) return 0;
  // Byte offset of the joining character, which belongs to neither part. For "ab-cd" at 0 to 5, j
  // is 2: the first part spans 0 to 2 and the second 3 to 5.
  const TAMR_U16 j = (TAMR_U16)(join - text);

  // 0 first part, 1 second part, 2 part of speech, 3 second class,
  // 4 language, 5 tag (null fields stay absent on the new record).
  if ((e = w.Set(0, phon)) != 0) return e;
  // `at` points into the stored transcription, so the cut in the copy is made at the same offset.
  // "a_b" gives "a" here and "b" in slot 1.
  w[0][at - phon] = 0;
  if ((e = w.Set(1, at + markLen)) != 0) return e;
  const char *pos = nullptr, *cgn = nullptr, *lng = nullptr, *tag = nullptr;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_POS, &pos)) != 0) return e;
  if ((e = w.Set(2, pos)) != 0) return e;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_CGN, &cgn)) != 0) return e;
  if ((e = w.Set(3, cgn)) != 0) return e;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_LNG, &lng)) != 0) return e;
  if ((e = w.Set(4, lng)) != 0) return e;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_TNTAG, &tag)) != 0) return e;
  if ((e = w.Set(5, tag)) != 0) return e;
  TAMR_U16 has = 0, priority = 0, oov = 0;
  if ((e = ld->LD_enquireField(hDb, word, LD_W_PRIORITY, &has)) != 0) return e;
  // `has` is reused for the next field, so the answer for the priority is kept apart; it decides
  // later whether the new record gets one.
  const bool hasPriority = has != 0;
  if (has && (e = oneword_loc_ReadU16(o, hDb, word, LD_W_PRIORITY, &priority)) != 0) return e;
  if ((e = ld->LD_enquireField(hDb, word, LD_W_OOV, &has)) != 0) return e;
  if (has && (e = oneword_loc_ReadU16(o, hDb, word, LD_W_OOV, &oov)) != 0) return e;

  // One byte replaces another, so the offsets held by all word records stay valid. It comes after
  // the reads, so a failed read leaves the text unchanged.
  text[j] = '_';
  char *secondPos = w[2];
  // A backslash separates the parts of speech of the two halves: with "N\V" the word keeps "N" and
  // the second part gets "V". Without one, both halves carry the same value and the word's own
  // field needs no rewriting.
  if (char *slash = tts_kx_cstdlib_strchr(w[2], '\\')) {
    *slash = 0;
    secondPos = slash + 1;
    if ((e = oneword_loc_WriteString(o, hDb, word, LD_W_POS, w[2])) != 0) return e;
  }
  // From here on only the copies in `w` may supply text, because a write can move the stored
  // fields that phon, pos and the others point to.
  if ((e = oneword_loc_WriteString(o, hDb, word, LD_W_PHON, w[0])) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, word, LD_W_TOPOS, j)) != 0) return e;

  // The second part goes before the first later word that starts beyond
  // the joining character, else after the sentence's last word.
  TAMR_U16 rec = 0, cursor = word, last = word;
  // Keeps the word list ordered by start position. With j = 4 and later words starting at 5 and 9,
  // the one at 5 is passed over and the second part goes before the one at 9.
  for (;;) {
    TAMR_U16 next = 0, start = 0;
    if ((e = ld->LD_nextInSent(hDb, cursor, &next)) != 0) return e;
    if (next == 0) break;
    last = cursor = next;
    if ((e = oneword_loc_ReadU16(o, hDb, next, LD_W_FROMPOS, &start)) != 0) return e;
    if (start > j + 1) {
      rec = next;
      break;
    }
  }
  TAMR_U16 second = 0;
  // With rec still 0 the list ran out, and `last` is its final word, or the split word itself when
  // nothing follows it.
  e = rec != 0 ? ld->LD_createPrev(hDb, rec, &second) : ld->LD_createNext(hDb, last, &second);
  if (e != 0) return e;
  // The dictionary type lets the calling loop pick the new word up again and split it further.
  const TAMR_U32 type = WORD_DCT;
  TAMR_U16 written = 0;
  if ((e = ld->LD_writeField(hDb, second, LD_W_TYPE, 1, &type, &written)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, second, LD_W_FROMPOS, (TAMR_U16)(j + 1))) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, second, LD_W_TOPOS, to)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, hDb, second, LD_W_PHON, w[1])) != 0) return e;
  // The pointers pos, cgn, lng and tag serve only as presence tests now; the values come from the
  // copies.
  if ((e = hlp_CopyField(o, hDb, second, LD_W_POS, pos != nullptr ? secondPos : nullptr)) != 0) return e;
  if ((e = hlp_CopyField(o, hDb, second, LD_W_CGN, cgn != nullptr ? w[3] : nullptr)) != 0) return e;
  if ((e = hlp_CopyField(o, hDb, second, LD_W_LNG, lng != nullptr ? w[4] : nullptr)) != 0) return e;
  if ((e = hlp_CopyField(o, hDb, second, LD_W_TNTAG, tag != nullptr ? w[5] : nullptr)) != 0) return e;
  if (hasPriority && (e = oneword_loc_WriteU16(o, hDb, second, LD_W_PRIORITY, priority)) != 0) return e;
  // Written even when the split word has no such field, in which case the value is 0.
  return oneword_loc_WriteU16(o, hDb, second, LD_W_OOV, oov);
}

}  // namespace

// Compounds of more than two parts are handled by the walk itself, since each second part is
// inserted behind the current word. "a_b_c" over "x-y-z" first gives "a" at 0 to 1 and "b_c" at 2
// to 5; when the walk reaches the latter it becomes "b" at 2 to 3 and "c" at 4 to 5.
TAMR_ERROR tts_kx_fe_oneword_SplitMW(FeOneword *o, KX_HSAFE hDb) {
  const iLingDB *ld = o->ld;
  TAMR_U16 sentence = 0;
  char *text = nullptr;
  TAMR_ERROR e = hlp_FindSentenceText(o, hDb, &sentence, &text);
  if (e != 0 || text == nullptr) return e;
  // One set of buffers serves all words of the sentence; each Set overwrites what the previous
  // word left.
  PassStrings w(o);
  TAMR_U16 word = 0;
  e = ld->LD_enquireChild(hDb, LD_WORD_REC, sentence, &word);
  // The next word is looked up only after the split, so a second part just inserted is seen.
  for (; e == 0 && word != 0; e = ld->LD_nextInSent(hDb, word, &word)) {
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, hDb, word, &type)) != 0) return e;
    if (type == WORD_DCT && (e = hlp_SplitWord(o, hDb, word, text, w)) != 0) return e;
  }
  return e;
}

// ---- morpho-syntax clean-up ----

TAMR_ERROR tts_kx_fe_oneword_MosyntGetMosyntParamVal(FeOneword *o, const char *key, const char *fallback, char *out,
                                                     TAMR_U32 size) {
  // The fallback needs at least one byte to land in, so a missing or empty buffer is refused
  // before anything is written.
  if (out == nullptr || size == 0) return oneword_loc_InvalidArg(o);
  tts_kx_auxil_strlcpy(out, fallback != nullptr ? fallback : "", size);
  bool present = false;
  const TAMR_ERROR e = oneword_loc_Fecfg(o, key, out, size, &present);
  // The lookup was given `out` and may have changed it, so the fallback is restored after an
  // error, a missing key or an empty value. An error is still returned, with the fallback in
  // place.
  if (e != 0 || !present || out[0] == 0) tts_kx_auxil_strlcpy(out, fallback != nullptr ? fallback : "", size);
  return e;
}

namespace {

// Counts the terminating zero, so a default part of speech holds at most 199 bytes and is cut
// beyond that.
constexpr TAMR_U32 kDefaultPosSize = 200;

// Read once per call in tts_kx_fe_oneword_MosyntCleanup and the same for all words.
struct CleanupSettings {
  char lang[ONEWORD_TAG_NAME_SIZE];
  char stressed[kDefaultPosSize];
  char unstressed[kDefaultPosSize];
  bool usePkuPos;
};

// The transcription without "[KLOV]" and with the inverted mark as '~'.
void hlp_PlainPhon(char *phon) {
  // Works in place: each step writes no more bytes than it reads, so `out` cannot overtake `p`.
  char *out = phon;
  for (const char *p = phon; *p != 0;) {
    // The two bytes are the UTF-8 form of the inverted exclamation mark. The casts matter where
    // char is signed, as 0xC2 would otherwise compare as a negative number.
    if ((unsigned char)p[0] == 0xC2 && (unsigned char)p[1] == 0xA1) {
      *out++ = '~';
      p += 2;
    } else if (tts_kx_cstdlib_strncmp(p, "[KLOV]", 6) == 0) {
      p += 6;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
}

// Cleans one word; *placeholder tells whether it was a span placeholder.
TAMR_ERROR hlp_CleanWord(FeOneword *o, KX_HSAFE hDb, TAMR_U16 word, TAMR_U32 type, const CleanupSettings &cfg,
                         TAMR_U16 span[2], PassStrings &w, bool *placeholder) {
  *placeholder = false;
  const char *stored = nullptr;
  TAMR_ERROR e = oneword_loc_ReadText(o, hDb, word, LD_W_PHON, &stored);
  if (e != 0) return e;
  // 0 transcription, 1 constituent, 2 part-of-speech field, 3 LD_W_POS,
  // 4 converted list, 5 language.
  if ((e = w.Set(0, stored)) != 0) return e;
  hlp_PlainPhon(w[0]);
  // An absent transcription stays absent, though slot 0 then holds "" for the stress test further
  // down.
  if (stored != nullptr && (e = oneword_loc_WriteString(o, hDb, word, LD_W_PHON, w[0])) != 0) return e;
  TAMR_U16 from = 0, to = 0;
  if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, &from)) != 0) return e;
  if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_TOPOS, &to)) != 0) return e;
  const char *pos = nullptr, *cgn = nullptr, *lng = nullptr;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_POS, &pos)) != 0) return e;
  if ((e = w.Set(3, pos)) != 0) return e;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_CGN, &cgn)) != 0) return e;
  if ((e = w.Set(1, cgn)) != 0) return e;
  // Compared before the '!' is cut off, so only a field that is exactly "Y" or "X" counts.
  const bool isY = tts_kx_cstdlib_strcmp(w[1], "Y") == 0, isX = tts_kx_cstdlib_strcmp(w[1], "X") == 0;
  if (type == WORD_CROSSTOKEN) {
    // The span outlives this call and serves the words that follow. After a placeholder at 3 to
    // 12, a constituent at 3 to 7 is widened to 3 to 12. The initial span of 0 to 0 widens
    // nothing, as the only word inside it equals it.
    if (isY) {
      span[0] = from;
      span[1] = to;
    } else if (!isX && from >= span[0] && to <= span[1] && (from != span[0] || to != span[1])) {
      // A constituent of the placeholder's compound speaks for its span.
      from = span[0];
      to = span[1];
    }
  }
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_LNG, &lng)) != 0) return e;
  if (lng == nullptr || lng[0] == 0 || tts_kx_cstdlib_strcmp(lng, "normal") == 0) {
    if ((e = oneword_loc_WriteString(o, hDb, word, LD_W_LNG, cfg.lang)) != 0) return e;
  }
  if ((e = oneword_loc_WriteU16(o, hDb, word, LD_W_FROMPOS, from)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, word, LD_W_TOPOS, to)) != 0) return e;

  // The second class may carry a part of speech behind '!': "A!N()" leaves "A" in slot 1 and puts
  // "N()" in slot 2. The tail must be copied before the zero byte goes in.
  char *bang = tts_kx_cstdlib_strchr(w[1], '!');
  if ((e = w.Set(2, bang != nullptr ? bang + 1 : "")) != 0) return e;
  if (bang != nullptr) *bang = 0;
  TAMR_U16 oov = 0;
  // No packed part of speech marks the word as out of vocabulary. A value is then sought in two
  // steps: from the word's own LD_W_POS unless that is empty or "*", and failing that from the
  // configured defaults.
  if (w[2][0] == 0) {
    oov = 1;
    if (pos != nullptr && tts_kx_cstdlib_strcmp(w[3], "*") != 0 && w[3][0] != 0) {
      const size_t room = 2 * tts_kx_cstdlib_strlen(w[3]) * 64 + 1;
      if (!oneword_loc_Reserve(o, &w.s[2], room)) return oneword_loc_NoMemory(o);
      if ((e = tts_kx_com_mosynt_GetBacktrans2POS(o->hDct, o->dct, w[3], (TAMR_U32)w.s[2].capacity, w[2])) != 0)
        return e;
    }
    // The stress mark in the cleaned transcription picks the default: "'ba" gets the stressed one,
    // "ba" the unstressed one.
    if (w[2][0] == 0 && (e = w.Set(2, tts_kx_cstdlib_strchr(w[0], '\'') != nullptr ? cfg.stressed : cfg.unstressed)) != 0)
      return e;
  }
  if (w[1][0] == 0 && (e = w.Set(1, "*")) != 0) return e;
  const char *finalPos = w[2];
  // A leading digit tells a numeric list, which is converted into slot 4 because source and result
  // must not share a buffer.
  if (tts_kx_cstdlib_isdigit((unsigned char)w[2][0])) {
    const size_t room = 8 * tts_kx_cstdlib_strlen(w[2]) + 256;
    if (!oneword_loc_Reserve(o, &w.s[4], room)) return oneword_loc_NoMemory(o);
    if ((e = tts_kx_mosynt_NumPOSListToPOSList(o->mosynt, o->symtab, w[2], w[4], (TAMR_U32)w.s[4].capacity)) != 0)
      return e;
    finalPos = w[4];
  }
  // With usePkuPos set, the stored part of speech is left alone, while the second class and the
  // out-of-vocabulary flag are still written.
  if (!cfg.usePkuPos && (e = oneword_loc_WriteString(o, hDb, word, LD_W_POS, finalPos)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, hDb, word, LD_W_CGN, w[1])) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, word, LD_W_OOV, oov)) != 0) return e;
  *placeholder = isY;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_fe_oneword_MosyntCleanup(FeOneword *o, KX_HSAFE hDb) {
  const iLingDB *ld = o->ld;
  CleanupSettings cfg{};
  const char *lang = oneword_loc_Param(o, "langcode");
  tts_kx_auxil_strlcpy(cfg.lang, lang != nullptr ? lang : o->langCode, sizeof cfg.lang);
  TAMR_ERROR e = tts_kx_fe_oneword_MosyntGetMosyntParamVal(o, "mosynt_defaultpos_stressed", "XN()", cfg.stressed,
                                                           sizeof cfg.stressed);
  if (e == 0)
    e = tts_kx_fe_oneword_MosyntGetMosyntParamVal(o, "mosynt_defaultpos_unstressed", "XX()", cfg.unstressed,
                                                  sizeof cfg.unstressed);
  char pku[10];
  if (e == 0) e = tts_kx_fe_oneword_MosyntGetMosyntParamVal(o, "mosynt_usepkupos", "no", pku, sizeof pku);
  if (e != 0) return e;
  // Anything but the exact text "yes" counts as no.
  cfg.usePkuPos = tts_kx_cstdlib_strcmp(pku, "yes") == 0;
  TAMR_U16 sentence = 0, word = 0;
  if ((e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &sentence)) != 0 || sentence == 0) return e;
  if ((e = ld->LD_enquireChild(hDb, LD_WORD_REC, sentence, &word)) != 0) return e;
  TAMR_U16 span[2] = {0, 0};
  PassStrings w(o);
  while (word != 0) {
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, hDb, word, &type)) != 0) return e;
    // Changed in the record and in the local variable alike, so the word passes the type test
    // below and is cleaned as a cross-token word.
    if (type == WORD_MDE) {
      type = WORD_CROSSTOKEN;
      TAMR_U16 written = 0;
      if ((e = ld->LD_writeField(hDb, word, LD_W_TYPE, 1, &type, &written)) != 0) return e;
    }
    bool placeholder = false;
    if ((type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER) &&
        (e = hlp_CleanWord(o, hDb, word, type, cfg, span, w, &placeholder)) != 0)
      return e;
    // Fetched before the deletion, because a deleted record can no longer lead to its successor.
    TAMR_U16 next = 0;
    if ((e = ld->LD_nextInSent(hDb, word, &next)) != 0) return e;
    if (placeholder && (e = ld->LD_deleteRec(hDb, word)) != 0) return e;
    word = next;
  }
  return 0;
}
