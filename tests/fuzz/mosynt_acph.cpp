// Fuzz target of the accent-phrasing base: the input is the data of the
// first chunk of an "ACPH" form. A loaded base is read through every
// accessor and selector, its rules are looked up for the constituents of a
// toy symbol table, the trace writers run over every record, and a small
// sentence is phrased with it; released, every block must come back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "depes_env.h"
#include "frontend/morphosyntax/mosyntaccphr.h"
#include "frontend/morphosyntax/mosyntbase.h"
#include "mosynt_env.h"
#include "test_heap.h"
#include "tools/acph_builder.h"

namespace {

// Wraps the input into a knowledge file, loads it beside a small symbol table, and exercises the
// loaded base in two stages: Walk queries it directly, then Phrase applies it to a hand-built
// sentence. Both stages share one context and one symbol table, which must be loaded before them
// and unloaded after them. A base that fails to load skips both stages but still goes through the
// unload call.
void Check(bool ok) {
  if (!ok) std::abort();
}

kxtools::SymbolTables Tables() {
  kxtools::SymbolTables t;
  // The phones and constituents must cover the symbols used in the strings that Phrase parses,
  // such as DET, NP and "a.'a".
  t.phones = {"a", ".", "'"};
  t.constituents = {"S", "NP", "VP", "N", "V", "A", "B", "C", "X", "Y", "DET", "*", "**", "%", "%%"};
  t.atoms = {"SG", "PL", "R1", "R2", "R3", "DEFAULT", "NEWS"};
  return t;
}

void Walk(MosyntContext *c, KbSymTab *table, const AccPhrKB *kb) {
  // Selectors and indices deliberately run past both ends: with 5 rules, i goes from -1 to 7. The
  // bound of 64 keeps a base with a huge count from stalling the run.
  for (TAMR_S32 sel = -1; sel < 17; ++sel)
    for (TAMR_S32 i = -1; i <= 2 + tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_RULE) && i < 64; ++i) {
      tts_kx_accphr_getConsList(sel, kb, i);
      tts_kx_accphr_getNode(sel, kb, i);
      tts_kx_accphr_getChildren(sel, kb, i);
      tts_kx_accphr_getInstr(sel, kb, i);
      tts_kx_accphr_getRule(sel, kb, i);
      tts_kx_accphr_getRuleSet(sel, kb, i);
      tts_kx_accphr_getScenario(sel, kb, i);
      FeatList f;
      tts_kx_accphr_getFeatList(kb, i, &f);
      // f is not initialised before the call, so the accessor has to set a valid count even for an
      // index out of range.
      Check(f.count >= 0 && f.count <= KX_FEATLIST_ROOM);
    }
  for (TAMR_S32 i = 0; i < tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_RULE) && i < 64; ++i) {
    tts_kx_mosyntkbaccphr_WriteRuleHeadline(c, table, kb, i);
    tts_kx_mosyntkbaccphr_WriteChildrenList(c, table, kb, tts_kx_accphr_getRule(KX_ACPH_R_CHILDREN, kb, i), " ");
    tts_kx_mosyntkbaccphr_WritePromTemplate(c, table, kb, tts_kx_accphr_getRule(KX_ACPH_R_TEMPLATE, kb, i));
  }
  for (TAMR_S32 i = 0; i < tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_INSTR) && i < 64; ++i)
    tts_kx_mosyntkbaccphr_WriteInstruction(c, table, kb, i);
  tts_kx_mosyntbase_WLn(c);
  // These 18 values exceed the 15 constituents of the table, so numbers that name none are looked
  // up too.
  for (TAMR_S32 cons = -2; cons < 16; ++cons) {
    FeatList none{};
    AccPhrRuleIter it;
    uint8_t found = 0;
    int n = 0;
    tts_kx_mosyntkbaccphr_LookupAccPhrRule(c, kb, cons, &none, &found, &it);
    while (found) {
      // One lookup may yield no more entries than there are rules; a chain of entries that loops
      // back on itself trips this check instead of hanging.
      Check(++n <= tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_RULE));
      tts_kx_mosyntkbaccphr_GetNextAccPhrEntry(c, kb, &found, &it);
    }
  }
}

void Phrase(MosyntContext *c, KbSymTab *table, const AccPhrKB *kb) {
  SentTermData *data = nullptr;
  if (tts_kx_mosyntdata_CreateAndInitSentTermData(c, &data) != 0) return;
  SyntNode *tree = nullptr;
  // The five leaves span 0 to 5 without gaps, matching the five words inserted below at positions
  // 0 to 4.
  tts_kx_mosyntdata_StringToSyntTree(c, table, "S()[NP()[DET()<0,1>,N()<1,2>],VP()[V()<2,3>,NP()[N()<3,4>,N()<4,5>]]]",
                                     &tree);
  for (TAMR_S32 pos = 0; pos < 5; ++pos) {
    PhonEle *head = nullptr, *tail = nullptr;
    tts_kx_mosyntdata_StringToLexPhonList(c, table, "a.'a", 4, &head, &tail);
    // On success the sentence data takes over the phone list; on failure it is still owned here
    // and must be disposed of.
    if (tts_kx_mosyntdata_InsertSentTermWord(c, data, pos, pos + 1, pos, head) != 0)
      tts_kx_mosyntdata_DisposePhonEleList(c, &head);
  }
  tts_kx_mosyntdata_InsertSentTermPunct(c, data, 2, 1);
  tts_kx_mosyntdata_InsertSentTermPunct(c, data, 5, 10);
  // The same data and tree serve all three domains, so a later pass meets whatever an earlier one
  // left in them.
  for (TAMR_S32 domain : {6, 7, 99}) tts_kx_mosyntaccphr_TreatSyntTree(c, 0, table, kb, 2, domain, data, tree);
  tts_kx_mosyntdata_DisposeSyntTree(c, &tree);
  tts_kx_mosyntdata_DisposeSentTermData(c, &data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char *>(data), size);
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 24);
  {
    kxtest::DepesEnv env(heap, 3);
    Check(env.Open(false) == 0 && env.SetParam("langcode", "enu") == 0);
    kxtest::AddMosyntKnowledge(env.files, Tables());
    // The builder supplies the surrounding file structure, so the input bytes reach the chunk
    // loader rather than being spent on container headers.
    env.files.Add("mosynt_accphr_enu", kxtools::BuildAcphFileFromChunk(input));
    MosyntContext context{};
    context.hOwner = env.Handle();
    KbSymTab *table = nullptr;
    Check(tts_kx_kbsymtab_LoadData(env.Handle(), &table, 0) == 0);
    AccPhrKB *kb = nullptr;
    if (tts_kx_accphr_LoadData(env.Handle(), &kb) == 0 && kb != nullptr) {
      Walk(&context, table, kb);
      Phrase(&context, table, kb);
    } else {
      // A load that fails, or succeeds without a base, must leave the pointer null.
      Check(kb == nullptr);
    }
    // Runs after a failed load as well, so unloading has to accept a null base and report success.
    Check(tts_kx_accphr_UnloadData(env.Handle(), &kb) == 0 && kb == nullptr);
    Check(tts_kx_kbsymtab_UnloadData(&table) == 0);
  }
  return 0;
}
