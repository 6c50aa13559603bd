// Word analysis, W&Z+ mapping and the numeric constituent lists of the
// morpho-syntax entry points (see mosynt.h).
#include "frontend/morphosyntax/mosynt.h"

#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntwordana.h"
#include "frontend/morphosyntax/mosyntwordpho.h"
#include "platform/cstdlib.h"
#include "platform/utf8.h"

namespace {

// Runs the analysis of single words over a caller-owned descriptor and hands out the readings one
// at a time; two further functions map a phonemic string and turn numeric constituent ids into
// names without a descriptor. StartWordAnalysis fills the descriptor, WordAnalysis parses a word
// and sets the cursor to its first reading, and SkipToFirstOptimalReading may move it on to the
// cheapest. GetReading returns the reading at the cursor and advances; FinishWordAnalysis releases
// the list. Transducer sequence 0 goes into the parse, sequence 1 into the phonemic string and the
// mapping.
constexpr TAMR_U32 kWordBytes = 5000;
constexpr const char kWrapMark[] = "\xE2\x97\x84";
// sizeof counts the terminator, hence the - 1. The mark is 3 bytes long, so a wrapped string needs
// 6 bytes for its two marks.
constexpr TAMR_U32 kWrapMarkLen = sizeof kWrapMark - 1;
constexpr const char kVoc[] = "{VOC}";
constexpr TAMR_U32 kVocLen = sizeof kVoc - 1;

// Copies at most size - 1 bytes of `text`; overlapping is allowed.
void hlp_Copy(char *out, TAMR_U32 size, const char *text) {
  if (out == nullptr || size == 0) return;
  const size_t n = text != nullptr ? tts_kx_cstdlib_strlen(text) : 0;
  // One byte is kept for the terminator: with size 5, "abcdef" is copied as "abcd".
  const size_t m = n < size - 1 ? n : size - 1;
  if (m > 0) tts_kx_cstdlib_memmove(out, text, m);
  out[m] = 0;
}

// The transducers of one sequence (at most 10).
TAMR_ERROR hlp_CastFSTSeq(const FstSeq *seq, TAMR_S32 count, MosyntFstList *list) {
  *list = MosyntFstList{};
  if (seq == nullptr) return 0;
  // Transducers beyond the maximum are ignored. The count is set before the loop, so after an
  // error the list holds entries that were not fetched and must not be used.
  list->count = count < KX_TRANS_MAX_FSTS ? count : KX_TRANS_MAX_FSTS;
  TAMR_ERROR e = 0;
  for (TAMR_S32 i = 0; e == 0 && i < list->count; ++i) e = tts_kx_fst_getFST(seq, i, &list->fsts[i]);
  return e;
}

// The outputs are cleared first, so a null `set` gives an empty sequence and success, which
// hlp_CastFSTSeq turns into an empty list.
TAMR_ERROR hlp_FetchSeq(const FstSeqs *set, TAMR_S32 key, const FstSeq **seq, TAMR_S32 *count) {
  *seq = nullptr;
  *count = 0;
  if (set == nullptr) return 0;
  return tts_kx_fst_getFSTSeq(set, key, seq, count);
}

// The lower-cased word, characters that would pass 4999 bytes dropped.
// Invalid sequences are dropped too (ToLower gives nothing for them).
void hlp_LowerWord(const char *word, char *out) {
  TAMR_U32 used = 0;
  out[0] = 0;
  for (TAMR_U32 pos = 0; word[pos] != 0;) {
    TAMR_U32 len = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength((unsigned char)word[pos]);
    // An unusable length is treated as one byte, so that the loop moves on past a bad lead byte.
    if (len < 1 || len > 4) len = 1;
    // Counts the bytes really there and stops at the terminator, so a character cut off at the end
    // of the word is not read past it.
    TAMR_U32 have = 1;
    while (have < len && word[pos + have] != 0) ++have;
    // Zero-filled, so it reads as an empty string when the character is incomplete and ToLower is
    // not called.
    char lower[8] = {};
    if (have == len) tts_kx_utf8_ToLower(word, pos, lower);
    const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(lower);
    // A character goes in whole or not at all, and the loop runs on: with 4998 bytes used, a
    // two-byte character is dropped but a one-byte character after it still fits.
    if (used + n <= kWordBytes - 1) {
      tts_kx_cstdlib_memcpy(out + used, lower, n);
      used += n;
      out[used] = 0;
    }
    pos += have;
  }
}

}  // namespace

