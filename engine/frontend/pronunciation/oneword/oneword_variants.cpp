// Passes of the one-word component for mixed-language sets: a native
// variant for every text position whose alternatives are all foreign, and
// the conversion of foreign transcriptions into the voice's phonemes by
// the shared converter "CLM", in place or as a variant word.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/errcodes.h"
#include "platform/heap.h"

namespace {

constexpr char kMark[] = "\xE2\x97\x84";  // encloses a separately appended transcription
// sizeof counts the terminating zero, which is no part of the mark; three bytes remain.
constexpr size_t kMarkLen = sizeof kMark - 1;
// Includes the terminating zero, so a span of up to 127 bytes fits.
constexpr size_t kVariantText = 128;

// A missing, empty or "normal" language counts as native, as does the voice's own code in upper or
// lower case. hlp_ConvertWord relies on the empty case when it clears the language of a converted
// word.
bool hlp_IsNative(const FeOneword *o, const char *lng) {
  return lng == nullptr || lng[0] == 0 || tts_kx_cstdlib_strcmp(lng, "normal") == 0 ||
         tts_kx_WZ_stricmp(lng, o->langCode) == 0;
}

// A variant word after `after`: type 16 over the span, part of speech and
// second class "*", priority 1.
TAMR_ERROR hlp_NewVariant(FeOneword *o, KX_HSAFE hDb, TAMR_U16 after, TAMR_U16 from, TAMR_U16 to, TAMR_U16 *rec) {
  TAMR_ERROR e = o->ld->LD_createNext(hDb, after, rec);
  if (e != 0) return e;
  // Neither pass of this component handles this type, so a variant met later in a walk is not
  // varied or converted again. Transcription and language are left for the caller to fill in.
  const TAMR_U32 type = WORD_VAR;
  TAMR_U16 written = 0;
  if ((e = o->ld->LD_writeField(hDb, *rec, LD_W_TYPE, 1, &type, &written)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, *rec, LD_W_FROMPOS, from)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, hDb, *rec, LD_W_TOPOS, to)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, hDb, *rec, LD_W_POS, "*")) != 0) return e;
  if ((e = oneword_loc_WriteString(o, hDb, *rec, LD_W_CGN, "*")) != 0) return e;
  return oneword_loc_WriteU16(o, hDb, *rec, LD_W_PRIORITY, 1);
}

// Sets a rule layer from a layer string.
TAMR_ERROR hlp_SetLayer(FeOneword *o, TAMR_U16 layer, const OnewordString &s) {
  // An empty string is set as well, so that a layer does not keep what the previous word put
  // there.
  const char *text = s.text != nullptr ? s.text : "";
  return o->depes->pfSetLayerUtf8(o->hDepes, layer, text, (TAMR_U32)tts_kx_cstdlib_strlen(text));
}

// The word as the native means read it, into the record's result strings:
// a letter as an acronym, anything longer decomposed by stems and affixes,
// then the native tree or the language's "one_word" rules.
TAMR_ERROR hlp_NativeReading(FeOneword *o, KX_HSAFE hDb, char *word) {
  // Counts bytes, so a single letter that takes two or more bytes in UTF-8 goes the longer way
  // below.
  if (tts_kx_cstdlib_strlen(word) == 1) {
    char languageChar = ' ';
    char languageTag[24];
    return tts_kx_oneword_TranscribeAcronym(o, "normal", word, &languageChar, languageTag);
  }
  TAMR_ERROR e = tts_kx_mde_stemafx_Main(o, "normal", word);
  if (e != 0) return e;
  oneword_loc_Trace(o, "%s L1: %s", "one_word", o->layers[0].text);
  // The three strings go to layers 0, 2 and 3, which the traces count from one as L1, L3 and L4.
  // They must all be in place before the rules run.
  if ((e = hlp_SetLayer(o, 0, o->layers[0])) != 0) return e;
  oneword_loc_Trace(o, "%s L3: %s", "one_word", o->layers[1].text);
  if ((e = hlp_SetLayer(o, 2, o->layers[1])) != 0) return e;
  oneword_loc_Trace(o, "%s L4: %s", "one_word", o->layers[2].text);
  if ((e = hlp_SetLayer(o, 3, o->layers[2])) != 0) return e;
  // A tree for "normal" takes precedence; the "one_word" rules run only where there is none.
  if (LexDT *tree = oneword_dt_Find(o, "normal")) return oneword_dt_Transcribe(o, tree, 0, hDb, "normal");
  if ((e = o->depes->pfExecModule(o->hDepes, "one_word")) != 0) return e;
  char *layer = nullptr;
  TAMR_S16 length = 0;
  if ((e = o->depes->pfGetLayerUtf8(o->hDepes, 0, &layer, &length)) != 0) return e;
  // No output is no error: the results stay empty, and hlp_ExtraMainVariant then makes no variant.
  if (length <= 0 || layer == nullptr) return 0;
  // The layer comes with a length, so it is copied to get a terminated string for the append.
  OnewordString &copy = o->results[ONEWORD_RES_SCRATCH];
  if ((e = oneword_loc_Assign(o, &copy, layer, (size_t)length)) != 0) return e;
  return tts_kx_oneword_AppendPhon(o, copy.text, "", "", 0, 1);
}

