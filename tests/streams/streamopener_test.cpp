// Stream opener: registering streams, opening and closing them in one call
// against a stream set, optional inputs, the 20-entry table and the audio
// content type.
#include "streams/streamopener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

using kxtest::TestHeap;
using kxtest::TestLog;
using kxtest::TestResource;

namespace {

// Tests the opener against the real stream interface, with a stream set opened afresh for each
// fixture test. A test initialises the opener, registers content types with the handle slots to
// fill, sets the pipeline position, opens them all in one call and closes them in another. The
// opener writes through the registered slot pointers, so the slots must outlive it. Readers find
// writers at earlier positions, so the position set before an open decides what can be connected.
constexpr const char *kText = "text/plain;charset=utf-8";
constexpr const char *kDepes = "text/plain;charset=depes";
constexpr const char *kAudio = "audio/L16;rate=22050";
const ModInfo kModule = {"FE_TEST", "1.0", 151};

const ISynthStream *Table() {
  const ISynthStream *t = nullptr;
  EXPECT_EQ(tts_kx_synthstream_GetInterface(1, &t), 0u);
  return t;
}

class StreamOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The set is opened on the resource handle, so the resource with its log has to be open first.
    ASSERT_EQ(res_.OpenAll(&log_), 0u);
    ss_ = Table();
    ASSERT_EQ(ss_->ObjOpen(KX_HSAFE{}, res_.Handle(), &set_), 0u);
  }
  void TearDown() override { EXPECT_EQ(ss_->ObjClose(set_), 0u); }

  // A writer of `ct` at position `pos` that keeps its data, as the engine
  // writes the input text.
  void Upstream(TAMR_U16 pos, const char *ct, const std::string &data, bool close = true) {
    KX_HSAFE w{};
    // This moves the position of the shared set, so a test has to set its own position again
    // before opening its streams.
    ASSERT_EQ(ss_->SetPipelinePos(set_, pos), 0u);
    // The writer may be closed before a reader is opened, so the data has to be kept for readers
    // that come later.
    ASSERT_EQ(ss_->StreamOpen(set_, 192, ct, nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL, &w), 0u);
    if (!data.empty()) {
      ASSERT_EQ(ss_->Write(w, data.data(), (TAMR_U32)data.size()), 0u);
    }
    if (close) {
      ASSERT_EQ(ss_->StreamClose(w), 0u);
    }
  }
  // Takes what is available in one read and copies it out before ReadDirectEnd consumes it. The
  // end-of-stream flag is asked for after that, when nothing is left in front of it.
  std::string Drain(KX_HSAFE r, TAMR_U32 *eos = nullptr) {
    void *p = nullptr;
    TAMR_U32 n = 0;
    EXPECT_EQ(ss_->ReadDirectStart(r, &p, &n), 0u);
    std::string out(static_cast<const char *>(p), n);
    EXPECT_EQ(ss_->ReadDirectEnd(r, n), 0u);
    if (eos != nullptr) {
      TAMR_U32 rem = 0;
      EXPECT_EQ(ss_->GetRemaining(r, &rem, eos), 0u);
    }
    return out;
  }
  // Also used in the middle of a test to start over with an empty table. Close the open streams
  // first, since the table is what CloseStreams works from.
  void Init() { tts_kx_synstrmaux_InitStreamOpener(&op_, res_.Log(), &kModule); }

  TestHeap heap_;
  TestLog log_{4};
  TestResource res_{heap_};
  const ISynthStream *ss_ = nullptr;
  KX_HSAFE set_{};
  SynStrmOpener op_{};
};

// Both fields must be zero; a slot with a cleared pointer but a leftover check word does not count
// as empty.
bool IsNull(const KX_HSAFE &h) { return h.pHandleData == nullptr && h.u32Check == 0; }

}  // namespace

