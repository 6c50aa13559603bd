// The pitch-mark lookup "synth_pmk_lkp": for every recorded unit of a
// concatenative voice, where its pitch periods start relative to the unit's
// nominal start, how long they are and whether they are voiced. A lookup
// object opens a pitch-mark file by broker name, shares its parsed record
// with every other user of that name through the object registry and
// decodes the bit-packed period record of one unit on request.
//
// Pitch-mark file: RIFF form "PIMK", version at most 6.3.2. Top-level
// chunks in file order ("PMKH" before "PMPP"); other ids are skipped:
//   "PMKH"  bytes 0-2 three format bytes; 3-6 u32 unit count
//   "PMKF"  NUL-terminated fingerprint (that of the voice font)
//   "PMKP"  NUL-terminated preamble text
//   "PMFD"  9 u16 deciles
//   "PMPP"  coding parameters, u32 words: units per block; only in format
//           1,0,0 width and bias of field A, width and bias of field B;
//           width and bias of the first position; of the nominal length;
//           of an absolute period length; width of a signed length delta
//           (0: absolute lengths only); of the period type; of the run
//           length; of a "PMBO" entry; of a "PMUO" entry
//   "PMBO"  bit-packed unsigned entries: byte offset of each block of units
//   "PMUO"  bit-packed unsigned entries: end offset of each unit in its block
//   "PMUD"  the period records, one bit string a unit
// Little-endian numbers; bit fields as in pmk_bits.h. Widths are 0 ... 32
// bits; biases are added to decoded values in 16-bit arithmetic.
//
// Unit u (B units a block) occupies the bytes [o + s, o + e) of "PMUD":
// o = "PMBO" entry u / B (0 when that width is 0), s = 0 for the first
// unit of a block and "PMUO" entry u - 1 otherwise, e = "PMUO" entry u.
// Its record:
//   [format 1,0,0: field A, field B (not used)]
//   first position (unsigned + bias): period 0 relative to the nominal start
//   nominal length (unsigned + bias), in samples
//   runs while the run header fits the record: run length, period type,
//   then per period a length code: 0 = the previous length (0 before the
//   first period); 1 followed (with a delta width) by a choice bit, 1 =
//   absolute (unsigned + length bias), 0 = signed delta on the previous
//   length; without a delta width 1 is followed by an absolute length.
#ifndef KX_WAVEFORM_PMK_LKP_H
#define KX_WAVEFORM_PMK_LKP_H

#include <stddef.h>
#include <stdint.h>

#include "backend/waveform/dsp/synth_stage.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

// The module logs as "PMK_LOOKUP" (version "5.0", id 16) with the codes of
// the synthesiser's module, plus this one for damaged tables and records.
extern const ModInfo tts_kx_modInfoPmkLookup;
constexpr TAMR_ERROR KX_PMK_ERR_DATA = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_READ);  // 0x81002004

constexpr TAMR_U32 KX_PMK_NAME_SIZE = 256;      // file names: 255 characters
constexpr TAMR_U32 KX_PMK_VERSION = 0x00020306;  // 6.3.2
constexpr TAMR_U32 KX_PMK_DECILES = 9;

// Periods of one unit, as the PSOLA synthesis reads them. The lookup puts
// every period into the begin count and leaves the other counts 0.
constexpr TAMR_U32 KX_PERI_MAX = 10000;
struct PeriInfo {
  TAMR_S16 s16NomLen;  // the unit's nominal duration in samples
  TAMR_S16 s16BegCnt;  // periods before the nominal start
  TAMR_S16 s16NomCnt;  // periods of the nominal part
  TAMR_S16 s16EndCnt;  // periods after the nominal end
  TAMR_S16 as16Pos[KX_PERI_MAX];   // start relative to the nominal start
  TAMR_S16 as16Len[KX_PERI_MAX];   // samples
  TAMR_S16 as16Type[KX_PERI_MAX];  // 1 voiced, 0 unvoiced, else kept as is
};

// The coding parameters of "PMPP" after the units per block.
struct PmkCoding {
  TAMR_U32 u32WidthA, u32BiasA, u32WidthB, u32BiasB;  // format 1,0,0 only
  TAMR_U32 u32WidthFirst, u32BiasFirst;
  TAMR_U32 u32WidthNominal, u32BiasNominal;
  TAMR_U32 u32WidthAbs, u32BiasAbs;
  TAMR_U32 u32WidthDelta;
  TAMR_U32 u32WidthType;
  TAMR_U32 u32WidthRun;
  TAMR_U32 u32WidthBlock;  // "PMBO" entries
  TAMR_U32 u32WidthUnit;   // "PMUO" entries
};

