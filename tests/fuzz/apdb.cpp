// Fuzz target of active-prompt databases: the input is opened as an "APDB"
// memory form; a database that opens is looked up and every record is
// walked the way matching and insertion read it (name and texts, word
// transcriptions, unit ids, U8VP rows, alignment values), then closed.
// Every block allocated must come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/prompts/activeprompt_db.h"
#include "fuzz_heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"

namespace {

// Writes to a volatile must be carried out, so the compiler cannot drop the reads whose results
// end up here; the value itself means nothing.
volatile uint32_t g_sink;

// Null stands for an absent text and is skipped. Otherwise strlen runs to the terminator, so a
// text that lacks one inside its block is read past the end.
void Touch(const char *s) {
  if (s != nullptr) g_sink = g_sink + (uint32_t)std::strlen(s);
}

void Walk(activeprompt_db *db) {
  const TAMR_U32 groups = tts_kx_vector_GetSize(db->pGroups);
  for (TAMR_U32 g = 0; g < groups; ++g) {
    // No record count is asked for: the group ends at the first index GetRecord refuses.
    for (TAMR_U32 i = 0;; ++i) {
      ActivePrompt p{};
      if (tts_kx_activeprompt_db_GetRecord(db, g, i, &p) != 0) break;
      Touch(p.pName);
      Touch(p.pUserNorm);
      Touch(p.pSystemNorm);
      Touch(p.pPhonetic);
      for (TAMR_U32 k = 0; k < p.u16Words; ++k) {
        // A word entry starts with three 16-bit fields: the offset of its transcription in
        // pPhonetic, its first unit and its unit count. They are copied out because the row need
        // not be aligned.
        const unsigned char *w = p.pWords + (size_t)k * KX_APDB_WORD_SIZE;
        TAMR_U16 off = 0, first = 0, count = 0;
        std::memcpy(&off, w, 2);
        std::memcpy(&first, w + 2, 2);
        std::memcpy(&count, w + 4, 2);
        Touch(p.pPhonetic + off);
        if (p.pUnitIds != nullptr) {
          // Reading the last byte of a 4-byte id shows that the whole id is there. The sum is 32
          // bits wide, so first 65535 with count 2 ends at 65537 instead of wrapping.
          for (TAMR_U32 u = first; u < (TAMR_U32)first + count; ++u) g_sink = g_sink + p.pUnitIds[u * 4 + 3];
        }
        if (db->pU8VP != nullptr && db->u16U8VColumns > 0) {
          // Reads the last column of the word's row: with 3 columns, row 2 gives index 2 * 3 + 3 -
          // 1 = 8.
          g_sink = g_sink + db->pU8VP[(size_t)(p.u32FirstWord + k) * db->u16U8VColumns + db->u16U8VColumns - 1];
        }
      }
      if (p.u32Kind == KX_APDB_TEXT_PROMPT && db->pALV1 != nullptr) {
        TAMR_U32 o = 0;
        std::memcpy(&o, db->pALV1 + (size_t)i * 4, 4);
        if (o != 0xffffffffu) {
          // Entries start one past the offset: o = 10 with 3 words reads 11 to 13.
          for (TAMR_U32 k = 1; k <= p.u16Words; ++k) g_sink = g_sink + db->pALV2[(size_t)o + k];
        }
      }
      if (p.u32BeginCond == 7) Touch(tts_kx_activeprompt_db_PhonemeGroup(db, p.u8BeginChar));
      if (p.u32EndCond == 7) Touch(tts_kx_activeprompt_db_PhonemeGroup(db, p.u8EndChar));
      if (i == 0) {
        ActivePrompt q{};
        if (tts_kx_activeprompt_db_Get(db, p.pName, &q) == 0) Touch(q.pName);
      }
    }
  }
  tts_kx_activeprompt_db_Get(db, "no such prompt", nullptr);
  zmitstring *types = nullptr;
  if (tts_kx_zmitstring_ObjOpen(db->pOwner->pRsrc->pHeap, &types) == 0) {
    tts_kx_activeprompt_db_GetTNTypes(db, types);
    Touch(tts_kx_zmitstring_CStr(types));
    tts_kx_zmitstring_ObjClose(types);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0xffffffffu) return 0;
  // Taken before the resource opens and compared after it closes, so everything in between has to
  // balance.
  const long live = kxfuzz::g_live;
  KxHeap heap = {&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  RsrcRecord *rsrc = nullptr;
  tts_kx_InitRsrcFunction(h, &rsrc);
  if (tts_kx_paramc_ObjOpen(nullptr, h, &rsrc->pParamc) == 0) {
    tts_kx_paramc_ParamSetStr(rsrc->pParamc, "langcode", "enu");
    tts_kx_paramc_ParamSetStr(rsrc->pParamc, "voice", "demovox");
    tts_kx_paramc_ParamSetStr(rsrc->pParamc, "voicecomponentid", "");
    tts_kx_paramc_ParamSetStr(rsrc->pParamc, "frequencyhz", "16000");
  }
  domain_mngr owner{};
  owner.hRsrc = h;
  activeprompt_db *db = nullptr;
  if (tts_kx_activeprompt_db_ObjOpen(&owner, "application/x-parlovane-activeprompt-db", "fuzz", data, (TAMR_U32)size,
                                     KX_HSAFE{}, &db) == 0) {
    Walk(db);
    tts_kx_activeprompt_db_ObjClose(db);
  }
  tts_kx_paramc_ObjClose(rsrc->pParamc);
  rsrc->pParamc = nullptr;
  tts_kx_rsrc_Close(h);
  if (kxfuzz::g_live != live) std::abort();
  return 0;
}
