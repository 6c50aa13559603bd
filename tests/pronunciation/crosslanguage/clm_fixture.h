// Shared pieces of the cross-language converter's tests: settings built
// with the CLMP builder, and the converter opened over a test resource with
// a log capture.
#ifndef KX_TESTS_PRONUNCIATION_CLM_FIXTURE_H
#define KX_TESTS_PRONUNCIATION_CLM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/pronunciation/crosslanguage/clm.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/clmp_builder.h"

namespace clmtest {

using kxtools::ClmpSection;

// The bytes of a file of the build or the sources.
std::string ReadFile(const std::string &path);

// The settings of `language` in the demo's data "clm" as the converter's
// owner finds them (the first chunk whose language list holds the
// language, after the list rounded up to 4 bytes); empty when none.
std::string DemoSettings(const std::string &language);

// The standard settings: native language "nat", source language "src".
//   maps         src: x -> k, t&s -> ts, a: -> A, 9 -> @`
//   inventories  nat: a-z without x, A, @`, #     src: a-z, a:, t&s, 9, #
// No rules; tests add theirs.
kxtools::ClmpSettings StandardSettings();

// The converter over a resource of the given heap; the destructor unloads
// and closes what was opened. Under a fault sweep any step may fail.
class Env {
 public:
  explicit Env(kxtest::TestHeap &heap, TAMR_U32 logLevel = 3);
  ~Env();
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

  // Resource, log and converter.
  TAMR_ERROR Open();
  // LoadSettings over a copy of exactly these bytes, kept until the next
  // Load or the end, so that a read past them is an address error.
  TAMR_ERROR Load(const std::string &settings);
  TAMR_ERROR Load(const kxtools::ClmpSettings &settings) { return Load(settings.Build()); }

  // ConvertTranscription of `text` (length with its NUL) into an output of
  // `size` bytes that starts as kUntouched (cut to fit); returns what it then
  // holds. Checks that nothing was written past `size`.
  std::string Convert(const std::string &language, const std::string &text, TAMR_ERROR *rc, TAMR_U32 size = 256);
  // RemoveInvalidPhonemes in a copy of `text`.
  std::string Remove(const std::string &language, const std::string &text, TAMR_ERROR *rc);

  bool Logged(TAMR_U32 id) const { return log.FindPublic(id) != nullptr; }

  const ICLM *t = nullptr;
  KX_HSAFE h{};
  kxtest::TestLog log;
  kxtest::TestResource resource;

 private:
  std::vector<char> settings_;
};

// What the output holds while the converter has not written it.
extern const char kUntouched[];

// The converter open with the standard settings loaded.
class Loaded : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.Load(StandardSettings()), 0u);
  }
  kxtest::TestHeap heap;
  Env env{heap};
};

}  // namespace clmtest

#endif
