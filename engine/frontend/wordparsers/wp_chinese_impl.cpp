// The two Chinese implementation objects and their operation tables: the
// parameter "maxdctwordlen", Init's dictionary record, and each operation's
// handle check before anything else.
#include "frontend/dictionaries/dctlkp.h"
#include "frontend/wordparsers/wp_chinese.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Both operation tables run on the same shared bodies; they differ in the module record, the name
// in the log lines and the segmenter that gets the region. Opening allocates a zeroed object from
// the resource's heap and returns it in a handle paired with a check number. Init must follow,
// because Normalize, Spell and Latin refuse to work while the object's dictionary pointer is null.
// Normalize terminates the caller's text, maps it first when the dictionary has a "t2s" table, and
// then hands one argument record to the segmenter.
const ModInfo tts_kx_modInfoWparserImpl = {"WPARSER_IMPL", "5.0", KX_WPIMPL_MODULE};

namespace {

const ModInfo kModInfoDag = {"WPARSER_IMPL", "5.0", KX_WPIMPL_MODULE};

// *o is written only when the check passes, so a caller must return on the error before it uses
// the pointer.
TAMR_ERROR hlp_Check(KX_HSAFE h, WparserChinese **o) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_WPIMPL_CHECK, 1);
  if (e != 0) return e;
  *o = static_cast<WparserChinese *>(h.pHandleData);
  return 0;
}

KxLog *hlp_Log(WparserChinese *o) { return o->rsrc->pLog; }

// "maxdctwordlen": absent 7; 1..255 taken; anything else falls back to 7
// with a log line (a length of 0 would find nothing and empty every region).
void hlp_ReadMaxLen(WparserChinese *o) {
  // The default goes in first, so a reopen after the parameter was removed returns to it, and the
  // log line below prints the value really in use.
  o->maxWordLen = KX_WPIMPL_DEFAULT_MAXLEN;
  KxParamc *store = o->rsrc->pParamc;
  const char *v = nullptr;
  if (store == nullptr || tts_kx_paramc_ParamGetStr(store, "maxdctwordlen", &v) != 0 || v == nullptr) return;
  TAMR_U32 n = 0, digits = 0;
  // Stopping at nine digits keeps n at 999999999 or less, which fits 32 bits. "300" gives 300,
  // fails the range test and leaves 7; "-5" yields no digit at all and also leaves 7.
  for (const char *p = v; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) n = n * 10 + (TAMR_U32)(*p - '0');
  if (digits > 0 && n >= 1 && n <= 255) {
    o->maxWordLen = (TAMR_U16)n;
  } else {
    tts_kx_log_OutText(hlp_Log(o), o->mod, 3, 0,
                       "maxdctwordlen \"%s\" is not a length from 1 to 255; using %d", v, (int)o->maxWordLen);
  }
  // Released after the log line, which still prints the string.
  tts_kx_paramc_ParamRelease(store, v);
}

