// The voice-switch component: object and streams, the escape-sequence
// measuring and voice descriptions, and Process, which holds back an
// incomplete end of the text, moves sentence-final escape sequences before
// trailing escapes, and turns the first voice escape sequence into a
// pipeline switch, a sentence end or a language escape sequence.
#include "frontend/wordparsers/voice_switch.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"

// Edits converted text on its way from an input to an output stream and steers the engine through
// stored parameters and a result code. vscmp_ObjOpen builds the object, vscmp_ProcessStart opens
// the streams, vscmp_Process then runs repeatedly, and vscmp_ProcessEnd and vscmp_ObjClose undo
// the two steps. A Process call copies the remaining input into a Work, folds alternative escape
// sequences into single escape characters, picks a limit, reorders, searches, writes, and consumes
// the matching source bytes. Unconsumed text is read again by the next call, so the object keeps
// no text between calls. Edits made after the folding keep the text length, which lets the fromAlt
// flags translate positions back into source bytes.
const ModInfo tts_kx_modInfoVoiceSwitch = {"VOICESWITCHCMP", "5.0", KX_MOD_VOICESWITCH};

namespace {

constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kQueryObject = "COMPQUERY";
constexpr const char *kTextType = "text/plain;charset=utf-8";
constexpr char kEsc = 0x1b;
// The voice escape sequence; group 1 is the value.
constexpr const char *kVoicePattern = "\\x1b[\\t\\n\\r ]*\\\\[\\t\\n\\r ]*(?i:voice)[\\t\\n\\r ]*=[\\t\\n\\r ]*([^\\\\]+)\\\\";
constexpr TAMR_S32 kDefaultFrames = 50;

bool hlp_Blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Compares a prefix, so the caller has to look at the character after the name to tell "new" from
// a longer word.
bool hlp_NameIs(const char *text, TAMR_U32 at, TAMR_U32 limit, const char *name) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(name);
  return at + n <= limit && tts_kx_WZ_strnicmp(text + at, name, n) == 0;
}

// Whether an escape sequence at text[at] is named `name` (any letter case):
// ESC, backslash, blanks, the name. `at` < limit.
bool hlp_LongFormNamed(const char *text, TAMR_U32 at, TAMR_U32 limit, const char *name, TAMR_U32 *after) {
  if (text[at] != kEsc || at + 1 >= limit || text[at + 1] != '\\') return false;
  TAMR_U32 i = at + 2;
  while (i < limit && hlp_Blank(text[i])) ++i;
  if (!hlp_NameIs(text, i, limit, name)) return false;
  *after = i + (TAMR_U32)tts_kx_cstdlib_strlen(name);
  return true;
}

TAMR_U32 hlp_SkipBlanks(const char *text, TAMR_U32 i, TAMR_U32 limit) {
  while (i < limit && hlp_Blank(text[i])) ++i;
  return i;
}

// ESC \ new= or ESC \ end= (blanks allowed around the name).
bool hlp_SentenceFinal(const char *text, TAMR_U32 at, TAMR_U32 limit) {
  TAMR_U32 after = 0;
  if (!hlp_LongFormNamed(text, at, limit, "new", &after) && !hlp_LongFormNamed(text, at, limit, "end", &after))
    return false;
  after = hlp_SkipBlanks(text, after, limit);
  // Requiring '=' here is what rejects longer names that merely begin with "new" or "end".
  return after < limit && text[after] == '=';
}

// ESC \ eos \ or ESC \ eos = 1.
bool hlp_Eos(const char *text, TAMR_U32 at, TAMR_U32 limit) {
  TAMR_U32 after = 0;
  if (!hlp_LongFormNamed(text, at, limit, "eos", &after)) return false;
  after = hlp_SkipBlanks(text, after, limit);
  if (after < limit && text[after] == '\\') return true;
  if (after >= limit || text[after] != '=') return false;
  after = hlp_SkipBlanks(text, after + 1, limit);
  return after < limit && text[after] == '1';
}

KxParamc *hlp_Store(VScmpObject *o) { return o->rsrc->pParamc; }
KxHeap *hlp_Heap(VScmpObject *o) { return o->rsrc->pHeap; }

// An absent and an empty parameter both come back as null, so callers need a single test.
const char *hlp_Get(VScmpObject *o, const char *name) {
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(o), name, &v) != 0 || v == nullptr || *v == '\0') return nullptr;
  return v;
}

TAMR_ERROR hlp_Object(KX_HSAFE h, VScmpObject **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_VS_CHECK, 1) != 0) return KX_VS_ERR_INVALID_HANDLE;
  *o = static_cast<VScmpObject *>(h.pHandleData);
  return 0;
}

