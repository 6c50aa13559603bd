// Parameter lists through kx_ttsSetParamList and kx_ttsGetParamList: the
// mapping of every id to the voice selection, modes and parameter store,
// the refusals and what they leave unchanged, init modes 3 and 12, the
// voice resolution and the pipeline name checked against the broker.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/kxapi.h"
#include "kxapi_fixture.h"
#include "platform/paramc.h"
#include "test_install.h"

namespace {

using kxapitest::NumberParam;
using kxapitest::TextParam;
using kxapitest::World;

// Reads one text parameter through the public function. The text is copied into the returned
// string, so it outlives the local record. It is returned even when the call failed; only e tells,
// so checks that pass no e rely on the value alone.
std::string GetText(World &w, KX_PARAMID id, TAMR_ERROR *e = nullptr) {
  KX_PARAM p{};
  p.eID = id;
  TAMR_ERROR r = kx_ttsGetParamList(w.inst, &p, 1);
  if (e != nullptr) *e = r;
  return p.uValue.szStringValue;
}

TAMR_U16 GetNumber(World &w, KX_PARAMID id, TAMR_ERROR *e = nullptr) {
  KX_PARAM p{};
  p.eID = id;
  TAMR_ERROR r = kx_ttsGetParamList(w.inst, &p, 1);
  if (e != nullptr) *e = r;
  return p.uValue.usValue;
}

TEST(KxApiParams, EveryIdMapsToItsSetting) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("anna"), 0u);
  // One row sets a single entry, compares the text it left in the parameter store and reads the id
  // back. The rows run in order on one instance, and checks after the loop rely on what they
  // leave: volume 50, rate 150, init mode 12.
  struct Row {
    KX_PARAM entry;
    const char *store;    // parameter written, or null
    const char *stored;   // its value
    // Can differ from the number set: marker mode 10007 stores 4294967295 and marker mode 1 stores
    // 1199, yet both read back as 1.
    TAMR_U16 readNumber;  // read back when `readText` is null
    const char *readText;
  };
  const Row rows[] = {
      {TextParam(KX_PARAM_EXTRAESCLANG, "deu"), "extraesclang", "deu", 0, "deu"},
      {TextParam(KX_PARAM_EXTRAESCTN, "sms"), "extraesctn", "sms", 0, "sms"},
      {NumberParam(KX_PARAM_TYPE_OF_CHAR, 2), "inputmimetype", "text/plain;charset=utf-8", 2, nullptr},
      {NumberParam(KX_PARAM_TYPE_OF_CHAR, 1), "inputmimetype", "text/plain;charset=utf-16", 1, nullptr},
      {NumberParam(KX_PARAM_VOLUME, 50), "audioinsertervolume", "50", 50, nullptr},
      {NumberParam(KX_PARAM_SPEECHRATE, 150), "audioinserterrate", "150", 150, nullptr},
      {NumberParam(KX_PARAM_PITCH, 120), "pitch", "120", 120, nullptr},
      {NumberParam(KX_PARAM_WAITFACTOR, 3), "waitfactor", "3", 3, nullptr},
      {NumberParam(KX_PARAM_READMODE, 2), "readmode", "2", 2, nullptr},
      {NumberParam(KX_PARAM_TEXTMODE, 2), nullptr, nullptr, 2, nullptr},
      {NumberParam(KX_PARAM_MAX_INPUT_LENGTH, 25), "maxinputlength", "25", 25, nullptr},
      {NumberParam(KX_PARAM_MAX_INPUT_LENGTH, 2500), "maxinputlength", "2500", 2500, nullptr},
      {NumberParam(KX_PARAM_LIDSCOPE, 0), "lidscope", "none", 0, nullptr},
      {NumberParam(KX_PARAM_LIDSCOPE, 1), "lidscope", "user-defined", 1, nullptr},
      {NumberParam(KX_PARAM_LIDSCOPE, 2), "lidscope", "message", 2, nullptr},
      {NumberParam(KX_PARAM_LIDVOICESWITCH, 1), "lidvoiceswitch", "yes", 1, nullptr},
      {NumberParam(KX_PARAM_LIDMODE, 1), "lidmode", "forced-choice", 1, nullptr},
      {NumberParam(KX_PARAM_LIDMODE, 0), "lidmode", "memory-bias", 0, nullptr},
      {TextParam(KX_PARAM_LIDLANGUAGES, "enu,deu"), "lidlanguages", "enu,deu", 0, "enu,deu"},
      {NumberParam(KX_PARAM_MARKER_MODE, 1), "markermode", "1199", 1, nullptr},
      {NumberParam(KX_PARAM_MARKER_MODE, 10007), "markermode", "4294967295", 1, nullptr},
      {NumberParam(KX_PARAM_MARKER_MODE, 0), "markermode", "0", 0, nullptr},
      {NumberParam(KX_PARAM_INITMODE, 12), nullptr, nullptr, 12, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "id " << r.entry.eID);
    ASSERT_EQ(kx_ttsSetParamList(w.inst, &r.entry, 1), 0u);
    if (r.store != nullptr) {
      EXPECT_EQ(w.Param(r.store), r.stored);
    }
    TAMR_ERROR e = 1;
    if (r.readText != nullptr) {
      EXPECT_EQ(GetText(w, r.entry.eID, &e), r.readText);
    } else {
      EXPECT_EQ(GetNumber(w, r.entry.eID, &e), r.readNumber);
    }
    EXPECT_EQ(e, 0u);
  }
  // Volume and rate go into the store twice: the rows above found them under audioinsertervolume
  // and audioinserterrate, and the plain names hold the same values.
  EXPECT_EQ(w.Param("volume"), "50");
  EXPECT_EQ(w.Param("rate"), "150");
  // The voice selection reads back as resolved.
  EXPECT_EQ(GetText(w, KX_PARAM_LANGUAGE), "english");
  EXPECT_EQ(GetText(w, KX_PARAM_VOICE), "anna");
  EXPECT_EQ(GetNumber(w, KX_PARAM_FREQUENCY), 22);
  EXPECT_EQ(GetText(w, KX_PARAM_VOP_VERSION), "0.0.0");
  // A list of several entries is one array walked in whole records.
  std::vector<KX_PARAM> list = {NumberParam(KX_PARAM_PITCH, 90), TextParam(KX_PARAM_LIDLANGUAGES, "frf"),
                                NumberParam(KX_PARAM_VOLUME, 60)};
  ASSERT_EQ(w.Set(list), 0u);
  // Only the ids matter here; the zeros are overwritten, even for the text parameter. The order
  // differs from the list that was set, so each answer must follow its own id and not its place.
  std::vector<KX_PARAM> read = {NumberParam(KX_PARAM_VOLUME, 0), NumberParam(KX_PARAM_PITCH, 0),
                                NumberParam(KX_PARAM_LIDLANGUAGES, 0), NumberParam(KX_PARAM_INITMODE, 0)};
  ASSERT_EQ(kx_ttsGetParamList(w.inst, read.data(), (TAMR_U16)read.size()), 0u);
  EXPECT_EQ(read[0].uValue.usValue, 60);
  EXPECT_EQ(read[1].uValue.usValue, 90);
  EXPECT_STREQ(read[2].uValue.szStringValue, "frf");
  EXPECT_EQ(read[3].uValue.usValue, 12);
}

