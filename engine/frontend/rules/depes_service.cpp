// The rewrite-grammar service object: choice of the language and voice
// grammar files by composed data names, loading of both grammars, the
// shared layer and marker buffers, and the IFeDepes operations.
#include "frontend/rules/depes.h"

#include "frontend/rules/depes_grammar.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "platform/utf8.h"

// Runs grammar modules over a set of text layers, using up to two grammars: one for the language
// and one for the voice. Opening an object finds the data files by composed names, creates a
// record for each file found, loads a section into the records and allocates one set of layer and
// marker buffers. The service owns those buffers and the records only borrow the pointers, so they
// are entered again whenever the buffers move. A caller sets layer 0 first, then other layers and
// markers, runs modules by name, and reads the layers back. Closing or reopening undoes the steps
// in reverse: buffers, records, then files.
const ModInfo tts_kx_modInfoFeDepes = {"FE_DEPES", "5.0", KX_MOD_FE_DEPES};

namespace {

// Section loaded on open and reopen; later InitModule calls name their own.
constexpr const char *kSection = "fe_depes";
constexpr size_t kNameSize = 256;

// One per engine instance, shared by its components through the registry.
struct DepesService {
  // Borrowed: it outlives the service, which takes its heap, log, broker and parameters from here.
  RsrcRecord *rsrc;
  bool haveDct;  // "FE_DCTLKP" is held
  KX_HSAFE hDct;
  const IFeDctLkp *dct;
  // Null means that no file was found for that grammar; one of the two is enough to work with.
  KxBrkData *langData, *voiceData;
  TAMR_U32 langPayload, voicePayload;
  DepesGrammar *langGrammar, *voiceGrammar;
  // One buffer per layer in each array, owned here; the grammar records hold copies of these
  // pointers.
  char **utf8Layers;
  TAMR_U32 **utf32Layers;
  uint8_t *markers;
  TAMR_S16 layerCount;
  // Elements in each buffer: bytes in utf8Layers and markers, 32-bit units in utf32Layers. The
  // records keep a pointer to this field.
  TAMR_U16 capacity;
  // Length of the text in characters, not bytes, shared by the layers and the markers.
  TAMR_S16 textLen;
  TAMR_U32 insMrk1, insMrk2;
};

// Callers turn a null result into an invalid-handle error, except ExistModule, which answers 0.
DepesService *hlp_Get(KX_HSAFE h) {
  if (tts_kx_safeh_HandleCheck(h, KX_DEPES_CHECK, 1) != 0) return nullptr;
  return (DepesService *)h.pHandleData;
}

void hlp_Trace(DepesService *s, const char *what) {
  tts_kx_log_OutText(s->rsrc->pLog, &tts_kx_modInfoFeDepes, 4, 0, "%s", what);
}

void hlp_Public(DepesService *s, TAMR_U32 id) { tts_kx_log_OutPublic(s->rsrc->pLog, &tts_kx_modInfoFeDepes, id, nullptr); }

void hlp_Reset(DepesService *s) {
  // The capacity must be set before hlp_Open, because hlp_InitModule sizes its buffers by it, and
  // may only be reset once the old buffers are gone.
  s->capacity = KX_DEPES_INITIAL_CAPACITY;
  s->textLen = 0;
  s->insMrk1 = s->insMrk2 = 0;
}

// Opens the first candidate that has data: item names joined from parts,
// composed into a data name (a candidate that cannot be composed is
// skipped). A bad header ends the search with its code.
TAMR_ERROR hlp_TryOpen(DepesService *s, const char *const *parts, int n, const char *lang, const char *voice,
                       const char *model, KxBrkData **data, TAMR_U32 *payload) {
  // An earlier candidate has already won. This lets callers chain their attempts without testing
  // the result in between.
  if (*data != nullptr) return 0;
  char item[kNameSize], name[kNameSize];
  item[0] = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0) tts_kx_auxil_strlcat(item, "/", sizeof(item));
    // An item name that does not fit counts as a candidate that cannot be composed: no error, and
    // the search goes on.
    if (tts_kx_auxil_strlcat(item, parts[i], sizeof(item)) >= sizeof(item)) return 0;
  }
  if (tts_kx_brokeraux_ComposeBrokerString(s->rsrc, item, KX_BRKAUX_EXTRA_CONFIG, 1, lang, voice, model, name,
                                           sizeof(name)) != 0)
    return 0;
  return hlp_OpenData(s->rsrc->pBroker, s->rsrc->pLog, name, data, payload);
}