// Also releases a half-built object from vscmp_ObjOpen: members that were not reached must be
// null, which relies on tts_kx_heap_New returning cleared memory. Releasing goes on after a
// failure, and the first error is the one returned.
TAMR_ERROR hlp_Free(VScmpObject *o) {
  RsrcRecord *r = o->rsrc;
  TAMR_ERROR first = 0;
  if (o->pattern != nullptr) tts_kx_heap_Free(r->pHeap, o->pattern);
  if (o->hPcre.pHandleData != nullptr) {
    TAMR_ERROR e = tts_kx_tamrek_pcre_DeInit(o->hPcre);
    first = e;
    e = tts_kx_tamrek_pcre_ObjClose(o->hPcre);
    if (first == 0) first = e;
  }
  if (o->query != nullptr) {
    const TAMR_ERROR e = tts_kx_objc_ReleaseObject(r->pObjc, kQueryObject);
    if (first == 0) first = e;
  }
  if (o->ss != nullptr) {
    const TAMR_ERROR e = tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
    if (first == 0) first = e;
  }
  tts_kx_heap_Free(r->pHeap, o);
  return first;
}

// A parameter that cannot be read as an integer counts as kDefaultFrames.
TAMR_U16 hlp_FrameParam(VScmpObject *o, const char *name) {
  TAMR_S32 v = 0;
  if (tts_kx_paramc_ParamGetInt(hlp_Store(o), name, &v) != 0) v = kDefaultFrames;
  return (TAMR_U16)v;
}

// The steps are chained through e: once one fails, the later ones are skipped and hlp_Free undoes
// what was done. The caller's handle is set to null first, so it stays null on a failure.
TAMR_ERROR vscmp_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_VS_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr || r->pParamc == nullptr) return KX_VS_ERR_INVALID_ARG;
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoVoiceSwitch, 4, 0, "Entering vscmp_ObjOpen");
  VScmpObject *o = tts_kx_heap_New<VScmpObject>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoVoiceSwitch, KX_VS_MSG_NO_MEMORY, nullptr);
    return KX_VS_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  o->rsrc = r;
  const void *table = nullptr;
  KX_HSAFE h{};
  e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_VS_ERR_INVALID_ARG, &table, &h);
  if (e != 0) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoVoiceSwitch, KX_VS_MSG_NO_STREAMS, nullptr);
  } else {
    o->ss = static_cast<const ISynthStream *>(table);
    // The query object is optional. Without it e stays 0, query stays null, and hlp_FindVoice
    // answers descriptions with an empty name.
    if (tts_kx_objc_GetInterface(r->pObjc, kQueryObject, KX_VS_ERR_INVALID_ARG, &table, &o->hQuery) == 0)
      o->query = static_cast<const ICompQuery *>(table);
    e = tts_kx_tamrek_pcre_ObjOpen(hRsrc, &o->hPcre);
  }
  if (e == 0) e = tts_kx_tamrek_pcre_Init(o->hPcre, hlp_FrameParam(o, "ppmaxpcreframeblocks"),
                                          hlp_FrameParam(o, "ppnumframesinblock"));
  if (e == 0) {
    const char *errorText = nullptr;
    int errorOffset = 0;
    // PCRE_UTF8 makes the matcher expect whole UTF-8 characters, one reason why hlp_Processable
    // must not cut inside one.
    o->pattern = tts_kx_tamrek_pcre_compile(o->hPcre, kVoicePattern, PCRE_UTF8, &errorText, &errorOffset, nullptr);
    if (o->pattern == nullptr) e = KX_VS_ERR_NO_MEMORY;
  }
  if (e != 0) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoVoiceSwitch, KX_VS_MSG_OPEN_FAILED, "%s%x", "wzError", e);
    hlp_Free(o);
  } else {
    *phObj = KX_HSAFE{o, KX_VS_CHECK};
  }
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoVoiceSwitch, 4, 0, "Leaving ngwcmp_ObjOpen: %x", e);
  return e;
}

TAMR_ERROR vscmp_ObjClose(KX_HSAFE hObj) {
  VScmpObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // The log pointer is fetched now because o no longer exists when the leaving line is written.
  KxLog *log = o->rsrc->pLog;
  tts_kx_log_OutText(log, &tts_kx_modInfoVoiceSwitch, 4, 0, "Entering vscmp_ObjClose");
  // The streams have to be closed before hlp_Free, which releases the stream object whose table
  // o->ss points to.
  tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  e = hlp_Free(o);
  tts_kx_log_OutText(log, &tts_kx_modInfoVoiceSwitch, 4, 0, "Leaving vscmp_ObjClose: %x", e);
  return e;
}