TAMR_ERROR hlp_ObjOpen(const ModInfo *mod, const char *name, KX_HRESOURCE hRsrc, KX_HSAFE *phImpl) {
  if (phImpl == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  *phImpl = KX_HSAFE{};
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  tts_kx_log_OutText(r->pLog, mod, 4, 0, "%s ObjOpen: Begin", name);
  // The zeroed memory matters: dict stays null and t2s stays 0 until Init sets them, and the later
  // operations test for exactly that.
  auto *o = static_cast<WparserChinese *>(tts_kx_heap_Calloc(r->pHeap, 1, sizeof(WparserChinese)));
  if (o == nullptr) {
    e = KX_WPIMPL_ERR_NO_MEMORY;
  } else {
    o->hRsrc = hRsrc;
    o->rsrc = r;
    o->mod = mod;
    // Needs rsrc and mod already set, since it takes the parameter store and the log from them.
    hlp_ReadMaxLen(o);
    phImpl->pHandleData = o;
    phImpl->u32Check = KX_WPIMPL_CHECK;
  }
  tts_kx_log_OutText(r->pLog, mod, 4, 0, "%s ObjOpen: End (%x)", name, e);
  return e;
}

TAMR_ERROR hlp_ObjClose(const char *name, KX_HSAFE h) {
  WparserChinese *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  // The record and module pointers are taken out of the object first, because the End line is
  // logged after the object is gone.
  RsrcRecord *r = o->rsrc;
  const ModInfo *mod = o->mod;
  tts_kx_log_OutText(r->pLog, mod, 4, 0, "%s ObjClose : Begin", name);
  tts_kx_heap_Free(r->pHeap, o);
  tts_kx_log_OutText(r->pLog, mod, 4, 0, "%s ObjClose : End (%x)", name, 0u);
  return 0;
}

TAMR_ERROR hlp_ObjReopen(const char *name, KX_HSAFE h) {
  WparserChinese *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  tts_kx_log_OutText(hlp_Log(o), o->mod, 4, 0, "%s ObjReopen : Begin", name);
  // A reopen reads the length limit again and nothing else; the dictionary, the t2s flag and the
  // domain setting from Init stay in force.
  hlp_ReadMaxLen(o);
  tts_kx_log_OutText(hlp_Log(o), o->mod, 4, 0, "%s ObjReopen : End (%x)", name, 0u);
  return 0;
}

constexpr const char *kNameMax = "WPARSER_IMPL";
constexpr const char *kNameDag = "WPARSER_IMPL DAG";

TAMR_ERROR MaxObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phImpl) {
  return hlp_ObjOpen(&tts_kx_modInfoWparserImpl, kNameMax, hRsrc, phImpl);
}
TAMR_ERROR DagObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phImpl) {
  return hlp_ObjOpen(&kModInfoDag, kNameDag, hRsrc, phImpl);
}
TAMR_ERROR MaxObjClose(KX_HSAFE h) { return hlp_ObjClose(kNameMax, h); }
TAMR_ERROR DagObjClose(KX_HSAFE h) { return hlp_ObjClose(kNameDag, h); }
TAMR_ERROR MaxObjReopen(KX_HSAFE h) { return hlp_ObjReopen(kNameMax, h); }
TAMR_ERROR DagObjReopen(KX_HSAFE h) { return hlp_ObjReopen(kNameDag, h); }

// Keeps the pointer to the dictionary record, not a copy, so the record must outlive the object or
// its next Init. The three text arguments are ignored.
TAMR_ERROR Init(KX_HSAFE h, const WparserDictRecord *dict, const char *, const char *, TAMR_S32 useDomains,
                const char *) {
  WparserChinese *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (dict == nullptr || dict->dct == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  TAMR_S32 exists = 0;
  e = dict->dct->QueryDictExists(dict->hDct, "t2s", &exists);
  // A dictionary without "t2s" is normal, so "not found" counts as absent. Another failure ends
  // Init before a field is changed, which leaves an earlier setup in place.
  if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND) return e;
  o->t2s = e == 0 && exists != 0 ? 1 : 0;
  o->dict = dict;
  o->useDomains = useDomains;
  return 0;
}

TAMR_ERROR hlp_Normalize(KX_HSAFE h, const char *text, TAMR_U16 length, bed *textEditor, bed *markerEditor,
                         bed *replacement, datac *container, DatacBlockView *pool, TAMR_U16 poolId,
                         TAMR_U16 *inserted, TAMR_U32 wordMode, WordAlignList *words, bool dag) {
  WparserChinese *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (o->dict == nullptr || text == nullptr || textEditor == nullptr || markerEditor == nullptr ||
      replacement == nullptr || container == nullptr || inserted == nullptr)
    return KX_WPIMPL_ERR_INVALID_ARG;
  // The region text is the caller's own copy, with room for the NUL.
  char *region = const_cast<char *>(text);
  region[length] = 0;
  if (o->t2s == 1) {
    // Works on the caller's buffer before the argument record is built, so both segmenters see the
    // mapped text. A failure here means no segmenter runs.
    e = tts_kx_wordm_mapt2s(o->dict, region, length);
    if (e != 0) return e;
  }
  // This record lives on the stack, so the segmenter may use it only during the call. pool and
  // words are passed on unchecked and may be null.
  WparserRegionArgs a{region, length, textEditor, markerEditor, replacement, container, pool, poolId,
                      inserted, wordMode, words};
  return dag ? tts_kx_DoDag(o, &a) : tts_kx_DoMaxWords(o, &a);
}

