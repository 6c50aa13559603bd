// The feature context of one sentence: the start of a sentence (markers,
// reservation of positions), the layer allocations sized from the voice's
// feature-need table, and the reads of the linguistic database they share.
#include <stdarg.h>

#include "backend/unitselection/usextract_local.h"
#include "platform/cstdlib.h"

// The pairs hold a feature id and its start value: {177, 13} starts feature 177 at 13.
// US_RUNNING_COUNT also sizes UsWalk::runList, so adding or removing a pair means changing that
// constant too.
const UsRunningFeature curFeatTable[US_RUNNING_COUNT + 1] = {
    {9, 0},   {21, 0},  {14, 0},  {10, 0},  {11, 1},  {22, 0},  {13, 1},   {18, 0},  {19, 0},  {179, 0}, {29, 0},
    {33, 0},  {34, 0},  {65, 0},  {176, 0}, {67, 8},  {177, 13}, {66, 12}, {178, 12}, {68, 9}, {185, 9}, {69, 5},
    {70, 0},  {71, 5},  {77, 5},  {72, 1},  {73, 5},  {74, 2},   {76, 3},  {173, 0}, {196, 0},
};

namespace {

// ProcessEnd and the two free functions take rsrc without checking it; the null test here and in
// hlp_Log is what keeps them from dereferencing it.
KxHeap *hlp_Heap(const RsrcRecord *rsrc) { return rsrc != nullptr ? rsrc->pHeap : nullptr; }
KxLog *hlp_Log(const RsrcRecord *rsrc) { return rsrc != nullptr ? rsrc->pLog : nullptr; }

// Features whose storage may be one of the special layers.
bool hlp_IsSpecial(unsigned f) {
  // These six features have storage of their own in allocateLayers. A special need on another
  // feature is logged there and gets no layer, so reads of it give 0.
  return f == US_F_SYL_TRANS || f == US_F_SYL_CHUNK || f == US_F_PRESEL_W || f == US_F_TRANS_W1 ||
         f == US_F_TRANS_W2 || f == US_F_FUZZY;
}

bool hlp_SpecialKind(uint8_t need) { return need != US_STORE_NONE && need != US_STORE_U8 && need != US_STORE_U16; }

// Markers that give an otherwise empty sentence its two pauses.
bool hlp_KeepsEmptySentence(TAMR_U32 type) {
  switch (type) {
    case MARKER_INSERT_PAUSE:
    case MARKER_SET_PITCH_100:
    case MARKER_SET_RATE_100:
    case MARKER_SET_RATE_WPM:
    case MARKER_SET_VOLUME_100:
    case MARKER_SET_WAIT_FACTOR:
    case MARKER_INSERT_AUDIO:
    case MARKER_INSERT_BOOKMARK:
      return true;
    default:
      return false;
  }
}

TAMR_ERROR hlp_Enquire(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, bool *set) {
  TAMR_U16 isSet = 0;
  const TAMR_ERROR e = ld->LD_enquireField(hDb, rec, field, &isSet);
  *set = e == 0 && isSet != 0;
  return e;
}

// An unset field returns success and leaves the value untouched, so callers store their default
// first. One element is read straight through the untyped pointer, which must therefore point to a
// variable of the field's own width.
TAMR_ERROR hlp_ReadNumber(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, void *value) {
  bool set = false;
  TAMR_ERROR e = hlp_Enquire(ld, hDb, rec, field, &set);
  if (e != 0 || !set) return e;
  TAMR_U16 count = 0;
  return ld->LD_readField(hDb, rec, field, 1, value, &count);
}

// The markers of the sentence copied into one block: the records, then the
// strings they own.
TAMR_ERROR hlp_CopyMarkers(RsrcRecord *rsrc, const ModInfo *caller, const MarkerT *markers, TAMR_U32 count,
                           UsFeatureContext *ctx) {
  // The size is summed in 64 bits. An owned string adds its length plus one for the NUL, and a
  // null string adds just that one byte: two markers, one of them owning abc, need 2 *
  // sizeof(MarkerT) + 4 bytes. The copy loop below must consume exactly what is counted here.
  uint64_t bytes = (uint64_t)count * sizeof(MarkerT);
  for (TAMR_U32 i = 0; i < count; ++i)
    if (tts_kx_marker_OwnsString(markers[i].type))
      bytes += (markers[i].arg.str != nullptr ? tts_kx_cstdlib_strlen(markers[i].arg.str) : 0) + 1;
  auto *block = static_cast<uint8_t *>(tts_kx_heap_Alloc(hlp_Heap(rsrc), (size_t)bytes));
  if (block == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(rsrc), caller, KX_USEXT_MSG_NO_MEMORY, nullptr);
    return KX_USEXT_ERR_NO_MEMORY;
  }
  auto *copy = reinterpret_cast<MarkerT *>(block);
  // The records are copied whole, so owned string pointers still refer to the caller's data until
  // the loop redirects them into this block. Freeing pMarkers later releases records and strings
  // together.
  tts_kx_cstdlib_memcpy(copy, markers, (size_t)count * sizeof(MarkerT));
  char *text = reinterpret_cast<char *>(block + (size_t)count * sizeof(MarkerT));
  for (TAMR_U32 i = 0; i < count; ++i) {
    if (!tts_kx_marker_OwnsString(copy[i].type)) continue;
    const char *source = markers[i].arg.str != nullptr ? markers[i].arg.str : "";
    const size_t n = tts_kx_cstdlib_strlen(source);
    tts_kx_cstdlib_memcpy(text, source, n + 1);
    copy[i].arg.str = text;
    text += n + 1;
  }
  ctx->pMarkers = copy;
  ctx->u32MarkerCount = count;
  return 0;
}