TAMR_ERROR vscmp_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  VScmpObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // Closes streams left from an earlier start before the opener is initialised again. Registration
  // has to follow the initialisation and precede OpenStreams.
  tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, o->rsrc->pLog, &tts_kx_modInfoVoiceSwitch);
  tts_kx_synstrmaux_RegisterInStream(&o->opener, kTextType, 0, &o->inText);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, kTextType, &o->outText);
  e = tts_kx_synstrmaux_OpenStreams(&o->opener, o->ss, hSet);
  // A partly successful open is rolled back here.
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  return e;
}

TAMR_ERROR vscmp_ProcessEnd(KX_HSAFE hObj) {
  VScmpObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  return tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
}

// The working state of one call: the text (escape characters standing for
// the alternative sequence marked in `fromAlt`), freed at the end.
struct Work {
  // Supplies the heap for the destructor, so the object must outlive the Work.
  VScmpObject *o;
  char *text;         // n bytes and a terminator
  uint8_t *fromAlt;   // n flags, or null without an alternative sequence in the text
  char *alt;          // the alternative sequence with doubled backslashes undone, or null
  TAMR_U32 altLength;
  TAMR_U32 n;
  char *out;  // the output part with the alternative sequences put back
  // Runs on every return path of vscmp_Process once the Work exists, so the early returns there
  // need no clean-up of their own.
  ~Work() {
    KxHeap *heap = hlp_Heap(o);
    tts_kx_heap_Free(heap, text);
    tts_kx_heap_Free(heap, fromAlt);
    tts_kx_heap_Free(heap, alt);
    tts_kx_heap_Free(heap, out);
  }
};

TAMR_ERROR hlp_NoMemory() { return KX_VS_ERR_NO_MEMORY; }

TAMR_ERROR hlp_ReadAlternative(Work *w) {
  const char *alt = hlp_Get(w->o, "__TAMR_alternative_esc_seq__");
  if (alt == nullptr) return 0;
  const size_t n = tts_kx_cstdlib_strlen(alt);
  w->alt = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(w->o), n + 1));
  if (w->alt == nullptr) return hlp_NoMemory();
  TAMR_U32 k = 0;
  for (size_t i = 0; i < n; ++i) {
    w->alt[k++] = alt[i];
    // Skips the second backslash of a pair. Three in a row become two: the first is copied, the
    // second skipped, the third copied with no partner. The result is at most n long, so the n + 1
    // bytes suffice.
    if (alt[i] == '\\' && i + 1 < n && alt[i + 1] == '\\') ++i;
  }
  w->alt[k] = '\0';
  w->altLength = k;
  return 0;
}

// Replaces every alternative sequence by one escape character, in place.
TAMR_ERROR hlp_ReplaceAlternative(Work *w) {
  if (w->alt == nullptr || w->altLength == 0) return 0;
  const TAMR_U32 a = w->altLength;
  bool any = false;
  // Looks for a first occurrence before allocating, so fromAlt stays null for text without the
  // sequence; vscmp_Process takes that as "positions equal source bytes".
  for (TAMR_U32 i = 0; i + a <= w->n && !any; ++i) any = tts_kx_cstdlib_memcmp(w->text + i, w->alt, a) == 0;
  if (!any) return 0;
  w->fromAlt = tts_kx_heap_New<uint8_t>(hlp_Heap(w->o), (size_t)w->n + 1);
  if (w->fromAlt == nullptr) return hlp_NoMemory();
  TAMR_U32 k = 0;
  // Rewriting in place works because k cannot overtake i: a match advances i by at least one byte
  // and k by exactly one. With the sequence "##", the text "x##y" becomes x, ESC, y with n = 3 and
  // flags 0, 1, 0.
  for (TAMR_U32 i = 0; i < w->n;) {
    if (i + a <= w->n && tts_kx_cstdlib_memcmp(w->text + i, w->alt, a) == 0) {
      w->fromAlt[k] = 1;
      w->text[k++] = kEsc;
      i += a;
    } else {
      w->fromAlt[k] = 0;
      w->text[k++] = w->text[i++];
    }
  }
  w->n = k;
  w->text[k] = '\0';
  return 0;
}

