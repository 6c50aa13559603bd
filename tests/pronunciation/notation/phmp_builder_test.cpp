// The PHMP builder's text source: every chunk kind compiled and read back
// by the service, and the source errors the compiler reports.
#include <gtest/gtest.h>

#include <string>

#include "phonmap_fixture.h"

namespace {

using pmtest::Env;

// Feeds PHMP source text to the compiler and checks both outcomes. On success the image goes into
// a test data stream under the name that the default langcode and voice lead to, Env opens the
// service over it, and lookups through the interface show what the entries became. On failure the
// whole error text is compared, line number included. The last case bypasses the text source and
// drives the builder directly.
TEST(PhmpBuilder, SourceCompilesToAFileTheServiceReads) {
  const std::string source =
      "# a small voice\n"
      "version 6.3.1\n"
      "[LINF]\n"
      "version 2.1\n"
      "[VINF]\n"
      "language   enu\n"
      "[VOIC]\n"
      "a:     a\n"
      "a&I    \\x41I|30:70\n"
      "_\n"
      "  \t\n"
      "[VEXA]\n"
      "a:     f\\sa\\tther\\\\\n"
      "[LANG noreverse]\n"
      "a:     a\n"
      "[IPA]\n"
      "\xc9\x91\xcb\x90   a:\n"
      "a\xc9\xaa     a&I\n"
      "[SAPI]\n"
      "aa     a:\n";
  std::string image, error;
  ASSERT_TRUE(kxtools::CompilePhmpSource(source, &image, &error)) << error;
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("phonmap/enu/anna", image);
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  // The source value starts with \x41, the code of A, so it reads back as AI; its shares 30:70
  // match those two phonemes.
  EXPECT_EQ(env.Tts(0, "a&I", "enu"), "AI|30:70");
  // A key with nothing after it compiles to an empty value and not to a missing key: without an rc
  // argument, Tts also fails the test on an error code.
  EXPECT_EQ(env.Tts(0, "_"), "");
  EXPECT_EQ(env.Wzp(0, "a"), "a:");
  const char *sample = nullptr;
  ASSERT_EQ(env.t->pfGetWzPSample(env.h, 0, "a:", &sample), 0u);
  EXPECT_STREQ(sample, "f a\tther\\");
  EXPECT_EQ(env.Tts(1, "a:"), "a");
  TAMR_ERROR rc = 0;
  env.Wzp(1, "a", nullptr, &rc);  // no reverse table
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_SUPPORTED);
  char version[16];
  TAMR_U16 size = sizeof version;
  // 2.1 comes from the LINF pair; the version line ahead of the first chunk does not show up here.
  ASSERT_EQ(env.t->pfGetWzPAlphabetInfo(env.h, 1, "version", &size, version), 0u);
  EXPECT_STREQ(version, "2.1");
  const std::u16string in = u"\u0251\u02d0a\u026a";
  TAMR_U16 out[16];
  ASSERT_EQ(env.t->pfIpaToWzPSequence(env.h, reinterpret_cast<const TAMR_U16 *>(in.c_str()), 16, out, nullptr,
                                      nullptr),
            0u);
  EXPECT_EQ(pmtest::U8(out), "a:a&I");
  const std::u16string aa = u"a:";
  const TAMR_U16 *sapi = nullptr;
  ASSERT_EQ(env.t->pfWzPToSapi5Sym(env.h, reinterpret_cast<const TAMR_U16 *>(aa.c_str()), &sapi), 0u);
  EXPECT_EQ(pmtest::U8(sapi), "aa");
}

TEST(PhmpBuilder, SourceErrorsNameTheirLine) {
  struct Row {
    const char *source;
    const char *error;
  };
  const Row rows[] = {
      {"a b\n", "line 1: entry before the first chunk"},
      {"[XXXX]\n", "line 1: unknown chunk id XXXX"},
      {"[LANG\n", "line 1: bad chunk line"},
      {"[LANG] x\n", "line 1: bad chunk line"},
      {"[LANG reverse]\n", "line 1: unknown chunk option reverse"},
      {"[LINF noreverse]\n", "line 1: noreverse on an information chunk"},
      {"[LANG]\na x\na y\n", "line 3: key a given twice"},
      {"[VOIC]\na abc|30:40\n", "line 2: 2 share(s) for 3 phoneme(s) in \"abc|30:40\""},
      {"[VOIC]\na ab|30:x\n", "line 2: bad share in \"ab|30:x\""},
      {"[VOIC]\na ab|30:256\n", "line 2: bad share in \"ab|30:256\""},
      {"[VOIC]\na ab|30:\n", "line 2: bad share in \"ab|30:\""},
      {"[LANG]\na \\q\n", "line 2: unknown escape \\q"},
      {"[LANG]\na \\x4\n", "line 2: bad \\x escape"},
      {"[LANG]\na b\\\n", "line 2: escape at the end of a line"},
      {"[IPA]\n\xc3 a\n", "line 2: invalid UTF-8"},
      {"[IPA]\n\xed\xa0\x80 a\n", "line 2: invalid UTF-8"},
  };
  for (const Row &r : rows) {
    std::string image, error;
    EXPECT_FALSE(kxtools::CompilePhmpSource(r.source, &image, &error)) << r.source;
    EXPECT_EQ(error, r.error) << r.source;
  }
  // Samples are free text: a '|' there is no share.
  std::string image, error;
  EXPECT_TRUE(kxtools::CompilePhmpSource("[LEXA]\na x|y\n", &image, &error)) << error;
  // A map whose fields cannot be stored.
  kxtools::PhmpBuilder big;
  // Map stands outside the throw check, so it has to accept the 70000-byte value; the length error
  // is expected from Build.
  big.Map("LANG", {{"a", std::string(70000, 'x')}});
  EXPECT_THROW(big.Build(), std::length_error);
}

}  // namespace