TAMR_ERROR hlp_TooLong(RsrcRecord *rsrc, const ModInfo *caller, uint64_t needed) {
  const int required = needed > 0x7fffffff ? 0x7fffffff : (int)needed;
  tts_kx_log_OutPublic(hlp_Log(rsrc), caller, KX_USEXT_MSG_OVERFLOW, "%s%d%s%d", "allocated", (int)US_MAX_POSITIONS,
                       "required", required);
  return KX_USEXT_ERR_OUT_OF_RANGE;
}

// The reservation: an upper bound of the positions the walk places.
TAMR_ERROR hlp_Reserve(const iLingDB *ld, KX_HSAFE hDb, const UselVoice *v, TAMR_U16 sentence,
                       const UsFeatureContext *ctx, uint64_t *positions, uint64_t *promptWords) {
  *positions = 0;
  *promptWords = 0;
  TAMR_U16 rec = 0;
  TAMR_ERROR e = ld->LD_enquireChild(hDb, LD_WORD_REC, sentence, &rec);
  if (e != 0) return e;
  if (rec == 0) {
    *positions = 2;
    return 0;
  }
  bool audio = false;
  // One audio marker anywhere in the sentence counts for the whole walk. Its position is not
  // compared with the words, which keeps the result an upper bound without working out where the
  // marker falls.
  for (TAMR_U32 i = 0; i < ctx->u32MarkerCount; ++i) audio = audio || ctx->pMarkers[i].type == MARKER_INSERT_AUDIO;
  // The count starts at 1 for the opening pause and gets one more at the end for the final pause.
  // Two words of 3 and 4 phones with silence after the first give 1 + 3 + 1 + 4 + 1 = 10; without
  // the silence and without audio, 9.
  uint64_t n = 1, placed = 0;
  TAMR_U16 previousSilence = 0;
  while (rec != 0) {
    TAMR_U32 type = WORD_ALPHA;
    if ((e = hlp_ReadNumber(ld, hDb, rec, LD_W_TYPE, &type)) != 0) return e;
    // Other records add nothing and leave previousSilence alone, so the silence of a word still
    // counts for the next word beyond them.
    if (LD_isWordTypeRecord(type)) {
      const char *phon = nullptr;
      TAMR_U32 length = 0, stored = 0;
      if ((e = usextract_loc_ReadText(ld, hDb, rec, LD_W_PHON, &phon, &length, &stored)) != 0) return e;
      uint64_t phones = 0;
      // Decided on the stored count, not on the length before the first NUL. A recorded prompt
      // without phonetics still takes one position.
      bool spoken = stored >= 2;
      if (spoken) {
        phones = usextract_loc_CountValid(v, phon, length);
      } else if (type == WORD_BEG_REC_PROMPT) {
        spoken = true;
        phones = 1;
      }
      // A pause goes before a spoken word once a phone stands before it,
      // when the word before is followed by silence or audio may ask for one.
      if (spoken && placed > 0 && (previousSilence > 0 || audio)) ++n;
      n += phones;
      placed += phones;
      // Cleared before the read, because hlp_ReadNumber leaves the variable untouched for an unset
      // field and an older word's silence would otherwise ask for a pause before the next word.
      previousSilence = 0;
      if ((e = hlp_ReadNumber(ld, hDb, rec, LD_W_SILDUR, &previousSilence)) != 0) return e;
      if (type == WORD_BEG_PROMPT || type == WORD_BEG_REC_PROMPT) ++*promptWords;
    }
    if ((e = ld->LD_nextInSent(hDb, rec, &rec)) != 0) return e;
  }
  *positions = n + 1;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared reads and helpers.

TAMR_ERROR usextract_loc_ReadU32(const UsWalk *w, TAMR_U16 rec, uint8_t field, TAMR_U32 fallback, TAMR_U32 *value) {
  *value = fallback;
  return hlp_ReadNumber(w->ld, w->hDb, rec, field, value);
}

TAMR_ERROR usextract_loc_ReadU16(const UsWalk *w, TAMR_U16 rec, uint8_t field, TAMR_U16 fallback, TAMR_U16 *value) {
  *value = fallback;
  return hlp_ReadNumber(w->ld, w->hDb, rec, field, value);
}

// The text points at what LD_readDirectField delivered and is not copied. It need not be
// NUL-terminated, so callers have to use the length. An unset field and a null data pointer both
// come back as success with null text and zero counts.
TAMR_ERROR usextract_loc_ReadText(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, const char **text,
                                  TAMR_U32 *length, TAMR_U32 *stored) {
  *text = nullptr;
  *length = *stored = 0;
  bool set = false;
  TAMR_ERROR e = hlp_Enquire(ld, hDb, rec, field, &set);
  if (e != 0 || !set) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = ld->LD_readDirectField(hDb, rec, field, &data, &count)) != 0) return e;
  if (data == nullptr) return 0;
  const char *t = static_cast<const char *>(data);
  // The search is bounded by the stored count. Four stored bytes a, b, NUL, c give length 2 and
  // stored 4; without a NUL both are 4.
  const void *nul = tts_kx_cstdlib_memchr(t, 0, count);
  *text = t;
  *length = nul != nullptr ? (TAMR_U32)(static_cast<const char *>(nul) - t) : count;
  *stored = count;
  return 0;
}

