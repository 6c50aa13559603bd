// Process of the language-identification component: which spans the
// SET_LANG markers ask to identify, the result markers of each
// identification, the carrying of the language state across chunks
// ("lidon", the saved marker of the last message) and the number fallback.
#include "core/compquery.h"
#include "frontend/wordparsers/fe_lid.h"
#include "frontend/wordparsers/lid_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/safeh.h"

namespace {

constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
// Elements, not bytes: the step by which both the marker array and the string list grow, and the
// spare room hlp_Chunk gives its output at the start.
constexpr TAMR_U32 kGrowth = 10;

// Language state kinds.
enum : TAMR_U32 { kNone = 0, kUnknown = 1, kLanguage = 2, kVoiceUnknown = 3 };

// Null matches nothing, here and in hlp_Prefix, so callers can pass the null that hlp_Str gives
// for other marker types without a check.
bool hlp_Eq(const char *a, const char *b) { return a != nullptr && tts_kx_cstdlib_strcmp(a, b) == 0; }
bool hlp_Prefix(const char *a, const char *prefix) {
  return a != nullptr && tts_kx_cstdlib_strncmp(a, prefix, tts_kx_cstdlib_strlen(prefix)) == 0;
}

// Sorts a language string into a state kind. The order of tests matters little, as the length test
// only takes exactly three characters: "eng" gives kLanguage, while "normal", "unknownint" and
// "ins_unknown" all end as kNone. No check is made that three characters name a real language.
TAMR_U32 hlp_Kind(const char *s) {
  if (s == nullptr || *s == '\0') return kNone;
  if (hlp_Eq(s, "unknown")) return kUnknown;
  if (hlp_Prefix(s, "vceunkn")) return kVoiceUnknown;
  if (tts_kx_cstdlib_strlen(s) == 3) return kLanguage;
  return kNone;
}

// arg.str is read as a string for SET_LANG only; other types give null, which the comparing
// helpers treat as no match.
const char *hlp_Str(const MarkerT &m) { return m.type == MARKER_SET_LANG ? m.arg.str : nullptr; }

// The working state of one call: the output array and the strings made for it.
struct Call {
  FeLidComponent *c;
  KxHeap *heap;
  // Owned by the call, in position order while hlp_Insert fills it. It can move at each growth, so
  // no pointer or reference into it may be kept across hlp_PutAt.
  MarkerT *out;
  TAMR_U32 count, capacity;
  // Texts that markers in `out` point to; they must live until the markers are written, and
  // hlp_FreeCall then releases both together.
  char **strings;
  TAMR_U32 stringCount, stringCapacity;
  // Stream position of text[0]. Marker positions are absolute, so a marker at 512 with base 500
  // stands at text[12].
  TAMR_U32 base;
  // Borrowed from the input stream between ReadDirectStart and ReadDirectEnd, and null in
  // hlp_MarkersOnly.
  const char *text;
  TAMR_U32 textLength;
};

TAMR_ERROR hlp_NoMemory(Call *k) { return lid_loc_NoMemory(&k->c->lid); }

// Puts `m` at index `at`, growing the array by kGrowth when it is full.
TAMR_ERROR hlp_PutAt(Call *k, TAMR_U32 at, const MarkerT &m) {
  // k->out and the capacity change only once the larger array exists, so after a failure
  // hlp_FreeCall still has the old array to free.
  if (k->count == k->capacity) {
    void *grown = tts_kx_heap_Realloc(k->heap, k->out, (size_t)(k->capacity + kGrowth) * kMarkerSize);
    if (grown == nullptr) return hlp_NoMemory(k);
    k->out = static_cast<MarkerT *>(grown);
    k->capacity += kGrowth;
  }
  // Shifts the tail up by one; with `at` equal to count nothing moves and the marker is appended.
  // `at` must not exceed count, or the subtraction wraps.
  tts_kx_cstdlib_memmove(&k->out[at + 1], &k->out[at], (size_t)(k->count - at) * kMarkerSize);
  k->out[at] = m;
  ++k->count;
  return 0;
}

// Inserts after every marker whose position is not greater, so that the
// output stays in position order and keeps the order of equal positions.
TAMR_ERROR hlp_Insert(Call *k, const MarkerT &m) {
  // Searches from the end because most insertions belong there. With positions 10, 20, 20, 30, a
  // new marker at 20 lands at index 3, behind both equals.
  TAMR_U32 at = k->count;
  while (at > 0 && k->out[at - 1].curPos > m.curPos) --at;
  return hlp_PutAt(k, at, m);
}

// A heap copy of `a` followed by `b` and `c` (may be null), kept until the
// call ends.
TAMR_ERROR hlp_String(Call *k, const char *a, const char *b, const char *c, char **made) {
  *made = nullptr;
  // The slot is secured before the text is allocated, so a string that was made can always be
  // recorded and freed. The first call grows from a null list, since both counts start at 0.
  if (k->stringCount == k->stringCapacity) {
    void *grown = tts_kx_heap_Realloc(k->heap, k->strings, (size_t)(k->stringCapacity + kGrowth) * sizeof(char *));
    if (grown == nullptr) return hlp_NoMemory(k);
    k->strings = static_cast<char **>(grown);
    k->stringCapacity += kGrowth;
  }
  const size_t n = tts_kx_cstdlib_strlen(a) + (b != nullptr ? tts_kx_cstdlib_strlen(b) : 0) +
                   (c != nullptr ? tts_kx_cstdlib_strlen(c) : 0);
  char *s = static_cast<char *>(tts_kx_heap_Alloc(k->heap, n + 1));
  if (s == nullptr) return hlp_NoMemory(k);
  tts_kx_cstdlib_strcpy(s, a);
  if (b != nullptr) tts_kx_cstdlib_strcat(s, b);
  if (c != nullptr) tts_kx_cstdlib_strcat(s, c);
  k->strings[k->stringCount++] = s;
  *made = s;
  return 0;
}

// Keeps the pointer without copying the text, so `text` must outlive the marker. The other fields
// are zero, including curLen, which callers set when the marker covers a span.
MarkerT hlp_Lang(TAMR_U32 pos, char *text, TAMR_U32 type = MARKER_SET_LANG) {
  MarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.arg.str = text;
  return m;
}

// Asks whether a voice exists for a three-letter code. Without a query component every code
// passes. The first attempt also names the voice in "lidoriginalvoice"; if that finds nothing, the
// second one drops the name and takes any voice of the language.
bool hlp_VoiceFound(FeLidObject *o, const char *code) {
  if (o->compQuery == nullptr) return true;
  KxCompQueryRequest request{};
  // A code with 'x' as its third letter is asked for as a language group, all others as a
  // language: "abx" fills szLanguageGroup, "abc" fills szLanguage.
  if (code[2] == 'x')
    lid_loc_CopyCut(request.szLanguageGroup, sizeof(request.szLanguageGroup), code, 3);
  else
    lid_loc_CopyCut(request.szLanguage, sizeof(request.szLanguage), code, 3);
  const char *voice = nullptr;
  if (tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "lidoriginalvoice", &voice) == 0 && voice != nullptr)
    lid_loc_CopyCut(request.szVoice, sizeof(request.szVoice), voice, (TAMR_U32)tts_kx_cstdlib_strlen(voice));
  if (o->compQuery->pfFindVoiceEx != nullptr &&
      o->compQuery->pfFindVoiceEx(o->hCompQuery, o->rsrc->pBroker, o->rsrc->pParamc, &request) == 0)
    return true;
  request.szVoice[0] = '\0';
  return o->compQuery->pfFindVoice != nullptr &&
         o->compQuery->pfFindVoice(o->hCompQuery, o->rsrc->pBroker, o->rsrc->pParamc, &request) == 0;
}

