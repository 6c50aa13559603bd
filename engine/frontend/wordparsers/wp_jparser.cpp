// The Japanese implementation object and its operation table: the parser
// class and object with their checks of the built-in data, Init's
// transcoder and data blocks, and the handle check of every operation.
#include "frontend/wordparsers/wp_jparser.h"

#include <cstring>

#include "frontend/dictionaries/dctlkp.h"
#include "platform/heap.h"
#include "platform/safeh.h"

// The Japanese object is built in two stages: ObjOpen makes an empty shell, and Init fills in the
// dictionary record and the code extension and then builds a parser handle, which owns a parser
// class and a parser object. Each later Init throws that handle away and builds a new one, since
// the parser works from its own copy of the dictionary record. Normalize, Spell and Latin check
// the handle and their pointers here and leave the work to the region functions. Closing releases
// the parser handle, the extension copy and the class list before the object itself.
const ModInfo tts_kx_modInfoWparserJparser = {"WPARSER_IMPL", "5.0", KX_JP_MODULE};

// Region, spelling and Latin operations (wp_jparser_region.cpp).
TAMR_ERROR tts_kx_jp_Normalize(WparserJparser *o, const char *text, TAMR_U16 length, TAMR_U16 capacity,
                               bed *textEditor, bed *markerEditor, bed *replacement, datac *container,
                               TAMR_U16 poolId, TAMR_U16 *inserted, TAMR_U16 **posList, WordAlignList *words);
TAMR_ERROR tts_kx_jp_Spell(WparserJparser *o, const char *text, TAMR_U16 length, TAMR_U16 capacity,
                           bed *replacement, TAMR_U16 *inserted, TAMR_U32 alphanumeric);
TAMR_ERROR tts_kx_jp_Latin(WparserJparser *o, const char *text, TAMR_U32 length, char **result);

// ---- Parser class and object ----

TAMR_ERROR tts_kx_jparser_ClassOpen(KxHeap *heap, KX_HSAFE *phClass) {
  if (phClass == nullptr) return KX_JP_ERR_INVALID_ARG;
  *phClass = KX_HSAFE{};
  auto *c = tts_kx_heap_New<tts_kx_JpClass>(heap);
  if (c == nullptr) return KX_JP_ERR_NO_MEMORY;
  // The class remembers the heap it came from, so ClassClose can free it, and ObjOpen can allocate
  // the parser, from the handle alone.
  c->heap = heap;
  phClass->pHandleData = c;
  phClass->u32Check = KX_JPCLASS_CHECK;
  return 0;
}

// The handle comes by value, so the caller's own copy still holds the old pointer and check number
// and must not be used again.
TAMR_ERROR tts_kx_jparser_ClassClose(KX_HSAFE hClass) {
  if (hClass.u32Check != KX_JPCLASS_CHECK || hClass.pHandleData == nullptr) return KX_JPIMPL_ERR_INVALID_HANDLE;
  auto *c = static_cast<tts_kx_JpClass *>(hClass.pHandleData);
  tts_kx_heap_Free(c->heap, c);
  return 0;
}

TAMR_ERROR tts_kx_jparser_ObjOpen(KX_HSAFE hClass, RsrcRecord *rsrc, const WparserDictRecord *dict,
                                  const tts_kx_Inifile *settings, tts_kx_jparser_obj **parser) {
  if (parser == nullptr || rsrc == nullptr || settings == nullptr) return KX_JP_ERR_INVALID_ARG;
  *parser = nullptr;
  const tts_kx_JpTables *tables = tts_kx_jp_tables();
  int64_t largest = -1;
  // Finds the highest condition/action index among the rules, skipping empty slots. If it is 11,
  // the action table must hold 12 entries; the start value -1 lets a grammar without indexes match
  // a table of 0.
  for (int64_t i = 0; i < tables->grammar->ruleCount; ++i) {
    const tts_kx_BG_grammar *r = tables->grammar->rules[i];
    if (r != nullptr && r->acIndex > largest) largest = r->acIndex;
  }
  if (largest + 1 != tables->actions->count) return KX_JP_ERR_REFUSED;
  if (settings->parserKind == 1) return KX_JP_ERR_PARSE;
  if (hClass.u32Check != KX_JPCLASS_CHECK || hClass.pHandleData == nullptr) return KX_JPIMPL_ERR_INVALID_HANDLE;
  KxHeap *heap = static_cast<tts_kx_JpClass *>(hClass.pHandleData)->heap;
  auto *p = tts_kx_heap_New<tts_kx_jparser_obj>(heap);
  if (p == nullptr) return KX_JP_ERR_NO_MEMORY;
  p->heap = heap;
  p->log = rsrc->pLog;
  p->mod = &tts_kx_modInfoWparserJparser;
  p->begin = -1;
  // Copied by value, so a later change to the caller's record does not reach this parser.
  if (dict != nullptr) p->dict = *dict;
  TAMR_ERROR e = tts_kx_jparser_set_symbols(p, settings);
  if (e != 0) {
    // *parser is still null here, so a caller that cleans up after the error finds nothing to
    // close.
    tts_kx_heap_Free(heap, p);
    return e;
  }
  *parser = p;
  return 0;
}

