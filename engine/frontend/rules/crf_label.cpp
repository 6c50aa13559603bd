// CRF labelling: tokens and observations of the input lines, the 16.16
// score table (additive or normalised, dense or sparse weights), forcing,
// and Viterbi decoding with the smallest label winning every tie.
#include "frontend/rules/crf.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Everything one call allocates; released together.
struct hlp_Work {
  RsrcRecord *rsrc;
  // tok.len stays 0 until tts_kx_rdr_readraw has copied the lines; until then hlp_FreeWork's loop
  // over forced labels does nothing.
  CrfTok tok;
  CrfSeq *seq;
  fix16 *psi;
  // back[t * Y + y] holds the best label at t - 1 for label y at t. Row 0 is neither written nor
  // read.
  TAMR_U32 *back;
  // score and next trade places after each position of hlp_Viterbi, so which of them lies first in
  // scratch changes.
  fix16 *score;
  fix16 *next;
  // Holds an observation with 'u' in front; keySize is its size in bytes and includes the
  // terminator.
  char *key;
  size_t keySize;
  TAMR_S32 *path;
  char *lineBlock;    // the copies of all lines, one after the other
  char **columnBlock; // the column pointers of all lines
  char *patText;      // a pattern's text, reused for every pattern
  size_t patSize;
  TAMR_U32 *scratch;  // psi, back, score, next and path in one block
};

// Runs once at the end of hlp_TagLabel, after success and failure alike, so it depends on hlp_Work
// starting out zeroed: a stage that was not reached leaves null pointers. psi, back, score, next
// and path must not be freed here, since they point into scratch; likewise the entries of
// tok.lines and tok.toks point into lineBlock and columnBlock. Only the forced labels are separate
// strings.
void hlp_FreeWork(hlp_Work *w) {
  KxHeap *heap = w->rsrc->pHeap;
  for (TAMR_U32 t = 0; t < w->tok.len; ++t) {
    if (w->tok.forced) tts_kx_heap_Free(heap, w->tok.forced[t]);
  }
  tts_kx_heap_Free(heap, w->lineBlock);
  tts_kx_heap_Free(heap, w->columnBlock);
  tts_kx_heap_Free(heap, w->patText);
  tts_kx_heap_Free(heap, w->scratch);
  tts_kx_heap_Free(heap, w->tok.lines);
  tts_kx_heap_Free(heap, w->tok.toks);
  tts_kx_heap_Free(heap, w->tok.cnts);
  tts_kx_heap_Free(heap, w->tok.forced);
  tts_kx_seq_free(w->rsrc, w->seq);
  tts_kx_heap_Free(heap, w->key);
}

// A plain char may be negative, so bytes from 0x80 on are turned into 128..255 before the call.
inline bool hlp_Space(char c) { return tts_kx_cstdlib_isspace((unsigned char)c) != 0; }

