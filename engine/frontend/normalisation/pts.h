// Prompt-template sets: the binary form "PT10", the loaded set read from a
// buffer that stays in memory or from broker data read on demand, the keyed
// lookup over its sorted inputs, and applying a set to a request text whose
// slots are marked with escape sequences.
//
// The form (RIFF family, form type "PT10", version at most 6.3.2); after the
// version list these chunks in any order, integers little-endian:
//
//   PTHE  format name, NUL; version, NUL; for "Binary Template 2.0" and
//         "Binary Template 2.2" the slot placeholder, NUL ("<>" for 1.0)
//   PTOF  N + 1 u32 offsets into PTIP, ascending (N = size / 4 - 1; a chunk
//         of fewer than 4 bytes is ignored); entry i is [off i, off i + 1)
//   PTIP  N entries, sorted by their keys as unsigned bytes
//   PTOP  output templates, each NUL-terminated
//   other ignored
//
// An entry: the key (the input text with every slot replaced by the slot
// placeholder, line breaks as single LF), NUL; then alternative records up
// to the entry's end. A record for a key with n placeholders:
//
//   n times   value pattern, NUL (empty: any value); in 2.2 also a type
//             pattern, NUL ("*": any type)
//   u32       offset of the output template in PTOP
//   u16       size of the template, its NUL included
//
// Sets come from applications as well as from the voice's data: every
// offset and size is checked against the bytes present before it is used.
#ifndef KX_FRONTEND_NORMALISATION_PTS_H
#define KX_FRONTEND_NORMALISATION_PTS_H

#include <stdint.h>

#include "kx_tts.h"
#include "platform/brkcalls.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/riffreader.h"

constexpr TAMR_U16 KX_MOD_TBM = 514;
constexpr TAMR_U32 KX_TBM_GROUP = 1;
constexpr TAMR_ERROR KX_TBM_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_TBM, KX_TBM_GROUP, KX_ERR_NOT_SUPPORTED);  // 0xa0202001
constexpr TAMR_ERROR KX_TBM_ERR_TEMPLATE = tts_kx_err_Make(KX_MOD_TBM, KX_TBM_GROUP, KX_ERR_READ);  // 0xa0202004
constexpr TAMR_ERROR KX_TBM_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_TBM, KX_TBM_GROUP, KX_ERR_INVALID_ARG);  // 0xa0202007
constexpr TAMR_ERROR KX_TBM_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_TBM, KX_TBM_GROUP, KX_ERR_INVALID_HANDLE);  // 0xa0202008
constexpr TAMR_ERROR KX_TBM_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_TBM, KX_TBM_GROUP, KX_ERR_NO_MEMORY);  // 0xa020200a
constexpr TAMR_ERROR KX_TBM_ERR_INCONSISTENT =
    tts_kx_err_Make(KX_MOD_TBM, KX_TBM_GROUP, KX_ERR_INVALID_PARAM_VALUE);  // 0xa0202012
constexpr TAMR_ERROR KX_TBM_ERR_ALREADY_LOADED =
    tts_kx_err_Make(KX_MOD_TBM, KX_TBM_GROUP, KX_ERR_ALREADY_DEFINED);  // 0xa0202018

// Module record of the template-set code.
extern const ModInfo tts_kx_modInfoTBM;

// Check word of a set's safe handle.
constexpr TAMR_U32 KX_PTS_CHECK = 1060;
// Newest form version read (6.3.2).
constexpr TAMR_U32 KX_PTS_VERSION = 0x00020306;
// Cache depth when broker reading starts: at most 2^8 - 1 tree nodes stay loaded.
constexpr uint8_t KX_PTS_CACHE_DEPTH = 8;

constexpr const char KX_PTS_FORMAT_1_0[] = "Binary Template 1.0";
constexpr const char KX_PTS_FORMAT_2_0[] = "Binary Template 2.0";
constexpr const char KX_PTS_FORMAT_2_1[] = "Binary Template 2.1";
constexpr const char KX_PTS_FORMAT_2_2[] = "Binary Template 2.2";
constexpr const char KX_PTS_DEFAULT_PLACEHOLDER[] = "<>";

// One cache slot: an owned copy of an entry.
struct PtsCacheSlot {
  unsigned char *bytes;
  TAMR_U32 size;
  TAMR_U32 capacity;
  bool loaded;
};

struct PromptTemplateSet {
  RsrcRecord *rsrc;  // heap, log and broker of the instance; borrowed
  char *format, *version, *placeholder;  // owned; placeholder null until a PTHE
  int hasPlaceholder;  // formats 2.0 and 2.2
  int slotTypes;       // format 2.2
  uint64_t count;      // N
  uint64_t offsetWidth, sizeWidth;  // 4 and 2 once a PTHE is read
  KxBrkData *brokerData;            // broker mode: kept open for mapping
  zmitriff_chunkdata *offsetData;   // broker mode: PTOF detached from the reader
  const unsigned char *offsets;     // PTOF bytes (N + 1 little-endian u32)
  const unsigned char *inputs;      // buffer mode: the PTIP bytes
  const unsigned char *outputs;     // buffer mode: the PTOP bytes
  TAMR_U32 inputsPos, outputsPos;   // broker mode: file positions of PTIP, PTOP
  bool inputsAt, outputsAt;         // whether those positions were set
  TAMR_U32 inputsSize, outputsSize;  // chunk sizes of PTIP and PTOP
  PtsCacheSlot *cache;              // broker mode: 2^depth slots by tree node
  uint8_t depth;                    // cache depth k
  uint64_t node;                    // node of the current lookup
};