// Builds the extra main variant of the span [from, to) after `after`.
TAMR_ERROR hlp_ExtraMainVariant(FeOneword *o, OnewordCall *call, TAMR_U16 after, TAMR_U16 from, TAMR_U16 to) {
  // The order test comes first, since a negative difference would turn into a huge size_t. A span
  // that is reversed or too long simply gets no variant.
  if (to < from || (size_t)(to - from) > kVariantText - 1) return 0;
  const size_t textLen = tts_kx_cstdlib_strlen(call->text);
  // Keeps the copy within the sentence text.
  if (to > textLen) return 0;
  char word[kVariantText];
  tts_kx_cstdlib_memcpy(word, call->text + from, (size_t)(to - from));
  word[to - from] = 0;
  // A text with no canonical form is read as it stands.
  const TAMR_ERROR canon = o->dct->G2PConvertToCanonicalWordUtf(o->hDct, "normal", word, sizeof word);
  // Lack of memory is the one failure that ends the pass; the others fall through to the plain
  // text.
  if (oneword_loc_CanonNoMemory(canon)) return canon;
  if (canon != 0) {
    // The conversion works in the same buffer and may have changed it before failing, so the text
    // is copied afresh.
    tts_kx_cstdlib_memcpy(word, call->text + from, (size_t)(to - from));
    word[to - from] = 0;
  }
  // Emptied but not freed: a reading left from an earlier word must not pass for this one's, and
  // the memory is used again.
  for (TAMR_U32 i = ONEWORD_RES_PHON; i <= ONEWORD_RES_FOURTH; ++i)
    if (o->results[i].text != nullptr) o->results[i].text[0] = 0;
  if (word[0] == 0) return 0;
  TAMR_ERROR e = hlp_NativeReading(o, call->hDb, word);
  // A language without a grammar gives no variant.
  if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_READ ? 0 : e;
  char *phon = o->results[ONEWORD_RES_PHON].text;
  // Checked before any record is created, so a word without a reading leaves the word list
  // unchanged.
  if (phon == nullptr || phon[0] == 0) return 0;
  // Without its first and its last mark.
  char *first = tts_kx_cstdlib_strstr(phon, kMark);
  // Writing M for the mark, "MaMbMcM" becomes "aMbMc": the outer marks go and the inner ones stay
  // as separators. With a single mark only this first removal happens.
  if (first != nullptr) {
    // Source and target overlap, hence memmove; the extra byte carries the terminating zero along.
    tts_kx_cstdlib_memmove(first, first + kMarkLen, tts_kx_cstdlib_strlen(first + kMarkLen) + 1);
    char *last = nullptr;
    for (char *p = tts_kx_cstdlib_strstr(phon, kMark); p != nullptr; p = tts_kx_cstdlib_strstr(p + kMarkLen, kMark))
      last = p;
    if (last != nullptr) tts_kx_cstdlib_memmove(last, last + kMarkLen, tts_kx_cstdlib_strlen(last + kMarkLen) + 1);
  }
  // A transcription made of nothing but its outer marks is empty by now.
  if (phon[0] == 0) return 0;
  TAMR_U16 rec = 0;
  if ((e = hlp_NewVariant(o, call->hDb, after, from, to, &rec)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, call->hDb, rec, LD_W_PHON, phon)) != 0) return e;
  return oneword_loc_WriteString(o, call->hDb, rec, LD_W_LNG, o->langCode);
}

}  // namespace

