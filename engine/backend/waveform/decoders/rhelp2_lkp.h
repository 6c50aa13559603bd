// The polyphone unit lookup "synth_rhelp2_lkp": single demi-units of a
// polyphone voice font, decoded with as much context before and after them
// as their chunk holds, for the PSOLA synthesis of synth/bet1.
#ifndef KX_WAVEFORM_RHELP2_LKP_H
#define KX_WAVEFORM_RHELP2_LKP_H

#include <stddef.h>

#include "backend/waveform/decoders/poly_decode.h"
#include "backend/waveform/decoders/psi_lookup.h"
#include "kx_tts.h"

struct KxRhelp2Lookup;

// The interface table, after four empty slots.
struct IRhelp2Lookup {
  void (*pfReserved[4])(void);
  TAMR_ERROR (*pfObjOpen)(KX_HRESOURCE hRsrc, const char *name, KxRhelp2Lookup **handle);
  TAMR_ERROR (*pfObjClose)(KxRhelp2Lookup **handle);
  TAMR_ERROR (*pfLoadUnitData)(KxRhelp2Lookup *handle, TAMR_U32 id, TAMR_S32 *before, TAMR_S32 *after,
                               TAMR_U32 *count, TAMR_S16 *samples, TAMR_U32 capacity);
  TAMR_ERROR (*pfDeinit)(KxRhelp2Lookup *handle);
  TAMR_ERROR (*pfNrUnits)(KxRhelp2Lookup *handle, TAMR_U32 *count);
  TAMR_ERROR (*pfFingerprint)(KxRhelp2Lookup *handle, char *text, size_t size);
};

// Opens the voice font of broker name `name` (at most 255 characters):
// font, unit table (no count check) and decoder. On failure *handle is null
// and nothing stays open.
TAMR_ERROR tts_kx_Rhelp2_Lookup_ObjOpen(KX_HRESOURCE hRsrc, const char *name, KxRhelp2Lookup **handle);
// The same over a form in memory (tests, the fuzz target).
TAMR_ERROR tts_kx_Rhelp2_Lookup_ObjOpenMemory(KX_HRESOURCE hRsrc, const void *bytes, TAMR_U32 size,
                                              const char *name, KxRhelp2Lookup **handle);
// Closes and nulls *handle; a null handle gives 0.
TAMR_ERROR tts_kx_Rhelp2_Lookup_ObjClose(KxRhelp2Lookup **handle);
// Demi-unit `id` with up to *before samples before it and *after after it
// (both become what was granted) into `samples`: *count = before +
// sampleCount + after. 0x81002009 when that passes `capacity`; the lookup's
// failures pass up.
TAMR_ERROR tts_kx_Rhelp2_LoadUnitData(KxRhelp2Lookup *handle, TAMR_U32 id, TAMR_S32 *before, TAMR_S32 *after,
                                      TAMR_U32 *count, TAMR_S16 *samples, TAMR_U32 capacity);
// Resets the decoder, unmaps the coded data and clears the segment.
TAMR_ERROR tts_kx_Rhelp2_Lookup_Deinit(KxRhelp2Lookup *handle);
// entryCount; 0 gives 0x81002001.
TAMR_ERROR tts_kx_Rhelp2_Lookup_NrUnits(KxRhelp2Lookup *handle, TAMR_U32 *count);
// The data name after its first ':' (all of it without one) followed by
// the decimal digits of entryCount, least significant first; 0x81002001
// when it does not fit `size` bytes with its terminator.
TAMR_ERROR tts_kx_Rhelp2_Lookup_Fingerprint(KxRhelp2Lookup *handle, char *text, size_t size);

// IRhelp2Lookup for versions 0 and 1, else 0x81002001.
TAMR_ERROR tts_kx_rhelp2_lookup_GetInterface(TAMR_U32 version, const void **table);

#endif
