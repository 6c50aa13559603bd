// The one-word component on the demo language data: every word and letter
// of the demo dictionary transcribed, and a request through the public
// functions whose pipeline runs the text and sentence parsers, a stand-in
// that fills the linguistic database from each sentence, the component,
// and a stand-in that speaks each known word with its transcription.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "demo_engine.h"
#include "depes_env.h"
#include "dt_fixture.h"
#include "fake_component.h"
#include "frontend/lingdb/database/lingdb.h"
#include "kx_tts.h"
#include "oneword_fixture.h"
#include "streams/synthstream.h"
#include "test_install.h"
#include "tools/depes_builder.h"

namespace {

using kxtest::ReadFile;

std::string Demo(const std::string &data) { return ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/" + data); }

// W&Z+ in the demo voice's codes, which the database holds.
std::string Voice(const std::string &wzp) { return kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, wzp); }

// Word and transcription pairs of the "g2p" section of the demo source, in
// the voice codes (words of another language keep their W&Z+).
std::vector<std::pair<std::string, std::string>> DemoEntries() {
  std::ifstream in(std::string(KX_DEMO_SOURCE_DIR) + "/lang/enu/sysdct.txt");
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  bool inG2p = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') inG2p = line == "[g2p]";
    const size_t tab = line.find('\t');
    if (!inG2p || line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    const std::string wzp = line.substr(tab + 1, line.find('|') - tab - 1);
    const bool foreign = line.size() > 4 && line.compare(line.size() - 4, 4, "|ged") == 0;
    out.push_back({line.substr(0, tab), foreign ? wzp : Voice(wzp)});
  }
  return out;
}

TEST(OnewordDemo, EveryDictionaryWordIsTranscribed) {
  kxtest::TestHeap heap;
  owtest::Component c(heap);
  c.env.files.Add("sysdct/enu", Demo("sysdct_enu.dat"));
  c.env.files.Add("sysdct", Demo("sysdct.dat"));
  c.env.files.Add("lid", Demo("lid.dat"));
  c.env.files.Add("phonmap/enu/anna", Demo("phonmap_enu_demo.dat"));
  ASSERT_EQ(c.env.Open(), 0u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  const auto entries = DemoEntries();
  ASSERT_GE(entries.size(), 50u);
  for (const auto &[word, phon] : entries) {
    // The article reads as in ordinary text; spelled, as the letter.
    if (word == "a" || word == "A") continue;
    ASSERT_EQ(c.RunSpan(word), 0u) << word;
    const auto words = c.env.Words();
    ASSERT_FALSE(words.empty()) << word;
    EXPECT_EQ(words[0].type, 4u) << word;
    EXPECT_EQ(words[0].phon, phon) << word;
  }
  ASSERT_EQ(c.RunSpan("a"), 0u);
  EXPECT_EQ(c.env.Words()[0].phon, "x");
  ASSERT_EQ(c.RunSpan("a", "spell"), 0u);
  EXPECT_EQ(c.env.Words()[0].phon, "'e");
  // Phonetic input in W&Z+ is mapped to the voice codes.
  kxtest::FeToken phon = owtest::Span(0, 5, "phon");
  phon.norm = "h@lo&U";
  ASSERT_EQ(c.Run("hallo", {phon}), 0u);
  EXPECT_EQ(c.env.Words()[0].phon, "hxlo");
}

// ---- through the public functions ----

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

// Stands in for the database initialiser: each sentence the sentence
// parser hands on becomes the sentence record with one normalised span.
void InstallFiller(kxtest::FakeSpec &spec) {
  static KX_HSAFE text;
  spec.processStart = [](KX_HSAFE hSet) -> TAMR_ERROR {
    return Streams()->StreamOpen(hSet, 501, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_READ, &text);
  };
  spec.processEx = [](int, KX_HSAFE, KX_HSAFE hDb, TAMR_U32 *result) -> TAMR_ERROR {
    *result = KX_RESULTS_FULL;
    void *data = nullptr;
    TAMR_U32 bytes = 0;
    TAMR_ERROR e = Streams()->ReadDirectStart(text, &data, &bytes);
    if (e != 0) return e;
    const std::string sentence(static_cast<const char *>(data), bytes);
    e = Streams()->ReadDirectEnd(text, bytes);
    const iLingDB *ld = Ld();
    if (e == 0) e = ld->LD_clear(hDb);
    if (e == 0) e = ld->LD_reset(hDb);
    TAMR_U16 w = 0, token = 0;
    if (e == 0) e = ld->LD_writeField(hDb, 1, LD_SE_TEXT, (TAMR_U16)(sentence.size() + 1), sentence.c_str(), &w);
    if (e != 0 || sentence.empty()) return e;
    const TAMR_U32 type = TOKEN_USER_TN;
    const TAMR_U16 from = 0, to = (TAMR_U16)sentence.size();
    e = ld->LD_createChild(hDb, LD_TOKEN_REC, 1, &token);
    if (e == 0) e = ld->LD_writeField(hDb, token, LD_T_TYPE, 1, &type, &w);
    if (e == 0) e = ld->LD_writeField(hDb, token, LD_T_FROMPOS, 1, &from, &w);
    if (e == 0) e = ld->LD_writeField(hDb, token, LD_T_TOPOS, 1, &to, &w);
    if (e == 0) e = ld->LD_writeField(hDb, token, LD_T_TNTAG, 7, "normal", &w);
    return e;
  };
  spec.processEnd = []() -> TAMR_ERROR { return Streams()->StreamClose(text); };
}

// Speaks "word=transcription;" for every dictionary word, as text.
void InstallSpeaker(kxtest::FakeSpec &spec) {
  static KX_HSAFE out;
  spec.processStart = [](KX_HSAFE hSet) -> TAMR_ERROR {
    return Streams()->StreamOpen(hSet, 502, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_WRITE, &out);
  };
  spec.processEx = [](int, KX_HSAFE, KX_HSAFE hDb, TAMR_U32 *result) -> TAMR_ERROR {
    *result = KX_RESULTS_FULL;
    const iLingDB *ld = Ld();
    TAMR_U16 isSet = 0, rec = 0, count = 0;
    if (ld->LD_enquireField(hDb, 1, LD_SE_TEXT, &isSet) != 0 || !isSet) return 0;
    void *text = nullptr;
    ld->LD_readDirectField(hDb, 1, LD_SE_TEXT, &text, &count);
    std::string spoken;
    for (ld->LD_enquireChild(hDb, LD_WORD_REC, 1, &rec); rec != 0; ld->LD_nextInSent(hDb, rec, &rec)) {
      TAMR_U32 type = 0;
      TAMR_U16 from = 0, to = 0;
      ld->LD_readField(hDb, rec, LD_W_TYPE, 1, &type, &count);
      if (type != WORD_DCT && type != WORD_CROSSTOKEN) continue;
      ld->LD_readField(hDb, rec, LD_W_FROMPOS, 1, &from, &count);
      ld->LD_readField(hDb, rec, LD_W_TOPOS, 1, &to, &count);
      void *phon = nullptr;
      ld->LD_readDirectField(hDb, rec, LD_W_PHON, &phon, &count);
      spoken += std::string(static_cast<const char *>(text) + from, to - from) + "=" +
                static_cast<const char *>(phon) + ";";
    }
    return spoken.empty() ? 0 : Streams()->Write(out, spoken.data(), (TAMR_U32)spoken.size());
  };
  spec.processEnd = []() -> TAMR_ERROR { return Streams()->StreamClose(out); };
}

struct Output {
  std::vector<char> buffer = std::vector<char>(64);
  std::vector<KX_MARKINFO> marks = std::vector<KX_MARKINFO>(8);
  std::string bytes;
  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *self = static_cast<Output *>(user);
    auto *data = static_cast<KX_OUTDATA *>(msg->pParam);
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      data->pOutPcmBuf = self->buffer.data();
      data->cntPcmBufLen = self->buffer.size();
      data->pMrkList = self->marks.data();
      data->cntMrkListLen = self->marks.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      self->bytes.append(static_cast<const char *>(data->pOutPcmBuf), data->cntPcmBufLen);
    }
    return 0;
  }
};