TEST(KxApiParams, RefusalsKeepSelectionAndModes) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("anna"), 0u);
  const std::string pipeline = w.Param("pipeline");
  struct Row {
    KX_PARAM entry;
    TAMR_ERROR expected;
    TAMR_U32 message;  // 0: none expected
  };
  // Several values sit just outside what the mapping test sees accepted: 24 and 2501 around the
  // range 25 to 2500 for the input length, and 3 above the lidscope values 0 to 2.
  const Row rows[] = {
      {NumberParam(KX_PARAM_FREQUENCY, 44), 0x80000007, KX_API_MSG_FREQUENCY},
      {NumberParam(KX_PARAM_TYPE_OF_CHAR, 3), 0x8000000f, KX_API_MSG_TYPE_OF_CHAR},
      {NumberParam(KX_PARAM_TEXTMODE, 0), 0x8000000f, KX_API_MSG_TEXT_MODE},
      {NumberParam(KX_PARAM_MAX_INPUT_LENGTH, 24), 0x8000000f, KX_API_MSG_PARAMETER},
      {NumberParam(KX_PARAM_MAX_INPUT_LENGTH, 2501), 0x8000000f, KX_API_MSG_PARAMETER},
      {NumberParam(KX_PARAM_LIDSCOPE, 3), 0x8000000f, 0},
      {NumberParam(KX_PARAM_LIDVOICESWITCH, 2), 0x8000000f, 0},
      {NumberParam(KX_PARAM_LIDMODE, 2), 0x8000000f, 0},
      {NumberParam(KX_PARAM_MARKER_MODE, 2), 0x80000007, KX_API_MSG_MARKER_MODE},
      {NumberParam(KX_PARAM_INITMODE, 5), 0x8000000f, KX_API_MSG_INIT_MODE},
      {NumberParam(99, 1), 0x80000007, KX_API_MSG_PARAMETER_ID},
      // The engine object's listeners bound read mode and wait factor.
      {NumberParam(KX_PARAM_READMODE, 5), 0x8000000f, KX_API_MSG_PARAMETER},
      {NumberParam(KX_PARAM_WAITFACTOR, 10), 0x8000000f, KX_API_MSG_PARAMETER},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "id " << r.entry.eID << " value " << r.entry.uValue.usValue);
    // Several rows expect the same message id, so one left from an earlier row would hide its
    // absence here.
    w.install.Log().Clear();
    // Each list opens with a change of voice. If that entry took effect before the second one was
    // refused, the voice would read loop16 below and not anna.
    std::vector<KX_PARAM> list = {TextParam(KX_PARAM_VOICE, "loop16"), r.entry};
    EXPECT_EQ(w.Set(list), r.expected);
    if (r.message != 0) {
      EXPECT_NE(w.install.Log().FindPublic(r.message), nullptr);
    }
    EXPECT_EQ(GetText(w, KX_PARAM_VOICE), "anna");
    EXPECT_EQ(GetNumber(w, KX_PARAM_INITMODE), 12);
    EXPECT_EQ(GetNumber(w, KX_PARAM_TEXTMODE), 1);
    EXPECT_EQ(w.Param("pipeline"), pipeline);
    EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
  }
  // Entries before the failing one keep their effect; the selection stays.
  std::vector<KX_PARAM> list = {NumberParam(KX_PARAM_PITCH, 120), TextParam(KX_PARAM_VOICE, "loop16"),
                                NumberParam(99, 0)};
  // A refused list is therefore not without effect: the pitch is already 120 when the unknown id
  // 99 ends the walk, while the voice before it is held back. Callers have to set such parameters
  // again if they need the old value.
  EXPECT_EQ(w.Set(list), 0x80000007u);
  EXPECT_EQ(w.Param("pitch"), "120");
  EXPECT_EQ(GetText(w, KX_PARAM_VOICE), "anna");
  // A text that does not end within its 128 bytes is refused.
  KX_PARAM open = TextParam(KX_PARAM_LIDLANGUAGES, "");
  // Fills the array to its last byte and leaves no terminating zero, so a reader that expects the
  // text to end would run past the field.
  memset(open.uValue.szStringValue, 'a', sizeof open.uValue.szStringValue);
  EXPECT_EQ(kx_ttsSetParamList(w.inst, &open, 1), 0x80000007u);
  EXPECT_EQ(kx_ttsSetParamList(w.inst, nullptr, 0), 0x80000006u);
}

