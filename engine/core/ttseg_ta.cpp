// Text-analysis mode: runs the front of the pipeline without audio and
// reports each text unit and bookmark with the settings in force there.
#include "core/ttseg_int.h"
#include "platform/cstdlib.h"
#include "platform/safeh.h"

namespace {

// Collects text units and bookmarks from the marker stream while a pipeline runs, and hands them
// to the pfTaInfo callback in batches. ttseg_loc_TaPrepare first picks the component indexes, and
// the start, process and end hooks compare their index with these to open, read and close two
// stream readers. Text gathered before the parser runs is later cut into units by marker position
// in ttseg_loc_TaCollect. Settings live in the list o->taList, whose nodes the delivered records
// point to, so a node that has records is never altered by a later setting change.
constexpr TAMR_U16 kModuleId = KX_MOD_TTSEG;
constexpr const char *kUnknown = "unknown";

bool hlp_Eq(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a, b) == 0; }

// Checks the marker type before touching arg.str, so a numeric argument is not taken for a
// pointer. Callers must handle null.
const char *hlp_Str(const MarkerT &m) {
  if (!tts_kx_marker_HasStringArg(m.type) || m.arg.str == nullptr) return nullptr;
  return m.arg.str;
}

// A language argument as reported: "ins_unknown" reads as "unknown".
const char *hlp_Lang(const char *s) {
  if (s == nullptr) return kUnknown;
  return hlp_Eq(s, "ins_unknown") ? kUnknown : s;
}

// Either length is enough. A SYNC with both at zero counts only through the fallback in
// hlp_Deliver.
bool hlp_IsTextUnit(const MarkerT &m) { return m.type == MARKER_SYNC && (m.curLen != 0 || m.refLen != 0); }

// Resets the handle after closing, so the end hooks can both call this for the same reader without
// closing it twice.
void hlp_CloseReader(TtsEgObject *o, KX_HSAFE *h) {
  if (ttseg_loc_IsNull(*h)) return;
  o->ss->StreamClose(*h);
  *h = tts_kx_safeh_GetNullHandle();
}

TaState *hlp_NewNode(TtsEgObject *o) {
  auto *n = tts_kx_heap_New<TaState>(o->rsrc->pHeap);
  if (n == nullptr) return nullptr;
  n->volume = n->rate = n->pitch = n->waitFactor = n->readMode = KX_TTSEG_TA_UNCHANGED;
  return n;
}

// Returns null only for an empty list. The last node holds the settings currently in force.
TaState *hlp_LastNode(TtsEgObject *o) {
  TaState *n = o->taList;
  while (n != nullptr && n->next != nullptr) n = n->next;
  return n;
}

// The node a setting change goes into: a copy when records point at the
// last one, so that they keep the settings in force at their position.
TaState *hlp_NodeForChange(TtsEgObject *o) {
  // With no records on the last node it is edited in place, so several settings in a row share one
  // node. Null means an empty list or no memory, and the callers then drop the change.
  TaState *last = hlp_LastNode(o);
  if (last == nullptr || last->recordCount == 0) return last;
  TaState *copy = tts_kx_heap_New<TaState>(o->rsrc->pHeap);
  if (copy == nullptr) {
    tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
    return nullptr;
  }
  *copy = *last;
  // The assignment above also copied the record count, which belongs to the old node. Left as it
  // was, the next setting change would copy the node again although no record uses it.
  copy->recordCount = 0;
  copy->next = nullptr;
  last->next = copy;
  return copy;
}

// Cuts to size - 1 characters and adds the terminator: with size 4, "abcdef" becomes "abc". Null
// gives an empty string. The size must be at least 1.
void hlp_CopyText(char *dst, size_t size, const char *src) {
  size_t i = 0;
  if (src != nullptr)
    for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
}

