// The literal-character component: object, switches read from "fecfg",
// the language list, the depes glyphs and the stream set of a synthesis.
#include "frontend/normalisation/fe_unixlit.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/safeh.h"

const ModInfo tts_kx_modInfoFeUnixlit = {"FE_UNIXLIT", "5.0", KX_MOD_FE_UNIXLIT};

namespace {

constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kDepesObject = "FE_DEPES";
constexpr const char *kDctObject = "FE_DCTLKP";
constexpr char kText[] = "text/plain;charset=utf-8";

// The glyphs code page 437 shows for the control codes 0..31.
constexpr TAMR_U16 CharMappings[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

}  // namespace

FeUnixlit *fe_unixlit_loc_Object(KX_HSAFE h, TAMR_ERROR *e) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_UNIXLIT_CHECK, 1) != 0) {
    *e = KX_UNIXLIT_ERR_INVALID_HANDLE;
    return nullptr;
  }
  *e = 0;
  return static_cast<FeUnixlit *>(h.pHandleData);
}

namespace {

// A switch of "fecfg": 1 when the key has exactly one value and it begins
// with '1'.
TAMR_ERROR hlp_Switch(FeUnixlit *c, const char *key, TAMR_U32 *flag) {
  char **results = nullptr;
  TAMR_U16 count = 0xFFFF;
  uint8_t separator = 0;
  *flag = 0;
  const TAMR_ERROR e = c->dct->LookupUtf(c->hDct, "fecfg", key, &results, &count, &separator);
  if (e != 0) return e;
  if (count == 1 && results != nullptr && results[0] != nullptr && results[0][0] == '1') *flag = 1;
  return 0;
}

TAMR_ERROR hlp_ReadSwitches(FeUnixlit *c) {
  c->useLatin = 0;
  c->lookupA2z = 0;
  TAMR_ERROR e = hlp_Switch(c, "uselatin", &c->useLatin);
  if (e == 0) e = hlp_Switch(c, "lookupa2z", &c->lookupA2z);
  return e;
}

void hlp_Release(RsrcRecord *r, bool ss, bool depes, bool dct) {
  if (ss) tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  if (depes) tts_kx_objc_ReleaseObject(r->pObjc, kDepesObject);
  if (dct) tts_kx_objc_ReleaseObject(r->pObjc, kDctObject);
}

void hlp_Free(FeUnixlit *c) {
  KxHeap *heap = c->rsrc->pHeap;
  for (TAMR_U16 i = 0; i < c->languageCount; ++i) {
    tts_kx_heap_Free(heap, c->languages[i].key);
    tts_kx_heap_Free(heap, c->languages[i].text);
  }
  tts_kx_heap_Free(heap, c->languages);
  hlp_Release(c->rsrc, true, true, true);
  tts_kx_heap_Free(heap, c);
}

char *hlp_Copy(KxHeap *heap, const char *s) {
  const size_t n = tts_kx_cstdlib_strlen(s);
  char *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d != nullptr) tts_kx_cstdlib_memcpy(d, s, n + 1);
  return d;
}

constexpr IFeUnixlit kTable = {{
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_unixlit_ObjOpen,
    tts_kx_fe_unixlit_ObjClose,
    tts_kx_fe_unixlit_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_unixlit_ProcessStart,
    tts_kx_fe_unixlit_Process,
    tts_kx_fe_unixlit_ProcessEnd,
}};

}  // namespace

TAMR_U32 tts_kx_unixlit_GlyphCodePoint(TAMR_U32 code) { return code < 32 ? CharMappings[code] : 0; }

