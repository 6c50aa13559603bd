// Fixed-point linear-chain CRF labeller: the model record a tagging
// component owns, loading from a "CRPH" RIFF form (text or fast form),
// and Viterbi labelling of token sequences.
#ifndef KX_FRONTEND_RULES_CRF_H
#define KX_FRONTEND_RULES_CRF_H

#include "frontend/rules/crf_support.h"
#include "platform/riffreader.h"

// Chunks of a model, directly in the "CRPH" form or in an enclosing chunk:
//
//   chunk   fast form ("FAST" present)          text form (lines, '\n')
//   FAST    marker; loading starts behind it    absent
//   PARA    NUL-terminated key, value, ...      same
//   RULE    forcing-rule strings                same
//   SPRS    presence: sparse weights            same
//   MODE    u32 model type                      "#mdl#" type sep count | "#mdl#" count
//   RDER    u32 patterns, u32 columns, u32      "#rdr#" patterns sep columns sep auto-u,
//           auto-unigram, "len:pattern\0"...    then "len:pattern" lines
//   KEYL/O  NUL-terminated keys in id order     absent
//   QRKL/O  16-byte nodes {i32 child0, i32      "#qrk#" count, then "len:key" lines
//           child1, u32 position, u32 mask};
//           child >= 0 leaf id, < 0 node -c
//           (1-based); the last node is root
//   OBSW    {u32 index, i32 16.16 weight}...    "index=weight" lines
//
// The fast key chunk must come before its node chunk, "SPRS" before
// "OBSW", and the quark chunks before "OBSW", which lays the features out
// and locks the quarks. Loading refuses data that would let a later walk
// or weight fetch leave the model: node children past the records or keys,
// masks that are not one cleared bit, node chains that do not move to a
// later critical bit (so no cycle), key or sparse chunks after "OBSW", a
// model without "OBSW", layouts beyond 2^32 weights.

struct CrfParam {
  char *key;
  char *value;  // null for a last key without value
};

struct CrfRdr {
  RsrcRecord *rsrc;
  TAMR_U32 autouni;  // look observations up with 'u' in front
  TAMR_U32 nuni;     // patterns starting with 'u', 'U' or '*'
  TAMR_U32 nbi;      // patterns starting with 'b', 'B' or '*'
  TAMR_U32 ntoks;    // column count of the header (not used)
  TAMR_U32 npats;
  CrfPat **pats;
  CrfQrk *lbl;
  CrfQrk *obs;
  CrfRules *rules;  // null without "RULE"
};

struct CrfMdl {
  RsrcRecord *rsrc;
  TAMR_S32 sparse;
  TAMR_S32 type;   // 1: normalised multiplicative decoding, else additive
  TAMR_U32 nlbl;   // Y at the last synchronisation
  TAMR_U32 nobs;   // O at the last synchronisation
  TAMR_U32 nftr;   // F
  uint8_t *kind;   // per observation: bit 0 unigram, bit 1 bigram
  TAMR_U32 *uoff;  // first unigram weight of each observation
  TAMR_U32 *boff;  // first bigram weight of each observation
  fix16 *theta;    // dense weights
  CrfSparse *theta_sparse;
  CrfRdr *reader;
  TAMR_U32 synced;  // the layout has been computed at least once
};

// Owned and zero-allocated by the calling component; `nested` is set by it
// before loading.
struct CrfModel {
  zmitriff_chunkdata *lblKeys;  // fast form: "KEYL" data holding the label strings
  zmitriff_chunkdata *obsKeys;  // fast form: "KEYO" data
  CrfMdl *mdl;
  CrfParam *params;
  TAMR_U32 paramCount;
  char *paramText;  // pair strings point into it
  TAMR_S32 fast;
  TAMR_U32 nested;  // the model lies in an enclosing chunk of the caller's file
};

// A labelling sequence: per position the forced label and the unigram and
// bigram observations.
struct CrfPos {
  TAMR_S32 lbl;  // forced label, -1 for none
  TAMR_U32 ucnt;
  TAMR_U32 bcnt;
  TAMR_S32 *uobs;
  TAMR_S32 *bobs;
};
struct CrfSeq {
  TAMR_U32 len;
  TAMR_S32 *raw;       // all observation ids
  TAMR_U32 *allowed;   // T x Y flags, or null
  CrfPos *pos;
};
struct CrfDat {
  TAMR_U32 nseq;
  CrfSeq **seq;
};

// Loads one model from the reader's current chunk level. On failure the
// model is released again (the caller still frees the record).
TAMR_ERROR tts_kx_crf_Init(KX_HRESOURCE hRsrc, zmitriff_reader *reader, CrfModel *model);
// 0, also for a null record or one without model.
TAMR_ERROR tts_kx_crf_Deinit(CrfModel *model);

// Labels `count` lines (stopping at a null line). *labels receives T
// strings "label " from the engine heap; the caller frees every string and
// the array. `allowed[t]` lists the labels allowed at t (`allowedCounts[t]`
// of them); an empty list or one of unknown labels leaves t free.
TAMR_ERROR tts_kx_crf_Process_Constrained(CrfModel *model, const char *const *lines, TAMR_U32 count,
                                          char ***labels, TAMR_U32 *labelCount,
                                          const char *const *const *allowed, const TAMR_U32 *allowedCounts);
TAMR_ERROR tts_kx_crf_Process(CrfModel *model, const char *const *lines, TAMR_U32 count, char ***labels,
                              TAMR_U32 *labelCount);

// Score builders over psi (T x Y x Y cells, (t, yp, y) at (t*Y + yp)*Y + y):
// additive sums of the dense or sparse weights, or (type 1) their
// exponentials normalised per row (t, yp). They return 1 for normalised
// scores. tag_forced sets the cells a forced label rules out to the
// impossible value (0 normalised, 0x80000000 additive).
int tag_expsc(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi);
int tag_expsc_sparse(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi);
int tag_memmsc(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi);
int tag_memmsc_sparse(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi);
void tag_forced(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi, bool normalised);

// Parts of loading.
TAMR_ERROR tts_kx_mdl_new(RsrcRecord *rsrc, CrfRdr *reader, CrfMdl **mdl);
void tts_kx_mdl_free(CrfMdl *mdl, int blocks);
TAMR_ERROR tts_kx_mdl_sync(CrfMdl *mdl);
TAMR_ERROR tts_kx_mdl_sync_sparse(CrfMdl *mdl);
TAMR_ERROR tts_kx_rdr_new(RsrcRecord *rsrc, CrfRdr **reader);
// `blocks`: the quarks were built in block form.
void tts_kx_rdr_free(CrfRdr *reader, int blocks);
void tts_kx_rdr_freedat(CrfRdr *reader, CrfDat *dat);
void tts_kx_seq_free(RsrcRecord *rsrc, CrfSeq *seq);
TAMR_ERROR _crf_parse_params(CrfModel *model, const void *data, TAMR_U32 size);

#endif
