// The unit-selection voice: the in-memory record `UselVoice` built from a
// "USEL" voice file, its loader, the shared opening of voices through the
// object registry, add-on voices under one global unit numbering, and the
// decision-tree lookup. Feature extraction, unit selection and the
// parametric frame generator read the record; its layout is part of the
// interface and only grows at the end.
#ifndef KX_BACKEND_UNITSELECTION_USELVOICE_H
#define KX_BACKEND_UNITSELECTION_USELVOICE_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

// ---------------------------------------------------------------------------
// Module, codes and messages.

constexpr TAMR_U16 KX_MOD_USELECT = 78;
constexpr TAMR_U32 KX_USEL_GROUP = 1;
constexpr TAMR_ERROR tts_kx_uselect_Err(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_USELECT, KX_USEL_GROUP, cause);
}
constexpr TAMR_ERROR KX_USEL_ERR_FAILED = tts_kx_uselect_Err(KX_ERR_FAILED);                    // 0x84e02000
constexpr TAMR_ERROR KX_USEL_ERR_NOT_SUPPORTED = tts_kx_uselect_Err(KX_ERR_NOT_SUPPORTED);      // 0x84e02001
constexpr TAMR_ERROR KX_USEL_ERR_DATA = tts_kx_uselect_Err(KX_ERR_READ);                        // 0x84e02004
constexpr TAMR_ERROR KX_USEL_ERR_INVALID_ARG = tts_kx_uselect_Err(KX_ERR_INVALID_ARG);          // 0x84e02007
constexpr TAMR_ERROR KX_USEL_ERR_INVALID_HANDLE = tts_kx_uselect_Err(KX_ERR_INVALID_HANDLE);    // 0x84e02008
constexpr TAMR_ERROR KX_USEL_ERR_BUFFER_TOO_SMALL = tts_kx_uselect_Err(KX_ERR_BUFFER_TOO_SMALL);  // 0x84e02009
constexpr TAMR_ERROR KX_USEL_ERR_NO_MEMORY = tts_kx_uselect_Err(KX_ERR_NO_MEMORY);              // 0x84e0200a
constexpr TAMR_ERROR KX_USEL_ERR_OUT_OF_RANGE = tts_kx_uselect_Err(KX_ERR_OUT_OF_RANGE);        // 0x84e0200f
constexpr TAMR_ERROR KX_USEL_ERR_NO_VOICE = tts_kx_uselect_Err(KX_ERR_INVALID_STATE);           // 0x84e02011
constexpr TAMR_ERROR KX_USEL_ERR_INCOMPATIBLE = tts_kx_uselect_Err(KX_ERR_INCOMPATIBLE);        // 0x84e02019
constexpr TAMR_ERROR KX_USEL_ERR_NO_UNIT = tts_kx_uselect_Err(0x01c);                           // 0x84e0201c

// "uselectmaxcandspruning" as the one number the voice load and the search
// both use: its signed decimal text, 0 (the voice's own count) for a value
// below 1 or a null text, 255 for a value above 255.
TAMR_U32 tts_kx_uselect_MaxCandsValue(const char *text);

// Public messages of the voice module.
enum : TAMR_U32 {
  KX_USEL_MSG_LOAD = 19000,          // load failure: "file", "chunk", "wzerror" (or no arguments)
  KX_USEL_MSG_FORMAT = 19008,        // malformed chunk (no arguments)
  KX_USEL_MSG_GCTR_VERSION = 19022,  // generic context rule of another version
  KX_USEL_MSG_NO_PRESEL = 19024,     // rule target: a preselection feature the voice lacks
  KX_USEL_MSG_NO_TRANS = 19025,      // rule target: a transition feature the voice lacks
  KX_USEL_MSG_ADDON_REFUSED = 19026, // add-on broker string : part ("Alphabet", "Diff", "TagAlphabet")
  KX_USEL_MSG_ADDON_DIFFERS = 19027, // add-on broker string : part, or VBPARAM with "value"
};

extern const ModInfo tts_kx_modInfoUselect;  // "USELECT", "5.0", 78

