// The demo engine directory of this build through the public functions:
// an engine instance over the demo's header files and compiled language
// data, with an output device that collects what the engine delivers.
#ifndef KX_TESTS_PREPROCESSING_DEMO_FIXTURE_H
#define KX_TESTS_PREPROCESSING_DEMO_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"

namespace demotest {

// The path is appended to KX_DEMO_DIR as it stands, so that macro has to end in a separator. A
// file that cannot be opened records a non-fatal failure and comes back as an empty string, so the
// calling test runs on.
inline std::string ReadDemo(const std::string &relative) {
  std::ifstream in(std::string(KX_DEMO_DIR) + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The compiled language data of the demo by data name (each in
// voice/dat_files/ under its name with '/' as '_').
inline const std::vector<std::string> &DemoDataNames() {
  static const std::vector<std::string> names = {"pp/text/parser/enu", "pp/sent/parser/enu", "pp/word/parser/enu",
                                                 "sysdct/enu",         "sysdct",             "lid",
                                                 "phonmap/enu/demo",   "phonmap/enu/demophon", "clm",
                                                 "depes/enu",          "dt/enu/demo",        "tokentn/enu",
                                                 "rettt/enu/address",  "enu/statcomp", "statpunc_enu/range"};
  return names;
}

// Collects what the engine delivers.
struct Output {
  // Every buffer request is answered with these same 64 bytes and 8 marks, so longer output has to
  // arrive in several deliveries.
  std::vector<char> buffer = std::vector<char>(64);
  std::vector<KX_MARKINFO> marks = std::vector<KX_MARKINFO>(8);
  std::string bytes;
  int ends = 0;
  // Bytes of each delivered buffer, in order.
  std::vector<std::string> buffers;
  // Every mark delivered, in order, and the index in `buffers` of the
  // buffer it came with.
  std::vector<KX_MARKINFO> delivered;
  // Runs parallel to `delivered`: entry i here belongs to mark i there, so both grow and are
  // cleared together.
  std::vector<size_t> deliveredWith;

  // Static, so that it fits a plain function pointer; the object comes back through `user`. Since
  // the storage handed out is reused, a finished buffer is copied here before the next request can
  // overwrite it. Messages of other kinds are ignored.
  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *self = static_cast<Output *>(user);
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      out->pOutPcmBuf = self->buffer.data();
      out->cntPcmBufLen = self->buffer.size();
      out->pMrkList = self->marks.data();
      // The room for marks goes out in bytes, while the loop over a finished buffer takes the same
      // field as a number of marks.
      out->cntMrkListLen = self->marks.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      self->bytes.append(static_cast<const char *>(out->pOutPcmBuf), out->cntPcmBufLen);
      // Has to come before the loop over the marks, which takes the last index of `buffers` as the
      // delivery they came with. A delivery without samples still adds an empty entry.
      self->buffers.emplace_back(static_cast<const char *>(out->pOutPcmBuf), out->cntPcmBufLen);
      for (size_t i = 0; out->pMrkList != nullptr && i < out->cntMrkListLen; ++i) {
        self->delivered.push_back(out->pMrkList[i]);
        self->deliveredWith.push_back(self->buffers.size() - 1);
      }
    } else if (msg->eMessage == KX_MSG_ENDPROCESS) {
      ++self->ends;
    }
    return 0;
  }
};

// Copies at most one byte less than the field holds; as the struct starts zeroed, the text stays
// terminated and a longer value is cut.
inline KX_PARAM Text(KX_PARAMID id, const char *value) {
  KX_PARAM p{};
  p.eID = id;
  std::strncpy(p.uValue.szStringValue, value, sizeof p.uValue.szStringValue - 1);
  return p;
}

inline KX_PARAM Number(KX_PARAMID id, TAMR_U16 value) {
  KX_PARAM p{};
  p.eID = id;
  p.uValue.usValue = value;
  return p;
}

// The members are built in the order declared, which matters: `install` takes `heap`, and `engine`
// takes `install`. The output device holds the address of `out`, so a Demo must stay where it is
// once opened.
struct Demo {
  kxtest::TestHeap heap;
  kxtest::TestInstall install{heap,
                              ReadDemo("voice/hdr_files/demo.hdr") + ReadDemo("voice/hdr_files/demofe.hdr") +
                                  ReadDemo("voice/hdr_files/demophon.hdr")};
  kxtest::TestEngine engine{install};
  KX_HINSTANCE inst{};
  Output out;

  // Registers the data files before the engine opens, then sets the device and the parameters.
  // Each engine step runs only if the ones before returned 0, so the first error is the one
  // returned.
  TAMR_ERROR Open(const char *voice) {
    for (const std::string &name : DemoDataNames()) {
      // The file name is flattened but the data keeps its slashed name: pp/word/parser/enu is read
      // from pp_word_parser_enu.dat.
      std::string file = name;
      for (char &c : file)
        if (c == '/') c = '_';
      install.Files().Add(name, ReadDemo("voice/dat_files/" + file + ".dat"));
    }
    TAMR_ERROR e = engine.Open(&inst);
    KX_OUTDEVINFO dev{&out, &Output::Callback};
    if (e == 0) e = kx_ttsSetOutDevice(inst, &dev);
    const KX_PARAM params[] = {Text(KX_PARAM_LANGUAGE, "english"), Text(KX_PARAM_VOICE, voice),
                               Number(KX_PARAM_FREQUENCY, 22), Number(KX_PARAM_TYPE_OF_CHAR, 2)};
    if (e == 0) e = kx_ttsSetParamList(inst, params, 4);
    return e;
  }
  TAMR_ERROR Set(const KX_PARAM &param) { return kx_ttsSetParamList(inst, &param, 1); }
  // Clears what the last call collected, except `ends`, which counts on over all calls on one
  // Demo.
  TAMR_ERROR Speak(const std::string &text) {
    out.bytes.clear();
    out.buffers.clear();
    out.delivered.clear();
    out.deliveredWith.clear();
    const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
    return kx_ttsProcessText2Speech(inst, &in);
  }
};

}  // namespace demotest

#endif