TEST(KxApiParams, FirstListMustSelectAVoice) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  const KX_PARAM none = NumberParam(KX_PARAM_VOLUME, 50);
  // The pointer is good and only the count is 0, so the code is 0x80000011 and not the 0x80000006
  // of a null list.
  EXPECT_EQ(kx_ttsSetParamList(w.inst, &none, 0), 0x80000011u);
  const std::vector<std::vector<KX_PARAM>> refused = {{NumberParam(KX_PARAM_VOLUME, 50)},
                                                      {NumberParam(KX_PARAM_INITMODE, 3)}};
  for (const auto &list : refused) EXPECT_EQ(w.Set(list), 0x80000011u);
  EXPECT_NE(w.install.Log().FindPublic(KX_API_MSG_PARAMETER), nullptr);
  EXPECT_EQ(w.fakes.Count("ObjOpen test/tone"), 0);
  // Any of the ids 1 to 4 selects (the rest comes from the voice query).
  EXPECT_EQ(w.Set({TextParam(KX_PARAM_VOICE, "anna")}), 0u);
  // Only the voice was named. Language and frequency in the pipeline name were filled in from the
  // voice that was found.
  EXPECT_EQ(w.Param("pipeline"), "pipeline/english/anna/22/text/pcm");
}

TEST(KxApiParams, InitModesLoadOnceOrPerRequest) {
  World w;
  w.fakes.tone.samples = 10;
  ASSERT_EQ(w.Open(), 0u);
  // Mode 12: loaded with the selection and kept between requests.
  ASSERT_EQ(w.Select("anna"), 0u);
  // The counters are never reset in this test, so each number below is a running total.
  EXPECT_EQ(w.fakes.Count("ObjOpen test/tone"), 1);
  const std::string text = kxapitest::Utf16("Hi");
  ASSERT_EQ(w.Speak(text), 0u);
  ASSERT_EQ(w.Speak(text), 0u);
  EXPECT_EQ(w.fakes.Count("ObjOpen test/tone"), 1);
  EXPECT_EQ(w.fakes.Count("ProcessStart test/tone"), 2);
  // Mode 3: the pipeline is dropped now and loaded for each request.
  ASSERT_EQ(w.Set({NumberParam(KX_PARAM_INITMODE, 3)}), 0u);
  EXPECT_EQ(w.fakes.Count("ObjClose test/tone"), 1);
  ASSERT_EQ(w.Speak(text), 0u);
  ASSERT_EQ(w.Speak(text), 0u);
  // One open from the selection and one for each of the two requests make 3. The closes match, so
  // between requests nothing stays loaded.
  EXPECT_EQ(w.fakes.Count("ObjOpen test/tone"), 3);
  EXPECT_EQ(w.fakes.Count("ObjClose test/tone"), 3);
  // Four requests of ten samples, two bytes each, with two requests in either mode: the amount of
  // audio does not depend on whether the pipeline was kept or loaded anew.
  EXPECT_EQ(w.rec.audio.size(), 4u * 20u);
  // In mode 3 only the single entry {INITMODE} is taken.
  EXPECT_EQ(w.Set({NumberParam(KX_PARAM_INITMODE, 12), NumberParam(KX_PARAM_VOLUME, 50)}), 0x80000011u);
  EXPECT_EQ(w.Set({NumberParam(KX_PARAM_VOLUME, 50)}), 0x80000011u);
  // The first refused list began with init mode 12, but nothing of it was taken: the mode is still
  // 3.
  EXPECT_EQ(GetNumber(w, KX_PARAM_INITMODE), 3);
  // Back to 12: the current pipeline is loaded at once.
  ASSERT_EQ(w.Set({NumberParam(KX_PARAM_INITMODE, 12)}), 0u);
  // No text was spoken since the mode change, so the fourth open belongs to the parameter call.
  EXPECT_EQ(w.fakes.Count("ObjOpen test/tone"), 4);
  EXPECT_EQ(GetNumber(w, KX_PARAM_INITMODE), 12);
}

