// The pipeline component "fe/fe_puncsptn": settles the punctuation and the
// spacing of a sentence after token normalisation. It runs the statistical
// punctuation models, resolves text-normalisation regions that overlap
// normalised tokens, rewrites each region with the normalised forms of its
// tokens through the grammar module "disambiguate_punctuation" (two aligned
// layers: the text and where each token lies), snaps region ends and
// markers to word boundaries, optionally realigns domain and language tags,
// and removes leading, trailing and doubled blanks. Token and marker
// positions follow every change of the text.
#ifndef KX_FRONTEND_NORMALISATION_FE_PUNCSPTN_H
#define KX_FRONTEND_NORMALISATION_FE_PUNCSPTN_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/normalisation/statpunc.h"
#include "frontend/rules/depes.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/marker.h"

// Module FE_PUNCSPTN (id 156, shared with the punctuation passes).
constexpr TAMR_ERROR KX_PUNCSPTN_ERR_FAILED = KX_STATPUNC_ERR_FAILED;  // 0x89c02000
constexpr TAMR_ERROR KX_PUNCSPTN_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_MOD_STATPUNC, 1, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_PUNCSPTN_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_STATPUNC, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_PUNCSPTN_ERR_INVALID_HANDLE = tts_kx_err_Make(KX_MOD_STATPUNC, 1, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_PUNCSPTN_ERR_NO_MEMORY = KX_STATPUNC_ERR_NO_MEMORY;  // 0x89c0200a
static_assert(KX_PUNCSPTN_ERR_NOT_SUPPORTED == 0x89c02001u && KX_PUNCSPTN_ERR_INVALID_ARG == 0x89c02007u &&
              KX_PUNCSPTN_ERR_INVALID_HANDLE == 0x89c02008u && KX_PUNCSPTN_ERR_NO_MEMORY == 0x89c0200au);

constexpr TAMR_U32 KX_PUNCSPTN_CHECK = 62339;

// Public messages: 33000 out of memory while processing; 33002 the grammar's
// output does not fit the layers (or the region does not fit the text);
// 33003 a "▲" without its "▼" in a normalised form; 34000 out of memory
// while reading the configuration.
enum : TAMR_U32 {
  KX_PUNCSPTN_MSG_NO_MEMORY = 33000,
  KX_PUNCSPTN_MSG_BAD_LAYERS = 33002,
  KX_PUNCSPTN_MSG_OPEN_SECTION = 33003,
  KX_PUNCSPTN_MSG_CONFIG_NO_MEMORY = 34000,
};

typedef IPipelineModule IFePuncsptn;

// A growable byte buffer of the object (kept NUL-terminated).
struct PuncsptnBuffer {
  char *data;
  TAMR_U32 length;
  TAMR_U32 capacity;
};

struct FePuncsptn {
  RsrcRecord *rsrc;
  KX_HRESOURCE hRsrc;
  const iLingDB *ld;
  KX_HSAFE hDepes;
  const IFeDepes *depes;
  KX_HSAFE hDct;
  const IFeDctLkp *dct;
  PuncsptnBuffer l1, l2, marker;  // the grammar's input layers
  PuncsptnBuffer o1, o2, om;      // its output layers, as copied back
  PuncsptnBuffer sentence;        // the working copy of the sentence text
  PuncsptnBuffer original;        // the text as read
  PuncsptnBuffer region;          // one rewritten region
  PuncsptnBuffer form;            // one normalised form
  TAMR_S16 shift;
  TAMR_U32 realignTags;
  TAMR_U32 fastPath;
  char *escDomains;  // "esctn" with its last character replaced by '|', or null
  StatpuncModel *models;
  TAMR_U16 modelCount;
  StatpuncOrthEntry *orthMap;
  TAMR_U16 orthCount;
};

// Versions 0 and 1; any other gives KX_PUNCSPTN_ERR_NOT_SUPPORTED.
TAMR_ERROR tts_kx_fe_puncsptn_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_puncsptn_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_puncsptn_ObjClose(KX_HSAFE hObj);
// Reads the version check, the fast-path setting, the models and the
// orthography map again (the escape domains stay as opened).
TAMR_ERROR tts_kx_fe_puncsptn_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_puncsptn_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet);
// The current sentence; *result is always KX_RESULTS_FULL.
TAMR_ERROR tts_kx_fe_puncsptn_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_puncsptn_ProcessEnd(KX_HSAFE hObj);

// The first offset at or after `offset` whose byte is neither ' ' nor '_'
// (the length when only such blanks follow); an offset at or past the end
// is returned unchanged.
TAMR_U32 tts_kx_puncsptn_PositionToWordBoundary(const char *text, TAMR_U32 length, TAMR_U32 offset);
// Whether layer 1 may skip the grammar: not empty, only ' ', ASCII letters
// and the bytes 0x82, 0x85, 0x88, 0x8A, each capital after the first byte
// directly after a ' '.
bool tts_kx_puncsptn_FastPathText(const char *l1, TAMR_U32 length);

// The object behind a handle, or null.
FePuncsptn *fe_puncsptn_loc_Object(KX_HSAFE h);

// Makes room for `capacity` bytes; false when memory runs out.
bool tts_kx_puncsptn_Reserve(KxHeap *heap, PuncsptnBuffer *b, TAMR_U32 capacity);

#endif
