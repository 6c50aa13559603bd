// Input transcoder: UTF-16 input to UTF-8 text with its sync stream, whole
// and in chunks cut anywhere, the choice of the input character set, the
// failures of a pass, and fault sweeps over open and processing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.h"
#include "xcoder_fixture.h"

using kxtest::TestHeap;
using kxtest::TestLog;
using xctest::Rig;
using xctest::Utf16;

namespace {

// Collects one synthesis over all its passes. Text and sync values are concatenated, so a chunked
// run must equal a whole one; `error` is that of the last Process call.
struct Output {
  std::string text;
  std::vector<TAMR_U32> sync;
  TAMR_ERROR error = 0;
  std::vector<TAMR_U32> results;  // one per Process call while input flows
};

// Feeds `input` cut at the given byte offsets, one Process after each
// piece, then ends the input and runs Process until the writers close.
Output Transcode(Rig &rig, const std::string &input, const std::vector<size_t> &cuts) {
  // Expects an active transcoder and leaves the synthesis open, so the caller still has to end it.
  // Draining both readers after each pass keeps text and sync in step.
  Output out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  // The input's size closes the last piece. Empty input therefore still gives one pass, fed with
  // zero bytes, before the end of input.
  ends.push_back(input.size());
  TAMR_U32 r = 0;
  for (size_t end : ends) {
    // Skips a cut that lies before the bytes already fed. With cuts {9} on four bytes, substr
    // clamps the first piece to all four, `from` becomes 9 and the closing end 4 is skipped.
    if (end < from) continue;
    EXPECT_EQ(rig.Feed(input.substr(from, end - from)), 0u);
    from = end;
    out.error = rig.XcProcess(&r);
    out.results.push_back(r);
    out.text += rig.TakeText();
    const auto s = rig.TakeSync();
    out.sync.insert(out.sync.end(), s.begin(), s.end());
    // Stops before EndInput, so the output keeps what was read up to and including the failing
    // pass.
    if (out.error != 0) return out;
  }
  EXPECT_EQ(rig.EndInput(), 0u);
  // Runs up to three passes without looking for the end of stream. Those after the last output
  // must still report full, and since their text is appended too, anything written twice breaks
  // the caller's comparison.
  for (int i = 0; i < 3 && out.error == 0; ++i) {
    out.error = rig.XcProcess(&r);
    EXPECT_EQ(r, KX_RESULTS_FULL);
    out.text += rig.TakeText();
    const auto s = rig.TakeSync();
    out.sync.insert(out.sync.end(), s.begin(), s.end());
  }
  return out;
}

class XcoderTest : public ::testing::Test {
 protected:
  // The resources have to be open before the transcoder object is. A fatal failure here makes
  // gtest skip the test body.
  void SetUp() override {
    ASSERT_EQ(rig_.Open(), 0u);
    ASSERT_EQ(rig_.OpenXcoder(), 0u);
  }
  // Sets the parameter before Start, because the character set is chosen at ProcessStart. A null
  // sync reader is the sign that the transcoder stayed out of the pipeline. A failed ASSERT here
  // leaves only this helper, not the calling test.
  void Active(const char *mime = "text/plain;charset=utf-16") {
    ASSERT_EQ(rig_.Param("inputmimetype", mime), 0u);
    ASSERT_EQ(rig_.Start("text/plain;charset=utf-16"), 0u);
    ASSERT_NE(rig_.SyncReader().pHandleData, nullptr) << "transcoder inactive";
  }

  // The heap and the log are declared before the rig that is given them, so they are built first
  // and destroyed last.
  TestHeap heap_;
  TestLog log_{4};
  Rig rig_{heap_, &log_};
};

// `sync` holds one value per UTF-8 byte: the byte offset in the UTF-16 input of the character it
// came from. For x, a surrogate pair and y, the offsets are 0, 2 and 6; the pair becomes four
// bytes, giving 0, 2, 2, 2, 2, 6.
struct Case {
  const char *name;
  std::u16string input;
  std::string text;
  std::vector<TAMR_U32> sync;
};

const std::vector<Case> &Cases() {
  static const std::vector<Case> cases = {
      {"ascii", u"Ab", "Ab", {0, 2}},
      {"accented", u"\u00e9", "\xC3\xA9", {0, 0}},
      {"mixed BMP", u"a\u00e9\u20ac", "a\xC3\xA9\xE2\x82\xAC", {0, 2, 2, 4, 4, 4}},
      {"non-BMP", u"x\U0001F600y", "x\xF0\x9F\x98\x80y", {0, 2, 2, 2, 2, 6}},
      {"two pairs", u"\U00010348\U0001F600", "\xF0\x90\x8D\x88\xF0\x9F\x98\x80", {0, 0, 0, 0, 4, 4, 4, 4}},
      // A little-endian byte-order mark is an ordinary character.
      {"LE mark",
       u"\uFEFFa",
       "\xEF\xBB\xBF"
       "a",
       {0, 0, 0, 2}},
      {"lone low half", u"\xDC00z", "\xED\xB0\x80z", {0, 0, 0, 2}},
      {"empty", u"", "", {}},
  };
  return cases;
}

}  // namespace

