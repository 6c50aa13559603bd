// The PandP rule set of the phrasing component: RIFF form "PANP" (version
// 6.3.2 or later), found per voice, as legacy MS rules or per language. The
// records shared with the tagging rule files (string tables, contexts,
// rules, tagged rules) are those of rulefile.h.
#ifndef KX_FRONTEND_PROSODY_PANDP_RULES_H
#define KX_FRONTEND_PROSODY_PANDP_RULES_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/prosody/floatsur.h"
#include "frontend/tagging/rulefile.h"
#include "platform/brkcalls.h"
#include "platform/rsrc.h"

// Bound to "FE_PHRASING": codes 0x8a00200a, 0x8a002000, 0x8a002007.
extern const RuleFileModule tts_kx_ruleFileFePhrasing;

// Public messages of the loader.
constexpr TAMR_U32 KX_PANDP_MSG_NUMS = 62004;       // thresholds or factors missing
constexpr TAMR_U32 KX_PANDP_MSG_COMPOUND = 62000;   // compound settings missing
constexpr TAMR_U32 KX_PANDP_MSG_REGEX = 11006;      // compound pattern does not compile

struct PandPSetting {
  TAMR_U32 key, value;  // string indices
};
struct PandPNamedNumber {
  TAMR_U32 name;  // string index
  FLOATSUR value;
};
// A mapping definition: NLU items and markers with key `key` become spans.
struct PandPDefMapping {
  TAMR_U32 key, name;
};

struct MAPRULE2NUM_TRule {
  FLOATSUR value;
  RULE_TRule rule;
};
struct MAPRULE2NUMANDOPERATOR_TRule {
  RULE_TRule rule;
  TAMR_U16 op;
  FLOATSUR value;
};
struct MAPSTRSTR_TRule {
  TAMR_U32 source, target;
};
struct MMAPREGEX2STR_TRule {
  REGEX_TRule entry;
  TAMR_U32 target;
};
struct MMAPREGEX2NUM_TRule {
  REGEX_TRule entry;
  FLOATSUR value;
};
struct MAPNUMNUM_TRule {
  TAMR_U16 op;
  FLOATSUR key, value;
};

// Typed map list: type 1 items are regex entries, others string pairs.
struct PandPMapItem {
  TAMR_U16 type;
  MMAPREGEX2STR_TRule regex;
  MAPSTRSTR_TRule str;
};
struct PandPMapList {
  PandPMapItem *items;
  TAMR_U16 count;
};

struct PandPTokenRuleSet {
  RULE_TRule selection;
  MAPRULE2NUM_TRule *tokenRules;
  TAMR_U16 numTokenRules;
  MAPRULE2NUMANDOPERATOR_TRule *wordWeights;
  TAMR_U16 numWordWeights;
};

// A group uses the general weight rules first .. end - 1.
struct PandPWeightGroup {
  TAMR_U32 id;
  FLOATSUR factor;
  TAMR_U16 first, end;
};

struct PandPPhraseType {
  TAMR_U32 name;
  RULE_TRule *rules;
  TAMR_U16 count;
};

enum PandPThreshold : TAMR_U32 {
  PANDP_THRESHOLD_WEAK_BND = 0,
  PANDP_THRESHOLD_BND_VAL_WEAK,
  PANDP_THRESHOLD_BND_VAL_STRONG,
  PANDP_THRESHOLD_WEAK_FRAG,
  PANDP_PREV_FACTOR,
  PANDP_NEXT_FACTOR,
  PANDP_BND_FACTOR,
  PANDP_THRESHOLD_COUNT
};
extern const char *const kPandPThresholdNames[PANDP_THRESHOLD_COUNT];

enum PandPMsList : TAMR_U32 { PANDP_MS_NODE = 0, PANDP_MS_BASICDEF = 1, PANDP_MS_PHR = 2 };

