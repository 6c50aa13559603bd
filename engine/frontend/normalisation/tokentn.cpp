// The token normaliser's component object: open, close and reopen with the
// identifiers, the fecfg values and the TOKN data; the frame pool of a
// synthesis; one sentence through Process; the growing string buffers.
#include <stdarg.h>

#include "frontend/normalisation/tokentn_checks.h"
#include "frontend/normalisation/tokentn_expand.h"
#include "frontend/normalisation/tokentn_match.h"
#include "frontend/normalisation/tokentn_sentence.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Runs the token normaliser as a pipeline component, reached through the function table near the
// end. Open builds the object and a small handle record, then takes the regex engine, the shared
// services and the language data; Reopen reloads that data for changed parameters. ProcessStart
// sets up the regex frame pool that ProcessEnd gives back, so Process calls belong between the
// two. Process reads one sentence, builds its working state in the object, runs the normalising
// loop and frees that state again, whatever the outcome. The string buffer functions at the end
// serve that working state.
const ModInfo tts_kx_modInfoTokenTn = {"TOKENTN", "5.0", KX_MOD_TOKENTN};

const char *const TRIGGERSTR[KX_TRIGGER_COUNT] = {"NOTDEFINED", "PUNCT",        "DIGIT",       "ALPHA",
                                                  "ALPHANUM",   "ALPHAORPUNCT", "DIGITORPUNCT"};
const char *const TOKENTSTR[8] = {"TOKEN_ALPHA", "TOKEN_DIGIT",   "TOKEN_PUNCT",  "TOKEN_WSPACE",
                                  "TOKEN_DCT",   "TOKEN_USER_TN", "TOKEN_INT_TN", "TOKEN_CASEGENDER"};

namespace {

constexpr const char *kLingdbObject = "LINGDB";
constexpr const char *kDctObject = "FE_DCTLKP";
constexpr const char *kDepesObject = "FE_DEPES";
constexpr TAMR_U32 kTrace = KX_LOG_LEVEL_TRACE;

// Reads the heap through the object, so it must not be called once the object itself has been
// freed.
KxHeap *hlp_Heap(const TokenTnObject *o) { return o->rsrc->pHeap; }

TAMR_ERROR hlp_NoMemory(const TokenTnObject *o) {
  tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_MEMORY);
  return KX_TOKENTN_ERR_NO_MEMORY;
}

// Checks two levels: the check word in the handle, then the one in the record it points to, which
// must also hold an object. Whatever the cause, the caller sees KX_TOKENTN_ERR_INVALID_HANDLE, and
// *o is null on failure.
TAMR_ERROR hlp_Object(KX_HSAFE h, TokenTnObject **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_TOKENTN_HANDLE_CHECK, 1) != 0) return KX_TOKENTN_ERR_INVALID_HANDLE;
  const TokenTnHandle *record = static_cast<const TokenTnHandle *>(h.pHandleData);
  if (record->check != KX_TOKENTN_RECORD_CHECK || record->object == nullptr)
    return KX_TOKENTN_ERR_INVALID_HANDLE;
  *o = record->object;
  return 0;
}

// ---- identifiers ----

void hlp_FreeIdentifiers(TokenTnObject *o) {
  for (TAMR_U32 i = 0; i < o->identifierCount; ++i) tts_kx_heap_Free(hlp_Heap(o), o->identifiers[i]);
  o->identifierCount = 0;
}

// Adds the first `length` bytes of `text` (lower-cased when asked) unless
// the list holds them already.
TAMR_ERROR addIdentifier2List(TokenTnObject *o, const char *text, size_t length, bool lower) {
  // The copy is made before the search because duplicates are compared in their stored, possibly
  // lower-cased form. The caller must make sure that `text` really has `length` bytes; no
  // terminator is looked for here.
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), length + 1));
  if (copy == nullptr) return hlp_NoMemory(o);
  for (size_t i = 0; i < length; ++i)
    copy[i] = lower ? (char)tts_kx_cstdlib_tolower((unsigned char)text[i]) : text[i];
  copy[length] = 0;
  for (TAMR_U32 i = 0; i < o->identifierCount; ++i) {
    if (tts_kx_cstdlib_strcmp(o->identifiers[i], copy) == 0) {
      tts_kx_heap_Free(hlp_Heap(o), copy);
      return 0;
    }
  }
  // Tested after the duplicate search, so that adding a known identifier still succeeds when the
  // list is full. From here on the list owns the copy, and hlp_FreeIdentifiers releases it.
  if (o->identifierCount >= KX_TOKENTN_MAX_IDENTIFIERS) {
    tts_kx_heap_Free(hlp_Heap(o), copy);
    return KX_TOKENTN_ERR_GENERAL;
  }
  o->identifiers[o->identifierCount++] = copy;
  return 0;
}