TEST(XcoderInterface, VersionsSlotsAndObjectArguments) {
  const void *t = reinterpret_cast<const void *>(1);
  // `t` starts as a non-null junk pointer, so finding it null proves that a refused version clears
  // the output.
  EXPECT_EQ(tts_kx_xcoder_GetInterface(2, &t), 0x88102001u);
  EXPECT_EQ(t, nullptr);
  const void *t0 = nullptr;
  ASSERT_EQ(tts_kx_xcoder_GetInterface(0, &t0), 0u);
  ASSERT_EQ(tts_kx_xcoder_GetInterface(1, &t), 0u);
  EXPECT_EQ(t, t0);
  const auto *pm = static_cast<const IPipelineModule *>(t);
  EXPECT_EQ(pm->pfClassOpen, nullptr);
  EXPECT_EQ(pm->pfObjReopen, nullptr);
  EXPECT_EQ(pm->pfResourceLoad, nullptr);
  EXPECT_NE(pm->pfObjOpen, nullptr);
  EXPECT_NE(pm->pfProcess, nullptr);
  EXPECT_NE(pm->pfProcessEnd, nullptr);
  EXPECT_STREQ(tts_kx_XcoderModule.szName, "XCODER");
  EXPECT_STREQ(tts_kx_XcoderModule.szVersion, "5.0");
  EXPECT_EQ(tts_kx_XcoderModule.u16ModuleId, 129);

  TestHeap heap;
  Rig rig(heap);
  ASSERT_EQ(rig.Open(), 0u);
  // Preset to junk for the same reason: the failed open must reset the handle, not just leave it
  // alone.
  KX_HSAFE h{reinterpret_cast<void *>(1), 1};
  EXPECT_EQ(pm->pfObjOpen(KX_HSAFE{}, KX_HSAFE{}, &h), KX_XCODER_ERR_INVALID_ARG);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_EQ(pm->pfObjOpen(KX_HSAFE{}, rig.Res().Handle(), nullptr), KX_XCODER_ERR_INVALID_ARG);
  // Another component's handle, or none, is refused with the invalid-handle code.
  int junk = 0;
  TAMR_U32 result = 0;
  // The pointer and the number of a handle are both checked. A valid pointer with 854 or 853 is
  // refused, and so is 852 with a null pointer.
  EXPECT_EQ(pm->pfProcess(KX_HSAFE{&junk, 854}, KX_HSAFE{}, &result), KX_XCODER_ERR_INVALID_HANDLE);
  EXPECT_EQ(pm->pfProcessStart(KX_HSAFE{}, KX_HSAFE{}), KX_XCODER_ERR_INVALID_HANDLE);
  EXPECT_EQ(pm->pfProcessEnd(KX_HSAFE{&junk, 852 + 1}), KX_XCODER_ERR_INVALID_HANDLE);
  EXPECT_EQ(pm->pfObjClose(KX_HSAFE{nullptr, 852}), KX_XCODER_ERR_INVALID_HANDLE);
}

