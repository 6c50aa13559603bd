// Fuzz target of the sentence feature extractor: the input describes a
// sentence of the linguistic database line by line (transcriptions, NLU
// strings, prompt fields and markers come from outside text), which is
// extracted over the rich builder voice. Nothing may crash, read out of
// bounds or leak; the positions filled never pass the reservation.
//
//   w T F S phon|nlu|sptchk|sgt   word: type T ('0' + type), from F, silence S (bytes)
//   p L tag                        phrase record of level L ('0' + level)
//   m T P text                     marker of type T (byte), position P (byte)
//   t text                         the sentence text
//   e                              end of input
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/unitselection/usextract.h"
#include "frontend/lingdb/database/lingdb.h"
#include "fuzz_heap.h"
#include "platform/rsrc.h"
#include "tools/usel_builder.h"

namespace {

const std::string &VoiceBytes() {
  static const std::string bytes = kxtools::BuildUsel(kxtools::UselRichVoice());
  return bytes;
}

std::vector<std::string> Split(const std::string &s, char c) {
  std::vector<std::string> out(1);
  for (char ch : s) {
    if (ch == c) {
      out.emplace_back();
    } else {
      out.back().push_back(ch);
    }
  }
  return out;
}

TAMR_ERROR Text(const iLingDB *ld, KX_HSAFE db, TAMR_U16 rec, uint8_t field, const std::string &t) {
  TAMR_U16 n = 0;
  const size_t len = t.size() < 60000 ? t.size() : 60000;
  std::string z = t.substr(0, len);
  return ld->LD_writeField(db, rec, field, (TAMR_U16)(len + 1), z.c_str(), &n);
}

template <typename T>
void Number(const iLingDB *ld, KX_HSAFE db, TAMR_U16 rec, uint8_t field, T v) {
  TAMR_U16 n = 0;
  ld->LD_writeField(db, rec, field, 1, &v, &n);
}

void Fill(const iLingDB *ld, KX_HSAFE db, const std::string &input) {
  TAMR_U16 sentence = 0, word = 0;
  ld->LD_findChild(db, LD_SENTENCE_REC, 0, &sentence);
  std::vector<MarkerT> markers;
  std::vector<std::string> texts;
  Text(ld, db, sentence, LD_SE_TEXT, "fuzz sentence");
  for (const std::string &line : Split(input, '\n')) {
    if (line.empty()) continue;
    const auto at = [&line](size_t i) { return i < line.size() ? (uint8_t)line[i] : (uint8_t)0; };
    const std::string rest = line.size() > 4 ? line.substr(4) : "";
    if (line[0] == 't') {
      Text(ld, db, sentence, LD_SE_TEXT, line.substr(1));
    } else if (line[0] == 'e') {
      Number<TAMR_U32>(ld, db, sentence, LD_SE_EOS, 1);
    } else if (line[0] == 'm' && markers.size() < 200) {
      texts.push_back(line.size() > 3 ? line.substr(3) : "");
      MarkerT m{};
      m.type = at(1) % 60;
      m.curPos = m.refPos = at(2);
      m.arg.number = at(2);
      markers.push_back(m);
    } else if (line[0] == 'w' || line[0] == 'p') {
      if ((word == 0 ? ld->LD_createChild(db, LD_WORD_REC, sentence, &word) : ld->LD_createNext(db, word, &word)) != 0)
        return;
      if (line[0] == 'p') {
        Number<TAMR_U32>(ld, db, word, LD_W_TYPE, WORD_PHRASE);
        Number<TAMR_U16>(ld, db, word, LD_W_PRIORITY, (TAMR_U16)(at(1) - '0'));
        Text(ld, db, word, LD_W_TNTAG, line.size() > 2 ? line.substr(2) : "");
        continue;
      }
      Number<TAMR_U32>(ld, db, word, LD_W_TYPE, (TAMR_U32)(at(1) - '0') % LD_WORD_TYPE_COUNT);
      Number<TAMR_U16>(ld, db, word, LD_W_FROMPOS, at(2));
      Number<TAMR_U16>(ld, db, word, LD_W_SILDUR, (TAMR_U16)(at(3) * 4));
      const std::vector<std::string> parts = Split(rest, '|');
      if (!parts[0].empty()) Text(ld, db, word, LD_W_PHON, parts[0]);
      if (parts.size() > 1) Text(ld, db, word, LD_W_NLU, parts[1]);
      if (parts.size() > 2) Text(ld, db, word, LD_W_SPTCHK, parts[2]);
      if (parts.size() > 3) {
        std::vector<TAMR_U32> ids;
        for (unsigned char c : parts[3]) ids.push_back(c);
        TAMR_U16 n = 0;
        ld->LD_writeField(db, word, LD_W_SGT, (TAMR_U16)ids.size(), ids.data(), &n);
      }
    }
  }
  for (size_t i = 0; i < markers.size(); ++i)
    if (tts_kx_marker_HasStringArg(markers[i].type)) markers[i].arg.str = const_cast<char *>(texts[i].c_str());
  if (!markers.empty()) {
    TAMR_U16 n = 0;
    ld->LD_writeField(db, sentence, LD_SE_MARKERS, (TAMR_U16)markers.size(), markers.data(), &n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 20000) return 0;
  const long live = kxfuzz::g_live;
  KxHeap heap = {&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  RsrcRecord *r = nullptr;
  tts_kx_InitRsrcFunction(h, &r);
  UselVoice *voice = nullptr;
  const std::string &bytes = VoiceBytes();
  const void *table = nullptr;
  tts_kx_lingdb_GetInterface(1, &table);
  const iLingDB *ld = static_cast<const iLingDB *>(table);
  KX_HSAFE db{};
  if (tts_kx_uselect_VoiceOpenMemory(h, nullptr, bytes.data(), (TAMR_U32)bytes.size(), "rich", &voice) == 0 &&
      ld->LD_objOpen(KX_HSAFE{}, h, &db) == 0) {
    // Features beyond the voice's own, so that every pass runs.
    for (unsigned f = 0; f < US_FEATURE_COUNT; ++f)
      if (voice->au8FeatureNeed[f] == 0 && f != 24 && f != 46) voice->au8FeatureNeed[f] = 1;
    Fill(ld, db, std::string(reinterpret_cast<const char *>(data), size));
    const ModInfo caller = {"FUZZ", "1", 207};
    UsFeatureContext ctx{};
    ctx.pVoice = voice;
    TAMR_ERROR e = tts_kx_usextract_ProcessStart(r, &caller, ld, db, &ctx, nullptr);
    const TAMR_S16 reserved = ctx.s16Positions;
    if (e == 0 && reserved >= 2) {
      e = tts_kx_usextract_allocateLayers(r, &caller, &ctx, ctx.s16Positions + 4 * ctx.s16PromptWords);
      if (e == 0) e = tts_kx_usextract_Process(r, &caller, ld, db, &ctx);
      if (e == 0 && (ctx.s16Positions > reserved || ctx.s16Positions < 2)) std::abort();
    }
    tts_kx_usextract_freeLayers(r, &caller, &ctx);
    tts_kx_usextract_ProcessEnd(r, &caller, &ctx);
  }
  if (db.pHandleData != nullptr) ld->LD_objClose(db);
  tts_kx_uselect_VoiceClose(&heap, voice);
  tts_kx_rsrc_Close(h);
  if (kxfuzz::g_live != live) std::abort();
  return 0;
}