void tts_kx_jparser_ObjClose(tts_kx_jparser_obj *parser) {
  // Accepts null because tts_kx_JpRemove also runs on a handle whose parser was never made.
  if (parser != nullptr) tts_kx_heap_Free(parser->heap, parser);
}

TAMR_ERROR tts_kx_JpCreate(RsrcRecord *rsrc, const WparserDictRecord *dict, tts_kx_JpHandle **handle,
                           const char *moduleName) {
  if (handle == nullptr || rsrc == nullptr) return KX_JP_ERR_INVALID_ARG;
  *handle = nullptr;
  auto *h = tts_kx_heap_New<tts_kx_JpHandle>(rsrc->pHeap);
  if (h == nullptr) return KX_JP_ERR_NO_MEMORY;
  // Must be set before the first step that can fail: tts_kx_JpRemove frees the handle through
  // rsrc->pHeap.
  h->rsrc = rsrc;
  // The pointer is stored as it is, so the text must live as long as the handle; Init passes a
  // literal.
  h->moduleName = moduleName;
  TAMR_ERROR e = tts_kx_jparser_ClassOpen(rsrc->pHeap, &h->hClass);
  if (e == 0) e = tts_kx_jparser_ObjOpen(h->hClass, rsrc, dict, &tts_kx_Inifile_global, &h->parser);
  if (e != 0) {
    tts_kx_JpRemove(h);
    return e;
  }
  // Set last, when class and parser both exist; the region parse refuses a handle whose ready is
  // not 1.
  h->ready = 1;
  *handle = h;
  return 0;
}

// Takes down a complete or half-built handle, in the reverse order of tts_kx_JpCreate. The class
// handle is tested because it is still empty when ClassOpen failed.
void tts_kx_JpRemove(tts_kx_JpHandle *handle) {
  if (handle == nullptr) return;
  tts_kx_jparser_ObjClose(handle->parser);
  if (handle->hClass.pHandleData != nullptr) tts_kx_jparser_ClassClose(handle->hClass);
  tts_kx_heap_Free(handle->rsrc->pHeap, handle);
}

// ---- Implementation object ----

namespace {

TAMR_ERROR hlp_Check(KX_HSAFE h, WparserJparser **o) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_JPIMPL_CHECK, 1);
  if (e != 0) return e;
  *o = static_cast<WparserJparser *>(h.pHandleData);
  return 0;
}

KxLog *hlp_Log(const WparserJparser *o) { return o->rsrc->pLog; }

void hlp_FreeExtension(WparserJparser *o) {
  tts_kx_heap_Free(o->rsrc->pHeap, const_cast<uint8_t *>(o->ext.data));
  // Cleared after the free, so that a later Init or the close does not release the same block
  // again.
  o->ext = tts_kx_JpCodeExt{nullptr, 0};
}


TAMR_ERROR ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phImpl) {
  if (phImpl == nullptr) return KX_JP_ERR_INVALID_ARG;
  *phImpl = KX_HSAFE{};
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  const ModInfo *mod = &tts_kx_modInfoWparserJparser;
  tts_kx_log_OutText(r->pLog, mod, 4, 0, "WPARSER_IMPL ObjOpen: Begin");
  auto *o = tts_kx_heap_New<WparserJparser>(r->pHeap);
  if (o == nullptr) {
    e = KX_JP_ERR_NO_MEMORY;
  } else {
    o->hRsrc = hRsrc;
    o->rsrc = r;
    o->mod = mod;
    phImpl->pHandleData = o;
    phImpl->u32Check = KX_JPIMPL_CHECK;
  }
  tts_kx_log_OutText(r->pLog, mod, 4, 0, "WPARSER_IMPL ObjOpen: End (%x)", e);
  return e;
}