std::string Header(bool trees = false) {
  std::vector<std::pair<std::string, std::string>> params = {{"language", "english"},
                                         {"langcode", "enu"},
                                         {"voice", "onewordtest"},
                                         {"frequencyhz", "22050"},
                                         {"audiooutputmimetype", "text/plain;charset=utf-8"}};
  if (trees) params.push_back({"fecfg", "demo"});
  return kxtest::PipelineHeader(kxtest::PipelineSpec{
      "pipeline/english/onewordtest/22/text/pcm",
      {"pp/text_parser", "pp/sent_parser", "test/filler", "fe/fe_oneword", "test/speaker"},
      params,
      {{"FE_DCTLKP", "fe/fe_dctlkp"}, {"FE_DEPES", "fe/fe_depes"}, {"CLM", "fe_clm"}, {"PHONMAP", "phonmap"}},
      ""});
}

// What the stand-in speaker says for `text` through the public functions
// on the demo data (with the demo's trees when asked for).
std::string Speak(const std::string &text, bool trees) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  kxtest::TestInstall install{heap, Header(trees)};
  kxtest::TestEngine engine{install};
  InstallFiller(fakes.Add("test/filler"));
  InstallSpeaker(fakes.Add("test/speaker"));
  install.ExtraComponents(fakes.Rows());
  for (const char *name : {"pp/text/parser/enu", "pp/sent/parser/enu", "sysdct/enu", "sysdct", "lid", "depes/enu"}) {
    std::string file = name;
    for (char &ch : file) ch = ch == '/' ? '_' : ch;
    install.Files().Add(name, Demo(file + ".dat"));
  }
  install.Files().Add("phonmap/enu/onewordtest", Demo("phonmap_enu_demo.dat"));
  if (trees) install.Files().Add("dt/enu/demo", Demo("dt_enu_demo.dat"));
  KX_HINSTANCE inst{};
  EXPECT_EQ(engine.Open(&inst), 0u);
  Output out;
  KX_OUTDEVINFO dev{&out, &Output::Callback};
  EXPECT_EQ(kx_ttsSetOutDevice(inst, &dev), 0u);
  const KX_PARAM params[] = {kxtest::TextParam(KX_PARAM_LANGUAGE, "english"),
                             kxtest::TextParam(KX_PARAM_VOICE, "onewordtest"),
                             kxtest::NumberParam(KX_PARAM_FREQUENCY, 22),
                             kxtest::NumberParam(KX_PARAM_TYPE_OF_CHAR, 2)};
  EXPECT_EQ(kx_ttsSetParamList(inst, params, 4), 0u);
  const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  EXPECT_EQ(kx_ttsProcessText2Speech(inst, &in), 0u);
  for (const auto &p : install.Log().Publics()) {
    std::string pairs;
    for (const auto &kv : p.pairs) pairs += kv.first + "=" + kv.second + " ";
    ADD_FAILURE() << p.module << " " << p.id << " " << pairs;
  }
  return out.bytes;
}

