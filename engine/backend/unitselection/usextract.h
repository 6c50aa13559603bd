// The sentence feature extractor: turns the finished sentence of the
// linguistic database into a row of positions (pauses and phonemes) with,
// for every position, the small context features that the unit search
// compares with the recorded units. A library, not a pipeline component:
// the feature-vector component and the parametric frame generator call it
// once per sentence over a voice record of the `UselVoice` layout.
#ifndef KX_BACKEND_UNITSELECTION_USEXTRACT_H
#define KX_BACKEND_UNITSELECTION_USEXTRACT_H

#include <stdint.h>

#include "backend/unitselection/uselvoice.h"
#include "frontend/lingdb/database/lingdb.h"
#include "kx_tts.h"
#include "platform/log.h"
#include "platform/rsrc.h"
#include "streams/marker.h"

// ---------------------------------------------------------------------------
// Codes and messages. The codes carry the voice module's id (78).

constexpr TAMR_ERROR KX_USEXT_ERR_NOT_SUPPORTED = tts_kx_uselect_Err(KX_ERR_NOT_SUPPORTED);   // 0x84e02001: rule action
constexpr TAMR_ERROR KX_USEXT_ERR_INVALID_ARG = tts_kx_uselect_Err(KX_ERR_INVALID_ARG);       // 0x84e02007
constexpr TAMR_ERROR KX_USEXT_ERR_NO_MEMORY = tts_kx_uselect_Err(KX_ERR_NO_MEMORY);           // 0x84e0200a
constexpr TAMR_ERROR KX_USEXT_ERR_OUT_OF_RANGE = tts_kx_uselect_Err(KX_ERR_OUT_OF_RANGE);     // 0x84e0200f
constexpr TAMR_ERROR KX_USEXT_ERR_TOO_FEW_POSITIONS = tts_kx_uselect_Err(KX_ERR_INVALID_STATE);  // 0x84e02011
constexpr TAMR_ERROR KX_USEXT_ERR_OVERFLOW = tts_kx_uselect_Err(KX_ERR_BUFFER_SIZE);          // 0x84e02106

// Public messages, logged under the caller's module record.
enum : TAMR_U32 {
  KX_USEXT_MSG_NO_MEMORY = 19000,
  KX_USEXT_MSG_TOO_FEW_POSITIONS = 19010,
  KX_USEXT_MSG_OVERFLOW = 19011,          // "allocated", reserved, "required", needed
  KX_USEXT_MSG_BAD_PHONEME = 19012,       // "phoneme", code, "word", phonetics
  KX_USEXT_MSG_STRESS_INSIDE = 19013,     // strong stress not at a syllable start; word ending on "-"
  KX_USEXT_MSG_ACCENT_INSIDE = 19014,     // stress not at a syllable start
  KX_USEXT_MSG_WEAK_INSIDE = 19015,       // weak stress not at a syllable start
  KX_USEXT_MSG_STAR_AFTER_HYPHEN = 19016,
  KX_USEXT_MSG_EMPTY_WORD = 19017,        // "word", phonetics
  KX_USEXT_MSG_UNKNOWN_TAG = 19018,       // "tag", name
  KX_USEXT_MSG_EMPTY_SYLLABLE = 19019,    // "-" where a syllable has just begun
  KX_USEXT_MSG_MISSING_VALUE = 19021,     // "missing feature value", rest of the NLU string
  KX_USEXT_MSG_ALLOC = 55000,
  KX_USEXT_MSG_BAD_STORAGE = 55007,       // "feature", number: storage kind not honoured
  KX_USEXT_MSG_BAD_STORAGE_FREE = 55010,  // the same found when freeing
};

// ---------------------------------------------------------------------------
// The context.