TAMR_ERROR ObjClose(KX_HSAFE h) {
  WparserJparser *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  RsrcRecord *r = o->rsrc;
  const ModInfo *mod = o->mod;
  tts_kx_log_OutText(r->pLog, mod, 4, 0, "WPARSER_IMPL ObjClose : Begin");
  // These three are freed while the object still exists, since their pointers are read from it. A
  // class list handed out by Normalize becomes invalid here too.
  tts_kx_JpRemove(o->handle);
  hlp_FreeExtension(o);
  tts_kx_heap_Free(r->pHeap, o->classes);
  tts_kx_heap_Free(r->pHeap, o);
  tts_kx_log_OutText(r->pLog, mod, 4, 0, "WPARSER_IMPL ObjClose : End (%x)", 0u);
  return 0;
}

// Changes no state: the dictionary, extension and parser from the last Init stay in use.
TAMR_ERROR ObjReopen(KX_HSAFE h) {
  WparserJparser *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  tts_kx_log_OutText(hlp_Log(o), o->mod, 4, 0, "WPARSER_IMPL ObjReopen : Begin");
  tts_kx_log_OutText(hlp_Log(o), o->mod, 4, 0, "WPARSER_IMPL ObjReopen : End (%x)", 0u);
  return 0;
}

// A data block of the main dictionary with the length kept in the four
// bytes before it.
TAMR_ERROR hlp_DataBlock(WparserJparser *o, const char *name, const uint8_t **data, TAMR_U32 *bytes) {
  const void *p = nullptr;
  TAMR_ERROR e = o->dict.dct->GetDataBlock(o->dict.hDct, name, &p);
  if (e != 0) return e;
  if (p == nullptr) return KX_JPIMPL_ERR_BAD_EXTENSION;
  // The length is read low byte first and byte by byte, so alignment does not matter. Bytes 10 01
  // 00 00 before the block mean 0x0110, that is 272 bytes.
  const auto *b = static_cast<const uint8_t *>(p);
  *data = b;
  *bytes = (TAMR_U32)b[-4] | (TAMR_U32)b[-3] << 8 | (TAMR_U32)b[-2] << 16 | (TAMR_U32)b[-1] << 24;
  return 0;
}

// The pairs up to the end pair must lie within the block.
bool hlp_ExtensionEnds(const uint8_t *data, TAMR_U32 bytes) {
  // Entries are four bytes and the end shows in the last two of an entry. A block of 10 bytes is
  // tested at 0 and 4 and its odd tail is skipped; an empty block has no end and is refused.
  for (TAMR_U32 at = 0; at + 4 <= bytes; at += 4)
    if (data[at + 2] == 0 && data[at + 3] == 0) return true;
  return false;
}