TAMR_U32 usextract_loc_CountValid(const UselVoice *v, const char *text, TAMR_U32 length) {
  TAMR_U32 n = 0;
  for (TAMR_U32 k = 0; k < length; ++k) {
    const uint8_t ch = (uint8_t)text[k];
    // A backslash opens a tag whose characters are not counted, even if they are phones of the
    // voice. Setting k to the closing backslash lets the loop step past it: in a, backslash, x,
    // backslash, b just a and b are looked up, giving 2 if both are phones.
    if (ch == '\\') {
      TAMR_U32 close = k + 1;
      while (close < length && text[close] != '\\') ++close;
      // Without a closing backslash only the backslash itself is passed over.
      if (close < length) k = close;
      continue;
    }
    if (usextract_loc_IsPhone(v, ch)) ++n;
  }
  return n;
}

bool usextract_loc_HasPresel(const UselVoice *v, unsigned type) {
  return type < USEL_PRESEL_TYPES && v->as8PreselTypeMap[type] >= 0;
}

bool usextract_loc_PauseLengths(const UselVoice *v, const ModInfo *caller) {
  return caller->u16ModuleId == 207 || tts_kx_cstdlib_strstr(v->szVoiceName, "bet3") != nullptr;
}

void usextract_loc_Public(const UsWalk *w, TAMR_U32 id, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(w->log, w->caller, id, format, args);
  va_end(args);
}

