// The sentence input of the polyphone synthesiser and its unit list.
//
// Unit selection hands over, per sentence, a phoneme string (a flag byte,
// the phonemes, a NUL; '#' is the pause), two demi-unit ids per phoneme
// (left and right half), per phoneme a marker count, a plosive byte ('P')
// and a target duration in milliseconds, and the sentence's markers. The
// linked input checks the blocks against each other and merges the markers
// with one PHONEME marker per phoneme. The unit list then groups the
// demi-units into units, stretches that follow each other in one coded
// chunk and are decoded in one piece, each with its join towards the unit
// before it, and gives every phoneme a subunit: where it starts in its unit
// and which merged markers belong to it.
//
// Flag byte: bit 0 the first pause is spoken with its PHONEME marker, bit 2
// the sentence ends its phrase (a wait pause follows the last unit).
#ifndef KX_WAVEFORM_POLY_UNITS_H
#define KX_WAVEFORM_POLY_UNITS_H

#include <stdint.h>

#include "backend/waveform/decoders/psi_lookup.h"
#include "kx_tts.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "streams/marker.h"

constexpr uint8_t KX_POLY_PAUSE_PHONEME = '#';
constexpr uint8_t KX_POLY_PLOSIVE_MARK = 'P';
constexpr uint8_t KX_POLY_FLAG_FIRST_PAUSE = 0x01;
constexpr uint8_t KX_POLY_FLAG_PHRASE_END = 0x04;
constexpr uint8_t KX_POLY_LAST_PHRASE = 0x02;  // unit end flag: a wait pause follows

// The six input blocks of one sentence, in the order the synthesiser reads
// its streams (data and byte length; a missing block is null with 0 bytes).
enum PolyInputBlock : unsigned {
  KX_POLY_IN_PHONEMES = 0,
  KX_POLY_IN_IDS,
  KX_POLY_IN_MARKER_COUNTS,  // u16 per phoneme
  KX_POLY_IN_PLOSIVES,       // byte per phoneme
  KX_POLY_IN_DURATIONS,      // u16 ms per phoneme, 0: no target
  KX_POLY_IN_MARKERS,        // 32-byte MarkerT records
  KX_POLY_IN_BLOCKS
};
struct PolyInputBlocks {
  const uint8_t *data[KX_POLY_IN_BLOCKS];
  TAMR_U32 bytes[KX_POLY_IN_BLOCKS];
};

// The linked input of one sentence. Phonemes and ids point into the input
// blocks; the per-phoneme arrays and the merged markers are heap copies.
struct PolyLinkedInput {
  KxHeap *heap;
  uint8_t flags;
  const uint8_t *phonemes;
  TAMR_U16 phonemeCount;  // N
  const uint8_t *ids;     // 2N little-endian u32, possibly unaligned
  TAMR_U32 idCount;
  TAMR_U16 *markerCounts;
  uint8_t *plosives;
  TAMR_U16 *durations;
  MarkerT *markers;  // merged
  TAMR_U16 markerCount;
  TAMR_U32 markerBytesRead;  // of the marker block: only the markers copied
};

// Demi-unit id j of the linked input.
TAMR_U32 tts_kx_eta_Synth_Id(const PolyLinkedInput *in, TAMR_U32 j);

// Links the blocks: 0x81002007 for a phoneme block without its closing 0,
// an id count other than 2N, per-phoneme blocks shorter than N entries, or
// more than 32767 phonemes or 65535 merged markers; 0x8100200a without
// memory. A failure leaves nothing allocated.
TAMR_ERROR tts_kx_eta_Synth_LinkMsgLayers(PolyLinkedInput *in, KxHeap *heap, const PolyInputBlocks *blocks);
// Frees the copies; 0x81002006 for a null record.
TAMR_ERROR tts_kx_eta_Synth_UnlinkMsgLayers(PolyLinkedInput *in);

// One unit: a stretch of demi-units decoded in one piece (28 bytes).
struct PolyUnitRecord {
  TAMR_S32 startSample;   // from the first demi-unit of its chunk
  TAMR_S32 length;
  TAMR_S32 pauseSamples;  // silence before the unit (silence join)
  TAMR_S32 dataOffset;
  TAMR_S32 codedBytes;
  TAMR_U16 firstSubunit;
  TAMR_U16 subunitCount;
  uint8_t joinFlags;  // poly_decode.h: join type, full output, plosive end
  uint8_t endFlags;   // no continuation, last phrase
};
static_assert(sizeof(PolyUnitRecord) == 28, "unit record of 28 bytes");

// One phoneme inside its unit (16 bytes).
struct PolySubunit {
  TAMR_S32 position;
  TAMR_S32 subLength;
  TAMR_S32 scaledPosition;
  TAMR_U16 firstMarker;
  TAMR_U16 markerCount;
};
static_assert(sizeof(PolySubunit) == 16, "subunit record of 16 bytes");

struct PolyUnitList {
  KxHeap *heap;
  PolyUnitRecord *units;
  TAMR_U16 unitCount;
  PolySubunit *subunits;
  TAMR_U16 subunitCount;
  TAMR_U16 current;
};

// The empty holder (0x8100200a without memory) and its end.
TAMR_ERROR tts_kx_vu__fillUnitAndSubUnit__Init(PolyUnitList **holder, KxHeap *heap);
TAMR_ERROR tts_kx_vu__fillUnitAndSubUnit__Denit(PolyUnitList **holder);
// Both arrays of one sentence (0x8100200a); Delete frees them.
TAMR_ERROR tts_kx_vu__UnitVector_t__Create(PolyUnitList *holder, KxHeap *heap, TAMR_U16 units, TAMR_U16 subunits);
void tts_kx_vu__UnitVector_t__Delete(PolyUnitList *holder);
// The unit list of a linked sentence (the plosive copy is changed where two
// pauses meet, marker counts where a phoneme's markers move). 0x81002000
// for a demi-unit the lookup refuses or a unit count that does not add up,
// 0x8100200a without memory; nothing stays allocated after a failure.
TAMR_ERROR tts_kx_vu__fillUnitAndSubUnit__Begin(PolyUnitList *holder, KxLog *log, PolyphoneLookup *lookup,
                                                PolyLinkedInput *in);
// Frees the arrays after the sentence.
TAMR_ERROR tts_kx_vu__fillUnitAndSubUnit__End(PolyUnitList *holder);

// Milliseconds to samples at 22050 Hz, rounded with halves up (0 for a
// value below 1).
TAMR_S32 tts_kx_convertFromMsecToTp(TAMR_S32 ms);

#endif
