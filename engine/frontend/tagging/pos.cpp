// The part-of-speech component's life cycle and sentence call: the object
// with its shared services, the switches read at open and reopen, the
// order of the sentence steps, the morpho-syntax step and the interface
// table.
#include "frontend/tagging/pos_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/safeh.h"

// Settles which part-of-speech reading the words of a sentence keep, by a statistical tagger, a
// morpho-syntax parse or the rule grammar, with compound and phrase steps around them. One
// FePosObject carries all the state: open takes the shared services, then probes the tagger, then
// reads the other switches, because mosyntOff from the probe decides whether the parser's data is
// loaded. The sentence call works directly on the linguistic database, and the flags set at open
// choose its steps. Reopen repeats the probe and the switches on the same object; close and a
// failed open share one release routine.
const ModInfo tts_kx_modInfoFePos = {"FE_POS", "5.0", KX_MOD_FE_POS};

// Logs the public message and hands back the matching code, so a caller can return or assign the
// result directly. It needs o->rsrc, so the open reports on its own while there is no object yet.
TAMR_ERROR pos_loc_NoMemory(const FePosObject *o) {
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFePos, KX_POS_MSG_NO_MEMORY, nullptr);
  return KX_POS_ERR_NO_MEMORY;
}

// The morpho-syntax step asks this twice, when it feeds words to the parser and when it writes the
// outcome back. Both passes must agree: a word that was never inserted would not be found in the
// tree and would be deleted.
bool pos_loc_TakesPart(TAMR_U32 type) { return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER; }

namespace {

// Turns a handle into the object; on a bad handle *o is null, so no stale pointer is left behind.
TAMR_ERROR hlp_Object(KX_HSAFE h, FePosObject **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_POS_CHECK, 0) != 0) return KX_POS_ERR_INVALID_HANDLE;
  *o = static_cast<FePosObject *>(h.pHandleData);
  return 0;
}

// ---- shared objects ----

struct Shared {
  // The name serves both to get and to release the object; the bit marks it in FePosObject::held
  // and selects the fields to fill.
  const char *name;
  TAMR_U32 bit;
};
constexpr Shared kShared[] = {
    {"LINGDB", POS_HELD_LINGDB}, {"FE_DEPES", POS_HELD_DEPES}, {"FE_DCTLKP", POS_HELD_DCTLKP}};

// Takes the shared objects in table order and stops at the first failure. Those already taken stay
// marked in held, and hlp_Release gives back just these.
TAMR_ERROR hlp_GetShared(FePosObject *o) {
  for (const Shared &s : kShared) {
    const void *table = nullptr;
    KX_HSAFE h{};
    const TAMR_ERROR e = tts_kx_objc_GetInterface(o->rsrc->pObjc, s.name, KX_POS_ERR_INVALID_ARG, &table, &h);
    if (e != 0) return e;
    // Marked straight after the successful get, so that a failure on a later entry still releases
    // this one.
    o->held |= s.bit;
    switch (s.bit) {
      case POS_HELD_LINGDB:
        // Only the table is kept: the database calls take the handle of the sentence's database,
        // not one from here.
        o->ld = static_cast<const iLingDB *>(table);
        break;
      case POS_HELD_DEPES:
        o->depes = static_cast<const IFeDepes *>(table);
        o->hDepes = h;
        break;
      // Stands for FE_DCTLKP. A new entry in kShared needs its own case, or it would overwrite the
      // dictionary's table and handle here.
      default:
        o->dct = static_cast<const IFeDctLkp *>(table);
        o->hDct = h;
        break;
    }
  }
  return 0;
}

// ---- configuration ----

}  // namespace

