// The domain manager's consultations: user prompts and matching on the
// depes text, matching on the input orthography, user prompts on the
// orthography, and prompt lookup by "domain::name".
#include <stdarg.h>

#include "frontend/lingdb/database/lingdb.h"
#include "frontend/prompts/activeprompt_int.h"
#include "frontend/prompts/domain_mngr.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/safeh.h"

namespace {

// These numbers are bases: the base itself marks begin and end, base + 1 carries the sentence
// before the step and base + 2 the one after. The user prompt step thus takes 250 to 252, right
// below the lookup at 253, so a new id must not fall into such a range.
constexpr TAMR_U32 kTraceOriOrth = 210;
constexpr TAMR_U32 kTraceUserPrompt = 250;
constexpr TAMR_U32 kTraceLookup = 253;
constexpr TAMR_U32 kTraceConsult = 270;
constexpr TAMR_U32 kLevelEntry = 4;
constexpr TAMR_U32 kLevelDetail = 5;
constexpr TAMR_U32 kMsgUnordered = 47015;
constexpr TAMR_U32 kMsgNoPrompt = 47016;
// Content types that label the binary trace records, as the text is traced in a different encoding
// by the two consultations.
constexpr char kDepes[] = "text/plain;charset=depes";
constexpr char kUtf8[] = "text/plain;charset=utf-8";
constexpr char kMarkers[] = "application/x-maltovine-markers-pp;version=4.0";

KxLog *hlp_Log(const domain_mngr *m) { return m->pRsrc->pLog; }
KxHeap *hlp_Heap(const domain_mngr *m) { return m->pRsrc->pHeap; }

// A null argument becomes an empty string, so a marker without an argument can be passed to a %s
// format.
void hlp_Trace(const domain_mngr *m, TAMR_U32 level, const char *format, const char *arg = nullptr) {
  tts_kx_log_OutText(hlp_Log(m), &tts_kx_DomainMngrModule, level, 0, format, arg ? arg : "");
}

void hlp_TraceBeg(const domain_mngr *m, TAMR_U32 id) {
  tts_kx_log_OutTraceTuningData(hlp_Log(m), id, "%s%s", "BEG", "");
}
void hlp_TraceEnd(const domain_mngr *m, TAMR_U32 id, TAMR_ERROR e) {
  tts_kx_log_OutTraceTuningData(hlp_Log(m), id, "%s%s %s%u", "END", "", "RETC", (unsigned)e);
}
void hlp_TraceSentence(const domain_mngr *m, TAMR_U32 id, const char *type, const char *text, const MarkerT *mk,
                       TAMR_U16 count) {
  KxLog *log = hlp_Log(m);
  // The length includes the closing zero, so a null text is traced as one zero byte. The markers
  // follow as the raw bytes of the array.
  tts_kx_log_OutTraceTuningDataBinary(log, id, nullptr, type, text ? text : "", text ? ap_Len(text) + 1 : 1);
  tts_kx_log_OutTraceTuningDataBinary(log, id, nullptr, kMarkers, mk, (TAMR_U32)count * (TAMR_U32)sizeof(MarkerT));
}

activeprompt_db *hlp_Db(const domain *d, TAMR_U32 i) {
  activeprompt_db **slot = nullptr;
  tts_kx_vector_GetElemAt(d->pDatabases, i, (void **)&slot);
  return slot != nullptr ? *slot : nullptr;
}

// A domain without a database vector counts as empty, which keeps the loops from calling hlp_Db on
// it.
TAMR_U32 hlp_DbCount(const domain *d) { return d->pDatabases ? tts_kx_vector_GetSize(d->pDatabases) : 0; }

// Every domain on the stack once, from the top, and its databases from
// the last loaded; stops at the first failure.
template <class F>
TAMR_ERROR hlp_ConsultStack(domain_mngr *m, F consult) {
  const TAMR_U32 n = tts_kx_vector_GetSize(m->pStack);
  // The flags may still be set from the previous consultation, so they are cleared for the whole
  // stack before the walk begins.
  for (TAMR_U32 i = 0; i < n; ++i) {
    domain **slot = nullptr;
    tts_kx_vector_GetElemAt(m->pStack, i, (void **)&slot);
    tts_kx_domain_SetConsulted(*slot, 0);
  }
  // Example: with the stack [A, B, A] from the bottom, the walk consults A, then B, and skips the
  // lowest A. Testing before the decrement also lets the unsigned index handle an empty stack.
  for (TAMR_U32 i = n; i-- > 0;) {
    domain **slot = nullptr;
    tts_kx_vector_GetElemAt(m->pStack, i, (void **)&slot);
    domain *d = *slot;
    if (tts_kx_domain_GetConsulted(d)) continue;
    for (TAMR_U32 k = hlp_DbCount(d); k-- > 0;) {
      // A failure leaves both loops at once, so databases further down are not consulted.
      if (TAMR_ERROR e = consult(hlp_Db(d, k))) return e;
    }
    tts_kx_domain_SetConsulted(d, 1);
  }
  return 0;
}

const char *hlp_Arg(const MarkerT &mk) { return mk.arg.str; }

// The chunk whose stretch holds `pos`, searching on from `from`.
CILE *hlp_ChunkAt(CILE *from, TAMR_U32 pos, TAMR_U32 textEnd) {
  for (CILE *c = from; c != nullptr; c = c->pNext) {
    const TAMR_U32 end = c->u32Begin + c->u32Length;
    // Stretches are half-open, so a position on a border belongs to the chunk that begins there.
    // The text end is the exception, as no chunk begins there: with [0,5) and [5,9) and textEnd 9,
    // both 5 and 9 give the second chunk.
    if ((c->u32Begin <= pos && pos < end) || (pos == end && end == textEnd)) return c;
  }
  return nullptr;
}

// Splits the current chunk at `pos` as the input-orthography walk does.
TAMR_ERROR hlp_Split(domain_mngr *m, CILE **current, TAMR_U32 pos, TAMR_U32 active) {
  CILE *c = *current;
  const TAMR_U32 end = c->u32Begin + c->u32Length;
  // Cutting here would leave an empty chunk on the left, so the current one just takes the new
  // state. Several markers at one position therefore make one chunk, and the last state wins.
  if (pos == c->u32Begin) {
    c->u32Active = active;
    return 0;
  }
  // A position outside the current chunk changes nothing, not even the active state.
  if (pos <= c->u32Begin || pos >= end) return 0;
  // Example: a chunk at 10 with length 20 is cut at 18. The new one begins at 18 with length 12,
  // and the old one keeps length 8. The allocation comes before any change, so a failure leaves
  // the list intact.
  CILE *next = tts_kx_CILE_New(hlp_Heap(m), active, pos, end - pos);
  if (next == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, nullptr);
    return KX_DOMAIN_ERR_NO_MEMORY;
  }
  c->u32Length = pos - c->u32Begin;
  next->pNext = c->pNext;
  c->pNext = next;
  *current = next;
  return 0;
}