constexpr unsigned US_FEATURE_COUNT = USEL_FEATURE_COUNT;  // features 0 to 195
constexpr unsigned US_MAX_UNITS_PER_PHONEME = 3;
// Position counts, prompt-word counts and state totals are signed 16-bit.
constexpr TAMR_S32 US_MAX_POSITIONS = 32767;
constexpr TAMR_S32 US_UNIT_FREE = -1;       // the search chooses the unit
constexpr TAMR_S32 US_UNIT_IN_PROMPT = -2;  // inside a recorded prompt (removed before the context is handed back)
constexpr uint8_t US_PAUSE = '#';

// Storage kinds of the voice's feature-need table.
enum : uint8_t { US_STORE_NONE = 0, US_STORE_U8 = 1, US_STORE_U16 = 2 };

// Features with a fixed meaning outside the byte and 16-bit layers.
enum : unsigned {
  US_F_PHONEME = 2,       // phoneme byte, "#" for a pause
  US_F_PAUSE = 3,         // pause length (16-bit)
  US_F_PLOSIVE = 4,
  US_F_MARKERS = 5,       // markers attached to the position (16-bit)
  US_F_SYL_FINAL = 7,
  US_F_SYL_INITIAL = 8,
  US_F_BOUNDARY = 12,     // 0 none, 1 syllable, 2 word, 3 pause or phrase end
  US_F_SYL_TRANS = 24,    // four i16 per position
  US_F_SYL_CHUNK = 46,    // nine bytes per position
  US_F_PRESEL_W = 52,     // i32 per position and preselection ordinal
  US_F_TRANS_W1 = 53,     // i32 per position and transition slot
  US_F_TRANS_W2 = 54,
  US_F_EXCLUDE = 55,
  US_F_FUZZY = 56,        // u8 per position and preselection ordinal
  US_F_BOUNDARY_CLASS = 70,
};
constexpr unsigned US_SYL_TRANS_VALUES = 4;
constexpr unsigned US_SYL_CHUNK_BYTES = 9;

// The per-sentence layers, numbered by feature. The caller clears the
// record to zero and sets `pVoice` before each sentence; the allocation
// functions fill the pointers, which belong to the record until the
// matching free. A null layer is a feature the voice does not ask for.
struct UsFeatureContext {
  const UselVoice *pVoice;
  // After tts_kx_usextract_ProcessStart the positions reserved (an upper
  // bound), after tts_kx_usextract_Process the positions filled.
  TAMR_S16 s16Positions;
  TAMR_S16 s16PromptWords;
  TAMR_S16 s16StateTotal;  // reserved positions × units per phoneme
  TAMR_S32 s32Capacity;    // positions the layers were allocated for (0 before)
  uint8_t *apu8Layers[US_FEATURE_COUNT];    // byte layers, one entry per position
  TAMR_U16 *apu16Layers[US_FEATURE_COUNT];  // 16-bit layers
  TAMR_S16 *ps16SylTrans;     // feature 24: US_SYL_TRANS_VALUES per position
  uint8_t *pu8SylChunk;       // feature 46: US_SYL_CHUNK_BYTES per position
  TAMR_S32 *ps32PreselWeights;  // feature 52: u32PreselStride per position
  TAMR_S32 *ps32TransWeights1;  // feature 53: u32TransStride per position
  TAMR_S32 *ps32TransWeights2;  // feature 54
  uint8_t *pu8FuzzyTables;      // feature 56: u32PreselStride per position
  TAMR_U32 u32PreselStride;     // the voice's preselection count
  TAMR_U32 u32TransStride;      // the voice's transition count
  // Prescribed units: u32UnitsPerPhoneme per position, US_UNIT_FREE,
  // US_UNIT_IN_PROMPT or a unit of the voice.
  TAMR_S32 *ps32Units;
  TAMR_U32 u32UnitsPerPhoneme;
  // One byte layer per generic feature of the voice (null without any).
  uint8_t **ppu8Generic;
  TAMR_U16 u16GenericCount;
  // The sentence's markers, copied with their strings (one block).
  MarkerT *pMarkers;
  TAMR_U32 u32MarkerCount;
  // Blocks behind the layers (freed by the free functions).
  void *pvLayerBlock;
  void *pvGenericBlock;
  // Part-of-speech and phrase layers (one byte per position), null unless a
  // caller points them at a layer of its own.
  uint8_t *pu8PosLayer;
  uint8_t *pu8PhraseLayer;
  // Optional spell-check and segment input of the sentence, borrowed from
  // the caller's streams: the text (NUL-terminated) and the segment data
  // with its size in 32-bit words. With segment data the layers hold four
  // more positions per prompt word (s16PromptWords).
  const char *pszCsppSptchk;
  const TAMR_U32 *pu32CsppSgt;
  TAMR_U32 u32CsppSgtWords;
};

