// Transcribing one word of the one-word component by its decision tree:
// the results mapped to the voice's symbols or run through the language's
// post-processing grammar ("dtpostproc"), the best one handed to the
// component's result strings, the others stored in LD_W_MULTIPHON.
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "platform/cstdlib.h"
#include "platform/utf8.h"

namespace {

// Takes one word from layer string 0 through its decision-tree lexicon and delivers the
// transcriptions. The word is cut and converted, looked up, and each result is then written over
// layer 0, either mapped through layer 2 or copied, and run through the grammar unless rich output
// is off. Layer 1 collects the variants for the word record meanwhile, so no other step may write
// to it. The layers belong to the component and can move when they grow, so their pointers are
// read again after each reserve.
constexpr TAMR_U32 kMaxWordBytes = 127;
// A tag is added behind an underscore, so the tag "x" selects "dtpostproc_x".
constexpr char kModule[] = "dtpostproc";
constexpr char kInvertedExclamation[] = "\xC2\xA1";  // stands for '~' while the grammar runs
constexpr char kVariantSeparator = '\x12';

TAMR_ERROR dtm_loc_NoMemory(const DTMainContext *ctx) {
  tts_kx_log_OutPublic(ctx->log, ctx->module, KX_DT_MSG_NO_MEMORY, nullptr);
  return KX_DT_ERR_NO_MEMORY;
}

TAMR_ERROR dtm_loc_Ooc(const DTMainContext *ctx, int code) {
  tts_kx_log_OutPublic(ctx->log, ctx->module, KX_DT_MSG_OBJECT_MODEL, nullptr);
  return tts_kx_dt_OocError(code);
}

// Grows layer string i to hold `needed` bytes.
TAMR_ERROR dtm_loc_Reserve(const DTMainContext *ctx, int i, uint64_t needed) {
  const DTLayer &l = ctx->layers[i];
  // A null string is allocated whatever its capacity says. Strings only grow here.
  if (*l.text != nullptr && *l.capacity >= needed) return 0;
  // If this fails, the old string and its capacity stay valid, because both are replaced only
  // afterwards.
  void *grown = tts_kx_heap_Realloc(ctx->heap, *l.text, (size_t)needed);
  if (grown == nullptr) return dtm_loc_NoMemory(ctx);
  *l.text = static_cast<char *>(grown);
  *l.capacity = needed;
  return 0;
}

// The source needs no terminator: n bytes are copied and a NUL is put behind them.
TAMR_ERROR dtm_loc_Assign(const DTMainContext *ctx, int i, const char *text, size_t n) {
  TAMR_ERROR e = dtm_loc_Reserve(ctx, i, (uint64_t)n + 1);
  if (e != 0) return e;
  tts_kx_cstdlib_memmove(*ctx->layers[i].text, text, n);
  (*ctx->layers[i].text)[n] = 0;
  return 0;
}

// Appends n bytes and one more byte (none when `extra` is 0).
TAMR_ERROR dtm_loc_Append(const DTMainContext *ctx, int i, const char *text, size_t n, char extra) {
  // A layer not yet allocated counts as an empty string.
  const size_t have = *ctx->layers[i].text != nullptr ? tts_kx_cstdlib_strlen(*ctx->layers[i].text) : 0;
  TAMR_ERROR e = dtm_loc_Reserve(ctx, i, (uint64_t)have + n + 2);
  if (e != 0) return e;
  char *s = *ctx->layers[i].text;
  tts_kx_cstdlib_memcpy(s + have, text, n);
  s[have + n] = extra;
  // With an extra byte the NUL goes behind it, otherwise onto the same place: "ab" plus "c" ends
  // at index 4 with a separator and at 3 without.
  s[have + n + (extra != 0 ? 1 : 0)] = 0;
  return 0;
}

// The word in layer 0 cut to 127 bytes, not inside a character, and
// converted in place to the depes code page.
TAMR_ERROR dtm_loc_PrepareWord(const DTMainContext *ctx) {
  char *word = *ctx->layers[0].text;
  // Later steps read layer 0 without a null test, so a missing word becomes an allocated empty
  // string.
  if (word == nullptr) return dtm_loc_Assign(ctx, 0, "", 0);
  TAMR_U32 length = (TAMR_U32)tts_kx_cstdlib_strlen(word);
  if (length > kMaxWordBytes) {
    // word[length] is the first byte dropped, and the cut moves back while that is a continuation
    // byte. A two-byte character at 126 and 127 is so dropped whole, leaving 126 bytes.
    length = kMaxWordBytes;
    while (length > 0 && ((unsigned char)word[length] & 0xC0) == 0x80) --length;
    word[length] = 0;
  }
  TAMR_U32 used = 0;
  // The output limit is the input length, so the conversion in place cannot run past the word. An
  // empty word skips it and leaves used at 0.
  TAMR_ERROR e = length == 0 ? 0 : tts_kx_utf8_Utf8ToDepes(word, length, nullptr, word, length, &used, nullptr);
  word[used] = 0;
  return e;
}

// Layer 0 from a result: mapped to the voice's symbols, or copied with
// every '~' written as the inverted exclamation mark the grammar leaves.
TAMR_ERROR dtm_loc_ResultText(const DTMainContext *ctx, const char *phon) {
  const size_t length = tts_kx_cstdlib_strlen(phon);
  if (ctx->mapTreePhones && !ctx->noRich && ctx->phonmap != nullptr) {
    // Allows two bytes for each input byte and a NUL, so 10 bytes get 21; the mapper is told at
    // most 65535.
    const uint64_t room = 2 * (uint64_t)length + 1;
    TAMR_ERROR e = dtm_loc_Reserve(ctx, 2, room);
    if (e != 0) return e;
    char *mapped = *ctx->layers[2].text;
    const TAMR_U16 size = room > 0xFFFF ? 0xFFFF : (TAMR_U16)room;
    // Emptied beforehand, so a mapper that writes nothing leaves an empty string; the last byte is
    // set to NUL afterwards in any case.
    mapped[0] = 0;
    ctx->phonmap->pfWzPToWzTtsSequence(ctx->hPhonmap, 1, phon, size, mapped, nullptr);
    mapped[size - 1] = 0;
    const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(mapped);
    // Measured first because the UTF-8 form can be longer than the mapped text.
    const TAMR_U32 utf8 = tts_kx_Utf8_DepesLengthInBytesUtf8(mapped, n);
    if ((e = dtm_loc_Reserve(ctx, 0, (uint64_t)utf8 + 1)) != 0) return e;
    TAMR_U32 out = 0;
    e = tts_kx_utf8_DepesToUtf8(*ctx->layers[2].text, n, nullptr, *ctx->layers[0].text, utf8, &out, nullptr);
    (*ctx->layers[0].text)[out] = 0;
    return e;
  }
  // Each '~' grows from one byte to two, so "a~b" needs 5 bytes with its NUL. Without rich output
  // no grammar follows and the text is copied unchanged.
  size_t tildes = 0;
  if (!ctx->noRich)
    for (const char *p = phon; *p != 0; ++p) tildes += *p == '~';
  TAMR_ERROR e = dtm_loc_Reserve(ctx, 0, (uint64_t)length + tildes + 1);
  if (e != 0) return e;
  char *out = *ctx->layers[0].text;
  for (const char *p = phon; *p != 0; ++p) {
    if (*p == '~' && !ctx->noRich) {
      *out++ = kInvertedExclamation[0];
      *out++ = kInvertedExclamation[1];
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
  return 0;
}

// The language's post-processing grammar over layer 0: the tag's module,
// else the plain one.
TAMR_ERROR dtm_loc_PostProcess(const DTMainContext *ctx, const char *tagName) {
  char module[sizeof kModule + 1 + 256];
  tts_kx_cstdlib_strcpy(module, kModule);
  if (tagName != nullptr && tagName[0] != 0 && tts_kx_cstdlib_strcmp(tagName, "normal") != 0) {
    size_t at = sizeof kModule - 1;
    module[at++] = '_';
    // Stops in time for the NUL, so a tag longer than 256 bytes is cut.
    for (const char *t = tagName; *t != 0 && at + 1 < sizeof module; ++t) module[at++] = *t;
    module[at] = 0;
  }
  char *text = *ctx->layers[0].text;
  tts_kx_log_OutText(ctx->log, ctx->module, 5, 0, "%s L1: %s", module, text);
  TAMR_ERROR e = ctx->depes->pfSetLayerUtf8(ctx->hDepes, 0, text, (TAMR_U32)tts_kx_cstdlib_strlen(text));
  if (e != 0) return e;
  e = ctx->depes->pfExecModule(ctx->hDepes, module);
  // If the tag's own module fails, the plain one runs and its result replaces the error.
  if (e != 0 && tts_kx_cstdlib_strcmp(module, kModule) != 0) e = ctx->depes->pfExecModule(ctx->hDepes, kModule);
  if (e != 0) return e;
  char *layer = nullptr;
  TAMR_S16 bytes = 0;
  if ((e = ctx->depes->pfGetLayerUtf8(ctx->hDepes, 0, &layer, &bytes)) != 0) return e;
  // A count of zero or less gives an empty string.
  if ((e = dtm_loc_Assign(ctx, 0, layer, bytes > 0 ? (size_t)bytes : 0)) != 0) return e;
  text = *ctx->layers[0].text;
  tts_kx_log_OutText(ctx->log, ctx->module, 5, 0, "%s O1: %s", module, text);
  // Two bytes shrink to one, so the writing position never overtakes the reading one and the text
  // can be rewritten in place.
  char *out = text;
  for (const char *p = text; *p != 0;) {
    if (p[0] == kInvertedExclamation[0] && p[1] == kInvertedExclamation[1]) {
      *out++ = '~';
      p += 2;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
  tts_kx_log_OutText(ctx->log, ctx->module, 5, 0, "%s O1: %s", module, text);
  return 0;
}

// The value of LD_W_MULTIPHON the word already has, followed by 0x12, in
// layer 1 (which stays empty without one).
TAMR_ERROR dtm_loc_EarlierVariants(const DTMainContext *ctx, TAMR_U16 wordId, KX_HSAFE hDb) {
  TAMR_U16 isSet = 0;
  // A failing enquiry is treated like a field that is not set.
  if (ctx->lingdb->LD_enquireField(hDb, wordId, LD_W_MULTIPHON, &isSet) != 0 || isSet == 0) return 0;
  void *data = nullptr;
  TAMR_U16 count = 0;
  TAMR_ERROR e = ctx->lingdb->LD_readDirectField(hDb, wordId, LD_W_MULTIPHON, &data, &count);
  if (e != 0 || data == nullptr || count == 0) return e;
  const char *value = static_cast<const char *>(data);
  // The stored count can include the terminator, as it does for values written by tts_kx_dt_Main,
  // so the text ends at the first NUL.
  size_t n = 0;
  while (n < count && value[n] != 0) ++n;
  return dtm_loc_Append(ctx, 1, value, n, kVariantSeparator);
}

}  // namespace

TAMR_ERROR tts_kx_dt_Main(const DTMainContext *ctx, TAMR_U16 wordId, KX_HSAFE hDb, LexDT *lexicon,
                          const char *tagName) {
  // Variants are appended to layer 1, so whatever a former word left there must go first.
  TAMR_ERROR e = dtm_loc_Assign(ctx, 1, "", 0);
  if (e == 0) e = dtm_loc_PrepareWord(ctx);
  if (e != 0) return e;

  Transcription word;
  PtrQueue queue;
  int code = tts_kx_Transcription_Con(&word, ctx->allocator, *ctx->layers[0].text,
                                      tts_kx_cstdlib_strlen(*ctx->layers[0].text), KX_TRANS_ORTHOGRAPHIC, 1);
  if (code != KX_OOC_OK) {
    tts_kx_Transcription_Des(&word);
    return dtm_loc_Ooc(ctx, code);
  }
  code = tts_kx_PtrQueue_Con(&queue, ctx->allocator, 5, 5);
  if (code != KX_OOC_OK) {
    tts_kx_PtrQueue_Des(&queue);
    tts_kx_Transcription_Des(&word);
    return dtm_loc_Ooc(ctx, code);
  }

  code = tts_kx__LexDT_FindWord(lexicon, &word, &queue);
  // Looked at whatever the find returned, so the log shows the bound even when the find failed.
  if (lexicon->search != nullptr && lexicon->search->bounded != 0)
    tts_kx_log_OutText(ctx->log, ctx->module, 4, 0, "DT: hypothesis bound reached, the best so far goes on alone");
  if (code == KX_DT_UNKNOWN_GRAPHEME) {
    tts_kx_log_OutPublic(ctx->log, ctx->module, KX_DT_MSG_UNKNOWN_GRAPHEME, nullptr);
    // Passed on as the bare object-model code, so the caller can tell it from the failures of the
    // 157 range.
    e = KX_DT_UNKNOWN_GRAPHEME;
  } else if (code != KX_OOC_OK) {
    e = dtm_loc_Ooc(ctx, code);
  }

  TAMR_U32 processed = 0;
  // Without results or a word record the field is neither read nor written.
  if (code == KX_OOC_OK && !tts_kx_PtrQueue_IsEmpty(&queue) && wordId != 0)
    e = dtm_loc_EarlierVariants(ctx, wordId, hDb);
  while (e == 0 && !tts_kx_PtrQueue_IsEmpty(&queue)) {
    // The record stays at the head of the queue until it is dealt with, so after a failure the
    // loop at the end still finds and frees it.
    auto *t = static_cast<Transcription *>(tts_kx_PtrQueue_Item(&queue));
    const char *phon = t->string != nullptr ? t->string : "";
    tts_kx_log_OutText(ctx->log, ctx->module, 5, 0, "DT: %s", phon);
    e = dtm_loc_ResultText(ctx, phon);
    if (e == 0 && !ctx->noRich) e = dtm_loc_PostProcess(ctx, tagName);
    if (e == 0) {
      const char *text = *ctx->layers[0].text;
      // With results A, B and C and no earlier value, A goes to appendPhon and layer 1 becomes B,
      // 0x12, C, 0x12. Without a word record B and C are processed but not kept.
      if (processed == 0)
        e = ctx->appendPhon(ctx->owner, text, "*", "*", 0, wordId == 0 ? 1 : 0);
      else if (wordId != 0)
        e = dtm_loc_Append(ctx, 1, text, tts_kx_cstdlib_strlen(text), kVariantSeparator);
    }
    if (e != 0) break;
    tts_kx_PtrQueue_Remove(&queue);
    tts_kx_PDELETE_Transcription(ctx->allocator, t);
    ++processed;
  }
  if (e == 0 && wordId != 0 && processed != 0) {
    // Also added when there was a single result, in which case the field holds just this mark
    // behind any earlier value.
    e = dtm_loc_Append(ctx, 1, ";_", 2, 0);
    if (e == 0) {
      char *variants = *ctx->layers[1].text;
      size_t n = tts_kx_cstdlib_strlen(variants);
      if (n > 0xFFFE) variants[n = 0xFFFE] = 0;  // the field counts in 16 bits
      e = ctx->lingdb->LD_writeField(hDb, wordId, LD_W_MULTIPHON, (TAMR_U16)(n + 1), variants, nullptr);
    }
  }

  // Finds records only after a failure, including those queued by a find that failed half way.
  while (!tts_kx_PtrQueue_IsEmpty(&queue)) {
    tts_kx_PDELETE_Transcription(ctx->allocator, static_cast<Transcription *>(tts_kx_PtrQueue_Item(&queue)));
    tts_kx_PtrQueue_Remove(&queue);
  }
  code = tts_kx_PtrQueue_Des(&queue);
  const int wordCode = tts_kx_Transcription_Des(&word);
  if (code == KX_OOC_OK) code = wordCode;
  // Trouble while cleaning up is reported only when nothing failed before it.
  if (code != KX_OOC_OK && e == 0) e = dtm_loc_Ooc(ctx, code);
  return e;
}