// Treats null and the empty string as equal, so a marker without an argument matches an empty
// state.
bool hlp_Eq(const char *a, const char *b) {
  return tts_kx_cstdlib_strcmp(a ? a : "", b ? b : "") == 0;
}

// Trace aid that reports the words of type WORD_USER_TN whose tag begins with "phon". Record
// number 0 ends the walk.
void hlp_TracePhonWords(domain_mngr *m, const ApLingDb *ld) {
  for (TAMR_U16 w = ap_FirstRec(ld, LD_WORD_REC); w != 0; w = ap_NextRec(ld, w)) {
    if (ap_U32(ld, w, LD_W_TYPE, 0) != WORD_USER_TN) continue;
    TAMR_U32 n = 0;
    const char *tag = ap_Text(ld, w, LD_W_TNTAG, &n);
    if (tag == nullptr || n < 4 || tts_kx_cstdlib_strncmp(tag, "phon", 4) != 0) continue;
    TAMR_U32 pn = 0;
    const char *phon = ap_Text(ld, w, LD_W_PHON, &pn);
    const int from = ap_U16(ld, w, LD_W_FROMPOS, 0), to = ap_U16(ld, w, LD_W_TOPOS, 0);
    // The transcription is printed by its length with %.*s, as the database returns text and
    // length separately.
    tts_kx_log_OutTraceTuningData(hlp_Log(m), kTraceConsult + 2, "%s%.*s %s%d %s%d", "PHON", (int)pn,
                                  phon ? phon : "", "FROM", from, "LEN", to - from);
  }
}

}  // namespace

