// The prosodic-word component: life cycle with the rule file, the word
// table and the separator positions of a sentence, and Process, which runs
// the rule graph and the passes after it.
#include "frontend/prosody/fe_pw.h"

#include "frontend/prosody/fe_pw_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "platform/utf8.h"

namespace {

constexpr TAMR_U32 kPwdtVersion = 0x00000005;  // 5.0.0
// ObjOpen fetches these in order and casts the first to iLingDB and the second to IFeDctLkp, while
// hlp_Release gives back the first `held` names, so reordering the list means changing ObjOpen
// too.
constexpr const char *kShared[] = {"LINGDB", "FE_DCTLKP"};
// hlp_LoadRules sizes its stack buffer with this and hlp_BrokerString passes the same value on as
// the limit; the two must stay equal.
constexpr TAMR_U32 kBrokerSize = 257;

template <class... A>
void hlp_Trace(const RsrcRecord *rsrc, const char *format, A... args) {
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePw, 5, 0, format, args...);
}

// Null for a handle that fails the check against KX_FE_PW_CHECK; the entry points turn that into
// KX_FE_PW_ERR_INVALID_HANDLE.
FePwObject *hlp_Object(KX_HSAFE h) {
  if (tts_kx_safeh_HandleCheck(h, KX_FE_PW_CHECK, 1) != 0) return nullptr;
  return static_cast<FePwObject *>(h.pHandleData);
}

// The first fecfg value of `key` cut at its separator, or null.
const char *hlp_Fecfg(const IFeDctLkp *dct, KX_HSAFE hDct, const char *key, TAMR_U32 *length) {
  *length = 0;
  if (dct == nullptr || dct->LookupUtf == nullptr) return nullptr;
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  if (dct->LookupUtf(hDct, "fecfg", key, &results, &count, &separator) != 0 || count == 0 || results == nullptr ||
      results[0] == nullptr)
    return nullptr;
  // The returned pointer is the lookup's own text and is not cut there, so callers must go by
  // *length. With the separator '|', "no|x" gives length 2 while the text still reads on to "x".
  const char *v = results[0];
  while (v[*length] != 0 && (uint8_t)v[*length] != separator) ++*length;
  return v;
}

// Puts the rule fields back to their state without rules, including the start value 10000 that
// ObjOpen also gives minWeight. As pointers and counts are cleared, hlp_LoadRules and hlp_Release
// can both call it whatever was loaded before.
void hlp_FreeRuleData(FePwObject *o) {
  tts_kx_pw_FreeRules(o->rsrc->pHeap, o->groups, o->groupCount, o->aux);
  o->groups = nullptr;
  o->aux = nullptr;
  o->groupCount = o->auxCount = 0;
  o->longestPattern = o->weightSum = 0;
  o->minWeight = 10000;
  if (o->reader != nullptr) tts_kx_zmitriff_reader_ObjClose(o->reader);
  o->reader = nullptr;
}

TAMR_ERROR hlp_BrokerString(FePwObject *o, char *name) {
  name[0] = 0;
  const char *lang = nullptr;
  // Without a readable "langcode" the broker string is composed with a null language instead of
  // failing here.
  if (o->rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "langcode", &lang) != 0)
    lang = nullptr;
  const TAMR_ERROR e = tts_kx_brokeraux_ComposeBrokerString(o->rsrc, "prosodyword", KX_BRKAUX_EXTRA_CONFIG, 1, lang,
                                                            nullptr, nullptr, name, kBrokerSize);
  // The result 9 becomes this component's own argument error and other codes pass unchanged.
  // hlp_LoadRules treats every failure here alike, as having no rule data.
  return e == 9 ? KX_FE_PW_ERR_INVALID_ARG : e;
}

