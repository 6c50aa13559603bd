// Polyphone voice fonts: RIFF form "VFNT" version 5.1.2 with coder
// 1175mrf22, whose speech is a set of coded chunks (one a recorded
// polyphone, several consecutive demi-units in each, with context before
// the first and after the last), and the bit-packed unit table that turns a
// demi-unit id into its chunk and its sample range.
//
// Chunks of the form, in any order:
//   "VINF"  NUL-terminated key and value strings (each within 64 bytes):
//           "Freq" and "AvgSpeed" (signed decimals), "Coder" ("" or
//           "1175mrf22"); every pair is logged, other keys only logged
//   "CODR"  coder data of 1175mrf22 (decoder_1175mrf22.h), copied
//   "UNIT"  the unit table (below), detached from the reader and kept
//   "SPCH"  the coded chunks, addressed by byte offset; not read: the data
//           is opened again through the broker and mapped chunk by chunk
//   "CTUN"  skipped; anything else logged as unknown and skipped
//
// Unit table, bit fields least significant bit first (psi_bits.h):
//   header, 19 bytes: polyphoneCount (32), entryCount (32), entryBytes (8),
//     chunkHeaderBytes (8), the widths of the four fields of a continuing
//     entry (4 × 8), of the three of a starting entry (3 × 8) and of the two
//     of a chunk header (2 × 8)
//   entry u at byte 19 + u × entryBytes; its first field tells the layout:
//     continuing (0): isStart, lastInChunk, sampleCount, previousId
//     starting (non-zero): isStart, lastInChunk, chunkOffset (bit 31 masked)
//   chunk header at chunkOffset in SPCH: firstSampleCount, codedBytes; the
//     coded frames follow it
// A chunk decodes to 640 samples of decoder warm-up, 220 of leading
// context, its demi-units in order and 440 of trailing context: the
// demi-unit at sample offset g in its chunk starts at decoded sample 860 + g.
#ifndef KX_WAVEFORM_PSI_LOOKUP_H
#define KX_WAVEFORM_PSI_LOOKUP_H

#include <stdint.h>

#include "backend/waveform/decoders/psi_bits.h"
#include "kx_tts.h"
#include "platform/brkcalls.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

constexpr TAMR_U32 KX_PSI_VERSION = 0x00020105;  // 5.1.2
constexpr TAMR_U32 KX_PSI_HEADER_BYTES = 19;
constexpr TAMR_U32 KX_PSI_MAX_CHAIN = 10001;  // predecessor steps before a chain is refused
constexpr TAMR_U32 KX_PSI_WARMUP = 640;
constexpr TAMR_U32 KX_PSI_LEAD = 220;
constexpr TAMR_U32 KX_PSI_TRAIL = 440;
constexpr TAMR_U32 KX_PSI_UNIT_START = KX_PSI_WARMUP + KX_PSI_LEAD;  // 860
constexpr TAMR_U32 KX_PSI_VINF_STRING = 64;

constexpr TAMR_ERROR KX_PSI_ERR_NOT_SUPPORTED = KX_SYNTH_ERR_NOT_SUPPORTED;  // 0x81002001
constexpr TAMR_ERROR KX_PSI_ERR_MISSING = KX_SYNTH_ERR_NULL_ARG;             // 0x81002006
constexpr TAMR_ERROR KX_PSI_ERR_ID = KX_SYNTH_ERR_INVALID_ARG;               // 0x81002007
constexpr TAMR_ERROR KX_PSI_ERR_CAPACITY = KX_SYNTH_ERR_BUFFER_TOO_SMALL;    // 0x81002009
constexpr TAMR_ERROR KX_PSI_ERR_NO_MEMORY = KX_SYNTH_ERR_NO_MEMORY;          // 0x8100200a
constexpr TAMR_ERROR KX_PSI_ERR_CODER = KX_SYNTH_ERR_INCOMPATIBLE;           // 0x81002019
constexpr TAMR_ERROR KX_PSI_NOTHING_MAPPED = 0x01002011;  // not a failure
static_assert(KX_PSI_ERR_ID == 0x81002007u && KX_PSI_ERR_CODER == 0x81002019u);