TEST(KxApiParams, ProsodyListsAreTakenWhileSynthesising) {
  World w;
  w.fakes.tone.samples = 10;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("anna"), 0u);
  std::vector<TAMR_ERROR> results;
  std::vector<TAMR_U32> states;
  w.rec.hook = [&](KX_HINSTANCE h, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
    // The calls are made at one message only, which is why exactly three results are expected
    // afterwards.
    if (msg->eMessage != KX_MSG_BEGINPROCESS) return 0;
    KX_PARAM volume = NumberParam(KX_PARAM_VOLUME, 50);
    results.push_back(kx_ttsSetParamList(h, &volume, 1));
    // Read after the volume was accepted: taking a list in the middle of a synthesis must leave
    // the state as synthesising.
    states.push_back(w.State());
    KX_PARAM voice = TextParam(KX_PARAM_VOICE, "loop16");
    results.push_back(kx_ttsSetParamList(h, &voice, 1));
    KX_PARAM get = NumberParam(KX_PARAM_VOLUME, 0);
    results.push_back(kx_ttsGetParamList(h, &get, 1));
    EXPECT_EQ(get.uValue.usValue, 50);
    return 0;
  };
  ASSERT_EQ(w.Speak(kxapitest::Utf16("Hi")), 0u);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(states[0], (TAMR_U32)KX_API_STATE_SYNTHESIZING);
  EXPECT_EQ(results[1], 0x80000011u);
  EXPECT_EQ(results[2], 0u);
  // The permanent set survives the synthesis's restore point.
  EXPECT_EQ(w.Param("volume"), "50");
}