// ---------------------------------------------------------------------------
// Operations. `rsrc` supplies the heap and log; `caller` names the module
// under which messages are logged, and its id decides whether pause lengths
// come from markers (id 207, the feature-vector component, always; others
// only with a voice whose name contains "bet3"). `ld` and `hDb` are the
// linguistic database of the sentence.

// Reads the sentence: the back-end check, the end-of-input flag, a copy of
// the markers, the reserved position count and the prompt-word count. A
// sentence whose reservation (plus four per prompt word) times the units
// per phoneme does not fit signed 16 bits is refused with
// KX_USEXT_ERR_OUT_OF_RANGE after message 19011.
TAMR_ERROR tts_kx_usextract_ProcessStart(RsrcRecord *rsrc, const ModInfo *caller, const iLingDB *ld, KX_HSAFE hDb,
                                         UsFeatureContext *ctx, TAMR_U32 *endOfInput);
// Every layer the voice's feature-need table asks for, for `positions`
// positions (callers pass the reservation plus four per prompt word), the
// generic-feature layers and the prescribed units (all US_UNIT_FREE).
TAMR_ERROR tts_kx_usextract_allocateLayers(RsrcRecord *rsrc, const ModInfo *caller, UsFeatureContext *ctx,
                                           TAMR_S32 positions);
TAMR_ERROR tts_kx_usextract_allocateGenericFeatureLayers(RsrcRecord *rsrc, const ModInfo *caller,
                                                         UsFeatureContext *ctx, TAMR_S32 positions);
// The word walk, its running state and the sentence-level passes; on
// return s16Positions is the number of positions filled.
TAMR_ERROR tts_kx_usextract_Process(RsrcRecord *rsrc, const ModInfo *caller, const iLingDB *ld, KX_HSAFE hDb,
                                    UsFeatureContext *ctx);
// Free what the allocations made (the generic layers too, for freeLayers);
// harmless on a record without layers.
TAMR_ERROR tts_kx_usextract_freeLayers(RsrcRecord *rsrc, const ModInfo *caller, UsFeatureContext *ctx);
void tts_kx_usextract_freeGenericFeatureLayers(RsrcRecord *rsrc, const ModInfo *caller, UsFeatureContext *ctx);
// Frees the marker copy; returns 0.
TAMR_ERROR tts_kx_usextract_ProcessEnd(RsrcRecord *rsrc, const ModInfo *caller, UsFeatureContext *ctx);
// Index of the entry of a null-terminated list equal to [begin, end), -1
// when there is none or the range is empty.
TAMR_S32 tts_kx_usextract_getIndex(const char *const *list, const char *begin, const char *end);

// Reading a feature of a position whatever its layer: 0 for an absent layer
// or a position outside the allocation.
TAMR_U32 tts_kx_usextract_Get(const UsFeatureContext *ctx, unsigned feature, TAMR_S32 position);
inline bool tts_kx_usextract_Has(const UsFeatureContext *ctx, unsigned feature) {
  return feature < US_FEATURE_COUNT && (ctx->apu8Layers[feature] != nullptr || ctx->apu16Layers[feature] != nullptr);
}

#endif
