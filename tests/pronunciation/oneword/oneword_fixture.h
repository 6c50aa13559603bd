// Shared pieces of the one-word component's tests: dictionaries compiled
// from short sources, the component opened over the front-end test
// surroundings, sentences of normalised spans run through Process, and the
// word records they leave written as short text.
#ifndef KX_TESTS_PRONUNCIATION_ONEWORD_FIXTURE_H
#define KX_TESTS_PRONUNCIATION_ONEWORD_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fe_env.h"
#include "frontend/pronunciation/oneword/oneword.h"
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "test_heap.h"

namespace owtest {

using kxtest::FeToken;
using kxtest::FeWord;

// A span of normalised text: type-5 token over [from, to) with a tag.
FeToken Span(TAMR_U16 from, TAMR_U16 to, const std::string &tag = "normal");

// "type from-to phon" for each word record, joined by "; ", with the fields
// named in `fields` ("pos", "cgn", "lng", "prio", "multi", "tag", "sil",
// "space", "nlu", "hexa", "ori", "oov") appended as "field=value" where written.
std::string Describe(const std::vector<FeWord> &words, const std::string &fields = "");

// The files a test runs on: the main dictionary "sysdct/enu" from `source`
// (after the punctuation of "fecfg"; more "fecfg" lines may follow at its
// start), "sysdct", "lid" and the phoneme map.
void AddFiles(kxtest::TestDataStreams &files, const std::string &source);

// The component over the front-end surroundings; the destructor closes it.
class Component {
 public:
  explicit Component(kxtest::TestHeap &heap, TAMR_U32 logLevel = 3) : env(heap, logLevel) {}
  ~Component() { Close(); }
  Component(const Component &) = delete;
  Component &operator=(const Component &) = delete;

  // The surroundings over AddFiles(source), then ObjOpen.
  TAMR_ERROR Open(const std::string &source, const kxtest::FrontEndEnv::Params &params = {},
                  kxtest::FakeInet *inet = nullptr);
  TAMR_ERROR OpenEnvironment(const std::string &source, const kxtest::FrontEndEnv::Params &params = {},
                             kxtest::FakeInet *inet = nullptr);
  TAMR_ERROR OpenComponent();
  void Close();

  // One sentence of `text` with these tokens (and markers) through Process.
  TAMR_ERROR Run(const std::string &text, const std::vector<FeToken> &tokens,
                 const std::vector<MarkerT> &markers = {});
  // The same with the whole text one span of `tag`.
  TAMR_ERROR RunSpan(const std::string &text, const std::string &tag = "normal");

  FeOneword *Record() const { return static_cast<FeOneword *>(h.pHandleData); }

  // With `chainOnly` (the default) OpenComponent leaves out the word's
  // final cross-token step, so that the lookup chain's own records stay
  // in view; tests of that step clear it before opening.
  bool chainOnly = true;
  bool Logged(TAMR_U32 id) const { return env.log.FindPublic(id) != nullptr; }

  kxtest::FrontEndEnv env;
  const IFeOneword *t = nullptr;
  KX_HSAFE h{};
};

}  // namespace owtest

#endif
