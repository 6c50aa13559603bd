// The mixed-language component: object and listeners, the activation that
// keeps one nested front end per wanted "extclccfg" entry, the choice of a
// front end for a stretch, and the sentence walk that cuts stretches at the
// control markers and merges each one's foreign transcription.
#include "frontend/wordparsers/fe_clcml.h"

#include <stdarg.h>

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/safeh.h"

namespace {

constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
constexpr TAMR_U32 kPartMax = 254;     // longest language, text type or configuration name of an entry
// The first allocation takes this size; a later growth takes the old size plus the appended length
// plus this step.
constexpr TAMR_U32 kActiveStep = 129;  // growth of the active configuration string
// A name's position here is its bit in u32Listening, so hlp_Unlisten can tell which listeners were
// really added.
constexpr const char *kListened[] = {"extraesclang", "extraesctn", "lidvoiceswitch"};
constexpr TAMR_U32 kListenedCount = 3;

KxParamc *hlp_Store(FeClcml *c) { return c->rsrc->pParamc; }
KxHeap *hlp_Heap(FeClcml *c) { return c->rsrc->pHeap; }

// Logs and returns the error in one go, so that an allocation failure can be handled with a single
// return statement.
TAMR_ERROR hlp_NoMemory(FeClcml *c) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeClcml, KX_CLCML_MSG_NO_MEMORY, nullptr);
  return KX_CLCML_ERR_NO_MEMORY;
}

void hlp_Trace(FeClcml *c, TAMR_U32 level, const char *format, ...) {
  KxLog *log = c->rsrc->pLog;
  if (!tts_kx_log_Accepts(log, level) || tts_kx_log_GetLogLevel(log) < level) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &tts_kx_modInfoFeClcml, level, 0, format, args);
  va_end(args);
}

// A parameter's text; "" when missing.
const char *hlp_Get(FeClcml *c, const char *name) {
  // The returned text belongs to the parameter store, and setting a parameter may move it, so read
  // it again after a set. Callers cannot tell a missing parameter from an empty one.
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), name, &v) != 0 || v == nullptr) return "";
  return v;
}

bool hlp_Is(const char *value, const char *word) { return tts_kx_WZ_stricmp(value, word) == 0; }
bool hlp_IsLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
char hlp_Lower(char ch) { return ch >= 'A' && ch <= 'Z' ? (char)(ch - 'A' + 'a') : ch; }

TAMR_ERROR hlp_Object(KX_HSAFE h, FeClcml **c) {
  *c = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_CLCML_CHECK, 1) != 0) return KX_CLCML_ERR_INVALID_HANDLE;
  *c = static_cast<FeClcml *>(h.pHandleData);
  return 0;
}

// Closes every nested front end and empties the map.
void hlp_Deactivate(FeClcml *c) {
  // The pNext list owns the front ends; the map only holds pointers to them and its value-free
  // callback does nothing. Clearing the map after the closes therefore touches just its own keys.
  // The map is still null when opening the component failed early.
  while (c->pFrontEnds != nullptr) {
    ClcmlLanguageFE *fe = c->pFrontEnds;
    c->pFrontEnds = fe->pNext;
    tts_kx_clcml_ObjClose(fe);
  }
  if (c->frontEnds != nullptr) tts_kx_zmitmap_Clear(c->frontEnds);
}

// Walks the links rather than the nodes, so removing the head needs no special case. The front end
// is not closed here; that stays with the caller.
void hlp_Unlink(FeClcml *c, ClcmlLanguageFE *fe) {
  for (ClcmlLanguageFE **p = &c->pFrontEnds; *p != nullptr; p = &(*p)->pNext) {
    if (*p == fe) {
      *p = fe->pNext;
      return;
    }
  }
}

void hlp_DropActive(FeClcml *c) {
  tts_kx_heap_Free(hlp_Heap(c), c->pActive);
  c->pActive = nullptr;
  c->u32ActiveSize = 0;
}