// First record whose own code or group code equals `code`, so a list entry can admit a language
// through its group. Null also when there is no list.
const LidActiveLanguage *hlp_Active(FeLidObject *o, const char *code) {
  for (TAMR_U32 i = 0; o->pActive != nullptr && i < o->u16ActiveCount; ++i) {
    if (hlp_Eq(o->pActive[i].szCode, code) || hlp_Eq(o->pActive[i].szGroupCode, code)) return &o->pActive[i];
  }
  return nullptr;
}

// Decides whether a detected language may be reported. With voice switching the language must be
// installed and have a voice; without it, the current voice must speak it. A non-empty active list
// narrows both cases further, and an empty one restricts nothing.
bool hlp_Acceptable(FeLidObject *o, const LidModelLanguage *l) {
  if (l == nullptr) return false;
  const bool list = o->pActive != nullptr && o->u16ActiveCount != 0;
  if (o->u32VoiceSwitchOff == 0) {
    if (l->u32Installed == 0) return false;
    if (list) {
      const LidActiveLanguage *a = hlp_Active(o, l->szCode);
      // The voice is sought under the list entry's code, which can differ from l->szCode when the
      // match came through the group code.
      return a != nullptr && hlp_VoiceFound(o, a->szCode);
    }
    return hlp_VoiceFound(o, l->szCode);
  }
  return l->u32Spoken != 0 && (!list || hlp_Active(o, l->szCode) != nullptr);
}