TAMR_ERROR tts_kx_unixlit_spec_depes_ascii_to_utf8_mapping(TAMR_U32 code, char *buffer, TAMR_U32 *length) {
  if (buffer == nullptr || length == nullptr) return KX_UNIXLIT_ERR_INVALID_ARG;
  const TAMR_U32 cp = tts_kx_unixlit_GlyphCodePoint(code);
  TAMR_U32 n = 0;
  if (cp == 0) {
  } else if (cp < 0x80) {
    buffer[n++] = (char)cp;
  } else if (cp < 0x800) {
    buffer[n++] = (char)(0xC0 | (cp >> 6));
    buffer[n++] = (char)(0x80 | (cp & 0x3F));
  } else {
    buffer[n++] = (char)(0xE0 | (cp >> 12));
    buffer[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
    buffer[n++] = (char)(0x80 | (cp & 0x3F));
  }
  buffer[n] = 0;
  *length = n;
  return 0;
}

TAMR_ERROR tts_kx_unixlit_addLangStrs(FeUnixlit *c, const char *name, TAMR_U16 *index) {
  for (TAMR_U16 i = 0; i < c->languageCount; ++i)
    if (tts_kx_cstdlib_strcmp(c->languages[i].key, name) == 0) {
      *index = i;
      return 0;
    }
  KxHeap *heap = c->rsrc->pHeap;
  if (c->languageCount >= KX_UNIXLIT_NO_LANGUAGE - 1) return KX_UNIXLIT_ERR_NO_MEMORY;
  if (c->languageCount == c->languageCap) {
    const TAMR_U16 cap = (TAMR_U16)(c->languageCap + 8);
    void *grown = tts_kx_heap_Realloc(heap, c->languages, sizeof(UnixlitLanguage) * cap);
    if (grown == nullptr) {
      tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeUnixlit, KX_UNIXLIT_MSG_NO_MEMORY_MAP, nullptr);
      return KX_UNIXLIT_ERR_NO_MEMORY;
    }
    c->languages = static_cast<UnixlitLanguage *>(grown);
    c->languageCap = cap;
  }
  char *key = hlp_Copy(heap, name);
  char *text = hlp_Copy(heap, name);
  if (key == nullptr || text == nullptr) {
    tts_kx_heap_Free(heap, key);
    tts_kx_heap_Free(heap, text);
    tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeUnixlit, KX_UNIXLIT_MSG_NO_MEMORY_MAP, nullptr);
    return KX_UNIXLIT_ERR_NO_MEMORY;
  }
  c->languages[c->languageCount] = UnixlitLanguage{key, text};
  *index = c->languageCount++;
  return 0;
}

TAMR_ERROR tts_kx_fe_unixlit_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_UNIXLIT_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr || r->pParamc == nullptr) return KX_UNIXLIT_ERR_INVALID_ARG;
  const void *table = nullptr;
  KX_HSAFE hSs{}, hDepes{}, hDct{};
  e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_UNIXLIT_ERR_INVALID_ARG, &table, &hSs);
  if (e != 0) return e;
  const ISynthStream *ss = static_cast<const ISynthStream *>(table);
  e = tts_kx_objc_GetInterface(r->pObjc, kDepesObject, KX_UNIXLIT_ERR_INVALID_ARG, &table, &hDepes);
  if (e != 0) {
    hlp_Release(r, true, false, false);
    return e;
  }
  const IFeDepes *depes = static_cast<const IFeDepes *>(table);
  e = tts_kx_objc_GetInterface(r->pObjc, kDctObject, KX_UNIXLIT_ERR_INVALID_ARG, &table, &hDct);
  if (e != 0) {
    hlp_Release(r, true, true, false);
    return e;
  }
  FeUnixlit *c = tts_kx_heap_New<FeUnixlit>(r->pHeap);
  if (c == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeUnixlit, KX_UNIXLIT_MSG_NO_MEMORY_OBJECT, nullptr);
    hlp_Release(r, true, true, true);
    return KX_UNIXLIT_ERR_NO_MEMORY;
  }
  c->hRsrc = hRsrc;
  c->rsrc = r;
  c->ss = ss;
  c->depes = depes;
  c->hDepes = hDepes;
  c->dct = static_cast<const IFeDctLkp *>(table);
  c->hDct = hDct;
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, r->pLog, &tts_kx_modInfoFeUnixlit);
  if ((e = hlp_ReadSwitches(c)) != 0) {
    hlp_Free(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_UNIXLIT_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_unixlit_ObjClose(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeUnixlit *c = fe_unixlit_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  hlp_Free(c);
  return 0;
}

TAMR_ERROR tts_kx_fe_unixlit_ObjReopen(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeUnixlit *c = fe_unixlit_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  return hlp_ReadSwitches(c);
}

TAMR_ERROR tts_kx_fe_unixlit_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  TAMR_ERROR e = 0;
  FeUnixlit *c = fe_unixlit_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, c->rsrc->pLog, &tts_kx_modInfoFeUnixlit);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, kText, 0, &c->inText);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, KX_CONTENT_TYPE_MARKERS, 0, &c->inMarkers);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, kText, &c->outText);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, KX_CONTENT_TYPE_MARKERS, &c->outMarkers);
  e = tts_kx_synstrmaux_OpenStreams(&c->opener, c->ss, hSet);
  if (e == 0 && c->depes->pfSetcbInsMrk != nullptr) {
    e = c->depes->pfSetcbInsMrk(c->hDepes, 0, 0);
    if (e == 0) e = c->depes->pfSetcbInsMrk(c->hDepes, 0, 1);
  }
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  return e;
}

TAMR_ERROR tts_kx_fe_unixlit_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeUnixlit *c = fe_unixlit_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  return tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
}

TAMR_ERROR tts_kx_fe_unixlit_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IFeUnixlit **>(table), &kTable,
                               KX_UNIXLIT_ERR_INVALID_ARG, KX_UNIXLIT_ERR_NOT_SUPPORTED);
}
