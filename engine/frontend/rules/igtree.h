// IGTree classifier: a decision tree over symbolic feature vectors, loaded
// from an "IGTR" RIFF form and walked in place from its detached tree data.
#ifndef KX_FRONTEND_RULES_IGTREE_H
#define KX_FRONTEND_RULES_IGTREE_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/riffreader.h"

// Chunks of an "IGTR" form (any order, each optional, unknown ids skipped):
//
//   "DSTR"  value and class strings, NUL-terminated, numbered from 0
//   "FEAT"  u16 per tree level but the last: feature number tested there;
//           levels it does not reach (all, without the chunk) test feature 0
//   "TABL"  the tree, level after level, in u16 words:
//             level  k words 0xFFFF, length word n, then n + 65535*k words
//             node   count c; c entries {value string or 0xFFFF = any,
//                    child offset in the next level (each 0xFFFF word adds
//                    65535, the next word continues)}; default class string
//             last level: a node is one word, its class string
//   "APOS"  one string kept for the owner
//   "FNAM"  feature names, NUL-terminated, kept for the owner (some models
//           end them with the name of the class, others do not)
//   "PARA"  key and value strings, one pair after another
//
// Loading refuses a tree that a walk could leave: every node reachable from
// the root must lie inside its level with string indexes below the string
// count and child offsets inside the next level. Feature numbers index the
// owner's vector, which the model does not know: the owner makes sure its
// vector covers featureOrder[0 .. levelCount - 2].

constexpr TAMR_U16 KX_MOD_IGTREE = 222;
constexpr TAMR_U32 KX_IGTREE_GROUP = 1;
constexpr TAMR_ERROR KX_IGTREE_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_IGTREE, KX_IGTREE_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_IGTREE_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_IGTREE, KX_IGTREE_GROUP, KX_ERR_INVALID_ARG);
// Malformed model data.
constexpr TAMR_ERROR KX_IGTREE_ERR_DATA = tts_kx_err_Make(KX_MOD_IGTREE, KX_IGTREE_GROUP, KX_ERR_READ);

constexpr unsigned KX_IGTREE_MAX_LEVELS = 128;
// Nodes kept per level while classifying; a wider level drops the rest.
constexpr unsigned KX_IGTREE_FRONTIER = 100;
constexpr TAMR_U16 KX_IGTREE_ANY = 0xFFFF;

struct IgtreeParam {
  char *key;
  char *value;
};

// Zeroed by the owner before Init; every pointer is owned by the model and
// released by Deinit.
struct IgtreeModel {
  zmitriff_chunkdata *treeData;  // the detached "TABL" data
  char **strings;                // "DSTR"
  TAMR_U16 featureOrder[KX_IGTREE_MAX_LEVELS];
  const unsigned char *levels[KX_IGTREE_MAX_LEVELS];  // first data word of each level (may be unaligned)
  uint8_t levelCount;
  char *apos;           // null when absent
  char **featureNames;  // null when absent
  TAMR_U32 stringCount;
  IgtreeParam *params;  // null when absent
  TAMR_U32 paramCount;
  TAMR_U32 levelWords[KX_IGTREE_MAX_LEVELS];  // data words of each level
  TAMR_U32 featureOrderCount;                 // words of "FEAT"
  TAMR_U32 featureNameCount;                  // names of "FNAM"
};

// `rsrc` is the resource record and `rsrcCheck` its check word. The reader
// stands at the form's first chunk and may be closed once Init returns. On
// failure the model may be partly filled: the owner calls Deinit.
TAMR_ERROR tts_kx_igtree_Init(void *rsrc, TAMR_U32 rsrcCheck, zmitriff_reader *reader, IgtreeModel *model);

// `features[f]` is the value of feature f (a null value matches only "any"
// entries). *cls receives one of the model's strings, valid until Deinit.
TAMR_ERROR tts_kx_igtree_Process(const IgtreeModel *model, const char *const *features, const char **cls);

// `rsrc` is the resource record the model was loaded with. Releases
// everything and zeroes the model; a zeroed model is left as it is.
TAMR_ERROR tts_kx_igtree_Deinit(void *rsrc, IgtreeModel *model);

#endif