namespace {

// ---- the statistical POS driver ----

// Whether a form of broker data exists (opened and closed again).
bool hlp_DataExists(FePosObject *o, const char *name, const char *formId) {
  // The form id is copied into a zeroed buffer of fixed size; the ids used here have four
  // characters and fit with their terminator.
  char form[8] = {};
  tts_kx_auxil_strlcpy(form, formId, sizeof form);
  zmitriff_reader *reader = nullptr;
  // The reader is opened only if the broker knows the name. A failed open counts as absent data,
  // not as an error, so the probe goes on with whatever else is there.
  if (!tts_kx_statpos_DataExists(o->rsrc, name) ||
      tts_kx_zmitriff_reader_ObjOpen(o->hOwner, KX_RIFF_SOURCE_BROKER, name, form, 0x00020306, &reader) != 0)
    return false;
  tts_kx_zmitriff_reader_ObjClose(reader);
  return true;
}

// Whether statistical POS runs: its KNOWN/OOV trees or its CRF model, and
// its rules.
TAMR_ERROR tts_kx_statpos_checkIfActive(FePosObject *o, StatPosModel *m, TAMR_U32 *active) {
  *active = 0;
  // Cleared first because a reopen probes again, and because the early returns below must not
  // leave findings of an earlier configuration.
  m->corpusAlignment = m->rulesFound = m->igtreeFound = m->crfFound = m->nluActive = 0;
  TAMR_U32 value = 0;
  TAMR_ERROR e = tts_kx_tagging_UIntParam(o->rsrc, "statpos_do_corpus_alignment", &value);
  if (e != 0) return e;
  m->corpusAlignment = value == 1 ? 1 : 0;
  if ((e = tts_kx_tagging_UIntParam(o->rsrc, "nluactive", &value)) != 0) return e;
  m->nluActive = value == 1 ? 1 : 0;
  char trees[2][256];
  if ((e = tts_kx_statpos_igtrees_getBrkStrs(o->rsrc, trees[0], trees[1], sizeof trees[0])) != 0) return e;
  // Either tree is enough to set igtreeFound here. Whether the pair is usable shows only at load
  // time, where the flag can be taken back.
  for (const char *tree : trees) {
    if (hlp_DataExists(o, tree, "IGTR"))
      m->igtreeFound = 1;
    else
      tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePos, 5, 0, "statPOS %s tree not found", tree);
  }
  char *crf = nullptr;
  if ((e = tts_kx__crfpos_get_broker_string(o->rsrc, &crf)) != 0) return e;
  if (hlp_DataExists(o, crf, "CRPH"))
    m->crfFound = 1;
  else
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePos, 5, 0, "statPOS %s CRF not found", crf);
  tts_kx_heap_Free(o->rsrc->pHeap, crf);
  const bool model = m->igtreeFound != 0 || m->crfFound != 0;
  // With neither a model nor corpus alignment the rules are of no use, so they are not looked for
  // and rulesFound stays 0.
  if (!model && m->corpusAlignment == 0) return 0;
  char name[128];
  if ((e = statpos::tts_kx_getBrokerString(o->rsrc, name, sizeof name)) != 0) return e;
  KxBrkData *data = nullptr;
  // Opened and closed again just to learn that the rules exist. Example: trees found and rules
  // found give *active = 1; trees found without rules give 0 and a log line, and the call still
  // succeeds.
  if (tts_kx_brk_DataOpenEx(o->rsrc->pBroker, name, 1, &data) == 0) {
    m->rulesFound = 1;
    tts_kx_brk_DataClose(o->rsrc->pBroker, data);
    // Without a model the rules alone run only as corpus alignment, which
    // the open sets up as rules only.
    if (model) *active = 1;
  } else {
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePos, 5, 0, "%s",
                       m->nluActive != 0 ? "openNLP statPOS rules not found" : "MS statPOS rules not found");
  }
  return 0;
}