TAMR_ERROR hlp_OpenGrammarData(DepesService *s) {
  KxParamc *pc = s->rsrc->pParamc;
  const char *lang = nullptr, *voice = nullptr, *cfg = nullptr, *model = nullptr;
  // The language code and the voice are required, while the configuration and the voice model are
  // optional and become null when they cannot be read.
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(pc, "langcode", &lang);
  if (e != 0) return e;
  if (tts_kx_paramc_ParamGetStr(pc, "fecfg", &cfg) != 0) cfg = nullptr;
  e = tts_kx_paramc_ParamGetStr(pc, "voice", &voice);
  if (e != 0) return e;
  if (tts_kx_paramc_ParamGetStr(pc, "voicemodel", &model) != 0) model = nullptr;

  const char *langCfg[] = {"depes", lang, cfg};
  // The most specific name goes first: with language "enu" and configuration "x" the items are
  // "depes/enu/x" and then "depes/enu".
  if (cfg != nullptr) e = hlp_TryOpen(s, langCfg, 3, lang, nullptr, nullptr, &s->langData, &s->langPayload);
  if (e == 0) e = hlp_TryOpen(s, langCfg, 2, lang, nullptr, nullptr, &s->langData, &s->langPayload);
  if (e != 0) return e;

  const char *voiceCfg[] = {"depes", lang, voice, cfg};
  // Same idea with the voice added: the name with the configuration, then the plain name with the
  // model, then the plain name without it. The count of 3 keeps a null cfg from being read.
  if (cfg != nullptr) e = hlp_TryOpen(s, voiceCfg, 4, lang, voice, nullptr, &s->voiceData, &s->voicePayload);
  if (e == 0 && model != nullptr) e = hlp_TryOpen(s, voiceCfg, 3, lang, voice, model, &s->voiceData, &s->voicePayload);
  if (e == 0) e = hlp_TryOpen(s, voiceCfg, 3, lang, voice, nullptr, &s->voiceData, &s->voicePayload);
  return e;
}

TAMR_ERROR hlp_CreateRecords(DepesService *s) {
  // Only the lack of both files is an error; a language without voice rules, or the reverse, is
  // accepted.
  if (s->langData == nullptr && s->voiceData == nullptr) {
    hlp_Public(s, KX_DEPES_MSG_NO_DATA);
    return KX_DEPES_ERR_NO_DATA;
  }
  KxHeap *heap = s->rsrc->pHeap;
  DepesGrammar **slots[2] = {&s->langGrammar, &s->voiceGrammar};
  KxBrkData *data[2] = {s->langData, s->voiceData};
  for (int i = 0; i < 2; ++i) {
    if (data[i] == nullptr) continue;
    DepesGrammar *g = tts_kx_heap_New<DepesGrammar>(heap);
    if (g == nullptr) {
      hlp_Public(s, KX_DEPES_MSG_NO_MEMORY);
      // A record made in an earlier round stays in its slot, where hlp_DropGrammars finds and
      // frees it.
      return KX_DEPES_ERR_NO_MEMORY;
    }
    g->heap = heap;
    g->rsrc = s->rsrc;
    // The records copy the dictionary handle and interface, so both must be in the service before
    // hlp_Open runs.
    g->hDct = s->hDct;
    g->dct = s->dct;
    *slots[i] = g;
  }
  return 0;
}