TEST_F(StreamOpenerTest, OpensEveryRegisteredStreamInOneCallAndClosesOutputsFirst) {
  Upstream(0, kText, "hello");
  Init();
  // The slots start with junk values so that the checks after registration can tell clearing from
  // never having been set.
  KX_HSAFE in{reinterpret_cast<void *>(1), 5}, markers{reinterpret_cast<void *>(1), 5}, audio{};
  tts_kx_synstrmaux_RegisterInStream(&op_, kText, 0, &in);
  tts_kx_synstrmaux_RegisterOutStream(&op_, KX_CONTENT_TYPE_MARKERS, &markers);
  // The return value is the number of registrations so far. The 1 asks for an optional stream,
  // which is ignored for an output.
  EXPECT_EQ(tts_kx_synstrmaux_RegisterStream(&op_, kAudio, KX_SYNSTRMAUX_OUT, nullptr, 1, &audio), 3);
  // Registration clears the slots.
  EXPECT_TRUE(IsNull(in));
  EXPECT_TRUE(IsNull(markers));
  EXPECT_EQ(op_.entries[2].optional, 0u);  // outputs are never optional

  ASSERT_EQ(ss_->SetPipelinePos(set_, 1), 0u);
  ASSERT_EQ(tts_kx_synstrmaux_OpenStreams(&op_, ss_, set_), 0u);
  EXPECT_EQ(in.u32Check, KX_SYNTHSTREAM_STREAM_CHECK);
  EXPECT_EQ(markers.u32Check, KX_SYNTHSTREAM_STREAM_CHECK);
  EXPECT_EQ(audio.u32Check, KX_SYNTHSTREAM_STREAM_CHECK);
  // The marker output got the marker element interface.
  EXPECT_EQ(op_.entries[1].elem, &IElemMarkerT);
  EXPECT_EQ(op_.entries[2].elem, nullptr);
  EXPECT_EQ(Drain(in), "hello");

  // Readers downstream see the component's writers, which own copies of
  // the markers' strings.
  ASSERT_EQ(ss_->SetPipelinePos(set_, 2), 0u);
  KX_HSAFE rm{}, ra{};
  ASSERT_EQ(ss_->StreamOpen(set_, 2, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &rm), 0u);
  // Content types are matched without regard to case: this finds the writer registered as
  // audio/L16;rate=22050.
  ASSERT_EQ(ss_->StreamOpen(set_, 2, "AUDIO/l16;RATE=22050", nullptr, KX_SYNTHSTREAM_READ, &ra), 0u);
  char name[] = "mark";
  MarkerT m{};
  m.type = 29;
  m.arg.str = name;
  ASSERT_EQ(ss_->Write(markers, &m, sizeof m), 0u);
  ASSERT_EQ(ss_->Write(audio, "\x01\x02", 2), 0u);
  // Changed after the write: if the stream had stored just the pointer, the reader would see
  // "Xark".
  name[0] = 'X';

  // Closing the outputs alone lets the readers downstream reach their end of stream while the
  // component still holds its input.
  EXPECT_EQ(tts_kx_synstrmaux_CloseOutStreamsOnly(&op_, ss_), 0u);
  EXPECT_TRUE(IsNull(markers));
  EXPECT_TRUE(IsNull(audio));
  EXPECT_FALSE(IsNull(in));
  TAMR_U32 eos = 0;
  const std::string got = Drain(rm, &eos);
  ASSERT_EQ(got.size(), sizeof(MarkerT));
  MarkerT back;
  // The bytes are copied into a real MarkerT because the string's buffer need not be aligned for
  // one. The text it points to belongs to the stream, so it is compared before the reader is
  // closed.
  std::memcpy(&back, got.data(), sizeof back);
  EXPECT_STREQ(back.arg.str, "mark");
  EXPECT_EQ(eos, 1u);
  EXPECT_EQ(Drain(ra, &eos), std::string("\x01\x02", 2));
  EXPECT_EQ(eos, 1u);

  EXPECT_EQ(tts_kx_synstrmaux_CloseStreams(&op_, ss_), 0u);
  EXPECT_TRUE(IsNull(in));
  // Closing again finds empty slots.
  EXPECT_EQ(tts_kx_synstrmaux_CloseStreams(&op_, ss_), 0u);
  EXPECT_EQ(ss_->StreamClose(rm), 0u);
  EXPECT_EQ(ss_->StreamClose(ra), 0u);
}

TEST_F(StreamOpenerTest, OptionalInputMayBeAbsentMandatoryOneStopsTheOpen) {
  Upstream(0, kText, "x");
  Init();
  KX_HSAFE opt{}, text{}, out{}, missing{}, after{};
  tts_kx_synstrmaux_RegisterInStream(&op_, kDepes, 1, &opt);
  tts_kx_synstrmaux_RegisterInStream(&op_, kText, 0, &text);
  tts_kx_synstrmaux_RegisterOutStream(&op_, kAudio, &out);
  ASSERT_EQ(ss_->SetPipelinePos(set_, 1), 0u);
  EXPECT_EQ(tts_kx_synstrmaux_OpenStreams(&op_, ss_, set_), 0u);
  EXPECT_TRUE(IsNull(opt));
  EXPECT_FALSE(IsNull(text));
  EXPECT_TRUE(log_.HasText("Cannot open input stream of type text/plain;charset=depes"));
  // A missing optional input leaves a text line in the log but no public message, and the open
  // goes on to the next entries.
  EXPECT_EQ(log_.FindPublic(KX_SYNSTRMAUX_MSG_INPUT_NOT_OPENED), nullptr);
  EXPECT_EQ(tts_kx_synstrmaux_CloseStreams(&op_, ss_), 0u);

  // A mandatory input that has no writer: 65000 under the component's
  // record, the entries after it stay unopened.
  Init();
  tts_kx_synstrmaux_RegisterInStream(&op_, kText, 0, &text);
  tts_kx_synstrmaux_RegisterInStream(&op_, kDepes, 0, &missing);
  tts_kx_synstrmaux_RegisterOutStream(&op_, "text/x-after", &after);
  EXPECT_EQ(tts_kx_synstrmaux_OpenStreams(&op_, ss_, set_), KX_SYNTHSTREAM_ERR_NO_WRITER);
  const TestLog::Public *p = log_.FindPublic(KX_SYNSTRMAUX_MSG_INPUT_NOT_OPENED);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->module, "FE_TEST");
  EXPECT_EQ(p->Value("contentType"), kDepes);
  // A failed open does not undo the earlier ones: text stays open, and the caller has to call
  // CloseStreams, which passes over the empty slots.
  EXPECT_FALSE(IsNull(text));
  EXPECT_TRUE(IsNull(missing));
  EXPECT_TRUE(IsNull(after));
  EXPECT_EQ(tts_kx_synstrmaux_CloseStreams(&op_, ss_), 0u);
}

