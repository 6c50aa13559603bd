// Word phonology (see mosyntwordpho.h).
#include "frontend/morphosyntax/mosyntwordpho.h"

#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntknowl.h"

namespace {

constexpr TAMR_S32 kComponent = 3;  // "[WPHO] "
// Bounds the trace text held on the stack; the phone strings are bounded by the size the caller
// passes.
constexpr TAMR_S32 kTextMax = 5000;

// Runs one of two separate parts of the list over `in`; on success the caller owns *out. With
// mapping only the last transducer is applied, otherwise the ones before it in sequence. The
// mapping branch uses list->count - 1 unchecked, so it needs a non-null, non-empty list;
// WZPlusMapping checks that first.
TAMR_ERROR wpho_loc_Run(MosyntContext *c, TAMR_S32 trace, KbSymTab *t, const MosyntFstList *list, bool mapping,
                        const PhonEle *in, PhonEle **out) {
  *out = nullptr;
  TransDesc *desc = nullptr;
  TAMR_ERROR e = tts_kx_mosynttrans_InitTransDesc(c, trace, t, &desc);
  if (e == 0 && mapping) {
    PhonEle *tail = nullptr;
    const TAMR_S32 last = list->count - 1;
    e = tts_kx_mosynttrans_TransducePhonList(c, desc, kComponent, list->fsts[last], last, in, 0, 0, out, &tail);
  } else if (e == 0) {
    // The last transducer is held back for the mapping: a list of 4 gives n = 3 and leaves index 3
    // out. A null list, or one with 0 or 1 entries, gives n = 0.
    const TAMR_S32 n = list != nullptr && list->count > 1 ? list->count - 1 : 0;
    const Fst *const *fsts = list != nullptr ? list->fsts : nullptr;
    e = tts_kx_mosynttrans_SeqTransducePhonList(c, desc, kComponent, in, out, 0, n, fsts, -1, -1,
                                                "morphophonemic rules", 20);
  }
  if (desc != nullptr) {
    // The descriptor is finished even after a failed run, and an error from this step counts only
    // if there was none before, so the first cause is reported.
    const TAMR_ERROR f = tts_kx_mosynttrans_FinishTransDesc(c, &desc);
    if (e == 0) e = f;
  }
  // No partial result goes back. Both callers use the list again after a failure, so its head must
  // be null from here on.
  if (e != 0) tts_kx_mosyntdata_DisposePhonEleList(c, out);
  return e;
}

// The buffer read as a lexical phone list, run, and written back.
TAMR_ERROR wpho_loc_String(MosyntContext *c, TAMR_S32 trace, KbSymTab *t, const MosyntFstList *list, bool mapping,
                           char *buffer, TAMR_S32 size) {
  PhonEle *in = nullptr, *tail = nullptr, *out = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_StringToLexPhonList(c, t, buffer, size, &in, &tail);
  if (e == 0) e = wpho_loc_Run(c, trace, t, list, mapping, in, &out);
  // The result replaces the input text only once the run has succeeded; `size` bounds the reading
  // and the writing alike.
  if (e == 0) e = tts_kx_mosyntdata_PhonListToString(c, t, true, out, buffer, size);
  tts_kx_mosyntdata_DisposePhonEleList(c, &in);
  tts_kx_mosyntdata_DisposePhonEleList(c, &out);
  return e;
}

TAMR_ERROR wpho_loc_Line(MosyntContext *c, const char *format, const char *value) {
  TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(c, kComponent);
  return e == 0 ? tts_kx_mosyntbase_WriteMessage(c, format, value) : e;
}

// State shared by the whole recursion of wpho_loc_Tree. The pending list is owned here until a
// word entry takes it or it is disposed of. lastTerminal points to a copy in the output tree, not
// to an input node, and stays null until a word has yielded phones.
struct Walk {
  MosyntContext *c;
  TAMR_S32 trace;
  KbSymTab *t;
  const MosyntFstList *list;
  SentTermData *data;
  PhonEle *pending, *pendingTail;
  SyntNode *lastTerminal;
};

// The pending phones go to the end of the last terminal's word entry.
void wpho_loc_Hand(Walk *w) {
  // With no word to attach to, the phones stay pending, and the next terminal that yields phones
  // puts them in front of its own.
  if (w->pending == nullptr || w->lastTerminal == nullptr) return;
  SentTermWord *word = tts_kx_mosyntdata_SentTermWordData(w->data, w->lastTerminal->startPos);
  if (word == nullptr) return;
  PhonEle *wordTail = tts_kx_mosyntdata_LastPhonEle(word->phones);
  tts_kx_mosyntdata_AppendPhonList(&word->phones, &wordTail, w->pending, w->pendingTail);
  // The word entry owns the elements now; keeping the pointers would make TreatTree dispose of
  // them a second time.
  w->pending = w->pendingTail = nullptr;
}

// The phones a node itself contributes go to the pending list and not straight to a word, because
// at the node's start the word that will carry them has not been reached.
TAMR_ERROR wpho_loc_AddPhones(Walk *w, const SyntNode *n, bool atStart) {
  PhonEle *head = nullptr, *tail = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntdata_GetAddPhon(w->c, w->t, n->consId, &n->feats, atStart, &head, &tail);
  if (e != 0) {
    tts_kx_mosyntdata_DisposePhonEleList(w->c, &head);
    return e;
  }
  tts_kx_mosyntdata_AppendPhonList(&w->pending, &w->pendingTail, head, tail);
  return 0;
}

// Copies the tree and fills the word entries in w->data on the way. A node's start phones wait in
// pending for its first word, and its end phones follow its last: start A, word phones p and end B
// make the entry A p B.
TAMR_ERROR wpho_loc_Tree(Walk *w, const SyntNode *nodes, SyntNode **head, SyntNode **tail) {
  TAMR_ERROR e = 0;
  for (const SyntNode *n = nodes; e == 0 && n != nullptr; n = n->next) {
    if (w->trace >= 2) {
      char name[KX_KBSYMTAB_NAME + 1];
      tts_kx_kbsymtab_ConsSymString(w->t, n->consId, name, sizeof name);
      e = wpho_loc_Line(w->c, "treating tree %s\\n", name);
    }
    if (e != 0) break;
    if (n->isTerminal) {
      PhonEle *phones = nullptr, *last = nullptr;
      if (n->termInfo != nullptr && n->termInfo->reading != nullptr)
        e = tts_kx_mosyntwordpho_TreatSingleReading(w->c, w->trace, w->t, w->list, n->termInfo->reading, &phones,
                                                    &last);
      // A word without phones gets no copy and leaves pending as it is, so waiting start phones
      // pass on to another word.
      if (e == 0 && phones == nullptr) {
        if (w->trace >= 2) e = wpho_loc_Line(w->c, "ignoring word%s\\n", "");
        continue;
      }
      SyntNode *copy = nullptr;
      if (e == 0) e = tts_kx_mosyntdata_NewSyntNode(w->c, n->consId, &n->feats, &copy);
      if (e != 0) {
        // The list can be set even if TreatSingleReading failed, since that returns errors of its
        // trace output after filling it.
        tts_kx_mosyntdata_DisposePhonEleList(w->c, &phones);
        break;
      }
      copy->isTerminal = 1;
      copy->startPos = n->startPos;
      copy->endPos = n->endPos;
      copy->score = n->score;
      tts_kx_mosyntdata_AppendNode(head, tail, true, copy);
      w->lastTerminal = copy;
      SentTermWord *word = tts_kx_mosyntdata_SentTermWordData(w->data, n->startPos);
      // Appending to pending keeps the waiting start phones ahead of the word's own.
      tts_kx_mosyntdata_AppendPhonList(&w->pending, &w->pendingTail, phones, last);
      if (word != nullptr) {
        // The entry's former phones are replaced, not extended, and the entry takes over the
        // pending list.
        tts_kx_mosyntdata_DisposePhonEleList(w->c, &word->phones);
        word->phones = w->pending;
      } else {
        // No entry can take the phones, so they are freed together with any that were waiting
        // before them.
        tts_kx_mosyntdata_DisposePhonEleList(w->c, &w->pending);
      }
      w->pending = w->pendingTail = nullptr;
      continue;
    }
    e = wpho_loc_AddPhones(w, n, true);
    SyntNode *children = nullptr, *childTail = nullptr;
    if (e == 0) e = wpho_loc_Tree(w, n->firstChild, &children, &childTail);
    // A childless node has no word of its own, so its start phones go to the word before it, if
    // there is one.
    if (e == 0 && n->firstChild == nullptr) wpho_loc_Hand(w);
    if (e == 0) e = wpho_loc_AddPhones(w, n, false);
    if (e == 0) wpho_loc_Hand(w);
    // Without an error this means that no child was copied. The node is then dropped too, though
    // its own phones have already gone to an earlier word or are still pending.
    if (e != 0 || children == nullptr) {
      tts_kx_mosyntdata_DisposeSyntTree(w->c, &children);
      continue;
    }
    SyntNode *copy = nullptr;
    e = tts_kx_mosyntdata_NewSyntNode(w->c, n->consId, &n->feats, &copy);
    if (e != 0) {
      tts_kx_mosyntdata_DisposeSyntTree(w->c, &children);
      break;
    }
    copy->score = n->score;
    copy->startPos = n->startPos;
    copy->endPos = n->endPos;
    copy->firstChild = children;
    tts_kx_mosyntdata_AppendNode(head, tail, true, copy);
  }
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_mosynt_GetFstList(const FstSeqs *set, TAMR_S32 key, MosyntFstList *list) {
  if (list == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *list = MosyntFstList{};
  const FstSeq *seq = nullptr;
  TAMR_S32 count = 0;
  TAMR_ERROR e = tts_kx_fst_getFSTSeq(set, key, &seq, &count);
  if (e != 0) return e;
  // Transducers past the limit are dropped without an error. The count is set before the loop, so
  // after a failure it can cover entries that were not fetched; use the list only when 0 is
  // returned.
  list->count = count < KX_TRANS_MAX_FSTS ? count : KX_TRANS_MAX_FSTS;
  for (TAMR_S32 i = 0; e == 0 && i < list->count; ++i) e = tts_kx_fst_getFST(seq, i, &list->fsts[i]);
  return e;
}

TAMR_ERROR tts_kx_mosyntwordpho_ReadingToPhonString(MosyntContext *c, TAMR_S32, KbSymTab *symtab,
                                                    const Reading *reading, char *buffer, TAMR_S32 size) {
  if (buffer == nullptr || size < 1) return KX_MOSYNT_ERR_INVALID_ARG;
  // Emptied first, so that a null reading gives an empty string and success.
  buffer[0] = 0;
  if (reading == nullptr) return 0;
  return tts_kx_mosyntdata_LexEleListToPhonString(c, symtab, reading->consFeat, reading->lexEles, buffer, size);
}

TAMR_ERROR tts_kx_mosyntwordpho_TreatSingleReadingString(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                                         const MosyntFstList *list, const Reading *reading,
                                                         char *buffer, TAMR_S32 size) {
  if (buffer == nullptr || size < 1) return KX_MOSYNT_ERR_INVALID_ARG;
  // The reading serves only as this check. The phones come from the buffer, which must already
  // hold them, for instance from ReadingToPhonString, and which stays unchanged for a null
  // reading.
  if (reading == nullptr) return 0;
  return wpho_loc_String(c, traceLevel, symtab, list, false, buffer, size);
}

TAMR_ERROR tts_kx_mosyntwordpho_WZPlusMapping(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                              const MosyntFstList *list, char *buffer, TAMR_S32 size) {
  if (buffer == nullptr || size < 1) return KX_MOSYNT_ERR_INVALID_ARG;
  // A mapping transducer exists only behind at least one rule transducer; with a shorter list the
  // buffer stays as it is and the call succeeds.
  if (list == nullptr || list->count < 2) return 0;
  TAMR_ERROR e = traceLevel > 0 ? wpho_loc_Line(c, "wzplus mapping input: %s\\n", buffer) : 0;
  if (e == 0) e = wpho_loc_String(c, traceLevel, symtab, list, true, buffer, size);
  if (e == 0 && traceLevel > 0) e = wpho_loc_Line(c, "wzplus mapping output: %s\\n", buffer);
  return e;
}

TAMR_ERROR tts_kx_mosyntwordpho_TraceReading(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                             const Reading *reading, const char *phon, TAMR_S32 size) {
  if (traceLevel < 2 || reading == nullptr) return 0;
  char name[KX_KBSYMTAB_NAME + 1];
  tts_kx_kbsymtab_ConsSymString(symtab, reading->consFeat, name, sizeof name);
  char text[kTextMax + 1];
  uint8_t complete = 0;
  tts_kx_mosyntbase_Copy(phon, size, text, sizeof text, &complete);
  TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(c, kComponent);
  if (e == 0) e = tts_kx_mosyntbase_WriteMessage(c, "getting internal phon list for word cons %s: %s\\n", name, text);
  return e;
}

TAMR_ERROR tts_kx_mosyntwordpho_TreatSingleReading(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                                   const MosyntFstList *list, const Reading *reading, PhonEle **out,
                                                   PhonEle **last) {
  if (out == nullptr || last == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *out = *last = nullptr;
  if (reading == nullptr) return 0;
  PhonEle *lexical = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_LexEleListToPhonList(c, symtab, reading->consFeat, reading->lexEles, &lexical);
  if (e == 0) e = wpho_loc_Run(c, traceLevel, symtab, list, false, lexical, out);
  // The run builds a separate output list, so the lexical one is freed on success and failure
  // alike.
  tts_kx_mosyntdata_DisposePhonEleList(c, &lexical);
  if (e == 0 && traceLevel >= 2) {
    char name[KX_KBSYMTAB_NAME + 1];
    tts_kx_kbsymtab_ConsSymString(symtab, reading->consFeat, name, sizeof name);
    e = tts_kx_mosyntknowl_WriteTraceHeader(c, kComponent);
    if (e == 0) e = tts_kx_mosyntbase_WriteMessage(c, "getting %s phon list for word cons %s: ", "internal", name);
    if (e == 0) e = tts_kx_mosyntdata_WritePhonList(c, symtab, *out);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  *last = tts_kx_mosyntdata_LastPhonEle(*out);
  return e;
}

TAMR_ERROR tts_kx_mosyntwordpho_TreatTree(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                          const MosyntFstList *list, SentTermData *data, const SyntNode *tree,
                                          SyntNode **out) {
  if (out == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *out = nullptr;
  Walk w{c, traceLevel, symtab, list, data, nullptr, nullptr, nullptr};
  SyntNode *tail = nullptr;
  TAMR_ERROR e = wpho_loc_Tree(&w, tree, out, &tail);
  // Phones that found no word to carry them are still owned by the walk and end here.
  tts_kx_mosyntdata_DisposePhonEleList(c, &w.pending);
  if (e != 0) {
    // Only the copied tree is undone; word entries already refilled in `data` keep their new
    // phones.
    tts_kx_mosyntdata_DisposeSyntTree(c, out);
    return e;
  }
  if (traceLevel > 0) {
    if (*out == nullptr) {
      e = tts_kx_mosyntbase_WStringLn(c, "*** empty tree after morphophonetic transductions");
    } else {
      char text[kTextMax];
      // If tracing fails from here on, the error is returned with *out still set, so the caller
      // has a tree to dispose of in that case too.
      e = tts_kx_mosyntdata_SyntTreeToString(c, symtab, *out, text, sizeof text);
      if (e == 0) e = tts_kx_mosyntknowl_WriteTraceHeader(c, 1);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, text);
      if (e == 0) e = tts_kx_mosyntbase_WLn(c);
      if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    }
  }
  return e;
}