// How much of the text can be processed before more input arrives.
TAMR_U32 hlp_Processable(const Work *w) {
  const char *t = w->text;
  TAMR_U32 p = w->n;
  // The last altLength bytes may be the beginning of an alternative sequence whose rest has not
  // arrived, so they are held back; a text no longer than that yields 0.
  if (w->alt != nullptr && w->altLength != 0) p = p > w->altLength ? p - w->altLength : 0;
  // A pass drops trailing blanks and the last remaining character, then checks that no escape
  // sequence crosses the new end. For "Hi " followed by an unfinished ESC\voice=An (13 bytes), the
  // first pass finds the sequence at 3 and cuts there; the second drops the blank and the "i" and
  // returns 1. The held tail is seen again with more input behind it.
  for (;;) {
    while (p > 0 && hlp_Blank(t[p - 1])) --p;
    if (p == 0) return 0;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so that the cut falls on the first byte
    // of a character.
    TAMR_U32 q = p - 1;
    while (q > 0 && ((unsigned char)t[q] & 0xC0) == 0x80) --q;
    p = q;
    // The escape sequences before that point, walked from the start: the
    // first that does not end before it is held back with what follows.
    TAMR_U32 cut = p;
    for (TAMR_U32 i = 0; i <= q && i < w->n; ++i) {
      if (t[i] != kEsc) continue;
      const TAMR_U32 len = findLengthOfEscapeSequence(t + i, w->n - i);
      // Length 0 means the closing part is still missing. A sequence that reaches past q is
      // treated the same way, since part of it would be cut off.
      if (len == 0 || i + len > q) {
        cut = i;
        break;
      }
      i += len - 1;
    }
    // No sequence crosses p, so it stands; otherwise the loop repeats because the text before the
    // cut may again end in blanks.
    if (cut == p) return p;
    p = cut;
  }
}

// The escape sequence that ends at `end` (its closing backslash at end - 1),
// searched among those starting at or after `from`: its start, or `end`.
TAMR_U32 hlp_SequenceEndingAt(const char *t, TAMR_U32 from, TAMR_U32 end, TAMR_U32 limit) {
  // Measures forward from each escape character, because a backslash seen from behind does not
  // tell where its sequence began: quoted or doubled ones may lie inside.
  for (TAMR_U32 i = from; i < end; ++i) {
    if (t[i] != kEsc) continue;
    const TAMR_U32 len = findLengthOfEscapeSequence(t + i, limit - i);
    if (len != 0 && i + len == end) return i;
  }
  return end;
}

void hlp_MoveSentenceFinal(Work *w, TAMR_U32 limit) {
  char *t = w->text;
  // A sequence at position 0 has nothing before it to move across, so the scan starts at 1.
  TAMR_U32 from = 1;
  while (from < limit) {
    TAMR_U32 pos = from;
    while (pos < limit && !(t[pos] == kEsc && hlp_SentenceFinal(t, pos, limit))) ++pos;
    if (pos >= limit) return;
    const TAMR_U32 len = findLengthOfEscapeSequence(t + pos, limit - pos);
    if (len != 0) {
      // The end of the last non-blank character before it that does not
      // close an escape sequence.
      TAMR_U32 k = pos;
      for (;;) {
        while (k > from && hlp_Blank(t[k - 1])) --k;
        if (k > from && t[k - 1] == '\\') {
          const TAMR_U32 start = hlp_SequenceEndingAt(t, 0, k, limit);
          if (start < k) {
            k = start;
            continue;
          }
        }
        break;
      }
      // From the end of the text, step forward again over sequences attached directly to it; those
      // stay in front. The walk stops at a blank or at an eos sequence, and the sentence-final one
      // is inserted there. If the walk reaches pos, nothing moves.
      TAMR_U32 j = k;
      while (j < pos && t[j] == kEsc && !hlp_Eos(t, j, limit)) {
        const TAMR_U32 l = findLengthOfEscapeSequence(t + j, limit - j);
        if (l == 0 || j + l > pos) break;
        j += l;
      }
      if (j < pos) {
        char seq[256];
        uint8_t flags[256];
        // A sequence longer than the 256-byte buffer stays where it is.
        if (len <= sizeof(seq)) {
          tts_kx_cstdlib_memcpy(seq, t + pos, len);
          tts_kx_cstdlib_memmove(t + j + len, t + j, pos - j);
          tts_kx_cstdlib_memcpy(t + j, seq, len);
          // The flags have to travel with their characters, or vscmp_Process would count the wrong
          // source bytes for a part that ends between them.
          if (w->fromAlt != nullptr) {
            tts_kx_cstdlib_memcpy(flags, w->fromAlt + pos, len);
            tts_kx_cstdlib_memmove(w->fromAlt + j + len, w->fromAlt + j, pos - j);
            tts_kx_cstdlib_memcpy(w->fromAlt + j, flags, len);
          }
        }
      }
    }
    from = pos + 1;
  }
}