TEST_F(StreamOpenerTest, SecondWriterAtThePositionFailsWith65001) {
  Init();
  KX_HSAFE a{}, b{};
  tts_kx_synstrmaux_RegisterOutStream(&op_, kAudio, &a);
  tts_kx_synstrmaux_RegisterOutStream(&op_, kAudio, &b);
  ASSERT_EQ(ss_->SetPipelinePos(set_, 3), 0u);
  EXPECT_EQ(tts_kx_synstrmaux_OpenStreams(&op_, ss_, set_), KX_SYNTHSTREAM_ERR_ALREADY_PRESENT);
  const TestLog::Public *p = log_.FindPublic(KX_SYNSTRMAUX_MSG_OUTPUT_NOT_OPENED);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value("contentType"), kAudio);
  // The first writer stays open after the second is refused, so the close below still has work to
  // do.
  EXPECT_FALSE(IsNull(a));
  EXPECT_TRUE(IsNull(b));
  EXPECT_EQ(tts_kx_synstrmaux_CloseStreams(&op_, ss_), 0u);
}

TEST_F(StreamOpenerTest, TwentyEntriesAreStoredTheRestOnlyCounted) {
  Init();
  // An empty opener opens nothing.
  EXPECT_EQ(tts_kx_synstrmaux_OpenStreams(&op_, ss_, set_), 0u);
  // The strings live outside the loop, so the pointers from c_str() stay valid through the later
  // open and close calls.
  std::string types[21];
  KX_HSAFE slots[21]{};
  for (int i = 0; i < 21; ++i) {
    types[i] = "text/x-out" + std::to_string(i);
    tts_kx_synstrmaux_RegisterOutStream(&op_, types[i].c_str(), &slots[i]);
  }
  // The count runs past the table of 20, so a loop over the entries must not use it as its bound
  // unchecked.
  EXPECT_EQ(op_.count, 21);
  ASSERT_EQ(ss_->SetPipelinePos(set_, 1), 0u);
  EXPECT_EQ(tts_kx_synstrmaux_OpenStreams(&op_, ss_, set_), 0u);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(IsNull(slots[i])) << i;
  EXPECT_TRUE(IsNull(slots[20]));
  // The 21st type was never opened: a reader finds no writer.
  ASSERT_EQ(ss_->SetPipelinePos(set_, 2), 0u);
  KX_HSAFE r{};
  EXPECT_EQ(ss_->StreamOpen(set_, 2, types[20].c_str(), nullptr, KX_SYNTHSTREAM_READ, &r),
            KX_SYNTHSTREAM_ERR_NO_WRITER);
  // A handle put into the 21st slot by hand is not the opener's to close.
  ASSERT_EQ(ss_->SetPipelinePos(set_, 1), 0u);
  ASSERT_EQ(ss_->StreamOpen(set_, 2, types[20].c_str(), nullptr, KX_SYNTHSTREAM_WRITE, &slots[20]), 0u);
  EXPECT_EQ(tts_kx_synstrmaux_CloseStreams(&op_, ss_), 0u);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(IsNull(slots[i])) << i;
  EXPECT_FALSE(IsNull(slots[20]));
  EXPECT_EQ(ss_->StreamClose(slots[20]), 0u);
}