// The best acceptable language of a segment, or null.
const char *hlp_FindBestActiveLng(FeLidObject *o, const CoLangSegment &s) {
  // Takes the scores in their stored order and returns the first that passes, so this order is the
  // ranking. The result is the score's own pCode pointer, on which the cost search in
  // hlp_AppendLidResultAsMarkers relies.
  for (TAMR_U32 i = 0; i < s.u16LanguageCount; ++i) {
    const char *code = s.pScores[i].pCode;
    if (code == nullptr) continue;
    if (hlp_Acceptable(o, hlp_FindModelLng(o, code, &o->commonSet)) ||
        hlp_Acceptable(o, hlp_FindModelLng(o, code, &o->ownSet)))
      return code;
  }
  return nullptr;
}

// Turns the segments of the last identification into result markers. `base` is the absolute
// position of the identified span's start, as segment offsets count from there: base 1020 and a
// segment from 5 to 12 give curPos 1025 and curLen 7.
TAMR_ERROR hlp_AppendLidResultAsMarkers(Call *k, TAMR_U32 base) {
  FeLidComponent *c = k->c;
  FeLidObject *o = &c->lid;
  LidModel *active = o->u32UseCommonSet != 0 ? &o->commonSet : &o->ownSet;
  const LidSetSettings &settings = o->u32UseCommonSet != 0 ? o->commonSettings : o->ownSettings;
  for (TAMR_U32 i = 0; i < o->u16SegmentCount; ++i) {
    const CoLangSegment &s = o->pSegments[i];
    const char *code = hlp_FindBestActiveLng(o, s);
    // A segment without an acceptable language gets no marker, so the language before it stays in
    // force.
    if (code == nullptr) continue;
    // The code may have been accepted through either model set, but the voice code must come from
    // the set in use. If it has no record there, the whole call fails.
    const LidModelLanguage *record = hlp_FindModelLng(o, code, active);
    if (record == nullptr) {
      tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFeLid, KX_LID_MSG_NO_LANGUAGE, nullptr);
      return KX_LID_ERR_INVALID_ARG;
    }
    TAMR_U32 chosen = (TAMR_U32)(record - active->pLanguages);
    // The word count test also guards the division below. The bias is set before the rejection
    // test, so a rejected segment still changes it; with the own set, the earlier values stay.
    if (o->u32UseCommonSet != 0 && s.u16LanguageCount != 0 && s.pScores[0].s32Cost != 0 && s.stats.u16Words != 0) {
      TAMR_U32 cost = 0;
      for (TAMR_U32 j = 0; j < s.u16LanguageCount; ++j)
        if (s.pScores[j].pCode == code) cost = (TAMR_U32)s.pScores[j].s32Cost;
      const TAMR_U32 average = cost / s.stats.u16Words;
      const LidSetSettings &cs = o->commonSettings;
      // A low average cost raises the bias above u32Param1 by its distance from u32Param2. With
      // u32Param1 10 and u32Param2 50, an average of 30 gives 30, while 50 or more gives 10.
      o->u32BiasValue = average < cs.u32Param2 ? cs.u32Param2 + cs.u32Param1 - average : cs.u32Param1;
      lid_loc_CopyCut(o->szBiasLanguage, sizeof(o->szBiasLanguage), code, 3);
      fe_lid_loc_Trace(c, "Setting bias %u: %s", o->u32BiasValue, o->szBiasLanguage);
    }
    if (settings.u32Rejection != 0) {
      const TAMR_U32 alpha = s.stats.u16AlphaWords;
      // Drops a segment without alphabetic words, or one with enough of them (u32Param1) of which
      // too few were found (u32Param2 percent or less). Segments with fewer words than u32Param1,
      // but at least one, are kept whatever their percentage.
      if (alpha == 0 || (alpha >= settings.u32Param1 && s.stats.u16FoundPercent <= settings.u32Param2)) {
        fe_lid_loc_Trace(c, "Rejection for message: %u %u, %u %u, %u %u", chosen, o->ownSet.u16LanguageCount,
                         alpha, o->ownSettings.u32Param1, s.stats.u16FoundPercent, o->ownSettings.u32Param2);
        continue;
      }
    }
    char *str = nullptr;
    // Voice switching appends the tag of the trigger after "_vli"; a null tag adds nothing. The
    // string stays in k->strings because the marker points to it.
    TAMR_ERROR e = o->u32VoiceSwitchOff != 0 ? hlp_String(k, record->szVoiceCode, "_lid", nullptr, &str)
                                             : hlp_String(k, record->szVoiceCode, "_vli", c->pVoiceTag, &str);
    if (e != 0) return e;
    MarkerT m = hlp_Lang(base + s.u32Start, str);
    m.curLen = s.u32End - s.u32Start;
    if ((e = hlp_Insert(k, m)) != 0) return e;
    // For text analysis a second marker of the same span carries value and language, such as
    // "30,eng". hlp_Insert places it behind the result marker, as both have the same position.
    if (o->u32TextAnalysis != 0) {
      char number[12];
      char *bias = nullptr;
      if ((e = hlp_String(k, tts_kx_WZ_utoa(o->u32BiasValue, number, 10), ",", o->szBiasLanguage, &bias)) != 0)
        return e;
      MarkerT b = hlp_Lang(m.curPos, bias, MARKER_SET_LANG_BIAS);
      b.curLen = m.curLen;
      if ((e = hlp_Insert(k, b)) != 0) return e;
    }
    fe_lid_loc_Trace(c, "Identified language for segment %u: %s", i, str);
  }
  return 0;
}