TAMR_ERROR hlp_SetParam(VScmpObject *o, const char *name, const char *value) {
  return tts_kx_paramc_ParamSetStr(hlp_Store(o), name, value);
}

// Cuts src to fit and terminates it; size must be at least 1, or size - 1 would wrap around.
void hlp_Copy(char *dst, size_t size, const char *src) {
  size_t n = tts_kx_cstdlib_strlen(src);
  if (n >= size) n = size - 1;
  tts_kx_cstdlib_memcpy(dst, src, n);
  dst[n] = '\0';
}

bool hlp_IsLetters3(const char *s) {
  if (tts_kx_cstdlib_strlen(s) != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (!((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) return false;
  return true;
}

// The voice a description asks for, or the empty name.
TAMR_ERROR hlp_FindVoice(VScmpObject *o, KxCompQueryRequest *req, char *voice) {
  voice[0] = '\0';
  if (o->query == nullptr || o->query->pfFindVoiceEx == nullptr) return 0;
  RsrcRecord *r = o->rsrc;
  // Works on a copy because the lookup writes its answer into the request; the second attempt must
  // start from the caller's fields.
  KxCompQueryRequest attempt = *req;
  TAMR_ERROR e = o->query->pfFindVoiceEx(o->hQuery, r->pBroker, r->pParamc, &attempt);
  // Second attempt by language group: the third letter becomes 'x' and the exact code is cleared,
  // so "enu" is asked for as group "enx".
  if (e != 0 && hlp_IsLetters3(req->szLanguageCode)) {
    attempt = *req;
    char group[4] = {req->szLanguageCode[0], req->szLanguageCode[1], 'x', '\0'};
    hlp_Copy(attempt.szLanguageGroup, sizeof attempt.szLanguageGroup, group);
    attempt.szLanguageCode[0] = '\0';
    e = o->query->pfFindVoiceEx(o->hQuery, r->pBroker, r->pParamc, &attempt);
  }
  // A failed lookup is not an error for the caller: voice stays empty and the sequence is dropped.
  if (e != 0) return 0;
  if (tts_kx_cstdlib_strlen(attempt.szVoice) > KX_VS_MAX_NAME) return KX_VS_ERR_BUFFER_TOO_SMALL;
  hlp_Copy(voice, KX_VS_MAX_NAME + 1, attempt.szVoice);
  return 0;
}

// The sequence text[0, end) whose trimmed value is text[vs, ve).
TAMR_ERROR hlp_HandleVoice(Work *w, TAMR_U32 end, TAMR_U32 vs, TAMR_U32 ve, TAMR_U32 *result) {
  // All edits overwrite text[0, end) and pad with blanks instead of shortening it, so the output
  // length and the fromAlt flags stay valid. *result is set only when the pipeline really has to
  // change.
  VScmpObject *o = w->o;
  char *t = w->text;
  while (vs < ve && hlp_Blank(t[vs])) ++vs;
  while (ve > vs && hlp_Blank(t[ve - 1])) --ve;
  const TAMR_U32 vlen = ve - vs;
  // A colon anywhere in the value marks a description; anything else is taken as a voice name.
  const bool description = tts_kx_cstdlib_memchr(t + vs, ':', vlen) != nullptr;
  char name[KX_VS_MAX_NAME + 1];
  name[0] = '\0';
  const char *current = hlp_Get(o, "voice");
  if (!description) {
    if (vlen > KX_VS_MAX_NAME) return KX_VS_ERR_BUFFER_TOO_SMALL;
    tts_kx_cstdlib_memcpy(name, t + vs, vlen);
    // With no current voice a description is not looked up: name stays empty and the sequence is
    // blanked below.
    name[vlen] = '\0';
  } else if (current != nullptr) {
    // A description longer than a name gives no fields, so a cut copy of
    // it serves VoiceParamExtract as well as the whole.
    char value[KX_VS_MAX_NAME + 2];
    // Keeps up to 128 characters, one more than VoiceParamExtract accepts, so an overlong
    // description is still rejected after the cut.
    const TAMR_U32 kept = vlen > KX_VS_MAX_NAME + 1 ? KX_VS_MAX_NAME + 1 : vlen;
    tts_kx_cstdlib_memcpy(value, t + vs, kept);
    value[kept] = '\0';
    KxCompQueryRequest req{};
    VoiceParamExtract(value, "lang", req.szLanguageCode, sizeof req.szLanguageCode);
    VoiceParamExtract(value, "gender", req.szGender, sizeof req.szGender);
    VoiceParamExtract(value, "ietf", req.szLanguageIETF, sizeof req.szLanguageIETF);
    VoiceParamExtract(value, "age", req.szAge, sizeof req.szAge);
    VoiceParamExtract(value, "model", req.szVoiceModel, sizeof req.szVoiceModel);
    if (tts_kx_WZ_stricmp(req.szLanguageCode, "unknown") == 0) {
      char replacement[KX_VS_MAX_NAME + 64];
      TAMR_U32 rl = 0;
      // The fixed parts take at most 35 bytes and the values come out of the description, so 122
      // more make 157, within the 191 of the buffer. A longer description leaves the replacement
      // empty.
      if (vlen <= 122) {
        auto add = [&](const char *s) {
          const size_t n = tts_kx_cstdlib_strlen(s);
          tts_kx_cstdlib_memcpy(replacement + rl, s, n);
          rl += (TAMR_U32)n;
        };
        replacement[rl++] = kEsc;
        add("\\lang=vceunkn");
        const char *keys[3] = {",gender:", ",age:", ",model:"};
        const char *values[3] = {req.szGender, req.szAge, req.szVoiceModel};
        for (int i = 0; i < 3; ++i) {
          if (values[i][0] == '\0') continue;
          add(keys[i]);
          add(values[i]);
        }
        add("\\");
      }
      replacement[rl] = '\0';
      tts_kx_cstdlib_memset(t, ' ', end);
      if (rl < end) tts_kx_cstdlib_memcpy(t, replacement, rl);
      // The current voice is stored as the target and *result is left alone, so this path asks for
      // no pipeline reset by itself.
      TAMR_ERROR e = hlp_SetParam(o, "pipelineswitchvoice", current);
      if (e == 0) e = hlp_SetParam(o, "vsvoicetagwithlangunknow", replacement);
      return e;
    }
    TAMR_ERROR e = hlp_FindVoice(o, &req, name);
    if (e != 0) return e;
  }
  tts_kx_cstdlib_memset(t, ' ', end);
  // Asking for the voice already speaking, in any letter case, becomes a sentence end instead of a
  // switch.
  if (current != nullptr && tts_kx_WZ_stricmp(name, current) == 0) {
    static constexpr char kEos[] = "\x1b\\eos=1\\";
    // The 8 bytes fit, as the shortest match of kVoicePattern, ESC\voice=x\, has 10.
    if (sizeof kEos - 1 <= end) tts_kx_cstdlib_memcpy(t, kEos, sizeof kEos - 1);
    return 0;
  }
  // No voice answers the request: the sequence is dropped and the message
  // goes on in this voice.
  if (name[0] == '\0') return 0;
  TAMR_ERROR e = hlp_SetParam(o, "pipelineswitchvoice", name);
  if (e != 0) return e;
  // Clears the tag an earlier unknown-language description may have stored, so that it does not
  // accompany this switch.
  tts_kx_paramc_ParamRemove(hlp_Store(o), "vsvoicetagwithlangunknow");
  *result = KX_RESULTS_PIPELINE_RESET;
  return 0;
}

// Where the output part ends: the whole processable text, the text before a
// voice escape sequence, or the sequence itself when it stands first.
TAMR_ERROR hlp_Search(Work *w, TAMR_U32 limit, TAMR_U32 *outLength, TAMR_U32 *result) {
  VScmpObject *o = w->o;
  *outLength = limit;
  // PCRE uses the last third of the vector as work space, so six entries give two pairs: the whole
  // match and group 1.
  int ov[6] = {0, 0, 0, 0, 0, 0};
  const int rc = tts_kx_tamrek_pcre_exec(o->hPcre, o->pattern, nullptr, w->text, (int)limit, 0, 0, ov, 6);
  // Matcher failures are logged at most; the text then passes through as if no voice sequence were
  // in it.
  if (rc < 0) {
    if (rc != PCRE_ERROR_NOMATCH) {
      if (rc == PCRE_ERROR_NOMEMORY)
        tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoVoiceSwitch, KX_VS_MSG_PCRE_NO_MEMORY, nullptr);
      else
        tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoVoiceSwitch, KX_VS_MSG_PCRE_FAILED, "%s%x", "wzError",
                             (TAMR_U32)rc);
    }
    return 0;
  }
  if (rc < 2 || ov[0] < 0 || ov[2] < 0) return 0;
  // Text before the sequence goes out first. In "Hi ESC\voice=Ann\" the match starts at 3, so
  // three bytes are written and the sequence is left to stand first in a later call, where it is
  // handled.
  if (ov[0] > 0) {
    *outLength = (TAMR_U32)ov[0];
    *result = KX_RESULTS_PARTIAL;
    return 0;
  }
  *outLength = (TAMR_U32)ov[1];
  return hlp_HandleVoice(w, (TAMR_U32)ov[1], (TAMR_U32)ov[2], (TAMR_U32)ov[3], result);
}

TAMR_ERROR vscmp_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  VScmpObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (result == nullptr) return KX_VS_ERR_INVALID_ARG;
  // Without open streams there is nothing to do, and the result stays KX_RESULTS_FULL.
  if (o->inText.pHandleData == nullptr || o->outText.pHandleData == nullptr) return 0;
  Work w{o, nullptr, nullptr, nullptr, 0, 0, nullptr};
  if ((e = hlp_ReadAlternative(&w)) != 0) return e;
  TAMR_U32 available = 0, ended = 0;
  if ((e = o->ss->GetRemaining(o->inText, &available, &ended)) != 0) return e;
  if (available == 0) {
    // Input ended and used up: closing the output passes the end on to its reader, while the input
    // stays open until vscmp_ProcessEnd.
    if (ended != 0) return tts_kx_synstrmaux_CloseOutStreamsOnly(&o->opener, o->ss);
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    return 0;
  }
  void *data = nullptr;
  if ((e = o->ss->ReadDirectStart(o->inText, &data, &available)) != 0) return e;
  w.text = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), (size_t)available + 1));
  if (w.text == nullptr) return hlp_NoMemory();
  tts_kx_cstdlib_memcpy(w.text, data, available);
  w.text[available] = '\0';
  w.n = available;
  // Has to be determined before the folding, after which real and alternative escapes look alike
  // in the text.
  const bool realEscape = tts_kx_cstdlib_memchr(w.text, kEsc, available) != nullptr;
  if ((e = hlp_ReplaceAlternative(&w)) != 0) return e;

  // After the end of the input no more text can complete a sequence, so nothing is held back.
  const TAMR_U32 limit = ended != 0 ? w.n : hlp_Processable(&w);
  if (limit == 0) {
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    // Ends the read with 0 bytes consumed, leaving the whole input for the next call.
    return o->ss->ReadDirectEnd(o->inText, 0);
  }
  hlp_MoveSentenceFinal(&w, limit);
  TAMR_U32 outLength = limit;
  if ((e = hlp_Search(&w, limit, &outLength, result)) != 0) {
    *result = KX_RESULTS_FULL;
    return e;
  }

  // Converts the output length into source bytes: each flagged character stood for altLength
  // bytes. With a 4-byte sequence, 10 characters of which 2 are flagged consume 10 + 2 * 3 = 16.
  TAMR_U32 consumed = outLength;
  if (w.fromAlt != nullptr)
    for (TAMR_U32 i = 0; i < outLength; ++i) consumed += w.fromAlt[i] != 0 ? w.altLength - 1 : 0;
  const char *out = w.text;
  TAMR_U32 written = outLength;
  // The alternative form is restored only if the input had no real escape character; mixed input
  // goes out with real ones throughout.
  if (w.fromAlt != nullptr && !realEscape) {
    TAMR_U32 escapes = 0;
    // Counts escape characters in the text, not flags, since hlp_HandleVoice may have blanked a
    // flagged one or written its own.
    for (TAMR_U32 i = 0; i < outLength; ++i) escapes += w.text[i] == kEsc ? 1 : 0;
    written = outLength + escapes * (w.altLength - 1);
    w.out = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), (size_t)written + 1));
    if (w.out == nullptr) return hlp_NoMemory();
    TAMR_U32 k = 0;
    for (TAMR_U32 i = 0; i < outLength; ++i) {
      if (w.text[i] == kEsc) {
        tts_kx_cstdlib_memcpy(w.out + k, w.alt, w.altLength);
        k += w.altLength;
      } else {
        w.out[k++] = w.text[i];
      }
    }
    out = w.out;
  }
  // Writing comes before consuming, so a failed write returns without having taken the input.
  if ((e = o->ss->Write(o->outText, out, written)) != 0) {
    *result = KX_RESULTS_FULL;
    return e;
  }
  if ((e = o->ss->ReadDirectEnd(o->inText, consumed)) != 0) return e;
  // Leftover input asks for another call, but a pipeline reset must not be overwritten by that.
  if (consumed < available && *result != KX_RESULTS_PIPELINE_RESET) *result = KX_RESULTS_PARTIAL;
  return 0;
}