// The parsed, shared record of one file (read-only once made).
struct PmkRecord;
// One user's lookup object.
struct KxPmkLookup;

// ---- the lookup operations ------------------------------------------------------

// Opens a lookup object on the pitch-mark file of broker name `name` (at
// most 255 characters, else 0x81002009). The record is shared through the
// object registry of `classRsrc` when that has one (null: none), else
// through the resource's; with neither, the object keeps a record of its
// own. On failure *lookup is null and nothing stays open.
TAMR_ERROR tts_kx_Pmk_Lookup_ObjOpen(KX_HRESOURCE hRsrc, const RsrcRecord *classRsrc, const char *name,
                                     KxPmkLookup **lookup);
// Closes the object in *holder and nulls the holder; a null holder or
// object is harmless. A failing data close is returned (everything is
// freed still).
TAMR_ERROR tts_kx_Pmk_Lookup_ObjClose(KxPmkLookup **holder);
// The periods of unit `index`. A unit at or past the unit count, or one
// without a record, gives success with no periods. A record that lies
// outside "PMUD" or its tables gives 0x81002004.
TAMR_ERROR tts_kx_Pmk_Lookup_UnitPeriInfo(KxPmkLookup *lookup, TAMR_U32 index, PeriInfo *info);
// The "PMKF" string (it lives as long as the object); 0x81002001 and null
// when the file has none.
TAMR_ERROR tts_kx_Pmk_Lookup_Fingerprint(KxPmkLookup *lookup, const char **fingerprint);
// The "PMKP" string and the "PMFD" values, null when absent.
TAMR_ERROR tts_kx_Pmk_Lookup_Preamble(KxPmkLookup *lookup, const char **preamble);
TAMR_ERROR tts_kx_Pmk_Lookup_Deciles(KxPmkLookup *lookup, const TAMR_U16 **deciles);

// The interface table "synth_pmk_lkp", after four empty slots.
struct IPmkLookup {
  void (*pfReserved[4])(void);
  TAMR_ERROR (*pfObjOpen)
  (KX_HRESOURCE hRsrc, const RsrcRecord *classRsrc, const char *name, KxPmkLookup **lookup);
  TAMR_ERROR (*pfObjClose)(KxPmkLookup **holder);
};

// IPmkLookup for versions 0 and 1, else 0x81002001.
TAMR_ERROR tts_kx_pmk_lookup_GetInterface(TAMR_U32 version, const void **table);

// ---- the record on its own (fuzz target, tools) ------------------------------------

// Reads a record from a "PIMK" form in memory (named `name` in the record
// and the log) on the resource's heap.
TAMR_ERROR tts_kx_pmk_RecordOpenMemory(KX_HRESOURCE hRsrc, const void *bytes, TAMR_U32 size, const char *name,
                                       PmkRecord **record);
void tts_kx_pmk_RecordClose(KxHeap *heap, PmkRecord *record);
// What a record holds (borrowed pointers live as long as the record).
struct PmkRecordView {
  uint8_t au8Format[3];  // 0xFF each without "PMKH"
  TAMR_U32 u32UnitCount;
  TAMR_U32 u32UnitsPerBlock;
  PmkCoding coding;
  TAMR_U32 u32DataOffset, u32DataBytes;  // "PMUD" in the file
  const char *pszFingerprint;            // null when absent
  const char *pszPreamble;
  const TAMR_U16 *pu16Deciles;
};
void tts_kx_pmk_RecordView(const PmkRecord *record, PmkRecordView *view);
// Where the period record of unit `index` lies: its file offset and byte
// count (0 bytes: no periods, also for an index past the unit count).
// 0x81002004 when a table entry lies outside its table, the range runs
// backwards or it leaves "PMUD".
TAMR_ERROR tts_kx_pmk_RecordUnitRange(const PmkRecord *record, TAMR_U32 index, TAMR_U32 *offset,
                                      TAMR_U32 *bytes);
// Decodes one period record of `size` bytes into `info` (at most
// KX_PERI_MAX periods). A record too short for its fixed fields gives
// 0x81002004; a length code that runs past the record ends the periods.
TAMR_ERROR tts_kx_pmk_DecodeRecord(const PmkRecord *record, const uint8_t *bytes, TAMR_U32 size,
                                   PeriInfo *info);

#endif
