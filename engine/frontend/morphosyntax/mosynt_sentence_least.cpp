// The sentence analysis that stands in for the chart parse: terminals in a
// list, a left-to-right choice of the best terminal per position, the tree
// text of what was chosen.
#include "frontend/morphosyntax/mosynt_sentence_least.h"

#include "frontend/morphosyntax/kbaux.h"
#include "frontend/morphosyntax/mosyntbase.h"
#include "platform/cstdlib.h"

// Keeps a sentence's readings in one linked list and picks a flat tree from it. Starting makes the
// descriptor with its edge limit, inserting appends one record per reading, and parsing only sets
// the onTree marks on those records. The lookup by word and the tree text read these marks, so
// they come after the parse, and terminals inserted later need another parse to be considered.
// Finishing frees the list and the descriptor.
struct MosyntTerminal {
  MosyntTerminal *next;
  TAMR_U32 start, end;  // byte positions, end exclusive
  TAMR_U16 priority;
  TAMR_U16 wordId;
  TAMR_U32 onTree;
  char reading[1];      // the reading, NUL-terminated (allocated past the record)
};

namespace {

constexpr const char *kDummy = "MosyntDummyConsFeat";
constexpr TAMR_U32 kDefaultEdges = 200;

// Appends at the tail, so list order is insertion order, which the parse uses to settle ties.
// `text` need not end in a NUL: `length` bytes are copied and the NUL is added.
TAMR_ERROR hlp_Add(MosyntContext *context, MosyntSentAnaDesc *desc, TAMR_U32 start, TAMR_U32 end,
                   const char *text, TAMR_U32 length, TAMR_U16 priority, TAMR_U16 wordId) {
  TAMR_U32 atStart = 0;
  for (const MosyntTerminal *t = desc->first; t != nullptr; t = t->next) atStart += t->start == start ? 1 : 0;
  // A full start position is no error: the reading is dropped. With a limit of 2, a third terminal
  // starting at byte 0 is left out, while one starting at byte 4 still goes in.
  if (atStart >= desc->edgeLimit) return 0;
  void *block = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntpal_ALLOCATE(context, &block, (TAMR_U32)(sizeof(MosyntTerminal) + length));
  if (e != 0) return e;
  MosyntTerminal *t = static_cast<MosyntTerminal *>(block);
  t->start = start;
  t->end = end;
  t->priority = priority;
  t->wordId = wordId;
  tts_kx_cstdlib_memcpy(t->reading, text, length);
  t->reading[length] = 0;
  // The new record's `next` is not set here, which relies on the allocator handing out zeroed
  // memory.
  if (desc->last != nullptr) {
    desc->last->next = t;
  } else {
    desc->first = t;
  }
  desc->last = t;
  ++desc->count;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_mosynt_StartSentenceAnalysis(MosyntContext *context, KX_HSAFE hDct, const IFeDctLkp *dct,
                                               const KbSymTab *, const SGram *, MosyntSentAnaDesc **desc) {
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *desc = nullptr;
  char value[16];
  TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(hDct, dct, "mosynt_maxvertexedges", "-1", value, sizeof value);
  if (e != 0) return e;
  TAMR_S32 edges = -1;
  uint8_t ok = 0;
  tts_kx_mosyntpal_StringToInt(value, 0, &edges, &ok);
  void *block = nullptr;
  if ((e = tts_kx_mosyntpal_ALLOCATE(context, &block, sizeof(MosyntSentAnaDesc))) != 0) return e;
  MosyntSentAnaDesc *d = static_cast<MosyntSentAnaDesc *>(block);
  // A failed conversion and a negative value both give the default; 0 is taken as it stands and
  // lets no terminal in.
  d->edgeLimit = ok != 0 && edges >= 0 ? (TAMR_U32)edges : kDefaultEdges;
  *desc = d;
  return 0;
}

TAMR_ERROR tts_kx_mosynt_InsertTerminals(MosyntContext *context, MosyntSentAnaDesc *desc, TAMR_U32 start,
                                         TAMR_U32 end, const char *consFeat, TAMR_U16 priority, TAMR_U16 wordId,
                                         const char *, const char *) {
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  if (consFeat == nullptr || consFeat[0] == 0)
    return hlp_Add(context, desc, start, end, kDummy, tts_kx_cstdlib_strlen(kDummy), priority, wordId);
  const char *p = consFeat;
  for (;;) {
    const char *q = tts_kx_cstdlib_strchr(p, '\\');
    const TAMR_U32 n = q != nullptr ? (TAMR_U32)(q - p) : tts_kx_cstdlib_strlen(p);
    const TAMR_ERROR e = n == 0 ? hlp_Add(context, desc, start, end, kDummy, tts_kx_cstdlib_strlen(kDummy),
                                          priority, wordId)
                                : hlp_Add(context, desc, start, end, p, n, priority, wordId);
    if (e != 0) return e;
    if (q == nullptr) return 0;
    p = q + 1;
  }
}

TAMR_ERROR tts_kx_mosynt_ParseSentence(MosyntContext *, MosyntSentAnaDesc *desc) {
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  for (MosyntTerminal *t = desc->first; t != nullptr; t = t->next) t->onTree = 0;
  TAMR_U32 from = 0;
  for (;;) {
    // The nearest start at or after `from`, and its best terminal.
    MosyntTerminal *best = nullptr;
    for (MosyntTerminal *t = desc->first; t != nullptr; t = t->next) {
      if (t->start < from) continue;
      // Start counts before priority. With [0,5) at priority 2, [0,3) at 1, [3,6) at 9 and [5,8)
      // at 1, the first round keeps [0,5) and the next, from 5, keeps [5,8); [3,6) is passed over
      // in spite of its 9.
      if (best == nullptr || t->start < best->start || (t->start == best->start && t->priority > best->priority))
        best = t;
    }
    if (best == nullptr) break;
    best->onTree = 1;
    // An empty span would leave `from` in place and pick the same terminal for ever, so it moves
    // on by one byte.
    from = best->end > best->start ? best->end : best->start + 1;
  }
  desc->parsed = 1;
  return 0;
}

TAMR_ERROR tts_kx_mosynt_GetTerminalInfoById(MosyntContext *, MosyntSentAnaDesc *desc, TAMR_U16 wordId,
                                             TAMR_U32 *found, char *buffer, TAMR_U32 size) {
  if (found != nullptr) *found = 0;
  // Outputs are reset before the argument check, so they are defined on the error return too.
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (desc == nullptr || found == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  for (const MosyntTerminal *t = desc->first; t != nullptr; t = t->next) {
    if (t->onTree == 0 || t->wordId != wordId) continue;
    *found = 1;
    if (buffer != nullptr && size > 0) {
      TAMR_U32 n = tts_kx_cstdlib_strlen(t->reading);
      if (n > size - 1) n = size - 1;
      tts_kx_cstdlib_memcpy(buffer, t->reading, n);
      buffer[n] = 0;
    }
    return 0;
  }
  return 0;
}

TAMR_ERROR tts_kx_mosynt_SyntTreeToString(MosyntContext *, MosyntSentAnaDesc *desc, char *buffer, TAMR_U32 size) {
  if (buffer == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  buffer[0] = 0;
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  TAMR_S32 pos = 0;
  uint8_t ok = 1;
  bool any = false;
  // The text follows insertion order, not byte order. Two kept terminals give, for example,
  // S[a<0,3>,b<3,5>]; a text that does not fit still returns 0.
  for (const MosyntTerminal *t = desc->first; t != nullptr; t = t->next) {
    if (t->onTree == 0) continue;
    tts_kx_mosynt_App(buffer, (TAMR_S32)size, &pos, any ? "," : "S[", &ok);
    tts_kx_mosynt_App(buffer, (TAMR_S32)size, &pos, t->reading, &ok);
    char number[16];
    tts_kx_mosyntpal_CardToString(t->start, 0, number, sizeof number);
    tts_kx_mosynt_App(buffer, (TAMR_S32)size, &pos, "<", &ok);
    tts_kx_mosynt_App(buffer, (TAMR_S32)size, &pos, number, &ok);
    tts_kx_mosyntpal_CardToString(t->end, 0, number, sizeof number);
    tts_kx_mosynt_App(buffer, (TAMR_S32)size, &pos, ",", &ok);
    tts_kx_mosynt_App(buffer, (TAMR_S32)size, &pos, number, &ok);
    tts_kx_mosynt_App(buffer, (TAMR_S32)size, &pos, ">", &ok);
    any = true;
  }
  if (any) tts_kx_mosynt_App(buffer, (TAMR_S32)size, &pos, "]", &ok);
  return 0;
}

TAMR_ERROR tts_kx_mosynt_FinishSentenceAnalysis(MosyntContext *context, MosyntSentAnaDesc **desc) {
  if (desc == nullptr || *desc == nullptr) return 0;
  MosyntTerminal *t = (*desc)->first;
  while (t != nullptr) {
    MosyntTerminal *next = t->next;
    void *block = t;
    tts_kx_mosyntpal_DEALLOCATE(context, &block, 0);
    t = next;
  }
  // The caller's pointer is cleared first, so it is null even when the deallocation reports an
  // error.
  void *block = *desc;
  *desc = nullptr;
  return tts_kx_mosyntpal_DEALLOCATE(context, &block, 0);
}
