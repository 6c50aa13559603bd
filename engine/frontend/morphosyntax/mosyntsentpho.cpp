// Sentence phonology (see mosyntsentpho.h).
#include "frontend/morphosyntax/mosyntsentpho.h"

namespace {

// A "*" after each input word or phrase boundary that came out weaker.
TAMR_ERROR spho_loc_RestoreBoundaries(MosyntContext *c, KbSymTab *t, const PhonEle *in, PhonEle *out) {
  const TAMR_S32 star = tts_kx_kbsymtab_KnownPhonId(t, "*");
  // Both lists run in the order of the input ordinals, so one forward pass of the cursor is
  // enough. Elements with workIdx[0] of -1 came from no input element and are skipped.
  PhonEle *cursor = out;
  TAMR_S32 ordinal = 0;
  for (const PhonEle *x = in; x != nullptr; x = x->next, ++ordinal) {
    while (cursor != nullptr && (cursor->workIdx[0] == -1 || cursor->workIdx[0] < ordinal)) cursor = cursor->next;
    if (cursor == nullptr) return 0;
    // Four things must hold: the input element is a word or phrase boundary, the output element
    // stems from that same element, it is still a boundary, and it is no stronger than a syllable
    // boundary. A boundary that the rules deleted has no output element with its ordinal and stays
    // deleted.
    if (x->isBound == 0 || x->boundKind < KX_BOUND_WORD || cursor->workIdx[0] != ordinal || cursor->isBound == 0 ||
        cursor->boundKind > KX_BOUND_SYLL)
      continue;
    cursor->boundKind = KX_BOUND_WORD;
    PhonEle *head = nullptr, *tail = nullptr;
    const TAMR_ERROR e = tts_kx_mosyntdata_AddPhonEle(c, &head, &tail, true, star);
    if (e != 0) return e;
    head->next = cursor->next;
    cursor->next = head;
  }
  return 0;
}

}  // namespace

// Moves each star in front of the stress mark before it: "'*" becomes "*'" and "'2*" becomes
// "*'2". The scan goes left to right over the changed text, so a run of stars passes the mark one
// by one, "'**" turning into "*'*" and then "**'".
void tts_kx_mosyntsentpho_ReorderStarMarks(char *text) {
  if (text == nullptr || text[0] == 0) return;
  for (TAMR_S32 i = 1; text[i] != 0; ++i) {
    if (text[i] != '*') continue;
    if (text[i - 1] == '\'') {
      text[i - 1] = '*';
      text[i] = '\'';
    } else if (i >= 2 && text[i - 2] == '\'' && text[i - 1] == '2') {
      text[i - 2] = '*';
      text[i - 1] = '\'';
      text[i] = '2';
    }
  }
}

TAMR_ERROR tts_kx_mosyntsentpho_ApplyFSTSeq(MosyntContext *c, const SentPhoDesc *desc, TAMR_S32 traceType,
                                            const MosyntFstList *seq, const PhonEle *in, PhonEle **out) {
  if (out == nullptr || desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *out = const_cast<PhonEle *>(in);
  // Until this call *out only aliases the caller's list; the copy gives the loop a list of its
  // own, which it may dispose after each transducer.
  TAMR_ERROR e = tts_kx_mosyntdata_CopyPhonList(c, out);
  TransDesc *trans = nullptr;
  if (e == 0) e = tts_kx_mosynttrans_InitTransDesc(c, desc->traceLevel, desc->symtab, &trans);
  for (TAMR_S32 i = 0; e == 0 && seq != nullptr && i < seq->count; ++i) {
    PhonEle *head = nullptr, *tail = nullptr;
    e = tts_kx_mosynttrans_TransducePhonList(c, trans, traceType, seq->fsts[i], i, *out, 0, 0, &head, &tail);
    // The list just read is dropped even when the transducer failed, because head, with whatever
    // was produced, takes its place and is then disposed below.
    tts_kx_mosyntdata_DisposePhonEleList(c, out);
    *out = head;
  }
  if (trans != nullptr) {
    // The descriptor is finished after an error too, and its own error counts only if nothing
    // failed before.
    const TAMR_ERROR f = tts_kx_mosynttrans_FinishTransDesc(c, &trans);
    if (e == 0) e = f;
  }
  if (e != 0) tts_kx_mosyntdata_DisposePhonEleList(c, out);
  return e;
}

TAMR_ERROR tts_kx_mosyntsentpho_TreatSentPho(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                             const MosyntFstList *seq2, const MosyntFstList *seq3,
                                             const MosyntFstList *seq4, const PhonEle *in, PhonEle **out) {
  if (out == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *out = nullptr;
  const SentPhoDesc desc{traceLevel, symtab};
  PhonEle *a = nullptr, *b = nullptr;
  TAMR_ERROR e = tts_kx_mosyntsentpho_ApplyFSTSeq(c, &desc, 5, seq2, in, &a);
  if (e == 0) e = tts_kx_mosyntsentpho_ApplyFSTSeq(c, &desc, 6, seq3, a, &b);
  // The intermediate list is no longer needed once the second sequence has made its own, and the
  // disposal also covers a failure of either call.
  tts_kx_mosyntdata_DisposePhonEleList(c, &a);
  if (e == 0) e = tts_kx_mosyntsentpho_ApplyFSTSeq(c, &desc, 7, seq4, b, out);
  tts_kx_mosyntdata_DisposePhonEleList(c, &b);
  return e;
}

TAMR_ERROR tts_kx_mosynt_SentPhono(MosyntContext *c, KbSymTab *symtab, const FstSeqs *set, const char *phon,
                                   const char *stress, char *output, TAMR_U32 size) {
  if (output == nullptr || size < 1 || phon == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  output[0] = 0;
  PhonEle *in = nullptr, *out = nullptr;
  const char *s = stress != nullptr ? stress : "";
  TAMR_S32 phonLength = 0, stressLength = 0;
  tts_kx_m2__fix__carray__len(phon, &phonLength);
  tts_kx_m2__fix__carray__len(s, &stressLength);
  TAMR_ERROR e =
      tts_kx_mosyntdata_StringToPhonoPhonList(c, symtab, true, phon, phonLength, s, stressLength, &in);
  MosyntFstList seqs[3];
  for (TAMR_S32 k = 0; e == 0 && k < 3; ++k) e = tts_kx_mosynt_GetFstList(set, 2 + k, &seqs[k]);
  TAMR_S16 ordinal = 0;
  // The ordinal travels through all three sequences, since output elements take workIdx[0] from
  // their source element. The boundary repair needs it to find what became of each input boundary,
  // so the numbering must come before the transduction.
  for (PhonEle *p = in; p != nullptr; p = p->next) p->workIdx[0] = ordinal++;
  if (e == 0) e = tts_kx_mosyntsentpho_TreatSentPho(c, 0, symtab, &seqs[0], &seqs[1], &seqs[2], in, &out);
  if (e == 0) e = spho_loc_RestoreBoundaries(c, symtab, in, out);
  if (e == 0) e = tts_kx_mosyntdata_PhonListToString(c, symtab, true, out, output, (TAMR_S32)size);
  // The swap works on the written characters, as the star follows the stress mark only in the
  // string form.
  if (e == 0) tts_kx_mosyntsentpho_ReorderStarMarks(output);
  tts_kx_mosyntdata_DisposePhonEleList(c, &in);
  tts_kx_mosyntdata_DisposePhonEleList(c, &out);
  return e;
}