// The entries are positional and must follow the member order of IPipelineModule; the null ones
// are operations this component does not supply.
constexpr IVScmp kTable = {{
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    vscmp_ObjOpen,
    vscmp_ObjClose,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    vscmp_ProcessStart,
    vscmp_Process,
    vscmp_ProcessEnd,
}};

}  // namespace

// Takes text[0] to be the escape character without testing it. Callers rely on 0 meaning
// "incomplete" and on any other value being at least 1, so their scans advance.
TAMR_U32 findLengthOfEscapeSequence(const char *text, TAMR_U32 limit) {
  if (text == nullptr || limit == 0) return 0;
  TAMR_U32 i = hlp_SkipBlanks(text, 1, limit);
  if (i >= limit) return 0;
  if (text[i] != '\\') {
    // An escape character followed by neither '\\' nor '/' counts alone, with length 1.
    if (text[i] != '/') return 1;
    if (i + 1 >= limit) return 0;
    const char next = text[i + 1];
    // The short forms end with their sign: ESC/+ has i = 1 and length 3. Another character after
    // the slash leaves the escape character alone.
    return next == '+' || next == '>' || next == '^' ? i + 2 : 1;
  }
  TAMR_U32 k = hlp_SkipBlanks(text, i + 1, limit);
  const bool mrk = hlp_NameIs(text, k, limit, "mrk");
  const bool audio = hlp_NameIs(text, k, limit, "audio");
  bool afterEquals = false, quoted = false;
  for (; k < limit; ++k) {
    const char ch = text[k];
    if (audio && ch == '"') {
      quoted = !quoted;
      continue;
    }
    if (ch == '=' && !quoted) afterEquals = true;
    if (ch != '\\') continue;
    const bool next = k + 1 < limit && text[k + 1] == '\\';
    if (mrk && afterEquals && next) {
      ++k;
      continue;
    }
    // Inside quotes a backslash does not close the sequence. After '=' it also shields a following
    // quote or backslash, so \" does not end the quoted part.
    if (audio && quoted) {
      if (afterEquals && k + 1 < limit && (text[k + 1] == '"' || text[k + 1] == '\\')) ++k;
      continue;
    }
    if (audio && afterEquals && next) {
      if (k + 2 < limit && text[k + 2] == '\\') {
        k += 2;
        continue;
      }
      return k + 2;
    }
    return k + 1;
  }
  // No closing backslash within limit.
  return 0;
}

