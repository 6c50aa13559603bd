// The parametric voice: the in-memory record `Bet3Voice` built from a "FIX3"
// voice file (settings, models, trees, windows, the vocoder settings and the
// feature-extraction description), its sharing by name through the object
// registry, and the publication of its vocoder settings as parameters. The
// record is read-only once loaded; every component object holding the name
// reads it.
#ifndef KX_BACKEND_PARAMETRIC_BET3VOICE_H
#define KX_BACKEND_PARAMETRIC_BET3VOICE_H

#include "backend/parametric/bet3data.h"
#include "backend/unitselection/uselvoice.h"
#include "platform/objc.h"
#include "platform/riffreader.h"

constexpr unsigned BET3_NAME_SIZE = 128;       // voice names: 127 characters
constexpr unsigned BET3_SYNTH_TYPE_SIZE = 16;  // synthesiser types: 15 characters
constexpr unsigned BET3_MRCC_SLOTS = 75;
constexpr unsigned BET3_MAX_KEPT = 26;  // kept payloads (EQUA, STM3)
constexpr unsigned BET3_PATH_LEVELS = 16;
constexpr unsigned BET3_VBOP_SIZE = 200;
constexpr TAMR_U32 KX_BET3_VOICE_CHECK = 0x46495833;  // "FIX3"

// The MRCC settings block's slots written by the vocoder driver (its map
// from a frame's voicing parameter to a maximum voiced frequency), and
// their values.
constexpr unsigned BET3_MRCC_MVF_MAP_FIRST = 28;
constexpr unsigned BET3_MRCC_MVF_MAP_COUNT = 5;

// Key of each MRCC slot; null for the slots no key fills.
extern const char *const tts_kx_bet3_MrccKeys[BET3_MRCC_SLOTS];

struct Bet3Voice {
  char szVoiceName[BET3_NAME_SIZE];  // the data broker string it was opened under
  VParam param;
  char *pszVSynth;       // VSYNTH, owned; null when the file has none
  const uint8_t *pEqua;  // EQUA payload (kept), null without one
  TAMR_U32 u32EquaSize;
  char szSynthType[BET3_SYNTH_TYPE_SIZE];  // "mlsa" unless SYNC names another
  TAMR_S32 as32Mrcc[BET3_MRCC_SLOTS];      // -1: not given
  VData data;
  // The description the sentence feature extractor reads (owned).
  UselVoice *pFeat;
  UselStringTable btoa;
  zmitriff_chunkdata *apKept[BET3_MAX_KEPT];
  TAMR_U32 u32Kept;
};

// "select/" + "voice" + "/" + "voicemodel" + "f" + "frequencyhz" / 1000,
// passed through the data package when "datapackagename" is not empty.
// `name` has room for BET3_NAME_SIZE bytes.
TAMR_ERROR select_bet3_loc_CreateDataBrkString(RsrcRecord *rsrc, char *name);

// The create and destroy functions of the registry: `userData` is the
// opening component's RsrcRecord (parameters, log); the record lives on the
// heap of the registry's owner `hOwner`. The entry's object is
// {voice, KX_BET3_VOICE_CHECK}.
TAMR_ERROR select_bet3_loc_ObjcVoiceOpen(KX_HRESOURCE hOwner, const char *name, KxObjcEntry *entry,
                                         void *userData);
TAMR_ERROR select_bet3_loc_ObjcVoiceClose(KX_HRESOURCE hOwner, KxObjcEntry *entry);
// A voice read from a memory image on the heap of `hOwner` (its log and
// parameters too); the image must outlive the voice. Close it with
// select_bet3_loc_VoiceClose.
TAMR_ERROR select_bet3_VoiceOpenMemory(KX_HRESOURCE hOwner, const void *bytes, TAMR_U32 size,
                                       const char *name, Bet3Voice **voice);
// The voice of an entry made by select_bet3_loc_ObjcVoiceOpen, or null.
Bet3Voice *select_bet3_EntryVoice(const KxObjcEntry *entry);

// Takes a reference to the voice `name` in `registry` (loading it on first
// use) and releases one. The voice stays valid until its release.
TAMR_ERROR select_bet3_VoiceGet(KxObjc *registry, const char *name, RsrcRecord *caller, Bet3Voice **voice);
TAMR_ERROR select_bet3_VoiceRelease(KxObjc *registry, const char *name);

// Frees everything the record owns and the record; null is harmless.
void select_bet3_loc_VoiceClose(KxHeap *heap, Bet3Voice *voice);

// Reads the chunks of one level into the voice. `path` holds
// BET3_PATH_LEVELS five-byte ids; `parent` is the kept payload the level
// lies in (or null) and `parentPos` the reader position of its first byte.
TAMR_ERROR select_bet3_ParseRiff(RsrcRecord *rsrc, Bet3Voice *voice, zmitriff_reader *reader, TAMR_U32 level,
                                 char (*path)[5], const uint8_t *parent, TAMR_U32 parentPos);

// The path of the chunk the walk stands in: "/" before each level's id.
void select_bet3_PathText(char (*path)[5], char *text, size_t size);

// u16 count, then count entries of {u16 n, n bytes}; a count of 0 gives no
// table.
TAMR_ERROR select_bet3_LoadRiffStringTable(KxHeap *heap, zmitriff_reader *reader, const uint8_t *payload,
                                           TAMR_U32 length, UselStringTable *table);
void select_bet3_FreeRiffStringTable(KxHeap *heap, UselStringTable *table);

// Publishes the vocoder settings into the instance's parameters; the first
// failing set is logged (public message 55009) and returned.
TAMR_ERROR select_bet3_loc_SetSynthParams(RsrcRecord *rsrc, const Bet3Voice *voice);

#endif