// Appends to the active configuration string, growing it by the appended
// length and a step whenever it would not fit.
TAMR_ERROR hlp_AppendActive(FeClcml *c, const char *s) {
  // With 120 characters in a 129-byte block, appending 10 needs 131 bytes, so the block grows to
  // 129 + 10 + 129 = 268. The object's pointer and size change only once the reallocation has
  // succeeded, so on failure the object still holds its former string and size.
  const TAMR_U32 used = c->pActive != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(c->pActive) : 0;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(s);
  if (c->pActive == nullptr || used + n + 1 > c->u32ActiveSize) {
    const TAMR_U32 size = c->pActive == nullptr ? kActiveStep : c->u32ActiveSize + n + kActiveStep;
    const TAMR_U32 wanted = size < used + n + 1 ? used + n + 1 : size;
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(hlp_Heap(c), c->pActive, wanted));
    if (grown == nullptr) return hlp_NoMemory(c);
    if (c->pActive == nullptr) grown[0] = '\0';
    c->pActive = grown;
    c->u32ActiveSize = wanted;
  }
  tts_kx_cstdlib_memcpy(c->pActive + used, s, (size_t)n + 1);
  return 0;
}

// One "extclccfg" entry: language, text type and configuration name.
struct Entry {
  // Two parts of at most 254 characters plus the terminator make 509 bytes, which fits the 510 of
  // `config`. hlp_Part and the prefix check in the activation keep to these limits.
  char language[kPartMax + 1];
  char textType[kPartMax + 1];
  char config[2 * kPartMax + 2];  // prefix and name
};

// Reads one part up to `stop` (or the end); false when it is too long.
bool hlp_Part(const char **p, char stop, char *out) {
  // A comma ends the part even when `stop` is another character, so an entry lacking "+" or "="
  // cannot run into the next one. Only `stop` itself is consumed. A part of exactly 254 characters
  // still fits; one more makes the result false.
  TAMR_U32 n = 0;
  while (**p != '\0' && **p != stop && **p != ',') {
    if (n == kPartMax) return false;
    out[n++] = *(*p)++;
  }
  out[n] = '\0';
  if (**p == stop) ++*p;
  return true;
}

// The form of "extraesclang": three letters then "," or the end, checked
// position by position; every complete code is handed to `code`.
template <typename F>
void hlp_CheckLanguages(FeClcml *c, const char *value, F code) {
  // For "fre,ger" the places 0 to 2 collect "fre", the comma at place 3 hands it over, and the
  // terminator at index 7, again place 3, hands over "ger". The terminator is thus checked like a
  // separator before the loop ends. However many characters are wrong, the message is logged once
  // per call.
  bool reported = false;
  char collected[4] = {0, 0, 0, 0};
  for (TAMR_U32 i = 0;; ++i) {
    const char ch = value[i];
    const TAMR_U32 place = i % 4;
    const bool good = place == 3 ? (ch == ',' || ch == '\0') : hlp_IsLetter(ch);
    if (!good && !reported) {
      tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeClcml, KX_CLCML_MSG_BAD_LANGUAGES, "%s%s",
                           "extraesclang", value);
      reported = true;
    }
    if (place < 3 && good) collected[place] = hlp_Lower(ch);
    if (place == 3 && good) code(collected);
    if (ch == '\0') break;
  }
}

// A plain, case-sensitive substring test. The empty needle is refused because strstr would find it
// in any string, which would make an entry with an empty language or text type count as listed.
bool hlp_Contains(const char *hay, const char *needle) {
  return needle[0] != '\0' && tts_kx_cstdlib_strstr(hay, needle) != nullptr;
}

// Accepts every proposed change; the work is done once the new value is in place, in
// hlp_ParamLearnChange.
TAMR_ERROR hlp_ParamCheckChange(void *, const char *, const char *, int *) { return 0; }

TAMR_ERROR hlp_ParamLearnChange(void *user, const char *, const char *) {
  FeClcml *c = static_cast<FeClcml *>(user);
  // A one-shot switch: "yes" skips the activation for this one change and is set back to "no", so
  // the next change activates again. The switch is not among the listened parameters, so setting
  // it does not call this listener.
  if (hlp_Is(hlp_Get(c, "clcpreventhlpactivate"), "yes"))
    return tts_kx_paramc_ParamSetStr(hlp_Store(c), "clcpreventhlpactivate", "no");
  return fe_clcml_loc_Activate(c);
}

void hlp_Unlisten(FeClcml *c) {
  for (TAMR_U32 i = 0; i < kListenedCount; ++i)
    if ((c->u32Listening & (1u << i)) != 0) tts_kx_paramc_ListenerRemove(hlp_Store(c), kListened[i], &c->listener);
  c->u32Listening = 0;
}