void tts_kx_mosynt_ResetMosyntWS(MosyntContext *, MosyntWS *ws) {
  if (ws == nullptr) return;
  // Emptying a string takes just its first byte; the rest of each 5000-byte area keeps its old
  // contents.
  for (auto &text : ws->text) text[0] = 0;
  tts_kx_cstdlib_memset(ws->tail, 0, sizeof ws->tail);
}

// Stores the knowledge bases as plain pointers, so they must outlive the descriptor's use. `items`
// is set to null without being released, so a descriptor that still holds a reading list has to be
// finished before it is started again.
TAMR_ERROR tts_kx_mosynt_StartWordAnalysis(MosyntContext *, KbSymTab *symtab, const KbLex *fullLex,
                                           const KbLex *morphLex, const KbLex *subLex, const WGram *wgram,
                                           const FstSeqs *fst, MosyntWordAnaDesc *desc) {
  if (desc == nullptr) return 0;
  desc->symtab = symtab;
  desc->fullCount = 1;
  desc->full = fullLex;
  desc->morphCount = 1;
  desc->morph = morphLex;
  desc->sub = subLex;
  desc->wgram = wgram;
  desc->items = nullptr;
  desc->cursor = nullptr;
  // An empty `cacheIn` means that nothing is cached; GetReading tests for that.
  desc->cacheIn[0] = 0;
  desc->cacheOut[0] = 0;
  TAMR_ERROR e = hlp_FetchSeq(fst, 0, &desc->seq0, &desc->seq0Count);
  if (e == 0) e = hlp_FetchSeq(fst, 1, &desc->seq1, &desc->seq1Count);
  return e;
}

TAMR_ERROR tts_kx_mosynt_WordAnalysis(MosyntContext *context, MosyntWordAnaDesc *desc, const char *word,
                                      TAMR_U32 fullForm, TAMR_U32 morphSeq, TAMR_U32 subSeq, TAMR_U32 *found,
                                      TAMR_S32 *lowestCost) {
  if (found != nullptr) *found = 0;
  if (lowestCost != nullptr) *lowestCost = 0;
  if (desc == nullptr) return 0;
  // The readings of the previous word are released here, so pointers into them end with this call,
  // even if the new word is null or not found.
  tts_kx_mosyntdata_DisposeItemList(context, &desc->items);
  desc->cursor = nullptr;
  if (word == nullptr || desc->symtab == nullptr || desc->wgram == nullptr) return 0;
  void *block = nullptr;
  TAMR_ERROR e = tts_kx_mosyntpal_ALLOCATE(context, &block, kWordBytes);
  if (e != 0) return e;
  char *lower = static_cast<char *>(block);
  hlp_LowerWord(word, lower);
  MosyntFstList list;
  e = hlp_CastFSTSeq(desc->seq0, desc->seq0Count, &list);
  // The parser takes arrays of lexicons; a null lexicon is passed with a count of 0.
  const KbLex *full[1] = {desc->full}, *morph[1] = {desc->morph};
  uint8_t any = 0;
  if (e == 0)
    e = tts_kx_mosyntwordana_ParseWord(context, 0, desc->symtab, desc->full != nullptr ? 1 : 0, full,
                                       desc->morph != nullptr ? 1 : 0, morph, desc->sub, list.count, list.fsts,
                                       desc->wgram, 0, lower, (TAMR_S32)tts_kx_cstdlib_strlen(lower),
                                       (uint8_t)(fullForm != 0), (uint8_t)(morphSeq != 0), (uint8_t)(subSeq != 0),
                                       &any, &desc->items);
  // Released before the error is looked at, so a failed transducer fetch or parse gives the buffer
  // back too.
  tts_kx_mosyntpal_DEALLOCATE(context, &block, kWordBytes);
  if (e != 0) return e;
  OutItem *first = desc->items;
  // Only the first item is used, and it must be of kind 0 with readings. In the other cases the
  // cursor stays null and GetReading reports that there is none.
  if (any == 0 || first == nullptr || first->kind != 0 || first->readings == nullptr) return 0;
  if (found != nullptr) *found = 1;
  desc->cursor = first->readings;
  // The readings are not taken to be sorted by cost, so the whole list is searched; the cursor
  // stays on the first.
  TAMR_S32 best = first->readings->cost;
  for (const Reading *r = first->readings; r != nullptr; r = r->next)
    if (r->cost < best) best = r->cost;
  if (lowestCost != nullptr) *lowestCost = best;
  return 0;
}