// Copies the lines up to the count or the first null line, without their
// trailing white space.
TAMR_ERROR tts_kx_rdr_readraw(hlp_Work *w, const char *const *lines, TAMR_U32 count) {
  KxHeap *heap = w->rsrc->pHeap;
  TAMR_U32 T = 0;
  while (T < count && lines[T] != nullptr) ++T;
  // Also reached when the very first line is null. Later stages count on T >= 1, for instance
  // where hlp_Viterbi writes path[T - 1].
  if (T == 0) return KX_CRF_ERR_INVALID_ARG;
  w->tok.lines = tts_kx_heap_New<char *>(heap, T);
  w->tok.toks = tts_kx_heap_New<char **>(heap, T);
  w->tok.cnts = tts_kx_heap_New<TAMR_U32>(heap, T);
  if (w->tok.lines == nullptr || w->tok.toks == nullptr || w->tok.cnts == nullptr) return KX_CRF_ERR_NO_MEMORY;
  // The first pass measures, the second copies, so all lines share one block. "the DT " and "cat"
  // need 6 + 1 and 3 + 1 bytes, 11 in all. The sum is 64-bit and is checked before it is narrowed
  // to size_t.
  uint64_t total = 0;
  for (TAMR_U32 t = 0; t < T; ++t) {
    size_t n = tts_kx_cstdlib_strlen(lines[t]);
    while (n > 0 && hlp_Space(lines[t][n - 1])) --n;
    w->tok.cnts[t] = (TAMR_U32)(n < 0xFFFFFFFFu ? n : 0xFFFFFFFFu);  // the length until raw2seq
    total += (uint64_t)n + 1;
  }
  if (total > SIZE_MAX) return KX_CRF_ERR_NO_MEMORY;
  w->lineBlock = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)total));
  if (w->lineBlock == nullptr) return KX_CRF_ERR_NO_MEMORY;
  char *copy = w->lineBlock;
  for (TAMR_U32 t = 0; t < T; ++t) {
    const size_t n = w->tok.cnts[t];
    tts_kx_cstdlib_memcpy(copy, lines[t], n);
    copy[n] = 0;
    w->tok.lines[t] = copy;
    // The length has served its purpose; from tts_kx_rdr_raw2seq on this field counts columns.
    w->tok.cnts[t] = 0;
    copy += n + 1;
  }
  w->tok.len = T;
  // Only the first line must have text. A later blank line stays as a position without columns and
  // still gets a label.
  if (w->tok.lines[0][0] == 0) return KX_CRF_ERR_INVALID_ARG;
  return 0;
}

// Splits each line at runs of white space into columns, in place.
TAMR_ERROR tts_kx_rdr_raw2seq(hlp_Work *w) {
  KxHeap *heap = w->rsrc->pHeap;
  // The first pass counts columns, the second cuts them, and both must split by the same rule or
  // the second would write past its slots. A line without columns still takes one slot: "a b", ""
  // and "c" have 2, 0 and 1 columns and take 2 + 1 + 1 = 4 slots.
  uint64_t total = 0;
  for (TAMR_U32 t = 0; t < w->tok.len; ++t) {
    TAMR_U32 columns = 0;
    for (const char *p = w->tok.lines[t]; *p;) {
      while (*p && hlp_Space(*p)) ++p;
      if (*p == 0) break;
      ++columns;
      while (*p && !hlp_Space(*p)) ++p;
    }
    w->tok.cnts[t] = columns;
    total += columns > 0 ? columns : 1;
  }
  if (total > SIZE_MAX / sizeof(char *)) return KX_CRF_ERR_NO_MEMORY;
  w->columnBlock = tts_kx_heap_New<char *>(heap, (size_t)total);
  if (w->columnBlock == nullptr) return KX_CRF_ERR_NO_MEMORY;
  char **next = w->columnBlock;
  for (TAMR_U32 t = 0; t < w->tok.len; ++t) {
    char *line = w->tok.lines[t];
    const TAMR_U32 columns = w->tok.cnts[t];
    w->tok.toks[t] = next;
    next += columns > 0 ? columns : 1;
    TAMR_U32 c = 0;
    for (char *p = line; *p;) {
      while (*p && hlp_Space(*p)) *p++ = 0;
      if (*p == 0) break;
      w->tok.toks[t][c++] = p;
      while (*p && !hlp_Space(*p)) ++p;
    }
    w->tok.cnts[t] = columns;
  }
  return 0;
}