// ---------------------------------------------------------------------------
// Sizes of the record.

constexpr unsigned USEL_VOICE_MAX_DETACHED = 24;  // TPMX TPMN PCAR DCAR STDI STSS CCOS CDBK
constexpr unsigned USEL_PART_MAX_DETACHED = 12;   // CNT0 TAB0 XTNU SYMB SYLC UNIT PREU "TRI "
constexpr unsigned USEL_VBPARAM_COUNT = 50;
constexpr unsigned USEL_FEATURE_COUNT = 196;  // feature numbers of the feature extraction
constexpr unsigned USEL_PRESEL_TYPES = 68;    // preselection types 0..67
constexpr unsigned USEL_MAX_PRESEL = 68;      // ordinals a feature record carries
constexpr unsigned USEL_TRANS_IDS = 8;        // transition ids 0..7
constexpr unsigned USEL_TRANS_SLOTS = 8;      // slots a feature record carries
constexpr unsigned USEL_MAX_CTXT = 128;       // context matrix sets (phone indexes)
constexpr unsigned USEL_PHIS_SIZE = 100;
constexpr unsigned USEL_NAME_SIZE = 64;     // voice and reduction names: 63 characters
constexpr unsigned USEL_VERSION_SIZE = 12;  // data versions: 11 characters
constexpr unsigned USEL_BROKER_SIZE = 256;  // broker strings: 255 characters
constexpr unsigned USEL_CLASS_SIZE = 257;   // alphabet and phone classes: 256 characters
constexpr unsigned USEL_DIFF_SIZE = 64;
constexpr uint8_t USEL_NO_PHONE = 255;  // phone map entry of a byte outside the alphabet

// Transition ids (TRAF) and the terms they name.
enum : TAMR_U32 {
  USEL_TRANS_ADJACENT = 1,
  USEL_TRANS_PITCH_HISTO = 2,
  USEL_TRANS_CEPSTRUM = 3,
  USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR = 4,
  USEL_TRANS_PITCH_SYL_TRANS_SMALLSPFY = 5,
  USEL_TRANS_ENERGY_TRANS = 6,
  USEL_TRANS_GRDPITCH = 7,
};

// Context positions of the context matrices, per half.
enum : TAMR_U32 { USEL_CTX_L = 0, USEL_CTX_R = 1, USEL_CTX_LL = 2, USEL_CTX_RR = 3 };
enum : TAMR_U32 { USEL_HALF_LEFT = 0, USEL_HALF_RIGHT = 1 };

// Distance function of a preselection feature, chosen by type and width at
// load (the search maps each kind to its function).
enum UselDistKind : uint8_t {
  USEL_DIST_NONE = 0,
  USEL_DIST_LPHONEME_DATACOST,
  USEL_DIST_RPHONEME_DATACOST,
  USEL_DIST_LLPHONEME_DATACOST,
  USEL_DIST_RRPHONEME_DATACOST,
  USEL_DIST_PITCH_CART,
  USEL_DIST_DUR_CART,
  USEL_DIST_UNITBIAS,
  USEL_DIST_COMMON_2,
  USEL_DIST_COMMON_3,
  USEL_DIST_COMMON_4,
  USEL_DIST_COMMON_8,
  USEL_DIST_COMMON_EMULATEBUG203_2,
  USEL_DIST_COMMON_EMULATEBUG203_3,
};

// ---------------------------------------------------------------------------
// Little-endian reads of the voice data that stays in the file's own bytes
// (detached chunks): element `index` of an array of u16, u32 or i32 values.
// The bytes need not be aligned.