// The strict comparison keeps the earliest of equal readings: with costs 7, 3, 5, 3 the cursor
// moves to the second. Readings passed over are not handed out any more, since the cursor only
// runs forward.
TAMR_ERROR tts_kx_mosynt_SkipToFirstOptimalReading(MosyntContext *, MosyntWordAnaDesc *desc) {
  if (desc == nullptr || desc->cursor == nullptr) return 0;
  Reading *best = desc->cursor;
  for (Reading *r = best->next; r != nullptr; r = r->next)
    if (r->cost < best->cost) best = r;
  desc->cursor = best;
  return 0;
}

// Fills whichever outputs are given and moves the cursor on by one. A null or zero-sized buffer
// also saves the work of computing its text.
TAMR_ERROR tts_kx_mosynt_GetReading(MosyntContext *context, MosyntWordAnaDesc *desc, TAMR_U32 wrap, TAMR_U32 *ok,
                                    char *cons, TAMR_U32 consSize, char *phon, TAMR_U32 phonSize, TAMR_S32 *cost) {
  if (ok != nullptr) *ok = 0;
  hlp_Copy(cons, consSize, "");
  hlp_Copy(phon, phonSize, "");
  if (cost != nullptr) *cost = 0;
  if (desc == nullptr || desc->cursor == nullptr) return 0;
  const Reading *reading = desc->cursor;
  if (ok != nullptr) *ok = 1;
  TAMR_ERROR e = 0;
  if (cons != nullptr && consSize > 0) {
    TAMR_S32 position = 0;
    e = tts_kx_mosyntkbsymtab_AppDecomprConsToString(context, desc->symtab, reading->consFeat, cons,
                                                     (TAMR_S32)consSize, &position);
  }
  if (e == 0 && phon != nullptr && phonSize > 0) {
    MosyntFstList list;
    e = hlp_CastFSTSeq(desc->seq1, desc->seq1Count, &list);
    if (e == 0)
      e = tts_kx_mosyntwordpho_ReadingToPhonString(context, 0, desc->symtab, reading, phon, (TAMR_S32)phonSize);
    // The cache holds one pair, the phonemic string before and after the rules. It outlasts
    // WordAnalysis, so it can serve the next word as well. The test for an empty `cacheIn` keeps
    // an empty string from matching an unused cache.
    if (e == 0 && tts_kx_cstdlib_strcmp(phon, desc->cacheIn) == 0 && desc->cacheIn[0] != 0) {
      hlp_Copy(phon, phonSize, desc->cacheOut);
    } else if (e == 0) {
      const bool cacheable = tts_kx_cstdlib_strlen(phon) < KX_MOSYNT_PHON_CACHE;
      // The key has to be saved now, because the next call replaces `phon` with its result.
      if (cacheable) hlp_Copy(desc->cacheIn, KX_MOSYNT_PHON_CACHE, phon);
      e = tts_kx_mosyntwordpho_TreatSingleReadingString(context, 0, desc->symtab, &list, reading, phon,
                                                        (TAMR_S32)phonSize);
      if (cacheable) {
        if (e == 0 && tts_kx_cstdlib_strlen(phon) < KX_MOSYNT_PHON_CACHE) {
          hlp_Copy(desc->cacheOut, KX_MOSYNT_PHON_CACHE, phon);
        } else {
          desc->cacheIn[0] = 0;  // the result is not cached: the next call computes it again
        }
      }
    }
    // Two marks and the terminator take 7 bytes; a smaller buffer keeps the string without marks.
    if (e == 0 && wrap != 0 && phonSize >= 2 * kWrapMarkLen + 1) {
      TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(phon);
      // With a phonSize of 10 there is room for 3 bytes: "abcdef" is cut to "abc" and, with the
      // marks and the terminator, fills the buffer exactly.
      const TAMR_U32 room = phonSize - 1 - 2 * kWrapMarkLen;
      if (n > room) n = room;
      // The string is shifted before the opening mark is written, which would otherwise overwrite
      // its first 3 bytes.
      tts_kx_cstdlib_memmove(phon + kWrapMarkLen, phon, n);
      tts_kx_cstdlib_memcpy(phon, kWrapMark, kWrapMarkLen);
      tts_kx_cstdlib_memcpy(phon + kWrapMarkLen + n, kWrapMark, kWrapMarkLen);
      phon[2 * kWrapMarkLen + n] = 0;
    }
  }
  if (cost != nullptr) *cost = reading->cost;
  // The cursor advances even when a step above failed, so a repeated call does not return the same
  // reading.
  desc->cursor = reading->next;
  return e;
}