void usextract_loc_Text(const UsWalk *w, TAMR_U32 level, const char *format, ...) {
  if (tts_kx_log_GetLogLevel(w->log) < level) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(w->log, w->caller, level, 0, format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Interface.

TAMR_U32 tts_kx_usextract_Get(const UsFeatureContext *ctx, unsigned feature, TAMR_S32 position) {
  // The bound is the allocated capacity, not s16Positions, so a position that was reserved but not
  // filled can still be read. freeLayers sets the capacity to 0, after which reads give 0. A 0 may
  // also mean that the voice has no layer for the feature.
  if (ctx == nullptr || feature >= US_FEATURE_COUNT || position < 0 || position >= ctx->s32Capacity) return 0;
  if (ctx->apu8Layers[feature] != nullptr) return ctx->apu8Layers[feature][position];
  if (ctx->apu16Layers[feature] != nullptr) return ctx->apu16Layers[feature][position];
  return 0;
}

// The text runs from begin up to but not including end and needs no NUL, while the list must end
// with a null pointer. Whole entries are compared, so ab does not match abc; of equal entries the
// first wins, and an empty range gives -1.
TAMR_S32 tts_kx_usextract_getIndex(const char *const *list, const char *begin, const char *end) {
  if (list == nullptr || begin == nullptr || end == nullptr || end <= begin) return -1;
  const size_t n = (size_t)(end - begin);
  for (TAMR_S32 i = 0; list[i] != nullptr; ++i)
    if (tts_kx_cstdlib_strlen(list[i]) == n && tts_kx_cstdlib_memcmp(list[i], begin, n) == 0) return i;
  return -1;
}

TAMR_ERROR tts_kx_usextract_ProcessStart(RsrcRecord *rsrc, const ModInfo *caller, const iLingDB *ld, KX_HSAFE hDb,
                                         UsFeatureContext *ctx, TAMR_U32 *endOfInput) {
  if (endOfInput != nullptr) *endOfInput = 0;
  if (rsrc == nullptr || caller == nullptr || ld == nullptr || ctx == nullptr || ctx->pVoice == nullptr)
    return KX_USEXT_ERR_INVALID_ARG;
  const UselVoice *v = ctx->pVoice;
  // Zeroed before the database is read, so a failed start leaves no positions from the sentence
  // before.
  ctx->s16Positions = ctx->s16PromptWords = ctx->s16StateTotal = 0;
  TAMR_ERROR e = 0;
  if (ld->LD_checkBEConsistency != nullptr) {
    e = ld->LD_checkBEConsistency(hDb, 114, 3, nullptr, nullptr);
    // A database without the check has nothing to prepare.
    if (e != 0 && tts_kx_err_Cause(e) != KX_ERR_NOT_SUPPORTED) return e;
  }
  TAMR_U16 sentence = 0;
  if ((e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &sentence)) != 0) return e;
  TAMR_U32 eos = 0;
  if ((e = hlp_ReadNumber(ld, hDb, sentence, LD_SE_EOS, &eos)) != 0) return e;
  if (endOfInput != nullptr) *endOfInput = eos != 0 ? 1 : 0;

  bool set = false;
  // Markers have to be in the context before the reservation: hlp_Reserve looks for an audio
  // marker among them, and a sentence without text gets its positions from them.
  if ((e = hlp_Enquire(ld, hDb, sentence, LD_SE_MARKERS, &set)) != 0) return e;
  if (set) {
    void *data = nullptr;
    TAMR_U16 count = 0;
    if ((e = ld->LD_readDirectField(hDb, sentence, LD_SE_MARKERS, &data, &count)) != 0) return e;
    if (count != 0 && data != nullptr &&
        (e = hlp_CopyMarkers(rsrc, caller, static_cast<const MarkerT *>(data), count, ctx)) != 0)
      return e;
  }

  const char *text = nullptr;
  TAMR_U32 length = 0, stored = 0;
  // From here on errors are kept in e instead of being returned at once, because the context may
  // now own a marker copy that the common exit must release. The input text is consulted when the
  // sentence text is missing.
  e = usextract_loc_ReadText(ld, hDb, sentence, LD_SE_TEXT, &text, &length, &stored);
  if (e == 0 && text == nullptr) e = usextract_loc_ReadText(ld, hDb, sentence, LD_SE_INPUTTEXT, &text, &length, &stored);
  uint64_t positions = 0, promptWords = 0;
  if (e == 0) {
    if (text == nullptr || stored < 2) {
      for (TAMR_U32 i = 0; i < ctx->u32MarkerCount && positions == 0; ++i)
        if (hlp_KeepsEmptySentence(ctx->pMarkers[i].type)) positions = 2;
    } else {
      e = hlp_Reserve(ld, hDb, v, sentence, ctx, &positions, &promptWords);
    }
  }
  if (e == 0) {
    // The counts are signed 16-bit and the layers are sized from them.
    const uint64_t units = v->u32UnitsPerPhoneme;
    // A prompt word adds room for four more positions, and the sum is multiplied by the units per
    // phoneme. Ten positions, one prompt word and 2 units give (10 + 4) * 2 = 28. Zero units count
    // as 1 here, so the product still reflects the positions.
    const uint64_t layers = (positions + 4 * promptWords) * (units > 0 ? units : 1);
    if (positions > (uint64_t)US_MAX_POSITIONS || positions + 4 * promptWords > (uint64_t)US_MAX_POSITIONS ||
        layers > (uint64_t)US_MAX_POSITIONS)
      e = hlp_TooLong(rsrc, caller, layers);
  }
  if (e != 0) {
    tts_kx_usextract_ProcessEnd(rsrc, caller, ctx);
    return e;
  }
  ctx->s16Positions = (TAMR_S16)positions;
  ctx->s16PromptWords = (TAMR_S16)promptWords;
  ctx->s16StateTotal = (TAMR_S16)(positions * v->u32UnitsPerPhoneme);
  return 0;
}

TAMR_ERROR tts_kx_usextract_ProcessEnd(RsrcRecord *rsrc, const ModInfo *caller, UsFeatureContext *ctx) {
  (void)caller;
  if (ctx == nullptr) return 0;
  tts_kx_heap_Free(hlp_Heap(rsrc), ctx->pMarkers);
  ctx->pMarkers = nullptr;
  ctx->u32MarkerCount = 0;
  return 0;
}

TAMR_ERROR tts_kx_usextract_allocateGenericFeatureLayers(RsrcRecord *rsrc, const ModInfo *caller,
                                                         UsFeatureContext *ctx, TAMR_S32 positions) {
  if (ctx == nullptr || ctx->pVoice == nullptr || positions < 0) return KX_USEXT_ERR_INVALID_ARG;
  // Replaces an earlier set, so a repeated call does not leak it; after a failed allocation the
  // context has no generic layers.
  tts_kx_usextract_freeGenericFeatureLayers(rsrc, caller, ctx);
  const TAMR_U16 count = ctx->pVoice->u16GenericCount;
  if (count == 0) return 0;
  const size_t pointers = (size_t)count * sizeof(uint8_t *);
  // One zeroed block holds the table of row pointers followed by the rows, one byte per position.
  // With 3 layers and 10 positions the rows start 0, 10 and 20 bytes after the table. ppu8Generic
  // points at the block's start, so pvGenericBlock alone is freed.
  auto *block = static_cast<uint8_t *>(tts_kx_heap_Calloc(hlp_Heap(rsrc), 1, pointers + (size_t)count * positions));
  if (block == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(rsrc), caller, KX_USEXT_MSG_ALLOC, nullptr);
    return KX_USEXT_ERR_NO_MEMORY;
  }
  auto **layers = reinterpret_cast<uint8_t **>(block);
  for (TAMR_U16 k = 0; k < count; ++k) layers[k] = block + pointers + (size_t)k * positions;
  ctx->pvGenericBlock = block;
  ctx->ppu8Generic = layers;
  ctx->u16GenericCount = count;
  return 0;
}