// Loads the pattern matcher, then the models, then the rules. An error return leaves the parts
// loaded so far in m, for tts_kx_statpos_unload_resources to free. The call can also succeed and
// clear *active, which means the tagger must not be used although its resources are held.
TAMR_ERROR tts_kx_statpos_load_resources(FePosObject *o, StatPosModel *m, TAMR_U32 rulesOnly, TAMR_U32 *active) {
  m->owner = o->rsrc;
  m->hDct = o->hDct;
  m->dct = o->dct;
  // Corpus alignment without a rules resource: the rules get only an owner and the definition
  // count, and no pattern matcher is opened, which is why the unload tests the matcher's handle.
  if (rulesOnly != 0 && m->rulesFound == 0) {
    m->rules.owner = o->rsrc;
    m->rules.defCount = STATPOS_DEF_COUNT;
    return 0;
  }
  TAMR_ERROR e = tts_kx_tamrek_pcre_ObjOpen(o->hOwner, &m->rules.pcre);
  if (e == 0) e = tts_kx_tamrek_pcre_Init(m->rules.pcre, 30, 50);
  // Leaves on an error, or in rules-only mode after loading just the rules. Below this line e is 0
  // and the models are wanted.
  if (e != 0 || rulesOnly != 0) return e != 0 ? e : tts_kx_statpos_rules_load(o->hOwner, o->rsrc, &m->rules);
  if (m->igtreeFound != 0 && tts_kx_statpos_igtrees_load(o->hOwner, o->rsrc, &m->igtrees) != 0) {
    // Only the out-of-vocabulary tree, or a known tree that does not load:
    // the trees are not used (the loader said why).
    tts_kx_statpos_igtrees_unload(o->rsrc, &m->igtrees);
    // Clearing the flag also skips the out-of-vocabulary comparison below. With a CRF model the
    // tagger stays on and uses that; without one it is switched off. A CRF model that fails to
    // load is treated more strictly: its error ends the open.
    m->igtreeFound = 0;
    if (m->crfFound == 0) *active = 0;
  }
  if (e == 0 && m->crfFound != 0) e = tts_kx_statpos_crf_load(o->hOwner, o->rsrc, &m->crf);
  if (e == 0) e = tts_kx_statpos_rules_load(o->hOwner, o->rsrc, &m->rules);
  // Trees trained with an out-of-vocabulary model and rules saying there is
  // none (or the other way round) would label unknown words with the wrong
  // tree: the tagger stays off.
  const TAMR_U32 rulesNoOov = m->rules.noOOVModel != 0 ? 1 : 0;
  if (e == 0 && m->igtreeFound != 0 && rulesNoOov != m->igtrees.bNoOOVTree) {
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePos, 5, 0,
                       "set UseStatPOS to FALSE; OOV model differs in igtrees(%d) versus rules(%d)",
                       (int)m->igtrees.bNoOOVTree, (int)rulesNoOov);
    *active = 0;
  }
  return e;
}

// Undoes the load in reverse where it matters: the rules go before the pattern matcher they were
// loaded with. In rules-only mode the models were never loaded and are left alone.
TAMR_ERROR tts_kx_statpos_unload_resources(StatPosModel *m, TAMR_U32 rulesOnly) {
  if (rulesOnly == 0 && m->owner != nullptr) {
    tts_kx_statpos_crf_unload(m->owner, &m->crf);
    tts_kx_statpos_igtrees_unload(m->owner, &m->igtrees);
  }
  tts_kx_arena_Release(&m->arena);
  tts_kx_statpos_rules_unload(&m->rules);
  if (m->rules.pcre.pHandleData != nullptr) {
    tts_kx_tamrek_pcre_DeInit(m->rules.pcre);
    tts_kx_tamrek_pcre_ObjClose(m->rules.pcre);
  }
  // The model is reset as a whole, which drops its pointers and handles; these three settings from
  // the probe are carried over the reset, while igtreeFound and crfFound fall back to their
  // defaults.
  const TAMR_U32 corpus = m->corpusAlignment, rules = m->rulesFound, nlu = m->nluActive;
  *m = StatPosModel{};
  m->corpusAlignment = corpus;
  m->rulesFound = rules;
  m->nluActive = nlu;
  return 0;
}

// Tags one sentence: collect its data, choose the tags, align them and write them to the database.
// With corpus alignment only the NLU field is updated instead. An empty sentence skips all of this
// but still goes through the clean-up.
TAMR_ERROR tts_kx_statpos_process(FePosObject *o, KX_HSAFE hDb, StatPosModel *m, TAMR_U32 rulesOnly) {
  m->hDct = o->hDct;
  m->dct = o->dct;
  m->sent.hDct = o->hDct;
  m->sent.dct = o->dct;
  RsrcRecord *owner = m->owner, *rulesOwner = m->rules.owner;
  if (owner != nullptr) {
    // For the length of this call the model allocates through a record backed by the arena. The
    // rules follow only if they had the same owner, and both pointers are put back at the end.
    m->owner = tts_kx_arena_Rsrc(&m->arena, owner, &m->arenaRsrc, 32768);
    if (rulesOwner == owner) m->rules.owner = &m->arenaRsrc;
  }
  TAMR_ERROR e = tts_kx_statpos_getSentenceData(o->ld, hDb, m);
  if (e == 0 && m->sent.numWords != 0) {
    if (m->corpusAlignment != 0) {
      e = tts_kx_statpos_updateNLULingdbField(o->ld, hDb, m);
    } else {
      if (rulesOnly == 0) e = tts_kx_statpos_disambiguatePOSTags(m);
      if (e == 0) e = tts_kx_statpos_alignDisambiguatedPOSToLingdb(m);
      if (e == 0) e = tts_kx_statpos_updatePOSLingdbWithDisambiguatedPOS(o->ld, hDb, m);
    }
  }
  // The order matters: the sentence data is freed while the owner is still the arena record it was
  // built with, then the lasting owners return, and only then is the arena reset. Nothing from the
  // sentence may be kept beyond this point.
  const TAMR_ERROR f = tts_kx_statpos_freeSentenceData(m);
  m->owner = owner;
  m->rules.owner = rulesOwner;
  tts_kx_arena_Reset(&m->arena);
  // The processing error wins; the clean-up's own error is reported only if the work succeeded.
  return e != 0 ? e : f;
}