// Releases the reading list and nothing else; the lexicons, grammar and transducer sequences are
// borrowed.
TAMR_ERROR tts_kx_mosynt_FinishWordAnalysis(MosyntContext *context, MosyntWordAnaDesc *desc) {
  if (desc == nullptr) return 0;
  tts_kx_mosyntdata_DisposeItemList(context, &desc->items);
  desc->cursor = nullptr;
  desc->cacheIn[0] = 0;
  desc->cacheOut[0] = 0;
  return 0;
}

TAMR_ERROR tts_kx_mosynt_WZPlusMapping(MosyntContext *context, KbSymTab *symtab, const FstSeqs *fst,
                                       const char *input, char *output, TAMR_U32 size) {
  if (output == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  if (input == nullptr) input = "";
  constexpr const char kMapped[] = "[KLOV]";
  constexpr size_t kMappedLen = sizeof kMapped - 1;
  if (tts_kx_cstdlib_strncmp(input, kMapped, kMappedLen) == 0) {
    hlp_Copy(output, size, input + kMappedLen);
    return 0;
  }
  // The mapping runs on the text with "{VOC}" in front, so those 5 bytes come out of the buffer:
  // with size 12, at most 6 bytes of input are kept. The input is moved first, because it may
  // overlap the output and the mark would overwrite it.
  if (kVocLen < size) {
    size_t n = tts_kx_cstdlib_strlen(input);
    if (n > size - 1 - kVocLen) n = size - 1 - kVocLen;
    tts_kx_cstdlib_memmove(output + kVocLen, input, n);
    tts_kx_cstdlib_memcpy(output, kVoc, kVocLen);
    output[kVocLen + n] = 0;
  } else {
    output[0] = 0;
  }
  const FstSeq *seq = nullptr;
  TAMR_S32 count = 0;
  MosyntFstList list;
  TAMR_ERROR e = hlp_FetchSeq(fst, 1, &seq, &count);
  if (e == 0) e = hlp_CastFSTSeq(seq, count, &list);
  // Without a symbol table the mapping is skipped, and the text comes back unmapped once the mark
  // has been removed.
  if (e == 0 && symtab != nullptr)
    e = tts_kx_mosyntwordpho_WZPlusMapping(context, 0, symtab, &list, output, (TAMR_S32)size);
  // Guarantees a terminator for the string calls below, whatever the mapping left in the buffer,
  // also after an error.
  output[size - 1] = 0;
  // The mark is removed only if it still stands at the front; the + 1 moves the terminator along.
  if (tts_kx_cstdlib_strncmp(output, kVoc, kVocLen) == 0)
    tts_kx_cstdlib_memmove(output, output + kVocLen, tts_kx_cstdlib_strlen(output + kVocLen) + 1);
  return e;
}

// Walks the ids one by one and appends each expanded name. If 12 is named "N:a:" and 7 is named
// "V", then "12\7" gives "N(a)\V()".
TAMR_ERROR tts_kx_mosynt_NumPOSListToPOSList(MosyntContext *context, KbSymTab *symtab, const char *ids,
                                             char *output, TAMR_U32 size) {
  if (output == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  output[0] = 0;
  if (ids == nullptr || ids[0] == 0) return 0;
  TAMR_S32 position = 0;
  for (const char *p = ids;;) {
    TAMR_S32 id = 0;
    // Once the id has reached 100000000 further digits are skipped, so it stays at 999999999 or
    // below and cannot overflow. An item without digits counts as id 0.
    for (; *p >= '0' && *p <= '9'; ++p)
      if (id < 100000000) id = id * 10 + (*p - '0');
    while (*p != 0 && *p != '\\') ++p;  // the rest of an item that is no number
    char name[KX_KBSYMTAB_NAME + 1] = {};
    TAMR_S32 n = 0;
    if (symtab != nullptr) {
      const TAMR_ERROR e =
          tts_kx_mosyntkbsymtab_AppDecomprConsToString(context, symtab, id, name, (TAMR_S32)sizeof name, &n);
      if (e != 0) return e;
    }
    // A name is copied whole or not at all, and the separator written before it stays in the
    // output.
    if (n > (TAMR_S32)size - 1 - position) break;  // full: the rest is dropped
    tts_kx_cstdlib_memcpy(output + position, name, (size_t)n);
    position += n;
    output[position] = 0;
    if (*p == '\\') {
      // The separator needs a byte of its own in front of the terminator.
      if (position >= (TAMR_S32)size - 1) break;
      output[position++] = '\\';
      output[position] = 0;
    }
    if (*p == 0) break;
    ++p;
  }
  return 0;
}