// Serves both the regular close and a failed open, hence the checks on what was really obtained.
// Listeners go first, so that no parameter change can start an activation on an object being torn
// down, and because the listener is a member of the block freed last. Nested front ends are closed
// before the map that indexes them.
void hlp_Free(FeClcml *c) {
  RsrcRecord *r = c->rsrc;
  hlp_Unlisten(c);
  hlp_Deactivate(c);
  if (c->frontEnds != nullptr) tts_kx_zmitmap_ObjClose(c->frontEnds);
  if (c->ssHeld) tts_kx_objc_ReleaseObject(r->pObjc, "SYNTHSTREAM");
  if (c->depesHeld) tts_kx_objc_ReleaseObject(r->pObjc, "FE_DEPES");
  if (c->dctHeld) tts_kx_objc_ReleaseObject(r->pObjc, "FE_DCTLKP");
  tts_kx_heap_Free(r->pHeap, c->buffer.data);
  hlp_DropActive(c);
  tts_kx_heap_Free(r->pHeap, c);
}

TAMR_ERROR hlp_Fetch(FeClcml *c, const char *name, const void **table, KX_HSAFE *h, bool *held) {
  // The flag is raised only on success, so hlp_Free releases exactly the interfaces that were
  // obtained.
  const TAMR_ERROR e = tts_kx_objc_GetInterface(c->rsrc->pObjc, name, KX_CLCML_ERR_INVALID_ARG, table, h);
  if (e == 0) *held = true;
  return e;
}

TAMR_ERROR tts_kx_fe_clcml_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_CLCML_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr || r->pParamc == nullptr) return KX_CLCML_ERR_INVALID_ARG;
  FeClcml *c = tts_kx_heap_New<FeClcml>(r->pHeap);
  if (c == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeClcml, KX_CLCML_MSG_NO_MEMORY, nullptr);
    return KX_CLCML_ERR_NO_MEMORY;
  }
  c->rsrc = r;
  c->hRsrc = hRsrc;
  c->listener = KxParamListener{c, hlp_ParamCheckChange, hlp_ParamLearnChange};
  const void *table = nullptr;
  KX_HSAFE h{};
  // From here on `e` carries the first failure through all remaining steps, which are then
  // skipped, and the single exit below undoes whatever was done. The stream interface's handle is
  // not kept, as only its function table is used.
  if ((e = hlp_Fetch(c, "SYNTHSTREAM", &table, &h, &c->ssHeld)) == 0) c->ss = static_cast<const ISynthStream *>(table);
  if (e == 0 && (e = hlp_Fetch(c, "FE_DEPES", &table, &c->hDepes, &c->depesHeld)) == 0)
    c->depes = static_cast<const IFeDepes *>(table);
  if (e == 0 && (e = hlp_Fetch(c, "FE_DCTLKP", &table, &c->hDct, &c->dctHeld)) == 0)
    c->dct = static_cast<const IFeDctLkp *>(table);
  // Missing parameters are created empty before this object's listeners are added. Doing it in the
  // same loop as the registration could call the listener, and so the activation, while the map
  // does not exist yet.
  for (TAMR_U32 i = 0; e == 0 && i < kListenedCount; ++i) {
    const char *v = nullptr;
    if (tts_kx_paramc_ParamGetStr(r->pParamc, kListened[i], &v) != 0)
      e = tts_kx_paramc_ParamSetStr(r->pParamc, kListened[i], "");
  }
  for (TAMR_U32 i = 0; e == 0 && i < kListenedCount; ++i) {
    if ((e = tts_kx_paramc_ListenerAdd(r->pParamc, kListened[i], &c->listener)) == 0) c->u32Listening |= 1u << i;
  }
  // Keys are copied strings owned by the map; values are stored as bare pointers with an empty
  // free function, because the front ends belong to the pNext list and are closed through it.
  const IElem elem = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                      tts_kx_zmitmap_ElemCompareKeysString,
                      [](const void *v, KxHeap *, void **stored) -> TAMR_ERROR {
                        *stored = const_cast<void *>(v);
                        return 0;
                      },
                      [](void *, KxHeap *) {}};
  if (e == 0) e = tts_kx_zmitmap_ObjOpen(r->pHeap, 0, &c->frontEnds, elem);
  if (e == 0) e = fe_clcml_loc_Activate(c);
  if (e != 0) {
    hlp_Free(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_CLCML_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_clcml_ObjClose(KX_HSAFE hObj) {
  FeClcml *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  // An error from closing the streams is returned to the caller, but the object is freed all the
  // same, so the handle must not be used again.
  e = tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  hlp_Free(c);
  return e;
}

TAMR_ERROR tts_kx_fe_clcml_ObjReopen(KX_HSAFE hObj) {
  FeClcml *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  // Unlike a parameter change, which keeps front ends that are still wanted, a reopen closes them
  // all and builds the set anew from the current parameters.
  hlp_Deactivate(c);
  hlp_DropActive(c);
  return fe_clcml_loc_Activate(c);
}

TAMR_ERROR tts_kx_fe_clcml_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  FeClcml *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  // Streams left open by an earlier run are closed before the opener is initialised again, since
  // that would lose track of them. If opening fails part way, the second close below takes back
  // what was opened.
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, c->rsrc->pLog, &tts_kx_modInfoFeClcml);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, "text/plain;charset=utf-8", 0, &c->inText);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, KX_CONTENT_TYPE_MARKERS, 0, &c->inMarkers);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, "text/plain;charset=utf-8", &c->outText);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, KX_CONTENT_TYPE_MARKERS, &c->outMarkers);
  e = tts_kx_synstrmaux_OpenStreams(&c->opener, c->ss, hSet);
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  return e;
}