TAMR_ERROR Init(KX_HSAFE h, const WparserDictRecord *dict, const char *translitDef, const char *transcoder,
                TAMR_S32 useDomains, const char *extension) {
  WparserJparser *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (dict == nullptr || dict->dct == nullptr || transcoder == nullptr) return KX_JP_ERR_INVALID_ARG;
  // Copied, so the caller's record may go away after Init, but the service and dictionary handle
  // it names must stay usable. The copy is made before the transcoder test, so it is replaced even
  // when that test fails.
  o->dict = *dict;
  // The comparison is exact, so "WIN932" is refused as well.
  if (std::strcmp(transcoder, "win932") != 0) {
    tts_kx_log_OutPublic(hlp_Log(o), o->mod, KX_JP_MSG_TRANSCODER, "%s%s", transcoder,
                         " not implemented for jparser");
    return KX_JP_ERR_INVALID_ARG;
  }
  // The old table goes first, so an Init that fails further down, or names no extension, leaves
  // the object without one.
  hlp_FreeExtension(o);
  if (extension != nullptr && extension[0] != '\0') {
    const uint8_t *data = nullptr;
    TAMR_U32 bytes = 0;
    e = hlp_DataBlock(o, extension, &data, &bytes);
    // Checked before the copy is made: the converter gets this table later, and a table without an
    // end must not be stored.
    if (e == 0 && !hlp_ExtensionEnds(data, bytes)) e = KX_JPIMPL_ERR_BAD_EXTENSION;
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(o), o->mod, KX_JP_MSG_EXTENSION, "%s%s", "cpextensions : ", extension);
      return e;
    }
    // The service's block lives only until its next call: keep a copy.
    auto *copy = static_cast<uint8_t *>(tts_kx_heap_Alloc(o->rsrc->pHeap, bytes));
    if (copy == nullptr) return KX_JP_ERR_NO_MEMORY;
    std::memcpy(copy, data, bytes);
    o->ext = tts_kx_JpCodeExt{copy, bytes};
  }
  // The text "null" means the same as a null pointer here: no transliteration block is looked up.
  if (translitDef != nullptr && std::strcmp(translitDef, "null") != 0) {
    const void *x = nullptr;
    e = o->dict.dct->GetDataBlock(o->dict.hDct, translitDef, &x);
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(o), o->mod, KX_JP_MSG_XLIT, "%s%s", "xlit data : ", translitDef);
      return e;
    }
    o->xlit = x != nullptr ? 1 : 0;
  }
  tts_kx_JpRemove(o->handle);
  // Cleared before the rebuild, so if that fails the object has no parser and Normalize answers
  // "not ready" instead of using the removed one.
  o->handle = nullptr;
  e = tts_kx_JpCreate(o->rsrc, &o->dict, &o->handle, "WPARSER_IMPL");
  // The domain setting changes only together with a new working parser.
  if (e == 0) o->useDomains = useDomains;
  return e;
}

// posList and words are not checked because both are optional further down; the unnamed pool view
// and word mode are not used for Japanese.
TAMR_ERROR Normalize(KX_HSAFE h, const char *text, TAMR_U16 length, TAMR_U16 capacity, bed *textEditor,
                     bed *markerEditor, bed *replacement, datac *container, DatacBlockView *, TAMR_U16 poolId,
                     TAMR_U16 *inserted, TAMR_U32, TAMR_U16 **posList, WordAlignList *words) {
  WparserJparser *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (text == nullptr || textEditor == nullptr || markerEditor == nullptr || replacement == nullptr ||
      container == nullptr || inserted == nullptr)
    return KX_JP_ERR_INVALID_ARG;
  return tts_kx_jp_Normalize(o, text, length, capacity, textEditor, markerEditor, replacement, container, poolId,
                             inserted, posList, words);
}

// Needs no parser handle, since spelling goes through the character lookup alone.
TAMR_ERROR Spell(KX_HSAFE h, const char *text, TAMR_U16 length, TAMR_U16 capacity, bed *replacement, datac *,
                 DatacBlockView *, TAMR_U16, TAMR_U16 *inserted, TAMR_U32 alphanumeric) {
  WparserJparser *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (text == nullptr || replacement == nullptr || inserted == nullptr) return KX_JP_ERR_INVALID_ARG;
  return tts_kx_jp_Spell(o, text, length, capacity, replacement, inserted, alphanumeric);
}

TAMR_ERROR Latin(KX_HSAFE h, const char *text, TAMR_U32 length, char **result) {
  WparserJparser *o = nullptr;
  TAMR_ERROR e = hlp_Check(h, &o);
  if (e != 0) return e;
  if (text == nullptr || result == nullptr) return KX_JP_ERR_INVALID_ARG;
  return tts_kx_jp_Latin(o, text, length, result);
}

TAMR_ERROR CheckOnly(KX_HSAFE h) {
  WparserJparser *o = nullptr;
  return hlp_Check(h, &o);
}

// Matched by position with IWparserImpl; the first four slots are null and the last three share
// CheckOnly.
const IWparserImpl IWparserImplJparser = {nullptr, nullptr,    nullptr,    nullptr, &ObjOpen,
                                          &ObjClose, &ObjReopen, &Init,     &Normalize, &Spell,
                                          &Latin,   &CheckOnly, &CheckOnly, &CheckOnly};

}  // namespace

TAMR_ERROR tts_kx_wparserJparser_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_JP_ERR_INVALID_ARG;
  *table = nullptr;
  // The whole number is compared, so 0x0100 is refused here although its low byte is 0.
  if (version != 0 && version != 1) return KX_JPIMPL_ERR_NOT_SUPPORTED;
  *table = &IWparserImplJparser;
  return 0;
}