// Gives null both when there is no parameter store and when the name cannot be read, so callers
// need only one test.
const char *hlp_Param(const TokenTnObject *o, const char *name) {
  const char *value = nullptr;
  if (o->rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, name, &value) != 0)
    return nullptr;
  return value;
}

// Length of `text`, but at most `most`; it never reads past the terminator, so short language
// codes are fine.
size_t hlp_Prefix(const char *text, size_t most) {
  size_t n = 0;
  while (n < most && text[n] != 0) ++n;
  return n;
}

// Language family, language code and voice after "x".
TAMR_ERROR createIDStrings(TokenTnObject *o) {
  // With "x" already listed and langcode "ENU", this adds "enx" at index 1 and "enu" at index 2.
  // Without a langcode the family is just "x", which the list already holds, and the language
  // entry is an empty string.
  const char *language = hlp_Param(o, "langcode");
  if (language == nullptr) language = "";
  // Sized for the longest case: two letters of the language, the 'x' and the terminator.
  char family[4];
  const size_t n = hlp_Prefix(language, 2);
  tts_kx_cstdlib_memcpy(family, language, n);
  family[n] = 'x';
  family[n + 1] = 0;
  TAMR_ERROR e = addIdentifier2List(o, family, n + 1, true);
  if (e != 0) return e;
  // Taken before the language code is added, so it is the index the code gets as a new entry: 2 in
  // the case of "x", "enx", "enu".
  o->languageIndex = (uint8_t)o->identifierCount;
  e = addIdentifier2List(o, language, hlp_Prefix(language, 3), true);
  if (e != 0) return e;
  const char *voice = hlp_Param(o, "voice");
  if (voice == nullptr) return 0;
  const size_t v = tts_kx_cstdlib_strlen(voice);
  // An overlong voice name is refused rather than cut, and this makes the whole open or reopen
  // fail.
  if (v > KX_TOKENTN_MAX_VOICE) return KX_TOKENTN_ERR_GENERAL;
  return addIdentifier2List(o, voice, v, true);
}

void hlp_LogIdentifiers(const TokenTnObject *o) {
  for (TAMR_U32 i = 0; i < o->identifierCount; ++i)
    tokentn_loc_Trace(o, 5, "tokentn : identifier=\"%s\"", o->identifiers[i]);
}

// "x" first, then the rest; no identifier at all is refused.
TAMR_ERROR hlp_Identifiers(TokenTnObject *o) {
  // Starts from an empty list, because the language or voice may have changed since the object was
  // opened and old identifiers would otherwise still select data.
  hlp_FreeIdentifiers(o);
  o->languageIndex = 0;
  TAMR_ERROR e = addIdentifier2List(o, "x", 1, false);
  if (e == 0) e = createIDStrings(o);
  if (e != 0) return e;
  hlp_LogIdentifiers(o);
  if (o->identifierCount == 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_IDENTIFIERS);
    return KX_TOKENTN_ERR_GENERAL;
  }
  return 0;
}

// ---- fecfg ----

TAMR_ERROR hlp_PartCount(TokenTnObject *o, const char *key, uint8_t *count) {
  char **results = nullptr;
  TAMR_U16 found = 0;
  uint8_t separator = 0;
  if (o->dct->LookupUtf(o->hDct, "fecfg", key, &results, &found, &separator) != 0)
    return KX_TOKENTN_ERR_GENERAL;
  // Without exactly one result, *count keeps what the caller put there. Open and Reopen therefore
  // set both counts to 1 before asking.
  if (found != 1 || results == nullptr || results[0] == nullptr) return 0;
  char value[16];
  const char *first = results[0];
  size_t n = 0;
  // Copies only the first field, up to the separator, and at most 15 bytes so that the terminator
  // fits. With separator '|' a result "3|7" gives "3" and so the count 3; a separator of 0 means
  // that the whole string is the value.
  while (n < sizeof value - 1 && first[n] != 0 && (separator == 0 || (uint8_t)first[n] != separator)) {
    value[n] = first[n];
    ++n;
  }
  value[n] = 0;
  *count = (uint8_t)tts_kx_cstdlib_atoi(value);
  return 0;
}