// Undoes hlp_InitModule, also when that stopped halfway. Files and records stay open, so another
// section can be loaded afterwards.
void hlp_ExitModule(DepesService *s) {
  KxHeap *heap = s->rsrc->pHeap;
  // The buffers go before the arrays that hold their pointers, and layerCount is cleared only
  // after this loop has used it.
  for (TAMR_S16 l = 0; l < s->layerCount; ++l) {
    if (s->utf8Layers != nullptr) tts_kx_heap_Free(heap, s->utf8Layers[l]);
    if (s->utf32Layers != nullptr) tts_kx_heap_Free(heap, s->utf32Layers[l]);
  }
  tts_kx_heap_Free(heap, s->utf8Layers);
  tts_kx_heap_Free(heap, s->utf32Layers);
  tts_kx_heap_Free(heap, s->markers);
  s->utf8Layers = nullptr;
  s->utf32Layers = nullptr;
  s->markers = nullptr;
  s->layerCount = 0;
  hlp_ExitData(s->rsrc, s->langData, s->langGrammar);
  hlp_ExitData(s->rsrc, s->voiceData, s->voiceGrammar);
}

// Frees both records and closes both files.
void hlp_DropGrammars(DepesService *s) {
  // This must come first, since it hands the records and the open files to hlp_ExitData.
  hlp_ExitModule(s);
  KxHeap *heap = s->rsrc->pHeap;
  tts_kx_heap_Free(heap, s->langGrammar);
  tts_kx_heap_Free(heap, s->voiceGrammar);
  s->langGrammar = s->voiceGrammar = nullptr;
  if (s->langData != nullptr) tts_kx_brk_DataClose(s->rsrc->pBroker, s->langData);
  if (s->voiceData != nullptr) tts_kx_brk_DataClose(s->rsrc->pBroker, s->voiceData);
  // hlp_TryOpen skips its search while a data pointer is set, so a reopen depends on these being
  // null.
  s->langData = s->voiceData = nullptr;
  s->langPayload = s->voicePayload = 0;
}

// Enters the service's buffers into a loaded record.
void hlp_Share(DepesService *s, DepesGrammar *g) {
  // Without a layer array of its own, the record has not been loaded and has nowhere to take the
  // pointers.
  if (g == nullptr || g->utf8Layers == nullptr) return;
  // The service's count fits the record's array because hlp_InitModule refuses grammars whose
  // layer counts differ.
  for (TAMR_S16 l = 0; l < s->layerCount; ++l) {
    g->utf8Layers[l] = s->utf8Layers[l];
    g->utf32Layers[l] = s->utf32Layers[l];
  }
  g->markers = s->markers;
}