// Identifies text[start, end) of the chunk.
TAMR_ERROR hlp_IdentifySpan(Call *k, TAMR_U32 start, TAMR_U32 end) {
  // An empty or reversed span, or one starting past the text, is no error. An end beyond the text
  // is cut back, since marker positions can lie behind the first zero byte.
  if (start >= end || start >= k->textLength) return 0;
  if (end > k->textLength) end = k->textLength;
  FeLidObject *o = &k->c->lid;
  TAMR_ERROR e = tts_kx_lid_Identify(o, k->text + start, end - start);
  // The segments must become markers at once, because they stay in the shared object `o`, where
  // the next identification leaves its own.
  if (e == 0) e = hlp_AppendLidResultAsMarkers(k, k->base + start);
  return e;
}

// The relative position where the span that starts after marker i ends:
// the next SET_LANG or SET_TYPE_OF_INPUT, else the end of the text.
TAMR_U32 hlp_SpanEnd(const Call *k, const MarkerT *in, TAMR_U32 count, TAMR_U32 i) {
  for (TAMR_U32 j = i + 1; j < count; ++j) {
    if (in[j].type == MARKER_SET_LANG || in[j].type == MARKER_SET_TYPE_OF_INPUT)
      return in[j].curPos >= k->base ? in[j].curPos - k->base : 0;
  }
  return k->textLength;
}

// Offset of an absolute position in the text. Positions before base become 0 instead of wrapping
// to a huge unsigned value.
TAMR_U32 hlp_Rel(const Call *k, TAMR_U32 pos) { return pos >= k->base ? pos - k->base : 0; }

// In text-analysis mode a SET_LANG with an "unknown" at its position turns
// an "ins_unknown" into "unknown" and tells text analysis so.
void hlp_UnknownCheck(FeLidComponent *c, MarkerT *markers, TAMR_U32 count, TAMR_U32 i) {
  if (markers[i].type != MARKER_SET_LANG) return;
  for (TAMR_U32 j = i; j < count && markers[j].curPos == markers[i].curPos; ++j) {
    if (markers[j].type == MARKER_SET_LANG && hlp_Eq(markers[j].arg.str, "unknown")) {
      if (hlp_Eq(markers[i].arg.str, "ins_unknown")) markers[i].arg.str = const_cast<char *>("unknown");
      tts_kx_paramc_ParamSetStr(c->lid.rsrc->pParamc, "hasuserunknowninserted", "yes");
      return;
    }
  }
}

// Frees without resetting the fields, so it may run only once per call and only after the markers
// have been written. k->c stays valid, which lets hlp_NoMemory still be used afterwards.
void hlp_FreeCall(Call *k) {
  for (TAMR_U32 i = 0; i < k->stringCount; ++i) tts_kx_heap_Free(k->heap, k->strings[i]);
  tts_kx_heap_Free(k->heap, k->strings);
  tts_kx_heap_Free(k->heap, k->out);
}

// The array belongs to the stream until ReadDirectEnd, which needs `bytes` to consume it. After a
// failure count is 0.
TAMR_ERROR hlp_ReadMarkers(FeLidComponent *c, MarkerT **markers, TAMR_U32 *count, TAMR_U32 *bytes) {
  void *data = nullptr;
  const TAMR_ERROR e = c->ss->ReadDirectStart(c->inMarkers, &data, bytes);
  *markers = static_cast<MarkerT *>(data);
  *count = e == 0 ? *bytes / kMarkerSize : 0;
  return e;
}

TAMR_ERROR hlp_WriteMarkers(FeLidComponent *c, const MarkerT *markers, TAMR_U32 count) {
  return count == 0 ? 0 : c->ss->Write(c->outMarkers, markers, count * kMarkerSize);
}

TAMR_ERROR hlp_SetLidon(FeLidComponent *c, const char *text) {
  return tts_kx_paramc_ParamSetStr(c->lid.rsrc->pParamc, "lidon", text != nullptr ? text : "");
}

