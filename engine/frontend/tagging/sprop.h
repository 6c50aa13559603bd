// Sentence properties: the growable texts, text sets and piece container of
// the component "fe/fe_sprop", the sentence and word feature extractors,
// and the document-class (MaxEnt run as a CRF) and named-entity (CRF)
// models that label a piece.
#ifndef KX_FRONTEND_TAGGING_SPROP_H
#define KX_FRONTEND_TAGGING_SPROP_H

#include "frontend/rules/crf.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/rsrc.h"
#include "platform/arena.h"
#include "streams/marker.h"

constexpr TAMR_U16 KX_MOD_FE_SPROP = 250;
constexpr TAMR_U32 KX_SPROP_GROUP = 1;
constexpr TAMR_ERROR KX_SPROP_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_FE_SPROP, KX_SPROP_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x8fa02001
constexpr TAMR_ERROR KX_SPROP_ERR_NOT_LOADED =
    tts_kx_err_Make(KX_MOD_FE_SPROP, KX_SPROP_GROUP, KX_ERR_NOT_INITIALISED);  // 0x8fa02002
constexpr TAMR_ERROR KX_SPROP_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_FE_SPROP, KX_SPROP_GROUP, KX_ERR_INVALID_ARG);  // 0x8fa02007
constexpr TAMR_ERROR KX_SPROP_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_FE_SPROP, KX_SPROP_GROUP, KX_ERR_INVALID_HANDLE);  // 0x8fa02008
constexpr TAMR_ERROR KX_SPROP_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_FE_SPROP, KX_SPROP_GROUP, KX_ERR_NO_MEMORY);  // 0x8fa0200a
static_assert(KX_SPROP_ERR_NOT_SUPPORTED == 0x8fa02001u && KX_SPROP_ERR_NOT_LOADED == 0x8fa02002u &&
              KX_SPROP_ERR_INVALID_ARG == 0x8fa02007u && KX_SPROP_ERR_NO_MEMORY == 0x8fa0200au);

// Public message of every out-of-memory failure (no arguments).
constexpr TAMR_U32 KX_SPROP_MSG_NO_MEMORY = 39000;

extern const ModInfo tts_kx_modInfoFeSprop;  // "FE_SPROP", id 250

// ---- Texts ----
// `data` holds byteLength bytes and a terminator (null while nothing was
// ever stored); capacity starts at 1 and doubles. Binary contents (marker
// records) use the same record with explicit lengths.
struct SpropStr {
  char *data;
  TAMR_U32 byteLength;
  TAMR_U32 charLength;  // UTF-8 characters
  TAMR_U32 capacity;
};

// Room for `bytes` bytes including the terminator.
TAMR_ERROR tts_kx_sprop_str_realloc(RsrcRecord *owner, SpropStr *s, TAMR_U32 bytes);
// Appends `length` bytes of `text` (0: up to its terminator).
TAMR_ERROR tts_kx_sprop_str_cat(RsrcRecord *owner, SpropStr *s, const char *text, TAMR_U32 length);
// Replaces the text; a null source leaves it empty.
TAMR_ERROR tts_kx_sprop_str_copy(RsrcRecord *owner, SpropStr *s, const char *src, TAMR_U32 length);
void tts_kx_sprop_str_clear(SpropStr *s);
void tts_kx_sprop_str_dealloc(RsrcRecord *owner, SpropStr *s);
// Adopts a heap block of n bytes (n >= 1): the text is its first n - 1
// bytes, a terminator is written at n - 1. The old buffer is freed.
TAMR_ERROR tts_kx_sprop_str_take_ownership(RsrcRecord *owner, SpropStr *s, char *buffer, TAMR_U32 n);

// ---- Text sets ----
// Items past `count` keep their buffers for reuse; new items are zeroed.
struct SpropStrSet {
  SpropStr *items;
  TAMR_U32 count;
  TAMR_U32 capacity;
};

// Room for `count` items.
TAMR_ERROR tts_kx_sprop_str_set_realloc(RsrcRecord *owner, SpropStrSet *set, TAMR_U32 count);
// Appends prefix + the first `length` bytes of text (0: all) as a new item;
// either may be null.
TAMR_ERROR tts_kx_sprop_str_set_add(RsrcRecord *owner, SpropStrSet *set, const char *prefix, const char *text,
                                    TAMR_U32 length);
void tts_kx_sprop_str_set_clear(SpropStrSet *set);
void tts_kx_sprop_str_set_dealloc(RsrcRecord *owner, SpropStrSet *set);
// The items joined by single blanks replace `out`.
TAMR_ERROR tts_kx_sprop_str_set_join(RsrcRecord *owner, const SpropStrSet *set, SpropStr *out);
void tts_kx_sprop_str_set_dump(RsrcRecord *owner, const SpropStrSet *set, const char *title);

// ---- One piece of input ----
struct SpropInput {
  SpropStr text;        // the raw text
  SpropStr normalized;  // lower-cased normal form, made on first use
  SpropStr markers;     // the piece's MarkerT records
};