// The capacity and the class list pointer are unnamed and unused, so a caller's class list is left
// as it was.
TAMR_ERROR MaxNormalize(KX_HSAFE h, const char *text, TAMR_U16 length, TAMR_U16, bed *textEditor, bed *markerEditor,
                        bed *replacement, datac *container, DatacBlockView *pool, TAMR_U16 poolId, TAMR_U16 *inserted,
                        TAMR_U32 wordMode, TAMR_U16 **, WordAlignList *words) {
  return hlp_Normalize(h, text, length, textEditor, markerEditor, replacement, container, pool, poolId, inserted,
                       wordMode, words, false);
}
TAMR_ERROR DagNormalize(KX_HSAFE h, const char *text, TAMR_U16 length, TAMR_U16, bed *textEditor, bed *markerEditor,
                        bed *replacement, datac *container, DatacBlockView *pool, TAMR_U16 poolId, TAMR_U16 *inserted,
                        TAMR_U32 wordMode, TAMR_U16 **, WordAlignList *words) {
  return hlp_Normalize(h, text, length, textEditor, markerEditor, replacement, container, pool, poolId, inserted,
                       wordMode, words, true);
}

TAMR_ERROR Spell(KX_HSAFE h, const char *text, TAMR_U16 length, TAMR_U16, bed *replacement, datac *,
                 DatacBlockView *, TAMR_U16, TAMR_U16 *inserted, TAMR_U32 alphanumeric) {
  WparserChinese *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (o->dict == nullptr || text == nullptr || replacement == nullptr || inserted == nullptr)
    return KX_WPIMPL_ERR_INVALID_ARG;
  return tts_kx_DoSpell(o, text, length, replacement, inserted, alphanumeric);
}

TAMR_ERROR Latin(KX_HSAFE h, const char *character, TAMR_U32 length, char **result) {
  WparserChinese *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (o->dict == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  return tts_kx_DoLatin(o, character, length, result);
}

// Fills the last three slots of both tables: it reports whether the handle is valid and changes
// nothing.
TAMR_ERROR CheckOnly(KX_HSAFE h) {
  WparserChinese *o = nullptr;
  return hlp_Check(h, &o);
}

// The entries are matched by position, so their order must follow the members of IWparserImpl. The
// first four are null and cannot be called.
const IWparserImpl IWparserImplMaxWords = {nullptr,     nullptr,   nullptr,   nullptr, &MaxObjOpen,
                                           &MaxObjClose, &MaxObjReopen, &Init, &MaxNormalize, &Spell,
                                           &Latin,      &CheckOnly, &CheckOnly, &CheckOnly};
const IWparserImpl IWparserImplDag = {nullptr,     nullptr,     nullptr, nullptr,       &DagObjOpen,
                                      &DagObjClose, &DagObjReopen, &Init, &DagNormalize, &Spell,
                                      &Latin,      &CheckOnly,  &CheckOnly, &CheckOnly};

TAMR_ERROR hlp_GetInterface(TAMR_U32 version, const void **table, const IWparserImpl *impl) {
  if (table == nullptr) return KX_WPIMPL_ERR_INVALID_ARG;
  *table = nullptr;
  // Compares the low byte alone: 0x0100 passes as 0, while 0x0102 is refused as 2. The table
  // pointer is already null by then, so a refusal leaves no stale table.
  if ((version & 0xff) > 1) return KX_WPIMPL_ERR_NOT_SUPPORTED;
  *table = impl;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_wparserDctMaxWords_GetInterface(TAMR_U32 version, const void **table) {
  return hlp_GetInterface(version, table, &IWparserImplMaxWords);
}
TAMR_ERROR tts_kx_wparserDag_GetInterface(TAMR_U32 version, const void **table) {
  return hlp_GetInterface(version, table, &IWparserImplDag);
}