// Neighbouring dictionary and cross-token words with the same start form a group, and a group
// without a native member gets a variant. With two foreign words at 0 to 4 followed by a word at
// 5, the group closes when the word at 5 is reached, and the variant goes in after the second
// foreign word.
TAMR_ERROR oneword_ExtraMainVariants(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  bool haveGroup = false, native = false;
  TAMR_U16 groupFrom = 0, groupTo = 0, previous = 0, last = 0;
  TAMR_U16 word = 0;
  TAMR_ERROR e = ld->LD_enquireChild(hDb, LD_WORD_REC, call->sentence, &word);
  // `previous` is updated in the loop header, so it also follows words skipped by `continue` and
  // the variant lands directly before the current word. The walk goes on from the current word and
  // does not meet that variant.
  for (; e == 0 && word != 0; previous = word, e = ld->LD_nextInSent(hDb, word, &word)) {
    last = word;
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, hDb, word, &type)) != 0) return e;
    if (type != WORD_DCT && type != WORD_CROSSTOKEN) continue;
    TAMR_U16 from = 0, to = 0;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, &from)) != 0) return e;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_TOPOS, &to)) != 0) return e;
    // A new start closes the group. groupTo holds the end of the group's latest word, and an empty
    // span at 0 gets no variant.
    if (haveGroup && from != groupFrom) {
      if (!native && (groupFrom != 0 || groupTo != 0) &&
          (e = hlp_ExtraMainVariant(o, call, previous, groupFrom, groupTo)) != 0)
        return e;
      native = false;
    }
    haveGroup = true;
    groupFrom = from;
    groupTo = to;
    const char *lng = nullptr;
    if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_LNG, &lng)) != 0) return e;
    if (hlp_IsNative(o, lng)) native = true;
  }
  if (e != 0) return e;
  // The sentence's last word may be a variant just made: place after it.
  if (haveGroup && !native && (groupFrom != 0 || groupTo != 0)) {
    for (TAMR_U16 next = last; next != 0;) {
      last = next;
      if ((e = ld->LD_nextInSent(hDb, last, &next)) != 0) return e;
    }
    // The last group has no following word to close it, so it is handled here.
    return hlp_ExtraMainVariant(o, call, last, groupFrom, groupTo);
  }
  return 0;
}

// ---- conversion by the converter ----