TAMR_ERROR tts_kx_fe_clcml_ProcessEnd(KX_HSAFE hObj) {
  FeClcml *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  return tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
}

// The marker types that can change WalkState, and so the only ones at which a stretch may end.
bool hlp_IsControl(TAMR_U32 type) {
  return type == MARKER_SET_LANG || type == MARKER_SET_TN || type == MARKER_SET_TYPE_OF_INPUT ||
         type == MARKER_SET_PHON;
}

// What holds for the text after the last control marker. A null language is looked up as "normal"
// by fe_clcml_loc_Find. While `phonetic` is set, stretches are left untouched.
struct WalkState {
  const char *language = nullptr;  // borrowed from a marker of the sentence
  const char *textType = "normal";
  bool phonetic = false;
};

// Marker positions count from marker 0's position, while the sentence text starts at 0. With
// marker 0 at 100, position 112 is text offset 12; a position before marker 0 gives 0.
TAMR_U32 hlp_Rel(const ClcmlSentence &s, TAMR_U32 pos) {
  const TAMR_U32 base = s.count != 0 ? s.markers[0].curPos : 0;
  return pos >= base ? pos - base : 0;
}

// Runs and merges the stretch [start, end) when a front end is configured
// for it; *inserted gets the markers placed before `ender`.
TAMR_ERROR hlp_Stretch(FeClcml *c, ClcmlSentence *s, const WalkState &w, TAMR_U32 start, TAMR_U32 end,
                       TAMR_U32 insertAt, TAMR_U32 ender, TAMR_U32 *inserted) {
  *inserted = 0;
  if (w.phonetic || start >= end) return 0;
  // The clamp can leave nothing of a stretch whose marker lies beyond the text, hence the second
  // test.
  if (end > s->length) end = s->length;
  if (start >= end) return 0;
  ClcmlLanguageFE *fe = fe_clcml_loc_Find(c, w.language, w.textType);
  if (fe == nullptr) return 0;
  return tts_kx_fe_clcml_Merge(c, fe, s, start, end, insertAt, ender, w.language, w.textType, inserted);
}

TAMR_ERROR hlp_Walk(FeClcml *c, ClcmlSentence *s) {
  // Take marker 0, "fre" at 0, "eng" at 10 and a text of 20. The first language marker only sets
  // the state; the second ends [0, 10), which is handled as "fre" before "eng" is taken in; the
  // call after the loop handles [10, 20) as "eng". A stretch thus runs with the state in force
  // before its ending marker.
  WalkState w;
  TAMR_U32 last = 0;
  // Insertions start after marker 0, whose position is the base for all the others.
  TAMR_U32 insertAt = s->count != 0 ? 1 : 0;
  TAMR_U32 i = 0;
  TAMR_ERROR e = 0;
  while (e == 0 && i < s->count) {
    if (!hlp_IsControl(s->markers[i].type)) {
      ++i;
      continue;
    }
    const TAMR_U32 pos = hlp_Rel(*s, s->markers[i].curPos);
    if (pos > last) {
      TAMR_U32 inserted = 0;
      if ((e = hlp_Stretch(c, s, w, last, pos, insertAt, i, &inserted)) != 0) break;
      // Markers inserted before the ending one push it back; this keeps `i` on it, and its
      // position is read again below.
      i += inserted;
    }
    // Every control marker at this position is taken in.
    const TAMR_U32 at = s->markers[i].curPos;
    // The run stops at a non-control marker. A control marker behind it at the same position is
    // met by the next round of the outer loop, where `pos` equals `last` and no stretch is run.
    for (; i < s->count && s->markers[i].curPos == at && hlp_IsControl(s->markers[i].type); ++i) {
      const MarkerT &m = s->markers[i];
      if (m.type == MARKER_SET_LANG) {
        w.language = m.arg.str;
      } else if (m.type == MARKER_SET_TN) {
        // A text type marker without an argument returns to "normal". Either way it also ends a
        // phonetic stretch, which a language marker does not.
        w.textType = m.arg.str != nullptr ? m.arg.str : "normal";
        w.phonetic = false;
      } else if (m.type == MARKER_SET_PHON) {
        w.phonetic = true;
      } else {
        // This is MARKER_SET_TYPE_OF_INPUT: it flips the state whatever its argument, so it also
        // ends a stretch begun by MARKER_SET_PHON.
        w.phonetic = !w.phonetic;
      }
    }
    last = hlp_Rel(*s, at);
    // Markers for the coming stretch go behind the control markers that opened it.
    insertAt = i;
  }
  // The text after the last control marker has no ending marker, so the marker count stands in for
  // its index. The length is read only now, after the merges.
  TAMR_U32 inserted = 0;
  if (e == 0) e = hlp_Stretch(c, s, w, last, s->length, insertAt, s->count, &inserted);
  return e;
}