// Step 3 of the open: the probe, mosyntOff, and corpus alignment without
// models running the tagger as rules only; then the tagger's resources.
TAMR_ERROR hlp_ProbeStatPos(FePosObject *o) {
  const TAMR_ERROR e = tts_kx_statpos_checkIfActive(o, &o->statPos, &o->statPosActive);
  tts_kx_com_useStatHmogrphMosyntOff(o->dct, o->hDct, &o->mosyntOff, "no");
  // Example: statpos_do_corpus_alignment = 1 with no trees and no CRF leaves the probe inactive,
  // so the tagger is turned on here as rules only, even if the rules were not found either.
  if (o->statPos.corpusAlignment != 0 && o->statPosActive == 0) {
    o->statPosActive = 1;
    o->statPosRulesOnly = 1;
  }
  if (e != 0) return e;
  if (o->statPosActive == 0) return 0;
  o->statPos.mosyntOff = o->mosyntOff;
  // Set before the load, so that a load failing halfway is still unloaded by hlp_UnloadStatPos.
  o->statPosLoaded = 1;
  return tts_kx_statpos_load_resources(o, &o->statPos, o->statPosRulesOnly, &o->statPosActive);
}

// Goes by statPosLoaded and not by statPosActive, since a load can switch the tagger off and still
// hold its resources.
void hlp_UnloadStatPos(FePosObject *o) {
  if (o->statPosLoaded != 0) tts_kx_statpos_unload_resources(&o->statPos, o->statPosRulesOnly);
  o->statPosLoaded = 0;
}

// ---- the morpho-syntax knowledge bases ----

TAMR_ERROR fe_pos_UnloadMosyntData(FePosObject *o) {
  // Carries on after a failure so that each part gets its unload call, and returns the first
  // error.
  TAMR_ERROR first = 0;
  if (o->symTab != nullptr) first = tts_kx_kbsymtab_UnloadData(&o->symTab);
  if (o->kbLoaded != 0) {
    // kbLoaded is set before the two loads it covers, so the second, sgram, may be missing here
    // when the first one failed.
    TAMR_ERROR e = o->sgram != nullptr ? tts_kx_sgram_UnloadData(o->hOwner, &o->sgram) : 0;
    if (first == 0) first = e;
    e = tts_kx_fst_UnloadData(o->hOwner, &o->fst);
    if (first == 0) first = e;
  }
  o->kbLoaded = 0;
  return first;
}

// Loads the symbol table, then fst, then sgram. A failure leaves the earlier parts in place for
// fe_pos_UnloadMosyntData, which open reaches through hlp_Release and reopen calls before loading
// again.
TAMR_ERROR fe_pos_LoadMosyntData(FePosObject *o) {
  char cache[8];
  TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(o->hDct, o->dct, "mosynt_enablegraphsymcache", "yes", cache,
                                                  sizeof cache);
  if (e == 0) e = tts_kx_kbsymtab_LoadData(o->hOwner, &o->symTab, tts_kx_cstdlib_strcmp(cache, "yes") == 0 ? 1 : 0);
  if (e != 0) return e;
  o->kbLoaded = 1;
  if ((e = tts_kx_fst_LoadData(o->hOwner, &o->fst)) != 0) return e;
  return tts_kx_sgram_LoadData(o->hOwner, &o->sgram);
}

