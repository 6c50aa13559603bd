// PHMP phoneme-map files of the phoneme-map service: which files a load
// reads, how their chunks fill the service object, and the cache of maps
// of other languages.
//
// A PHMP file is a RIFF-family form "PHMP" (version at most 6.3.2) whose
// first-level chunks are read in file order:
//
//   LINF, VINF            information pairs: NUL-terminated key and value
//                         strings up to the chunk end, each at most 255 bytes;
//                         keys compared without regard to case.
//                         "version": the language-map version (the voice-map
//                         version in the IPA file); in VINF only, "language"
//                         names the voice-map language of the chunks that
//                         follow and "version" also gives the voice-map version
//   LANG LEXA SLAN SLEX   8-bit string maps: language map and samples, second
//                         language map and samples (a later chunk replaces)
//   VOIC VEXA SVOI SVEX   8-bit string maps of the current voice-map language
//                         (VOIC without one: "langcode"); the first map of a
//                         language wins
//   "IPA " SAPI           16-bit string maps: IPA or SAPI5 text -> W&Z+
//   anything else         skipped
//
// String maps are the STMC/STMF/STMR chunks of platform/strmap.h.
//
// Files of a load, composed as extra-configuration data with prefixes:
//   a  "phonmap/<langcode>/<voice>" with the voice model   tried first
//   b  "phonmap_ipa/<langcode>"                             always tried
//   c  "phonmap/<langcode>/<voice>" without a model        only when a did not open
// Without a broker each name is a file name: '/' becomes '_', ".dat" follows.
#include <initializer_list>

#include "frontend/pronunciation/notation/phonmap_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"

using namespace phonmap_loc;

namespace {

constexpr TAMR_U32 PHMP_VERSION = 0x00020306;  // 6.3.2

bool hlp_NoMemory(TAMR_ERROR e) { return tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY; }

void hlp_Keep(TAMR_ERROR e, TAMR_ERROR *first) {
  if (e != 0 && *first == 0) *first = e;
}

const char *hlp_Param(const PhonmapObject *o, const char *name) {
  const char *v = nullptr;
  if (o->rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, name, &v) != 0) return nullptr;
  return v;
}

// `a` + `b` + `c` into `out` of `size` bytes; false when it does not fit.
bool hlp_Join(char *out, size_t size, const char *a, const char *b, const char *c = "") {
  tts_kx_auxil_strlcpy(out, a, size);
  tts_kx_auxil_strlcat(out, b, size);
  return tts_kx_auxil_strlcat(out, c, size) < size;
}

TAMR_ERROR hlp_Compose(PhonmapObject *o, const char *base, TAMR_U16 kind, const char *language, const char *voice,
                       const char *model, char *out) {
  TAMR_ERROR e = tts_kx_brokeraux_ComposeBrokerString(o->rsrc, base, kind, 1, language, voice, model, out, NAME_SIZE);
  if (e != 0 && !tts_kx_err_Failed(e)) e = KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
  return e;
}

// Opens a PHMP file of a load: broker data when the record has a broker,
// else the file of the name with '/' as '_' and ".dat".
TAMR_ERROR hlp_OpenFile(PhonmapObject *o, const char *name, zmitriff_reader **reader) {
  char form[5] = "PHMP";
  if (o->rsrc->pBroker != nullptr)
    return tts_kx_zmitriff_reader_ObjOpen(o->hRsrc, KX_RIFF_SOURCE_BROKER_QUIET, name, form, PHMP_VERSION, reader);
  char file[NAME_SIZE + 4];
  size_t i = 0;
  for (; name[i] != 0 && i < NAME_SIZE; ++i) file[i] = name[i] == '/' ? '_' : name[i];
  file[i] = 0;
  tts_kx_auxil_strlcat(file, ".dat", sizeof file);
  return tts_kx_zmitriff_reader_ObjOpen(o->hRsrc, KX_RIFF_SOURCE_FILE_QUIET, file, form, PHMP_VERSION, reader);
}

enum FileRole { ROLE_PHONMAP, ROLE_IPA };

struct LoadState {
  char language[VERSION_SIZE];  // current voice-map language; carries over chunks and files
  const char *langcode;
};

void hlp_SetText(char *field, const char *text) { tts_kx_auxil_strlcpy(field, text, VERSION_SIZE); }