// Reads the sentence: text copied and terminated, markers copied.
TAMR_ERROR hlp_ReadSentence(FeClcml *c, ClcmlSentence *s, TAMR_U32 *textBytes, TAMR_U32 *markerBytes) {
  void *data = nullptr;
  TAMR_ERROR e = c->ss->ReadDirectStart(c->inText, &data, textBytes);
  if (e != 0) return e;
  const char *text = static_cast<const char *>(data);
  // The text is cut at its first zero byte, but *textBytes keeps the full size, which hlp_Sentence
  // needs to release the whole input. If a later step fails, what was allocated stays in `s` for
  // hlp_Sentence to free.
  TAMR_U32 length = *textBytes;
  const void *nul = tts_kx_cstdlib_memchr(text, 0, length);
  if (nul != nullptr) length = (TAMR_U32)(static_cast<const char *>(nul) - text);
  s->text = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(c), (size_t)length + 1));
  if (s->text == nullptr) return hlp_NoMemory(c);
  if (length != 0) tts_kx_cstdlib_memcpy(s->text, text, length);
  s->text[length] = '\0';
  s->length = length;
  *markerBytes = 0;
  TAMR_U32 remaining = 0;
  if ((e = c->ss->GetRemaining(c->inMarkers, &remaining, nullptr)) != 0) return e;
  // With less than one whole marker waiting, nothing is read: the count and *markerBytes stay 0,
  // and the caller then neither writes nor releases markers.
  if (remaining < kMarkerSize) return 0;
  void *mdata = nullptr;
  if ((e = c->ss->ReadDirectStart(c->inMarkers, &mdata, markerBytes)) != 0) return e;
  *markerBytes -= *markerBytes % kMarkerSize;
  // *markerBytes has been rounded down to whole markers, so a trailing fragment is neither copied
  // nor released.
  const TAMR_U32 count = *markerBytes / kMarkerSize;
  // Eight spare places leave room for inserted markers; `flags` runs parallel to `markers` and has
  // the same capacity.
  s->capacity = count + 8;
  s->markers = tts_kx_heap_New<MarkerT>(hlp_Heap(c), s->capacity);
  s->flags = tts_kx_heap_New<TAMR_U32>(hlp_Heap(c), s->capacity);
  if (s->markers == nullptr || s->flags == nullptr) return hlp_NoMemory(c);
  if (count != 0) tts_kx_cstdlib_memcpy(s->markers, mdata, *markerBytes);
  s->count = count;
  return 0;
}

