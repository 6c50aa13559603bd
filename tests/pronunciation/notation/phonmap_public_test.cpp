// The phoneme-map service behind the public functions: opened from a
// pipeline's OBJECTS list, reopened for the next voice's pipeline, and read
// by the lip-sync query, over test voices and over the demo engine
// directory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "platform/objc.h"
#include "platform/rsrc.h"
#include "test_install.h"
#include "tools/phmp_builder.h"

namespace {

// The parameter starts zeroed and at most size minus one bytes are copied, so the string stays
// terminated at any length. A longer value is cut without an error.
KX_PARAM Text(KX_PARAMID id, const std::string &value) {
  KX_PARAM p{};
  p.eID = id;
  strncpy(p.uValue.szStringValue, value.c_str(), sizeof p.uValue.szStringValue - 1);
  return p;
}

KX_PARAM Number(KX_PARAMID id, TAMR_U16 value) {
  KX_PARAM p{};
  p.eID = id;
  p.uValue.usValue = value;
  return p;
}

// Language, voice and frequency go to the engine in one call, so a test sees one result for the
// whole selection. The operating point joins the list only when one is given, because an empty
// string would otherwise be sent as a value.
TAMR_ERROR Select(KX_HINSTANCE inst, const std::string &voice, const std::string &vop = "") {
  std::vector<KX_PARAM> list = {Text(KX_PARAM_LANGUAGE, "english"), Text(KX_PARAM_VOICE, voice),
                                Number(KX_PARAM_FREQUENCY, 22)};
  if (!vop.empty()) list.push_back(Text(KX_PARAM_VOICE_OPERATING_POINT, vop));
  return kx_ttsSetParamList(inst, list.data(), (TAMR_U16)list.size());
}

// A caller that passes rc takes over the check of the result; without it a failed query fails the
// test on the spot. The phoneme is the code the voice uses, and the returned text is the symbol
// found for it by a lookup from map value back to map key.
std::string Symbol(KX_HINSTANCE inst, TAMR_U16 phoneme, TAMR_ERROR *rc = nullptr,
                   std::vector<TAMR_U16> *mouth = nullptr) {
  KX_LIPSYNC lip{};
  TAMR_ERROR e = kx_ttsGetLipSyncInfo(inst, phoneme, &lip);
  if (rc != nullptr) *rc = e;
  else EXPECT_EQ(e, 0u) << "phoneme " << phoneme;
  if (mouth != nullptr) mouth->assign(lip.mouth, lip.mouth + 8);
  return lip.szPhoneme;
}

// The voice name goes into both the pipeline name and the "voice" parameter. With the langcode
// "enu" it has to match the map file the tests add, such as "phonmap/enu/anna", or the service
// finds no voice map.
std::string PipelineOf(const std::string &voice) {
  return kxtest::PipelineHeader(kxtest::PipelineSpec{"pipeline/english/" + voice + "/22/text/pcm",
                                                     {"xcoder/mrksync"},
                                                     {{"language", "english"},
                                                      {"langcode", "enu"},
                                                      {"voice", voice},
                                                      {"frequencyhz", "22050"},
                                                      {"audiooutputmimetype", "text/plain;charset=utf-8"}},
                                                     {{"PHONMAP", "phonmap"}},
                                                     ""});
}

TEST(PhonmapPublic, TheNextVoicesPipelineReopensTheService) {
  kxtest::TestHeap heap;
  kxtest::TestInstall install(heap, kxtest::JoinHeaders({PipelineOf("anna"), PipelineOf("bert")}));
  kxtools::PhmpBuilder anna, bert;
  // Keys are W&Z+ symbols and values are the voice's phonemes. Lip-sync reads them backwards, so
  // phoneme 'a' of this voice comes out as "a:".
  anna.Map("VOIC", {{"p", "p"}, {"a:", "a"}});
  bert.Map("VOIC", {{"t&S", "p"}});
  install.Files().Add("phonmap/enu/anna", anna.Build());
  install.Files().Add("phonmap/enu/bert", bert.Build());
  kxtest::TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  ASSERT_EQ(Select(inst, "anna"), 0u);
  // Registered by the pipeline under its OBJECTS name, asked for with
  // interface version 2.
  RsrcRecord *r = nullptr;
  ASSERT_EQ(kx_ttsGetRsrc(inst, &r), 0u);
  KxObjcEntry *entry = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(r->pObjc, "PHONMAP", &entry), 0u);
  EXPECT_EQ(entry->object.u8Kind, 2);
  // The handle is copied out before the object is released, so that it can be compared with the
  // one registered after the voice change.
  const KX_HSAFE first = entry->object.hObject;
  tts_kx_objc_ReleaseObject(r->pObjc, "PHONMAP");
  std::vector<TAMR_U16> mouth;
  EXPECT_EQ(Symbol(inst, 'p', nullptr, &mouth), "p");
  EXPECT_EQ(mouth, (std::vector<TAMR_U16>{0, 0, 0, 0, 128, 144, 0, 128}));
  EXPECT_EQ(Symbol(inst, 'a', nullptr, &mouth), "a:");
  EXPECT_EQ(mouth, (std::vector<TAMR_U16>{230, 96, 96, 230, 128, 128, 16, 16}));
  ASSERT_EQ(Select(inst, "bert"), 0u);
  ASSERT_EQ(tts_kx_objc_GetObject(r->pObjc, "PHONMAP", &entry), 0u);
  EXPECT_EQ(entry->object.hObject.pHandleData, first.pHandleData);  // the same object, reopened
  tts_kx_objc_ReleaseObject(r->pObjc, "PHONMAP");
  // The phoneme code is the same 'p' as before, but this voice maps "t&S" to it. Both the symbol
  // and the mouth positions change, which shows that the mouth follows the symbol and not the
  // code.
  EXPECT_EQ(Symbol(inst, 'p', nullptr, &mouth), "t&S");
  EXPECT_EQ(mouth, (std::vector<TAMR_U16>{32, 32, 32, 32, 112, 128, 192, 0}));
  TAMR_ERROR rc = 0;
  // The second voice's map has no value "a". A success here would mean that the first voice's map
  // had outlived the reopen.
  Symbol(inst, 'a', &rc);
  EXPECT_NE(rc, 0u);
  // Back to the first voice: its maps again.
  ASSERT_EQ(Select(inst, "anna"), 0u);
  EXPECT_EQ(Symbol(inst, 'a'), "a:");
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The demo engine directory as the build leaves it: its header file, and
// the data the service program reads from voice/dat_files/.
TEST(PhonmapPublic, DemoLipSyncGivesTheVoicePhonesSymbolsAndMouths) {
  const std::string dir = KX_DEMO_DIR;
  kxtest::TestHeap heap;
  kxtest::TestInstall install(heap, ReadFile(dir + "/voice/hdr_files/demo.hdr"));
  // The stored name joins the langcode and the voice, as for the test voices, while the file on
  // disk has a flat name. The contents are added under the name the service asks for.
  install.Files().Add("phonmap/enu/demo", ReadFile(dir + "/voice/dat_files/phonmap_enu_demo.dat"));
  kxtest::TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  ASSERT_EQ(Select(inst, "demo", "tessel-pro"), 0u);
  using Mouth = std::vector<TAMR_U16>;
  struct Row {
    TAMR_U16 phone;
    const char *symbol;
    Mouth mouth;
  };
  // The phone is the voice's one-byte code and the symbol the W&Z+ key expected for it: 'Y' stands
  // for "a&I", 'C' for "t&S". "#" is a known symbol whose mouth values are all zero, so zeros
  // alone are no sign of a failed lookup; the result code is.
  const Row rows[] = {
      {'Y', "a&I", {230, 96, 96, 230, 128, 128, 16, 16}},
      {'C', "t&S", {32, 32, 32, 32, 112, 128, 192, 0}},
      {'J', "d&Z", {16, 112, 112, 48, 144, 128, 48, 0}},
      {'i', "i", {50, 156, 128, 50, 224, 192, 220, 224}},
      {'m', "m", {0, 0, 0, 0, 128, 128, 0, 192}},
      {'#', "#", {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.symbol);
    Mouth mouth;
    EXPECT_EQ(Symbol(inst, r.phone, nullptr, &mouth), r.symbol);
    EXPECT_EQ(mouth, r.mouth);
  }
  // A byte that is no phone of the voice.
  TAMR_ERROR rc = 0;
  Symbol(inst, '!', &rc);
  EXPECT_NE(rc, 0u);
}

}  // namespace
