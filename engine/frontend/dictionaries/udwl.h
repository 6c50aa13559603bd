// User-dictionary lookups of running-text words: a fixed sequence of key
// variants (as is, without blanks and quotes, without surrounding
// punctuation, without trailing dots, lower-cased), the first one the
// user-dictionary engine finds, and the trimmed head and tail put back
// around an orthographic replacement; and the multiword lengths that start
// with a word, through the same variants.
#ifndef KX_FRONTEND_DICTIONARIES_UDWL_H
#define KX_FRONTEND_DICTIONARIES_UDWL_H

#include "frontend/dictionaries/dcteg.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/rsrc.h"

constexpr TAMR_U16 KX_MOD_FE_UDWL = 168;
constexpr TAMR_U32 KX_UDWL_GROUP = 1;

constexpr TAMR_ERROR KX_UDWL_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_FE_UDWL, KX_UDWL_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x8a802001
constexpr TAMR_ERROR KX_UDWL_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_FE_UDWL, KX_UDWL_GROUP, KX_ERR_INVALID_ARG);  // 0x8a802007
constexpr TAMR_ERROR KX_UDWL_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_FE_UDWL, KX_UDWL_GROUP, KX_ERR_INVALID_HANDLE);  // 0x8a802008
constexpr TAMR_ERROR KX_UDWL_ERR_BUFFER_TOO_SMALL =
    tts_kx_err_Make(KX_MOD_FE_UDWL, KX_UDWL_GROUP, KX_ERR_BUFFER_TOO_SMALL);  // 0x8a802009
constexpr TAMR_ERROR KX_UDWL_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_FE_UDWL, KX_UDWL_GROUP, KX_ERR_NO_MEMORY);  // 0x8a80200a
constexpr TAMR_ERROR KX_UDWL_ERR_NOT_FOUND =
    tts_kx_err_Make(KX_MOD_FE_UDWL, KX_UDWL_GROUP, KX_ERR_NOT_FOUND);  // 0x8a802014
static_assert(KX_UDWL_ERR_BUFFER_TOO_SMALL == 0x8a802009u && KX_UDWL_ERR_NOT_FOUND == 0x8a802014u);

// Entry types of a lookup's answer.
enum : TAMR_U32 { KX_UDWL_ENTRY_PHONETIC = 1, KX_UDWL_ENTRY_ORTHOGRAPHIC = 4 };

// One variant step: writes the variant of `in` into `out` (`size` bytes),
// sets *changed when it should be looked up; 0, KX_UDWL_ERR_INVALID_ARG,
// KX_UDWL_ERR_BUFFER_TOO_SMALL or KX_UDWL_ERR_NOT_FOUND (nothing to look up).
typedef TAMR_ERROR (*KxUdwlStep)(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed);

TAMR_ERROR udwl_nbs_TakeAsIs(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed);
TAMR_ERROR udwl_nbs_TrimBlanksAndMatchingQuotes(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed);
TAMR_ERROR udwl_nbs_TrimHeadAndTail(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed);
TAMR_ERROR udwl_nbs_TrimTrailingDots(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed);
TAMR_ERROR udwl_nbs_ToLower(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed);

// The two working buffers of a lookup, on the caller's heap.
struct UdwlBuffers {
  KxHeap *heap;
  char *a;
  char *b;
  TAMR_U32 size;     // of each
  TAMR_U32 growths;  // enlargements so far
};

// A step's input and output name one of the word itself, A or B.
enum : TAMR_U32 { KX_UDWL_WORD = 0, KX_UDWL_A = 1, KX_UDWL_B = 2 };

// Runs `step` from `in` into `out` (KX_UDWL_A or KX_UDWL_B; the word itself
// for the as-is step), enlarging both buffers to twice their size plus 10
// bytes while it reports that its variant does not fit, at most three times
// per lookup; the step's result otherwise.
TAMR_ERROR udwl_loc_RunStep(UdwlBuffers *buffers, KxUdwlStep step, const char *word, TAMR_U32 in, TAMR_U32 out,
                            TAMR_U32 *changed, const char **variant);

// Looks `word` up through the variants (only as is when `variants` is 0).
// `returned` holds *length bytes (capacity in) plus one for the terminator;
// *length becomes the answer's length. On entry *type is the entry type
// asked for, *language the word's language (may point at null). 0 when a
// variant was found: the answer, its type, language and URI as the engine
// gives them (pointers owned by the engine), head and tail put back around
// an orthographic replacement; KX_UDWL_ERR_NOT_FOUND when none is found or
// there is no engine; other codes on failure.
TAMR_ERROR tts_kx_udwl_MatchUdctWord(RsrcRecord *rsrc, const IDcteg *dcteg, KX_HSAFE hDcteg, TAMR_U32 variants,
                                     const char *word, TAMR_U32 *type, char *returned, TAMR_U16 *length,
                                     const char **language, const char **uri, TAMR_S32 trace);

// The word counts of the user multiwords that start with `word` (" 2 3 "
// form) into `lengths` (*length capacity in, bytes out) and the largest
// into *largest, for the first variant the engine knows.
TAMR_ERROR tts_kx_udwl_LookupMultiWordLengths(RsrcRecord *rsrc, const IDcteg *dcteg, KX_HSAFE hDcteg,
                                              const char *word, const TAMR_U32 *type, char *lengths,
                                              TAMR_U16 *length, TAMR_U16 *largest);

#endif
