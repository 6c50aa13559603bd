// End to end through the public functions on test voices whose word
// parser is of a segmenting type: the demo front-end pipeline (text,
// sentence and word parser; then the database filler and a recording
// stand-in) over the demo language data, with word-parser data naming the
// test kit's scripted implementation and the user dictionaries of
// "fe/fe_udwl" as "FE_UDWL".
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "fake_component.h"
#include "frontend/lingdb/database/lingdb.h"
#include "streams/synthstream.h"
#include "demo_fixture.h"
#include "pp_env.h"
#include "wparser_fixture.h"

namespace {

std::string SourceFile(const std::string &relative) {
  std::ifstream in(std::string(KX_DEMO_SOURCE_DIR) + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char kDbVoiceHeader[] = R"(<?xml version="1.0"?>
<TAMREK>
<VERSION>TAMR_1.0</VERSION>
<HEADER>
  <BROKERSTRING>pipeline/english/segdb/22/text/pcm</BROKERSTRING>
  <COMPONENTS>
    <COMPONENT>pp/text_parser</COMPONENT>
    <COMPONENT>pp/sent_parser</COMPONENT>
    <COMPONENT>pp/word_parser</COMPONENT>
    <COMPONENT>fe/fe_initlingdb</COMPONENT>
    <COMPONENT>test/recorder</COMPONENT>
  </COMPONENTS>
  <OBJECTS>
    <FE_DCTLKP>fe/fe_dctlkp</FE_DCTLKP>
    <FE_DEPES>fe/fe_depes</FE_DEPES>
    <FE_UDWL>fe/fe_udwl</FE_UDWL>
  </OBJECTS>
  <PARAMETERS>
    <language>english</language>
    <langcode>enu</langcode>
    <voice>segdb</voice>
    <frequencyhz>22050</frequencyhz>
    <audiooutputmimetype>text/plain;charset=utf-8</audiooutputmimetype>
  </PARAMETERS>
</HEADER>
</TAMREK>
)";

const ISynthStream *Streams() {
  const ISynthStream *ss = nullptr;
  tts_kx_synthstream_GetInterface(1, &ss);
  return ss;
}

const iLingDB *Ld() {
  const void *t = nullptr;
  tts_kx_lingdb_GetInterface(1, &t);
  return static_cast<const iLingDB *>(t);
}

// Writes "from-to:type:tntag;" for every token of each sentence, as text,
// and empties the database.
void InstallRecorder(kxtest::FakeSpec &spec) {
  static KX_HSAFE out;
  spec.processStart = [](KX_HSAFE hSet) -> TAMR_ERROR {
    return Streams()->StreamOpen(hSet, 502, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_WRITE, &out);
  };
  spec.processEx = [](int, KX_HSAFE, KX_HSAFE hDb, TAMR_U32 *result) -> TAMR_ERROR {
    *result = KX_RESULTS_FULL;
    const iLingDB *ld = Ld();
    TAMR_U16 isSet = 0, rec = 0, count = 0;
    if (ld->LD_enquireField(hDb, 1, LD_SE_TEXT, &isSet) != 0 || !isSet) return 0;
    std::string seen;
    for (ld->LD_enquireChild(hDb, LD_TOKEN_REC, 1, &rec); rec != 0; ld->LD_nextInSent(hDb, rec, &rec)) {
      TAMR_U32 type = 0;
      TAMR_U16 from = 0, to = 0;
      ld->LD_readField(hDb, rec, LD_T_TYPE, 1, &type, &count);
      ld->LD_readField(hDb, rec, LD_T_FROMPOS, 1, &from, &count);
      ld->LD_readField(hDb, rec, LD_T_TOPOS, 1, &to, &count);
      void *tag = nullptr;
      count = 0;
      TAMR_U16 hasTag = 0;
      if (ld->LD_enquireField(hDb, rec, LD_T_TNTAG, &hasTag) == 0 && hasTag)
        ld->LD_readDirectField(hDb, rec, LD_T_TNTAG, &tag, &count);
      seen += std::to_string(from) + "-" + std::to_string(to) + ":" + std::to_string(type) + ":" +
              (tag != nullptr && count != 0 ? static_cast<const char *>(tag) : "") + ";";
    }
    // The cycle ends here: the next sentence finds the database empty.
    TAMR_ERROR e = ld->LD_clear(hDb);
    if (e == 0 && !seen.empty()) e = Streams()->Write(out, seen.data(), (TAMR_U32)seen.size());
    return e;
  };
  spec.processEnd = []() -> TAMR_ERROR { return Streams()->StreamClose(out); };
}

const char kVoiceHeader[] = R"(<?xml version="1.0"?>
<TAMREK>
<VERSION>TAMR_1.0</VERSION>
<HEADER>
  <BROKERSTRING>pipeline/english/segfe/22/text/pcm</BROKERSTRING>
  <COMPONENTS>
    <COMPONENT>pp/text_parser</COMPONENT>
    <COMPONENT>pp/sent_parser</COMPONENT>
    <COMPONENT>pp/word_parser</COMPONENT>
  </COMPONENTS>
  <OBJECTS>
    <FE_DCTLKP>fe/fe_dctlkp</FE_DCTLKP>
    <FE_DEPES>fe/fe_depes</FE_DEPES>
    <FE_UDWL>fe/fe_udwl</FE_UDWL>
  </OBJECTS>
  <PARAMETERS>
    <language>english</language>
    <langcode>enu</langcode>
    <voice>segfe</voice>
    <frequencyhz>22050</frequencyhz>
    <audiooutputmimetype>text/plain;charset=utf-8</audiooutputmimetype>
  </PARAMETERS>
</HEADER>
</TAMREK>
)";

// The demo language data with the segmenting word-parser data and a main
// dictionary that also has a word dictionary.
struct SegDemo {
  kxtest::ScriptedWparserImpl impl;
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  kxtest::TestInstall install{heap, demotest::ReadDemo("voice/hdr_files/demo.hdr") + kVoiceHeader + kDbVoiceHeader};
  kxtest::TestEngine engine{install};
  KX_HINSTANCE inst{};
  demotest::Output out;
  std::vector<KxBrkInterfaceRow> rows;