// Looks an observation up in the locked quark, with 'u' in front when asked.
TAMR_ERROR hlp_Lookup(hlp_Work *w, const CrfRdr *rdr, const char *text, bool prefixU, TAMR_S32 *id) {
  *id = -1;
  const char *key = text;
  if (prefixU) {
    const size_t n = tts_kx_cstdlib_strlen(text);
    // One byte for 'u', n for the text and one for the terminator: "cat" needs 5.
    if (n + 2 > w->keySize) {
      char *grown = static_cast<char *>(tts_kx_heap_Realloc(w->rsrc->pHeap, w->key, n + 2));
      if (grown == nullptr) return KX_CRF_ERR_NO_MEMORY;
      // Stored only after the growth succeeded; on failure w->key still names the old buffer for
      // hlp_FreeWork.
      w->key = grown;
      w->keySize = n + 2;
    }
    w->key[0] = 'u';
    tts_kx_cstdlib_memcpy(w->key + 1, text, n + 1);
    key = w->key;
  }
  return tts_kx_qrk_str2id(rdr->obs, key, 0, id);
}

// Adds an observation to a list when it is known, has weights of that kind
// and the list has room.
inline void hlp_Add(const CrfMdl *mdl, TAMR_S32 id, uint8_t kind, TAMR_S32 *list, TAMR_U32 *count,
                    TAMR_U32 room) {
  // The kind test matters for the weights: hlp_Sync leaves uoff or boff at 0 for a kind the
  // observation lacks, so adding it anyway would fetch weights that belong to another observation.
  if (id < 0 || (TAMR_U32)id >= mdl->nobs || (mdl->kind[id] & kind) == 0 || *count >= room) return;
  list[(*count)++] = id;
}

// Builds the CrfSeq the score builders read. With patterns, each one is expanded at every position
// and the result is looked up; without patterns, the columns of a line are themselves the
// observations. It has to run after the forcing rules, because it also turns tok.forced into label
// ids.
TAMR_ERROR hlp_Observations(hlp_Work *w, const CrfMdl *mdl) {
  const CrfRdr *rdr = mdl->reader;
  KxHeap *heap = w->rsrc->pHeap;
  const TAMR_U32 T = w->tok.len;
  CrfSeq *seq = tts_kx_heap_New<CrfSeq>(heap);
  if (seq == nullptr) return KX_CRF_ERR_NO_MEMORY;
  // Handed to w before its parts are allocated, so a later failure releases it through
  // hlp_FreeWork.
  w->seq = seq;
  seq->len = T;
  seq->pos = tts_kx_heap_New<CrfPos>(heap, T);
  if (seq->pos == nullptr) return KX_CRF_ERR_NO_MEMORY;
  const bool patterns = rdr->npats > 0;
  uint64_t room = 0;
  // Upper bound for both lists of all positions. A '*' entry can go into both, hence two slots per
  // column, while nuni and nbi both count a '*' pattern: one 'u', one 'b' and one '*' pattern give
  // 2 + 2 = 4 slots per position.
  for (TAMR_U32 t = 0; t < T; ++t) room += patterns ? (uint64_t)rdr->nuni + rdr->nbi : 2 * (uint64_t)w->tok.cnts[t];
  seq->raw = tts_kx_heap_New<TAMR_S32>(heap, room > 0 ? (size_t)room : 1);
  if (seq->raw == nullptr) return KX_CRF_ERR_NO_MEMORY;
  TAMR_S32 *next = seq->raw;
  for (TAMR_U32 t = 0; t < T; ++t) {
    CrfPos *pos = &seq->pos[t];
    const TAMR_U32 uroom = patterns ? rdr->nuni : w->tok.cnts[t];
    const TAMR_U32 broom = patterns ? rdr->nbi : w->tok.cnts[t];
    // The two lists are neighbouring slices of raw, so they need no release of their own. ucnt and
    // bcnt are not set here; they have to start at 0 from the allocation.
    pos->uobs = next;
    pos->bobs = next + uroom;
    next += uroom + broom;
    if (patterns) {
      for (TAMR_U32 p = 0; p < rdr->npats; ++p) {
        // patText is overwritten by the next pattern, so the text is looked up and its id stored
        // before the loop goes on.
        TAMR_ERROR e = tts_kx_pat_exec_into(w->rsrc, rdr->pats[p], &w->tok, t, &w->patText, &w->patSize);
        if (e != 0) return e;
        const char *text = w->patText;
        TAMR_S32 id = -1;
        e = hlp_Lookup(w, rdr, text, rdr->autouni != 0, &id);
        const char kind = text[0];
        if (e != 0) return e;
        if (kind == 'u' || kind == '*') hlp_Add(mdl, id, 1, pos->uobs, &pos->ucnt, uroom);
        if (kind == 'b' || kind == '*') hlp_Add(mdl, id, 2, pos->bobs, &pos->bcnt, broom);
      }
    } else {
      for (TAMR_U32 c = 0; c < w->tok.cnts[t]; ++c) {
        const char *column = w->tok.toks[t][c];
        TAMR_S32 id = -1;
        // Columns carry no kind letter in this mode: "cat" is looked up as "ucat" and can only
        // become a unigram.
        if (rdr->autouni) {
          TAMR_ERROR e = hlp_Lookup(w, rdr, column, true, &id);
          if (e != 0) return e;
          hlp_Add(mdl, id, 1, pos->uobs, &pos->ucnt, uroom);
          continue;
        }
        const char kind = column[0];
        if (kind != 'u' && kind != 'b' && kind != '*') {
          // Such a column costs a warning, not the call; the other columns of the line still
          // count.
          tts_kx_wapiti_warning(w->rsrc, "invalid feature: %s", column);
          continue;
        }
        TAMR_ERROR e = hlp_Lookup(w, rdr, column, false, &id);
        if (e != 0) return e;
        if (kind == 'u' || kind == '*') hlp_Add(mdl, id, 1, pos->uobs, &pos->ucnt, uroom);
        if (kind == 'b' || kind == '*') hlp_Add(mdl, id, 2, pos->bobs, &pos->bcnt, broom);
      }
    }
    pos->lbl = -1;
    const char *forced = w->tok.forced != nullptr ? w->tok.forced[t] : nullptr;
    if (forced != nullptr && forced[0] != 0) {
      TAMR_S32 id = -1;
      TAMR_ERROR e = tts_kx_qrk_str2id(rdr->lbl, forced, 0, &id);
      if (e != 0) return e;
      // An id outside the laid-out labels means no forced label. tag_forced uses a value of 0 or
      // more directly as a label index.
      pos->lbl = id < (TAMR_S32)mdl->nlbl ? id : -1;
    }
  }
  return 0;
}