// Looks a prompt up in its domain's databases, the last loaded first. It goes through the domain
// map and not the stack, so the domain need not be enabled. `prompt` may be null for a mere
// existence test.
TAMR_ERROR domain_mngr_ActivePromptFind(KX_HSAFE hObj, const char *promptName, ActivePrompt *prompt) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  if (prompt != nullptr) *prompt = ActivePrompt{};
  if (promptName == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  // The first "::" separates the two parts. Example: "bank::hello" gives domain "bank" (n = 4, 5
  // bytes with the zero) and prompt "hello". "a::b::c" gives domain "a" and prompt "b::c", and
  // "::x" searches the domain with the empty name.
  const char *sep = tts_kx_cstdlib_strstr(promptName, "::");
  if (sep == nullptr) {
    e = KX_DOMAIN_ERR_NOT_SUPPORTED;
  } else {
    const size_t n = (size_t)(sep - promptName);
    char *domainName = (char *)tts_kx_heap_Alloc(hlp_Heap(m), n + 1);
    if (domainName == nullptr) {
      tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, nullptr);
      return KX_DOMAIN_ERR_NO_MEMORY;
    }
    tts_kx_cstdlib_memcpy(domainName, promptName, n);
    domainName[n] = 0;
    void *found = nullptr;
    e = tts_kx_zmitmap_Find(m->pDomains, domainName, &found);
    tts_kx_heap_Free(hlp_Heap(m), domainName);
    if (e == 0) {
      domain *d = (domain *)found;
      // Preset so that a domain without databases reports a missing prompt and not success. The
      // loop below stops at the first database that answers 0.
      e = KX_DOMAIN_ERR_NOT_FOUND;
      ActivePrompt view{};
      for (TAMR_U32 k = hlp_DbCount(d); k-- > 0 && e != 0;) e = tts_kx_activeprompt_db_Get(hlp_Db(d, k), sep + 2, &view);
      if (e == 0 && prompt != nullptr) *prompt = view;
    }
  }
  // Reached by a missing separator, an unknown domain and an unknown prompt alike, so each of them
  // leaves a public message and a trace entry.
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, kMsgNoPrompt, "%s%s", "prompt", promptName);
    tts_kx_log_OutTraceTuningData(hlp_Log(m), kTraceLookup, "%s%s %s%d", "NAME", promptName, "ERROR", (int)e);
  } else {
    tts_kx_log_OutTraceTuningData(hlp_Log(m), kTraceLookup, "%s%s", "NAME", promptName);
  }
  return e;
}

// Any error counts as "does not exist", an invalid handle included. A miss is logged just as in a
// real lookup.
int domain_mngr_ActivePromptExists(KX_HSAFE hObj, const char *promptName) {
  return domain_mngr_ActivePromptFind(hObj, promptName, nullptr) == 0 ? 1 : 0;
}