// The rule file anew: without one the object has no rule data and no error.
TAMR_ERROR hlp_LoadRules(FePwObject *o) {
  hlp_FreeRuleData(o);
  char name[kBrokerSize];
  TAMR_ERROR e = hlp_BrokerString(o, name);
  if (e != 0) {
    hlp_Trace(o->rsrc, "no broker string for the prosodic-word rules: no rule data");
    return 0;
  }
  char form[8] = "PWDT";
  e = tts_kx_zmitriff_reader_ObjOpen(o->hOwner, KX_RIFF_SOURCE_BROKER_QUIET, name, form, kPwdtVersion, &o->reader);
  // Running out of memory is the one open failure passed on. After any other the reader stays
  // null, the object opens normally and fe_pw_Process leaves each sentence as it is.
  if (e != 0) {
    o->reader = nullptr;
    if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) return tts_kx_fe_pw_NoMemory(o->rsrc);
    hlp_Trace(o->rsrc, "cannot open the prosodic-word rules %s: no rule data", name);
    return 0;
  }
  for (;;) {
    char id[8] = {};
    TAMR_U32 size = 0;
    e = tts_kx_zmitriff_reader_OpenChunk(o->reader, id, &size, nullptr);
    // A failed OpenChunk is also how the loop ends normally, so every cause except lack of memory
    // counts as the end of the chunks.
    if (e != 0) {
      e = tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? tts_kx_fe_pw_NoMemory(o->rsrc) : 0;
      break;
    }
    if (tts_kx_cstdlib_strcmp(id, "DSTR") == 0) {
      const void *data = nullptr;
      // An empty chunk is not read; the rule parser then gets a null pointer with size 0.
      if (size > 0) e = tts_kx_zmitriff_reader_GetChunkData(o->reader, size, &data);
      if (e != 0 && tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) e = tts_kx_fe_pw_NoMemory(o->rsrc);
      if (e == 0) {
        // A second "DSTR" replaces the first.
        tts_kx_pw_FreeRules(o->rsrc->pHeap, o->groups, o->groupCount, o->aux);
        o->groups = nullptr;
        o->aux = nullptr;
        e = tts_kx_GetRulesFromRiffData(o->rsrc, o->reader, data, size, &o->groups, &o->groupCount,
                                        &o->longestPattern, &o->weightSum, &o->minWeight, &o->aux, &o->auxCount);
      }
    }
    // The chunk is closed even when its reading or parsing failed, and the earlier error wins over
    // one from closing.
    const TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(o->reader);
    if (e == 0) e = closed;
    if (e != 0) break;
  }
  // An error drops the rules and the reader together. After success the reader stays open as long
  // as the rules do, and its being non-null is what fe_pw_Process tests.
  if (e != 0) hlp_FreeRuleData(o);
  return e;
}

// Also cleans up a half-built object from ObjOpen: `held` says how many shared objects were
// obtained. The record pointer is copied first because the heap is still needed to free the object
// itself.
void hlp_Release(FePwObject *o) {
  RsrcRecord *r = o->rsrc;
  hlp_FreeRuleData(o);
  for (TAMR_U32 i = 0; i < o->held; ++i) tts_kx_objc_ReleaseObject(r->pObjc, kShared[i]);
  tts_kx_heap_Free(r->pHeap, o);
}

}  // namespace

// Logs the public message and returns the code, so a failed allocation can be reported and passed
// on in one statement.
TAMR_ERROR tts_kx_fe_pw_NoMemory(const RsrcRecord *rsrc) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFePw, KX_FE_PW_MSG_NO_MEMORY, nullptr);
  return KX_FE_PW_ERR_NO_MEMORY;
}

// Returns 1 when the configuration has the entry. Without it the flag is left alone, which keeps
// the default the caller set. Exactly "no" switches off; "yes", "No" and "nope" all give 1.
TAMR_U32 tts_kx_com_enable_cscgroup(const IFeDctLkp *dct, KX_HSAFE hDct, TAMR_U32 *flag) {
  TAMR_U32 n = 0;
  const char *v = hlp_Fecfg(dct, hDct, "fepw_enable_cscgroup", &n);
  if (v == nullptr) return 0;
  *flag = n == 2 && tts_kx_cstdlib_strncmp(v, "no", 2) == 0 ? 0 : 1;
  return 1;
}