TAMR_ERROR getFECFGInfo(TokenTnObject *o) {
  TAMR_ERROR e = hlp_PartCount(o, "nrpart_g2p", &o->g2pParts);
  if (e == 0) e = hlp_PartCount(o, "nrpart_tn", &o->tnParts);
  return e;
}

TAMR_ERROR hlp_Load(TokenTnObject *o) {
  return tts_kx_FEData_blockData_loadDataFiles(o, o->identifierCount, o->identifiers);
}

// ---- object ----

void hlp_ReleaseShared(TokenTnObject *o) {
  // The dct and depes pointers double as marks that a reference is held, while LINGDB has its own
  // flag. The references are released by name, one for each successful GetInterface, and clearing
  // the members keeps a second call from releasing them again.
  KxObjc *registry = o->rsrc->pObjc;
  if (o->dct != nullptr) tts_kx_objc_ReleaseObject(registry, kDctObject);
  if (o->depes != nullptr) tts_kx_objc_ReleaseObject(registry, kDepesObject);
  if (o->holdsLingdb) tts_kx_objc_ReleaseObject(registry, kLingdbObject);
  o->dct = nullptr;
  o->depes = nullptr;
  o->ld = nullptr;
  o->holdsLingdb = false;
}

// Closes what is open in reverse order of opening; the first failure in
// the order function maps, runtime data, data, PCRE handle counts.
TAMR_ERROR tokenTN_loc_ObjClose(TokenTnObject *o) {
  // Also cleans up after an open that stopped halfway: each part is closed only if its member
  // shows it as open, so those members must stay null or false until the part's open has
  // succeeded. A failing close does not stop the later ones; the results are collected and one is
  // chosen at the end.
  tokentn_loc_Trace(o, kTrace, "tokentn : loc ObjClose Begin");
  TAMR_ERROR pcreResult = 0, dataResult = 0;
  const TAMR_ERROR tokenizerResult = o->tokenizer != nullptr ? tts_kx_tokenizer_ObjClose(o) : 0;
  const TAMR_ERROR normaliserResult = o->textNormaliserOpen ? tts_kx_textnormalizer_ObjClose(o) : 0;
  if (o->pcreOpen) pcreResult = tts_kx_tamrek_pcre_ObjClose(o->hPcre);
  o->pcreOpen = false;
  if (o->data != nullptr) dataResult = tts_kx_FEData_ObjClose(o);
  const TAMR_ERROR runtimeResult = o->runtimeData != nullptr ? tts_kx_FERuntimeData_ObjClose(o) : 0;
  const TAMR_ERROR mapResult = o->functionMaps != nullptr ? tts_kx_FEFunctionMap_ObjClose(o) : 0;
  hlp_ReleaseShared(o);
  hlp_FreeIdentifiers(o);
  tts_kx_heap_Free(hlp_Heap(o), o->defaultDomainName);
  o->defaultDomainName = nullptr;
  TAMR_ERROR e = mapResult != 0 ? mapResult : runtimeResult;
  if (e == 0) e = dataResult != 0 ? dataResult : pcreResult;
  // A failure of the text normaliser, and after it one of the tokenizer, is reported only when the
  // four results above are all 0.
  if (e == 0) e = normaliserResult != 0 ? normaliserResult : tokenizerResult;
  tokentn_loc_Trace(o, kTrace, "tokentn : loc ObjClose End (%x)", (unsigned)e);
  return e;
}

void hlp_Free(TokenTnObject *o, TokenTnHandle *record) {
  // Fetched first, since the heap is found through the object that the next line frees.
  KxHeap *heap = hlp_Heap(o);
  tts_kx_heap_Free(heap, o);
  tts_kx_heap_Free(heap, record);
}