// Reading. The buffer is borrowed: it stays valid and unchanged until the
// set is freed. Both give the null handle until they succeed.
TAMR_ERROR tts_kx_pts_ReadBinaryDataBuffer(KX_HRESOURCE hRsrc, const void *data, TAMR_U32 size, KX_HSAFE *phSet);
TAMR_ERROR tts_kx_pts_ReadBinaryDataBroker(KX_HRESOURCE hRsrc, const char *name, KX_HSAFE *phSet);
TAMR_ERROR tts_kx_pts_Free(KX_HSAFE hSet);
TAMR_ERROR tts_kx_pts_HandleCheck(KX_HSAFE hSet);
TAMR_ERROR tts_kx_pts_CheckDataConsistency(PromptTemplateSet *set);
TAMR_ERROR tts_kx_pts_SetFormat(PromptTemplateSet *set, const char *format);

// Accessors: the handle check's result; the value only on success. Inputs
// and outputs are null in broker mode.
TAMR_ERROR tts_kx_pts_GetFormat(KX_HSAFE hSet, const char **format);
TAMR_ERROR tts_kx_pts_GetVersion(KX_HSAFE hSet, const char **version);
TAMR_ERROR tts_kx_pts_GetNumberOfTemplates(KX_HSAFE hSet, uint64_t *count);
TAMR_ERROR tts_kx_pts_GetInputOffsets(KX_HSAFE hSet, const void **offsets);
TAMR_ERROR tts_kx_pts_GetInputs(KX_HSAFE hSet, const void **inputs);
TAMR_ERROR tts_kx_pts_GetOutputs(KX_HSAFE hSet, const void **outputs);
// Sets *placeholder only for a valid handle.
void tts_kx_pts_GetSlotPlaceholder(KX_HSAFE hSet, const char **placeholder);

// A heap copy of `text` into *copy (freed with tts_kx_heap_Free).
TAMR_ERROR tts_kx_pts_strclone(KxHeap *heap, char **copy, const char *text);

// The lookup: with a key (path node 0) the entry whose key equals it; with
// no key and a path node from 1 to 2^depth - 1 the walk to that node, which
// loads the entries on the way into the cache. *rest and *restLength give
// the bytes after the found entry's key; *found says whether one was.
// Result 0 whether or not a key was found. *rest is valid until the next
// lookup.
TAMR_ERROR pts_BinSearch(PromptTemplateSet *set, const char *key, uint64_t pathNode, const unsigned char **rest,
                         TAMR_U32 *restLength, int *found);

// ---- Applying (slots, templates) ----

// Applies the set to `text`: *output (null or a heap buffer of an earlier
// call, resized; the caller frees it) receives the filled template of the
// matching alternative, or the text unchanged. After a failure *output may
// hold partial text.
TAMR_ERROR tts_kx_pts_Apply(KX_HSAFE hSet, const char *text, char **output);

// The index of the first alternative whose conditions the slot values meet.
// `values` holds, per slot, its content and a NUL, and with slot types its
// type and a NUL. Returns 1 with *fieldsOffset at the chosen record's output
// offset inside `rest`, else 0; every read stays inside `rest`.
int tts_kx_pts_MatchSlots(const PromptTemplateSet *set, const char *values, const unsigned char *rest,
                          TAMR_U32 restLength, TAMR_U32 slotCount, TAMR_U32 *fieldsOffset, TAMR_U32 *index);

// Fills a template with the slot values. With `out` it writes the filled
// text and a NUL (at most `outSize` bytes: a longer result is a failure);
// with `needed` it gives the filled length plus 1; with neither it checks
// the template and reports its first problem through *message. Results: 0,
// KX_TBM_ERR_TEMPLATE (with *message when given), KX_TBM_ERR_INVALID_ARG.
TAMR_ERROR tts_kx_fillInSlots(RsrcRecord *rsrc, const char *tmpl, const char *values, TAMR_U32 slotCount,
                              int slotTypes, char *out, size_t outSize, size_t *needed, const char **message);

// Occurrences of `string` in `text`, counted left to right without overlap
// (0 for an empty string).
TAMR_U32 tts_kx_numberOfOccurrences(const char *text, const char *string);

// The next escape named `name` (ASCII case ignored) in `text`: ESC, "\",
// white space, the name, white space, optionally "=" and white space, a
// value (no white space, no "\"), white space, "\". *after is null when
// there is none; else *start is its ESC, *value and *valueLength its value
// (length 0 when it has none) and *after the byte after its closing "\".
TAMR_ERROR findMarkup(const char *name, const char *text, const char **start, const char **value,
                      TAMR_U32 *valueLength, const char **after);

#endif