void tts_kx_usextract_freeGenericFeatureLayers(RsrcRecord *rsrc, const ModInfo *caller, UsFeatureContext *ctx) {
  (void)caller;
  if (ctx == nullptr) return;
  tts_kx_heap_Free(hlp_Heap(rsrc), ctx->pvGenericBlock);
  ctx->pvGenericBlock = nullptr;
  ctx->ppu8Generic = nullptr;
  ctx->u16GenericCount = 0;
}

TAMR_ERROR tts_kx_usextract_allocateLayers(RsrcRecord *rsrc, const ModInfo *caller, UsFeatureContext *ctx,
                                           TAMR_S32 positions) {
  if (rsrc == nullptr || caller == nullptr || ctx == nullptr || ctx->pVoice == nullptr || positions <= 0)
    return KX_USEXT_ERR_INVALID_ARG;
  const UselVoice *v = ctx->pVoice;
  KxLog *log = hlp_Log(rsrc);
  // The old layers go before the new size is checked, so a rejected size or a failed allocation
  // leaves the context without layers rather than with the previous ones.
  tts_kx_usextract_freeLayers(rsrc, caller, ctx);
  const TAMR_U32 upp = v->u32UnitsPerPhoneme;
  if (upp == 0 || upp > US_MAX_UNITS_PER_PHONEME) {
    tts_kx_log_OutPublic(log, caller, KX_USEXT_MSG_ALLOC, "%s%s%s%u%s%u", "text", "Invalid number of states per phoneme",
                         "current", (unsigned)upp, "max", US_MAX_UNITS_PER_PHONEME);
    return KX_USEXT_ERR_OUT_OF_RANGE;
  }
  if ((uint64_t)positions * upp > (uint64_t)US_MAX_POSITIONS) return hlp_TooLong(rsrc, caller, (uint64_t)positions * upp);

  const uint64_t n = (uint64_t)positions;
  const TAMR_U32 presel = v->u32PreselCount, trans = v->u32TransCount;
  uint64_t bytes8 = 0, bytes16 = 0;
  for (unsigned f = 0; f < US_FEATURE_COUNT; ++f) {
    const uint8_t need = v->au8FeatureNeed[f];
    if (need == US_STORE_U8) {
      bytes8 += n;
    } else if (need == US_STORE_U16) {
      bytes16 += 2 * n;
    } else if (hlp_SpecialKind(need) && !hlp_IsSpecial(f)) {
      tts_kx_log_OutPublic(log, caller, KX_USEXT_MSG_BAD_STORAGE, "%s%u", "feature", f);
    }
  }
  const auto special = [v](unsigned f) { return hlp_SpecialKind(v->au8FeatureNeed[f]); };
  // Four-byte arrays first, then two-byte, then single bytes: every array
  // starts aligned.
  const uint64_t units = n * upp * 4;
  const uint64_t w52 = special(US_F_PRESEL_W) ? n * presel * 4 : 0;
  const uint64_t w53 = special(US_F_TRANS_W1) ? n * trans * 4 : 0;
  const uint64_t w54 = special(US_F_TRANS_W2) ? n * trans * 4 : 0;
  const uint64_t f24 = special(US_F_SYL_TRANS) ? n * US_SYL_TRANS_VALUES * 2 : 0;
  const uint64_t f46 = special(US_F_SYL_CHUNK) ? n * US_SYL_CHUNK_BYTES : 0;
  const uint64_t f56 = special(US_F_FUZZY) ? n * presel : 0;
  // The sizes summed here and the take calls below must stay in step: a layer taken but not
  // counted would run past the block. With 10 positions, 2 units, one two-byte and one single-byte
  // layer the block has 80 + 20 + 10 = 110 bytes.
  const uint64_t total = units + w52 + w53 + w54 + f24 + bytes16 + bytes8 + f46 + f56;
  auto *block = static_cast<uint8_t *>(tts_kx_heap_Calloc(hlp_Heap(rsrc), 1, (size_t)total));
  if (block == nullptr) {
    tts_kx_log_OutPublic(log, caller, KX_USEXT_MSG_ALLOC, nullptr);
    return KX_USEXT_ERR_NO_MEMORY;
  }
  uint8_t *at = block;
  // A size of 0 gives a null pointer and does not move the cursor. Readers tell a missing layer by
  // that null.
  const auto take = [&at](uint64_t size) -> uint8_t * {
    uint8_t *p = size != 0 ? at : nullptr;
    at += size;
    return p;
  };
  ctx->ps32Units = reinterpret_cast<TAMR_S32 *>(take(units));
  ctx->ps32PreselWeights = reinterpret_cast<TAMR_S32 *>(take(w52));
  ctx->ps32TransWeights1 = reinterpret_cast<TAMR_S32 *>(take(w53));
  ctx->ps32TransWeights2 = reinterpret_cast<TAMR_S32 *>(take(w54));
  ctx->ps16SylTrans = reinterpret_cast<TAMR_S16 *>(take(f24));
  for (unsigned f = 0; f < US_FEATURE_COUNT; ++f)
    if (v->au8FeatureNeed[f] == US_STORE_U16) ctx->apu16Layers[f] = reinterpret_cast<TAMR_U16 *>(take(2 * n));
  for (unsigned f = 0; f < US_FEATURE_COUNT; ++f)
    if (v->au8FeatureNeed[f] == US_STORE_U8) ctx->apu8Layers[f] = take(n);
  ctx->pu8SylChunk = take(f46);
  ctx->pu8FuzzyTables = take(f56);
  for (uint64_t i = 0; i < n * upp; ++i) ctx->ps32Units[i] = US_UNIT_FREE;
  ctx->pvLayerBlock = block;
  ctx->s32Capacity = positions;
  ctx->u32PreselStride = presel;
  ctx->u32TransStride = trans;
  ctx->u32UnitsPerPhoneme = upp;
  const TAMR_ERROR e = tts_kx_usextract_allocateGenericFeatureLayers(rsrc, caller, ctx, positions);
  if (e != 0) tts_kx_usextract_freeLayers(rsrc, caller, ctx);
  return e;
}