// Leaves *value alone when the parameter cannot be read, so the caller stores its default
// beforehand. Only the low 16 bits of the parameter are kept.
void hlp_ReadUInt16(const TokenTnObject *o, const char *name, TAMR_U16 *value) {
  TAMR_U32 v = 0;
  if (o->rsrc->pParamc != nullptr && tts_kx_paramc_ParamGetUInt(o->rsrc->pParamc, name, &v) == 0)
    *value = (TAMR_U16)v;
}

// Steps 4 on of the open; a failure is closed by the caller.
TAMR_ERROR hlp_Open(TokenTnObject *o, bool *servicesMissing) {
  *servicesMissing = false;
  TAMR_ERROR e = tts_kx_tamrek_pcre_ObjOpen(o->hRsrc, &o->hPcre);
  if (e != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_PCRE);
    return e;
  }
  // Set only after the engine has opened, as both the close and ProcessEnd go by this flag.
  o->pcreOpen = true;
  // Added before the services are looked up, so that an object opened without them still has an
  // identifier; ProcessStart refuses an object that has none.
  if ((e = addIdentifier2List(o, "x", 1, false)) != 0) return e;
  KxObjc *registry = o->rsrc->pObjc;
  const void *table = nullptr;
  // A missing dictionary lookup, or FE_DEPES below, does not fail the open. The function stops
  // with 0, `ld` and `data` stay unset, and Process later lets sentences through unchanged. A
  // service already taken is kept until the close.
  if (tts_kx_objc_GetInterface(registry, kDctObject, KX_TOKENTN_ERR_INVALID_ARG, &table, &o->hDct) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_DCTLKP);
    *servicesMissing = true;
    return 0;
  }
  o->dct = static_cast<const IFeDctLkp *>(table);
  if (tts_kx_objc_GetInterface(registry, kDepesObject, KX_TOKENTN_ERR_INVALID_ARG, &table, &o->hDepes) != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_DEPES);
    *servicesMissing = true;
    return 0;
  }
  o->depes = static_cast<const IFeDepes *>(table);
  // Unlike the two services above, a missing LINGDB fails the open.
  if ((e = tts_kx_objc_GetInterface(registry, kLingdbObject, KX_TOKENTN_ERR_INVALID_ARG, &table, nullptr)) !=
      0)
    return e;
  o->ld = static_cast<const iLingDB *>(table);
  o->holdsLingdb = true;
  if ((e = tts_kx_FEData_ObjOpen(o->hRsrc, o)) != 0) return e;
  if ((e = tts_kx_FERuntimeData_ObjOpen(o)) != 0) return e;
  if ((e = tts_kx_FEFunctionMap_ObjOpen(o)) != 0) return e;
  if ((e = tts_kx_tokenizer_ObjOpen(o)) != 0) return e;
  if ((e = tts_kx_textnormalizer_ObjOpen(o)) != 0) return e;
  // Extends the list that so far holds only "x". It has to come before hlp_Load, which chooses the
  // data by these identifiers.
  if ((e = createIDStrings(o)) != 0) return e;
  hlp_LogIdentifiers(o);
  if (o->identifierCount == 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_IDENTIFIERS);
    return KX_TOKENTN_ERR_GENERAL;
  }
  if ((e = hlp_Load(o)) != 0) return e;
  return getFECFGInfo(o);
}