// ---- compound detection ----

void hlp_UnloadStatComp(FePosObject *o) {
  // hlp_Release comes here even if compound detection was never loaded, hence the test for a null
  // matcher handle. The rules go before their matcher, and the final reset makes the model ready
  // for another load.
  StatCompModel &m = o->statComp;
  tts_kx_statcomp_freeSentenceData(&m);
  tts_kx_statcomp_rules_unload(&m.rules);
  if (m.rules.pcre.pHandleData != nullptr) {
    tts_kx_tamrek_pcre_DeInit(m.rules.pcre);
    tts_kx_tamrek_pcre_ObjClose(m.rules.pcre);
  }
  m = StatCompModel{};
}

// Step 6 of the open: the compound rules with their own pattern matcher.
TAMR_ERROR hlp_LoadStatComp(FePosObject *o) {
  StatCompModel &m = o->statComp;
  m.owner = o->rsrc;
  m.hDct = o->hDct;
  m.dct = o->dct;
  m.rules.owner = o->rsrc;
  TAMR_ERROR e = tts_kx_tamrek_pcre_ObjOpen(o->hOwner, &m.rules.pcre);
  if (e == 0) e = tts_kx_tamrek_pcre_Init(m.rules.pcre, 30, 50);
  if (e == 0) e = tts_kx_statcomp_rules_load(o->hOwner, o->rsrc, &m.rules, o->hDct, o->dct);
  return e;
}

// Compound detection over the current sentence; the sentence data is
// released on every path.
TAMR_ERROR tts_kx_fe_pos_Process_StatCOMP(FePosObject *o, KX_HSAFE hDb) {
  StatCompModel &m = o->statComp;
  TAMR_ERROR e = tts_kx_statcomp_getSentenceData(o->ld, hDb, &m);
  TAMR_U32 changed = 0;
  if (e == 0 && m.numWords > 0) e = tts_kx_statcomp_processCompounds(&m, &changed);
  // The database is written only if the rules changed something, so a sentence without a detected
  // compound is left as it was.
  if (e == 0 && changed != 0) e = tts_kx_statcomp_saveCompoundsToLingdb(o->ld, hDb, &m);
  const TAMR_ERROR f = tts_kx_statcomp_freeSentenceData(&m);
  return e != 0 ? e : f;
}

// Steps 5 to 7 of the open (and their part of the reopen).
TAMR_ERROR hlp_ReadSwitches(FePosObject *o) {
  // Frees the phrase tree of an earlier open before reading a new one, since reopen runs this same
  // code.
  TAMR_ERROR e = tts_kx_statphr_freeIGTree(o->rsrc, &o->statPhr);
  if (e != 0) return e;
  o->statPhrLoaded = 0;
  if ((e = tts_kx_statphr_readIGTree(o->hOwner, o->rsrc, &o->statPhr, &o->statPhrLoaded)) != 0) return e;
  if (o->useStatComp != 0) hlp_UnloadStatComp(o);
  o->useStatComp = 0;
  e = tts_kx_statcomp_useStatCOMP(o->dct, o->hDct, &o->useStatComp);
  if (e != 0) return e;
  // useStatComp is already set when the load starts, so after a failure the next reopen unloads
  // the partial model first.
  if (o->useStatComp != 0 && (e = hlp_LoadStatComp(o)) != 0) return e;
  if ((e = tts_kx_checkUsePKUPOS(o->dct, o->hDct, &o->usePkuPos)) != 0) return e;
  // Morpho-syntax gives way to compound detection and to PKU tags: if either is on, its setting is
  // not even asked for and useMosynt stays 0.
  o->useMosynt = 0;
  if (o->useStatComp == 0 && o->usePkuPos == 0 &&
      (e = tts_kx_com_mosynt_UseMosynt(o->hDct, o->dct, &o->useMosynt)) != 0)
    return e;
  // If the probe set mosyntOff, useMosynt can stay 1 without any data loaded. The sentence call
  // therefore tests both flags before it parses.
  if (o->useMosynt != 0 && o->mosyntOff == 0) return fe_pos_LoadMosyntData(o);
  return 0;
}