// The information pairs of a LINF or VINF chunk.
TAMR_ERROR hlp_ReadInfo(PhonmapObject *o, zmitriff_reader *reader, const void *data, TAMR_U32 size, bool vinf,
                        FileRole role, LoadState *st) {
  TAMR_U32 offset = 0;
  char key[VERSION_SIZE], value[VERSION_SIZE];
  while (offset < size) {
    TAMR_U32 length = sizeof key;
    TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, key, &length);
    if (e != 0) return e;
    offset += length;
    if (offset >= size) break;  // a key without its value
    length = sizeof value;
    e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, value, &length);
    if (e != 0) return e;
    offset += length;
    if (tts_kx_WZ_stricmp(key, "version") == 0) {
      hlp_SetText(role == ROLE_PHONMAP ? o->langVersion : o->voiceVersion, value);
      if (vinf) hlp_SetText(o->voiceVersion, value);
    } else if (vinf && tts_kx_WZ_stricmp(key, "language") == 0) {
      hlp_SetText(st->language, value);
    }
  }
  return 0;
}

stringmap_reader **hlp_SingleSlot(PhonmapObject *o, const char *id) {
  if (tts_kx_cstdlib_strcmp(id, "LANG") == 0) return &o->lang;
  if (tts_kx_cstdlib_strcmp(id, "LEXA") == 0) return &o->langSamples;
  if (tts_kx_cstdlib_strcmp(id, "SLAN") == 0) return &o->lang2;
  if (tts_kx_cstdlib_strcmp(id, "SLEX") == 0) return &o->lang2Samples;
  if (tts_kx_cstdlib_strcmp(id, "IPA ") == 0) return &o->ipa;
  if (tts_kx_cstdlib_strcmp(id, "SAPI") == 0) return &o->sapi;
  return nullptr;
}

PhonmapMapList *hlp_LanguageList(PhonmapObject *o, const char *id) {
  if (tts_kx_cstdlib_strcmp(id, "VOIC") == 0) return &o->voice;
  if (tts_kx_cstdlib_strcmp(id, "VEXA") == 0) return &o->voiceSamples;
  if (tts_kx_cstdlib_strcmp(id, "SVOI") == 0) return &o->voice2;
  if (tts_kx_cstdlib_strcmp(id, "SVEX") == 0) return &o->voice2Samples;
  return nullptr;
}

// One first-level chunk, open at its data. Out of memory is returned;
// every other failure is only reported through *pending or leaves a map
// absent.
TAMR_ERROR hlp_ReadChunk(PhonmapObject *o, zmitriff_reader *reader, const char *name, const char *id,
                         TAMR_U32 size, FileRole role, LoadState *st, TAMR_ERROR *pending) {
  const bool vinf = tts_kx_cstdlib_strcmp(id, "VINF") == 0;
  if (vinf || tts_kx_cstdlib_strcmp(id, "LINF") == 0) {
    if (*pending != 0) return 0;
    const void *data = nullptr;
    TAMR_ERROR e = size == 0 ? 0 : tts_kx_zmitriff_reader_GetChunkData(reader, size, &data);
    if (e == 0 && size != 0) e = hlp_ReadInfo(o, reader, data, size, vinf, role, st);
    if (hlp_NoMemory(e)) return e;
    hlp_Keep(e, pending);
    return 0;
  }
  if (stringmap_reader **slot = hlp_SingleSlot(o, id)) {
    if (*slot != nullptr) tts_kx_stringmap_reader_ObjClose(*slot);
    *slot = nullptr;
    TAMR_ERROR e = tts_kx_stringmap_reader_ObjOpen(o->hRsrc, name, reader, slot);
    return hlp_NoMemory(e) ? e : 0;
  }
  PhonmapMapList *list = hlp_LanguageList(o, id);
  if (list == nullptr) return 0;
  const char *key = st->language;
  if (list == &o->voice && key[0] == 0) key = st->langcode;
  if (phonmap_loc_ListFind(list, key) != nullptr) return 0;  // the first map of a language wins
  stringmap_reader *map = nullptr;
  TAMR_ERROR e = tts_kx_stringmap_reader_ObjOpen(o->hRsrc, name, reader, &map);
  if (e != 0) return hlp_NoMemory(e) ? e : 0;
  e = phonmap_loc_ListInsert(o, list, key, map);
  if (e != 0) tts_kx_stringmap_reader_ObjClose(map);
  return e;
}