inline TAMR_U16 tts_kx_uselect_U16(const uint8_t *base, TAMR_U32 index) {
  const uint8_t *p = base + (size_t)index * 2;
  return (TAMR_U16)(p[0] | (p[1] << 8));
}
inline TAMR_U32 tts_kx_uselect_U32(const uint8_t *base, TAMR_U32 index) {
  const uint8_t *p = base + (size_t)index * 4;
  return (TAMR_U32)p[0] | (TAMR_U32)p[1] << 8 | (TAMR_U32)p[2] << 16 | (TAMR_U32)p[3] << 24;
}
inline TAMR_S32 tts_kx_uselect_S32(const uint8_t *base, TAMR_U32 index) {
  return (TAMR_S32)tts_kx_uselect_U32(base, index);
}
inline TAMR_S16 tts_kx_uselect_S16(const uint8_t *base, TAMR_U32 index) {
  return (TAMR_S16)tts_kx_uselect_U16(base, index);
}

// ---------------------------------------------------------------------------
// Tables of the record.

// A string table in memory: `ppszEntries` holds `u32Count` zero-terminated
// copies and a null pointer after them (null when the table is absent).
struct UselStringTable {
  char **ppszEntries;
  TAMR_U32 u32Count;
};

// A byte matrix (FSWR, PREW, TRWD, TRWP): rows × columns bytes, row-major,
// copied; null when absent.
struct UselMatrix2D {
  TAMR_U16 u16Rows;
  TAMR_U16 u16Columns;
  uint8_t *pu8Data;
};

// A `PreselFeats` entry; the table ends with an entry of type 0.
struct UselPreselFeat {
  TAMR_U16 u16Type;             // 1..67
  TAMR_U16 u16Value;            // the 16-bit value of the FEAT
  TAMR_S32 s32DefaultWeight;
  uint8_t u8DefaultFuzzyTable;  // table number (1-based), 0 = none
  uint8_t u8Column;             // column in the unit feature table (SYMB row)
  uint8_t u8Shift;              // bit shift inside that byte
  uint8_t u8Width;              // bit width
  TAMR_U32 u32Mask;             // 2 to the width, minus one
  UselDistKind eDist;           // distance function
  uint8_t u8Ordinal;            // position in the table
  TAMR_U16 u16Reserved;
};

// A `TransFeats` entry (12 bytes).
struct UselTransFeat {
  TAMR_S32 s32Id;  // 0..7; 0 also for an empty slot
  TAMR_S32 s32DefaultWeight;
  TAMR_S16 s16Value;  // base penalty of the syllable pitch terms
  TAMR_U16 u16Reserved;
};

// A fuzzy table (FTBL with its FTBA map). Tables are numbered from 1.
struct UselFuzzyTable {
  TAMR_U16 u16Rows;
  TAMR_U16 u16Columns;
  TAMR_U16 *pu16Values;  // rows × columns, row-major, copied
  uint8_t *pu8Map;       // value -> row and column; null without FTBA
  TAMR_U32 u32MapSize;   // bytes of the map; values at or past it have no entry
};

// Generic context rules: conditions and actions in file order, rules in
// file order, the rules derived from the four matrices after them.
struct UselGcrCondition {
  uint8_t u8Kind;     // 0: feature layer; other: generic-feature layer
  uint8_t u8Feature;  // layer number (0..195 for kind 0; generic feature index otherwise)
  uint8_t u8Value;    // relative position, read as a signed byte
  uint8_t au8Set[32];  // value set: bit n of byte n / 8, least significant first
  UselGcrCondition *pNext;
};
struct UselGcrAction {
  uint8_t u8Type;    // 1 preselection weight, 2 and 3 transition weights, 4 fuzzy table
  uint8_t u8Target;  // preselection ordinal (1, 4) or transition slot (2, 3)
  TAMR_S16 s16Value;  // factor in tenths (1 to 3), fuzzy table number (4)
  UselGcrAction *pNext;
};
struct UselGcRule {
  UselGcrCondition *pConditions;
  UselGcrAction *pActions;
  UselGcRule *pNext;
};

// One decision tree: 6-byte nodes {u16 yes child (0xFFFF = leaf), u16 no
// child, u16 question}; a leaf holds its value in byte 4 and its spread in
// byte 5. Checked at load: children and questions in range.
struct UselCartTree {
  const uint8_t *pNodes;  // in the detached chunk; null for an empty tree
  TAMR_U32 u32NodeCount;
};