// Fills one flag per position and label. With Y = 3, a list naming labels 0 and 2 gives the row 1
// 0 1. The row has to start as zeros, which is left to the allocation. w->seq must exist already,
// and `allowed` and `counts` need an entry for each of the T positions.
TAMR_ERROR hlp_Allowed(hlp_Work *w, const CrfMdl *mdl, const char *const *const *allowed,
                       const TAMR_U32 *counts) {
  const TAMR_U32 T = w->tok.len, Y = mdl->nlbl;
  TAMR_U32 *flags = tts_kx_heap_New<TAMR_U32>(w->rsrc->pHeap, (size_t)T * Y);
  if (flags == nullptr) return KX_CRF_ERR_NO_MEMORY;
  w->seq->allowed = flags;
  for (TAMR_U32 t = 0; t < T; ++t) {
    TAMR_U32 *row = flags + (size_t)t * Y;
    bool any = false;
    for (TAMR_U32 i = 0; allowed[t] != nullptr && i < counts[t]; ++i) {
      if (allowed[t][i] == nullptr) continue;
      TAMR_S32 id = -1;
      TAMR_ERROR e = tts_kx_qrk_str2id(mdl->reader->lbl, allowed[t][i], 0, &id);
      if (e != 0) return e;
      if (id >= 0 && (TAMR_U32)id < Y) {
        row[id] = 1;
        any = true;
      }
    }
    // A row without a single flag would rule out every label at t that is not forced, so it is
    // opened up completely.
    if (!any) {
      for (TAMR_U32 y = 0; y < Y; ++y) row[y] = 1;
    }
  }
  return 0;
}