// Reads one file of a load; *opened tells whether it could be opened. Only
// out of memory (and, for a file that did not open, the reader's code) is
// returned.
TAMR_ERROR hlp_LoadFile(PhonmapObject *o, const char *name, FileRole role, LoadState *st, bool *opened) {
  *opened = false;
  zmitriff_reader *reader = nullptr;
  TAMR_ERROR e = hlp_OpenFile(o, name, &reader);
  if (e != 0) return e;
  *opened = true;
  TAMR_ERROR pending = 0, fatal = 0;
  for (;;) {
    char id[5] = {0};
    TAMR_U32 size = 0;
    e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    if (e != 0) {
      if (tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND) hlp_Keep(e, &pending);
      break;
    }
    fatal = hlp_ReadChunk(o, reader, name, id, size, role, st, &pending);
    hlp_Keep(tts_kx_zmitriff_reader_CloseChunk(reader), &pending);
    if (fatal != 0) break;
  }
  hlp_Keep(tts_kx_zmitriff_reader_ObjClose(reader), &pending);
  if (pending != 0 && fatal == 0)
    phonmap_loc_Trace(o, "PHONMAP LoadData : %s read with failure %x", name, pending);
  return fatal;
}

// Forgets every map that comes from the files of a load.
void hlp_CloseFileMaps(PhonmapObject *o) {
  for (stringmap_reader **slot : {&o->lang, &o->langSamples, &o->lang2, &o->lang2Samples, &o->ipa, &o->sapi}) {
    if (*slot != nullptr) tts_kx_stringmap_reader_ObjClose(*slot);
    *slot = nullptr;
  }
  for (PhonmapMapList *list : {&o->voice, &o->voiceSamples, &o->voice2, &o->voice2Samples})
    phonmap_loc_ListClose(o, list);
}

}  // namespace

// ---- lists ----

PhonmapNamedMap *phonmap_loc_ListFind(const PhonmapMapList *list, const char *name) {
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    if (tts_kx_cstdlib_strcmp(list->items[i].name, name) == 0) return &list->items[i];
  }
  return nullptr;
}

TAMR_ERROR phonmap_loc_ListInsert(PhonmapObject *o, PhonmapMapList *list, const char *name, stringmap_reader *map) {
  KxHeap *heap = phonmap_loc_Heap(o);
  if (list->count == list->capacity) {
    const TAMR_U32 capacity = list->capacity + 4;
    auto *items = static_cast<PhonmapNamedMap *>(
        tts_kx_heap_Realloc(heap, list->items, (size_t)capacity * sizeof(PhonmapNamedMap)));
    if (items == nullptr) return phonmap_loc_NoMemory(o);
    list->items = items;
    list->capacity = capacity;
  }
  const size_t n = tts_kx_cstdlib_strlen(name);
  auto *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (copy == nullptr) return phonmap_loc_NoMemory(o);
  tts_kx_cstdlib_memcpy(copy, name, n + 1);
  TAMR_U32 at = list->count;
  while (at > 0 && tts_kx_cstdlib_strcmp(list->items[at - 1].name, name) > 0) --at;
  tts_kx_cstdlib_memmove(list->items + at + 1, list->items + at, (size_t)(list->count - at) * sizeof(PhonmapNamedMap));
  list->items[at] = PhonmapNamedMap{copy, map};
  ++list->count;
  return 0;
}

TAMR_ERROR phonmap_loc_ListClose(PhonmapObject *o, PhonmapMapList *list) {
  KxHeap *heap = phonmap_loc_Heap(o);
  TAMR_ERROR last = 0;
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    TAMR_ERROR e = tts_kx_stringmap_reader_ObjClose(list->items[i].map);
    if (e != 0) last = e;
    tts_kx_heap_Free(heap, list->items[i].name);
  }
  tts_kx_heap_Free(heap, list->items);
  *list = PhonmapMapList{};
  return last;
}

// ---- loading ----

TAMR_ERROR phonmap_loc_LoadData(PhonmapObject *o, const char *voice) {
  hlp_CloseFileMaps(o);
  LoadState st{};
  const char *lang = hlp_Param(o, "langcode");
  if (lang == nullptr) lang = "";
  st.langcode = lang;
  const char *model = hlp_Param(o, "voicemodel");
  if (model != nullptr && model[0] == 0) model = nullptr;
  char base[2 * VERSION_SIZE];
  char a[NAME_SIZE], b[NAME_SIZE], c[NAME_SIZE];
  const bool baseOk = hlp_Join(base, sizeof base, "phonmap/", lang, "/") &&
                      tts_kx_auxil_strlcat(base, voice, sizeof base) < sizeof base;
  TAMR_ERROR ea = baseOk ? hlp_Compose(o, base, KX_BRKAUX_EXTRA_CONFIG, lang, voice, model, a)
                         : KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
  TAMR_ERROR ec = baseOk ? hlp_Compose(o, base, KX_BRKAUX_EXTRA_CONFIG, lang, voice, nullptr, c)
                         : KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
  TAMR_ERROR eb = hlp_Join(base, sizeof base, "phonmap_ipa/", lang)
                      ? hlp_Compose(o, base, KX_BRKAUX_EXTRA_CONFIG, lang, nullptr, nullptr, b)
                      : KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
  bool openedA = false, opened = false;
  TAMR_ERROR failedA = ea;
  if (ea == 0) {
    failedA = hlp_LoadFile(o, a, ROLE_PHONMAP, &st, &openedA);
    if (hlp_NoMemory(failedA)) return failedA;
  }
  if (eb == 0) {
    TAMR_ERROR e = hlp_LoadFile(o, b, ROLE_IPA, &st, &opened);
    if (hlp_NoMemory(e)) return e;
  }
  if (openedA) return 0;
  if (ec != 0) return ec;
  // Without a voice model a and c are one name, which did not open.
  if (ea == 0 && tts_kx_cstdlib_strcmp(a, c) == 0) return failedA;
  return hlp_LoadFile(o, c, ROLE_PHONMAP, &st, &opened);
}