void tts_kx_sprop_input_clear(SpropInput *in);
void tts_kx_sprop_input_dealloc(RsrcRecord *owner, SpropInput *in);
TAMR_U32 tts_kx_sprop_input_mrk_cnt(const SpropInput *in);
// Marker i, null past the end.
MarkerT *tts_kx_sprop_input_mrk(const SpropInput *in, TAMR_U32 i);
// The first marker of `type` after `after` (from the start when null).
MarkerT *tts_kx_sprop_input_find_marker(const SpropInput *in, TAMR_U32 type, const MarkerT *after);
// The last marker of `type` before `before` (from the end when null).
MarkerT *tts_kx_sprop_input_rfind_marker(const SpropInput *in, TAMR_U32 type, const MarkerT *before);
// Inserts a copy of `m` at the place of `at`, which moves one place on;
// returns the new marker, or null when `at` is not in the array or memory
// runs out (*e, when given, tells which). Pointers into the array are
// invalid afterwards.
MarkerT *tts_kx_sprop_input_insert_marker(RsrcRecord *owner, SpropInput *in, const MarkerT *at, const MarkerT *m,
                                          TAMR_ERROR *e = nullptr);

// ---- Text helpers ----
// Blank runs become one blank, punctuation is dropped, letters are
// lower-cased when asked; one trailing blank is removed. Replaces `out`.
TAMR_ERROR tts_kx_sprop_normalize(RsrcRecord *owner, const char *text, TAMR_U32 bytes, bool lower, SpropStr *out);
// The token class of a word text ("lc", "2d", "4d", "an", "dd", "ds", "dc",
// "dp", "num", "sc", "ac", "cp", "ic", "other").
const char *tts_kx_sprop_token_class(const char *text, TAMR_U32 bytes);

// ---- Features ----
// Sentence features of the piece into `out` (appended). `threshold` set
// selects the full catalogue and the filter over `features`.
TAMR_ERROR tts_kx_sprop_get_features(RsrcRecord *owner, SpropInput *in, const SpropStr *features,
                                     const SpropStr *keywords, const SpropStr *threshold, const SpropStr *numbers,
                                     SpropStrSet *out);
// One feature set per WORD marker (token, lowercase_token, token_class,
// begin_sentence); `sets` holds at least as many sets as the piece has
// WORD markers.
TAMR_ERROR tts_kx_sprop_get_word_features(RsrcRecord *owner, SpropInput *in, SpropStrSet *sets, TAMR_U32 count);
// The "first_second" entries of `list` whose parts are two neighbouring
// words of `normalized`, each appended with `prefix`.
TAMR_ERROR tts_kx_sprop_bigrams(RsrcRecord *owner, const SpropStr *normalized, const SpropStr *list,
                                const char *prefix, SpropStrSet *out);

// ---- Models ----
struct SpropDcme {
  char *brokerString;  // 256 bytes
  CrfModel model;
  TAMR_U32 bLoaded;
  SpropStrSet featureSet;
  SpropStr featureLine;
  SpropStr features;  // PARA "features", blanks turned into terminators
  SpropStr keywords;  // PARA "uni500", likewise
  SpropStr threshold; // PARA "threshold" as it is; only its presence matters
  SpropStr numbers;   // PARA "numbers", blanks turned into terminators
};

struct SpropNe {
  char *brokerString;  // 256 bytes
  CrfModel model;
  TAMR_U32 bLoaded;
  SpropStrSet *wordFeatureSets;  // one per word
  SpropStr *lines;               // one observation line per word
  TAMR_U32 count;                // words of the current piece
  TAMR_U32 capacity;             // sets and lines allocated
  KxArena arena;                 // the labeller's records of one piece
};

// Loading: a missing or unreadable model is no failure (bLoaded stays 0);
// failing parameter reads and memory are.
TAMR_ERROR tts_kx_sprop_dcme_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, SpropDcme *dcme);
void tts_kx_sprop_dcme_unload(RsrcRecord *owner, SpropDcme *dcme);
// The class of the piece into `cls`; `reference` (may be null or empty)
// is the class mark-up gave. KX_SPROP_ERR_NOT_LOADED without a model,
// KX_SPROP_ERR_INVALID_ARG when the model predicts nothing.
TAMR_ERROR tts_kx_sprop_dcme_label(RsrcRecord *owner, SpropDcme *dcme, SpropInput *in, SpropStr *cls,
                                   const SpropStr *reference);
TAMR_ERROR tts_kx_sprop_ne_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, SpropNe *ne);
void tts_kx_sprop_ne_unload(RsrcRecord *owner, SpropNe *ne);
// One tag per word into `tags` (cleared first; left empty when the model's
// answer does not fit the words); `reference` holds one tag per WORD
// marker.
TAMR_ERROR tts_kx_sprop_ne_label(RsrcRecord *owner, SpropNe *ne, SpropInput *in, SpropStrSet *tags,
                                 const SpropStrSet *reference);

// Shared by the pieces of the component. The byte length of the character
// at pos (a malformed or cut sequence counts as one byte, so walks never
// leave the text), and whether that character of n bytes is in a class of
// the character-class table.
TAMR_U32 tts_kx_sprop_CharLen(const char *s, TAMR_U32 pos, TAMR_U32 bytes);
bool tts_kx_sprop_IsClass(int cls, const char *s, TAMR_U32 pos, TAMR_U32 n);
TAMR_ERROR tts_kx_sprop_NoMemory(RsrcRecord *owner);
template <class... A>
void tts_kx_sprop_Trace(RsrcRecord *owner, TAMR_U32 level, const char *format, A... args) {
  if (owner != nullptr) tts_kx_log_OutText(owner->pLog, &tts_kx_modInfoFeSprop, level, 0, format, args...);
}

#endif