TAMR_ERROR hlp_InitModule(DepesService *s, const char *section, TAMR_U16 *layerCount) {
  *layerCount = 0;
  // Loading over an earlier section releases that one first, or its buffers would be lost when the
  // fields are overwritten.
  if (s->utf8Layers != nullptr || s->layerCount != 0) hlp_ExitModule(s);
  TAMR_S16 layers = 0;
  TAMR_ERROR e = 0;
  KxBrkData *data[2] = {s->langData, s->voiceData};
  DepesGrammar *recs[2] = {s->langGrammar, s->voiceGrammar};
  TAMR_U32 payload[2] = {s->langPayload, s->voicePayload};
  for (int i = 0; i < 2 && e == 0; ++i) {
    if (data[i] == nullptr) continue;
    if (recs[i] == nullptr) {
      e = KX_DEPES_ERR_INVALID_ARG;
      break;
    }
    e = hlp_InitData(s->rsrc, section, data[i], payload[i], recs[i]);
    if (e != 0) break;
    // The first grammar loaded sets the layer count and the second must match it, because both
    // work on the same buffers. Counts of 4 and 4 pass; 4 and 3 end in a bad-data error.
    if (layers == 0) {
      layers = recs[i]->layerCount;
    } else if (layers != recs[i]->layerCount) {
      hlp_Public(s, KX_DEPES_MSG_LAYER_MISMATCH);
      e = KX_DEPES_ERR_BAD_DATA;
    }
    // A pointer rather than a value, so the record sees a later growth of the buffers at once.
    recs[i]->layerCapacity = &s->capacity;
  }
  if (e == 0 && layers == 0) e = KX_DEPES_ERR_NO_DATA;
  KxHeap *heap = s->rsrc->pHeap;
  if (e == 0) {
    s->utf8Layers = tts_kx_heap_New<char *>(heap, (size_t)layers);
    s->utf32Layers = tts_kx_heap_New<TAMR_U32 *>(heap, (size_t)layers);
    if (s->utf8Layers == nullptr || s->utf32Layers == nullptr) e = KX_DEPES_ERR_NO_MEMORY;
  }
  if (e == 0) {
    // Set only once both arrays exist, because hlp_ExitModule walks this many slots if a later
    // step fails.
    s->layerCount = layers;
    const size_t cap = s->capacity;
    for (TAMR_S16 l = 0; l < layers && e == 0; ++l) {
      char *u8 = (char *)tts_kx_heap_Alloc(heap, cap);
      TAMR_U32 *u32 = (TAMR_U32 *)tts_kx_heap_Alloc(heap, cap * sizeof(TAMR_U32));
      // Both pointers are stored before the null test, so if just one allocation worked,
      // hlp_ExitModule still frees it.
      s->utf8Layers[l] = u8;
      s->utf32Layers[l] = u32;
      if (u8 == nullptr || u32 == nullptr) {
        e = KX_DEPES_ERR_NO_MEMORY;
        break;
      }
      tts_kx_cstdlib_memset(u8, ' ', cap);
      // memset fills single bytes and would give 0x20202020 in each unit, hence the loop.
      for (size_t i = 0; i < cap; ++i) u32[i] = ' ';
    }
    if (e == 0) {
      s->markers = tts_kx_heap_New<uint8_t>(heap, cap);
      if (s->markers == nullptr) e = KX_DEPES_ERR_NO_MEMORY;
    }
  }
  if (e != 0) {
    if (e == KX_DEPES_ERR_NO_MEMORY) hlp_Public(s, KX_DEPES_MSG_NO_MEMORY);
    hlp_ExitModule(s);
    return e;
  }
  // Sharing waits until everything has succeeded, so the records never receive buffers from a
  // failed load.
  hlp_Share(s, s->langGrammar);
  hlp_Share(s, s->voiceGrammar);
  *layerCount = (TAMR_U16)layers;
  return 0;
}

// Bytes of the first `chars` characters of a layer buffer.
TAMR_U32 hlp_LayerBytes(const char *text, TAMR_U32 capacity, TAMR_S32 chars) {
  TAMR_U32 bytes = 0;
  // Steps from lead byte to lead byte: for "aé" and 2 characters it adds 1 and 2, giving 3 bytes.
  for (TAMR_S32 c = 0; c < chars && bytes < capacity; ++c) bytes += UTF8_BYTES[(unsigned char)text[bytes]];
  // The last character may claim bytes past the end of the buffer, so the sum is cut to the
  // capacity.
  return bytes > capacity ? capacity : bytes;
}

