// Regular-expression substitution: translation templates, empty matches,
// group counts, the output limits, buffer reuse and failures.
#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/normalisation/resubst_local.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "rettt_fixture.h"
#include "test_guarded.h"

namespace {

using rettttest::Env;
using rettttest::Opened;

// SubstitutionTable runs one row at a time: it substitutes translation for expression in subject
// and compares the result with expected.
struct SubCase {
  const char *what;
  const char *expression;
  const char *translation;
  std::string subject;
  // True replaces matches to the end of the subject, false stops after the first: with "b" and
  // "-", "abba" becomes "a--a" or "a-ba".
  bool global;
  std::string expected;
};

// String expressions are compiled without options: bytes, not characters,
// except where the step after an empty match follows a UTF-8 lead byte.
const SubCase kSubCases[] = {
    {"every empty match between characters", "x*", "-", "abc", true, "-a-b-c-"},
    {"$10 is group 10, which never exists", "(a)(b)", "[$10]", "ab", true, "[]"},
    {"${1}0 is group 1 and a digit", "(a)(b)", "[${1}0]", "ab", true, "[a0]"},
    {"$2 and $0", "(a)(b)", "$2$0", "xab", true, "xbab"},
    {"${} is the whole match", "(b)", "[${}]", "abc", true, "a[b]c"},
    {"${1 without brace inserts nothing", "(b)", "[${1", "abc", true, "a[c"},
    {"${1x inserts nothing and goes on at x", "(b)", "${1x}", "abc", true, "ax}c"},
    {"${x goes on at x", "(b)", "${x", "abc", true, "axc"},
    {"$ before a letter is literal", "b", "$x", "abc", true, "a$xc"},
    {"a trailing $ is literal", "b", "x$", "abc", true, "ax$c"},
    {"a group that took no part", "(x)?b", "[$1]", "abc", true, "a[]c"},
    {"\\x1b is byte 27", "b", "\\x1b", "abc", true, "a\x1b" "c"},
    {"\\x4A and \\x4a", "b", "\\x4A\\x4a", "abc", true, "aJJc"},
    {"\\x takes at most two digits", "b", "\\x414", "abc", true, "aA4c"},
    {"\\101 is A", "b", "\\101", "abc", true, "aAc"},
    {"octal takes at most three digits", "b", "\\1011", "abc", true, "aA1c"},
    {"octal is cut to 8 bits", "b", "\\777", "abc", true, "a\xff" "c"},
    {"\\q is q", "b", "\\q", "abc", true, "aqc"},
    {"two backslashes are one", "b", "\\\\", "abc", true, "a\\c"},
    {"\\$ is a dollar", "(b)", "\\$1", "abc", true, "a$1c"},
    {"control escapes", "b", "\\a\\b\\e\\f\\n\\r\\t\\v", "abc", true, "a\x07\x08\x1b\x0c\x0a\x0d\x09\x0b" "c"},
    {"a trailing backslash is byte 0 that ends the string", "b", "x\\", "abc", true, "ax"},
    {"\\x without digits is byte 0", "b", "\\xg", "abc", true, "a"},
    {"no match copies the subject", "z", "-", "abc", true, "abc"},
    {"first match only", "b", "-", "abba", false, "a-ba"},
    {"every match", "b", "-", "abba", true, "a--a"},
    {"first match only, empty", "x*", "-", "abc", false, "-abc"},
    {"an empty subject is not matched", "x*", "-", "", true, ""},
    {"empty matches step over two-byte characters", "x*", "-", "\xc3\xa9t\xc3\xa9", true,
     "-\xc3\xa9-t-\xc3\xa9-"},
    {"empty matches step over three- and four-byte characters", "x*", "-", "\xe2\x82\xac\xf0\x9f\x98\x80", true,
     "-\xe2\x82\xac-\xf0\x9f\x98\x80-"},
    {"a match that ends at the end", "c$", "C", "abc", true, "abC"},
    {"matches with an empty match after them", "a*", "-", "baaac", true, "-b--c-"},
    {"more groups than offsets insert nothing", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "[$0$1]", "xabcdefghijky",
     true, "x[]y"},
    {"nine groups are all there", "(a)(b)(c)(d)(e)(f)(g)(h)(i)", "$9$1", "abcdefghi", true, "ia"},
};

// The rows share one environment. As a longer trace, "a*" on "baaac" matches empty before b, then
// "aaa", then empty before c and empty at the end. An empty match directly after a non-empty one
// counts, hence the two hyphens in "-b--c-".
TEST_F(Opened, SubstitutionTable) {
  for (const SubCase &c : kSubCases) {
    // Starts as a failure, so that a call that leaves rc alone is noticed.
    TAMR_ERROR rc = 1;
    EXPECT_EQ(env.Sub(c.expression, c.translation, c.subject, &rc, c.global), c.expected) << c.what;
    EXPECT_EQ(rc, 0u) << c.what;
  }
  // The log gathers messages over the whole loop, so a single check here covers the rows together:
  // odd escapes and unfinished group references are not logged.
  EXPECT_TRUE(env.log.Publics().empty());
}

// A lead byte at the subject's end announces bytes that are not there: the
// step after an empty match stops at the end. The subject ends right before
// a page that cannot be read.
TEST_F(Opened, EmptyMatchStepNeverPassesTheEnd) {
  // In "ab\xfc" the empty matches at 0 and 1 step over a and b. The lead byte at 2 announces more
  // bytes, but the subject ends at 3, so the step copies just that byte and the last empty match
  // adds the final hyphen.
  const struct {
    std::string subject, expected;
  } cases[] = {
      {"a\xf4", "-a-\xf4-"},
      {"ab\xfc", "-a-b-\xfc-"},
      {"\xe2\x82", "-\xe2\x82-"},
      {"\xfd\x80", "-\xfd\x80-"},
  };
  kxtest::GuardedBytes guarded(64);
  for (const auto &c : cases) {
    // The size passed counts the NUL, which makes the terminator the last readable byte. A step
    // that trusts the lead byte would read into the page behind it.
    const char *subject =
        reinterpret_cast<const char *>(guarded.Place(c.subject.c_str(), c.subject.size() + 1));
    // Must be null or a heap string on entry, because a pointer found here is taken over as the
    // output buffer.
    char *out = nullptr;
    EXPECT_EQ(tts_kx_sub_GsubStringRe(env.sub, "x*", "-", subject, &out), 0u);
    EXPECT_EQ(std::string(out), c.expected);
    env.Free(out);
  }
}

// The caller compiles the expression here and keeps ownership of it: several substitutions use the
// same block, which is freed at the end. With PCRE_UTF8 the dot takes a whole character, so the
// two bytes of \xc3\xa9 end up inside one pair of brackets.
TEST_F(Opened, CompiledExpressionsAndTheirFailures) {
  const char *errorText = nullptr;
  int errorOffset = 0;
  pcre *utf8 = tts_kx_tamrek_pcre_compile(env.sub->hPcre, ".", PCRE_UTF8, &errorText, &errorOffset, nullptr);
  ASSERT_NE(utf8, nullptr);
  char *out = nullptr;
  EXPECT_EQ(tts_kx_sub_GsubCompiledRe(env.sub, utf8, "<$0>", "d\xc3\xa9j", &out), 0u);
  EXPECT_STREQ(out, "<d><\xc3\xa9><j>");
  env.Free(out);
  // Cleared after the free, as the next call would otherwise take over a dangling pointer.
  out = nullptr;
  EXPECT_EQ(tts_kx_sub_SubCompiledRe(env.sub, utf8, "<$0>", "d\xc3\xa9j", &out), 0u);
  EXPECT_STREQ(out, "<d>\xc3\xa9j");
  env.Free(out);

  // Invalid UTF-8 for a UTF-8 expression: the matcher's code, logged as 11027.
  out = nullptr;
  EXPECT_EQ(tts_kx_sub_GsubCompiledRe(env.sub, utf8, "-", "a\xff", &out), KX_PCRE_ERR_INVALID_UTF8);
  ASSERT_NE(env.log.FindPublic(KX_SUB_MSG_MATCHER), nullptr);
  char code[16];
  // The log holds the matcher's code in hexadecimal without a prefix, so the expected text is
  // built the same way.
  std::snprintf(code, sizeof code, "%x", KX_PCRE_ERR_INVALID_UTF8);
  EXPECT_EQ(env.log.FindPublic(KX_SUB_MSG_MATCHER)->Value("wzError"), code);
  // Freed after a failure too, since a failed call can leave the text built so far in out, as
  // OutputLimit shows.
  env.Free(out);

  // A null translation fails at the first match only.
  out = nullptr;
  EXPECT_EQ(tts_kx_sub_GsubCompiledRe(env.sub, utf8, nullptr, "d", &out), KX_SUB_ERR_INVALID_ARG);
  EXPECT_NE(env.log.FindPublic(KX_SUB_MSG_NO_TRANSLATION), nullptr);
  env.Free(out);
  out = nullptr;
  // "z" does not occur in "..", so the missing translation is not needed and the subject is
  // copied.
  EXPECT_EQ(tts_kx_sub_GsubStringRe(env.sub, "z", nullptr, "..", &out), 0u);
  EXPECT_STREQ(out, "..");
  env.Free(out);
  tts_kx_heap_Free(env.resource.Record()->pHeap, utf8);
}

TEST_F(Opened, RequiredArguments) {
  char *out = nullptr;
  EXPECT_EQ(tts_kx_sub_GsubStringRe(nullptr, "a", "b", "a", &out), KX_SUB_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sub_GsubStringRe(env.sub, "a", "b", nullptr, &out), KX_SUB_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sub_GsubStringRe(env.sub, "a", "b", "a", nullptr), KX_SUB_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sub_SubCompiledRe(nullptr, nullptr, "b", "a", &out), KX_SUB_ERR_INVALID_ARG);
  // The refused calls above shared this pointer, so one check shows that none of them stored a
  // result.
  EXPECT_EQ(out, nullptr);
  SubObject *none = nullptr;
  EXPECT_EQ(tts_kx_sub_ObjOpen(env.resource.Handle(), nullptr), KX_SUB_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sub_ObjOpen(KX_HRESOURCE{}, &none), KX_SUB_ERR_INVALID_ARG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(tts_kx_sub_ObjClose(nullptr), KX_SUB_ERR_INVALID_ARG);
}

TEST_F(Opened, ExpressionThatDoesNotCompile) {
  // Starts as success because a failure is expected.
  TAMR_ERROR rc = 0;
  env.Sub("a(b", "-", "ab", &rc);
  EXPECT_EQ(rc, KX_SUB_ERR_INVALID_ARG);
  const kxtest::TestLog::Public *m = env.log.FindPublic(KX_SUB_MSG_COMPILE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("regularExpression"), "a(b");
  EXPECT_FALSE(m->Value("message").empty());
  // The group is still open when the expression ends, so the position is 3, the length of "a(b".
  EXPECT_EQ(m->Value("characterPosition"), "3");
}

// Past 999,999 bytes the output may not exceed twice the subject, the
// subject's NUL included: 100,000 matches of 7 bytes become 12 or 14. The
// output goes into a taken-over buffer that needs no growth.
TEST_F(Opened, OutputLimit) {
  const std::string subject(700000, 'a');
  KxHeap *h = env.resource.Record()->pHeap;
  // Runs one substitution into a prepared buffer and returns the text left there, whether or not
  // the call succeeded.
  auto run = [&](const std::string &translation, TAMR_ERROR *rc) {
    char *out = static_cast<char *>(tts_kx_heap_Alloc(h, 1500001));
    // Room is judged by the length of the string in the buffer, so it is filled up to its NUL.
    // 1,500,000 bytes is more than either run writes, which leaves the limit and not an allocation
    // to decide.
    std::memset(out, 'x', 1500000);
    out[1500000] = 0;
    *rc = tts_kx_sub_GsubStringRe(env.sub, "a{7}", translation.c_str(), subject.c_str(), &out);
    std::string result = out;
    env.Free(out);
    return result;
  };
  TAMR_ERROR rc = 1;
  EXPECT_EQ(run(std::string(12, 'b'), &rc).size(), 1200000u);
  EXPECT_EQ(rc, 0u);
  // Has to come before the second run, whose message stays in the same log.
  EXPECT_EQ(env.log.FindPublic(KX_SUB_MSG_LIMIT), nullptr);
  const std::string partial = run(std::string(14, 'b'), &rc);
  EXPECT_EQ(rc, KX_SUB_ERR_LIMIT);
  ASSERT_NE(env.log.FindPublic(KX_SUB_MSG_LIMIT), nullptr);
  // Twice 700,000 and one byte for the NUL. The 14-byte translation makes 1,400,000 bytes of text,
  // and that run is refused.
  EXPECT_EQ(env.log.FindPublic(KX_SUB_MSG_LIMIT)->Value("bufferLimitBytes"), "1400001");
  EXPECT_EQ(partial, std::string(1400000, 'b'));  // the text built so far
  // Below the soft limit the output may grow beyond twice the subject.
  EXPECT_EQ(env.Sub("a", std::string(5000, 'b'), "a", &rc).size(), 5000u);
  EXPECT_EQ(rc, 0u);
}

// 2,147,483,648 is 2^31, one more than a signed 32-bit offset can hold. The length is passed apart
// from the pointer, so a one-character string can stand for such a subject.
TEST_F(Opened, SubjectOfTwoGigabytesIsRefused) {
  const char *errorText = nullptr;
  int errorOffset = 0;
  pcre *code = tts_kx_tamrek_pcre_compile(env.sub->hPcre, "a", 0, &errorText, &errorOffset, nullptr);
  ASSERT_NE(code, nullptr);
  char *out = nullptr;
  // The subject is not read at this length.
  EXPECT_EQ(resubst_loc_Substitute(env.sub, code, "b", "a", 2147483648ull, true, &out), KX_SUB_ERR_LIMIT);
  EXPECT_EQ(out, nullptr);
  ASSERT_NE(env.log.FindPublic(KX_SUB_MSG_SUBJECT_TOO_LONG), nullptr);
  EXPECT_EQ(env.log.FindPublic(KX_SUB_MSG_SUBJECT_TOO_LONG)->Value("bufferBytes"), "2147483648");
  // The same expression and subject with their real length succeed, so the refusal left the
  // substitution object usable.
  EXPECT_EQ(resubst_loc_Substitute(env.sub, code, "b", "a", 1, true, &out), 0u);
  EXPECT_STREQ(out, "b");
  env.Free(out);
  tts_kx_heap_Free(env.resource.Record()->pHeap, code);
}

TEST_F(Opened, TakenOverBufferIsReused) {
  const char *errorText = nullptr;
  int errorOffset = 0;
  pcre *code = tts_kx_tamrek_pcre_compile(env.sub->hPcre, "b", 0, &errorText, &errorOffset, nullptr);
  ASSERT_NE(code, nullptr);
  KxHeap *h = env.resource.Record()->pHeap;
  // Its string length (199) is what counts as room.
  char *buffer = static_cast<char *>(tts_kx_heap_Alloc(h, 200));
  std::memset(buffer, 'x', 199);
  buffer[199] = 0;
  // Counted after the test's own allocation, so that an unchanged number means the substitution
  // allocated nothing.
  const long allocations = heap.AllocCalls();
  char *out = buffer;
  EXPECT_EQ(tts_kx_sub_GsubCompiledRe(env.sub, code, "-", "abcb", &out), 0u);
  EXPECT_EQ(out, buffer);
  EXPECT_STREQ(out, "a-c-");
  EXPECT_EQ(heap.AllocCalls(), allocations);
  // A result longer than the string that was there grows the buffer.
  std::string subject(300, 'a');
  // The buffer now holds "a-c-", so its room counts as 4 and no longer as 199. The 300 bytes need
  // 301 with the NUL and force growth, which may move the block: from here on out is the pointer
  // to use, not buffer.
  EXPECT_EQ(tts_kx_sub_GsubCompiledRe(env.sub, code, "-", subject.c_str(), &out), 0u);
  EXPECT_EQ(std::string(out), subject);
  EXPECT_GE(heap.SizeOf(out), 301u);
  env.Free(out);
  tts_kx_heap_Free(h, code);
}

// Opens the resource and its parameters by hand, because the frame count must be set before
// tts_kx_sub_ObjOpen reads it to create the pool.
TEST(Substitution, FramePoolParameters) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.resource.Open(), 0u);
  ASSERT_EQ(env.resource.OpenParamc(), 0u);
  SubObject *sub = nullptr;
  // Only the low 16 bits count: 0x10000 is 0 frames, which the pool refuses.
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(env.resource.Paramc(), "retttnumframesinblock", 0x10000), 0u);
  EXPECT_EQ(tts_kx_sub_ObjOpen(env.resource.Handle(), &sub), KX_PCRE_ERR_INVALID_ARG);
  // The refused open stored no object, so the same variable can serve the next attempt.
  EXPECT_EQ(sub, nullptr);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(env.resource.Paramc(), "retttnumframesinblock", 0x10002), 0u);
  ASSERT_EQ(tts_kx_sub_ObjOpen(env.resource.Handle(), &sub), 0u);
  KxPcre *pool = static_cast<KxPcre *>(sub->hPcre.pHandleData);
  // 0x10002 keeps its low 16 bits, which are 2.
  EXPECT_EQ(pool->numFramesInBlock, 2u);
  // The test sets no block count, so this is the value an open without that parameter gives.
  EXPECT_EQ(pool->maxBlocks, 10u);
  EXPECT_EQ(tts_kx_sub_ObjClose(sub), 0u);
}

TEST(Substitution, FaultSweep) {
  const std::string subject = "one two three \xc3\xa9 " + std::string(300, 'z');
  // The environment is built inside the run, on the heap it is handed, so that one run leaves
  // nothing to the next. The run reports its first error, or 0 when opening and substituting both
  // succeed.
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) {
    Env env(heap);
    TAMR_ERROR e = env.Open();
    // Without an opened substitution object there is nothing for Sub to work with.
    if (e != 0) return e;
    env.Sub("(\\w+) (\\w+)", "$2 $1", subject, &e);
    return e;
  });
}

}  // namespace