// A tree set: the questions, their value sets and the trees (PCAR has one
// tree; DCAR one per phone index).
struct UselCartSet {
  const uint8_t *pQuestions;  // CAQF: the feature asked per question (251, 253, 254 special)
  TAMR_U32 u32QuestionCount;
  const uint8_t *pIndex;  // CAQI: u16 start of each question's set in CAQV, one more than questions
  TAMR_U32 u32IndexCount;
  const uint8_t *pValues;  // CAQV
  TAMR_U32 u32ValueCount;
  UselCartTree *pTrees;
  TAMR_U32 u32TreeCount;
  TAMR_U32 u32TreeCapacity;
};

// Special questions of the trees.
enum : uint8_t { USEL_CART_SPECIAL = 251, USEL_CART_LEFT_PHONE = 253, USEL_CART_RIGHT_PHONE = 254 };

// One context distance matrix (a LIST of CTXT): TABL u16 packed triangular
// distances, "IDX " u8 map from context phone to class, IDX2 u16 row offset
// per class. Checked at load: every class the map gives has its row, and
// every row holds the largest class.
struct UselCtxMatrix {
  const uint8_t *pTabl;
  TAMR_U32 u32TablCount;
  const uint8_t *pIdx;
  TAMR_U32 u32IdxCount;
  const uint8_t *pIdx2;
  TAMR_U32 u32Idx2Count;
};
// The eight matrices of one phone index: [half][context position].
struct UselCtxMatrixSet {
  UselCtxMatrix m[2][4];
};

// The triphone cache of one half: sorted keys, offsets into TABL per key,
// unit indexes. Checked at load: keys ascending, offsets ascending and
// within TABL, units within the part.
struct UselTriCache {
  TAMR_U32 u32KeyCount;
  const uint8_t *pHain;  // u32 keys
  const uint8_t *pOfct;  // u32 offsets, one per key
  TAMR_U32 u32OfctCount;
  TAMR_U32 u32TablCount;
  const uint8_t *pTabl;  // u32 unit indexes
};

struct UselVoice;

// The units of one voice file: the base voice's own part, or an add-on's
// part joined to a base voice. Arrays point into the detached chunks.
struct UselVoicePart {
  UselVoice *pVoice;  // back reference
  zmitriff_chunkdata *apDetached[USEL_PART_MAX_DETACHED];
  TAMR_U32 u32DetachedCount;
  TAMR_U32 u32UnitCount;  // CTUN
  const uint8_t *pCnt0;   // u16 units per block
  TAMR_U32 u32BlockCount;
  const uint8_t *pTab0;   // u32 first unit per block (as many as CNT0)
  TAMR_U32 u32Tab0Count;
  const uint8_t *pXtnu;   // records {u32 unit, u32 k, k × u32 unit}, ascending by unit
  TAMR_U32 u32XtnuCount;  // u32 words
  uint8_t *pu8XtnuBitmap;  // unit count / 8 + 2 bytes: bit (u % 8) of byte u / 8 for listed units
  const uint8_t *pSymb;    // unit feature table
  TAMR_U32 u32SymbRowSize;
  const uint8_t *pSylc;    // unit syllable-context table
  TAMR_U32 u32SylcRowSize;
  const uint8_t *pUnit;    // unit records (layout by VBPARAM[26])
  TAMR_U32 u32UnitRecordSize;
  UselTriCache aTri[2];    // left and right half
  const uint8_t *pPreu;    // i32 predecessor per unit, -1 for none; null when absent
  // Word offset in pXtnu of each record, in the records' (ascending unit)
  // order, made at load so that a unit's list is found by bisection.
  TAMR_U32 *pu32XtnuIndex;
  TAMR_U32 u32XtnuRecords;
};

// The extra-successor list {u32 k, k ascending u32 units} of a unit of the
// part, or null when it has none.
const uint8_t *tts_kx_uselect_ExtraSuccessors(const UselVoicePart *part, TAMR_U32 unit);