// Enlarges every buffer to `size` elements and blanks the added part. The size must exceed the
// present capacity, since the unsigned difference size - old is used as a length.
TAMR_ERROR hlp_Grow(DepesService *s, TAMR_U32 size) {
  KxHeap *heap = s->rsrc->pHeap;
  const TAMR_U32 old = s->capacity;
  for (TAMR_S16 l = 0; l < s->layerCount; ++l) {
    char *u8 = (char *)tts_kx_heap_Realloc(heap, s->utf8Layers[l], size);
    if (u8 == nullptr) return KX_DEPES_ERR_NO_MEMORY;
    // Stored at once, because the old address may no longer be valid after a successful
    // reallocation, even if a later one fails.
    s->utf8Layers[l] = u8;
    tts_kx_cstdlib_memset(u8 + old, ' ', size - old);
    TAMR_U32 *u32 = (TAMR_U32 *)tts_kx_heap_Realloc(heap, s->utf32Layers[l], (size_t)size * sizeof(TAMR_U32));
    if (u32 == nullptr) return KX_DEPES_ERR_NO_MEMORY;
    s->utf32Layers[l] = u32;
    for (TAMR_U32 i = old; i < size; ++i) u32[i] = ' ';
  }
  uint8_t *m = (uint8_t *)tts_kx_heap_Realloc(heap, s->markers, size);
  if (m == nullptr) return KX_DEPES_ERR_NO_MEMORY;
  s->markers = m;
  tts_kx_cstdlib_memset(m + old, 0, size - old);
  // Updated last: after a failure the old value still holds for every buffer, whether it has grown
  // or not.
  s->capacity = (TAMR_U16)size;
  return 0;
}

// Stores a text in one layer and adjusts the common length. An undefined layer or null text is
// only logged, with the layer counted from 1, and reported as success.
TAMR_ERROR hlp_SetLayer(DepesService *s, TAMR_U16 layer, const char *text, TAMR_U32 byteLength) {
  if (layer >= (TAMR_U32)s->layerCount || text == nullptr) {
    tts_kx_log_OutText(s->rsrc->pLog, &tts_kx_modInfoFeDepes, 5, 0, "Layer %d not defined in depes grammar",
                       (int)layer + 1);
    return 0;
  }
  const TAMR_U32 n = byteLength < KX_DEPES_MAX_TEXT_BYTES ? byteLength : KX_DEPES_MAX_TEXT_BYTES;
  // Keeps buffers at three times the bytes stored, so 100 bytes need a capacity of 300. Buffers
  // are never made smaller here.
  if (s->capacity < 3 * n) {
    TAMR_ERROR e = hlp_Grow(s, 3 * n);
    // Buffers moved even when a later one failed: the records follow them.
    hlp_Share(s, s->langGrammar);
    hlp_Share(s, s->voiceGrammar);
    if (e != 0) {
      hlp_Public(s, KX_DEPES_MSG_NO_MEMORY);
      return e;
    }
  }
  char *buf = s->utf8Layers[layer];
  tts_kx_cstdlib_memcpy(buf, text, n);
  // Blanks the rest so that no tail of a longer, earlier text remains.
  tts_kx_cstdlib_memset(buf + n, ' ', s->capacity - n);
  TAMR_S16 chars = 0;
  // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts
  // once.
  for (TAMR_U32 i = 0; i < n; ++i)
    if (((unsigned char)text[i] & 0xC0) != 0x80) ++chars;
  // Layer 0 starts a new text: it blanks the other layers and restarts the length, so it has to be
  // set before them. Other layers can only raise the length: after 5 characters in layer 0, a
  // layer of 8 makes it 8, and a following one of 3 leaves it at 8.
  if (layer == 0) {
    for (TAMR_S16 l = 1; l < s->layerCount; ++l) tts_kx_cstdlib_memset(s->utf8Layers[l], ' ', s->capacity);
    s->textLen = chars;
  } else if (chars > s->textLen) {
    s->textLen = chars;
  }
  return 0;
}

// Stops at the first failing step and leaves what was done in the service; ObjOpen then closes the
// object, while ObjReopen returns with it still in place.
TAMR_ERROR hlp_Open(DepesService *s) {
  TAMR_ERROR e = hlp_OpenGrammarData(s);
  if (e == 0) e = hlp_CreateRecords(s);
  TAMR_U16 layers = 0;
  if (e == 0) e = hlp_InitModule(s, kSection, &layers);
  return e;
}