// Takes an object at any stage of the open: statPosLoaded, kbLoaded and held tell what there is to
// give back. The models and data go first, the shared objects after them, the object itself last.
// Errors are dropped, as nothing can be done with them here.
void hlp_Release(FePosObject *o) {
  KxHeap *heap = o->rsrc->pHeap;
  hlp_UnloadStatPos(o);
  hlp_UnloadStatComp(o);
  tts_kx_statphr_freeIGTree(o->rsrc, &o->statPhr);
  fe_pos_UnloadMosyntData(o);
  for (const Shared &s : kShared) {
    if ((o->held & s.bit) != 0) tts_kx_objc_ReleaseObject(o->rsrc->pObjc, s.name);
  }
  o->held = 0;
  tts_kx_heap_Free(heap, o->context);
  tts_kx_heap_Free(heap, o);
}

// ---- the morpho-syntax step ----

constexpr TAMR_U32 kTerminalSize = 5000;
// The tree and the terminal buffer are both small enough that a text's length plus its terminator
// fits the 16-bit length passed to LD_writeField.
constexpr TAMR_U32 kTreeSize = 20000;

// Works in two passes over the sentence's words. The first hands each reading to the parser with
// its record number as the id; after the parse the second looks the ids up again, stores the tag
// of those in the tree and deletes the others. Words of other types are left untouched, and an
// error stops either pass at once.
TAMR_ERROR hlp_MosyntWords(FePosObject *o, KX_HSAFE hDb, TAMR_U16 sentence, const char *text,
                           MosyntSentAnaDesc *desc, char *terminal) {
  const iLingDB *ld = o->ld;
  TAMR_U16 word = 0;
  TAMR_ERROR e = ld->LD_findChild(hDb, LD_WORD_REC, sentence, &word);
  while (e == 0 && word != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 count = 0;
    if ((e = ld->LD_readField(hDb, word, LD_W_TYPE, 1, &type, &count)) != 0) break;
    if (pos_loc_TakesPart(type)) {
      TAMR_U16 from = 0, to = 0, priority = 0;
      const char *phon = "", *pos = "";
      if ((e = tts_kx_tagging_U16(o->ld, hDb, word, LD_W_FROMPOS, &from)) == 0 && (e = tts_kx_tagging_U16(o->ld, hDb, word, LD_W_TOPOS, &to)) == 0 &&
          (e = tts_kx_tagging_Text(o->ld, hDb, word, LD_W_PHON, &phon)) == 0 && (e = tts_kx_tagging_Text(o->ld, hDb, word, LD_W_POS, &pos)) == 0 &&
          (e = tts_kx_tagging_U16(o->ld, hDb, word, LD_W_PRIORITY, &priority)) == 0)
        e = tts_kx_mosynt_InsertTerminals(o->context, desc, from, (TAMR_U32)to + 1, pos, priority, word, text, phon);
      if (e != 0) break;
    }
    e = ld->LD_nextInSent(hDb, word, &word);
  }
  if (e == 0) e = tts_kx_mosynt_ParseSentence(o->context, desc);
  // The chosen reading goes into LD_W_POS; a word off the tree goes.
  if (e == 0) e = ld->LD_findChild(hDb, LD_WORD_REC, sentence, &word);
  while (e == 0 && word != 0) {
    TAMR_U16 next = 0;
    TAMR_U32 type = 0;
    TAMR_U16 count = 0;
    // The successor is read first, because the current record may be deleted below and could then
    // no longer lead to it.
    if ((e = ld->LD_nextInSent(hDb, word, &next)) != 0 || (e = ld->LD_readField(hDb, word, LD_W_TYPE, 1, &type, &count)) != 0)
      break;
    if (pos_loc_TakesPart(type)) {
      TAMR_U32 found = 0;
      if ((e = tts_kx_mosynt_GetTerminalInfoById(o->context, desc, word, &found, terminal, kTerminalSize)) != 0)
        break;
      TAMR_U16 n = 0;
      // The stored length includes the terminating zero, so a tag of 4 characters is written with
      // length 5.
      e = found != 0 ? ld->LD_writeField(hDb, word, LD_W_POS, (TAMR_U16)(tts_kx_cstdlib_strlen(terminal) + 1),
                                         terminal, &n)
                     : ld->LD_deleteRec(hDb, word);
    }
    word = next;
  }
  return e;
}