// The feature layers a tree lookup reads: one array per context feature,
// indexed by position; layer 2 holds the phone bytes, layer 22 the
// phonemes of the syllable. A null layer reads 0.
struct UselFeatureLayers {
  const UselVoice *pVoice;
  TAMR_U32 u32Positions;
  const void *const *ppLayers;  // u32LayerCount entries
  const uint8_t *pu8Widths;     // bytes per value of each layer (1 or 2); null: all 1
  TAMR_U32 u32LayerCount;
};

// The tree lookup stored in every voice (tts_kx_uselect_CartLookup).
typedef TAMR_ERROR (*UselCartLookupFn)(const UselCartSet *trees, TAMR_U32 tree, int addSpread,
                                       const UselFeatureLayers *layers, TAMR_U32 position, uint8_t *value,
                                       uint8_t *spread);

// The voice. Every pointer is owned by the voice (heap copies, or views into
// its detached chunks) and lives until the last release of the voice.
struct UselVoice {
  char szVoiceName[USEL_NAME_SIZE];
  char szRawDataVersion[USEL_VERSION_SIZE];     // VINF "Version"
  char szReductionName[USEL_NAME_SIZE];
  char szReductionVersion[USEL_VERSION_SIZE];   // VINF "ReductionVersion"
  char szBrokerString[USEL_BROKER_SIZE];        // the name the voice was opened under
  zmitriff_chunkdata *apDetached[USEL_VOICE_MAX_DETACHED];
  TAMR_U32 u32DetachedCount;

  // Phone catalogue. Character k of a class string belongs to phone index k;
  // every string has room for 256 characters, so a phone index can always be
  // read (past the string's end it reads 0).
  char Alphabet[USEL_CLASS_SIZE];
  char VoicingType[USEL_CLASS_SIZE];     // "v": voiced
  char ConsonantVowel[USEL_CLASS_SIZE];  // "V": vowel
  char PlosiveType[USEL_CLASS_SIZE];
  char SafeType[USEL_CLASS_SIZE];        // "S": safe cut and join
  char SonorantType[USEL_CLASS_SIZE];    // "S": sonorant
  uint8_t au8PhoneMap[256];              // phone byte -> phone index, USEL_NO_PHONE outside
  char Diff[USEL_DIFF_SIZE];
  UselStringTable TagAlphabet;
  const uint8_t *pTpmx;  // i32 {penalty, limit} per tag; null when absent
  const uint8_t *pTpmn;
  uint8_t minPhone;
  uint8_t maxPhone;
  uint8_t u8P95LogDur;  // STAT "p95:logdur"
  uint8_t u8P95Pitch;   // STAT "p95:pitch"

  TAMR_S32 VBPARAM[USEL_VBPARAM_COUNT];
  uint8_t au8FeatureNeed[USEL_FEATURE_COUNT];  // 0 not needed, 1 byte layer, 2 16-bit layer, other special

  // Preselection features.
  TAMR_U32 u32PreselCount;
  UselPreselFeat *PreselFeats;  // u32PreselCount entries and one of type 0
  const UselPreselFeat *pPresel1, *pPresel2, *pPresel5, *pPresel7, *pPresel10, *pPresel11, *pPresel14,
      *pPresel26, *pPresel27;  // first entry of that type, or null
  int8_t as8PreselTypeMap[USEL_PRESEL_TYPES];  // type -> ordinal of its first entry, -1 absent

  // Generic features (GENF): parallel arrays of u16GenericCount entries.
  TAMR_U16 u16GenericCount;
  char **ppszGenericNames;
  char ***pppszGenericValues;   // per feature: value names, null-terminated
  uint8_t **ppu8GenericCodes;   // per feature: value code of each value name
  TAMR_U16 *pu16GenericValueCounts;

  // Transition features, by slot.
  TAMR_U32 u32TransCount;  // highest slot in use + 1
  UselTransFeat TransFeats[USEL_TRANS_SLOTS];
  int8_t as8TransIdMap[USEL_TRANS_IDS];  // id -> slot, -1 absent