// The entries are matched to the fields of IFeDepes by position, so their order must follow that
// type.
const IFeDepes depes_loc_interface = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_depes_ObjOpen,
    tts_kx_fe_depes_ObjClose,
    tts_kx_fe_depes_ObjReopen,
    tts_kx_fe_depes_InitModule,
    tts_kx_fe_depes_ExitModule,
    tts_kx_fe_depes_ExistModule,
    tts_kx_fe_depes_ExecModule,
    tts_kx_fe_depes_SetMarker,
    tts_kx_fe_depes_GetMarker,
    tts_kx_fe_depes_SetcbInsMrk,
    tts_kx_fe_depes_GetcbInsMrk,
    tts_kx_fe_depes_SetLayerUtf8,
    tts_kx_fe_depes_GetLayerUtf8,
    tts_kx_fe_depes_SetLayerExUtf8,
    tts_kx_fe_depes_GetNrLayers,
};

}  // namespace

TAMR_ERROR tts_kx_fe_depes_GetInterface(TAMR_U32 version, const void **table) {
  // Only the low byte of the version is compared: 0 and 1 are accepted, 2 is refused, and the
  // higher bits are ignored.
  if ((version & 0xFF) > 1) return KX_DEPES_ERR_NOT_SUPPORTED;
  if (table == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  *table = &depes_loc_interface;
  return 0;
}

TAMR_ERROR tts_kx_fe_depes_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rsrc = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &rsrc) != 0 || rsrc == &tts_kx_g_NullResource)
    return KX_DEPES_ERR_INVALID_ARG;
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFeDepes, 4, 0, "Entering fe_depes_ObjOpen");
  KxObjcEntry *entry = nullptr;
  // Takes a reference on the dictionary object that must be given back: below if the allocation
  // fails, otherwise in ObjClose.
  TAMR_ERROR e = tts_kx_objc_GetObject(rsrc->pObjc, KX_DEPES_DCTLKP_NAME, &entry);
  if (e != 0) return e;
  DepesService *s = tts_kx_heap_New<DepesService>(rsrc->pHeap);
  if (s == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFeDepes, KX_DEPES_MSG_NO_MEMORY, nullptr);
    tts_kx_objc_ReleaseObject(rsrc->pObjc, KX_DEPES_DCTLKP_NAME);
    return KX_DEPES_ERR_NO_MEMORY;
  }
  s->rsrc = rsrc;
  s->haveDct = true;
  s->hDct = entry->object.hObject;
  s->dct = (const IFeDctLkp *)entry->object.pInterface;
  hlp_Reset(s);
  KX_HSAFE h{s, KX_DEPES_CHECK};
  *phObj = h;
  e = hlp_Open(s);
  if (e != 0) {
    // Closing also returns the dictionary and frees the partly built service, so the caller must
    // get a null handle instead.
    tts_kx_fe_depes_ObjClose(h);
    *phObj = tts_kx_safeh_GetNullHandle();
  }
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFeDepes, 4, 0, "Leaving fe_depes_ObjOpen");
  return e;
}

TAMR_ERROR tts_kx_fe_depes_ObjClose(KX_HSAFE hObj) {
  // Closing a null handle succeeds, while a non-null handle that fails the check is an error.
  if (hObj.pHandleData == nullptr) return 0;
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  hlp_Trace(s, "Entering fe_depes_ObjClose");
  // Kept aside because the service is already freed when the last message is logged.
  RsrcRecord *rsrc = s->rsrc;
  if (s->haveDct) tts_kx_objc_ReleaseObject(rsrc->pObjc, KX_DEPES_DCTLKP_NAME);
  hlp_DropGrammars(s);
  tts_kx_heap_Free(rsrc->pHeap, s);
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFeDepes, 4, 0, "Leaving fe_depes_ObjClose");
  return 0;
}

TAMR_ERROR tts_kx_fe_depes_ObjReopen(KX_HSAFE hObj) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  hlp_Trace(s, "Entering fe_depes_ObjReopen");
  // Reads parameters and files afresh, for example after a change of voice, while the dictionary
  // reference is kept. If this fails the handle remains valid and still has to be closed.
  hlp_DropGrammars(s);
  hlp_Reset(s);
  TAMR_ERROR e = hlp_Open(s);
  if (e != 0) return e;
  hlp_Trace(s, "Leaving fe_depes_ObjReopen");
  return 0;
}