  TAMR_ERROR Open(const char *voice = "segfe") {
    for (const std::string &name : demotest::DemoDataNames()) {
      std::string file = name;
      for (char &c : file)
        if (c == '/') c = '_';
      install.Files().Add(name, demotest::ReadDemo("voice/dat_files/" + file + ".dat"));
    }
    install.Files().Add("pp/word/parser/enu", wpstest::SegPpwo(wpstest::StandardSymd().Data()));
    std::string main = SourceFile("/lang/enu/sysdct.txt");
    const size_t fecfg = main.find("[fecfg]\n");
    EXPECT_NE(fecfg, std::string::npos);
    main.insert(fecfg + 8, "transcoder\tgbk\ntranslitdef\txlit9\n");
    install.Files().Add("sysdct/enu", kxtest::DctImage(main + "\n[word]\nx\ty\n"));
    InstallRecorder(fakes.Add("test/recorder"));
    rows = {kxtest::ScriptedWparserImpl::Rows()[0], fakes.Rows()[0], KxBrkInterfaceRow{nullptr, nullptr, nullptr, nullptr}};
    install.ExtraComponents(rows.data());
    impl.heap = heap.Engine();
    TAMR_ERROR e = engine.Open(&inst);
    KX_OUTDEVINFO dev{&out, &demotest::Output::Callback};
    if (e == 0) e = kx_ttsSetOutDevice(inst, &dev);
    const KX_PARAM params[] = {demotest::Text(KX_PARAM_LANGUAGE, "english"), demotest::Text(KX_PARAM_VOICE, voice),
                               demotest::Number(KX_PARAM_FREQUENCY, 22), demotest::Number(KX_PARAM_TYPE_OF_CHAR, 2),
                               demotest::Number(KX_PARAM_MARKER_MODE, 1)};
    if (e == 0) e = kx_ttsSetParamList(inst, params, 5);
    return e;
  }
  TAMR_ERROR Speak(const std::string &text) {
    out = demotest::Output{};
    const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
    return kx_ttsProcessText2Speech(inst, &in);
  }
};

}  // namespace

TEST(SegmentingWordParserEndToEnd, WordMarksOfNativeAndLatinWords) {
  SegDemo d;
  const TAMR_ERROR opened = d.Open();
  if (opened != 0) {
    for (const auto &p : d.install.Log().Publics()) {
      std::string pairs;
      for (const auto &kv : p.pairs) pairs += kv.first + "=" + kv.second + " ";
      ADD_FAILURE() << p.module << " " << p.id << " " << pairs;
    }
    for (const auto &t : d.install.Log().Texts()) std::cout << t.text << "\n";
  }
  ASSERT_EQ(opened, 0u);
  const std::string text = "\xe4\xb8\xad\xe6\x96\x87 ab";
  ASSERT_EQ(d.Speak(text), 0u);
  std::string words;
  for (const KX_MARKINFO &m : d.out.delivered)
    if (m.eMrkType == KX_MRK_WORD) words += std::to_string(m.cntSrcPos) + "+" + std::to_string(m.cntSrcTextLen) + " ";
  EXPECT_EQ(words, "0+3 3+3 7+2 ");
  // The native text is cut into its characters, one space between words.
  // (The voice delivers its text as 16-bit samples: the NUL ends up in the
  // odd byte that stays out.)
  EXPECT_EQ(d.out.bytes, "\xe4\xb8\xad \xe6\x96\x87 ab");
  EXPECT_EQ(d.impl.normalizeCalls.size(), 1u);
}

TEST(SegmentingWordParserEndToEnd, TheDatabaseHoldsTheTokensOfTheRegions) {
  SegDemo d;
  const TAMR_ERROR opened = d.Open("segdb");
  if (opened != 0) {
    for (const auto &p : d.install.Log().Publics()) {
      std::string pairs;
      for (const auto &kv : p.pairs) pairs += kv.first + "=" + kv.second + " ";
      ADD_FAILURE() << p.module << " " << p.id << " " << pairs;
    }
  }
  ASSERT_EQ(opened, 0u);
  const TAMR_ERROR spoke = d.Speak("\xe4\xb8\xad\xe6\x96\x87 ab");
  EXPECT_TRUE(d.install.Log().Publics().empty());
  ASSERT_EQ(spoke, 0u);
  // The words' tokens, the blanks between them, and a user
  // text-normalisation token over each language region ("normal" for the
  // native text, "latin" for the Latin word).
  EXPECT_EQ(d.out.bytes, "0-3:0:;0-8:5:normal;3-4:3:;4-7:0:;7-8:3:;8-10:0:;8-10:5:latin;");
}