  // Fuzzy tables: pFuzzyTables[1 .. u32FuzzyCount] (entry 0 unused).
  UselFuzzyTable *pFuzzyTables;
  TAMR_U32 u32FuzzyCount;
  TAMR_U32 u32FuzzyCapacity;

  // Rule classes and matrices (CTXR).
  UselStringTable RULF;  // phone classes: strings of phone bytes
  UselStringTable RULT;  // tag classes: strings of "0" + tag value
  UselMatrix2D FSWR, PREW, TRWD, TRWP;

  // Generic context rules.
  UselGcRule *pRules;
  UselGcRule *pRulesTail;
  TAMR_U32 u32RuleCount;

  // Syllable pitch-transition tables (STDI, STSS).
  const uint8_t *pStvi;  // u16 first entry per sentence type, shared by both tables
  TAMR_U32 u32StviCount;
  const uint8_t *pStvaStdi;  // 16-byte entries {4 × u16 keys, 4 × i16 values}
  TAMR_U32 u32StdiCount;
  const uint8_t *pStvaStss;  // 12-byte entries {2 × u16 keys, 4 × i16 values}
  TAMR_U32 u32StssCount;

  UselVoicePart Part;  // the voice's own units

  // Join codebooks (CDBK): tables of M × M u16 distances one after another,
  // M = 128 or 256; u32CodeBookTables of them (one or two in record mode 2).
  const uint8_t *CodeBook128;
  const uint8_t *CodeBook256;
  TAMR_U32 u32CodeBookTables;

  // Context matrices per phone index (CCOS), u32CtxCount sets.
  UselCtxMatrixSet *pCtx;
  TAMR_U32 u32CtxCount;

  uint8_t au8Phis[USEL_PHIS_SIZE];  // pitch-histogram costs
  TAMR_U32 u32PhisSize;             // 0 when the voice has none

  UselCartLookupFn pfCartLookup;
  UselCartSet PitchTrees;     // PCAR
  UselCartSet DurationTrees;  // DCAR, one tree per phone index

  TAMR_U32 phoneSpan;       // maxPhone - minPhone + 1
  TAMR_U32 phoneSpanPlus1;  // phoneSpan + 1
  TAMR_U32 u32UnitsPerPhoneme;  // always 2

  // Context back-off lists (VCAT 1BSL, 1BSR, 2BSL, 2BSR): each entry starts
  // with a context phone, then the phones to try in its place.
  UselStringTable aBackoff[4];
};

enum : TAMR_U32 { USEL_BACKOFF_1BSL = 0, USEL_BACKOFF_1BSR = 1, USEL_BACKOFF_2BSL = 2, USEL_BACKOFF_2BSR = 3 };

// ---------------------------------------------------------------------------
// Reading the record (bounds-checked views for later readers).

// Units of block `index`: false when the block does not exist.
bool tts_kx_uselect_GetBlock(const UselVoicePart *part, TAMR_U32 index, TAMR_U32 *first, TAMR_U32 *count);
// Unit record, feature row or syllable row of a unit; null past the part's units.
// (Inline: the search reads them for every candidate unit.)
inline const uint8_t *tts_kx_uselect_Row(const uint8_t *table, TAMR_U32 rowSize, const UselVoicePart *part,
                                         TAMR_U32 unit) {
  if (part == nullptr || table == nullptr || unit >= part->u32UnitCount) return nullptr;
  return table + (size_t)unit * rowSize;
}
inline const uint8_t *tts_kx_uselect_UnitRecord(const UselVoicePart *part, TAMR_U32 unit) {
  return part ? tts_kx_uselect_Row(part->pUnit, part->u32UnitRecordSize, part, unit) : nullptr;
}
inline const uint8_t *tts_kx_uselect_UnitFeatures(const UselVoicePart *part, TAMR_U32 unit) {
  return part ? tts_kx_uselect_Row(part->pSymb, part->u32SymbRowSize, part, unit) : nullptr;
}
inline const uint8_t *tts_kx_uselect_UnitSyllable(const UselVoicePart *part, TAMR_U32 unit) {
  return part ? tts_kx_uselect_Row(part->pSylc, part->u32SylcRowSize, part, unit) : nullptr;
}
// D(a, b) of a context matrix: 0 when a = b; false for a value the matrix
// does not map (or an absent matrix).
bool tts_kx_uselect_ContextDistance(const UselCtxMatrix *m, uint8_t a, uint8_t b, TAMR_U16 *distance);
// Chooses the distance function and mask of a preselection entry from its
// type and width; KX_USEL_ERR_NOT_SUPPORTED for a type or width without one.
TAMR_ERROR tts_kx_uselect_InitForPreselDistFunc(UselPreselFeat *feat);
// Phone index of a phone byte (USEL_NO_PHONE when it is not in the alphabet).
inline uint8_t tts_kx_uselect_PhoneIndex(const UselVoice *voice, uint8_t phone) { return voice->au8PhoneMap[phone]; }