// Markers without text, such as those between sentences.
TAMR_ERROR hlp_MarkersOnly(FeLidComponent *c, TAMR_U32 ended) {
  FeLidObject *o = &c->lid;
  Call k{c, o->rsrc->pHeap, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr, 0};
  MarkerT *in = nullptr;
  TAMR_U32 count = 0, bytes = 0;
  TAMR_ERROR e = hlp_ReadMarkers(c, &in, &count, &bytes);
  if (e != 0) return e;
  const char *lidon = nullptr;
  tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "lidon", &lidon);
  TAMR_U32 kind = hlp_Kind(lidon);
  // A SET_LANG right behind the leading SYNC takes over from the carried state. If it or the
  // marker after it asks for identification, "lidon" keeps that request for the next chunk; in
  // either case nothing is added for the old state.
  if (kind != kNone && count >= 2 && in[0].type == MARKER_SYNC && in[1].type == MARKER_SET_LANG) {
    const char *s = in[1].arg.str;
    const char *set = nullptr;
    if (hlp_Eq(s, "unknown"))
      set = "unknown";
    else if (hlp_Eq(s, "vceunkn"))
      set = "vceunkn";
    else if (count >= 3 && in[2].type == MARKER_SET_LANG && hlp_Eq(in[2].arg.str, "unknown"))
      set = "unknown";
    else if (count >= 3 && in[2].type == MARKER_SET_LANG && hlp_Prefix(in[2].arg.str, "vceunkn"))
      set = "vceunkn";
    if (set != nullptr && (e = hlp_SetLidon(c, set)) != 0) return e;
    kind = kNone;
  }
  k.out = tts_kx_heap_New<MarkerT>(k.heap, (size_t)count + 5);
  if (k.out == nullptr) return hlp_NoMemory(&k);
  // At most one marker is added below, so count + 5 is enough and the array can be filled directly
  // without hlp_PutAt.
  k.capacity = count + 5;
  TAMR_U32 rest = 0;
  if (count != 0) {
    // The saved language goes before the "lidon" state and is used up here, so that it opens one
    // message only.
    if (c->u32HaveSaved != 0 && in[0].type == MARKER_SYNC) {
      k.out[k.count++] = in[0];
      MarkerT saved = hlp_Lang(in[0].curPos, o->szSavedLanguage);
      k.out[k.count++] = saved;
      c->u32HaveSaved = 0;
      rest = 1;
    } else if (kind == kUnknown || kind == kLanguage) {
      k.out[k.count++] = in[0];
      char *s = nullptr;
      if ((e = hlp_String(&k, kind == kUnknown ? "unknown" : lidon, nullptr, nullptr, &s)) != 0) {
        hlp_FreeCall(&k);
        return e;
      }
      k.out[k.count++] = hlp_Lang(in[0].curPos, s);
      rest = 1;
    }
  }
  for (TAMR_U32 i = rest; i < count; ++i) k.out[k.count++] = in[i];
  if (ended == 0 && o->u32Scope == 1) {
    // Walks backwards so that the last matching marker wins. The fixed name is saved, not the
    // marker's text: "vceunkn" with a voice tag is kept without the tag.
    for (TAMR_U32 i = k.count; i-- > 0;) {
      const char *s = hlp_Str(k.out[i]);
      const char *name = hlp_Eq(s, "unknown")        ? "unknown"
                         : hlp_Prefix(s, "vceunkn") ? "vceunkn"
                         : hlp_Eq(s, "normal")      ? "normal"
                                                    : nullptr;
      if (name == nullptr) continue;
      o->savedLanguageMarker = k.out[i];
      lid_loc_CopyCut(o->szSavedLanguage, sizeof(o->szSavedLanguage), name, (TAMR_U32)tts_kx_cstdlib_strlen(name));
      c->u32HaveSaved = 1;
      break;
    }
  }
  if (o->u32TextAnalysis != 0)
    for (TAMR_U32 i = 0; i < k.count; ++i) hlp_UnknownCheck(c, k.out, k.count, i);
  e = hlp_WriteMarkers(c, k.out, k.count);
  hlp_FreeCall(&k);
  // The input is consumed only after the write succeeded, and the output is closed last, so that
  // no marker arrives after the end.
  if (e == 0) e = c->ss->ReadDirectEnd(c->inMarkers, bytes);
  if (e == 0 && ended != 0) e = tts_kx_synstrmaux_CloseOutStreamsOnly(&c->opener, c->ss);
  return e;
}

// "unknownint" is weaker than the other triggers: it counts only if the chunk has no other
// language marker except "normal".
bool hlp_Trigger(const char *s, bool userLanguage) {
  return hlp_Eq(s, "unknown") || hlp_Prefix(s, "vceunkn") || hlp_Eq(s, "unknownmem") ||
         (hlp_Eq(s, "unknownint") && !userLanguage);
}