TAMR_ERROR tokenTN_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  // Heap and object registry are required. The parameter store is not: without it the defaults set
  // below apply.
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoTokenTn, kTrace, 0, "tokentn : ObjOpen Begin");
  TokenTnHandle *record = tts_kx_heap_New<TokenTnHandle>(r->pHeap);
  TokenTnObject *o = record != nullptr ? tts_kx_heap_New<TokenTnObject>(r->pHeap) : nullptr;
  if (o == nullptr) {
    if (record == nullptr)
      tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoTokenTn, KX_TOKENTN_MSG_NO_HANDLE_MEMORY, nullptr);
    tts_kx_heap_Free(r->pHeap, record);
    e = KX_TOKENTN_ERR_NO_MEMORY;
    tts_kx_log_OutText(r->pLog, &tts_kx_modInfoTokenTn, kTrace, 0, "tokentn : ObjOpen End (%x)", (unsigned)e);
    return e;
  }
  o->rsrc = r;
  o->hRsrc = hRsrc;
  tts_kx_cstdlib_memcpy(o->moduleName, "TOKENTN", 8);
  // Defaults come first, since the parameter reads and hlp_PartCount overwrite them only when they
  // find a value.
  o->g2pParts = o->tnParts = 1;
  o->initialStringSize = 32;
  o->frameBlocks = 5;
  o->framesPerBlock = 20;
  hlp_ReadUInt16(o, "tokentninitstrlen", &o->initialStringSize);
  hlp_ReadUInt16(o, "tokentnmaxpcreframeblocks", &o->frameBlocks);
  hlp_ReadUInt16(o, "tokentnnumframesinblock", &o->framesPerBlock);
  bool missing = false;
  e = hlp_Open(o, &missing);
  if (e != 0) {
    // The result of this cleanup is dropped, so the caller gets the error that made the open fail.
    tokenTN_loc_ObjClose(o);
    hlp_Free(o, record);
  } else {
    // The record is filled in and handed out only after a complete open; until then hlp_Object
    // would refuse it.
    record->object = o;
    record->check = KX_TOKENTN_RECORD_CHECK;
    *phObj = KX_HSAFE{record, KX_TOKENTN_HANDLE_CHECK};
  }
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoTokenTn, kTrace, 0, "tokentn : ObjOpen End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tokenTN_ObjClose(KX_HSAFE hObj) {
  TokenTnObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  tokentn_loc_Trace(o, kTrace, "tokentn : ObjClose Begin");
  // The data files must be unloaded while `data` is still open, hence before the general close.
  // The result of this unload is the one returned to the caller.
  e = o->data != nullptr ? tts_kx_FEData_blockData_unloadDataFiles(o) : 0;
  tokenTN_loc_ObjClose(o);
  // Kept in a local because the last trace is written after the object has been freed.
  RsrcRecord *r = o->rsrc;
  TokenTnHandle *record = static_cast<TokenTnHandle *>(hObj.pHandleData);
  record->check = 0;
  record->object = nullptr;
  hlp_Free(o, record);
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoTokenTn, kTrace, 0, "tokentn : ObjClose End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tokenTN_ObjReopen(KX_HSAFE hObj) {
  TokenTnObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // An object opened without the database services has nothing to reload.
  if (o->data == nullptr) return 0;
  // Back to the defaults, or a language without these fecfg entries would inherit the counts of
  // the previous one.
  o->g2pParts = o->tnParts = 1;
  if ((e = hlp_Identifiers(o)) != 0) return e;
  if ((e = getFECFGInfo(o)) != 0) return e;
  tts_kx_heap_Free(hlp_Heap(o), o->defaultDomainName);
  o->defaultDomainName = nullptr;
  // Works from the rebuilt identifiers: first the files they no longer call for are dropped, then
  // hlp_Load brings in what they need. Rebuilding the list later would keep the data of the old
  // language or voice.
  if ((e = tts_kx_FEData_blockData_unloadUnusedDataFiles(o, o->identifierCount, o->identifiers)) != 0)
    return e;
  return hlp_Load(o);
}

TAMR_ERROR tokenTN_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  TokenTnObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  tokentn_loc_Trace(o, kTrace, "tokentn : ProcessStart Begin");
  if (o->identifierCount == 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_IDENTIFIERS);
    e = KX_TOKENTN_ERR_GENERAL;
  } else {
    // Uses the two sizes read at open time; tokenTN_ProcessEnd is the counterpart that releases
    // the pool.
    e = tts_kx_tamrek_pcre_Init(o->hPcre, o->frameBlocks, o->framesPerBlock);
    if (e != 0) tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_FRAME_POOL);
  }
  tokentn_loc_Trace(o, kTrace, "tokentn : ProcessStart End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tokenTN_ProcessEnd(KX_HSAFE hObj) {
  TokenTnObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  tokentn_loc_Trace(o, kTrace, "tokentn : ProcessEnd Begin");
  if (o->pcreOpen) tts_kx_tamrek_pcre_DeInit(o->hPcre);
  tokentn_loc_Trace(o, kTrace, "tokentn : ProcessEnd End (%x)", 0u);
  return 0;
}

// ---- one sentence ----