// A forced label is admissible even when the allowed list leaves it out. Otherwise its cells would
// stay impossible while tag_forced rules out all the others, and no label would remain.
inline bool hlp_Admissible(const CrfSeq *seq, TAMR_U32 Y, TAMR_U32 t, TAMR_U32 y) {
  return seq->allowed == nullptr || seq->allowed[(size_t)t * Y + y] != 0 || seq->pos[t].lbl == (TAMR_S32)y;
}

// The store is chosen at compile time, so the inner loops carry no test for it. The dense read has
// no bounds check: it rests on hlp_Add having filtered the ids and on the offsets hlp_Sync laid
// out.
template <bool Sparse>
inline fix16 hlp_Weight(const CrfMdl *mdl, TAMR_U32 index) {
  if constexpr (Sparse) {
    return tts_kx_sparray_get(mdl->theta_sparse, index);
  } else {
    return mdl->theta[index];
  }
}

// Unigram and bigram sums into psi. The dense builder writes a unigram sum
// into every row; the sparse one, after the first position, only into the
// rows of labels admissible at the position before.
template <bool Sparse>
int hlp_Expsc(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi) {
  const TAMR_U32 T = seq->len, Y = mdl->nlbl;
  // Under constraints the loops below skip cells, and a skipped cell must read as impossible.
  // Without constraints the unigram loop writes every cell, so no filling is needed.
  if (seq->allowed != nullptr) {
    for (size_t i = 0, n = (size_t)T * Y * Y; i < n; ++i) psi[i] = KX_FIX16_OVERFLOW;
  }
  for (TAMR_U32 t = 0; t < T; ++t) {
    const CrfPos *pos = &seq->pos[t];
    for (TAMR_U32 y = 0; y < Y; ++y) {
      if (!hlp_Admissible(seq, Y, t, y)) continue;
      // The unigram sum does not depend on the previous label, so it is computed once and copied
      // into the rows.
      fix16 u = 0;
      for (TAMR_U32 n = 0; n < pos->ucnt; ++n) u = tts_kx_fix16_add(u, hlp_Weight<Sparse>(mdl, mdl->uoff[pos->uobs[n]] + y));
      for (TAMR_U32 yp = 0; yp < Y; ++yp) {
        if (Sparse && t > 0 && !hlp_Admissible(seq, Y, t - 1, yp)) continue;
        // With Y = 3, the cell for t = 2, yp = 1, y = 0 is (2 * 3 + 1) * 3 + 0 = 21.
        psi[((size_t)t * Y + yp) * Y + y] = u;
      }
    }
  }
  // Position 0 has no previous label, so its bigram observations add nothing.
  for (TAMR_U32 t = 1; t < T; ++t) {
    const CrfPos *pos = &seq->pos[t];
    if (pos->bcnt == 0) continue;
    for (TAMR_U32 yp = 0; yp < Y; ++yp) {
      if (!hlp_Admissible(seq, Y, t - 1, yp)) continue;
      for (TAMR_U32 y = 0; y < Y; ++y) {
        if (!hlp_Admissible(seq, Y, t, y)) continue;
        fix16 b = 0;
        for (TAMR_U32 n = 0; n < pos->bcnt; ++n) {
          // The bigram weights of an observation form a Y x Y block with one row per previous
          // label. With boff 10 and Y = 3, yp = 2 and y = 1 read weight 10 + 6 + 1 = 17.
          b = tts_kx_fix16_add(b, hlp_Weight<Sparse>(mdl, mdl->boff[pos->bobs[n]] + yp * Y + y));
        }
        fix16 *cell = &psi[((size_t)t * Y + yp) * Y + y];
        *cell = tts_kx_fix16_add(*cell, b);
      }
    }
  }
  return 0;
}