void hlp_ApplySetting(TtsEgObject *o, const MarkerT &m) {
  TaState *n = nullptr;
  // Used by the numeric cases only; the language cases read the string argument through hlp_Str.
  const TAMR_U32 v = (TAMR_U32)m.arg.number;
  switch (m.type) {
    case MARKER_SET_PITCH_100:
      if ((n = hlp_NodeForChange(o)) != nullptr) n->pitch = v;
      break;
    case MARKER_SET_RATE_100:
      if ((n = hlp_NodeForChange(o)) != nullptr) n->rate = v;
      break;
    case MARKER_SET_READ_MODE:
      if ((n = hlp_NodeForChange(o)) != nullptr) n->readMode = v;
      break;
    case MARKER_SET_VOLUME_100:
      if ((n = hlp_NodeForChange(o)) != nullptr) n->volume = v;
      break;
    case MARKER_SET_WAIT_FACTOR:
      if ((n = hlp_NodeForChange(o)) != nullptr) n->waitFactor = v;
      break;
    case MARKER_SET_LANG: {
      if ((n = hlp_NodeForChange(o)) == nullptr) break;
      const char *flag = ttseg_loc_ParamStr(o->s.rsrc, "hasuserunknowninserted");
      const bool keep = flag != nullptr && hlp_Eq(flag, "yes");
      // The marker's language is kept only when the parameter is "yes"; otherwise the field is
      // emptied, even if it held a language before.
      hlp_CopyText(n->language, sizeof n->language, keep ? hlp_Str(m) : "");
      break;
    }
    case MARKER_SET_LANG_BIAS: {
      if ((n = hlp_NodeForChange(o)) == nullptr) break;
      const char *arg = hlp_Str(m);
      // The argument has the form "value,language": "12,xyz" gives biasValue 12 and biasLanguage
      // "xyz". Without a comma, or without a string, both fields are cleared.
      const char *comma = arg != nullptr ? tts_kx_cstdlib_strchr(arg, ',') : nullptr;
      if (comma == nullptr) {
        n->biasValue = 0;
        n->biasLanguage[0] = 0;
      } else {
        TAMR_U32 value = 0;
        // Characters other than digits are skipped, so spaces around the number do no harm.
        for (const char *p = arg; p < comma; ++p)
          if (*p >= '0' && *p <= '9') value = value * 10 + (TAMR_U32)(*p - '0');
        n->biasValue = value;
        hlp_CopyText(n->biasLanguage, sizeof n->biasLanguage, comma + 1);
      }
      break;
    }
    default:
      break;
  }
}

// Both ends are included. The bounds must be real component indexes, since they go straight into
// s.results.
bool hlp_RangeFull(const TtsEgObject *o) {
  for (TAMR_S32 k = o->ta.rangeFirst; k <= o->ta.rangeLast; ++k)
    if (o->s.results[k] != KX_RESULTS_FULL) return false;
  return true;
}

// Appends what the translated-text reader offers to the accumulated text.
void hlp_ReadTranslatedText(TtsEgObject *o) {
  TtsEgTa &ta = o->ta;
  if (ttseg_loc_IsNull(ta.hText)) return;
  void *data = nullptr;
  TAMR_U32 avail = 0;
  TAMR_ERROR e = o->ss->ReadDirectStart(ta.hText, &data, &avail);
  TAMR_U32 used = 0;
  if (e == 0 && avail != 0) {
    // Computed in 64 bits so that the sum cannot wrap. With 10 characters held and 5 offered, need
    // is 16: the new text goes to offsets 10 to 14 and the terminator to 15.
    const uint64_t need = (uint64_t)ta.textLen + avail + 1;
    if (need > 0xffffffffu) {
      e = KX_TTSEG_ERR_INVALID_ARG;
    } else if (need > ta.textCap) {
      auto *grown = static_cast<char *>(tts_kx_heap_Realloc(o->rsrc->pHeap, ta.text, (size_t)need));
      if (grown == nullptr) {
        e = KX_TTSEG_ERR_NO_MEMORY;
      } else {
        ta.text = grown;
        ta.textCap = (TAMR_U32)need;
      }
    }
    if (e == 0) {
      tts_kx_cstdlib_memcpy(ta.text + ta.textLen, data, avail);
      ta.textLen += avail;
      ta.text[ta.textLen] = 0;
      // Stays 0 on any failure, so the read is ended without consuming text that was not stored.
      used = avail;
    }
  }
  if (e == 0 || avail != 0) {
    TAMR_ERROR de = o->ss->ReadDirectEnd(ta.hText, used);
    if (e == 0) e = de;
  }
  if (e != 0)
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Getting translated text returned error %x", e);
}

// The language of the first SET_LANG marker, or of the next one when that
// is also SET_LANG and longer than three characters.
const char *hlp_FirstLanguage(const MarkerT *mk, TAMR_U32 count) {
  // The result may point into the marker itself, so it must be used or copied while the marker
  // buffer is still held.
  for (TAMR_U32 j = 0; j < count; ++j) {
    if (mk[j].type != MARKER_SET_LANG) continue;
    const char *s = hlp_Str(mk[j]);
    if (j + 1 < count && mk[j + 1].type == MARKER_SET_LANG) {
      const char *t = hlp_Str(mk[j + 1]);
      if (t != nullptr && tts_kx_cstdlib_strlen(t) > 3) s = t;
    }
    return hlp_Lang(s);
  }
  return kUnknown;
}

