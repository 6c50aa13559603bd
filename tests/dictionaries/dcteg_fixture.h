// Fixture of the user-dictionary engine tests: a resource record with
// parameters, registry and log over in-memory files, the engine object,
// dictionaries of every form built from small sources, and lookups
// returned as plain values.
#ifndef KX_TESTS_DICTIONARIES_DCTEG_FIXTURE_H
#define KX_TESTS_DICTIONARIES_DCTEG_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fake_inet.h"
#include "frontend/dictionaries/dcteg.h"
#include "platform/inet.h"
#include "platform/objc.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/cdct_builder.h"
#include "tools/edct_builder.h"
#include "voice_env.h"

namespace dctegtest {

inline std::string Bytes(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

// An editable archive from "key<TAB>phonetic|orthographic<TAB>text<TAB>lang" lines.
inline std::string Edct(const std::string &source) {
  return Bytes(kxtools::BuildEdctArchive(kxtools::ParseEdctSource(source), false));
}

// A compiled dictionary in `language` (transcriptions joined by tabs).
inline std::string Cdct(const std::vector<kxtools::CdctEntry> &entries, const std::string &language = "enu",
                        uint16_t type = 1) {
  kxtools::CdctDictOptions o;
  o.name = language;
  o.type = type;
  return Bytes(kxtools::BuildCdctDictionary(entries, o));
}

// An application's dictionary object behind ITransLookUp: one language,
// answers from a table, a settable failure code, counts of lists out.
struct TestLookup {
  const ITransLookUp *iface;
  std::string language = "fra";
  std::vector<std::pair<std::string, std::vector<TranscriptionItem>>> answers;
  int failWith = 0;
  int listsOut = 0;
  TranscriptionSpec spec{};

  TestLookup();
  KxTransLookUpRef Ref() { return &iface; }
};

struct Result {
  TAMR_ERROR rc = 0;
  std::string out;
  TAMR_U32 type = 0;
  const char *language = nullptr;  // the out-parameter after the call
  std::string uri;
};

class DctegTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The engine object over `env`; with `realInet` the URI fetch service is
  // registered first, with `fake` the stand-in.
  void Open(bool realInet = true, kxtest::FakeInet *fake = nullptr);
  void Close();

  TAMR_ERROR Load(const std::string &data, const char *contentType, const char *name, KX_HSAFE *out = nullptr);
  TAMR_ERROR LoadUri(const char *uri, const char *contentType, const char *name = nullptr, KX_HSAFE *out = nullptr);
  KX_HSAFE MustLoad(const std::string &data, const char *contentType, const char *name = nullptr);

  // A lookup with `capacity` bytes of output; `language` is the word's
  // language (null: none).
  Result Lookup(const char *key, const char *language = nullptr, TAMR_U16 capacity = 256, TAMR_S32 trace = 0);
  std::string MultiWord(const char *word, TAMR_U16 capacity, TAMR_U16 *maximum, TAMR_ERROR *rc = nullptr);
  TAMR_ERROR SetParam(const std::string &name, const std::string &value) { return env.SetParam(name, value); }

  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  kxtest::VoiceEnv env{heap, 3, &files};
  const IDcteg *t = nullptr;
  KX_HSAFE h{};
  std::deque<std::string> keep;  // data handed to loads, alive until TearDown
  const IInetspi *inet = nullptr;
  KX_HSAFE hInet{};
  bool inetRegistered = false;
};

}  // namespace dctegtest

#endif