TAMR_ERROR hlp_Sentence(FeClcml *c) {
  ClcmlSentence s{};
  TAMR_U32 textBytes = 0, markerBytes = 0, inserted0 = 0;
  TAMR_ERROR e = hlp_ReadSentence(c, &s, &textBytes, &markerBytes);
  // The starting count is fetched before the walk because the final value is worked out from it,
  // replacing anything set in between.
  if (e == 0 && c->depes != nullptr) e = c->depes->pfGetcbInsMrk(c->hDepes, &inserted0, 0);
  // Without an active configuration string the sentence passes through with its text and markers
  // unchanged.
  if (e == 0 && c->pActive != nullptr) e = hlp_Walk(c, &s);
  // The terminator is written along with the text. The input is released only after the output has
  // been written, so a failed write leaves it unconsumed.
  if (e == 0 && s.length != 0) e = c->ss->Write(c->outText, s.text, s.length + 1);
  if (e == 0) e = c->ss->ReadDirectEnd(c->inText, textBytes);
  if (e == 0 && s.count != 0) e = c->ss->Write(c->outMarkers, s.markers, s.count * kMarkerSize);
  if (e == 0 && markerBytes != 0) e = c->ss->ReadDirectEnd(c->inMarkers, markerBytes);
  // The count moves by the change in size, terminator included: 12 bytes read and a text now 15
  // long give 15 + 1 - 12 = 4 more. The sum is done in 64 bits because the change can be negative.
  if (e == 0 && c->depes != nullptr)
    e = c->depes->pfSetcbInsMrk(c->hDepes, (TAMR_U32)((int64_t)inserted0 + (int64_t)s.length + 1 - textBytes), 0);
  tts_kx_fe_clcml_FreeSentence(hlp_Heap(c), &s);
  return e;
}

TAMR_ERROR tts_kx_fe_clcml_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  FeClcml *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  if (result == nullptr) return KX_CLCML_ERR_INVALID_ARG;
  // Without open input streams there is nothing to do, and the call succeeds with KX_RESULTS_FULL.
  if (c->inText.pHandleData == nullptr || c->inMarkers.pHandleData == nullptr) return 0;
  TAMR_U32 textBytes = 0, markerBytes = 0, ended = 0;
  e = c->ss->GetRemaining(c->inText, &textBytes, nullptr);
  if (e == 0) e = c->ss->GetRemaining(c->inMarkers, &markerBytes, &ended);
  if (e != 0) return e;
  // Waiting text comes first, so the end of input is acted on only in a later call that finds no
  // text. Markers that arrive without text are copied on as they are.
  if (textBytes != 0) return hlp_Sentence(c);
  if (markerBytes != 0) {
    TAMR_U32 copied = 0;
    if ((e = c->ss->WriteCopy(c->outMarkers, c->inMarkers, markerBytes, &copied)) != 0) return e;
  }
  // The end is taken from the marker stream. Only the output streams are closed here; the inputs
  // remain for tts_kx_fe_clcml_ProcessEnd.
  if (ended != 0) return tts_kx_synstrmaux_CloseOutStreamsOnly(&c->opener, c->ss);
  if (markerBytes == 0) *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
  return 0;
}

// The entries are matched to the interface's fields by position alone, so a change in the order of
// those fields must be followed here. Null entries are operations this component does not
// implement.
constexpr IFeClcml kTable = {{
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_clcml_ObjOpen,
    tts_kx_fe_clcml_ObjClose,
    tts_kx_fe_clcml_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_clcml_ProcessStart,
    tts_kx_fe_clcml_Process,
    tts_kx_fe_clcml_ProcessEnd,
}};

}  // namespace

