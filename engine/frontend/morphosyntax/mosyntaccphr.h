// Accent phrasing of one sentence over its syntax tree: the accent level of
// every word and the strength and phrase type of the boundaries between
// words, written into the sentence term data. Without a knowledge base (or
// with one of accent-phrasing type 0) the syntax-driven method runs, steered
// by symbol-table properties; otherwise the knowledge base's rules are
// matched over a chart of the tree and the best combination of scenarios
// is applied.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTACCPHR_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTACCPHR_H

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntdata.h"
#include "frontend/morphosyntax/mosyntkbaccphr.h"
#include "frontend/morphosyntax/mosyntpal.h"

// `kb` may be null; `termData` and `tree` are borrowed (the caller disposes
// the tree). An empty tree does nothing. Everything the call allocates is
// released before it returns, also on failure.
TAMR_ERROR tts_kx_mosyntaccphr_TreatSyntTree(MosyntContext *context, TAMR_S32 traceLevel, KbSymTab *symTab,
                                             const AccPhrKB *kb, TAMR_S32 phrPar, TAMR_S32 defaultDomainId,
                                             SentTermData *termData, const SyntNode *tree);

#endif