struct PandPRules {
  RsrcRecord *owner;  // also the rules-loaded mark
  TAMR_U16 detailTrace;
  TAMR_U16 cfig[3];
  TAMR_U16 defOrt, defPos, defTok, defTokt, defPhr;
  PandPSetting *settings;
  TAMR_U16 numSettings;
  PandPNamedNumber *pausingDefs;  // "PAUD": domain name, default pause
  TAMR_U16 numPausingDefs;
  TAMR_U16 numDefs, numWordDefs;  // "DEFM" N and W
  TAMR_U32 *defNames;             // N name string indices
  PandPDefMapping *defMappings;   // N - W entries
  MAPRULE2STR_TRule *retagRules, *subtagRules, *tokenPosRules;
  TAMR_U16 numRetagRules, numSubtagRules, numTokenPosRules;
  PandPMapList tokenTags;  // "TDEF"
  MAPRULE2NUM_TRule *generalRules;
  TAMR_U16 numGeneralRules;
  TAMR_U16 tokenEndWordBndWeight;
  PandPTokenRuleSet *tokenRuleSets;
  TAMR_U16 numTokenRuleSets;
  PandPWeightGroup *weightGroups;
  TAMR_U16 numWeightGroups;
  MAPRULE2NUM_TRule *weightRules;
  TAMR_U16 numWeightRules;
  FLOATSUR posWeightFactor;
  MMAPREGEX2NUM_TRule *posWeightRules;
  TAMR_U16 numPosWeightRules;
  FLOATSUR syllWeightFactor;
  MAPNUMNUM_TRule *syllWeightRules;
  TAMR_U16 numSyllWeightRules;
  PandPNamedNumber *numbers;  // "NUMS"
  TAMR_U16 numNumbers;
  TAMR_U32 *promPos;
  TAMR_U16 numPromPos;
  RULE_TRule *promRules;
  TAMR_U16 numPromRules;
  PandPPhraseType *phraseTypes;
  TAMR_U16 numPhraseTypes;
  TAMR_U16 msFlag;
  PandPMapList ms[3];     // PandPMsList
  PandPMapList compounds;  // "CMPD"
  FLOATSUR thresholds[PANDP_THRESHOLD_COUNT];         // current
  FLOATSUR defaultThresholds[PANDP_THRESHOLD_COUNT];  // from "NUMS"
  const char *compoundStartTag;  // borrowed from STRS
  pcre *compoundPattern;         // ",", COMPOUND_FEATURE_STR, ","; heap
  TAMR_U32 compoundWideScope;
  RuleStrTable regx, strs, rest;
  KX_HPCRE hPcre;  // opened by the caller before loading; closed by freePandPRules
};

// found = 1 when a rule file exists under any of the three names.
TAMR_ERROR tts_kx_usePandP(RsrcRecord *owner, TAMR_U32 *found);
// Finds and reads the rule file into `rules` (zeroed, pcre opened). After a
// failure the rule set holds what was read; free it with freePandPRules.
TAMR_ERROR tts_kx_readPandPRules(KX_HRESOURCE hRsrc, RsrcRecord *owner, PandPRules *rules);
// The pandp* parameters in their fixed order, then the compound scope.
TAMR_ERROR tts_kx_setParams(RsrcRecord *owner, KX_HSAFE hDct, const IFeDctLkp *dct, PandPRules *rules);
// Frees everything, closes the PCRE handle and zeroes the rule set.
TAMR_ERROR tts_kx_freePandPRules(PandPRules *rules);

const char *tts_kx_getStrSetting(const PandPRules *rules, const char *name);
TAMR_U32 tts_kx_isStrSetting(const PandPRules *rules, const char *name, const char *value);
// String i of "STRS", or null.
const char *tts_kx_pandp_Str(const PandPRules *rules, TAMR_U32 index);
// Name of definition d, or null.
const char *tts_kx_pandp_DefName(const PandPRules *rules, TAMR_U32 d);

void tts_kx_freeMAPRULE2STR_TRule(KxHeap *heap, MAPRULE2STR_TRule *rule);
void tts_kx_freeMAPRULE2NUM_TRule(KxHeap *heap, MAPRULE2NUM_TRule *rule);

#endif