// Rewrites the active string as "language+type=configuration," items and brings the nested front
// ends in line with it: missing ones are opened, unwanted ones closed, the rest kept. It runs at
// open, at reopen and on changes of the listened parameters. The early returns before the string
// is emptied leave the previous state as it was.
TAMR_ERROR fe_clcml_loc_Activate(FeClcml *c) {
  const char *config = hlp_Get(c, "extclccfg");
  if (config[0] == '\0') return 0;
  const char *extraLang = hlp_Get(c, "extraesclang");
  const char *extraTn = hlp_Get(c, "extraesctn");
  const char *mlset = hlp_Get(c, "mlset");
  char mainLanguage[4] = {0, 0, 0, 0};
  const char *langcode = hlp_Get(c, "langcode");
  for (TAMR_U32 i = 0; i < 3 && langcode[i] != '\0'; ++i) mainLanguage[i] = hlp_Lower(langcode[i]);
  const char *prefix = hlp_Get(c, "feextcfgdataprefix");
  // An unexpected text type is only reported; it still takes part in the matching below.
  if (!hlp_Is(extraTn, "mpthree") && extraTn[0] != '\0')
    tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeClcml, KX_CLCML_MSG_BAD_TEXT_TYPE, "%s%s", "extraesctn",
                         extraTn);
  const char *voiceml = hlp_Get(c, "voiceml");
  if ((voiceml[0] == '\0' || hlp_Is(voiceml, "no")) && hlp_Is(hlp_Get(c, "lidvoiceswitch"), "yes")) return 0;
  TAMR_ERROR e = 0;
  if (extraLang[0] != '\0') {
    hlp_CheckLanguages(c, extraLang, [&](const char *code) {
      if (!hlp_Contains(mlset, code) || tts_kx_cstdlib_strcmp(code, mainLanguage) == 0)
        hlp_Trace(c, 4, "Ignoring language in extraesclang, language=%s", code);
    });
    // The parameter store keeps its own copy: compose before setting.
    const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(mainLanguage) + 1 + (TAMR_U32)tts_kx_cstdlib_strlen(extraLang);
    // For "eng" and "fre,ger" the list is "eng,fre,ger": 3 + 1 + 7 characters and the terminator.
    // Languages traced as ignored above stay in this list.
    char *languages = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(c), (size_t)n + 1));
    if (languages == nullptr) return hlp_NoMemory(c);
    tts_kx_cstdlib_strcpy(languages, mainLanguage);
    tts_kx_cstdlib_strcat(languages, ",");
    tts_kx_cstdlib_strcat(languages, extraLang);
    e = tts_kx_paramc_ParamSetStr(hlp_Store(c), "lidlanguages", languages);
    tts_kx_heap_Free(hlp_Heap(c), languages);
    if (e != 0) return e;
    // The listeners' values may have moved with the set.
    extraLang = hlp_Get(c, "extraesclang");
    extraTn = hlp_Get(c, "extraesctn");
    mlset = hlp_Get(c, "mlset");
    prefix = hlp_Get(c, "feextcfgdataprefix");
    config = hlp_Get(c, "extclccfg");
  }
  // The string is emptied but its block kept for reuse. If neither extra languages nor text types
  // are set, it stays empty, so fe_clcml_loc_Find answers null although front ends opened earlier
  // remain open.
  if (c->pActive != nullptr) c->pActive[0] = '\0';
  if (extraLang[0] == '\0' && extraTn[0] == '\0') return 0;
  Entry *entry = tts_kx_heap_New<Entry>(hlp_Heap(c));
  if (entry == nullptr) return hlp_NoMemory(c);
  for (const char *p = config; e == 0 && *p != '\0';) {
    if (*p == ',') {
      ++p;
      continue;
    }
    // An overlong part ends the parsing, but the entries taken before it remain in force.
    if (!hlp_Part(&p, '+', entry->language) || !hlp_Part(&p, '=', entry->textType)) break;
    const TAMR_U32 prefixLength = (TAMR_U32)tts_kx_cstdlib_strlen(prefix);
    // A prefix above 254 characters is left out altogether, since prefix and name together could
    // overrun `config`.
    tts_kx_cstdlib_strcpy(entry->config, prefixLength <= kPartMax ? prefix : "");
    if (!hlp_Part(&p, ',', entry->config + tts_kx_cstdlib_strlen(entry->config))) break;
    const char *language = entry->language;
    // With main language "eng", mlset "eng,fre" and extraesclang "fre", the languages "*", "eng"
    // and "fre" are wanted while "ger" is not. An extra language has to be in both lists.
    const bool languageWanted = tts_kx_cstdlib_strcmp(language, "*") == 0 || hlp_Is(language, mainLanguage) ||
                                (hlp_Contains(mlset, language) && hlp_Contains(extraLang, language));
    const bool typeWanted =
        tts_kx_cstdlib_strcmp(entry->textType, "*") == 0 || hlp_Contains(extraTn, entry->textType);
    void *found = nullptr;
    const bool present = tts_kx_zmitmap_Find(c->frontEnds, entry->config, &found) == 0;
    if (languageWanted && typeWanted) {
      e = hlp_AppendActive(c, entry->language);
      if (e == 0) e = hlp_AppendActive(c, "+");
      if (e == 0) e = hlp_AppendActive(c, entry->textType);
      if (e == 0) e = hlp_AppendActive(c, "=");
      if (e == 0) e = hlp_AppendActive(c, entry->config);
      if (e == 0) e = hlp_AppendActive(c, ",");
      if (e == 0) e = tts_kx_clcml_BufferReserve(hlp_Heap(c), c->rsrc->pLog, &c->buffer, KX_CLCML_BUFFER_START);
      if (e == 0 && !present) {
        ClcmlLanguageFE *fe = nullptr;
        e = tts_kx_clcml_ObjOpen(c->hRsrc, entry->config, &fe);
        // Until the insertion succeeds the front end is not on the list, so on failure it has to
        // be closed here or nothing would ever close it. Linking it afterwards keeps map and list
        // in step.
        if (e == 0 && (e = tts_kx_zmitmap_Insert(c->frontEnds, entry->config, fe)) != 0) {
          tts_kx_clcml_ObjClose(fe);
          e = hlp_NoMemory(c);
        } else if (e == 0) {
          fe->pNext = c->pFrontEnds;
          c->pFrontEnds = fe;
        }
      }
    } else if (present) {
      // The front end leaves both the map and the list before it is closed, so neither is left
      // pointing at a closed object.
      tts_kx_zmitmap_Remove(c->frontEnds, entry->config);
      hlp_Unlink(c, static_cast<ClcmlLanguageFE *>(found));
      tts_kx_clcml_ObjClose(static_cast<ClcmlLanguageFE *>(found));
    }
  }
  tts_kx_heap_Free(hlp_Heap(c), entry);
  return e;
}