// Identification triggered by marker `m`: the span from its position to
// the next language or input-type marker.
TAMR_ERROR hlp_Triggered(Call *k, const MarkerT *in, TAMR_U32 count, TAMR_U32 i) {
  FeLidComponent *c = k->c;
  FeLidObject *o = &c->lid;
  const char *s = in[i].arg.str;
  // Set anew for each trigger, so that an "unknownmem" does not affect the next one.
  o->u32UnknownMemory = hlp_Eq(s, "unknownmem") ? 1 : 0;
  const bool voice = hlp_Prefix(s, "vceunkn");
  const TAMR_U32 start = hlp_Rel(k, in[i].curPos), end = hlp_SpanEnd(k, in, count, i);
  if (start >= end || start >= k->textLength) return 0;
  if (!voice) return hlp_IdentifySpan(k, start, end);
  o->u32VoiceSwitchOff = 0;
  KxParamc *store = o->rsrc->pParamc;
  // No active-language list restricts a voice-switching identification.
  const char *languages = nullptr;
  char *saved = nullptr;
  TAMR_ERROR e = 0;
  // The list is copied first, because the parameter is overwritten before the identification and
  // the copy is needed to restore it.
  if (tts_kx_paramc_ParamGetStr(store, "lidlanguages", &languages) == 0 && languages != nullptr &&
      (e = hlp_String(k, languages, nullptr, nullptr, &saved)) != 0)
    return e;
  if ((e = tts_kx_paramc_ParamSetStr(store, "lidlanguages", "")) != 0) return e;
  // Skips the seven characters of "vceunkn"; what follows goes to the result marker. It points
  // into the marker's text, hence the reset right after the identification.
  c->pVoiceTag = s + 7;
  e = hlp_IdentifySpan(k, start, end);
  c->pVoiceTag = nullptr;
  // Restored even when the identification failed; that error is then returned in preference to one
  // from restoring.
  const TAMR_ERROR r = tts_kx_paramc_ParamSetStr(store, "lidlanguages", saved != nullptr ? saved : "");
  return e != 0 ? e : r;
}

// Removes the trigger strings and adds the number fallback around digit
// words that the configuration does not list under "mlnum_".
TAMR_ERROR hlp_CleanUp(Call *k) {
  FeLidComponent *c = k->c;
  FeLidObject *o = &c->lid;
  const LidSetSettings &settings = o->u32UseCommonSet != 0 ? o->commonSettings : o->ownSettings;
  const TAMR_S16 source = o->u32UseCommonSet != 0 ? 1 : -1;
  // `last` is the language in force, `fallback` tells that "normal" has been put in its place, and
  // `phonetic` holds from SET_PHON to the next SET_TN. After "eng_lid", the words "call 911 now"
  // get "normal" before "911" and "eng_lid" again before "now".
  char *last = const_cast<char *>("normal");
  bool fallback = false, phonetic = false;
  char key[64];
  for (TAMR_U32 i = 0; i < k->count; ++i) {
    MarkerT &m = k->out[i];
    if (m.type == MARKER_SET_LANG) {
      const char *s = m.arg.str;
      if (hlp_Eq(s, "unknown") || hlp_Eq(s, "unknownint") || hlp_Eq(s, "unknownmem") || hlp_Prefix(s, "vceunkn")) {
        tts_kx_cstdlib_memmove(&k->out[i], &k->out[i + 1], (size_t)(k->count - i - 1) * kMarkerSize);
        --k->count;
        // Makes the loop look at the marker that moved into this place. At i = 0 the unsigned
        // value wraps and the loop's ++i brings it back to 0.
        --i;
        continue;
      }
      last = m.arg.str;
      // A language marker of the input or of an identification ends the fallback by itself, so
      // nothing needs to be restored.
      fallback = false;
    } else if (m.type == MARKER_SET_PHON) {
      phonetic = true;
    } else if (m.type == MARKER_SET_TN) {
      phonetic = false;
    } else if (m.type == MARKER_WORD && settings.u32NumFallback != 0) {
      const TAMR_U32 start = hlp_Rel(k, m.curPos);
      TAMR_U32 length = start < k->textLength ? k->textLength - start : 0;
      if (m.curLen < length) length = m.curLen;
      bool digit = false, bad = false;
      for (TAMR_U32 j = 0; j < length; ++j) {
        digit = digit || tts_kx_cstdlib_isdigit((unsigned char)k->text[start + j]);
        bad = bad || (unsigned char)k->text[start + j] == 0xFF;
      }
      bool found = false;
      // The key holds 6 characters of prefix, the word and a zero, so words up to 57 bytes fit.
      // Longer ones, and those with a 0xFF byte, are not looked up and count as unlisted.
      if (digit && !phonetic && !bad && length + 7 <= sizeof(key)) {
        lid_loc_CopyCut(key, sizeof(key), "mlnum_", 6);
        lid_loc_CopyCut(key + 6, sizeof(key) - 6, k->text + start, length);
        const char *value = nullptr;
        uint8_t separator = 0;
        const TAMR_ERROR e = lid_loc_Lookup(o, source, "lidcfg", key, &value, &separator);
        if (e != 0) return e;
        found = value != nullptr;
      }
      const TAMR_U32 at = i;
      if (digit && !phonetic && !found) {
        // Neighbouring digit words share one fallback, and none is needed when "normal" is already
        // in force.
        if (!fallback && !hlp_Eq(last, "normal")) {
          char *normal = nullptr;
          TAMR_ERROR e = hlp_String(k, "normal", nullptr, nullptr, &normal);
          // Uses hlp_PutAt because the marker must come before the word; hlp_Insert would place it
          // behind, as both have the same position.
          if (e == 0) e = hlp_PutAt(k, at, hlp_Lang(m.curPos, normal));
          if (e != 0) return e;
          fallback = true;
          // Steps to the word, which moved up by one, so that it is not handled a second time.
          ++i;
        }
      } else if (fallback) {
        fallback = false;
        if (!hlp_Eq(last, "normal")) {
          const TAMR_ERROR e = hlp_PutAt(k, at, hlp_Lang(k->out[at].curPos, last));
          if (e != 0) return e;
          ++i;
        }
      }
    }
  }
  return 0;
}

