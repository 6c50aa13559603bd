// Phone lists through chains of transducers. One stage runs a transducer
// over its input symbols by keeping every surviving (position, state) pair
// in a trellis, emits output as soon as all surviving paths share a prefix,
// forces emission when the trellis grows past its maximum path length, and
// flushes when its input is complete. Stages are chained left to right;
// pulling from the last stage pulls input through the ones before it.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTTRANS_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTTRANS_H

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntdata.h"
#include "frontend/morphosyntax/mosyntkbfst.h"
#include "frontend/morphosyntax/mosyntpal.h"

constexpr TAMR_S32 KX_TRANS_MAX_FSTS = 10;
constexpr TAMR_S32 KX_TRANS_PATH_DEFAULT = 50;
constexpr TAMR_S32 KX_TRANS_PATH_MAX = 1000;

struct Position;
struct PosState {
  PosState *next;
  Position *pos;
  TAMR_S16 state;
  TAMR_S16 incoming;
  TAMR_S16 successors;
  PosState *pred;
  TAMR_S16 in, out;
  uint8_t accStep;
  uint8_t cut;  // cut from its predecessor by pruning
  PhonEle *ele;  // the input element of its position (not owned)
};

struct Position {
  Position *prev, *next;
  TAMR_S16 index;
  PhonEle *ele;  // owned
  PosState *head, *tail;
};

struct TransDesc {
  TAMR_S32 traceLevel;
  KbSymTab *symtab;
  PosState *freeStates;
  Position *freePositions;
};

enum : TAMR_S32 {
  KX_TRANS_SYM_START = 0,
  KX_TRANS_SYM_TERM,
  KX_TRANS_SYM_DEFAULT,
  KX_TRANS_SYM_SYLL,
  KX_TRANS_SYM_WORD,
  KX_TRANS_SYM_PAUSE,
  KX_TRANS_SYM_NOPAUSE,
  KX_TRANS_SYM_ACC0,  // five accent symbols
  KX_TRANS_SYM_COUNT = KX_TRANS_SYM_ACC0 + 5,
};

struct TransState {
  TransState *left, *right;
  TAMR_S32 component;
  TAMR_S32 index;  // the transducer's index in its sequence, -1 for a pass-through stage
  uint8_t inputComplete;
  const Fst *fst;
  TAMR_S32 symbolSet;
  uint8_t flag;
  PhonEle *inHead, *inTail;
  TAMR_S32 positions;
  TAMR_S32 maxPath;
  TAMR_S32 longest;
  PhonEle *outHead, *outTail;
  uint8_t started;
  TAMR_S32 handOut;
  PosState *emission;
  Position *first, *last;
  TAMR_S32 mode;
  TAMR_S16 sym[KX_TRANS_SYM_COUNT];
};

TAMR_ERROR tts_kx_mosynttrans_InitTransDesc(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                            TransDesc **out);
TAMR_ERROR tts_kx_mosynttrans_FinishTransDesc(MosyntContext *c, TransDesc **desc);
TransState *tts_kx_mosynttrans_NilState();
TAMR_ERROR tts_kx_mosynttrans_NewTransState(MosyntContext *c, TransDesc *desc, TAMR_S32 component, const Fst *fst,
                                            TAMR_S32 index, TAMR_S32 symbolSet, uint8_t flag, TAMR_S32 maxPath,
                                            TransState **out);
// The first N handles, or the first `last` when 0 <= last < N, trailing
// empty handles dropped; nothing left gives one pass-through stage.
TAMR_ERROR tts_kx_mosynttrans_NewTransStateSeq(MosyntContext *c, TransDesc *desc, TAMR_S32 component,
                                               TAMR_S32 symbolSet, TAMR_S32 last, TAMR_S32 count, TAMR_S32 n,
                                               const Fst *const fsts[KX_TRANS_MAX_FSTS], TAMR_S32 maxPath,
                                               TransState **out);
// Frees the stage and every stage to its left.
TAMR_ERROR tts_kx_mosynttrans_DisposeTransState(MosyntContext *c, TransDesc *desc, TransState **stage);
// A copy of the list goes to the chain's first stage.
TAMR_ERROR tts_kx_mosynttrans_PutPhonList(MosyntContext *c, TransDesc *desc, TransState *stage,
                                          uint8_t inputComplete, const PhonEle *list);
// The next output of the chain whose last stage is given; empty at the end.
TAMR_ERROR tts_kx_mosynttrans_GetPhonList(MosyntContext *c, TransDesc *desc, TransState *stage, PhonEle **head,
                                          PhonEle **tail);
TAMR_ERROR tts_kx_mosynttrans_TransducePhonList(MosyntContext *c, TransDesc *desc, TAMR_S32 component,
                                                const Fst *fst, TAMR_S32 index, const PhonEle *list,
                                                TAMR_S32 symbolSet, uint8_t flag, PhonEle **head, PhonEle **tail);
TAMR_ERROR tts_kx_mosynttrans_SeqTransducePhonList(MosyntContext *c, TransDesc *desc, TAMR_S32 component,
                                                   const PhonEle *list, PhonEle **out, TAMR_S32 symbolSet,
                                                   TAMR_S32 n, const Fst *const fsts[KX_TRANS_MAX_FSTS],
                                                   TAMR_S32 last, TAMR_S32 count, const char *label,
                                                   TAMR_S32 labelLength);

#endif