// Returns a front end still owned by the component, or null when nothing fits. The pointer holds
// only until the next activation or reopen, which may close it.
ClcmlLanguageFE *fe_clcml_loc_Find(FeClcml *c, const char *language, const char *textType) {
  if (c->pActive == nullptr || c->pActive[0] == '\0') return nullptr;
  const char *lang = language != nullptr && language[0] != '\0' ? language : "normal";
  char part[kPartMax + 1];
  TAMR_U32 n = 0;
  // A language containing "_lid" is reduced to its first three characters, so "fre_lid" is looked
  // up as "fre".
  const TAMR_U32 cut = tts_kx_cstdlib_strstr(lang, "_lid") != nullptr ? 3 : kPartMax;
  for (; n < cut && lang[n] != '\0'; ++n) part[n] = hlp_Lower(lang[n]);
  part[n] = '\0';
  const char *tn = textType != nullptr ? textType : "normal";
  // For "fre" and "mpthree" the keys are "fre+mpthree", "fre+*" and "*+mpthree". The longest
  // possible key, 254 + 1 + 254 characters and the terminator, takes 510 of the 511 bytes.
  char keys[3][2 * kPartMax + 3];
  char loweredType[kPartMax + 1];
  TAMR_U32 t = 0;
  for (; t < kPartMax && tn[t] != '\0'; ++t) loweredType[t] = hlp_Lower(tn[t]);
  loweredType[t] = '\0';
  tts_kx_cstdlib_strcpy(keys[0], part);
  tts_kx_cstdlib_strcat(keys[0], "+");
  tts_kx_cstdlib_strcat(keys[0], loweredType);
  tts_kx_cstdlib_strcpy(keys[1], part);
  tts_kx_cstdlib_strcat(keys[1], "+*");
  tts_kx_cstdlib_strcpy(keys[2], "*+");
  tts_kx_cstdlib_strcat(keys[2], loweredType);
  const char *hits[3];
  for (int k = 0; k < 3; ++k) hits[k] = tts_kx_cstdlib_strstr(c->pActive, keys[k]);
  // The earliest hit wins, not the most specific one, so the order of the "extclccfg" entries is
  // their priority. In "*+mpthree=m1,fre+*=f1," the keys above hit at 0 and 13, and m1 is chosen.
  const char *hit = hits[0];
  if (hit == nullptr || (hits[1] != nullptr && hits[1] < hit)) hit = hits[1] != nullptr ? hits[1] : hit;
  if (hits[2] != nullptr && (hit == nullptr || hits[2] < hit)) hit = hits[2];
  if (hit == nullptr) return nullptr;
  // The configuration name lies between "=" and the next comma. It is the map's key, prefix
  // included, just as the activation stored it.
  const char *eq = tts_kx_cstdlib_strchr(hit, '=');
  if (eq == nullptr) return nullptr;
  char name[2 * kPartMax + 2];
  TAMR_U32 k = 0;
  for (const char *p = eq + 1; *p != '\0' && *p != ',' && k + 1 < sizeof name; ++p) name[k++] = *p;
  name[k] = '\0';
  void *fe = nullptr;
  if (tts_kx_zmitmap_Find(c->frontEnds, name, &fe) != 0) return nullptr;
  return static_cast<ClcmlLanguageFE *>(fe);
}

TAMR_ERROR tts_kx_fe_clcml_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IFeClcml **>(table), &kTable, KX_CLCML_ERR_INVALID_ARG,
                               KX_CLCML_ERR_NOT_SUPPORTED);
}