TEST_F(XcoderTest, ConvertsUtf16WithSyncValuesWholeAndInChunks) {
  for (const Case &c : Cases()) {
    const std::string in = Utf16(c.input);
    // Whole, every byte on its own, and pieces of three bytes.
    std::vector<std::vector<size_t>> plans = {{}, {}, {}};
    // Transcode adds the tail itself, so only inner cuts are listed. For eight bytes, plan 1 cuts
    // at 1 to 7 and plan 2 at 3 and 6, which gives pieces of 3, 3 and 2 bytes.
    for (size_t i = 1; i < in.size(); ++i) plans[1].push_back(i);
    for (size_t i = 3; i < in.size(); i += 3) plans[2].push_back(i);
    for (size_t k = 0; k < plans.size(); ++k) {
      SCOPED_TRACE(std::string(c.name) + " plan " + std::to_string(k));
      // Every plan is a synthesis of its own on the same object, so bytes held back by one plan
      // must not show up in the next.
      Active();
      const Output out = Transcode(rig_, in, plans[k]);
      EXPECT_EQ(out.error, 0u);
      EXPECT_EQ(out.text, c.text);
      EXPECT_EQ(out.sync, c.sync);
      // Later readers see both writers end.
      EXPECT_EQ(rig_.Eos(rig_.TextReader()), 1u);
      EXPECT_EQ(rig_.Eos(rig_.SyncReader()), 1u);
      for (TAMR_U32 r : out.results)
        EXPECT_TRUE(r == KX_RESULTS_FULL || r == KX_RESULTS_NONE_NEED_MORE_INPUT);
      EXPECT_EQ(rig_.EndSynthesis(), 0u);
    }
  }
  EXPECT_EQ(log_.CountPublic(KX_XCODER_MSG_CONVERSION_FAILED), 0u);
}

TEST_F(XcoderTest, ChunkCutInsideAUnitOrBetweenPairHalvesWaitsForTheRest) {
  // x D83D DE00 y (bytes 0-1, 2-3, 4-5, 6-7), cut inside x, inside the high
  // half, between the halves, inside the low half and inside y.
  const std::string in = Utf16(u"x\U0001F600y");
  const std::string whole = "x\xF0\x9F\x98\x80y";
  const std::vector<TAMR_U32> wholeSync = {0, 2, 2, 2, 2, 6};
  struct Pass {
    size_t cut;
    size_t firstBytes;  // UTF-8 bytes the first pass may write
    TAMR_U32 firstResult;
  };
  // The first pass may write only characters whose input is complete. Cut 5 has x and three of the
  // pair's four bytes, so 1 byte comes out; cut 7 has x, the whole pair and half of y, so 1 + 4 =
  // 5.
  const Pass passes[] = {
      {1, 0, KX_RESULTS_NONE_NEED_MORE_INPUT},
      {3, 1, KX_RESULTS_FULL},
      {4, 1, KX_RESULTS_FULL},
      {5, 1, KX_RESULTS_FULL},
      {7, 5, KX_RESULTS_FULL},
  };
  for (const Pass &p : passes) {
    SCOPED_TRACE(p.cut);
    Active();
    ASSERT_EQ(rig_.Feed(in.substr(0, p.cut)), 0u);
    TAMR_U32 r = 0;
    EXPECT_EQ(rig_.XcProcess(&r), 0u);
    EXPECT_EQ(r, p.firstResult);
    EXPECT_EQ(rig_.TakeText(), whole.substr(0, p.firstBytes));
    // Text and sync can be split at the same index because there is one sync value per text byte.
    EXPECT_EQ(rig_.TakeSync(),
              std::vector<TAMR_U32>(wholeSync.begin(), wholeSync.begin() + (long)p.firstBytes));
    // The tail alone is no character yet: need more input, nothing written.
    EXPECT_EQ(rig_.XcProcess(&r), 0u);
    EXPECT_EQ(r, KX_RESULTS_NONE_NEED_MORE_INPUT);
    EXPECT_EQ(rig_.TakeText(), "");
    ASSERT_EQ(rig_.Feed(in.substr(p.cut)), 0u);
    EXPECT_EQ(rig_.XcProcess(&r), 0u);
    EXPECT_EQ(r, KX_RESULTS_FULL);
    EXPECT_EQ(rig_.TakeText(), whole.substr(p.firstBytes));
    // Sync values count from the start of the input, not of the chunk: y still gets 6 when its
    // second byte arrives in the second feed.
    EXPECT_EQ(rig_.TakeSync(),
              std::vector<TAMR_U32>(wholeSync.begin() + (long)p.firstBytes, wholeSync.end()));
    EXPECT_EQ(rig_.EndSynthesis(), 0u);
  }
}