// Builds and delivers the records of the markers mk[0..count).
TAMR_ERROR hlp_Deliver(TtsEgObject *o, MarkerT *mk, TAMR_U32 count) {
  // Works in two passes: the first counts the records for the announcement and the allocation, the
  // second fills them and applies the settings in marker order.
  TtsEgTa &ta = o->ta;
  KxLog *log = ttseg_loc_Log(o);
  TAMR_U32 units = 0, textLength = 0;
  bool anySync = false;
  for (TAMR_U32 j = 0; j < count; ++j) {
    if (mk[j].type == MARKER_SYNC) anySync = true;
    if (hlp_IsTextUnit(mk[j])) {
      ++units;
      textLength = mk[j].refLen;
    } else if (mk[j].type == MARKER_INSERT_BOOKMARK) {
      ++units;
    }
  }
  TAMR_S32 onlyUnit = -1;  // a zero-length SYNC taken as the one text unit
  if (units == 0) {
    if (!anySync) {
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL,
                     "No SYNC marker found for the input text given to selko_ttsAnalyzeText() %x",
                     (unsigned)KX_ERR_NOT_FOUND);
      return 0;
    }
    for (TAMR_U32 j = 0; j < count; ++j) {
      if (mk[j].type != MARKER_SYNC) continue;
      if (ta.firstDelivery) {
        // Stretches the unit back to the start of the text: refPos 7 with refLen 0 becomes refPos
        // 0 with refLen 7. This changes the marker in the stream's buffer, and the second pass
        // reads the changed values.
        mk[j].refLen = mk[j].refPos + mk[j].refLen;
        mk[j].refPos = 0;
      }
      textLength = mk[j].refLen;
      // Remembered by index because the marker can still have zero length and fail hlp_IsTextUnit
      // in the second pass.
      onlyUnit = (TAMR_S32)j;
      break;
    }
    units = 1;
  }
  const char *text = ta.text != nullptr ? ta.text : "";
  TAMR_U32 recordCount = units;
  if (o->cb.pfTaInfo != nullptr) {
    // The callback gets pointers to local copies; whatever it writes there is not read afterwards.
    TAMR_U32 len = textLength;
    TAMR_ERROR e = o->cb.pfTaInfo(o->user, KX_TTSEG_TA_ANNOUNCE, ta.firstDelivery ? 1 : 0, &text, &len, nullptr,
                                  &recordCount);
    if (tts_kx_err_Failed(e)) {
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "TA PutOutput (Data req) returned error %x", e);
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Callback for TA Info Request returned error %x",
                     e);
      return e;
    }
    // A non-zero code that is not a failure skips this batch but returns success, so
    // ttseg_loc_TaCollect goes on with the synthesis.
    if (e != 0) {
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Callback for TA Info Request returned error %x",
                     e);
      return 0;
    }
  }
  auto *records = tts_kx_heap_New<KX_TAINFO>(o->rsrc->pHeap, units);
  if (records == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
    return KX_TTSEG_ERR_NO_MEMORY;
  }
  char *copy = nullptr;
  TAMR_U32 copyLen = 0;
  TAMR_ERROR e = 0;
  // Units that come before the first SET_LANG marker are reported with the language that marker
  // sets.
  const char *language = hlp_FirstLanguage(mk, count);
  TAMR_U32 w = 0;
  for (TAMR_U32 j = 0; j < count && e == 0; ++j) {
    const MarkerT &m = mk[j];
    TAMR_U32 kind = 0;
    if (m.type == MARKER_SET_LANG) language = hlp_Lang(hlp_Str(m));
    if (hlp_IsTextUnit(m) || (TAMR_S32)j == onlyUnit) {
      kind = 1;
      // The copy stays within the text accumulated so far.
      const TAMR_U32 from = m.refPos < ta.textLen ? m.refPos : ta.textLen;
      // With 20 characters held, refPos 15 and textLength 10, from is 15 and n is 5. With refPos
      // 30, from is 20 and n is 0, which gives an empty copy.
      const TAMR_U32 n = textLength < ta.textLen - from ? textLength : ta.textLen - from;
      tts_kx_heap_Free(o->rsrc->pHeap, copy);
      copy = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, (size_t)n + 1));
      copyLen = 0;
      if (copy == nullptr) {
        tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
        e = KX_TTSEG_ERR_NO_MEMORY;
        break;
      }
      if (n != 0) tts_kx_cstdlib_memcpy(copy, ta.text + from, n);
      copy[n] = 0;
      copyLen = n;
    } else if (m.type == MARKER_INSERT_BOOKMARK) {
      kind = 2;
    }
    // The bound on w keeps the writes inside the array, which was sized by the first pass.
    if (kind != 0 && w < units) {
      TaState *node = hlp_LastNode(o);
      KX_TAINFO &rec = records[w++];
      rec.eType = kind;
      rec.cntPos = m.refPos;
      // The record borrows the node. It stays valid until ttseg_loc_RemoveTaInfo frees the list,
      // which ttseg_loc_TaAfterStart also does.
      rec.pState = node;
      hlp_CopyText(rec.szLanguage, sizeof rec.szLanguage, language);
      // From now on hlp_NodeForChange copies this node instead of editing it.
      if (node != nullptr) ++node->recordCount;
    }
    hlp_ApplySetting(o, m);
  }
  if (e == 0 && o->cb.pfTaInfo != nullptr) {
    const char *out = copy != nullptr ? copy : "";
    TAMR_U32 len = copyLen;
    TAMR_U32 n = w;
    e = o->cb.pfTaInfo(o->user, KX_TTSEG_TA_DATA, ta.firstDelivery ? 1 : 0, &out, &len, records, &n);
    if (tts_kx_err_Failed(e)) {
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "TA PutOutput (Data send) returned error %x", e);
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Callback for TA Info Data returned error %x", e);
    } else {
      // Codes that are not failures become 0, because ttseg_loc_TaCollect treats every non-zero
      // value as an error.
      e = 0;
    }
  }
  // Text and records are freed as soon as the callback has returned, so a receiver that needs them
  // later must copy them.
  tts_kx_heap_Free(o->rsrc->pHeap, copy);
  tts_kx_heap_Free(o->rsrc->pHeap, records);
  return e;
}

}  // namespace