// `buffer` must hold KX_PW_STOPWORDS_SIZE bytes; a longer value is cut without notice to leave
// room for the terminator. Without the entry the buffer is not touched and 0 is returned.
TAMR_U32 tts_kx_com_cscgroup_stopwords(const IFeDctLkp *dct, KX_HSAFE hDct, char *buffer) {
  TAMR_U32 n = 0;
  const char *v = hlp_Fecfg(dct, hDct, "fepw_cscgroup_stopwords", &n);
  if (v == nullptr) return 0;
  if (n > KX_PW_STOPWORDS_SIZE - 1) n = KX_PW_STOPWORDS_SIZE - 1;
  tts_kx_cstdlib_memcpy(buffer, v, n);
  buffer[n] = 0;
  return 1;
}

TAMR_ERROR tts_kx_fe_pw_ObjOpen(KX_HSAFE, KX_HRESOURCE hOwner, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_FE_PW_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_FE_PW_ERR_INVALID_ARG;
  FePwObject *o = tts_kx_heap_New<FePwObject>(r->pHeap);
  if (o == nullptr) return tts_kx_fe_pw_NoMemory(r);
  o->rsrc = r;
  o->hOwner = hOwner;
  o->minWeight = 10000;
  const void *tables[2] = {};
  KX_HSAFE handles[2] = {};
  for (TAMR_U32 i = 0; i < 2 && e == 0; ++i) {
    e = tts_kx_objc_GetInterface(r->pObjc, kShared[i], KX_FE_PW_ERR_INVALID_ARG, &tables[i], &handles[i]);
    // Counting each success lets hlp_Release give back just what was obtained: if "FE_DCTLKP"
    // fails, `held` is 1 and "LINGDB" alone is released.
    if (e == 0) o->held = i + 1;
  }
  if (e == 0) {
    o->ld = static_cast<const iLingDB *>(tables[0]);
    o->dct = static_cast<const IFeDctLkp *>(tables[1]);
    o->hDct = handles[1];
    // The default must be set before the lookup, which writes the flag only if the configuration
    // has an entry.
    o->cscGroup = 1;
    tts_kx_com_enable_cscgroup(o->dct, o->hDct, &o->cscGroup);
    tts_kx_com_cscgroup_stopwords(o->dct, o->hDct, o->stopWords);
    e = hlp_LoadRules(o);
  }
  if (e != 0) {
    hlp_Release(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_FE_PW_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_pw_ObjClose(KX_HSAFE hObj) {
  FePwObject *o = hlp_Object(hObj);
  if (o == nullptr) return KX_FE_PW_ERR_INVALID_HANDLE;
  hlp_Release(o);
  return 0;
}

// The old rules are freed before the new ones are read, so a failed reopen leaves an open object
// without rules, and later sentences pass through unchanged.
TAMR_ERROR tts_kx_fe_pw_ObjReopen(KX_HSAFE hObj) {
  if (hObj.pHandleData == nullptr) return KX_FE_PW_ERR_NULL_ARG;
  FePwObject *o = hlp_Object(hObj);
  if (o == nullptr) return KX_FE_PW_ERR_INVALID_HANDLE;
  return hlp_LoadRules(o);
}

// Nothing to prepare: a sentence's working data lives in the PwSentence that fe_pw_Process builds
// and frees within one call.
TAMR_ERROR tts_kx_fe_pw_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  return hlp_Object(hObj) == nullptr ? KX_FE_PW_ERR_INVALID_HANDLE : 0;
}

TAMR_ERROR tts_kx_fe_pw_ProcessEnd(KX_HSAFE hObj) {
  return hlp_Object(hObj) == nullptr ? KX_FE_PW_ERR_INVALID_HANDLE : 0;
}

// ---- record helpers ----

bool tts_kx_fe_pw_IsLexical(TAMR_U32 type) { return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER; }

TAMR_ERROR tts_kx_fe_pw_ReadRec(const PwSentence &s, TAMR_U16 id, PwRec *rec) {
  *rec = PwRec{id, 0xFFFFFFFFu, 0, 0};
  TAMR_U16 set = 0, count = 0;
  // Each field is enquired before it is read, so an absent one is no error and keeps its default:
  // type 0xFFFFFFFF, which IsSeparatorMarker and IsLexical are not asked to accept, and positions
  // 0.
  TAMR_ERROR e = s.ld->LD_enquireField(s.hDb, id, LD_W_TYPE, &set);
  if (e == 0 && set != 0) e = s.ld->LD_readField(s.hDb, id, LD_W_TYPE, 1, &rec->type, &count);
  for (uint8_t field : {LD_W_FROMPOS, LD_W_TOPOS}) {
    TAMR_U16 *value = field == LD_W_FROMPOS ? &rec->from : &rec->to;
    if (e == 0) e = s.ld->LD_enquireField(s.hDb, id, field, &set);
    if (e == 0 && set != 0) e = s.ld->LD_readField(s.hDb, id, field, 1, value, &count);
  }
  return e;
}

TAMR_ERROR tts_kx_fe_pw_Text(const PwSentence &s, TAMR_U16 id, uint8_t field, const char **text, bool *present) {
  *text = "";
  if (present != nullptr) *present = false;
  // The text is lent by the database, not copied. An absent field, or data whose last byte is not
  // zero, gives "" and success; `present` tells that apart from a stored empty text.
  TAMR_U16 set = 0;
  TAMR_ERROR e = s.ld->LD_enquireField(s.hDb, id, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = s.ld->LD_readDirectField(s.hDb, id, field, &data, &count)) != 0) return e;
  if (data != nullptr && count > 0 && static_cast<const char *>(data)[count - 1] == 0) {
    *text = static_cast<const char *>(data);
    if (present != nullptr) *present = true;
  }
  return 0;
}

TAMR_ERROR tts_kx_fe_pw_WriteText(const PwSentence &s, TAMR_U16 id, uint8_t field, const char *text) {
  // The terminator is counted and written because tts_kx_fe_pw_Text rejects data without it. The
  // field length is 16 bits wide, hence the limit of 65535 bytes with the terminator.
  const size_t n = tts_kx_cstdlib_strlen(text) + 1;
  if (n > 0xFFFF) return KX_FE_PW_ERR_INVALID_ARG;
  TAMR_U16 written = 0;
  return s.ld->LD_writeField(s.hDb, id, field, (TAMR_U16)n, text, &written);
}

// Accepts a lexical word that continues the chain of words and moves *prevEnd to its end; a
// refused word leaves *prevEnd alone. With *prevEnd 4, a word 5-9 is taken and *prevEnd becomes 9,
// after which 9-12 is refused and 10-12 taken. A word at position 0 is accepted whatever *prevEnd
// is.
bool tts_kx_fe_pw_Adjacent(const PwRec &rec, TAMR_U32 *prevEnd) {
  if (!tts_kx_fe_pw_IsLexical(rec.type)) return false;
  if (rec.from == 0 || (rec.from == *prevEnd + 1 && rec.from < rec.to)) {
    *prevEnd = rec.to;
    return true;
  }
  return false;
}

// The marker types that words may not be joined across. Both hlp_Separators and GlueForbidden
// decide by this list, so a type added here affects the rule graph as well as the later gluing.
bool tts_kx_fe_pw_IsSeparatorMarker(TAMR_U32 type) {
  switch (type) {
    case MARKER_SET_TYPE_OF_DOCUMENT:
    case MARKER_INSERT_PAUSE:
    case MARKER_SET_DOMAIN:
    case MARKER_INSERT_AUDIO:
    case MARKER_INSERT_BOOKMARK:
    case MARKER_MULTIWORD:
    case MARKER_INSERT_PROMPT:
    case MARKER_BRK:
    case MARKER_BEGIN:
    case MARKER_END:
    case MARKER_NEW:
      return true;
    default:
      return false;
  }
}

// `pos` counts from the first marker's position, as hlp_Separators stores them.
bool tts_kx_fe_pw_SeparatorAt(const PwSentence &s, TAMR_U32 pos) {
  for (TAMR_U32 i = 0; i < s.separatorCount; ++i)
    if (s.separators[i] == pos) return true;
  return false;
}

// Two words may not be joined if either starts inside a prompt, or if a separator marker lies
// after the start of `a` and before the end of `b`. For 0-4 and 5-9 a marker at 5 forbids it,
// while markers at 0 or 9 do not.
TAMR_ERROR tts_kx_fe_pw_GlueForbidden(const PwSentence &s, const PwRec &a, const PwRec &b, bool *forbidden) {
  *forbidden = false;
  for (const PwRec *w : {&a, &b}) {
    TAMR_U32 inPrompt = 0;
    const TAMR_ERROR e = s.ld->LD_checkIfIsInPrompt(s.hDb, w->from, &inPrompt);
    if (e != 0) return e;
    if (inPrompt != 0) {
      *forbidden = true;
      return 0;
    }
  }
  if (s.markerCount == 0) return 0;
  // Marker positions are made relative to the first marker to compare with word positions. Both
  // loops stop at the first position out of range, so they rely on the markers being in ascending
  // order.
  const TAMR_U32 base = s.markers[0].curPos;
  TAMR_U32 i = 0;
  while (i < s.markerCount && s.markers[i].curPos - base <= a.from) ++i;
  for (; i < s.markerCount && s.markers[i].curPos - base < b.to; ++i)
    if (tts_kx_fe_pw_IsSeparatorMarker(s.markers[i].type)) {
      *forbidden = true;
      return 0;
    }
  return 0;
}

// ---- Process ----

namespace {

// Runs after success and after every early exit of hlp_Process, so tables may still be null. The
// sentence text and the markers belong to the database and are not freed.
void hlp_FreeSentence(PwSentence &s) {
  KxHeap *heap = s.rsrc->pHeap;
  tts_kx_pw_FreePws(heap, s.pws, s.pwCount);
  tts_kx_heap_Free(heap, s.words);
  tts_kx_heap_Free(heap, s.separators);
  s.pws = nullptr;
  s.words = nullptr;
  s.separators = nullptr;
  s.pwCount = s.wordCount = 0;
  s.separatorCount = 0;
}

// Deletes lexical words that end no later than the last kept one and do not start after it. Of
// 0-10, 3-6 and 8-14 the second goes; the third overlaps but reaches further, so it stays and the
// limit becomes 14.
TAMR_ERROR hlp_PruneNested(const PwSentence &s) {
  TAMR_U32 maxEnd = 0;
  return tts_kx_fe_pw_Walk(s, [&](const PwRec &rec, bool) -> TAMR_ERROR {
    if (!tts_kx_fe_pw_IsLexical(rec.type)) return 0;
    if (rec.from <= maxEnd && rec.to <= maxEnd) {
      tts_kx_fe_pw_Trace(s, "Dropping nested word record");
      return s.ld->LD_deleteRec(s.hDb, rec.id);
    }
    maxEnd = rec.to;
    return 0;
  });
}

// One walk does two jobs: it counts the words hlp_WordTable will need room for, and collects the
// spans of "prompt" records that guide the rule graph. Prompts beyond KX_PW_MAX_PROMPTS are
// counted for the warning but not stored.
TAMR_ERROR hlp_CountAndPrompts(PwSentence &s, TAMR_U32 *taken) {
  *taken = 0;
  TAMR_U32 prompts = 0;
  const TAMR_ERROR e = tts_kx_fe_pw_Walk(s, [&](const PwRec &rec, bool adjacent) -> TAMR_ERROR {
    if (adjacent) ++*taken;
    if (rec.type != WORD_USER_TN) return 0;
    const char *tag = "";
    const TAMR_ERROR te = tts_kx_fe_pw_Text(s, rec.id, LD_W_TNTAG, &tag);
    if (te != 0 || tts_kx_cstdlib_strcmp(tag, "prompt") != 0) return te;
    if (prompts < KX_PW_MAX_PROMPTS) {
      s.spans.from[prompts] = rec.from;
      s.spans.to[prompts] = rec.to;
      s.spans.count = prompts + 1;
    }
    ++prompts;
    return 0;
  });
  if (e == 0 && prompts > KX_PW_MAX_PROMPTS)
    tts_kx_fe_pw_Trace(s,
                       "Warning: the prompt number %d is large than the threshold %d, so the last %d promp not used "
                       "to guide grouping",
                       (int)prompts, (int)KX_PW_MAX_PROMPTS, (int)(prompts - KX_PW_MAX_PROMPTS));
  return e;
}

// Copies at most size - 1 bytes, never ending inside a UTF-8 character.
void hlp_CopyCut(char *out, TAMR_U32 size, const char *text, TAMR_U32 n) {
  // If the cut falls on a continuation byte, it moves back to the start of that character. With
  // size 8 and three 3-byte characters, n goes from 9 to 7 and then to 6, so two whole characters
  // are copied.
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  }
  tts_kx_cstdlib_memcpy(out, text, n);
  out[n] = 0;
}

// An empty text gives false, as does any single-byte character, so a mixed word counts as not
// Chinese.
bool hlp_AllChinese(const char *orth) {
  if (orth[0] == 0) return false;
  for (const char *c = orth; *c != 0;) {
    const long n = tts_kx_utf8_determineUTF8CharLength((unsigned char)*c);
    if (n <= 1 || tts_kx_utf8_IsChineseLetter(c) == 0) return false;
    // A character cut short by the end of the text gives false, which keeps `c` from stepping over
    // the terminator.
    for (long k = 0; k < n; ++k)
      if (c[k] == 0) return false;
    c += n;
  }
  return true;
}

TAMR_ERROR hlp_FillWord(const PwSentence &s, const PwRec &rec, PwWordInfo *w) {
  *w = PwWordInfo{};
  // Positions are held within the text and `to` is not below `from`, as the unsigned difference
  // would otherwise wrap. In a text of 10 bytes a word 8-14 yields bytes 8 and 9, yet fromPos and
  // toPos further down keep 8 and 14.
  const TAMR_U32 from = rec.from < s.textLength ? rec.from : s.textLength;
  const TAMR_U32 to = rec.to < s.textLength ? (rec.to > from ? rec.to : from) : s.textLength;
  hlp_CopyCut(w->orth, sizeof w->orth, s.text + from, to - from);
  const char *nlu = "", *lang = "", *phon = "";
  TAMR_ERROR e = tts_kx_fe_pw_Text(s, rec.id, LD_W_NLU, &nlu);
  if (e == 0) e = tts_kx_fe_pw_Text(s, rec.id, LD_W_LNG, &lang);
  if (e == 0) e = tts_kx_fe_pw_Text(s, rec.id, LD_W_PHON, &phon);
  if (e != 0) return e;
  const char *value = nullptr;
  TAMR_U16 valueLen = 0;
  // A word without POS fails the whole sentence, even a non-Chinese one whose value would be
  // replaced by "non" anyway.
  if (tts_kx_hlp_NLUStrFind(nlu, "POS", &value, &valueLen) == nullptr) {
    tts_kx_fe_pw_Trace(s, "Error: word record %d has no POS", (int)rec.id);
    return KX_FE_PW_ERR_NO_POS;
  }
  if (!hlp_AllChinese(w->orth))
    tts_kx_cstdlib_strcpy(w->pos, "non");
  else
    hlp_CopyCut(w->pos, sizeof w->pos, value != nullptr ? value : "", value != nullptr ? valueLen : 0);
  hlp_CopyCut(w->lang, sizeof w->lang, lang, (TAMR_U32)tts_kx_cstdlib_strlen(lang));
  w->tid = rec.id;
  // The syllable count is one more than the dots in the transcription: "a.b.c" gives 3 and an
  // empty one gives 1. A transcription containing "comma" gets the fixed count 11.
  if (tts_kx_cstdlib_strstr(phon, "comma") != nullptr) {
    w->nSyl = 11;
  } else {
    TAMR_U32 dots = 1;
    for (const char *p = phon; *p != 0; ++p) dots += *p == '.' ? 1 : 0;
    w->nSyl = (TAMR_U16)(dots < 0xFFFF ? dots : 0xFFFF);
  }
  w->fromPos = rec.from;
  w->toPos = rec.to;
  return 0;
}

TAMR_ERROR hlp_WordTable(PwSentence &s, TAMR_U32 taken) {
  s.words = tts_kx_heap_New<PwWordInfo>(s.rsrc->pHeap, taken);
  if (s.words == nullptr) return tts_kx_fe_pw_NoMemory(s.rsrc);
  return tts_kx_fe_pw_Walk(s, [&](const PwRec &rec, bool adjacent) -> TAMR_ERROR {
    // The table was sized by an earlier walk and `taken` may have been capped, so further words
    // are skipped once it is full.
    if (!adjacent || s.wordCount >= taken) return 0;
    const TAMR_ERROR e = hlp_FillWord(s, rec, &s.words[s.wordCount]);
    // Counted after filling, so wordCount covers complete entries even when a word fails.
    if (e == 0) ++s.wordCount;
    return e;
  });
}

TAMR_ERROR hlp_Separators(PwSentence &s) {
  if (s.markerCount == 0) return 0;
  // The marker count is an upper bound, as not every marker is a separator.
  s.separators = tts_kx_heap_New<TAMR_U32>(s.rsrc->pHeap, s.markerCount);
  if (s.separators == nullptr) return tts_kx_fe_pw_NoMemory(s.rsrc);
  // Positions are stored relative to the first marker, the same base GlueForbidden uses: with the
  // first marker at 120, a separator at 127 becomes 7.
  for (TAMR_U16 i = 0; i < s.markerCount; ++i)
    if (tts_kx_fe_pw_IsSeparatorMarker(s.markers[i].type))
      s.separators[s.separatorCount++] = s.markers[i].curPos - s.markers[0].curPos;
  tts_kx_fe_pw_Trace(s, "Info: Valid Word Seperator Markers Count:%d", (int)s.separatorCount);
  for (TAMR_U32 i = 0; i < s.separatorCount; ++i)
    tts_kx_fe_pw_Trace(s, "Info: Valid Word Seperator Markers POS:%d", (int)s.separators[i]);
  return 0;
}

// Off unless the parameter can be read and says "yes".
bool hlp_SpaceInPyt(const RsrcRecord *r) {
  const char *v = nullptr;
  return r->pParamc != nullptr && tts_kx_paramc_ParamGetStr(r->pParamc, "spaceInPYT", &v) == 0 && v != nullptr &&
         tts_kx_WZ_stricmp(v, "yes") == 0;
}

// `empty` stays true, with no error, for a sentence without a text field, with no more than a
// terminator, or with unterminated data; hlp_Process then stops quietly. Text and markers are
// borrowed from the database.
TAMR_ERROR hlp_Sentence(PwSentence &s, bool *empty) {
  *empty = true;
  TAMR_ERROR e = s.ld->LD_findChild(s.hDb, LD_SENTENCE_REC, 0, &s.sentence);
  TAMR_U16 set = 0;
  if (e == 0) e = s.ld->LD_enquireField(s.hDb, s.sentence, LD_SE_TEXT, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = s.ld->LD_readDirectField(s.hDb, s.sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
  if (data == nullptr || count < 2) return 0;
  s.text = static_cast<char *>(data);
  s.textLength = 0;
  while (s.textLength < count && s.text[s.textLength] != 0) ++s.textLength;
  if (s.textLength == count) return 0;  // no terminator: not a text
  if ((e = s.ld->LD_enquireField(s.hDb, s.sentence, LD_SE_MARKERS, &set)) != 0) return e;
  if (set != 0) {
    data = nullptr;
    if ((e = s.ld->LD_readDirectField(s.hDb, s.sentence, LD_SE_MARKERS, &data, &count)) != 0) return e;
    s.markers = static_cast<const MarkerT *>(data);
    s.markerCount = data != nullptr ? count : 0;
  }
  *empty = false;
  return 0;
}

TAMR_ERROR hlp_Process(PwSentence &s) {
  bool empty = true;
  TAMR_ERROR e = hlp_Sentence(s, &empty);
  if (e != 0 || empty) return e;
  // Nested words must go before the counting walk. A word 0-4 inside 0-10 would be accepted for
  // starting at 0 and set the previous end back to 4, so the next word at 11 would no longer be
  // adjacent.
  if ((e = hlp_PruneNested(s)) != 0) return e;
  TAMR_U32 taken = 0;
  if ((e = hlp_CountAndPrompts(s, &taken)) != 0) return e;
  if (taken == 0) return 0;
  if (taken > 0xFFFF) taken = 0xFFFF;
  if ((e = hlp_WordTable(s, taken)) != 0) return e;
  if ((e = hlp_Separators(s)) != 0) return e;
  FePwObject *o = s.o;
  // The graph turns the word table, prompt spans and separators into the list of prosodic words.
  // The steps below work on that list, and WriteBack comes after all regrouping so that the
  // database receives the final grouping.
  if ((e = tts_kx_pw_dag_process(s.rsrc, o->groups, o->groupCount, o->longestPattern, o->weightSum, o->minWeight,
                                 &s.spans, s.words, s.wordCount, s.separators, s.separatorCount, &s.pws,
                                 &s.pwCount)) != 0)
    return e;
  if (hlp_SpaceInPyt(s.rsrc) &&
      (e = tts_kx_fe_pw_PYT_process(o, s.hDb, s.rsrc, s.words, s.wordCount, s.separators, s.separatorCount, &s.pws,
                                    &s.pwCount)) != 0)
    return e;
  if (o->cscGroup != 0 && (e = tts_kx_fe_pw_GroupCsc(s)) != 0) return e;
  if ((e = tts_kx_fe_pw_SplitGlue(s)) != 0) return e;
  if ((e = tts_kx_fe_pw_WriteBack(s)) != 0) return e;
  return tts_kx_fe_pw_MergeAuxiliary(s);
}

}  // namespace

TAMR_ERROR fe_pw_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  // Set before the handle is checked, so the caller finds a value here even when the call fails.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  FePwObject *o = hlp_Object(hObj);
  if (o == nullptr) return KX_FE_PW_ERR_INVALID_HANDLE;
  if (o->reader == nullptr) {
    hlp_Trace(o->rsrc, "[FE_PROSODY_WORD]: NO DATA,LEAVING");
    return 0;
  }
  hlp_Trace(o->rsrc, "[FE_PROSODY_WORD]: Entering");
  PwSentence s{};
  s.o = o;
  s.rsrc = o->rsrc;
  s.ld = o->ld;
  s.hDb = hLingDb;
  // The log level is read once per sentence; level 5 is the one hlp_Trace writes at.
  s.tracing = tts_kx_log_GetLogLevel(o->rsrc->pLog) >= 5;
  const TAMR_ERROR e = hlp_Process(s);
  hlp_FreeSentence(s);
  return e;
}

namespace {

// Filled by position, so the entries must keep the member order of IFePw; the null ones have no
// implementation here.
constexpr IFePw kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_pw_ObjOpen,
    tts_kx_fe_pw_ObjClose,
    tts_kx_fe_pw_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_pw_ProcessStart,
    fe_pw_Process,
    tts_kx_fe_pw_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_fe_pw_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_FE_PW_ERR_INVALID_ARG, KX_FE_PW_ERR_NOT_SUPPORTED);
}