TEST(OnewordEndToEnd, KnownWordsOfEachSentenceGetTheirTranscriptions) {
  const std::string spoken = Speak("The quick brown fox jumps over the lazy dog. Hello there, dear world!", false);
  // (The voice delivers its text as 16-bit samples: an odd last byte stays out.)
  std::string expected;
  for (const auto &[word, wzp] : std::vector<std::pair<const char *, const char *>>{
           {"The", "D @"}, {"quick", "' k w I k"}, {"brown", "' b r a&U n"}, {"fox", "' f A k s"},
           {"jumps", "' d&Z ^ m p s"}, {"over", "' o&U . v @`"}, {"the", "D @"}, {"lazy", "' l e&I . z i"},
           {"dog.", "' d O g"}, {"Hello", "h @ . ' l o&U"}, {"there,", "' D E r"}, {"dear", "' d I r"},
           {"world!", "' w @` l d"}})
    expected += std::string(word) + "=" + Voice(wzp) + ";";
  EXPECT_EQ(spoken.substr(0, 120), expected.substr(0, 120));
}

// The best phones of the demo tree for a word.
std::string TreeBest(const std::string &word) {
  kxtest::TestHeap heap;
  kxtest::DepesEnv env(heap);
  OOCAllocator alloc = dttest::Allocator(heap);
  zmitmap *map = nullptr;
  const ModInfo module = {"FE_ONEWORD", "5.0", KX_DT_MODULE_ID};
  env.files.Add("dt/enu/demo", Demo("dt_enu_demo.dat"));
  std::vector<std::string> best;
  if (env.Open() == 0 && env.SetParam("langcode", "enu") == 0 && env.SetParam("fecfg", "demo") == 0 &&
      tts_kx_dt_OpenMap(heap.Engine(), &map) == 0 &&
      tts_kx_dt_LoadTrees(env.Handle(), env.Record(), &module, &alloc, map) == 0) {
    void *entry = nullptr;
    if (tts_kx_zmitmap_Find(map, "normal", &entry) == 0 && entry != nullptr)
      best = dttest::Find(static_cast<DTEntry *>(entry)->lexicon, word);
  }
  tts_kx_dt_UnloadTrees(map, &alloc, heap.Engine());
  if (map != nullptr) tts_kx_zmitmap_ObjClose(map);
  return best.empty() ? "" : best[0];
}

// The demo dictionary's transcription of a word (its first entry).
std::string Entry(const std::string &word) {
  for (const auto &[w, phon] : DemoEntries())
    if (w == word) return phon;
  return "";
}

TEST(OnewordEndToEnd, AcronymsAreSpelledAndInventedWordsReadByTheTree) {
  const std::string invented = "pribbidosh";
  const std::string phones = Voice(TreeBest(invented));
  ASSERT_FALSE(phones.empty());
  const std::string spoken = Speak("IBM " + invented + ".", true);
  // The acronym is spelled into the text and read in letter names, a word
  // each; the invented word gets the tree's phones.
  const std::string expected =
      "i=" + Entry("i") + ";b=" + Entry("b") + ";m=" + Entry("m") + ";" + invented + ".=" + phones + ";";
  EXPECT_EQ(spoken, expected.substr(0, expected.size() & ~(size_t)1));
}

}  // namespace