TAMR_ERROR ttseg_loc_TaPrepare(TtsEgObject *o) {
  TtsEgTa &ta = o->ta;
  // No component index equals -1, so the hooks that compare indexes do nothing until a parser has
  // been found.
  ta.parser = ta.rangeFirst = ta.rangeLast = ta.reader = -1;
  ta.readerName = nullptr;
  // Overwrites the handles without closing them; ttseg_loc_TaAfterEnd has to close open readers
  // before this runs again.
  ta.hText = ta.hMarkers = tts_kx_safeh_GetNullHandle();
  ta.firstDelivery = false;
  if (o->mode != KX_TTSEG_MODE_TEXT_ANALYSIS) return 0;
  const Pipeline *p = o->pipeline;
  const TAMR_S32 n = p->count;
  for (TAMR_S32 k = 0; k < n; ++k) {
    const char *name = p->components[k]->name;
    // There is no break, so the last matching component wins.
    if (hlp_Eq(name, "pp/text_parser") || hlp_Eq(name, "rby/pp")) ta.parser = k;
  }
  if (ta.parser < 0) return 0;
  const TAMR_S32 t = ta.parser;
  ta.rangeFirst = t;
  // With the parser at 2 the range is 2 to 4 and the reader is 5. If component 5 is "fe/fe_lid",
  // the range is 2 to 5 and the reader is 6, which takes at least 7 components.
  ta.rangeLast = t + 2;
  if (t + 3 < n && hlp_Eq(p->components[t + 3]->name, "fe/fe_lid")) ta.rangeLast = t + 3;
  ta.reader = ta.rangeLast + 1;
  if (ta.reader >= n) {
    // No room for the completion range and the marker reader.
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL,
                   "Text analysis refused: pipeline %s has %d components, the marker reader would be at %d",
                   p->name, (int)n, (int)ta.reader);
    ta.parser = ta.rangeFirst = ta.rangeLast = ta.reader = -1;
    return KX_TTSEG_ERR_INCOMPATIBLE;
  }
  ta.readerName = p->components[ta.reader]->name;
  return 0;
}

// A stream that cannot be opened leaves its handle null and is not an error: ttseg_loc_TaCollect
// then delivers no markers, or hlp_ReadTranslatedText gathers no text.
TAMR_ERROR ttseg_loc_TaBeforeStart(TtsEgObject *o, TAMR_U16 index) {
  TtsEgTa &ta = o->ta;
  if ((TAMR_S32)index == ta.reader && ttseg_loc_IsNull(ta.hMarkers)) {
    if (o->ss->StreamOpen(o->s.hSet, kModuleId, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ,
                          &ta.hMarkers) != 0)
      ta.hMarkers = tts_kx_safeh_GetNullHandle();
  }
  if ((TAMR_S32)index == ta.parser && ttseg_loc_IsNull(ta.hText)) {
    if (o->ss->StreamOpen(o->s.hSet, kModuleId, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_READ,
                          &ta.hText) != 0)
      ta.hText = tts_kx_safeh_GetNullHandle();
  }
  return 0;
}