// Replaces the loaded section in both grammars; on a load failure *layerCount is 0 and no buffers
// remain.
TAMR_ERROR tts_kx_fe_depes_InitModule(KX_HSAFE hObj, const char *section, TAMR_U16 *layerCount) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (section == nullptr || layerCount == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  hlp_Trace(s, "Entering fe_depes_InitModule");
  TAMR_ERROR e = hlp_InitModule(s, section, layerCount);
  hlp_Trace(s, "Leaving fe_depes_InitModule");
  return e;
}

TAMR_ERROR tts_kx_fe_depes_ExitModule(KX_HSAFE hObj) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  hlp_Trace(s, "Entering fe_depes_ExitModule");
  hlp_ExitModule(s);
  hlp_Trace(s, "Leaving fe_depes_ExitModule");
  return 0;
}

// Tells where ExecModule would look first: 1 for the voice grammar, 2 for the language grammar, 0
// for neither or for a bad argument.
TAMR_S32 tts_kx_fe_depes_ExistModule(KX_HSAFE hObj, const char *module) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr || module == nullptr) return 0;
  tts_kx_log_OutText(s->rsrc->pLog, &tts_kx_modInfoFeDepes, 4, 0, "Entering fe_depes_ExistModule for %s", module);
  const uint8_t *grams = nullptr;
  TAMR_U32 n = 0;
  TAMR_S32 found = 0;
  if (depes_loc_FindModule(s->voiceGrammar, module, &grams, &n))
    found = 1;
  else if (depes_loc_FindModule(s->langGrammar, module, &grams, &n))
    found = 2;
  else
    hlp_Trace(s, "Module sequence not found");
  hlp_Trace(s, "Leaving fe_depes_ExistModule");
  return found;
}

TAMR_ERROR tts_kx_fe_depes_ExecModule(KX_HSAFE hObj, const char *module) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (module == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  tts_kx_log_OutText(s->rsrc->pLog, &tts_kx_modInfoFeDepes, 4, 0, "Entering fe_depes_ExecModule for %s", module);
  // This result stands when no grammar is present or no section is loaded, since neither run below
  // then takes place.
  TAMR_ERROR e = KX_DEPES_ERR_NOT_FOUND;
  // The length is passed by address, so a run can change it for the layers and markers as a whole.
  if (s->voiceGrammar != nullptr && s->layerCount > 0) e = depes_loc_RunModule(s->voiceGrammar, module, &s->textLen);
  // The language grammar is a fallback only for a module the voice grammar does not have (cause
  // 4). A voice module that was found but failed is not tried again there.
  if ((s->voiceGrammar == nullptr || tts_kx_err_Cause(e) == 4) && s->langGrammar != nullptr && s->layerCount > 0)
    e = depes_loc_RunModule(s->langGrammar, module, &s->textLen);
  if (e != 0) {
    if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY)
      hlp_Public(s, KX_DEPES_MSG_NO_MEMORY);
    else if (tts_kx_err_Cause(e) == 4)
      hlp_Trace(s, "Module sequence not found");
    else
      hlp_Public(s, KX_DEPES_MSG_MODULE_FAILED);
  }
  hlp_Trace(s, "Leaving fe_depes_ExecModule");
  return e;
}

TAMR_ERROR tts_kx_fe_depes_SetMarker(KX_HSAFE hObj, const uint8_t *bytes, TAMR_U32 length) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  const TAMR_U32 n = length < KX_DEPES_MAX_TEXT_BYTES ? length : KX_DEPES_MAX_TEXT_BYTES;
  // There may be no more marker bytes than characters in the text, so the layers must be set
  // first. With a length of 5, 5 bytes pass.
  if (bytes == nullptr || s->markers == nullptr || n > (TAMR_U32)s->textLen) {
    hlp_Public(s, KX_DEPES_MSG_INVALID_ARG);
    return KX_DEPES_ERR_INVALID_ARG;
  }
  tts_kx_cstdlib_memcpy(s->markers, bytes, n);
  // Clears markers left from an earlier, longer set.
  tts_kx_cstdlib_memset(s->markers + n, 0, s->capacity - n);
  return 0;
}