// Works in three passes over the text: cut it into chunks and apply domain markers, insert the
// prompts named by markers, then let the databases on the stack match what is there. Text, markers
// and count are passed by address because the later passes may change them.
TAMR_ERROR domain_mngr_ConsultActivePromptDbs(KX_HSAFE hObj, char **text, MarkerT **markers, TAMR_U16 *count,
                                              TAMR_S16 *shift, KX_HSAFE hLingDb) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  if (text == nullptr || *text == nullptr || markers == nullptr || count == nullptr || shift == nullptr)
    return KX_DOMAIN_ERR_INVALID_ARG;
  // Strings from the previous consultation end here, so nothing may hold on to them across calls.
  if (m->pStrings != nullptr) tts_kx_vector_Clear(m->pStrings);
  hlp_Trace(m, kLevelEntry, "Entering domain_mngr_ConsultActivePromptDbs");
  if (*count == 0 || *markers == nullptr) {
    // Positions are counted from the first marker: without one there is
    // nothing to place a prompt by.
    hlp_Trace(m, kLevelEntry, "Exiting domain_mngr_ConsultActivePromptDbs");
    return 0;
  }
  // The passes below move through the chunks only forwards and would miss a marker that steps
  // back. Equal positions are allowed.
  for (TAMR_U16 i = 1; i < *count; ++i) {
    if ((*markers)[i].curPos < (*markers)[i - 1].curPos) {
      tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, kMsgUnordered, nullptr);
      return KX_DOMAIN_ERR_INVALID_ARG;
    }
  }
  hlp_Trace(m, kLevelDetail, "    [%s]", *text);
  const TAMR_U32 base = (*markers)[0].curPos;
  CILE *chunks = tts_kx_CILE_New(hlp_Heap(m), 1, (TAMR_U32)((TAMR_S32)*shift + (TAMR_S32)base), ap_Len(*text));
  if (chunks == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, nullptr);
    return KX_DOMAIN_ERR_NO_MEMORY;
  }
  CILE *last = chunks;
  for (TAMR_U16 i = 0; i < *count && e == 0; ++i) {
    const MarkerT &mk = (*markers)[i];
    if (mk.type == MARKER_SET_DOMAIN) {
      // If the input orthography was consulted, that pass has already applied these markers.
      // Applying them again would push the same domains a second time or pop too many.
      if (!m->u32OriOrthConsulted) domain_mngr_loc_ApplySetDomain(m, hlp_Arg(mk));
    } else if (mk.type == MARKER_INSERT_AUDIO) {
      const TAMR_U32 end = last->u32Begin + last->u32Length;
      // Audio inside a chunk cuts it in two, and both halves keep the same state. At the very
      // begin or end no cut is needed, and none is made, so no empty chunk arises.
      if (mk.curPos > last->u32Begin && mk.curPos < end) {
        CILE *next = tts_kx_CILE_New(hlp_Heap(m), last->u32Active, mk.curPos, end - mk.curPos);
        if (next == nullptr) {
          tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, nullptr);
          e = KX_DOMAIN_ERR_NO_MEMORY;
        } else {
          last->u32Length = mk.curPos - last->u32Begin;
          last->pNext = next;
          last = next;
        }
      }
    }
  }
  const ApLingDb ld{m->pLingDb, hLingDb};
  if (e == 0 && (*text)[0] != 0) {
    hlp_TraceBeg(m, kTraceUserPrompt);
    hlp_TraceSentence(m, kTraceUserPrompt + 1, kDepes, *text, *markers, *count);
    // Since the markers are in order, the search can go on from the chunk of the previous prompt
    // instead of the list head.
    CILE *from = chunks;
    // The count is read again on each round, because an insertion receives its address and can
    // change the marker list.
    for (TAMR_U32 i = 0; i < *count && e == 0; ++i) {
      if ((*markers)[i].type != MARKER_INSERT_PROMPT) continue;
      ActivePrompt prompt{};
      // A prompt that cannot be found ends the consultation with its error, and the database
      // matching is skipped.
      if ((e = domain_mngr_ActivePromptFind(hObj, hlp_Arg((*markers)[i]), &prompt)) != 0) break;
      hlp_Trace(m, kLevelDetail, "    Do User Prompt Insertion for [%s]", hlp_Arg((*markers)[i]));
      const TAMR_U32 pos = (*markers)[i].curPos;
      // The text end is computed anew for each prompt, as earlier insertions may have changed the
      // text length.
      CILE *chunk = hlp_ChunkAt(from, pos, base + ap_Len(*text));
      if (chunk == nullptr) {
        e = KX_DOMAIN_ERR_NO_CHUNK;
        break;
      }
      from = chunk;
      e = tts_kx_activeprompt_Insert(&prompt, pos - base, 0, base, text, markers, count, i, chunk, &ld, shift);
      if (e == 0) hlp_Trace(m, kLevelDetail, "    [%s]", *text);
    }
    hlp_TraceSentence(m, kTraceUserPrompt + 2, kDepes, *text, *markers, *count);
    hlp_TraceEnd(m, kTraceUserPrompt, e);
  }
  if (e == 0) {
    hlp_TraceBeg(m, kTraceConsult);
    hlp_TraceSentence(m, kTraceConsult + 1, kDepes, *text, *markers, *count);
    // Each database gets the text and markers as the one before left them, along with the same
    // chunk list. The consultation order therefore affects the result.
    e = hlp_ConsultStack(
        m, [&](activeprompt_db *db) { return tts_kx_activeprompt_db_Consult(db, text, markers, count, &ld, chunks); });
    // Walking the word records serves the trace alone, so it is done only when somebody listens.
    if (tts_kx_log_HasTraceTuningDataSubscriber(hlp_Log(m))) {
      hlp_TraceSentence(m, kTraceConsult + 2, kDepes, *text, *markers, *count);
      if (m->pLingDb != nullptr) hlp_TracePhonWords(m, &ld);
    }
    hlp_TraceEnd(m, kTraceConsult, e);
  }
  // After the list was created, errors are carried in e and do not return early, so that this line
  // is reached on every path.
  tts_kx_CILE_Free(chunks, hlp_Heap(m));
  hlp_Trace(m, kLevelEntry, "Exiting domain_mngr_ConsultActivePromptDbs");
  return e;
}

