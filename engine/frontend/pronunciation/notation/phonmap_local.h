// The service object of "PHONMAP" and the helpers its source files share
// (phonmap.cpp: lifecycle, symbol lookups and queries; phonmap_data.cpp:
// PHMP files and the map cache; phonmap_seq.cpp: sequence conversion, the
// W&Z+ filter and the IPA and SAPI5 texts).
#ifndef KX_FRONTEND_PRONUNCIATION_PHONMAP_LOCAL_H
#define KX_FRONTEND_PRONUNCIATION_PHONMAP_LOCAL_H

#include "frontend/pronunciation/notation/phonmap.h"
#include "platform/rsrc.h"
#include "platform/strmap.h"

namespace phonmap_loc {

constexpr TAMR_U32 VERSION_SIZE = 256;  // version texts and information strings, NUL included
constexpr TAMR_U32 NAME_SIZE = 128;     // composed data names

}  // namespace phonmap_loc

// An ordered map from names to string maps: an array sorted by the names'
// bytes, so that lookups and walks in order need no allocation. It owns its
// names and maps.
struct PhonmapNamedMap {
  char *name;
  stringmap_reader *map;
};
struct PhonmapMapList {
  PhonmapNamedMap *items;
  TAMR_U32 count;
  TAMR_U32 capacity;
};

// Allocated zeroed by ObjOpen; owns every string map it holds.
struct PhonmapObject {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  stringmap_reader *lang;          // LANG, or null
  stringmap_reader *langSamples;   // LEXA
  stringmap_reader *lang2;         // SLAN
  stringmap_reader *lang2Samples;  // SLEX
  PhonmapMapList voice;            // VOIC by voice-map language
  PhonmapMapList voiceSamples;     // VEXA
  PhonmapMapList voice2;           // SVOI
  PhonmapMapList voice2Samples;    // SVEX
  char langVersion[phonmap_loc::VERSION_SIZE];
  char voiceVersion[phonmap_loc::VERSION_SIZE];
  stringmap_reader *ipa;   // "IPA ", 16-bit
  stringmap_reader *sapi;  // SAPI, 16-bit
  PhonmapMapList cache;    // "<data name>/<chunk id>" -> maps of other data, kept until ObjClose
};

// ---- phonmap.cpp ----
KxHeap *phonmap_loc_Heap(const PhonmapObject *o);
void phonmap_loc_Trace(const PhonmapObject *o, const char *format, ...);
// Public message 29000, and the code that goes with it.
TAMR_ERROR phonmap_loc_NoMemory(const PhonmapObject *o);
// Reader failures of cause 0x001, 0x003, 0x004 and 0x014 relabelled with
// this module; everything else unchanged.
TAMR_ERROR phonmap_loc_Translate(TAMR_ERROR e);
// The object behind a handle, or the safe-handle code.
TAMR_ERROR phonmap_loc_Object(KX_HSAFE h, PhonmapObject **o);
// The maps of `family` (0 to 3) for symbol operations (samples when
// `samples`), as a list to try in order: a voice family gives the map of
// `language` (first match without regard to case; KX_PHONMAP_ERR_NOT_FOUND
// when none) or, without a language (null or empty), all its maps; a
// language family gives its map, or nothing when it is absent.
// KX_PHONMAP_ERR_INVALID_ARG for other families.
struct PhonmapMaps {
  stringmap_reader *one;       // or null
  const PhonmapMapList *list;  // or null
};
TAMR_ERROR phonmap_loc_Family(PhonmapObject *o, TAMR_S32 family, bool samples, const char *language,
                              PhonmapMaps *maps);
bool phonmap_loc_Empty(const PhonmapMaps &maps);
// Forward lookup of `key`, the first map that knows it answers. Not found
// (or no map): the reader's not-found code.
TAMR_ERROR phonmap_loc_Lookup(const PhonmapMaps &maps, const char *key, const char **value);

// ---- phonmap_data.cpp ----
// Lists: the entry of exactly `name`, or null.
PhonmapNamedMap *phonmap_loc_ListFind(const PhonmapMapList *list, const char *name);
// Inserts in byte order of the names (the name is copied); the caller
// makes sure the name is not there yet. On failure the caller keeps `map`.
TAMR_ERROR phonmap_loc_ListInsert(PhonmapObject *o, PhonmapMapList *list, const char *name, stringmap_reader *map);
// Closes every map of the list and empties it; returns the last failure of
// a map close.
TAMR_ERROR phonmap_loc_ListClose(PhonmapObject *o, PhonmapMapList *list);
// Loads the PHMP files of the current language and `voice`.
TAMR_ERROR phonmap_loc_LoadData(PhonmapObject *o, const char *voice);
// The map of chunk `chunk` in the data `name` through the cache; opened
// quietly as broker data with `brokerForm`, else as broker data with
// public messages.
TAMR_ERROR phonmap_loc_GetStrMap(PhonmapObject *o, const char *name, const char *chunk, stringmap_reader **map,
                                 bool brokerForm);
// The language map ("phonmap/<language>", LANG) of another language.
TAMR_ERROR phonmap_loc_OtherLanguageMap(PhonmapObject *o, const char *language, stringmap_reader **map);
// The IPA map ("phonmap_ipa/<language>") of another language and data
// directory.
TAMR_ERROR phonmap_loc_OtherIpaMap(PhonmapObject *o, const char *language, const char *directory,
                                   stringmap_reader **map);

// ---- phonmap_seq.cpp: the slots of the interface table ----
TAMR_ERROR phonmap_loc_WzPToWzTtsSequence(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, TAMR_U16 size,
                                          char *output, const char *language);
TAMR_ERROR phonmap_loc_WzPToWzTtsSequenceWithCheck(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp,
                                                   TAMR_U16 size, char *output);
TAMR_ERROR phonmap_loc_WzPToWzTtsSequenceWithCheckEx(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp,
                                                     TAMR_U16 size, char *output, const char *language);
TAMR_ERROR phonmap_loc_WzPToIpaSym(KX_HSAFE hObj, const TAMR_U16 *wzp, const TAMR_U16 **ipa);
TAMR_ERROR phonmap_loc_IpaToWzPSequence(KX_HSAFE hObj, const TAMR_U16 *ipa, TAMR_U16 size, TAMR_U16 *output,
                                        const char *language, const char *directory);
TAMR_ERROR phonmap_loc_WzPToSapi5Sym(KX_HSAFE hObj, const TAMR_U16 *wzp, const TAMR_U16 **sapi);
TAMR_ERROR phonmap_loc_Sapi5ToWzPSequence(KX_HSAFE hObj, const TAMR_U16 *sapi, TAMR_U16 size, TAMR_U16 *output);
TAMR_ERROR phonmap_loc_WzPToWzPSequence(KX_HSAFE hObj, TAMR_S32 selector, char *wzp);
TAMR_ERROR phonmap_loc_WzPToWzPSequenceEx(KX_HSAFE hObj, TAMR_S32 selector, char *wzp, const char *language);

#endif