namespace {

// The conversion output, grown from word to word.
struct ClmBuffer {
  // Both strings are freed through this owner's heap when the pass ends, whichever way it ends.
  FeOneword *o;
  OnewordString out{};
  OnewordString joined{};
  explicit ClmBuffer(FeOneword *owner) : o(owner) {}
  ~ClmBuffer() {
    tts_kx_heap_Free(o->rsrc->pHeap, out.text);
    tts_kx_heap_Free(o->rsrc->pHeap, joined.text);
  }
  // A copy would free the same two strings a second time.
  ClmBuffer(const ClmBuffer &) = delete;
  ClmBuffer &operator=(const ClmBuffer &) = delete;
};

// InPlace overwrites the word's transcription, Variant keeps the word and adds a converted one
// behind it, and Leave does neither.
enum class Treatment { Leave, InPlace, Variant };

// The setting is looked up under "clm" plus the language, so "eng" asks for "clmeng". "yes"
// converts in place, "no" adds a variant or leaves the word depending on clmVariants, and other
// values leave it.
Treatment hlp_Treatment(const FeOneword *o, const char *lng) {
  char name[ONEWORD_TAG_NAME_SIZE + 4] = "clm";
  tts_kx_auxil_strlcat(name, lng, sizeof name);
  const char *value = oneword_loc_Param(o, name);
  if (value == nullptr || value[0] == 0) {
    const char *set = oneword_loc_Param(o, "noclmset");
    // With no setting of its own, a language found in "noclmset" is treated as "no", and the rest
    // are converted in place. The list is searched for a substring, which an empty language would
    // match, so that case is taken out first.
    if (set == nullptr || lng[0] == 0 || tts_kx_cstdlib_strstr(set, lng) == nullptr) return Treatment::InPlace;
    value = "no";
  }
  if (tts_kx_cstdlib_strcmp(value, "yes") == 0) return Treatment::InPlace;
  if (tts_kx_cstdlib_strcmp(value, "no") == 0) return o->clmVariants ? Treatment::Variant : Treatment::Leave;
  return Treatment::Leave;
}

// Converts one transcription into buf.out (which starts as `initial`).
// The converter's warnings come with a complete, cleaned result and count
// as success; any other failure is logged and reported as *ok = false.
TAMR_ERROR hlp_Convert(FeOneword *o, ClmBuffer &buf, const char *language, const char *phon, const char *initial,
                       bool *ok) {
  *ok = false;
  const size_t n = tts_kx_cstdlib_strlen(phon);
  // Room for four bytes per input byte and four more: a transcription of 5 bytes asks for 24. The
  // sum is made in 64 bits so that it cannot wrap before the test against the 32-bit limit.
  const uint64_t size = 4 * (uint64_t)n + 4;
  if (size > 0xffffffffu) return oneword_loc_InvalidArg(o);
  if (!oneword_loc_Reserve(o, &buf.out, size)) return oneword_loc_NoMemory(o);
  tts_kx_auxil_strlcpy(buf.out.text, initial, (size_t)buf.out.capacity);
  oneword_loc_Trace(o, "Phon before %s CLM %s", language, phon);
  const TAMR_ERROR e = o->clm->pfConvertTranscription(o->hClm, language, phon, (TAMR_U32)(n + 1), buf.out.text,
                                                       (TAMR_U32)buf.out.capacity);
  // Returning 0 with *ok false lets the pass go on with the next word; only a size or memory
  // problem ends it.
  if (e != 0 && e != KX_CLM_WARN_SOURCE_CLEANED && e != KX_CLM_WARN_RESULT_CLEANED) {
    oneword_loc_Trace(o, "CLM failed for %s", phon);
    return 0;
  }
  // Makes the result a terminated string even if the converter filled the buffer to its last byte.
  buf.out.text[buf.out.capacity - 1] = 0;
  oneword_loc_Trace(o, "Phon after %s CLM %s", language, buf.out.text);
  *ok = true;
  return 0;
}

// Each alternative of `multi` converted (a failed one stays as it was),
// joined with 0x12 into buf.joined.
TAMR_ERROR hlp_ConvertAlternatives(FeOneword *o, ClmBuffer &buf, const char *language, const char *multi) {
  // Clears the result of the previous word while keeping the buffer for this one.
  TAMR_ERROR e = oneword_loc_Assign(o, &buf.joined, "", 0);
  OnewordString &part = o->results[ONEWORD_RES_SCRATCH];
  for (const char *p = multi; e == 0;) {
    const char *sep = tts_kx_cstdlib_strchr(p, 0x12);
    const size_t n = sep != nullptr ? (size_t)(sep - p) : tts_kx_cstdlib_strlen(p);
    if ((e = oneword_loc_Assign(o, &part, p, n)) != 0) return e;
    bool ok = false;
    if ((e = hlp_Convert(o, buf, language, part.text, "_", &ok)) != 0) return e;
    // Keeping the original on failure preserves the number and order of the alternatives: if only
    // the second of "A", 0x12, "B" fails, the result is the converted "A", 0x12 and "B" unchanged.
    const char *result = ok ? buf.out.text : part.text;
    const size_t have = tts_kx_cstdlib_strlen(buf.joined.text), add = tts_kx_cstdlib_strlen(result);
    // The two extra bytes are for the separator and the terminating zero.
    if (!oneword_loc_Reserve(o, &buf.joined, (uint64_t)have + add + 2)) return oneword_loc_NoMemory(o);
    tts_kx_cstdlib_memcpy(buf.joined.text + have, result, add);
    buf.joined.text[have + add] = sep != nullptr ? '\x12' : 0;
    buf.joined.text[have + add + (sep != nullptr ? 1 : 0)] = 0;
    // Tested after the conversion, so the piece behind the last separator is handled too, even
    // when it is empty.
    if (sep == nullptr) break;
    p = sep + 1;
  }
  return e;
}

TAMR_ERROR hlp_ConvertWord(FeOneword *o, KX_HSAFE hDb, TAMR_U16 word, ClmBuffer &buf) {
  const char *stored = nullptr, *storedLng = nullptr;
  TAMR_ERROR e = oneword_loc_ReadText(o, hDb, word, LD_W_PHON, &stored);
  if (e == 0) e = oneword_loc_ReadText(o, hDb, word, LD_W_LNG, &storedLng);
  if (e != 0) return e;
  // Copies: writing the record may move its fields.
  OnewordString &phon = o->results[ONEWORD_RES_PHON], &lng = o->results[ONEWORD_RES_POS];
  if (stored == nullptr) stored = "";
  if (storedLng == nullptr) storedLng = "";
  if ((e = oneword_loc_Assign(o, &phon, stored, tts_kx_cstdlib_strlen(stored))) != 0) return e;
  if ((e = oneword_loc_Assign(o, &lng, storedLng, tts_kx_cstdlib_strlen(storedLng))) != 0) return e;
  // Recorded before the first early return, so native words and words left alone also keep their
  // original language here.
  if ((e = oneword_loc_WriteString(o, hDb, word, LD_W_ORILNG, lng.text)) != 0) return e;
  if (hlp_IsNative(o, lng.text)) return 0;
  const Treatment treatment = hlp_Treatment(o, lng.text);
  if (treatment == Treatment::Leave) return 0;
  char language[4] = {0, 0, 0, 0};
  // The converter gets at most three characters in upper case: 'e' is 0x65 and becomes 0x45, so
  // "eng" turns into "ENG". The fourth byte stays zero as terminator.
  for (int i = 0; i < 3 && lng.text[i] != 0; ++i) {
    const unsigned char c = (unsigned char)lng.text[i];
    language[i] = (char)(c > 0x60 ? c - 0x20 : c);
  }
  bool ok = false;
  if ((e = hlp_Convert(o, buf, language, phon.text, "", &ok)) != 0) return e;
  // A word the converter cannot read keeps its transcription and language.
  if (!ok) return 0;
  // Later writes go to `target`, while the alternatives are still read from `word`; the two differ
  // only for a variant.
  TAMR_U16 target = word;
  if (treatment == Treatment::Variant) {
    TAMR_U16 from = 0, to = 0;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, &from)) != 0) return e;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_TOPOS, &to)) != 0) return e;
    if ((e = hlp_NewVariant(o, hDb, word, from, to, &target)) != 0) return e;
    if ((e = oneword_loc_WriteString(o, hDb, target, LD_W_ORILNG, "map")) != 0) return e;
  }
  // Must precede the alternatives, whose conversion overwrites buf.out.
  if ((e = oneword_loc_WriteString(o, hDb, target, LD_W_PHON, buf.out.text)) != 0) return e;
  // An empty language makes hlp_IsNative accept the result as the voice's own.
  if ((e = oneword_loc_WriteString(o, hDb, target, LD_W_LNG, "")) != 0) return e;
  const char *multi = nullptr;
  if ((e = oneword_loc_ReadText(o, hDb, word, LD_W_MULTIPHON, &multi)) != 0) return e;
  if (multi == nullptr || multi[0] == 0) return 0;
  // The slot is chosen with care: hlp_ConvertAlternatives overwrites the scratch slot while it
  // still reads this text.
  OnewordString &copy = o->results[ONEWORD_RES_CLASS];
  if ((e = oneword_loc_Assign(o, &copy, multi, tts_kx_cstdlib_strlen(multi))) != 0) return e;
  if ((e = hlp_ConvertAlternatives(o, buf, language, copy.text)) != 0) return e;
  return oneword_loc_WriteString(o, hDb, target, LD_W_MULTIPHON, buf.joined.text);
}

}  // namespace

TAMR_ERROR oneword_CrossLanguageConversion(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  // Lives for the whole sentence, so the buffers grow to the longest word instead of being
  // allocated for each.
  ClmBuffer buf(o);
  TAMR_U16 word = 0;
  TAMR_ERROR e = ld->LD_enquireChild(hDb, LD_WORD_REC, call->sentence, &word);
  // A variant is inserted behind its word and so comes up next; its type fails the test below and
  // it is skipped.
  for (; e == 0 && word != 0; e = ld->LD_nextInSent(hDb, word, &word)) {
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, hDb, word, &type)) != 0) return e;
    if (type != WORD_DCT && type != WORD_CROSSTOKEN && type != WORD_USER) continue;
    if ((e = hlp_ConvertWord(o, hDb, word, buf)) != 0) return e;
  }
  return e;
}

void oneword_FreePassBuffers(FeOneword *, OnewordCall *) {}
