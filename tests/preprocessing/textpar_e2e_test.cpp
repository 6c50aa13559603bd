// End to end through the public functions on the demo engine directory of
// this build: the front-end voice delivers the text parser's text stream,
// the loopback voice beside it still echoes its input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"

namespace {

// Appends the relative path straight to KX_DEMO_DIR, so that macro has to end in a separator. A
// file that cannot be opened records a non-fatal failure and yields an empty string, and the test
// runs on with it.
std::string ReadDemo(const std::string &relative) {
  std::ifstream in(std::string(KX_DEMO_DIR) + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Collects what the engine delivers.
struct Output {
  // Smaller than the 500 bytes of the second request below, so that text can only arrive whole
  // over several buffer requests.
  std::vector<char> buffer = std::vector<char>(64);
  std::vector<KX_MARKINFO> marks = std::vector<KX_MARKINFO>(8);
  std::string bytes;
  int ends = 0;

  // The same buffer is lent for each request, so the delivered bytes are appended to `bytes` on
  // the done message, before the next request can overwrite them.
  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *self = static_cast<Output *>(user);
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      out->pOutPcmBuf = self->buffer.data();
      out->cntPcmBufLen = self->buffer.size();
      out->pMrkList = self->marks.data();
      // This length is in bytes, not in entries, unlike the vector's own size.
      out->cntMrkListLen = self->marks.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      self->bytes.append(static_cast<const char *>(out->pOutPcmBuf), out->cntPcmBufLen);
    } else if (msg->eMessage == KX_MSG_ENDPROCESS) {
      ++self->ends;
    }
    return 0;
  }
};

KX_PARAM Text(KX_PARAMID id, const char *value) {
  KX_PARAM p{};
  p.eID = id;
  // The zeroed parameter and the limit of one less than the array keep the string terminated; a
  // longer value is cut without notice.
  std::strncpy(p.uValue.szStringValue, value, sizeof p.uValue.szStringValue - 1);
  return p;
}

KX_PARAM Number(KX_PARAMID id, TAMR_U16 value) {
  KX_PARAM p{};
  p.eID = id;
  p.uValue.usValue = value;
  return p;
}

// Member order matters: the install takes the heap and the engine takes the install, and
// destruction runs the other way round.
struct Demo {
  kxtest::TestHeap heap;
  kxtest::TestInstall install{heap,
                              ReadDemo("voice/hdr_files/demo.hdr") + ReadDemo("voice/hdr_files/demofe.hdr")};
  kxtest::TestEngine engine{install};
  KX_HINSTANCE inst{};
  Output out;

  // The data files are added before the engine opens. Each later step runs only while the code is
  // still 0, so the first error is returned. The device keeps the address of `out`, so a Demo must
  // stay where it is after this.
  TAMR_ERROR Open(const char *voice) {
    install.Files().Add("pp/text/parser/enu", ReadDemo("voice/dat_files/pp_text_parser_enu.dat"));
    install.Files().Add("phonmap/enu/demo", ReadDemo("voice/dat_files/phonmap_enu_demo.dat"));
    TAMR_ERROR e = engine.Open(&inst);
    KX_OUTDEVINFO dev{&out, &Output::Callback};
    if (e == 0) e = kx_ttsSetOutDevice(inst, &dev);
    const KX_PARAM params[] = {Text(KX_PARAM_LANGUAGE, "english"), Text(KX_PARAM_VOICE, voice),
                               Number(KX_PARAM_FREQUENCY, 22), Number(KX_PARAM_TYPE_OF_CHAR, 2)};
    if (e == 0) e = kx_ttsSetParamList(inst, params, 4);
    return e;
  }
  TAMR_ERROR Speak(const std::string &text) {
    // Only the bytes are cleared; `ends` keeps counting over all requests on this instance.
    out.bytes.clear();
    const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
    return kx_ttsProcessText2Speech(inst, &in);
  }
};

}  // namespace

TEST(TextParserEndToEnd, FrontEndVoiceDeliversTheTextWithoutEscapes) {
  Demo d;
  ASSERT_EQ(d.Open("demofe"), 0u);
  ASSERT_EQ(d.Speak("Hello \x1b\\pause=300\\there, \x1b\\mrk=middle\\dear world.\x1b\\mrk=end\\"), 0u);
  EXPECT_EQ(d.out.bytes, "Hello there, dear world.");
  EXPECT_EQ(d.out.ends, 1);
  // A second request on the same instance starts afresh.
  ASSERT_EQ(d.Speak(std::string(300, 'x') + "\x1b\\lang=normal\\\x1b\\tn=spell\\" + std::string(200, 'y')),
            0u);
  // The two adjacent escapes between the runs leave nothing behind.
  EXPECT_EQ(d.out.bytes, std::string(300, 'x') + std::string(200, 'y'));
}

TEST(TextParserEndToEnd, LoopbackVoiceBesideItStillEchoes) {
  Demo d;
  ASSERT_EQ(d.Open("demo"), 0u);
  const std::string text = "Hello \x1b\\pause=300\\world.";
  ASSERT_EQ(d.Speak(text), 0u);
  EXPECT_EQ(d.out.bytes, text);
}