TEST(KxApiParams, LanguageCodesAndVoiceResolution) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  // A three-letter language is a code, matched in any letter case.
  ASSERT_EQ(w.Set({TextParam(KX_PARAM_LANGUAGE, "ENU"), TextParam(KX_PARAM_VOICE, "anna"),
                   NumberParam(KX_PARAM_FREQUENCY, 22)}),
            0u);
  EXPECT_EQ(GetText(w, KX_PARAM_LANGUAGE), "english");
  // 16 kHz is asked as 16000 Hz.
  ASSERT_EQ(w.Select("marie", "frf", 16), 0u);
  EXPECT_EQ(GetText(w, KX_PARAM_LANGUAGE), "french");
  EXPECT_EQ(w.Param("pipeline"), "pipeline/french/marie/16/text/pcm");
  // A code no pipeline has stays as it is, and nothing fits it.
  w.install.Log().Clear();
  // The failed query leaves the previous selection in force, so the language reads french and not
  // xyz.
  EXPECT_EQ(w.Set({TextParam(KX_PARAM_LANGUAGE, "xyz")}), 0x8000000du);
  EXPECT_NE(w.install.Log().FindPublic(KX_API_MSG_VOICE), nullptr);
  EXPECT_EQ(GetText(w, KX_PARAM_LANGUAGE), "french");
  EXPECT_EQ(w.Select("nobody"), 0x8000000du);
  EXPECT_EQ(GetText(w, KX_PARAM_VOICE), "marie");
}

