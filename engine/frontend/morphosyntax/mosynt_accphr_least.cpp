// The accent phrasing that stands in for the one not built yet.
#include "frontend/morphosyntax/mosynt_accphr_least.h"

#include "frontend/morphosyntax/mosyntbase.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

namespace {

// One item of the trail: the parts joined, after a blank unless it is the first.
void hlp_Trail(const MosyntLeastAccPhrDesc *desc, const char *const *parts, TAMR_U32 count) {
  // Each item is appended as soon as its insert or phrasing call runs, so the trail shows the
  // order in which the sentence was entered.
  const MosyntLeastAccPhr *r = desc->results;
  // The trail is optional: without results, a buffer or a size the item is dropped, and the
  // calling methods still return 0.
  if (r == nullptr || r->trail == nullptr || r->trailSize == 0) return;
  // The write position is found again from the text at each call, so the buffer must hold a
  // terminated string before the first item. Starting a sentence does not empty it; a second
  // sentence under the same results is appended behind the first.
  TAMR_S32 pos = (TAMR_S32)tts_kx_cstdlib_strlen(r->trail);
  uint8_t ok = 1;
  // A word followed by a comma gives "w1-2:ab p2,": the blank comes before the second item because
  // pos is then 7, not 0.
  if (pos != 0) tts_kx_mosynt_App(r->trail, (TAMR_S32)r->trailSize, &pos, " ", &ok);
  for (TAMR_U32 i = 0; i < count; ++i) tts_kx_mosynt_App(r->trail, (TAMR_S32)r->trailSize, &pos, parts[i], &ok);
}

}  // namespace

// The desc is overwritten without a look at its old contents, so it may be uninitialised on entry.
// The handle, dictionary, symbol table and knowledge base are not used.
TAMR_ERROR tts_kx_mosyntleast_StartAccentPhrasing(MosyntContext *context, KX_HSAFE, const IFeDctLkp *, const KbSymTab *,
                                             const AccPhrKB *, MosyntLeastAccPhrDesc *desc) {
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *desc = MosyntLeastAccPhrDesc{};
  // The desc borrows this pointer, so the results must stay alive until the phrasing is finished.
  // A null context leaves it null, which the later methods treat as no results.
  if (context != nullptr) desc->results = static_cast<const MosyntLeastAccPhr *>(context->pReserved[1]);
  desc->started = 1;
  return 0;
}

// Nothing about the word is kept in the desc; its one effect is the trail item. The word id does
// not appear there.
TAMR_ERROR tts_kx_mosyntleast_InsertAccPhrTermWord(MosyntContext *, MosyntLeastAccPhrDesc *desc, TAMR_U32 index,
                                              TAMR_U32 endIndex, TAMR_U16, const char *phon) {
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  // Twelve bytes hold the ten digits of the largest 32-bit number, 4294967295, and the terminator.
  char a[12], b[12];
  tts_kx_mosyntpal_CardToString(index, 0, a, sizeof a);
  tts_kx_mosyntpal_CardToString(endIndex, 0, b, sizeof b);
  // A null transcription is written as an empty one: index 3 and end 5 give "w3-5:".
  const char *const parts[] = {"w", a, "-", b, ":", phon != nullptr ? phon : ""};
  hlp_Trail(desc, parts, 6);
  return 0;
}

TAMR_U32 tts_kx_mosyntleast_IsPunctChar(MosyntContext *, const MosyntLeastAccPhrDesc *, char character) {
  // The zero test has to come first, since strchr also finds the terminator of the list and would
  // report character 0 as punctuation.
  return character != 0 && tts_kx_cstdlib_strchr(",.;:!?", character) != nullptr ? 1 : 0;
}

TAMR_ERROR tts_kx_mosyntleast_InsertAccPhrPunct(MosyntContext *context, MosyntLeastAccPhrDesc *desc, TAMR_U32 index,
                                           char character) {
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  // Other characters are passed over with success, so a caller may offer characters without asking
  // tts_kx_mosyntleast_IsPunctChar first.
  if (tts_kx_mosyntleast_IsPunctChar(context, desc, character) == 0) return 0;
  char a[12], c[2] = {character, 0};
  tts_kx_mosyntpal_CardToString(index, 0, a, sizeof a);
  // The character is wrapped in a two-byte string because the trail is built from strings; a comma
  // at index 4 gives "p4,".
  const char *const parts[] = {"p", a, c};
  hlp_Trail(desc, parts, 3);
  return 0;
}

// No phrasing is computed from the words entered: the two getters read the hung results directly
// and do not test whether this call was made.
TAMR_ERROR tts_kx_mosyntleast_DoAccentPhrasing(MosyntContext *, MosyntLeastAccPhrDesc *desc, const char *syntax) {
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  desc->phrased = 1;
  const char *const parts[] = {"do:", syntax != nullptr ? syntax : ""};
  hlp_Trail(desc, parts, 2);
  return 0;
}

TAMR_ERROR tts_kx_mosyntleast_GetWordProminence(MosyntContext *, const MosyntLeastAccPhrDesc *desc, TAMR_U32 index,
                                           TAMR_U32 *prominence) {
  if (desc == nullptr || prominence == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *prominence = 0;
  const MosyntLeastAccPhr *r = desc->results;
  // The search does not stop at a hit, so with two entries for one index the later one wins. Null
  // results end the loop before its first round, which leaves prominence 0.
  for (TAMR_U32 i = 0; r != nullptr && i < r->prominenceCount; ++i) {
    if (r->prominences[i].index == index) *prominence = r->prominences[i].prominence;
  }
  return 0;
}

TAMR_ERROR tts_kx_mosyntleast_GetPhraseInfo(MosyntContext *, const MosyntLeastAccPhrDesc *desc, TAMR_U32 index,
                                       TAMR_U32 *strength, char *type, TAMR_U32 size) {
  // A size of 0 is refused here because the terminator is written to type[0] next.
  if (desc == nullptr || strength == nullptr || type == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  *strength = 0;
  type[0] = 0;
  const MosyntLeastAccPhr *r = desc->results;
  for (TAMR_U32 i = 0; r != nullptr && i < r->phraseCount; ++i) {
    // An entry without a type is skipped whole, so its strength is not reported either. Among
    // several usable entries for one index the last one sets both values.
    if (r->phrases[i].index != index || r->phrases[i].type == nullptr) continue;
    *strength = r->phrases[i].strength;
    TAMR_U32 n = 0;
    // The test on n + 1 keeps one byte for the terminator: with size 4 a type of five characters
    // is cut to its first three.
    while (n + 1 < size && r->phrases[i].type[n] != 0) {
      type[n] = r->phrases[i].type[n];
      ++n;
    }
    type[n] = 0;
  }
  return 0;
}

// Nothing is freed, as the desc merely borrows its results. Unlike the other calls that take a
// desc and return an error code, this one accepts null.
TAMR_ERROR tts_kx_mosyntleast_FinishAccentPhrasing(MosyntContext *, MosyntLeastAccPhrDesc *desc) {
  if (desc != nullptr) *desc = MosyntLeastAccPhrDesc{};
  return 0;
}
