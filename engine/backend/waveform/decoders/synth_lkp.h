// The unit lookup "synth_lkp" over voice fonts: the recorded speech of a
// concatenative voice (one continuous coded recording, a table of where each
// unit lies in it, the configuration of its decoder). A lookup object opens
// a voice font by broker name, shares its parsed record with every other
// user of that name through the object registry, answers unit queries and
// decodes sample ranges of the recording through the voice's dec_I decoder.
//
// Voice font: RIFF form "VFNT", version at most 6.3.2. Top-level chunks, in
// any order, each optional for the reader:
//   "VINF"  NUL-terminated key and value pairs (each string at most 255
//           characters): "Freq" (sample rate, decimal), "AvgSpeed" (words
//           per minute), "DurSizeBits" (32, or anything else for 12-bit
//           durations), "GUID" or "ComponentID" (at most 63 characters),
//           "Coder" (at most 55 characters, not empty: the decoder is
//           "decoder/" + value); other keys are only logged
//   "VFFP"  NUL-terminated fingerprint
//   "CODR"  the decoder's initialisation data
//   "CTUN"  u32 unit count (the first 4 bytes)
//   "UNIT"  8 bytes a unit (below); at least 8 × unit count bytes
//   "SPCH"  the coded recording
// Unit entry (little-endian):
//   0  u32  bit 31: break flag (the unit is not followed by its recording
//           neighbour); bits 0-30: start in tenths of a millisecond
//   4       "DurSizeBits" 32: u32 duration in tenths of a millisecond;
//           otherwise 12 bits: byte 4 the upper 8, the upper nibble of byte
//           5 the lower 4; the rest is not read
#ifndef KX_WAVEFORM_SYNTH_LKP_H
#define KX_WAVEFORM_SYNTH_LKP_H

#include <stddef.h>

#include "backend/waveform/decoders/dec_i.h"
#include "backend/waveform/dsp/synth_stage.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

// The module logs as "LOOKUP" (version "5.0", id 16); its codes are those of
// the synthesiser's module (synth_stage.h), plus these.
extern const ModInfo tts_kx_modInfoLookup;
constexpr TAMR_ERROR KX_LOOKUP_ERR_DATA =
    tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_READ);  // 0x81002004
constexpr TAMR_ERROR KX_LOOKUP_ERR_NULL_OUT =
    tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_INVALID_PARAM_VALUE);  // 0x81002012
constexpr TAMR_ERROR KX_LOOKUP_ERR_NO_CODER = KX_SYNTH_ERR_INCOMPATIBLE;        // 0x81002019

constexpr TAMR_U32 KX_LOOKUP_NAME_SIZE = 256;  // data names: 255 characters
constexpr TAMR_U32 KX_LOOKUP_FIELD_SIZE = 64;  // decoder name and component id
constexpr TAMR_U32 KX_LOOKUP_CACHE_SAMPLES = 22050;
constexpr TAMR_U32 KX_LOOKUP_MAX_DECODE = 0x3fffffff;
constexpr TAMR_U32 KX_LOOKUP_VERSION = 0x00020306;  // 6.3.2

// The parsed, shared record of one voice font (read-only once made).
struct VfntVoice;
// One user's lookup object.
struct KxLookup;

// Unit data answer.
struct KxLookupUnitData {
  TAMR_U32 u32Index;
  TAMR_U32 u32Start;     // tenths of a millisecond
  TAMR_U32 u32Duration;  // tenths of a millisecond
  uint8_t u8Break;       // 1: not followed by its recording neighbour
};

// ---- the lookup operations ------------------------------------------------------

// Opens a lookup object on the voice font of broker name `name` (at most
// 255 characters). The record is shared through the object registry of
// `classRsrc` when that has one (null: none), else through the resource's;
// with neither, the object keeps a record of its own. On failure *lookup is
// null and nothing stays open.
TAMR_ERROR tts_kx_Lookup_ObjOpen(KX_HRESOURCE hRsrc, const RsrcRecord *classRsrc, const char *name,
                                 KxLookup **lookup);