// Normalised models: every cell becomes its exponential, then each row
// (t, yp) is divided by its sum.
template <bool Sparse>
int hlp_Memmsc(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi) {
  // The sums must be complete before the exponential is taken, because the exponential of a sum is
  // not the sum of the exponentials.
  hlp_Expsc<Sparse>(mdl, seq, psi);
  const TAMR_U32 T = seq->len, Y = mdl->nlbl;
  for (size_t row = 0, rows = (size_t)T * Y; row < rows; ++row) {
    tts_kx_xvm_expma(psi + row * Y, Y, 0);
    tts_kx_xvm_unit(psi + row * Y, Y);
  }
  return 1;
}

// Expects psi with forcing already applied. For each label at t it keeps the best score of a path
// ending there and the previous label that gave it, then walks those links back from the best
// final label.
void hlp_Viterbi(hlp_Work *w, TAMR_U32 T, TAMR_U32 Y, bool normalised) {
  const fix16 *psi = w->psi;
  // Row yp = 0 stands for all rows of position 0, which hold the same scores as no previous label
  // takes part.
  for (TAMR_U32 y = 0; y < Y; ++y) w->score[y] = psi[y];
  for (TAMR_U32 t = 1; t < T; ++t) {
    for (TAMR_U32 y = 0; y < Y; ++y) {
      fix16 best = KX_FIX16_OVERFLOW;
      TAMR_U32 from = 0;
      for (TAMR_U32 yp = 0; yp < Y; ++yp) {
        const fix16 cell = psi[((size_t)t * Y + yp) * Y + y];
        // Additive example: scores 3.0 and 5.0 with cells 4.0 and 1.0 give 7.0 and 6.0, so label 0
        // is the predecessor.
        const fix16 cand = normalised ? tts_kx_fix16_mul(w->score[yp], cell) : tts_kx_fix16_add(w->score[yp], cell);
        // The strict comparison keeps the smaller label on a tie. If no candidate exceeds the
        // starting value, the predecessor stays 0.
        if (cand > best) {
          best = cand;
          from = yp;
        }
      }
      w->next[y] = best;
      w->back[(size_t)t * Y + y] = from;
    }
    fix16 *swap = w->score;
    w->score = w->next;
    w->next = swap;
  }
  TAMR_U32 last = 0;
  for (TAMR_U32 y = 1; y < Y; ++y) {
    if (w->score[y] > w->score[last]) last = y;
  }
  w->path[T - 1] = (TAMR_S32)last;
  // back at position t names the label at t - 1, so the path fills from the end. With T = 1 the
  // loop does not run.
  for (TAMR_U32 t = T - 1; t > 0; --t) w->path[t - 1] = (TAMR_S32)w->back[(size_t)t * Y + (TAMR_U32)w->path[t]];
}