TEST_F(XcoderTest, InputThatEndsBadlyFailsThePassAndCommitsNothing) {
  struct Bad {
    const char *name;
    std::string input;
    TAMR_ERROR error;
    TAMR_U32 message;
  };
  // Both an odd byte count and a high half with nothing after it are reported as odd input,
  // although the latter has an even length of six bytes. A high half followed by an ordinary
  // character is an invalid character instead.
  const Bad bads[] = {
      {"odd length", Utf16(u"ab") + "c", KX_XCODER_ERR_ODD_INPUT, KX_XCODER_MSG_CONVERSION_FAILED},
      {"single byte", "c", KX_XCODER_ERR_ODD_INPUT, KX_XCODER_MSG_CONVERSION_FAILED},
      {"cut pair at the end", Utf16(u"ab\xD83D"), KX_XCODER_ERR_ODD_INPUT, KX_XCODER_MSG_CONVERSION_FAILED},
      {"high half without low", Utf16(u"a\xD83Dz"), KX_UTF8_ERR_INVALID_CHAR,
       KX_XCODER_MSG_CONVERSION_FAILED},
      {"big-endian mark", "\xFE\xFF" + Utf16(u"a"), KX_XCODER_ERR_NOT_SUPPORTED,
       KX_XCODER_MSG_CHARSET_NOT_SUPPORTED},
  };
  for (const Bad &b : bads) {
    SCOPED_TRACE(b.name);
    // Without this a message left by the previous case would satisfy FindPublic.
    log_.Clear();
    Active();
    ASSERT_EQ(rig_.Feed(b.input), 0u);
    ASSERT_EQ(rig_.EndInput(), 0u);
    TAMR_U32 r = 0;
    EXPECT_EQ(rig_.XcProcess(&r), b.error);
    // Even the good characters before the fault, such as "ab" in the odd-length case, must not
    // reach the readers.
    EXPECT_EQ(rig_.TakeText(), "");
    EXPECT_TRUE(rig_.TakeSync().empty());
    const TestLog::Public *p = log_.FindPublic(b.message);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->module, "XCODER");
    if (b.message == KX_XCODER_MSG_CONVERSION_FAILED) {
      EXPECT_EQ(p->Value("input"), "UTF-16");
      EXPECT_EQ(p->Value("output"), "UTF-8");
      EXPECT_TRUE(p->Has("wzError"));
    } else {
      EXPECT_EQ(p->Value("charsetIn"), "UTF-16BE");
      EXPECT_EQ(p->Value("charsetOut"), "UTF-8");
    }
    EXPECT_EQ(rig_.EndSynthesis(), 0u);
  }
  // The converter refused UTF-16BE; the next synthesis opens it again.
  Active();
  const Output out = Transcode(rig_, Utf16(u"ok"), {});
  EXPECT_EQ(out.error, 0u);
  EXPECT_EQ(out.text, "ok");
}

TEST_F(XcoderTest, InputTypeDecidesWhetherTheComponentWorks) {
  struct Choice {
    const char *mime;    // "inputmimetype", null: not set
    const char *native;  // "nativetypeofchar", null: not set
    const char *stream;  // content type of the input stream
    bool active;
    bool unsupported;  // 15004 at ProcessStart
  };
  // The charset is matched without regard to case and ends at the next semicolon. With no charset
  // in the type, or no type set, "nativetypeofchar" decides. A charset that is named but empty
  // counts as unsupported, while a bare "text/plain;" merely leaves the component inactive.
  const Choice choices[] = {
      {"text/plain;charset=utf-16", nullptr, "text/plain;charset=utf-16", true, false},
      {"text/plain;charset=UTF-16;x=1", nullptr, "text/plain;charset=utf-16;x=1", true, false},
      {"text/plain;charset=utf-8", nullptr, "text/plain;charset=utf-8", false, false},
      {"application/synthesis+ssml", nullptr, "application/synthesis+ssml", false, false},
      {"text/plain;", nullptr, "text/plain;", false, false},
      {"text/plain;charset=ISO-8859-1", nullptr, "text/plain;charset=iso-8859-1", false, true},
      {"text/plain;charset=", nullptr, "text/plain;charset=", false, true},
      {nullptr, "UTF-16", "text/plain;charset=UTF-16", true, false},
      {"", nullptr, "text/plain;charset=utf-8", false, false},
      {"text/plain", "utf-16", "text/plain", true, false},
      {"text/plain", nullptr, "text/plain", false, false},
  };
  for (const Choice &c : choices) {
    SCOPED_TRACE(c.mime != nullptr ? c.mime : "(none)");
    log_.Clear();
    KxParamc *pc = rig_.Res().Paramc();
    // Both parameters outlive a synthesis, so a row that leaves one unset would otherwise inherit
    // it from the row before.
    tts_kx_paramc_ParamRemove(pc, "inputmimetype");
    tts_kx_paramc_ParamRemove(pc, "nativetypeofchar");
    if (c.mime != nullptr) {
      ASSERT_EQ(rig_.Param("inputmimetype", c.mime), 0u);
    }
    if (c.native != nullptr) {
      ASSERT_EQ(rig_.Param("nativetypeofchar", c.native), 0u);
    }
    // Start succeeds on every row: an unsupported charset is only logged and leaves the component
    // inactive, and Process then reports full without an error.
    ASSERT_EQ(rig_.Start(c.stream), 0u);
    EXPECT_EQ(rig_.SyncReader().pHandleData != nullptr, c.active);
    EXPECT_EQ(log_.FindPublic(KX_XCODER_MSG_CHARSET_NOT_SUPPORTED) != nullptr, c.unsupported);
    ASSERT_EQ(rig_.Feed(Utf16(u"hi")), 0u);
    ASSERT_EQ(rig_.EndInput(), 0u);
    TAMR_U32 r = 0;
    EXPECT_EQ(rig_.XcProcess(&r), 0u);
    EXPECT_EQ(r, KX_RESULTS_FULL);
    if (c.active) {
      EXPECT_EQ(rig_.TakeText(), "hi");
    } else if (std::string(c.stream) == KX_CONTENT_TYPE_UTF8_TEXT) {
      // Later components read the input stream itself.
      EXPECT_EQ(rig_.TakeText(), Utf16(u"hi"));
    }
    EXPECT_EQ(rig_.EndSynthesis(), 0u);
  }
}

