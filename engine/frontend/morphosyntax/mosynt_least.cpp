// The word analysis that stands in for the parts of the
// morpho-syntax not built yet.
#include "frontend/morphosyntax/mosynt_least.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

// Prepares the caller's work area for another word by making its strings empty; a null work area
// is ignored.
void tts_kx_mosynt_ResetMosyntWS(MosyntContext *, MosyntWS *ws) {
  if (ws == nullptr) return;
  for (int i = 0; i < 5; ++i) {
    // Just the first byte is cleared, which is enough for an empty string; the remaining bytes
    // keep old text. Index 2 is left out, so its string survives the reset.
    if (i != 2) ws->text[i][0] = 0;
  }
  tts_kx_cstdlib_memset(ws->tail, 0, sizeof ws->tail);
}

// Must come before tts_kx_mosynt_WordAnalysis, which takes its readings from the table fetched
// here. The knowledge arguments are not used.
TAMR_ERROR tts_kx_mosynt_StartWordAnalysis(MosyntContext *context, const KbSymTab *, const KbLex *, const KbLex *,
                                           const KbLex *, const WGram *, const FstSeqs *,
                                           MosyntWordAnaDesc *analysis) {
  if (analysis == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *analysis = MosyntWordAnaDesc{};
  // The table is borrowed from the context and must outlive the analysis. With a null context it
  // stays null, and the analysis then finds nothing.
  if (context != nullptr) analysis->table = static_cast<const MosyntLeastReadings *>(context->pReserved[0]);
  return 0;
}

// The word and the options have no influence on the result. The count is stored in the desc, where
// the skip and get calls use it as their limit, so this call has to precede them.
TAMR_ERROR tts_kx_mosynt_WordAnalysis(MosyntContext *, MosyntWordAnaDesc *analysis, const char *, TAMR_U32,
                                      TAMR_U32, TAMR_U32, TAMR_U32 *found, TAMR_S32 *bestScore) {
  TAMR_U32 n = 0;
  TAMR_S32 best = 0;
  if (analysis != nullptr) {
    const MosyntLeastReadings *t = analysis->table;
    // A table without items counts as empty even if its count is not 0, so the later calls do not
    // index a null array.
    n = t != nullptr && t->items != nullptr ? t->count : 0;
    for (TAMR_U32 i = 0; i < n; ++i)
      if (i == 0 || t->items[i].score < best) best = t->items[i].score;
    analysis->readings = n;
    // Rewinding lets a desc be used for several words; each analysis hands out its readings from
    // the first one again.
    analysis->cursor = 0;
  }
  if (found != nullptr) *found = n;
  if (bestScore != nullptr) *bestScore = best;
  return 0;
}

// Moves the cursor to the reading with the smallest score. The next tts_kx_mosynt_GetReading
// returns that one and then those behind it in table order; the readings before it are passed
// over.
TAMR_ERROR tts_kx_mosynt_SkipToFirstOptimalReading(MosyntContext *, MosyntWordAnaDesc *analysis) {
  if (analysis == nullptr) return 0;
  analysis->cursor = 0;
  const MosyntLeastReadings *t = analysis->table;
  if (t == nullptr || analysis->readings == 0) return 0;
  TAMR_U32 best = 0;
  // The strict comparison keeps the earliest of equal scores: 5, 3, 3 leaves the cursor at 1, not
  // 2.
  for (TAMR_U32 i = 1; i < analysis->readings; ++i)
    if (t->items[i].score < t->items[best].score) best = i;
  analysis->cursor = best;
  return 0;
}

namespace {
// Cuts the text to size - 1 bytes and terminates it; null text gives an empty string, and a
// missing buffer is skipped.
void hlp_Copy(char *out, TAMR_U32 size, const char *text) {
  if (out == nullptr || size == 0) return;
  const size_t n = text != nullptr ? tts_kx_cstdlib_strlen(text) : 0;
  const size_t m = n < size - 1 ? n : size - 1;
  if (m > 0) tts_kx_cstdlib_memcpy(out, text, m);
  out[m] = 0;
}
}  // namespace

// Hands out one reading per call and advances the cursor. Past the last reading it still returns 0
// as its error code, so a caller's loop has to end on *returned.
TAMR_ERROR tts_kx_mosynt_GetReading(MosyntContext *, MosyntWordAnaDesc *analysis, TAMR_U32 wrap, TAMR_U32 *returned,
                                    char *morph, TAMR_U32 morphSize, char *phon, TAMR_U32 phonSize,
                                    TAMR_S32 *score) {
  // The outputs are set to their empty values before the checks, so they are defined on the path
  // without a reading as well.
  if (returned != nullptr) *returned = 0;
  hlp_Copy(morph, morphSize, "");
  hlp_Copy(phon, phonSize, "");
  if (score != nullptr) *score = 0;
  if (analysis == nullptr || analysis->table == nullptr || analysis->cursor >= analysis->readings) return 0;
  const MosyntLeastReading &r = analysis->table->items[analysis->cursor++];
  hlp_Copy(morph, morphSize, r.morph);
  // With wrap the transcription is put between two three-byte marks. A buffer of 7 bytes or less
  // gets the plain text instead.
  if (wrap && phon != nullptr && phonSize > 7) {
    // Six bytes are held back for the two marks: with phonSize 8 the copy keeps one character, and
    // 3 + 1 + 3 and the terminator fill the buffer exactly.
    hlp_Copy(phon, phonSize - 6, r.phon);
    char *end = phon + tts_kx_cstdlib_strlen(phon);
    // The ranges overlap, hence memmove. The + 1 carries the terminator along, which the strcat
    // below needs to find the end.
    tts_kx_cstdlib_memmove(phon + 3, phon, (size_t)(end - phon) + 1);
    tts_kx_cstdlib_memcpy(phon, "\xE2\x97\x84", 3);
    tts_kx_cstdlib_strcat(phon, "\xE2\x97\x84");
  } else {
    hlp_Copy(phon, phonSize, r.phon);
  }
  if (returned != nullptr) *returned = 1;
  if (score != nullptr) *score = r.score;
  return 0;
}

TAMR_ERROR tts_kx_mosynt_FinishWordAnalysis(MosyntContext *, MosyntWordAnaDesc *analysis) {
  if (analysis != nullptr) *analysis = MosyntWordAnaDesc{};
  return 0;
}

TAMR_ERROR tts_kx_mosynt_WZPlusMapping(MosyntContext *, const KbSymTab *, const FstSeqs *, const char *input,
                                       char *output, TAMR_U32 size) {
  if (input == nullptr || output == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  constexpr const char kMapped[] = "[KLOV]";
  // The array size includes the terminator, so 1 is taken off to compare and skip the six visible
  // characters.
  if (tts_kx_cstdlib_strncmp(input, kMapped, sizeof kMapped - 1) == 0) input += sizeof kMapped - 1;
  const size_t n = tts_kx_cstdlib_strlen(input);
  const size_t m = n < size - 1 ? n : size - 1;
  // When input and output are the same buffer, the text behind the prefix moves down over itself:
  // "[KLOV]ab" becomes "ab". A memcpy would not be allowed for that.
  tts_kx_cstdlib_memmove(output, input, m);
  output[m] = 0;
  return 0;
}

TAMR_ERROR tts_kx_mosynt_NumPOSListToPOSList(MosyntContext *, KbSymTab *symtab, const char *ids, char *output,
                                             TAMR_U32 size) {
  if (ids == nullptr || output == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  // The appends below need a terminated string to start from. The list and the output must be
  // different buffers, because this write would empty the list.
  output[0] = 0;
  for (const char *p = ids; *p != 0;) {
    const char *stop = tts_kx_cstdlib_strchr(p, '\\');
    const size_t n = stop != nullptr ? (size_t)(stop - p) : tts_kx_cstdlib_strlen(p);
    char id[16];
    const size_t m = n < sizeof id - 1 ? n : sizeof id - 1;
    tts_kx_cstdlib_memcpy(id, p, m);
    id[m] = 0;
    // An item cut to 15 characters must not be looked up as a number, since its value would be
    // that of the shortened text. An empty item is not numeric either.
    bool numeric = m == n && m > 0;
    TAMR_U32 value = 0;
    for (size_t i = 0; i < m && numeric; ++i) {
      // The limit is tested before the multiplication, so value stays at 999999999 or below and
      // fits the signed argument of the lookup. A tenth significant digit makes the item
      // non-numeric, and it is then copied as text.
      numeric = tts_kx_cstdlib_isdigit((unsigned char)id[i]) != 0 && value < 100000000u;
      value = value * 10 + (TAMR_U32)(id[i] - '0');
    }
    char name[KX_KBSYMTAB_NAME + 1];
    tts_kx_auxil_strlcpy(name, id, sizeof name);
    if (numeric && symtab != nullptr) {
      tts_kx_kbsymtab_ConsSymString(symtab, (TAMR_S32)value, name, sizeof name);
      // An empty name means the lookup gave nothing, so the id text is put back in its place.
      if (name[0] == 0) tts_kx_auxil_strlcpy(name, id, sizeof name);
    }
    // The separator goes before each item but the first. An empty item in the middle thus keeps
    // both its backslashes, while a single backslash at the end of the list is dropped.
    if (p != ids) tts_kx_auxil_strlcat(output, "\\", size);
    if (m == n) {
      tts_kx_auxil_strlcat(output, name, size);
    } else {
      // An overlong item is copied as it stands, within the size.
      const size_t have = tts_kx_cstdlib_strlen(output);
      const size_t room = size - 1 - have;
      const size_t k = n < room ? n : room;
      tts_kx_cstdlib_memcpy(output + have, p, k);
      output[have + k] = 0;
    }
    if (stop == nullptr) break;
    p = stop + 1;
  }
  return 0;
}