// Closes the object in *holder and nulls the holder; a null holder or
// object is harmless. A failing decoder close, data close or interface
// release is returned (everything is freed still).
TAMR_ERROR tts_kx_Lookup_ObjClose(KxLookup **holder);
// Maps the coded bytes of samples start ... start + count - 1 (from the
// decoder's request, cut at the end of "SPCH") and starts decoding them. A
// window still mapped is released first.
TAMR_ERROR tts_kx_Lookup_Init(KxLookup *lookup, TAMR_U32 start, TAMR_U32 count);
// As Init with the decoder's own in/out range arguments: nothing is mapped
// for a byte count of 0 and the bytes are not cut at the end of "SPCH".
TAMR_ERROR tts_kx_Lookup_Init_II(KxLookup *lookup, TAMR_U32 *start, TAMR_U32 *count);
// Releases the mapped window, if any.
TAMR_ERROR tts_kx_Lookup_DeInit(KxLookup *lookup);
// Decodes up to *count samples from the mapped window into `samples`,
// continuing where the previous call stopped; *count becomes the number
// produced (fewer at the end of the window).
TAMR_ERROR tts_kx_Lookup_Decode(KxLookup *lookup, TAMR_U32 *count, TAMR_S16 *samples);
// Unit `index` (below the unit count, else 0x81002007).
TAMR_ERROR tts_kx_Lookup_GetUnitData(KxLookup *lookup, TAMR_U32 index, KxLookupUnitData *unit);
// Sample rate, average speed, unit count; 0x81002001 when the value is 0.
TAMR_ERROR tts_kx_Lookup_Freq(KxLookup *lookup, TAMR_U16 *freq);
TAMR_ERROR tts_kx_Lookup_AvgSpeed(KxLookup *lookup, TAMR_U16 *speed);
TAMR_ERROR tts_kx_Lookup_NrUnits(KxLookup *lookup, TAMR_U32 *count);
// *found = 1 when a "VFNT" form of that name opens; the result is the open's.
TAMR_ERROR tts_kx_Lookup_CheckForDataFile(KX_HRESOURCE hRsrc, const char *name, int *found);

// Samples first ... first + count - 1 of the recording into `samples`,
// through a cache over one decoding run (so that overlapping ranges of one
// unit decode once). Samples the data does not hold are given as 0. Uses
// (and replaces) the object's mapped window.
TAMR_ERROR tts_kx_Lookup_GetDecodedData(KxLookup *lookup, TAMR_U32 first, TAMR_U32 count, TAMR_S16 *samples);
// The "VFFP" fingerprint; without one the data name after its first ':'
// followed by the decimal digits of the unit count, least significant
// first. 0x81002001 when it does not fit `capacity` with its terminator.
TAMR_ERROR tts_kx_Lookup_Fingerprint(KxLookup *lookup, char *buffer, size_t capacity);
// The component id ("" when the font has none); it lives as long as the
// object. A null out pointer gives 0x81002012.
TAMR_ERROR tts_kx_Lookup_GetComponentID(KxLookup *lookup, const char **id);

// The interface table "synth_lkp", after four empty slots.
struct ILookup {
  void (*pfReserved[4])(void);
  TAMR_ERROR (*pfObjOpen)
  (KX_HRESOURCE hRsrc, const RsrcRecord *classRsrc, const char *name, KxLookup **lookup);
  TAMR_ERROR (*pfObjClose)(KxLookup **holder);
  TAMR_ERROR (*pfInit)(KxLookup *lookup, TAMR_U32 start, TAMR_U32 count);
  TAMR_ERROR (*pfInit_II)(KxLookup *lookup, TAMR_U32 *start, TAMR_U32 *count);
  TAMR_ERROR (*pfDeInit)(KxLookup *lookup);
  TAMR_ERROR (*pfDecode)(KxLookup *lookup, TAMR_U32 *count, TAMR_S16 *samples);
  TAMR_ERROR (*pfGetUnitData)(KxLookup *lookup, TAMR_U32 index, KxLookupUnitData *unit);
  TAMR_ERROR (*pfFreq)(KxLookup *lookup, TAMR_U16 *freq);
  TAMR_ERROR (*pfAvgSpeed)(KxLookup *lookup, TAMR_U16 *speed);
  TAMR_ERROR (*pfNrUnits)(KxLookup *lookup, TAMR_U32 *count);
  TAMR_ERROR (*pfCheckForDataFile)(KX_HRESOURCE hRsrc, const char *name, int *found);
};

// ILookup for versions 0 and 1, else 0x81002001.
TAMR_ERROR tts_kx_lookup_GetInterface(TAMR_U32 version, const void **table);

// ---- the voice record on its own (fuzz target, tools) ------------------------------

// Reads a voice record from a "VFNT" form in memory (named `name` in the
// record and the log) on the resource's heap; no decoder is opened.
TAMR_ERROR tts_kx_lookup_VoiceOpenMemory(KX_HRESOURCE hRsrc, const void *bytes, TAMR_U32 size,
                                         const char *name, VfntVoice **voice);
void tts_kx_lookup_VoiceClose(KxHeap *heap, VfntVoice *voice);
// What a record holds (borrowed pointers live as long as the record).
struct VfntVoiceView {
  const char *pszDecoderName;  // "decoder/..." or ""
  const char *pszComponentId;
  const char *pszFingerprint;  // null without "VFFP"
  const void *pCoderData;
  TAMR_U32 u32CoderBytes;
  TAMR_U16 u16Freq, u16AvgSpeed, u16DurSizeBits;
  TAMR_U32 u32UnitCount;
  TAMR_U32 u32SpeechOffset, u32SpeechBytes;  // "SPCH" in the file
};
void tts_kx_lookup_VoiceView(const VfntVoice *voice, VfntVoiceView *view);
TAMR_ERROR tts_kx_lookup_VoiceUnit(const VfntVoice *voice, TAMR_U32 index, KxLookupUnitData *unit);

#endif