// Gives out the service's own buffer, which a later SetLayer may move and ExitModule frees. The
// length is in characters.
TAMR_ERROR tts_kx_fe_depes_GetMarker(KX_HSAFE hObj, uint8_t **buffer, TAMR_S16 *length) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (buffer == nullptr || length == nullptr) {
    hlp_Public(s, KX_DEPES_MSG_INVALID_ARG);
    return KX_DEPES_ERR_INVALID_ARG;
  }
  *buffer = s->markers;
  *length = s->textLen;
  return 0;
}

// Selector 1 picks the first value and any other number the second. Both go back to 0 on a reopen.
TAMR_ERROR tts_kx_fe_depes_SetcbInsMrk(KX_HSAFE hObj, TAMR_U32 value, TAMR_U32 selector) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  (selector == 1 ? s->insMrk1 : s->insMrk2) = value;
  return 0;
}

TAMR_ERROR tts_kx_fe_depes_GetcbInsMrk(KX_HSAFE hObj, TAMR_U32 *value, TAMR_U32 selector) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (value == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  *value = selector == 1 ? s->insMrk1 : s->insMrk2;
  return 0;
}

TAMR_ERROR tts_kx_fe_depes_SetLayerUtf8(KX_HSAFE hObj, TAMR_U16 layer, const char *text, TAMR_U32 byteLength) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  hlp_Trace(s, "Entering fe_depes_SetLayer");
  // The strict form: it refuses here what SetLayerExUtf8 lets through as a logged no-op.
  if (text == nullptr || layer >= (TAMR_U32)s->layerCount) {
    hlp_Public(s, KX_DEPES_MSG_INVALID_ARG);
    return KX_DEPES_ERR_INVALID_ARG;
  }
  TAMR_ERROR e = hlp_SetLayer(s, layer, text, byteLength);
  hlp_Trace(s, "Leaving fe_depes_SetLayer");
  return e;
}

// Returns a pointer into the service's buffer, not a copy, with a length in bytes worked out from
// the common character count. A layer of 3 characters in a text of 8 therefore comes with 5
// padding spaces.
TAMR_ERROR tts_kx_fe_depes_GetLayerUtf8(KX_HSAFE hObj, TAMR_U16 layer, char **text, TAMR_S16 *byteLength) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (text == nullptr || byteLength == nullptr || layer >= (TAMR_U32)s->layerCount) {
    hlp_Public(s, KX_DEPES_MSG_INVALID_ARG);
    return KX_DEPES_ERR_INVALID_ARG;
  }
  *text = s->utf8Layers[layer];
  *byteLength = (TAMR_S16)hlp_LayerBytes(*text, s->capacity, s->textLen);
  return 0;
}

TAMR_ERROR tts_kx_fe_depes_SetLayerExUtf8(KX_HSAFE hObj, TAMR_U16 layer, const char *text, TAMR_U32 byteLength) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  hlp_Trace(s, "Entering fe_depes_SetLayerEx");
  TAMR_ERROR e = hlp_SetLayer(s, layer, text, byteLength);
  hlp_Trace(s, "Leaving fe_depes_SetLayerEx");
  return e;
}

// Gives 0 while no section is loaded.
TAMR_ERROR tts_kx_fe_depes_GetNrLayers(KX_HSAFE hObj, TAMR_S16 *count) {
  DepesService *s = hlp_Get(hObj);
  if (s == nullptr) return KX_DEPES_ERR_INVALID_HANDLE;
  if (count == nullptr) return KX_DEPES_ERR_INVALID_ARG;
  *count = s->layerCount;
  return 0;
}