// Runs the parser over one sentence and stores the tree as text in the sentence record's
// LD_SE_SYNTAX field. A sentence without text is left alone and counts as success.
TAMR_ERROR tts_kx_fe_pos_Process_Mosynt(FePosObject *o, KX_HSAFE hDb, TAMR_U32 *result) {
  *result = KX_RESULTS_FULL;
  KxHeap *heap = o->rsrc->pHeap;
  char *terminal = static_cast<char *>(tts_kx_heap_Alloc(heap, kTerminalSize));
  char *tree = static_cast<char *>(tts_kx_heap_Alloc(heap, kTreeSize));
  TAMR_ERROR e = 0;
  if (terminal == nullptr || tree == nullptr) {
    e = pos_loc_NoMemory(o);
  } else {
    TAMR_U16 sentence = 0, length = 0;
    const char *text = nullptr;
    e = tts_kx_tagging_SentenceText(o->ld, hDb, &sentence, &text, &length);
    if (e == 0 && text != nullptr) {
      MosyntSentAnaDesc analysis{};
      MosyntSentAnaDesc *desc = &analysis;
      e = tts_kx_mosynt_StartSentenceAnalysis(o->context, o->hDct, o->dct, o->symTab, o->sgram, desc);
      if (e == 0) e = hlp_MosyntWords(o, hDb, sentence, text, desc, terminal);
      if (e == 0) e = tts_kx_mosynt_SyntTreeToString(o->context, desc, tree, kTreeSize);
      TAMR_U16 n = 0;
      if (e == 0)
        e = o->ld->LD_writeField(hDb, sentence, LD_SE_SYNTAX, (TAMR_U16)(tts_kx_cstdlib_strlen(tree) + 1), tree, &n);
      // Called whatever happened before, even if the start failed, so the context is closed off
      // before the next sentence. Its error counts only if there was none earlier.
      const TAMR_ERROR f = tts_kx_mosynt_FinishSentenceAnalysis(o->context, desc);
      if (e == 0) e = f;
    }
  }
  tts_kx_heap_Free(heap, terminal);
  tts_kx_heap_Free(heap, tree);
  return e;
}

}  // namespace

// ---- interface ----

