// Boundary models of the PandP method: up to four IGTree classifiers per
// phrasing object that decide the boundaries between the level-0 nodes of
// the prosodic structure (one pass "igtree1p"; or "igtree2ps" strong or
// not, "igtree2pw" weak or not, and "igtreexsh" the boundary shapes), the
// twenty boundary features they read, and the node-weight decision between
// two adjacent token nodes that runs before any pass.
#ifndef KX_FRONTEND_PROSODY_PANDP_IGTREE_H
#define KX_FRONTEND_PROSODY_PANDP_IGTREE_H

#include "frontend/prosody/pandp_rules.h"
#include "frontend/rules/igtree.h"
#include "platform/rsrc.h"

struct PandPSentence;
struct ProsodicLevel;
struct IgtreeContext;

// Feature values are texts of at most 127 bytes in slots of 128.
constexpr TAMR_U32 KX_PANDP_FEATURE_SLOT = 128;

// Writes the value of one feature for the boundary after word w.
typedef void (*BndExtractor)(const IgtreeContext *c, TAMR_U16 w, char *slot, TAMR_U32 size);
struct BndFeature {
  const char *name;
  BndExtractor extract;
};
constexpr TAMR_U32 KX_BND_FEATURE_COUNT = 20;
extern const BndFeature BND_FEATURE_CATALOG[KX_BND_FEATURE_COUNT];

// One boundary model. `model` is null when no data was found; orthTop200
// is borrowed from the model's parameters ("" without the key).
struct IgtreeContext {
  const char *name;
  IgtreeModel *model;
  BndExtractor *extractors;  // one per model feature (the names but the class)
  TAMR_U32 numExtractors;
  const char *orthTop200;
  TAMR_U32 bnd1DistMin;
  PandPSentence *sentence;  // set for the duration of a pass
  const PandPRules *rules;
};

struct PandPIgtreeSet {
  IgtreeContext igtree1p, igtree2ps, igtree2pw, igtreexsh;
};

// 0x8a002019: a model names a feature the catalogue has no extractor for.
constexpr TAMR_ERROR KX_PHRASING_ERR_UNIMPLEMENTED_FEATURE = 0x8a002019u;
constexpr TAMR_U32 KX_PHRASING_MSG_UNIMPLEMENTED_FEATURE = 37001;

// Loads the set; a failure releases all four contexts and is returned with
// the bits 0x8a002000 set. Missing models are no failure.
TAMR_ERROR tts_kx_pandpIgtreeInit(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, PandPIgtreeSet *set);
void tts_kx_pandpIgtreeDeinit(RsrcRecord *rsrc, PandPIgtreeSet *set);
TAMR_ERROR IgtreeContextInit(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, IgtreeContext *context, const char *name);
void IgtreeContextDeinit(RsrcRecord *rsrc, IgtreeContext *context);
// "igtree/bnd/<langcode>/[<voice>/]<fecfg>/<name>": *model stays null when
// the data is missing or does not load; only a name that cannot be
// composed and a lack of memory fail.
TAMR_ERROR tryLoadingIgtreeModel(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, IgtreeModel **model, const char *name,
                                 TAMR_U32 voiceDependent);

// The passes over the level-0 nodes; each returns the result of its last
// classification (a failing one leaves its boundary as it was).
TAMR_ERROR tts_kx_singlePassIgtreePhrasing(RsrcRecord *rsrc, const ProsodicLevel *level0, PandPSentence *sent,
                                           const PandPRules *rules, IgtreeContext *igtree1p);
TAMR_ERROR tts_kx_twoPassIgtreePhrasing(RsrcRecord *rsrc, const ProsodicLevel *level0, PandPSentence *sent,
                                        const PandPRules *rules, PandPIgtreeSet *set);
TAMR_ERROR tts_kx_threePassIgtreePhrasing(RsrcRecord *rsrc, const ProsodicLevel *level0, PandPSentence *sent,
                                          const PandPRules *rules, PandPIgtreeSet *set);
// Boundaries between two adjacent token nodes from their weights.
TAMR_ERROR tts_kx_simplifiedTokenPhrasing(RsrcRecord *rsrc, const ProsodicLevel *level0, PandPSentence *sent,
                                          const PandPRules *rules);

// Backward distance from word w to the nearest boundary of `type` (1 at
// the first word).
TAMR_U32 bnd_dist(const IgtreeContext *c, TAMR_U16 w, uint8_t type);
// The value of catalogue feature `name` for the boundary after word w
// (for tests and traces); false for a name outside the catalogue.
bool tts_kx_pandpBndFeature(const IgtreeContext *c, const char *name, TAMR_U16 w, char *slot, TAMR_U32 size);

#endif