// ---- maps of other languages ----

TAMR_ERROR phonmap_loc_GetStrMap(PhonmapObject *o, const char *name, const char *chunk, stringmap_reader **map,
                                 bool brokerForm) {
  *map = nullptr;
  char key[2 * VERSION_SIZE];
  if (!hlp_Join(key, sizeof key, name, "/", chunk)) return KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
  if (PhonmapNamedMap *hit = phonmap_loc_ListFind(&o->cache, key)) {
    *map = hit->map;
    return 0;
  }
  char form[5] = "PHMP";
  zmitriff_reader *reader = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_ObjOpen(o->hRsrc, brokerForm ? KX_RIFF_SOURCE_BROKER_QUIET : KX_RIFF_SOURCE_BROKER,
                                                name, form, PHMP_VERSION, &reader);
  if (e != 0) return e;
  stringmap_reader *found = nullptr;
  TAMR_U32 size = 0;
  e = tts_kx_zmitriff_reader_FindChunk(reader, chunk, KX_RIFF_FIND_FROM_FIRST, &size, nullptr);
  if (e == 0) {
    e = tts_kx_stringmap_reader_ObjOpen(o->hRsrc, name, reader, &found);
    hlp_Keep(tts_kx_zmitriff_reader_CloseChunk(reader), &e);
  }
  hlp_Keep(tts_kx_zmitriff_reader_ObjClose(reader), &e);
  if (e == 0 && found == nullptr) e = KX_PHONMAP_ERR_NOT_SUPPORTED;
  if (e == 0) e = phonmap_loc_ListInsert(o, &o->cache, key, found);
  if (e != 0) {
    if (found != nullptr) tts_kx_stringmap_reader_ObjClose(found);
    return e;
  }
  *map = found;
  return 0;
}

TAMR_ERROR phonmap_loc_OtherLanguageMap(PhonmapObject *o, const char *language, stringmap_reader **map) {
  char name[2 * VERSION_SIZE];
  *map = nullptr;
  if (!hlp_Join(name, sizeof name, "phonmap/", language)) return KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
  return phonmap_loc_GetStrMap(o, name, "LANG", map, false);
}

TAMR_ERROR phonmap_loc_OtherIpaMap(PhonmapObject *o, const char *language, const char *directory,
                                   stringmap_reader **map) {
  *map = nullptr;
  char base[2 * VERSION_SIZE];
  if (!hlp_Join(base, sizeof base, "phonmap_ipa/", language)) return KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
  // The data directory: "fedataprefix" without its closing '/', else the caller's.
  char dir[2 * VERSION_SIZE];
  const char *prefix = hlp_Param(o, "fedataprefix");
  const size_t n = prefix != nullptr ? tts_kx_cstdlib_strlen(prefix) : 0;
  if (n > 0 && prefix[n - 1] == '/' && n <= sizeof dir) {
    tts_kx_cstdlib_memcpy(dir, prefix, n - 1);
    dir[n - 1] = 0;
  } else if (!hlp_Join(dir, sizeof dir, directory, "")) {
    return KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
  }
  char name[NAME_SIZE];
  TAMR_ERROR e = hlp_Compose(o, base, KX_BRKAUX_EXTRA_CONFIG, language, dir, nullptr, name);
  if (e == 0) e = phonmap_loc_GetStrMap(o, name, "IPA ", map, true);
  if (e == 0 || hlp_NoMemory(e)) return e;
  e = hlp_Compose(o, base, KX_BRKAUX_VOICE, language, dir, nullptr, name);
  if (e != 0) return e;
  return phonmap_loc_GetStrMap(o, name, "IPA ", map, false);
}