// Pipelines with voice models, operating points and versions.
std::string ModelHeader() {
  using kxtest::PipelineSpec;
  // Builds the parameter list of one pipeline. Empty vop and version are left out altogether, so
  // the pipeline has no such key, which is not the same as a key with an empty value.
  auto p = [](const std::string &voice, const std::string &model, const std::string &vop,
              const std::string &version, const std::string &hz = "22050") {
    std::vector<std::pair<std::string, std::string>> v = {
        {"language", "english"}, {"langcode", "enu"},   {"voice", voice},
        {"frequencyhz", hz},     {"voicemodel", model}, {"audiooutputmimetype", "audio/L16;rate=22050"}};
    if (!vop.empty()) v.push_back({"voiceoperatingpoint", vop});
    if (!version.empty()) v.push_back({"vopversion", version});
    return v;
  };
  const std::vector<std::string> tone = {"test/tone"};
  // The names show how the parts combine. Model Full adds nothing, while fuller adds a part, so
  // the comparison has to cover the whole word. An operating point follows the frequency and a
  // version follows the operating point, as in 22/premium/2.0.1; without a version that part is
  // missing and no gap is left.
  return kxtest::JoinHeaders({
      kxtest::PipelineHeader(
          PipelineSpec{"pipeline/english/vm/22/text/pcm", tone, p("vm", "Full", "", ""), {}, ""}),
      kxtest::PipelineHeader(
          PipelineSpec{"pipeline/english/vmx/22/fuller/text/pcm", tone, p("vmx", "fuller", "", ""), {}, ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/vop/22/premium/2.0.1/text/pcm",
                                          tone,
                                          p("vop", "premium", "premium", "2.0.1"),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{
          "pipeline/english/vop0/22/premium/text/pcm", tone, p("vop0", "premium", "premium", ""), {}, ""}),
      kxtest::PipelineHeader(PipelineSpec{
          "pipeline/english/eleven/11/text/pcm", tone, p("eleven", "", "", "", "11025"), {}, ""}),
      // Its parameters describe a pipeline whose name is not registered.
      kxtest::PipelineHeader(
          PipelineSpec{"pipeline/english/ghost/22/other/pcm", tone, p("ghost", "", "", ""), {}, ""}),
  });
}

TEST(KxApiParams, PipelineNamesFollowModelOperatingPointAndVersion) {
  World w(ModelHeader());
  ASSERT_EQ(w.Open(), 0u);
  struct Row {
    std::vector<KX_PARAM> list;
    const char *pipeline;
    const char *version;  // read back
  };
  const Row rows[] = {
      {kxapitest::Voice("english", "vm", 22), "pipeline/english/vm/22/text/pcm", "0.0.0"},
      {kxapitest::Voice("english", "vmx", 22), "pipeline/english/vmx/22/fuller/text/pcm", "0.0.0"},
      {kxapitest::Voice("english", "vop", 22), "pipeline/english/vop/22/premium/2.0.1/text/pcm", "2.0.1"},
      {{TextParam(KX_PARAM_VOICE, "vop0"), TextParam(KX_PARAM_VOICE_OPERATING_POINT, "premium"),
        TextParam(KX_PARAM_VOP_VERSION, "")},
       "pipeline/english/vop0/22/premium/text/pcm",
       "0.0.0"},
      {kxapitest::Voice("english", "eleven", 11), "pipeline/english/eleven/11/text/pcm", "0.0.0"},
  };
  // All rows run on one instance, so each also checks that nothing of the previous voice leaks
  // into the next name: the row for eleven follows one with an operating point and must lose it.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.pipeline);
    ASSERT_EQ(w.Set(r.list), 0u);
    EXPECT_EQ(w.Param("pipeline"), r.pipeline);
    // A pipeline without a version reads back as 0.0.0 and not as an empty text; vop0 was even
    // given an empty version and still reads 0.0.0.
    EXPECT_EQ(GetText(w, KX_PARAM_VOP_VERSION), r.version);
  }
  EXPECT_EQ(GetText(w, KX_PARAM_VOICE_OPERATING_POINT), "");
  EXPECT_EQ(GetNumber(w, KX_PARAM_FREQUENCY), 11);
  // The name must exist as a broker string.
  w.install.Log().Clear();
  // The voice query finds ghost by its parameters, but the name built from them ends in text/pcm
  // while the registered one ends in other/pcm. The code differs from the 0x8000000d given when no
  // voice fits.
  EXPECT_EQ(w.Select("ghost"), 0x80000000u);
  EXPECT_NE(w.install.Log().FindPublic(KX_API_MSG_VOICE), nullptr);
  EXPECT_EQ(GetText(w, KX_PARAM_VOICE), "eleven");
}