TAMR_ERROR tts_kx_fe_pos_ObjOpen(KX_HSAFE, KX_HRESOURCE hOwner, KX_HSAFE *phObj) {
  // Nothing can be reported through a null place, so this comes first; after it the caller's
  // handle is null until the open has fully succeeded.
  if (phObj == nullptr) return KX_POS_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  // The heap and the object container are required at once: the first makes the object, the second
  // supplies the shared services.
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_POS_ERR_INVALID_ARG;
  FePosObject *o = tts_kx_heap_New<FePosObject>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFePos, KX_POS_MSG_NO_MEMORY, nullptr);
    return KX_POS_ERR_NO_MEMORY;
  }
  o->rsrc = r;
  o->hOwner = hOwner;
  o->context = tts_kx_heap_New<MosyntContext>(r->pHeap);
  if (o->context == nullptr) {
    e = pos_loc_NoMemory(o);
  } else {
    o->context->hOwner = hOwner;
    // The order is fixed: the probe asks the dictionary taken here, and the switches depend on the
    // mosyntOff the probe reads.
    e = hlp_GetShared(o);
    if (e == 0) e = hlp_ProbeStatPos(o);
    if (e == 0) e = hlp_ReadSwitches(o);
  }
  if (e != 0) {
    hlp_Release(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_POS_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_pos_ObjClose(KX_HSAFE hObj) {
  // Closing the null handle succeeds, whereas reopening it is an error.
  if (hObj.pHandleData == nullptr) return 0;
  FePosObject *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Release(o);
  return 0;
}

// Rereads the configuration but keeps the shared objects and the parser context. A failure leaves
// the object partly set up and does not free it, so the caller still has to close it.
TAMR_ERROR tts_kx_fe_pos_ObjReopen(KX_HSAFE hObj) {
  if (hObj.pHandleData == nullptr) return KX_POS_ERR_NULL_ARG;
  FePosObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // statPosRulesOnly keeps its value unless the probe sets it again.
  hlp_UnloadStatPos(o);
  if ((e = hlp_ProbeStatPos(o)) != 0) return e;
  if ((e = fe_pos_UnloadMosyntData(o)) != 0) return e;
  return hlp_ReadSwitches(o);
}

TAMR_ERROR tts_kx_fe_pos_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  if (tts_kx_safeh_HandleCheck(hObj, KX_POS_CHECK, 1) != 0) return KX_POS_ERR_INVALID_HANDLE;
  FePosObject *o = static_cast<FePosObject *>(hObj.pHandleData);
  TAMR_ERROR e = 0;
  // The rules have an owner even when the tagger runs without a rules resource, so their
  // parameters are set in that case too.
  if (o->statPosActive != 0 && o->statPos.rules.owner != nullptr)
    e = tts_kx_statpos_setParams(o->rsrc, &o->statPos.rules);
  if (o->useStatComp != 0) e = tts_kx_statcomp_setParams(o->rsrc, &o->statComp.rules);
  return e;
}

// Steps run in a fixed order: tagger, morpho-syntax, user markup, compounds, then phrases or the
// rule grammar. The first error ends the call, and changes already written to the database stay.
TAMR_ERROR tts_kx_fe_pos_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  if (tts_kx_safeh_HandleCheck(hObj, KX_POS_CHECK, 1) != 0) return KX_POS_ERR_INVALID_HANDLE;
  FePosObject *o = static_cast<FePosObject *>(hObj.pHandleData);
  TAMR_U32 full = KX_RESULTS_FULL;
  if (o->statPosActive != 0) {
    const TAMR_ERROR e = tts_kx_statpos_process(o, hLingDb, &o->statPos, o->statPosRulesOnly);
    if (e != 0) return e;
  }
  if (o->useMosynt != 0 && o->mosyntOff == 0) {
    // A failure midway would leave columns with all their readings, which
    // the back end would speak one after another: it is reported.
    const TAMR_ERROR e = tts_kx_fe_pos_Process_Mosynt(o, hLingDb, &full);
    if (e != 0) return e;
  }
  // Depends on the rules' own wideScope and not on corpus alignment, which holds back only the
  // compound detection after it.
  if (o->statComp.rules.wideScope == 1) {
    const TAMR_ERROR e = tts_kx_statcomp_processUserMarkup(o->ld, hLingDb, &o->statComp);
    if (e != 0) return e;
  }
  if (o->useStatComp != 0 && o->statPos.corpusAlignment == 0) {
    const TAMR_ERROR e = tts_kx_fe_pos_Process_StatCOMP(o, hLingDb);
    if (e != 0) return e;
  }
  // An active tagger always ends the call in this block, so the rule grammar below never runs on
  // top of its tags.
  if (o->statPosActive != 0) {
    if (o->statPhrLoaded == 0 || o->statPos.corpusAlignment != 0) return 0;
    // The phrase model's records go with the tagger's arena.
    RsrcRecord scratch;
    // Reuses the arena that the tagger has already reset. The scratch record lives on the stack,
    // so the phrase model's allocations must not outlive this block; the reset also runs when the
    // step fails.
    RsrcRecord *r = tts_kx_arena_Rsrc(&o->statPos.arena, o->rsrc, &scratch, 32768);
    const TAMR_ERROR e = tts_kx_statphr_Process(r, o->ld, hLingDb, o->statPhr, o->useStatComp);
    tts_kx_arena_Reset(&o->statPos.arena);
    return e;
  }
  // The fallback when both the tagger and morpho-syntax are off. With useMosynt = 1 and mosyntOff
  // = 1 neither the parser nor this grammar runs.
  if (o->useMosynt == 0) return pos_loc_RuleGrammar(o, hLingDb);
  return 0;
}

TAMR_ERROR tts_kx_fe_pos_ProcessEnd(KX_HSAFE hObj) {
  return tts_kx_safeh_HandleCheck(hObj, KX_POS_CHECK, 1) != 0 ? KX_POS_ERR_INVALID_HANDLE : 0;
}

namespace {

// Filled by position, so the null entries hold the places of slots this component leaves empty and
// must not be removed.
constexpr IFePos kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_pos_ObjOpen,
    tts_kx_fe_pos_ObjClose,
    tts_kx_fe_pos_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_pos_ProcessStart,
    tts_kx_fe_pos_Process,
    tts_kx_fe_pos_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_fe_pos_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_POS_ERR_INVALID_ARG, KX_POS_ERR_NOT_SUPPORTED);
}