// The parts of a voice font: the owned coder copy, the detached unit chunk
// and the speech data (broker data, or a base in memory).
struct PsiVoiceData {
  uint8_t *coder;  // heap copy of "CODR", null when absent
  TAMR_U32 coderBytes;
  zmitriff_chunkdata *unitChunk;  // null when absent
  const uint8_t *unit;
  TAMR_U32 unitBytes;
  KxBrkData *speech;           // opened a second time through the broker
  const uint8_t *speechBase;   // non-null: SPCH held in memory
  TAMR_U32 speechOffset;       // SPCH data in the file
  TAMR_U32 speechBytes;
};

struct PolyphoneLookup {
  RsrcRecord *rsrc;
  PsiVoiceData data;
  // Unit-table header.
  TAMR_U32 polyphoneCount;
  TAMR_U32 entryCount;
  TAMR_U32 entryBytes;
  TAMR_U32 chunkHeaderBytes;
  TAMR_U16 continuingWidths[5];  // each list ends with zero widths
  TAMR_U16 startingWidths[4];
  TAMR_U16 headerWidths[3];
  const uint8_t *entries;  // the first entry
  const uint8_t *coder;    // coder data (a borrowed view of data.coder)
  TAMR_U32 coderBytes;
  const uint8_t *mapped;  // the one mapped window of coded data, or null
  TAMR_S32 freq;
  TAMR_S32 avgSpeed;
};

// What the unit table says of one demi-unit.
struct PsiDemiUnit {
  TAMR_S32 previousId;   // -1 for a chunk's first
  TAMR_U32 lastInChunk;  // 1: no coded audio after its trailing context
  TAMR_U32 sampleCount;
  TAMR_U32 dataOffset;   // of the coded frames in SPCH
  TAMR_U32 sampleOffset; // samples of the demi-units before it in its chunk
  TAMR_U32 isStart;
  TAMR_U32 codedBytes;
};

// Reads the voice font of broker name `name` into lookup->data (speech
// mapped through the broker, unit chunk detached, coder copied) and the
// VINF values. 0, the reader's failures, 0x81002019 for another coder,
// 0x8100200a when a copy cannot be made; the reader is always closed and
// nothing stays held after a failure.
TAMR_ERROR tts_kx_psi_VFDat__loadData(PolyphoneLookup *lookup, KX_HRESOURCE hRsrc, const char *name);
// The same over a form in memory (`bytes` stay valid until the unload);
// the speech is held in memory.
TAMR_ERROR tts_kx_psi_VFDat__loadMemory(PolyphoneLookup *lookup, KX_HRESOURCE hRsrc, const void *bytes,
                                        TAMR_U32 size, const char *name);
// Releases each part the way it was obtained; a null lookup gives 0.
TAMR_ERROR tts_kx_psi_VFDat__unloadData(PolyphoneLookup *lookup);

// The unit-table header and the coder data: 0x81002006 without "UNIT" or
// "CODR", 0x81002000 for a header that the table does not hold. With
// `check` every entry is read and the starting ones counted against
// polyphoneCount.
TAMR_ERROR tts_kx_psi_Lookup__InitFromDatFiles(PolyphoneLookup *lookup, int check);
// Demi-unit `id`: its fields, its chunk and its offset in it. 0x81002007
// for an id (or a predecessor) at or past entryCount; 0x81002000 for an
// entry, a chunk header or coded bytes outside their chunk, or a chain of
// predecessors without a starting entry within 10001 steps.
TAMR_ERROR tts_kx_psi_Lookup__getPreviousDemiID(PolyphoneLookup *lookup, TAMR_U32 id, PsiDemiUnit *unit);
// The VINF values; 0x81002001 for 0.
TAMR_ERROR tts_kx_psi_Lookup_Freq(const PolyphoneLookup *lookup, TAMR_S32 *freq);
TAMR_ERROR tts_kx_psi_Lookup_AvgSpeed(const PolyphoneLookup *lookup, TAMR_S32 *speed);

// Maps `length` bytes at `offset` of SPCH as the lookup's window (*bytes:
// its first byte; for speech in memory the bytes themselves, nothing
// mapped). 0x81002000 for a range outside SPCH or a window still mapped.
TAMR_ERROR tts_kx_psi_DataMapSegment__InitPoly(PolyphoneLookup *lookup, TAMR_U32 offset, TAMR_U32 length,
                                               const uint8_t **bytes);
// Unmaps the window; 0x01002011 when none is mapped.
TAMR_ERROR tts_kx_psi_DataMapSegment__DeinitPoly(PolyphoneLookup *lookup);

#endif