// Matches the databases against the input orthography. A walk over the markers first applies the
// domains and cuts the text into chunks, which are active just where both normalisation and
// language are "normal".
TAMR_ERROR domain_mngr_ConsultOriOrth(KX_HSAFE hObj, char **text, MarkerT **markers, TAMR_U16 *count) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  if (text == nullptr || *text == nullptr || markers == nullptr || count == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  hlp_Trace(m, kLevelEntry, "Entering domain_mngr_ConsultOriOrth");
  // Set even when there are no markers, so the later consultation leaves SET_DOMAIN markers alone
  // from here until domain_mngr_ObjReopen.
  m->u32OriOrthConsulted = 1;
  if (*count == 0 || *markers == nullptr) {
    hlp_Trace(m, kLevelEntry, "Exiting domain_mngr_ConsultOriOrth");
    return 0;
  }
  // The first marker gives the whole stretch: its position is the begin and its length the extent
  // of the one chunk that is cut below.
  CILE *chunks = tts_kx_CILE_New(hlp_Heap(m), 1, (*markers)[0].curPos, (*markers)[0].curLen);
  if (chunks == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, nullptr);
    return KX_DOMAIN_ERR_NO_MEMORY;
  }
  CILE *current = chunks;
  // The states in force at the current marker. They point into marker arguments, which works
  // because the walk does not change the markers.
  const char *tn = "normal";
  const char *lang = "normal";
  for (TAMR_U16 i = 0; i < *count && e == 0; ++i) {
    const MarkerT &mk = (*markers)[i];
    const TAMR_U32 p = mk.curPos;
    switch (mk.type) {
      case MARKER_SET_DOMAIN:
        domain_mngr_loc_ApplySetDomain(m, hlp_Arg(mk));
        break;
      case MARKER_INSERT_AUDIO:
      case MARKER_INSERT_PROMPT:
        // The cut keeps the current state; it merely puts a chunk border where the audio or prompt
        // stands.
        e = hlp_Split(m, &current, p, current->u32Active);
        break;
      case MARKER_SET_TN:
        if (!hlp_Eq(hlp_Arg(mk), tn)) {
          tn = hlp_Arg(mk) ? hlp_Arg(mk) : "";
          // Example: in a chunk from 0 to 30, SET_TN "spell" at 12 and "normal" at 20 give 0-12
          // active, 12-20 inactive and 20-30 active. With another language set, the last part
          // would stay inactive.
          e = hlp_Split(m, &current, p, hlp_Eq(tn, "normal") && hlp_Eq(lang, "normal") ? 1 : 0);
        }
        break;
      case MARKER_SET_LANG: {
        if (hlp_Eq(hlp_Arg(mk), lang)) break;
        bool phonHere = false;
        // The whole list is searched, since the SET_PHON marker at this position may stand before
        // or after the language marker. If there is one, the language change is ignored and `lang`
        // keeps its old value.
        for (TAMR_U16 k = 0; k < *count; ++k) {
          if ((*markers)[k].type == MARKER_SET_PHON && (*markers)[k].curPos == p) phonHere = true;
        }
        if (phonHere) break;
        lang = hlp_Arg(mk) ? hlp_Arg(mk) : "";
        e = hlp_Split(m, &current, p, hlp_Eq(lang, "normal") && hlp_Eq(tn, "normal") ? 1 : 0);
        break;
      }
      default:
        break;
    }
  }
  if (e == 0 && (*text)[0] != 0) {
    hlp_TraceBeg(m, kTraceOriOrth);
    hlp_TraceSentence(m, kTraceOriOrth + 1, kUtf8, *text, *markers, *count);
    e = hlp_ConsultStack(
        m, [&](activeprompt_db *db) { return tts_kx_activeprompt_db_ConsultOriOrth(db, text, markers, count, chunks); });
    if (e == 0) hlp_TraceSentence(m, kTraceOriOrth + 2, kUtf8, *text, *markers, *count);
    hlp_TraceEnd(m, kTraceOriOrth, e);
  }
  tts_kx_CILE_Free(chunks, hlp_Heap(m));
  hlp_Trace(m, kLevelEntry, "Exiting domain_mngr_ConsultOriOrth");
  return e;
}