// ---------------------------------------------------------------------------
// Loading.

// Allocates a zeroed voice on `heap` and fills what opening fills before the
// file is read (names cut to their fields, maps "none", lookup entry, the
// part's back reference, two units per phoneme).
TAMR_ERROR tts_kx_uselect_VoiceNew(KxHeap *heap, const char *brokerString, const char *voiceName,
                                   const char *reductionName, UselVoice **voice);
// Reads the form `reader` stands in (after its version check) into `voice`,
// checks the record as a whole, derives the rules of the four matrices and
// fills the feature-need table. `heap` owns the voice; `log` and `params`
// (both may be null) are the opener's. On failure `chunkPath` holds the
// path of the chunk at fault ("/" before each level's id) and the voice is
// partly filled (free it with tts_kx_uselect_VoiceClose).
TAMR_ERROR tts_kx_uselect_VoiceRead(KxHeap *heap, KxLog *log, KxParamc *params, zmitriff_reader *reader,
                                    UselVoice *voice, char *chunkPath, size_t chunkPathSize);
// Frees everything the voice holds and the voice itself; null is harmless.
void tts_kx_uselect_VoiceClose(KxHeap *heap, UselVoice *voice);
// A voice read from a memory image (form "USEL", version at most 6.3.2) on
// the heap of `hOwner`, logging to `log`. The image must outlive the voice.
TAMR_ERROR tts_kx_uselect_VoiceOpenMemory(KX_HRESOURCE hOwner, KxLog *log, const void *bytes, TAMR_U32 size,
                                          const char *name, UselVoice **voice);

// ---------------------------------------------------------------------------
// Opening and sharing.

// Composes "uselect/" + ("voiceaddon" when set and not empty, else "voice")
// + "/" + (mode 1: "fecfg" + "/") + "reduction", passed through the data
// package prefix when "datapackagename" is set. `voice` and `reduction` (each
// USEL_NAME_SIZE bytes, or null) receive the names used. A missing parameter
// returns its code; a name over 255 characters (or over `size` - 1), a voice
// or reduction over 63 gives KX_USEL_ERR_BUFFER_TOO_SMALL after message 19000.
TAMR_ERROR tts_kx_uselect_CreateBrokerString(RsrcRecord *rsrc, char *name, size_t size, char *voice,
                                             char *reduction, int mode);
// Sets *exists to 1 when a "USEL" form of at most 6.3.2 opens under the
// broker string (quietly); returns the reader's result.
TAMR_ERROR tts_kx_uselect_CheckForDataFile(KX_HRESOURCE hRsrc, const char *brokerString, int *exists);
// Create and destroy functions of the shared voice objects: the object of
// the entry is {voice, KX_USEL_VOICE_CHECK}. `userData` is the opening
// component's RsrcRecord (parameters, log); the voice lives on the heap of
// the registry's owner `hOwner`.
constexpr TAMR_U32 KX_USEL_VOICE_CHECK = 0x5553454c;  // "USEL"
TAMR_ERROR tts_kx_uselect_ObjcVoiceOpen(KX_HRESOURCE hOwner, const char *key, KxObjcEntry *entry, void *userData);
TAMR_ERROR tts_kx_uselect_ObjcVoiceClose(KX_HRESOURCE hOwner, KxObjcEntry *entry);
// The voice of a registry entry made by tts_kx_uselect_ObjcVoiceOpen, or null.
UselVoice *tts_kx_uselect_EntryVoice(const KxObjcEntry *entry);

