// What the voice-font reader and the lookup operations share: the voice
// record and its reader over an open "VFNT" form.
#ifndef KX_WAVEFORM_SYNTH_LKP_LOCAL_H
#define KX_WAVEFORM_SYNTH_LKP_LOCAL_H

#include "backend/waveform/decoders/synth_lkp.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/riffreader.h"

constexpr TAMR_U32 KX_LOOKUP_VOICE_CHECK = 0x56464e54;  // "VFNT": registry entries made here

struct VfntVoice {
  char szName[KX_LOOKUP_NAME_SIZE];
  char szDecoder[KX_LOOKUP_FIELD_SIZE];  // "decoder/" + coder, "" when none
  TAMR_U16 u16Freq;
  TAMR_U16 u16AvgSpeed;
  TAMR_U16 u16DurSizeBits;
  TAMR_U32 u32UnitCount;
  void *pCoderData;  // heap copy of "CODR", null when absent
  TAMR_U32 u32CoderBytes;
  char *pszFingerprint;            // heap copy of "VFFP", null when absent
  zmitriff_chunkdata *pUnitChunk;  // detached "UNIT", null when absent
  const uint8_t *pUnits;
  TAMR_U32 u32UnitBytes;
  TAMR_U32 u32SpeechOffset;  // "SPCH" data in the file
  TAMR_U32 u32SpeechBytes;
  char szComponentId[KX_LOOKUP_FIELD_SIZE];
};

// Walks the top-level chunks of an open form into a new record on `heap`;
// on failure nothing is left allocated.
TAMR_ERROR lookup_loc_VoiceRead(KxHeap *heap, KxLog *log, zmitriff_reader *reader, const char *name,
                                VfntVoice **voice);
// Reads the record of broker name `name` through the resource's broker.
TAMR_ERROR lookup_loc_VoiceOpenBroker(KX_HRESOURCE hRsrc, const char *name, VfntVoice **voice);

#endif
