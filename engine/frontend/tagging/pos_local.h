// The object record of "fe/fe_pos" and the sentence steps its source files
// share: pos.cpp (life cycle, switches, the sentence call, the
// morpho-syntax step) and pos_grammar.cpp (rule-grammar tagging).
#ifndef KX_FRONTEND_TAGGING_POS_LOCAL_H
#define KX_FRONTEND_TAGGING_POS_LOCAL_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/morphosyntax/mosynt.h"
#include "frontend/rules/depes.h"
#include "frontend/tagging/pos.h"
#include "frontend/tagging/statcomp.h"
#include "frontend/tagging/statphr.h"
#include "frontend/tagging/statpos.h"
#include "frontend/tagging/tagcfg.h"
#include "platform/rsrc.h"

// Registry names held by the record (bits of FePosObject::held).
enum : TAMR_U32 {
  POS_HELD_LINGDB = 1,
  POS_HELD_DEPES = 2,
  POS_HELD_DCTLKP = 4,
};

// One per engine instance. The three services are borrowed from the
// object registry (one reference each, released at close); the call
// context and the knowledge bases are owned.
struct FePosObject {
  RsrcRecord *rsrc;
  KX_HRESOURCE hOwner;
  MosyntContext *context;  // zeroed, holds the owner handle
  TAMR_U32 held;
  const iLingDB *ld;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const IFeDctLkp *dct;
  KX_HSAFE hDct;
  TAMR_U32 useMosynt;
  KbSymTab *symTab;        // the knowledge bases: loaded only for the parse
  SGram *sgram;
  FstSeqs *fst;
  TAMR_U32 kbLoaded;
  TAMR_U32 statPosActive;
  TAMR_U32 statPosRulesOnly;
  TAMR_U32 statPosLoaded;  // the resources of statPos are loaded
  TAMR_U32 usePkuPos;
  TAMR_U32 mosyntOff;
  StatPosModel statPos;
  TAMR_U32 statPhrLoaded;
  StatPhrModel *statPhr;   // the phrase model: null without its data
  TAMR_U32 useStatComp;    // "usecompound": compound detection and user compound markup
  StatCompModel statComp;  // zero while compound detection is off
};

TAMR_ERROR pos_loc_NoMemory(const FePosObject *o);

// WORD_DCT, WORD_CROSSTOKEN and WORD_USER.
bool pos_loc_TakesPart(TAMR_U32 type);

// Limits of rule-grammar tagging per column.
constexpr TAMR_U32 POS_MAX_CANDIDATES = 10;
constexpr TAMR_U32 POS_MAX_VALUE = 9;      // bytes of a POS or CGN value
constexpr TAMR_U32 POS_MAX_PENDING = 128;  // words waiting for their column's outcome

// Rule-grammar tagging of the current sentence with the module "partofspeech".
TAMR_ERROR pos_loc_RuleGrammar(FePosObject *o, KX_HSAFE hDb);

#endif