// The seven string buffers of a sentence.
void hlp_Buffers(TokenTnObject *o, StrRes *list[7]) {
  // Both the setup in hlp_Sentence and the cleanup in hlp_FreeSentence go through this list, so a
  // further buffer has to be entered here and the array sizes raised to match.
  StrRes *const all[7] = {&o->expansion,     &o->languageMap,    &o->wordStarts, &o->expandedPool,
                          &o->dictExpansion, &o->searchWordCopy, &o->searchWord};
  for (int i = 0; i < 7; ++i) list[i] = all[i];
}

// Runs after each hlp_Sentence, including one that returned early, so every step here has to cope
// with state that was never set up. The sentence pointer is only forgotten, not freed.
void hlp_FreeSentence(TokenTnObject *o) {
  StrRes *list[7];
  hlp_Buffers(o, list);
  for (StrRes *s : list) tts_kx_clearStrRes(o, s);
  tts_kx_freeAlignmentData(o);
  tts_kx_freeMatchList(o);
  tts_kx_freeSolutionList(o);
  o->checkContext = TnCheckContext{};
  o->actionContext = TnActionContext{};
  tts_kx_heap_Free(hlp_Heap(o), o->scratch);
  o->scratch = nullptr;
  o->sentence = nullptr;
  o->sentenceLength = 0;
}

// 1 plus the blank runs after the first non-blank character (blanks: U+0020
// and U+3000).
}  // namespace

// For " ab  c " the leading blank is skipped, the double blank counts once and the trailing blank
// counts too, giving 3. Empty or all-blank text gives 1.
TAMR_U16 tokentn_loc_InputWords(const char *text, TAMR_U16 length) {
  auto blank = [&](TAMR_U32 i, TAMR_U32 *width) {
    if (text[i] == ' ') {
      *width = 1;
      return true;
    }
    // U+3000 is the three bytes E3 80 80 in UTF-8. The length test keeps the look-ahead inside the
    // text when it ends in a cut sequence.
    if (i + 2 < length && (unsigned char)text[i] == 0xE3 && (unsigned char)text[i + 1] == 0x80 &&
        (unsigned char)text[i + 2] == 0x80) {
      *width = 3;
      return true;
    }
    *width = 1;
    return false;
  };
  TAMR_U32 i = 0, width = 1;
  while (i < length && blank(i, &width)) i += width;
  TAMR_U32 count = 1;
  bool inBlank = false;
  while (i < length) {
    const bool b = blank(i, &width);
    if (b && !inBlank) ++count;
    inBlank = b;
    i += width;
  }
  return (TAMR_U16)(count > 0xFFFF ? 0xFFFF : count);
}

namespace {

TAMR_ERROR hlp_Sentence(TokenTnObject *o, TAMR_U32 *result) {
  TAMR_ERROR e = tts_kx_tokentn_ReadSentence(o);
  // A call that brings markers alone leaves the sentence without text.
  if (e != 0 || o->sentence == nullptr || o->sentenceLength == 0) {
    *result = KX_RESULTS_FULL;
    return e;
  }
  tokentn_loc_Trace(o, 5, "<LOGFE> processing sentence : _%s_", o->sentence);
  // Room for the whole sentence and a terminator. This and the failures below return directly,
  // because the caller frees whatever has been set up.
  o->scratch = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), (size_t)o->sentenceLength + 1));
  if (o->scratch == nullptr) return KX_TOKENTN_ERR_NO_MEMORY;
  o->inputWordCount = tokentn_loc_InputWords(o->sentence, o->sentenceLength);
  StrRes *list[7];
  hlp_Buffers(o, list);
  for (StrRes *s : list)
    if ((e = tts_kx_initStrRes(o, s)) != 0) return e;
  if ((e = tts_kx_initAlignmentData(o)) != 0) return e;
  if ((e = tts_kx_initMatchList(o)) != 0) return e;
  if ((e = tts_kx_initSolutionList(o)) != 0) return e;
  o->checkContext = TnCheckContext{};
  o->actionContext = TnActionContext{};
  e = tts_kx_tokentn_AllInOneLoop(o);
  if (e == 0 && o->detailedLogging)
    e = tts_kx_dumpTokenRecordsInLingDB(o, "At End of Processing", 0);
  if (e == 0) *result = KX_RESULTS_FULL;
  return e;
}