TAMR_ERROR ttseg_loc_TaAfterStart(TtsEgObject *o) {
  TtsEgTa &ta = o->ta;
  tts_kx_heap_Free(o->rsrc->pHeap, ta.text);
  ta.text = nullptr;
  ta.textLen = ta.textCap = 0;
  // Invalidates every pState handed out earlier. The list restarts with one node whose numeric
  // settings are marked unchanged, giving later setting markers a node to work on.
  ttseg_loc_RemoveTaInfo(o);
  o->taList = hlp_NewNode(o);
  if (o->taList == nullptr) {
    tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
    return KX_TTSEG_ERR_NO_MEMORY;
  }
  ta.firstDelivery = true;
  return 0;
}

void ttseg_loc_TaBeforeProcess(TtsEgObject *o, TAMR_U16 index) {
  if ((TAMR_S32)index == o->ta.parser) hlp_ReadTranslatedText(o);
}

void ttseg_loc_TaAfterProcess(TtsEgObject *o, TAMR_U16 index, TAMR_U32 result) {
  if ((TAMR_S32)index != o->ta.parser || result != KX_RESULTS_NONE_NEED_MORE_INPUT) return;
  if (!ttseg_loc_IsNull(o->s.hInput)) {
    o->ss->StreamClose(o->s.hInput);
    o->s.hInput = tts_kx_safeh_GetNullHandle();
  }
}

TAMR_ERROR ttseg_loc_TaCollect(TtsEgObject *o, bool *finished) {
  TtsEgTa &ta = o->ta;
  *finished = false;
  if (!ttseg_loc_IsNull(ta.hMarkers)) {
    void *data = nullptr;
    TAMR_U32 bytes = 0;
    TAMR_ERROR e = o->ss->ReadDirectStart(ta.hMarkers, &data, &bytes);
    if (e != 0) {
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Getting markers returned error %x", e);
      return e;
    }
    // Counts whole markers only; the bytes of an incomplete one at the end are not consumed below.
    const TAMR_U32 count = bytes / (TAMR_U32)sizeof(MarkerT);
    if (count != 0) e = hlp_Deliver(o, static_cast<MarkerT *>(data), count);
    // Comes after the delivery, which works directly in this buffer, and runs even when the
    // delivery failed.
    TAMR_ERROR de = o->ss->ReadDirectEnd(ta.hMarkers, count * (TAMR_U32)sizeof(MarkerT));
    if (de != 0)
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Unreading markers returned error %x", de);
    if (e == 0) e = de;
    if (e != 0) return e;
    // An empty read keeps the flag, so the first batch with markers is still announced as the
    // first.
    if (count != 0) ta.firstDelivery = false;
  }
  *finished = hlp_RangeFull(o);
  return 0;
}

void ttseg_loc_TaOnEnd(TtsEgObject *o, TAMR_U16 index) {
  if ((TAMR_S32)index == o->ta.reader) hlp_CloseReader(o, &o->ta.hMarkers);
}

// Leaves o->taList in place, so that state pointers from delivered records still pass
// ttseg_validateTaInfo after the end.
void ttseg_loc_TaAfterEnd(TtsEgObject *o) {
  TtsEgTa &ta = o->ta;
  hlp_CloseReader(o, &ta.hMarkers);
  hlp_CloseReader(o, &ta.hText);
  tts_kx_heap_Free(o->rsrc->pHeap, ta.text);
  ta.text = nullptr;
  ta.textLen = ta.textCap = 0;
}

void ttseg_loc_RemoveTaInfo(TtsEgObject *o) {
  TaState *n = o->taList;
  while (n != nullptr) {
    TaState *next = n->next;
    tts_kx_heap_Free(o->rsrc->pHeap, n);
    n = next;
  }
  o->taList = nullptr;
}

// Compares addresses without reading through node, so a pointer whose node has been freed can be
// passed in. An object handle that is refused also gives 0.
int ttseg_validateTaInfo(KX_HSAFE hObj, const void *node) {
  TtsEgObject *o = nullptr;
  if (node == nullptr || ttseg_loc_BeginFunction(hObj, &o) != 0) return 0;
  for (const TaState *n = o->taList; n != nullptr; n = n->next)
    if (n == node) return 1;
  return 0;
}