// Inserts the prompts named by markers into the orthographic text, without chunks and without
// consulting the stack. The first failure ends the call, and insertions already made stay in the
// text.
TAMR_ERROR domain_mngr_InsertPromptOrth(KX_HSAFE hObj, char **text, MarkerT **markers, TAMR_U16 *count,
                                        TAMR_S16 *shift, KX_HSAFE hLingDb) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  if (text == nullptr || *text == nullptr || markers == nullptr || count == nullptr || shift == nullptr)
    return KX_DOMAIN_ERR_INVALID_ARG;
  if (*count == 0 || *markers == nullptr) return 0;
  const TAMR_U32 base = (*markers)[0].curPos;
  const ApLingDb ld{m->pLingDb, hLingDb};
  for (TAMR_U32 i = 0; i < *count; ++i) {
    if ((*markers)[i].type != MARKER_INSERT_PROMPT) continue;
    char *name = nullptr;
    // The name is copied because the insertion gets the marker array by address and may replace
    // it, while the name is still needed for the trace message after the lookup.
    if ((e = tts_kx_domain_mngr_utils_DuplicateString(hlp_Heap(m), hlp_Arg((*markers)[i]), &name)) != 0) {
      if (e == KX_DOMAIN_ERR_NO_MEMORY)
        tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, nullptr);
      return e;
    }
    ActivePrompt prompt{};
    e = domain_mngr_ActivePromptFind(hObj, name, &prompt);
    if (e == 0) {
      hlp_Trace(m, kLevelDetail, "    Do User Prompt Insertion for [%s]", name);
      const TAMR_U32 pos = (*markers)[i].curPos;
      // The marker order is not checked here, so a position before the first marker is possible.
      // The unsigned difference would wrap, so it is taken as 0: with base 10, position 14 gives 4
      // and position 7 gives 0.
      e = tts_kx_activeprompt_InsertOrth(&prompt, pos >= base ? pos - base : 0, base, text, markers, count, i, &ld,
                                         shift);
      if (e == 0) hlp_Trace(m, kLevelDetail, "    [%s]", *text);
    }
    // Freed before the error test, so the copy is given back on success and failure alike.
    tts_kx_heap_Free(hlp_Heap(m), name);
    if (e != 0) return e;
  }
  return 0;
}