TAMR_ERROR tokenTN_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  // Set before the handle check, so that even a call with a bad handle leaves a defined result.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  TokenTnObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (result == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  tokentn_loc_Trace(o, kTrace, "tokentn : Process Begin");
  // Without the database services the object holds no data: the sentence
  // passes untouched.
  if (o->ld != nullptr && o->data != nullptr) {
    o->hDb = hDb;
    // Asked anew for each sentence, so a changed log level takes effect at the next call. Level 5
    // and up turns on the dump of the token records.
    o->detailedLogging = tts_kx_log_GetLogLevel(o->rsrc->pLog) > 4;
    e = hlp_Sentence(o, result);
    // Called on success and failure alike, so that nothing from this sentence reaches the next
    // one.
    hlp_FreeSentence(o);
  }
  tokentn_loc_Trace(o, kTrace, "tokentn : Process End (%x)", (unsigned)e);
  return e;
}

// Entries count by position: open, close and reopen are slots 5 to 7, and start, process and end
// are slots 13 to 15. A null entry is an operation this component does not offer.
constexpr ITokenizer kTable = {
    nullptr, nullptr, nullptr, nullptr, tokenTN_ObjOpen,      tokenTN_ObjClose, tokenTN_ObjReopen,  nullptr,
    nullptr, nullptr, nullptr, nullptr, tokenTN_ProcessStart, tokenTN_Process,  tokenTN_ProcessEnd,
};

}  // namespace

void tokentn_loc_Trace(const TokenTnObject *o, TAMR_U32 level, const char *format, ...) {
  KxLog *log = o->rsrc->pLog;
  // Filters before the arguments are touched, so a trace that is switched off costs no formatting.
  if (!tts_kx_log_Accepts(log, level) || tts_kx_log_GetLogLevel(log) < level) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &tts_kx_modInfoTokenTn, level, 0, format, args);
  va_end(args);
}

void tokentn_loc_Public(const TokenTnObject *o, TAMR_U32 id, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(o->rsrc->pLog, &tts_kx_modInfoTokenTn, id, format, args);
  va_end(args);
}

// Tells whether a token of `type` may start a rule with this trigger class. NOTDEFINED accepts
// every type, while types other than letters, digits and punctuation pass under no other trigger.
// ALPHANUM, for instance, gives 1 for TOKEN_DIGIT and 0 for TOKEN_PUNCT.
TAMR_U32 tts_kx_filteredTriggerType(TAMR_U32 trigger, TAMR_U32 type) {
  switch (trigger) {
    case KX_TRIGGER_NOTDEFINED:
      return 1;
    case KX_TRIGGER_PUNCT:
      return type == TOKEN_PUNCT;
    case KX_TRIGGER_DIGIT:
      return type == TOKEN_DIGIT;
    case KX_TRIGGER_ALPHA:
      return type == TOKEN_ALPHA;
    case KX_TRIGGER_ALPHANUM:
      return type == TOKEN_ALPHA || type == TOKEN_DIGIT;
    case KX_TRIGGER_ALPHAORPUNCT:
      return type == TOKEN_ALPHA || type == TOKEN_PUNCT;
    case KX_TRIGGER_DIGITORPUNCT:
      return type == TOKEN_DIGIT || type == TOKEN_PUNCT;
    default:
      return 0;
  }
}

// ---- StrRes ----

TAMR_ERROR tts_kx_initStrRes(TokenTnObject *o, StrRes *s) {
  // At least one byte, because the empty string still needs its terminator.
  const TAMR_U16 size = o->initialStringSize != 0 ? o->initialStringSize : 1;
  s->text = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), size));
  if (s->text == nullptr) {
    *s = StrRes{};
    return hlp_NoMemory(o);
  }
  s->text[0] = 0;
  s->capacity = s->initialSize = size;
  s->length = 0;
  return 0;
}