// Runs the stages in order, each only while e is 0, with one release at the end for all outcomes.
// Rules need the split columns, hlp_Observations needs the labels the rules forced, and
// hlp_Allowed needs the sequence. The caller's outputs are written only on success.
template <bool Sparse>
TAMR_ERROR hlp_TagLabel(CrfModel *model, const char *const *lines, TAMR_U32 count, char ***labels,
                        TAMR_U32 *labelCount, const char *const *const *allowed, const TAMR_U32 *allowedCounts) {
  CrfMdl *mdl = model->mdl;
  const CrfRdr *rdr = mdl->reader;
  RsrcRecord *rsrc = mdl->rsrc;
  KxHeap *heap = rsrc->pHeap;
  const TAMR_U32 Y = mdl->nlbl;
  hlp_Work w{};
  w.rsrc = rsrc;
  TAMR_ERROR e = tts_kx_rdr_readraw(&w, lines, count);
  if (e == 0) e = tts_kx_rdr_raw2seq(&w);
  if (e == 0 && rdr->rules != nullptr) e = tts_kx_wapiti_rules_apply(rsrc, rdr->rules, &w.tok);
  if (e == 0) e = hlp_Observations(&w, mdl);
  if (e == 0 && allowed != nullptr && allowedCounts != nullptr) e = hlp_Allowed(&w, mdl, allowed, allowedCounts);
  const TAMR_U32 T = w.tok.len;
  if (e == 0) {
    // With T = 10 and Y = 20, psi takes 4000 cells, back 200, score and next 40 and path 10: 4250
    // cells in one block.
    const uint64_t cells = (uint64_t)T * Y * Y;
    if (cells > SIZE_MAX / sizeof(fix16)) e = KX_CRF_ERR_NO_MEMORY;
    // All five tables hold 32-bit cells: one block for them.
    const uint64_t all = cells + (uint64_t)T * Y + 2 * (uint64_t)Y + T;
    if (e == 0 && all > SIZE_MAX / sizeof(TAMR_U32)) e = KX_CRF_ERR_NO_MEMORY;
    if (e == 0) w.scratch = tts_kx_heap_New<TAMR_U32>(heap, (size_t)all);
    if (e == 0 && w.scratch == nullptr) e = KX_CRF_ERR_NO_MEMORY;
    if (e == 0) {
      static_assert(sizeof(fix16) == sizeof(TAMR_U32) && sizeof(TAMR_S32) == sizeof(TAMR_U32), "32-bit cells");
      w.psi = reinterpret_cast<fix16 *>(w.scratch);
      w.back = w.scratch + cells;
      w.score = reinterpret_cast<fix16 *>(w.back + (size_t)T * Y);
      w.next = w.score + Y;
      w.path = reinterpret_cast<TAMR_S32 *>(w.next + Y);
    }
  }
  char **out = nullptr;
  if (e == 0) {
    const bool normalised = mdl->type == 1;
    if constexpr (Sparse) {
      normalised ? tag_memmsc_sparse(mdl, w.seq, w.psi) : tag_expsc_sparse(mdl, w.seq, w.psi);
    } else {
      normalised ? tag_memmsc(mdl, w.seq, w.psi) : tag_expsc(mdl, w.seq, w.psi);
    }
    // Forced labels come only from the rules. This has to follow the normalisation, or each row
    // would be divided by the sum of what forcing left over.
    if (rdr->rules != nullptr) tag_forced(mdl, w.seq, w.psi, normalised);
    hlp_Viterbi(&w, T, Y, normalised);
    out = tts_kx_heap_New<char *>(heap, T);
    if (out == nullptr) e = KX_CRF_ERR_NO_MEMORY;
  }
  for (TAMR_U32 t = 0; e == 0 && t < T; ++t) {
    // The label is copied, so the returned strings do not depend on the model staying loaded.
    const char *label = tts_kx_qrk_id2str(rdr->lbl, w.path[t]);
    const size_t n = label != nullptr ? tts_kx_cstdlib_strlen(label) : 0;
    // Room for the label, a space and the terminator, rounded up to a power of two from 4 on: "DT"
    // fits into 4 bytes, "NOUN" needs 6 and gets 8.
    size_t size = 4;
    while (size < n + 2) size *= 2;
    out[t] = static_cast<char *>(tts_kx_heap_Alloc(heap, size));
    if (out[t] == nullptr) {
      e = KX_CRF_ERR_NO_MEMORY;
      break;
    }
    if (n > 0) tts_kx_cstdlib_memcpy(out[t], label, n);
    out[t][n] = ' ';
    out[t][n + 1] = 0;
  }
  if (e != 0 && out != nullptr) {
    // Visits entries that were not reached as well, so the array has to start out as nulls.
    for (TAMR_U32 t = 0; t < T; ++t) tts_kx_heap_Free(heap, out[t]);
    tts_kx_heap_Free(heap, out);
    out = nullptr;
  }
  hlp_FreeWork(&w);
  if (e != 0) return e;
  *labels = out;
  *labelCount = T;
  return 0;
}