TAMR_ERROR tts_kx_usextract_freeLayers(RsrcRecord *rsrc, const ModInfo *caller, UsFeatureContext *ctx) {
  if (ctx == nullptr) return 0;
  // The voice is read here to repeat the storage check of the allocation, so a voice set in the
  // context must still be alive when the layers are freed.
  if (ctx->pvLayerBlock != nullptr && ctx->pVoice != nullptr) {
    for (unsigned f = 0; f < US_FEATURE_COUNT; ++f)
      if (hlp_SpecialKind(ctx->pVoice->au8FeatureNeed[f]) && !hlp_IsSpecial(f))
        tts_kx_log_OutPublic(hlp_Log(rsrc), caller, KX_USEXT_MSG_BAD_STORAGE_FREE, "%s%u", "feature", f);
  }
  tts_kx_heap_Free(hlp_Heap(rsrc), ctx->pvLayerBlock);
  ctx->pvLayerBlock = nullptr;
  for (unsigned f = 0; f < US_FEATURE_COUNT; ++f) {
    ctx->apu8Layers[f] = nullptr;
    ctx->apu16Layers[f] = nullptr;
  }
  ctx->ps32Units = nullptr;
  ctx->ps32PreselWeights = ctx->ps32TransWeights1 = ctx->ps32TransWeights2 = nullptr;
  ctx->ps16SylTrans = nullptr;
  ctx->pu8SylChunk = ctx->pu8FuzzyTables = nullptr;
  ctx->s32Capacity = 0;
  tts_kx_usextract_freeGenericFeatureLayers(rsrc, caller, ctx);
  return 0;
}