void VoiceParamExtract(const char *description, const char *key, char *field, size_t size) {
  if (description == nullptr || key == nullptr || field == nullptr || size == 0) return;
  if (tts_kx_cstdlib_strlen(description) > KX_VS_MAX_NAME) return;
  const size_t keyLength = tts_kx_cstdlib_strlen(key);
  // strchr also finds the terminating NUL, so without the first test the separator loop would run
  // past the end of the description.
  auto separator = [](char ch) { return ch != '\0' && tts_kx_cstdlib_strchr("{}();,", ch) != nullptr; };
  // Splits the description into items at the separators. For "age" in "{gender:male,age:adult}"
  // the first item fails the key test, and the second has its colon at 3 and gives the 5
  // characters "adult".
  for (const char *p = description; *p != '\0';) {
    while (separator(*p)) ++p;
    const char *item = p;
    while (*p != '\0' && !separator(*p)) ++p;
    const size_t n = (size_t)(p - item);
    if (n < keyLength || tts_kx_cstdlib_strncmp(item, key, keyLength) != 0) continue;
    const char *colon = static_cast<const char *>(tts_kx_cstdlib_memchr(item, ':', n));
    if (colon == nullptr) continue;
    size_t valueLength = (size_t)(p - colon - 1);
    // An empty value does not end the search, so a later item with the same key can still fill the
    // field.
    if (valueLength == 0) continue;
    // Cuts the value to leave room for the terminator: a 4-byte field keeps 3 characters.
    if (valueLength >= size) valueLength = size - 1;
    tts_kx_cstdlib_memcpy(field, colon + 1, valueLength);
    field[valueLength] = '\0';
    return;
  }
}

TAMR_ERROR tts_kx_voice_switch_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IVScmp **>(table), &kTable, KX_VS_ERR_INVALID_ARG,
                               KX_VS_ERR_NOT_SUPPORTED);
}