TAMR_ERROR tts_kx_resetStrRes(TokenTnObject *o, StrRes *s) {
  // A buffer that has grown is cut back to its first size, so one long text does not hold memory
  // for the rest of the sentence. If that fails, the string keeps its old text and capacity.
  if (s->text != nullptr && s->capacity > s->initialSize) {
    char *smaller = static_cast<char *>(tts_kx_heap_Realloc(hlp_Heap(o), s->text, s->initialSize));
    if (smaller == nullptr) return hlp_NoMemory(o);
    s->text = smaller;
    s->capacity = s->initialSize;
  }
  if (s->text != nullptr) s->text[0] = 0;
  s->length = 0;
  return 0;
}

TAMR_ERROR tts_kx_growStrRes(TokenTnObject *o, StrRes *s, TAMR_U32 more) {
  // The extra 1 is the terminator, which `length` does not count. The sum is 64-bit so that a
  // large `more` cannot wrap around and look small.
  const uint64_t need = (uint64_t)s->length + more + 1;
  if (need <= s->capacity) return 0;
  // Grows from the capacity, not from the length, which leaves some slack for later appends. With
  // length 20, capacity 32 and 15 more bytes, 36 are needed and the new capacity is 48.
  const uint64_t grown = (uint64_t)s->capacity + more + 1;
  // Positions into these strings are 16-bit.
  if (grown > 0xFFFF) return hlp_NoMemory(o);
  char *bigger = static_cast<char *>(tts_kx_heap_Realloc(hlp_Heap(o), s->text, (size_t)grown));
  if (bigger == nullptr) return hlp_NoMemory(o);
  s->text = bigger;
  s->capacity = (TAMR_U16)grown;
  return 0;
}

void tts_kx_clearStrRes(TokenTnObject *o, StrRes *s) {
  // The members are cleared as well, so clearing twice, or clearing a buffer that was never set
  // up, finds no text to release.
  tts_kx_heap_Free(hlp_Heap(o), s->text);
  *s = StrRes{};
}

namespace {
// With `withNul` the NUL counts towards the length, so several strings can lie one after another
// in one buffer. Appending "ab" this way to an empty buffer gives length 3, with an uncounted
// terminator behind it. `bytes` must not point into the buffer of `s`, which may move when it
// grows.
TAMR_ERROR hlp_Append(TokenTnObject *o, StrRes *s, const char *bytes, TAMR_U32 n, bool withNul) {
  const TAMR_U32 total = n + (withNul ? 1 : 0);
  if (total == 0) return 0;
  TAMR_ERROR e = tts_kx_growStrRes(o, s, total);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(s->text + s->length, bytes, n);
  s->length = (TAMR_U16)(s->length + n);
  if (withNul) s->text[s->length++] = 0;
  s->text[s->length] = 0;
  return 0;
}
}  // namespace

TAMR_ERROR tts_kx_add2StringV2(TokenTnObject *o, StrRes *s, const char *text) {
  if (text == nullptr) return 0;
  return hlp_Append(o, s, text, (TAMR_U32)tts_kx_cstdlib_strlen(text), false);
}

// Goes by the stored length, not by strlen, so NULs kept between strings by tts_kx_add2StringV5
// are copied too.
TAMR_ERROR tts_kx_add2StringV3(TokenTnObject *o, StrRes *s, const StrRes *other) {
  if (other == nullptr || other->text == nullptr) return 0;
  return hlp_Append(o, s, other->text, other->length, false);
}

// Appends the sentence bytes from `from` up to but not including `to`. An empty, reversed or
// overlong range adds nothing and still counts as success.
TAMR_ERROR tts_kx_add2StringV4(TokenTnObject *o, StrRes *s, TAMR_U16 from, TAMR_U16 to) {
  if (o->sentence == nullptr || from >= to || to > o->sentenceLength) return 0;
  return hlp_Append(o, s, o->sentence + from, (TAMR_U32)(to - from), false);
}

// Stores the string together with its NUL as a separate item. Empty strings are skipped, so they
// leave no item behind and cannot be counted on to hold a place.
TAMR_ERROR tts_kx_add2StringV5(TokenTnObject *o, StrRes *s, const char *text) {
  if (text == nullptr || text[0] == 0) return 0;
  return hlp_Append(o, s, text, (TAMR_U32)tts_kx_cstdlib_strlen(text), true);
}

TAMR_ERROR tts_kx_tokentn_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_TOKENTN_ERR_INVALID_ARG,
                               KX_TOKENTN_ERR_NOT_SUPPORTED);
}