// A chunk with text.
TAMR_ERROR hlp_Chunk(FeLidComponent *c, TAMR_U32 markerBytesAvailable) {
  FeLidObject *o = &c->lid;
  KxParamc *store = o->rsrc->pParamc;
  TAMR_ERROR e = tts_kx_lid_ChooseModelSet(o);
  if (e != 0) return e;
  void *textData = nullptr;
  TAMR_U32 textBytes = 0, markerBytes = 0, count = 0;
  MarkerT *in = nullptr;
  if ((e = c->ss->ReadDirectStart(c->inText, &textData, &textBytes)) != 0) return e;
  if (markerBytesAvailable != 0 && (e = hlp_ReadMarkers(c, &in, &count, &markerBytes)) != 0) return e;
  Call k{c, o->rsrc->pHeap, nullptr, 0, 0, nullptr, 0, 0, 0, static_cast<const char *>(textData), textBytes};
  const void *nul = tts_kx_cstdlib_memchr(textData, 0, textBytes);
  // Only identification stops at the first zero byte; the write and the consuming below still
  // cover all textBytes.
  if (nul != nullptr) k.textLength = (TAMR_U32)(static_cast<const char *>(nul) - k.text);
  if (count != 0 && in[0].type == MARKER_SYNC) {
    k.base = in[0].curPos;
  } else if ((e = c->ss->GetPosition(c->inText, &k.base)) != 0) {
    return e;
  }
  k.out = tts_kx_heap_New<MarkerT>(k.heap, (size_t)count + kGrowth);
  if (k.out == nullptr) return hlp_NoMemory(&k);
  k.capacity = count + kGrowth;

  // The walk works on a copy: the text-analysis check may rewrite strings,
  // and the stream owns those of its markers.
  MarkerT *markers = count != 0 ? tts_kx_heap_New<MarkerT>(k.heap, count) : nullptr;
  if (count != 0 && markers == nullptr) {
    hlp_FreeCall(&k);
    return hlp_NoMemory(&k);
  }
  if (count != 0) tts_kx_cstdlib_memcpy(markers, in, (size_t)count * kMarkerSize);
  in = markers;
  const char *lidonValue = nullptr;
  tts_kx_paramc_ParamGetStr(store, "lidon", &lidonValue);
  char *lidon = nullptr;
  // Copied because lidonText may point to it until the end of the walk, when "lidon" itself is set
  // anew.
  if (lidonValue != nullptr && (e = hlp_String(&k, lidonValue, nullptr, nullptr, &lidon)) != 0) {
    tts_kx_heap_Free(k.heap, markers);
    hlp_FreeCall(&k);
    return e;
  }
  const TAMR_U32 lidonKind = hlp_Kind(lidon);
  bool userLanguage = false;
  // This must be known before the walk, since a language marker late in the chunk also disables an
  // earlier "unknownint".
  for (TAMR_U32 i = 0; i < count; ++i) {
    if (o->u32TextAnalysis != 0) {
      hlp_UnknownCheck(c, in, count, i);
    }
    const char *s = hlp_Str(in[i]);
    if (in[i].type == MARKER_SET_LANG && !hlp_Eq(s, "unknownint") && !hlp_Eq(s, "normal")) {
      userLanguage = true;
      break;
    }
  }
  // `current` is the state still to be applied at a SYNC and drops to kNone once used; `outKind`
  // is what the next chunk inherits, so using the state here does not end it.
  TAMR_U32 current = lidonKind, outKind = lidonKind;
  const char *lidonText = lidon;
  bool wholeDone = o->u32Scope != 2;
  for (TAMR_U32 i = 0; i < count && e == 0; ++i) {
    const MarkerT &m = in[i];
    // In message scope the whole chunk is identified once, right after its
    // leading SYNC, so that its result markers come before its words.
    if (!wholeDone && m.type != MARKER_SYNC) {
      wholeDone = true;
      if ((e = hlp_IdentifySpan(&k, 0, k.textLength)) != 0) break;
    }
    const char *s = hlp_Str(m);
    // Only a chunk that began with a "lidon" state updates it; otherwise outKind stays kNone.
    // Strings without a kind leave `current` as it is.
    if (m.type == MARKER_SET_LANG && lidonKind != kNone) {
      const TAMR_U32 kind = hlp_Kind(s);
      if (kind != kNone) current = kind;
      lidonText = s;
      outKind = current;
    }
    if (m.type == MARKER_SET_LANG && hlp_Trigger(s, userLanguage)) {
      current = kNone;
      e = hlp_Triggered(&k, in, count, i);
      // The trigger itself is not copied; its results stand in for it. An "unknownint" that is no
      // trigger is copied below and removed by hlp_CleanUp.
      continue;
    }
    if ((e = hlp_Insert(&k, m)) != 0) break;
    // When a SET_LANG follows directly, that marker decides about the language, so the carried
    // state is not applied here.
    if (m.type == MARKER_SYNC && i + 1 < count && in[i + 1].type != MARKER_SET_LANG) {
      if (current == kUnknown || current == kVoiceUnknown) {
        e = hlp_IdentifySpan(&k, hlp_Rel(&k, m.curPos), hlp_SpanEnd(&k, in, count, i));
        current = kNone;
      } else if (current == kLanguage) {
        char *copy = nullptr;
        e = hlp_String(&k, lidonText != nullptr ? lidonText : "", nullptr, nullptr, &copy);
        if (e == 0) e = hlp_Insert(&k, hlp_Lang(m.curPos, copy));
        current = kNone;
      }
    }
  }
  // Reached in message scope when the chunk has no markers or only SYNCs, so the loop never
  // started the identification.
  if (e == 0 && !wholeDone) e = hlp_IdentifySpan(&k, 0, k.textLength);
  if (e == 0) {
    const char *next = outKind == kLanguage ? lidonText : outKind == kVoiceUnknown ? "vceunkn"
                                                        : outKind == kUnknown     ? "unknown"
                                                                                  : "";
    char *copy = nullptr;
    e = hlp_String(&k, next != nullptr ? next : "", nullptr, nullptr, &copy);
    if (e == 0) e = hlp_SetLidon(c, copy);
  }
  // Runs after all identifications, because the fallback must know the result markers to return to
  // the right language.
  if (e == 0) e = hlp_CleanUp(&k);
  if (e == 0) e = c->ss->Write(c->outText, textData, textBytes);
  if (e == 0) e = hlp_WriteMarkers(c, k.out, k.count);
  tts_kx_heap_Free(k.heap, markers);
  hlp_FreeCall(&k);
  if (e != 0) return e;
  e = c->ss->ReadDirectEnd(c->inText, textBytes);
  // Without marker bytes no read was started on this stream, so there is nothing to end.
  if (e == 0 && markerBytes != 0) e = c->ss->ReadDirectEnd(c->inMarkers, markerBytes);
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_fe_lid_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  // Set before the handle check, so a caller gets a defined result even when the handle is
  // refused; a null pointer is reported only after that check.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  if (tts_kx_safeh_HandleCheck(hObj, KX_LID_CHECK, 1) != 0) return KX_LID_ERR_INVALID_HANDLE;
  if (result == nullptr) return KX_LID_ERR_INVALID_ARG;
  FeLidComponent *c = static_cast<FeLidComponent *>(hObj.pHandleData);
  // Before the streams are open there is nothing to do, which is not an error.
  if (c->inText.pHandleData == nullptr || c->inMarkers.pHandleData == nullptr) return 0;
  TAMR_U32 textBytes = 0, markerBytes = 0, ended = 0;
  TAMR_ERROR e = c->ss->GetRemaining(c->inText, &textBytes, nullptr);
  if (e == 0) e = c->ss->GetRemaining(c->inMarkers, &markerBytes, &ended);
  if (e != 0) return e;
  // The end is signalled by the marker stream alone and acted on only when both inputs are empty.
  // hlp_Chunk is not told about it, so after a last chunk with text a further call closes the
  // output.
  if (textBytes == 0 && markerBytes == 0) {
    if (ended != 0) return tts_kx_synstrmaux_CloseOutStreamsOnly(&c->opener, c->ss);
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    return 0;
  }
  if (textBytes == 0) return hlp_MarkersOnly(c, ended);
  return hlp_Chunk(c, markerBytes);
}