// For models with mdl->sparse at 0. hlp_Sync fills either theta or theta_sparse, so the template
// flag must match the model.
TAMR_ERROR tts_kx_tag_label(CrfModel *model, const char *const *lines, TAMR_U32 count, char ***labels,
                            TAMR_U32 *labelCount, const char *const *const *allowed, const TAMR_U32 *counts) {
  return hlp_TagLabel<false>(model, lines, count, labels, labelCount, allowed, counts);
}

TAMR_ERROR tts_kx_tag_label_sparse(CrfModel *model, const char *const *lines, TAMR_U32 count, char ***labels,
                                   TAMR_U32 *labelCount, const char *const *const *allowed, const TAMR_U32 *counts) {
  return hlp_TagLabel<true>(model, lines, count, labels, labelCount, allowed, counts);
}

}  // namespace

int tag_expsc(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi) { return hlp_Expsc<false>(mdl, seq, psi); }
int tag_expsc_sparse(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi) { return hlp_Expsc<true>(mdl, seq, psi); }
int tag_memmsc(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi) { return hlp_Memmsc<false>(mdl, seq, psi); }
int tag_memmsc_sparse(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi) { return hlp_Memmsc<true>(mdl, seq, psi); }

// A forced label d at t rules out every other label at t and every other
// previous label at t + 1.
void tag_forced(const CrfMdl *mdl, const CrfSeq *seq, fix16 *psi, bool normalised) {
  const TAMR_U32 T = seq->len, Y = mdl->nlbl;
  const fix16 impossible = normalised ? 0 : KX_FIX16_OVERFLOW;
  for (TAMR_U32 t = 0; t < T; ++t) {
    const TAMR_S32 d = seq->pos[t].lbl;
    // With Y = 3 and d = 1 at t = 2, only column 1 survives in each row of position 2 and only row
    // 1 at position 3.
    if (d < 0) continue;
    for (TAMR_U32 yp = 0; yp < Y; ++yp) {
      for (TAMR_U32 y = 0; y < Y; ++y) {
        if (y != (TAMR_U32)d) psi[((size_t)t * Y + yp) * Y + y] = impossible;
      }
    }
    if (t + 1 < T) {
      for (TAMR_U32 yp = 0; yp < Y; ++yp) {
        if (yp == (TAMR_U32)d) continue;
        for (TAMR_U32 y = 0; y < Y; ++y) psi[((size_t)(t + 1) * Y + yp) * Y + y] = impossible;
      }
    }
  }
}

TAMR_ERROR tts_kx_crf_Process_Constrained(CrfModel *model, const char *const *lines, TAMR_U32 count,
                                          char ***labels, TAMR_U32 *labelCount,
                                          const char *const *const *allowed, const TAMR_U32 *allowedCounts) {
  // Cleared before any check, so a refused or failed call leaves the caller a null array.
  if (labels != nullptr) *labels = nullptr;
  if (labels == nullptr || labelCount == nullptr) return KX_CRF_ERR_INVALID_ARG;
  *labelCount = 0;
  // The decoder needs a computed layout and at least one label. Loading itself lets a model
  // without labels through, so it is stopped here.
  if (model == nullptr || model->mdl == nullptr || model->mdl->reader == nullptr || !model->mdl->synced ||
      model->mdl->nlbl == 0 || lines == nullptr || count == 0)
    return KX_CRF_ERR_INVALID_ARG;
  return model->mdl->sparse ? tts_kx_tag_label_sparse(model, lines, count, labels, labelCount, allowed, allowedCounts)
                            : tts_kx_tag_label(model, lines, count, labels, labelCount, allowed, allowedCounts);
}

TAMR_ERROR tts_kx_crf_Process(CrfModel *model, const char *const *lines, TAMR_U32 count, char ***labels,
                              TAMR_U32 *labelCount) {
  // Without lists seq->allowed stays null, and hlp_Admissible accepts every label.
  return tts_kx_crf_Process_Constrained(model, lines, count, labels, labelCount, nullptr, nullptr);
}