TEST_F(StreamOpenerTest, CloseGoesOnPastAFailureAndReportsTheFirst) {
  Init();
  KX_HSAFE a{}, b{}, c{};
  tts_kx_synstrmaux_RegisterOutStream(&op_, kAudio, &a);
  tts_kx_synstrmaux_RegisterOutStream(&op_, kText, &b);
  tts_kx_synstrmaux_RegisterOutStream(&op_, kDepes, &c);
  ASSERT_EQ(ss_->SetPipelinePos(set_, 1), 0u);
  ASSERT_EQ(tts_kx_synstrmaux_OpenStreams(&op_, ss_, set_), 0u);
  // Keeps the true handle, as the slot is about to be overwritten and the stream could not be
  // closed otherwise.
  KX_HSAFE realB = b;
  int junk = 0;
  b = KX_HSAFE{&junk, 99};  // not a stream handle
  const TAMR_ERROR e = tts_kx_synstrmaux_CloseStreams(&op_, ss_);
  EXPECT_NE(e, 0u);
  EXPECT_TRUE(log_.HasText("Cannot close output stream of type text/plain;charset=utf-8"));
  // The bad handle is in the middle, so whichever end the closes start from, one good stream comes
  // after the failure. The failing slot is cleared as well.
  EXPECT_TRUE(IsNull(a));
  EXPECT_TRUE(IsNull(b));
  EXPECT_TRUE(IsNull(c));
  EXPECT_EQ(ss_->StreamClose(realB), 0u);
}

TEST(StreamOpenerAudioType, PrefixAndRateCutToTheBuffer) {
  struct Case {
    const char *prefix;
    TAMR_U32 rate, size;
    const char *text;
    TAMR_U32 length;
  };
  // The result is the full length without the terminator, even when the text was cut: 15
  // characters of prefix plus 5 digits is 20. The text fits only if the result is less than the
  // size, so 21 holds it all and 20 loses the last digit.
  const Case cases[] = {
      {"audio/L16;rate=", 22050, 48, "audio/L16;rate=22050", 20},
      {"audio/L16;rate=", 22050, 10, "audio/L16", 20},
      {"audio/L16;rate=", 22050, 20, "audio/L16;rate=2205", 20},  // 20 means it did not fit
      {"audio/L16;rate=", 22050, 21, "audio/L16;rate=22050", 20},
      {"audio/L16;rate=", 0, 48, "audio/L16;rate=0", 16},
      {"audio/L16;rate=", 4294967295u, 48, "audio/L16;rate=4294967295", 25},
      {"", 8000, 48, "8000", 4},
      {"audio/L16;rate=", 8000, 1, "", 19},
  };
  for (const Case &c : cases) {
    char buf[64];
    // The filler shows writes past the end: sizes go up to 48 in a buffer of 64, so buf[c.size] is
    // in range.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(tts_kx_synstrmaux_BuildAudioContentType(c.prefix, c.rate, buf, c.size), c.length) << c.size;
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(buf[c.size], '#');  // nothing past the buffer
  }
  char untouched = '#';
  // With size 0 not even a terminator is written, but the length is still returned.
  EXPECT_EQ(tts_kx_synstrmaux_BuildAudioContentType("audio/L16;rate=", 16000, &untouched, 0), 20u);
  EXPECT_EQ(untouched, '#');
}

TEST(StreamOpenerFaults, OpenAndCloseUnderFailingAllocations) {
  const long runs = kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    TestResource res(heap);
    TAMR_ERROR e = res.Open();
    if (e != 0) return e;
    const ISynthStream *ss = Table();
    KX_HSAFE set{}, w{};
    e = ss->ObjOpen(KX_HSAFE{}, res.Handle(), &set);
    if (e != 0) return e;
    e = ss->StreamOpen(set, 1, kText, nullptr, KX_SYNTHSTREAM_WRITE, &w);
    if (e == 0) e = ss->Write(w, "abc", 3);
    SynStrmOpener op{};
    KX_HSAFE in{}, m{}, a{};
    // The opener gets no log here, so its error paths also run without one.
    tts_kx_synstrmaux_InitStreamOpener(&op, nullptr, &kModule);
    // Registration runs even after an earlier error, because CloseStreams is called in any case
    // and needs an initialised opener with cleared slots.
    tts_kx_synstrmaux_RegisterInStream(&op, kText, 0, &in);
    tts_kx_synstrmaux_RegisterOutStream(&op, KX_CONTENT_TYPE_MARKERS, &m);
    tts_kx_synstrmaux_RegisterOutStream(&op, kAudio, &a);
    if (e == 0) e = ss->SetPipelinePos(set, 1);
    if (e == 0) e = tts_kx_synstrmaux_OpenStreams(&op, ss, set);
    MarkerT mk{};
    mk.type = 1;
    if (e == 0) e = ss->Write(m, &mk, sizeof mk);
    const TAMR_ERROR ce = tts_kx_synstrmaux_CloseStreams(&op, ss);
    if (w.pHandleData) ss->StreamClose(w);
    const TAMR_ERROR se = ss->ObjClose(set);
    // The first error wins, in the order open and write, stream close, set close, so a failure
    // during cleanup is not lost.
    return e != 0 ? e : ce != 0 ? ce : se;
  });
  // Makes sure that the sweep really repeated the sequence and did not stop after a few runs.
  EXPECT_GT(runs, 5);
}