// ---------------------------------------------------------------------------
// The voice list of a component instance: the base voice and its add-ons.

constexpr unsigned USEL_ADDON_PARAM_SIZE = 12 + USEL_NAME_SIZE;  // "voiceaddons." + voice name

struct UselVoiceList {
  RsrcRecord *rsrc;   // the instance's: parameters, log, heap of the list
  KxObjc *registry;   // where the voices are shared
  UselVoice *pVoice;  // base voice, null before a selection
  TAMR_U32 u32Parts;  // 1 + add-ons once a voice is selected
  TAMR_U32 u32Capacity;
  UselVoicePart **ppParts;  // [0] base voice
  TAMR_U32 *pu32Offsets;    // global id offset of each part
  char **ppszNames;         // add-on names ([0] empty)
  char **ppszKeys;          // registry names the parts were taken under
  char szAddonParam[USEL_ADDON_PARAM_SIZE];  // "voiceaddons." + base voice name in lower case
  bool listening;
  // The add-on list changed by the parameter, applied by VoiceListUpdate
  // (listeners may not read or set parameters themselves).
  char *pszPending;
  bool pending;
};

// The registry of the class resource when it has one, else the instance's.
KxObjc *tts_kx_uselect_VoiceRegistry(const RsrcRecord *classRsrc, const RsrcRecord *instanceRsrc);
// Empties the list (nothing allocated).
void tts_kx_uselect_VoiceListInit(UselVoiceList *list, RsrcRecord *rsrc, KxObjc *registry);
// Selects the voice the parameters name (keeping the held one when it is the
// same), loads the add-on list from its parameter and listens to it.
// *changed (optional) tells whether another voice is now selected.
TAMR_ERROR tts_kx_uselect_SelectVoice(UselVoiceList *list, bool *changed);
// Applies an add-on list that changed since the last call.
TAMR_ERROR tts_kx_uselect_VoiceListUpdate(UselVoiceList *list);
// Refreshes the add-ons from a list of names, each followed by ";".
TAMR_ERROR tts_kx_uselect_RefreshAddons(UselVoiceList *list, const char *names);
// Removes add-on `index` (1 and up) and renumbers the parts after it.
TAMR_ERROR uselect_RemoveDataPart(UselVoiceList *list, TAMR_U32 index);
// Announces an add-on's offset through "voiceaddonoffset." + name.
TAMR_ERROR uselect_CommunicateAddonOffset(UselVoiceList *list, const char *name, TAMR_U32 offset);
// Releases every voice and the list's memory; the list is empty afterwards.
void tts_kx_uselect_VoiceListClose(UselVoiceList *list);

// Global unit ids: part offset plus local unit index.
TAMR_ERROR tts_kx_uselect_splitGID(const UselVoiceList *list, TAMR_U32 globalId, const UselVoicePart **part,
                                   TAMR_U32 *localIndex);
TAMR_ERROR tts_kx_uselect_createGID(const UselVoiceList *list, const UselVoicePart *part, TAMR_U32 localIndex,
                                    TAMR_U32 *globalId);

// ---------------------------------------------------------------------------
// Decision trees.

// Walks tree `tree` of `trees` at `position` of the feature layers and
// returns the leaf's value (plus spread × VBPARAM[21] / 100 in 8-bit
// arithmetic with `addSpread`) and its spread. An empty tree gives 0 and 0.
// KX_USEL_ERR_INVALID_ARG for a tree or position out of range; a walk
// longer than the tree (a cycle) gives KX_USEL_ERR_DATA.
TAMR_ERROR tts_kx_uselect_CartLookup(const UselCartSet *trees, TAMR_U32 tree, int addSpread,
                                     const UselFeatureLayers *layers, TAMR_U32 position, uint8_t *value,
                                     uint8_t *spread);

#endif
