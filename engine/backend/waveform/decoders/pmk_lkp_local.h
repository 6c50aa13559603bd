// What the pitch-mark reader and the lookup operations share: the record
// and its reader through the broker.
#ifndef KX_WAVEFORM_PMK_LKP_LOCAL_H
#define KX_WAVEFORM_PMK_LKP_LOCAL_H

#include "backend/waveform/decoders/pmk_lkp.h"
#include "platform/log.h"
#include "platform/riffreader.h"

constexpr TAMR_U32 KX_PMK_RECORD_CHECK = 0x50494d4b;  // "PIMK": registry entries made here

struct PmkRecord {
  char szName[KX_PMK_NAME_SIZE];
  uint8_t au8Format[3];  // 0xFF each until "PMKH" is read
  TAMR_U32 u32UnitCount;
  TAMR_U32 u32UnitsPerBlock;
  bool hasParams;  // "PMPP" read
  bool fieldsAB;   // the records open with fields A and B (format 1,0,0 when "PMPP" was read)
  PmkCoding coding;
  zmitriff_chunkdata *pBlockChunk;  // detached "PMBO", null when absent
  const uint8_t *pBlocks;
  TAMR_U32 u32BlockBytes;
  zmitriff_chunkdata *pUnitChunk;  // detached "PMUO", null when absent
  const uint8_t *pUnits;
  TAMR_U32 u32UnitBytes;
  TAMR_U32 u32DataOffset;  // "PMUD" data in the file
  TAMR_U32 u32DataBytes;
  TAMR_U16 *pu16Deciles;  // heap copies, null when absent
  char *pszPreamble;
  char *pszFingerprint;
};

// Reads the record of broker name `name` through the resource's broker.
TAMR_ERROR pmk_loc_RecordOpenBroker(KX_HRESOURCE hRsrc, const char *name, PmkRecord **record);

#endif
