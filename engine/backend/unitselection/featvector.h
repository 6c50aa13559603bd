// The feature-vector stream "application/x-maltovine-feat-vector": one
// fixed-size target record per position of a sentence (the sentence-initial
// pause, the phonemes and inserted pauses, the sentence-final pause), in
// position order, written by the feature-extraction component and read by
// unit selection. Numbers are in the host's byte order (little-endian on
// the targets of this system).
#ifndef KX_BACKEND_UNITSELECTION_FEATVECTOR_H
#define KX_BACKEND_UNITSELECTION_FEATVECTOR_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"

#define KX_CONTENT_TYPE_FEAT_VECTOR "application/x-maltovine-feat-vector"

constexpr unsigned FV_PRESEL_ENTRIES = 68;  // by `PreselFeats` ordinal
constexpr unsigned FV_TRANS_ENTRIES = 8;    // by `TransFeats` slot

// One position, 468 bytes:
//
//   offset  width       field (feature number of the extraction)
//   ------  ----------  ------------------------------------------------------
//        0  u16         markers of this position (5): the sentence's markers on
//                       the marker stream belong to the positions in order
//        2  u8          phoneme byte (2); "#" for a pause
//        3  1           0
//        4  i32         prescribed unit of the first unit; -1 free choice
//        8  i32         prescribed unit of the last unit; -1 free choice
//       12  u8          plosive class (4)
//    13-18  u8 each     context bytes by preselection type (table below)
//       19  u8          syllable-final flag (7)
//       20  u8          syllable-initial flag (8)
//    21-43  u8 each     context bytes by preselection type (table below)
//       44  i16         pause length (3); 0 for phonemes; 0xFFFF from 65536
//       46  4 × i16     syllable pitch-transition values (24), when computed
//       54  9 × u8      syllable chunk (46), when the voice asks for it
//       63  1           0
//       64  68 × i32    target preselection weights by ordinal; 0 past the
//                       voice's preselection count
//      336  68 × u8     target fuzzy-table numbers by ordinal
//      404  8 × i32     first target transition weights by slot; 0 past the
//                       voice's transition count
//      436  8 × i32     second target transition weights by slot
//
// Context bytes (every byte no preselection type of the voice selects is 0):
//
//   preselection type   byte     feature
//   -----------------   ------   -----------------------------------------
//   5                   22, 23   25, 26 pitch tree value and spread
//   6                   24, 25   27, 28 duration tree value and spread
//   7                   13       17 syllable class
//   8                   14       18 nuclear stress
//   9                   15       20
//   10                  16       21
//   11                  17       29 sentence type
//   12, 19              18       16 syllable position in the phrase
//   13, 20              21       9 syllable stress
//   14                  26       31
//   15                  27       32
//   16                  28       19
//   18                  29       33 tone
//   30 to 35            30-35    65 to 70
//   36                  36       77
//   37 to 39            37-39    72 to 74
//   40                  40       75
//   41                  41       76
//   43, 44              42, 43   171, 172
struct FeatVectorRecord {
  TAMR_U16 u16Markers;
  uint8_t u8Phoneme;
  uint8_t u8Zero3;
  TAMR_S32 s32FirstUnit;
  TAMR_S32 s32LastUnit;
  uint8_t au8Bytes[32];  // record bytes 12 to 43: use FeatVectorByte()
  TAMR_S16 s16Pause;
  TAMR_S16 as16SylTrans[4];
  uint8_t au8SylChunk[9];
  uint8_t u8Zero63;
  TAMR_S32 as32PreselWeights[FV_PRESEL_ENTRIES];
  uint8_t au8FuzzyTables[FV_PRESEL_ENTRIES];
  TAMR_S32 as32TransWeights1[FV_TRANS_ENTRIES];
  TAMR_S32 as32TransWeights2[FV_TRANS_ENTRIES];
};

constexpr unsigned FV_RECORD_SIZE = 468;
constexpr unsigned FV_BYTES_FIRST = 12;  // record offset of au8Bytes[0]
static_assert(sizeof(FeatVectorRecord) == FV_RECORD_SIZE, "a target record is 468 bytes");
static_assert(offsetof(FeatVectorRecord, au8Bytes) == FV_BYTES_FIRST);
static_assert(offsetof(FeatVectorRecord, s16Pause) == 44);
static_assert(offsetof(FeatVectorRecord, as16SylTrans) == 46);
static_assert(offsetof(FeatVectorRecord, au8SylChunk) == 54);
static_assert(offsetof(FeatVectorRecord, as32PreselWeights) == 64);
static_assert(offsetof(FeatVectorRecord, au8FuzzyTables) == 336);
static_assert(offsetof(FeatVectorRecord, as32TransWeights1) == 404);
static_assert(offsetof(FeatVectorRecord, as32TransWeights2) == 436);

// Record bytes 12 to 43 by their offset in the record.
enum : unsigned {
  FV_BYTE_PLOSIVE = 12,
  FV_BYTE_SYL_FINAL = 19,
  FV_BYTE_SYL_INITIAL = 20,
};
inline uint8_t &FeatVectorByte(FeatVectorRecord &r, unsigned offset) { return r.au8Bytes[offset - FV_BYTES_FIRST]; }
inline uint8_t FeatVectorByte(const FeatVectorRecord &r, unsigned offset) { return r.au8Bytes[offset - FV_BYTES_FIRST]; }

#endif
