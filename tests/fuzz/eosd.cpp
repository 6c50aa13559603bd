// Fuzz target: end-of-sentence definitions "EOSD" as the sentence parser
// loads them. The input is the chunk's data, placed in a "PPSE" form as the
// data builder places it. A chunk the loader refuses must leave nothing
// behind; one it takes (its stored patterns passed the platform's check of
// compiled code) then runs the boundary scan, the element test and the
// element extraction over a fixed text until the text is used up. Every
// allocation is returned.
#include <cstdint>
#include <string>

#include "frontend/lingdb/preprocessing/pp_sentpar.h"
#include "pp_env.h"
#include "test_heap.h"
#include "tools/riffwriter.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string Form(const uint8_t *data, size_t size) {
  kxtools::RiffWriter w("RIFF", "PPSE");
  w.Version("5.0.0");
  w.Begin("EOSD");
  w.Raw(data, size);
  w.End();
  return w.FinishString();
}

void EmptyOutput(datac *c) {
  DatacBlockView *v = nullptr;
  if (tts_kx_datac_RequestBlock(c, SENTPAR_OUT_TXT_BLOCK, 1, &v) == 0) v->u16Length = 0;
  if (tts_kx_datac_RequestBlock(c, SENTPAR_OUT_MRK_BLOCK, 1, &v) == 0) v->u16Length = 0;
}

void Scan(sentpar *p) {
  Check(tts_kx_sentpar_ProcessStart(p, KX_HSAFE{}, KX_HSAFE{}) == 0);
  Check(kxtest::PpFillBlocks(
            p->container, SENTPAR_IN_TXT_BLOCK, SENTPAR_IN_MRK_BLOCK, SENTPAR_POOL_BLOCK,
            "  Dr. Smith came.  He left! Ok? \"Yes.\"  Then, at last, a long tail without an end",
            kxtest::PpParseMarkers("16384@0+0>0 7@20+5>20=15 40@30+6>30='p' 7@46+5>45=43 7@51+5>48=43")) == 0);
  for (int i = 0; i < 60; ++i) {
    if (tts_kx_sparser_ScanTextElement(p->scanner, p->container, 1, KX_READMODE_SENTENCE) != 0) return;
    TAMR_U32 present = 0;
    TAMR_S16 mode = KX_READMODE_SENTENCE;
    if (tts_kx_sparser_HasTextElementLeft(p->scanner, p->container, &present, &mode) != 0) return;
    SparserElement el{};
    el.readMode = mode;
    EmptyOutput(p->container);
    if (tts_kx_sparser_GetTextElement(p->scanner, p->container, &el) != 0) return;
    Check(el.textLength <= kxtest::PpTextBlock(p->container, SENTPAR_OUT_TXT_BLOCK).size());
    if (kxtest::PpTextBlock(p->container, SENTPAR_IN_TXT_BLOCK).empty()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  const std::string form = Form(data, size);
  {
    kxtest::TestHeap heap;
    {
      kxtest::PpEnv env(heap, 4);
      env.dictionary.Add("neosnbs", "Dr.", "1");
      Check(env.OpenWithData("", form) == 0);
      Check(env.RegisterDictionary() == 0);
      Check(env.SetParam("maxinputlength", "25") == 0);
      sentpar *p = nullptr;
      if (tts_kx_sentpar_ObjOpen(env.Handle(), env.Ss(), &p, 0) == 0) {
        if (p->scanner->haveDefs) Scan(p);
        Check(tts_kx_sentpar_ObjClose(p) == 0);
      } else {
        Check(p == nullptr);
      }
      Check(env.Close() == 0);
    }
    Check(heap.LiveBlocks() == 0);
  }
  return 0;
}