TEST_F(XcoderTest, TheObjectServesOneSynthesisAfterAnother) {
  for (int i = 0; i < 3; ++i) {
    Active();
    // The cut after one byte makes each round hold back half a unit, so leftover state from one
    // synthesis would spoil the next.
    const Output out = Transcode(rig_, Utf16(u"\u00e9t\u00e9"), {1});
    EXPECT_EQ(out.error, 0u);
    EXPECT_EQ(out.text, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(rig_.EndSynthesis(), 0u);
  }
  // After its writers closed, further calls return at once with full.
  Active();
  Transcode(rig_, Utf16(u"a"), {});
  TAMR_U32 r = 0;
  EXPECT_EQ(rig_.XcProcess(&r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  EXPECT_EQ(rig_.EndSynthesis(), 0u);
  EXPECT_EQ(log_.CountPublic(KX_XCODER_MSG_CHARSET_NOT_SUPPORTED), 0u);
}

TEST(XcoderAlignment, MisalignedInputIsConvertedThroughTheSlowPath) {
  // A reader that took one byte first makes the transcoder start at the
  // odd offset 1: its units are not 16-bit aligned and its sync values are
  // offset by 1. A pair straddles the 128-unit step of the slow path.
  std::u16string text(127, u'a');
  // The 127 letters fill units 0 to 126, so the high half is unit 127, the last of the first 128,
  // and the low half is unit 128.
  text += u"\U0001F600";
  text += std::u16string(200, u'\u00e9');
  TestHeap heap;
  Rig rig(heap);
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.Param("inputmimetype", "text/plain;charset=utf-16"), 0u);
  ASSERT_EQ(rig.OpenXcoder(), 0u);
  const ISynthStream *ss = rig.Ss();
  KX_HSAFE set{}, in{}, early{};
  ASSERT_EQ(ss->ObjOpen(KX_HSAFE{}, rig.Res().Handle(), &set), 0u);
  ASSERT_EQ(ss->StreamOpen(set, 192, "text/plain;charset=utf-16", nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL, &in),
            0u);
  // The one-byte prefix puts unit i at byte offset 1 + 2 * i.
  const std::string bytes = "X" + Utf16(text);
  ASSERT_EQ(ss->Write(in, bytes.data(), (TAMR_U32)bytes.size()), 0u);
  ASSERT_EQ(ss->StreamClose(in), 0u);
  ASSERT_EQ(ss->SetPipelinePos(set, 1), 0u);
  ASSERT_EQ(ss->StreamOpen(set, 7, "text/plain;charset=utf-16", nullptr, KX_SYNTHSTREAM_READ, &early), 0u);
  char one = 0;
  TAMR_U32 got = 0;
  ASSERT_EQ(ss->Read(early, &one, 1, &got), 0u);
  // Has to follow the one-byte read above, which is what moves the starting point to offset 1.
  ASSERT_EQ(rig.Xc()->pfProcessStart(rig.XcObj(), set), 0u);
  KX_HSAFE tr{}, sr{};
  ASSERT_EQ(ss->SetPipelinePos(set, 2), 0u);
  ASSERT_EQ(ss->StreamOpen(set, 7, KX_CONTENT_TYPE_UTF8_TEXT, nullptr, KX_SYNTHSTREAM_READ, &tr), 0u);
  ASSERT_EQ(ss->StreamOpen(set, 7, KX_CONTENT_TYPE_XCODER_SYNC, nullptr, KX_SYNTHSTREAM_READ, &sr), 0u);
  TAMR_U32 r = 0;
  ASSERT_EQ(rig.Xc()->pfProcess(rig.XcObj(), KX_HSAFE{}, &r), 0u);

  std::string expText(127, 'a');
  expText += "\xF0\x9F\x98\x80";
  for (int i = 0; i < 200; ++i) expText += "\xC3\xA9";
  // The pair is unit 127, at offset 1 + 254 = 255, repeated for its four bytes. It takes two
  // units, so the first accented letter is unit 129, at offset 259, with two equal values for its
  // two bytes.
  std::vector<TAMR_U32> expSync;
  for (TAMR_U32 i = 0; i < 127; ++i) expSync.push_back(1 + 2 * i);
  for (int k = 0; k < 4; ++k) expSync.push_back(1 + 2 * 127);
  for (TAMR_U32 i = 0; i < 200; ++i) {
    expSync.push_back(1 + 2 * (129 + i));
    expSync.push_back(1 + 2 * (129 + i));
  }
  void *p = nullptr;
  TAMR_U32 n = 0;
  ASSERT_EQ(ss->ReadDirectStart(tr, &p, &n), 0u);
  EXPECT_EQ(std::string(static_cast<char *>(p), n), expText);
  ASSERT_EQ(ss->ReadDirectStart(sr, &p, &n), 0u);
  // `n` counts bytes and each sync value takes four. The 127 + 4 + 400 = 531 text bytes call for
  // 531 values.
  std::vector<TAMR_U32> sync(n / 4);
  std::memcpy(sync.data(), p, n);
  EXPECT_EQ(sync, expSync);
  for (KX_HSAFE h : {early, tr, sr}) EXPECT_EQ(ss->StreamClose(h), 0u);
  EXPECT_EQ(rig.Xc()->pfProcessEnd(rig.XcObj()), 0u);
  EXPECT_EQ(ss->ObjClose(set), 0u);
}

TEST_F(XcoderTest, LongInputIsConvertedInBoundedPassesReportedPartial) {
  Active();
  // More than one pass can take; the cut must not split the pair at it.
  std::u16string text((1u << 19) - 1, u'b');
  text += u"\U0001F600";
  text += u"tail";
  const std::string in = Utf16(text);
  ASSERT_EQ(rig_.Feed(in), 0u);
  ASSERT_EQ(rig_.EndInput(), 0u);
  TAMR_U32 r = 0;
  std::string outText;
  std::vector<TAMR_U32> outSync;
  std::vector<TAMR_U32> results;
  // The first pass is partial and the second finishes the input. The last two must add nothing,
  // which the exact size check below confirms.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(rig_.XcProcess(&r), 0u);
    results.push_back(r);
    outText += rig_.TakeText();
    const auto s = rig_.TakeSync();
    outSync.insert(outSync.end(), s.begin(), s.end());
  }
  EXPECT_EQ(results,
            (std::vector<TAMR_U32>{KX_RESULTS_PARTIAL, KX_RESULTS_FULL, KX_RESULTS_FULL, KX_RESULTS_FULL}));
  ASSERT_EQ(outText.size(), (1u << 19) - 1 + 4 + 4);
  EXPECT_EQ(outText.substr((1u << 19) - 1), "\xF0\x9F\x98\x80tail");
  ASSERT_EQ(outSync.size(), outText.size());
  const size_t pair = (1u << 19) - 1;
  EXPECT_EQ(outSync[pair - 1], 2 * (pair - 1));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(outSync[pair + k], 2 * pair);
  // The last letter is three units after the "t" that follows the two-unit pair: unit 524292, at
  // byte offset 1048584.
  EXPECT_EQ(outSync.back(), 2 * (pair + 2 + 3));
  EXPECT_EQ(rig_.Eos(rig_.TextReader()), 1u);
}

TEST(XcoderRegistry, WithoutTheStreamSetObjectTheComponentRefusesToRun) {
  TestHeap heap;
  TestLog log;
  Rig rig(heap, &log);
  // Opens the rig without the stream set object. The missing object is logged when the transcoder
  // opens, but it becomes an error only at a Start that needs conversion.
  ASSERT_EQ(rig.Open(false), 0u);
  ASSERT_EQ(rig.OpenXcoder(), 0u);  // handed out all the same
  EXPECT_NE(log.FindPublic(KX_XCODER_MSG_NO_SYNTHSTREAM), nullptr);
  ASSERT_EQ(rig.Param("inputmimetype", "text/plain;charset=utf-16"), 0u);
  EXPECT_EQ(rig.Start(), KX_XCODER_ERR_INVALID_ARG);
  EXPECT_EQ(rig.Finish(), 0u);
  // A synthesis that needs no conversion does not need the streams.
  ASSERT_EQ(rig.OpenXcoder(), 0u);
  ASSERT_EQ(rig.Param("inputmimetype", "text/plain;charset=utf-8"), 0u);
  EXPECT_EQ(rig.Start("text/plain;charset=utf-8"), 0u);
}

TEST_F(XcoderTest, ConverterCoreRefusesTheWrongMode) {
  auto *obj = static_cast<KxXcoder *>(rig_.XcObj().pHandleData);
  char out[8];
  // Preset to 9 so that the zeros below prove the refused call wrote both counts.
  TAMR_U32 used = 9, made = 9;
  // Fresh object: no converter opened yet.
  EXPECT_EQ(tts_kx_p_xcoder_Convert(obj, "a\0", 2, &used, out, sizeof out, &made, nullptr),
            KX_XCODER_ERR_WRONG_MODE);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(tts_kx_p_xcoder_ResetXCoder(obj), 0u);
  // Output too small is the UTF-8 module's code and message 15015.
  Active();
  const std::string in = Utf16(u"\u20ac\u20ac");
  EXPECT_EQ(tts_kx_p_xcoder_Convert(obj, in.data(), 4, &used, out, 4, &made, nullptr),
            KX_UTF8_ERR_BUFFER_TOO_SMALL);
  // Each euro sign takes two bytes in and three out. The first fits the four-byte buffer and the
  // second does not, so the counts cover exactly the one converted character.
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(made, 3u);
  EXPECT_NE(log_.FindPublic(KX_XCODER_MSG_OUTPUT_TOO_SMALL), nullptr);
}

namespace {

// A whole synthesis under failing allocations: object, ProcessStart, three
// chunks with a cut pair, end of input, ProcessEnd, close.
TAMR_ERROR RunXcoder(TestHeap &heap) {
  // Errors are returned, not asserted, since a failing allocation is an expected outcome here.
  // Each step runs only while no earlier one has failed.
  Rig rig(heap);
  TAMR_ERROR e = rig.Open();
  if (e == 0) e = rig.Param("inputmimetype", "text/plain;charset=utf-16");
  if (e == 0) e = rig.OpenXcoder();
  if (e == 0) e = rig.Start();
  // h é D83D DE00 !: the pieces end inside a unit and between the halves.
  const std::string in = Utf16(u"h\u00e9\U0001F600!");
  TAMR_U32 r = 0;
  // Bytes 0 to 4 end inside the high half, byte 5 completes it, and the rest starts with the low
  // half. The converter thus has to carry over first a partial unit and then a lone high half.
  for (const std::string &piece : {in.substr(0, 5), in.substr(5, 1), in.substr(6)}) {
    if (e == 0) e = rig.Feed(piece);
    if (e == 0) e = rig.XcProcess(&r);
    if (e == 0) {
      rig.TakeText();
      rig.TakeSync();
    }
  }
  if (e == 0) e = rig.EndInput();
  if (e == 0) e = rig.XcProcess(&r);
  // Runs on every path, so whatever was opened before a failure is still closed. The first error
  // wins over one from closing.
  const TAMR_ERROR fe = rig.Finish();
  return e != 0 ? e : fe;
}

}  // namespace

TEST(XcoderFaults, OpenAndProcessingSurviveEveryFailedAllocation) {
  const long runs = kxtest::FaultSweep(RunXcoder);
  // The lower bound makes the test fail if the sweep stops after only a few runs.
  EXPECT_GT(runs, 10);
}