TEST(KxApiParams, ReadingBackRefusals) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("anna"), 0u);
  EXPECT_EQ(kx_ttsGetParamList(w.inst, nullptr, 1), 0x80000006u);
  TAMR_ERROR e = 0;
  GetNumber(w, 99, &e);
  EXPECT_EQ(e, 0x80000007u);
  EXPECT_NE(w.install.Log().FindPublic(KX_API_MSG_PARAMETER_ID), nullptr);
  // The pipeline open emptied "extraesclang".
  EXPECT_EQ(GetText(w, KX_PARAM_EXTRAESCLANG, &e), "");
  EXPECT_EQ(e, 0u);
  // Never set: the store's failure.
  GetNumber(w, KX_PARAM_LIDSCOPE, &e);
  // Empty and never set are two different things: the emptied parameter above reads as an empty
  // text with code 0, while this one gives 0x80000014.
  EXPECT_EQ(e, 0x80000014u);
  // Input types read back as character types.
  KxParamc *p = w.Rsrc()->pParamc;
  struct Row {
    const char *type;
    TAMR_ERROR expected;
    TAMR_U16 value;
  };
  const Row rows[] = {{"application/synthesis+ssml", 0, 1}, {"", 0, 1}, {"text/html", 0x80000007, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    // Written straight into the store, because kx_ttsSetParamList stores one of two plain text
    // types for this id and could not produce these texts.
    ASSERT_EQ(tts_kx_paramc_ParamSetStr(p, "inputmimetype", r.type), 0u);
    TAMR_U16 v = GetNumber(w, KX_PARAM_TYPE_OF_CHAR, &e);
    EXPECT_EQ(e, r.expected);
    if (r.expected == 0) {
      EXPECT_EQ(v, r.value);
    }
  }
  EXPECT_NE(w.install.Log().FindPublic(KX_API_MSG_INPUT_TYPE), nullptr);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(p, "lidmode", "sometimes"), 0u);
  GetNumber(w, KX_PARAM_LIDMODE, &e);
  // The store holds a text, but it is neither forced-choice nor memory-bias. That gives
  // 0x80000007, unlike the 0x80000014 of a parameter that was never set.
  EXPECT_EQ(e, 0x80000007u);
}

TEST(KxApiParams, SetParamListSurvivesFailedAllocations) {
  kxapitest::Fakes fakes;
  const std::string header = kxapitest::StandardHeader();
  std::unique_ptr<kxtest::TestInstall> install;
  std::unique_ptr<kxtest::TestEngine> engine;
  KX_HINSTANCE inst{};
  // Covers the selection as well as plain parameters, with the language given as a code, so the
  // sweep passes through the voice lookup and the writes to the store in one call.
  const std::vector<KX_PARAM> list = {TextParam(KX_PARAM_LANGUAGE, "enu"), TextParam(KX_PARAM_VOICE, "anna"),
                                      NumberParam(KX_PARAM_FREQUENCY, 22), NumberParam(KX_PARAM_VOLUME, 40),
                                      NumberParam(KX_PARAM_TYPE_OF_CHAR, 2)};
  kxtest::CallFaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        install = std::make_unique<kxtest::TestInstall>(heap, header);
        install->ExtraComponents(kxapitest::Fakes::Rows());
        engine = std::make_unique<kxtest::TestEngine>(*install);
        return engine->Open(&inst);
      },
      [&](kxtest::TestHeap &) -> TAMR_ERROR {
        return kx_ttsSetParamList(inst, list.data(), (TAMR_U16)list.size());
      },
      [&](kxtest::TestHeap &) -> TAMR_ERROR {
        // After any failure the instance is idle and takes the list again.
        TAMR_ERROR e = kx_ttsSetParamList(inst, list.data(), (TAMR_U16)list.size());
        // The engine goes before the install record it was built from. The code of the retry was
        // saved above, so it can be reported after both are gone.
        engine.reset();
        install.reset();
        return e;
      });
}

}  // namespace
