// The speak and save callbacks driven by the message sequence of a
// synthesis: buffers lent within the allocation, audio played or saved.
#include "outcallbacks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alsa_null.h"
#include "test_datastream.h"

namespace {

// Sends one message as the engine does and returns what the callback answered.
TAMR_ERROR Send(KX_CBOUTNOTIFY *callback, void *user, KX_MSG message, KX_OUTDATA *out = nullptr,
                TAMR_S32 value = 0) {
  KX_CALLBACKMSG msg = {message, value, out};
  return callback(KX_HINSTANCE{nullptr, 0}, user, &msg);
}

// Hands back `samples` samples in the buffer the last request lent.
void FillAndHandBack(KX_CBOUTNOTIFY *callback, void *user, KX_OUTDATA &out, size_t samples, TAMR_S32 value) {
  ASSERT_LE(samples * 2, out.cntPcmBufLen);
  auto *pcm = static_cast<int16_t *>(out.pOutPcmBuf);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(i);
  out.cntPcmBufLen = samples * 2;
  out.cntMrkListLen = 0;
  EXPECT_EQ(Send(callback, user, KX_MSG_OUTBUFDONE, &out, value), 0u);
}

TEST(SaveCallback, ThousandSamplesMakeA2044ByteFile) {
  kxtest::TempDir dir;
  ServiceConfig config;
  OutputBuffers buffers;
  ASSERT_TRUE(buffers.Allocate(static_cast<size_t>(config.pcm_buf_size)));
  SaveState state;
  state.config = &config;
  state.buffers = &buffers;
  state.userData.szOutFile = dir.Path() + "/out.wav";

  testing::internal::CaptureStdout();
  KX_OUTDATA out{};
  EXPECT_EQ(Send(CbSaveSpeech, &state, KX_MSG_BEGINPROCESS), 0u);
  for (size_t part : {600u, 400u}) {
    out = KX_OUTDATA{};
    Send(CbSaveSpeech, &state, KX_MSG_OUTBUFREQ, &out);
    EXPECT_EQ(out.pOutPcmBuf, buffers.Pcm());
    EXPECT_EQ(out.cntPcmBufLen, 31290u);  // every save request lends the full size
    EXPECT_EQ(out.cntMrkListLen, 81920u);
    EXPECT_EQ(static_cast<void *>(out.pMrkList), buffers.Marks());
    FillAndHandBack(CbSaveSpeech, &state, out, part, 1);
  }
  out = KX_OUTDATA{};
  Send(CbSaveSpeech, &state, KX_MSG_OUTBUFREQ, &out);
  FillAndHandBack(CbSaveSpeech, &state, out, 0, KX_OUTBUFDONE_FINAL);
  Send(CbSaveSpeech, &state, KX_MSG_PROCESS);  // not for this callback
  EXPECT_EQ(Send(CbSaveSpeech, &state, KX_MSG_ENDPROCESS), 0u);
  // The service moves the whole file into place once the synthesis succeeded.
  EXPECT_TRUE(audioFileFinish(state.userData, true));
  std::string printed = testing::internal::GetCapturedStdout();

  std::ifstream in(state.userData.szOutFile, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(b.size(), 2044u);
  EXPECT_EQ(b[4] | b[5] << 8, 2036);
  EXPECT_EQ(b[40] | b[41] << 8, 2000);
  EXPECT_EQ(b[44 + 2 * 601], 1);  // the second buffer starts again at sample 0, 1, ...
  EXPECT_EQ(printed.rfind("KX_MSG_BEGINPROCESS\nszOutFile: ", 0), 0u) << printed;
  EXPECT_NE(printed.find("KX_MSG_OUTBUFFREQ\n"), std::string::npos);
  EXPECT_EQ(printed.find("unkown"), std::string::npos);
}

TEST(SaveCallback, UnopenableFileStillRunsToTheEnd) {
  ServiceConfig config;
  OutputBuffers buffers;
  ASSERT_TRUE(buffers.Allocate(1000));
  SaveState state{&config, &buffers, {}};
  state.userData.szOutFile = "/nonexistent-folder/x.wav";
  testing::internal::CaptureStdout();
  Send(CbSaveSpeech, &state, KX_MSG_BEGINPROCESS);
  KX_OUTDATA out{};
  Send(CbSaveSpeech, &state, KX_MSG_OUTBUFREQ, &out);
  EXPECT_EQ(out.cntPcmBufLen, 1000u);  // cut to the allocation
  FillAndHandBack(CbSaveSpeech, &state, out, 100, 1);
  EXPECT_EQ(Send(CbSaveSpeech, &state, KX_MSG_ENDPROCESS), 0u);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Error opening output file.\nErrno: 2\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Writing data"), std::string::npos);
}

// Frames the device was given, counted on the way to the null device.
size_t g_framesPlayed = 0;
snd_pcm_sframes_t CountingWrite(snd_pcm_t *pcm, const void *buffer, snd_pcm_uframes_t frames) {
  snd_pcm_sframes_t n = snd_pcm_writei(pcm, buffer, frames);
  if (n > 0) g_framesPlayed += static_cast<size_t>(n);
  return n;
}
const PcmCalls kCounting = {
    CountingWrite, snd_pcm_prepare, snd_pcm_resume, snd_pcm_delay, [](unsigned us) { usleep(us); },
    snd_pcm_wait};
// A device that is always full and never frees room.
const PcmCalls kNeverDrains = {
    [](snd_pcm_t *, const void *, snd_pcm_uframes_t) -> snd_pcm_sframes_t { return -EAGAIN; },
    snd_pcm_prepare,
    snd_pcm_resume,
    snd_pcm_delay,
    [](unsigned) {},
    [](snd_pcm_t *, int) { return 0; }};

struct StopProbe {
  int checks = 0;
  int stopAfter = -1;  // the check that finds "stop"
  bool stopped = false;
};
bool ProbeStop(KX_HINSTANCE, void *context) {
  auto *probe = static_cast<StopProbe *>(context);
  if (++probe->checks == probe->stopAfter) probe->stopped = true;
  return probe->stopped;
}

class SpeakCallback : public AlsaNullDevice {
 protected:
  void SetUp() override {
    AlsaNullDevice::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(buffers_.Allocate(static_cast<size_t>(config_.pcm_buf_size)));
    state_.config = &config_;
    state_.buffers = &buffers_;
    state_.card = &card_;
    state_.stopCheck = ProbeStop;
    state_.stopContext = &probe_;
    state_.deviceFailed = [](KX_HINSTANCE, void *context) { ++*static_cast<int *>(context); };
    state_.deviceFailedContext = &deviceFailures_;
    g_framesPlayed = 0;
  }

  // Runs a synthesis of `buffers` full buffers as the engine would, ending
  // early (no further audio) once the stop probe has found a stop.
  std::vector<size_t> Speak(int fullBuffers) {
    std::vector<size_t> lent;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Send(CbStartSpeakout, &state_, KX_MSG_BEGINPROCESS);
    KX_OUTDATA out{};
    for (int i = 0; i < fullBuffers && !probe_.stopped; ++i) {
      out = KX_OUTDATA{};
      Send(CbStartSpeakout, &state_, KX_MSG_OUTBUFREQ, &out);
      lent.push_back(out.cntPcmBufLen);
      FillAndHandBack(CbStartSpeakout, &state_, out, out.cntPcmBufLen / 2, i == 0 ? 1 : 2);
      opened_ = opened_ || card_.IsOpen();
    }
    if (probe_.stopped) Send(CbStartSpeakout, &state_, KX_MSG_STOP);
    Send(CbStartSpeakout, &state_, KX_MSG_ENDPROCESS);
    err_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    return lent;
  }

  ServiceConfig config_;
  OutputBuffers buffers_;
  SoundCard card_{kCounting};
  SpeakState state_;
  StopProbe probe_;
  int deviceFailures_ = 0;
  bool opened_ = false;
  std::string out_, err_;
};

TEST_F(SpeakCallback, FirstBufferLargeThenSmall) {
  std::vector<size_t> lent = Speak(3);
  EXPECT_EQ(lent, (std::vector<size_t>{31290, 4096, 4096}));
  EXPECT_EQ(g_framesPlayed, (31290 + 4096 + 4096) / 2u);
  EXPECT_TRUE(opened_);
  EXPECT_FALSE(card_.IsOpen());
  EXPECT_EQ(probe_.checks, 4);  // at the start and before each buffer
  EXPECT_NE(out_.find("KX_MSG_BEGINPROCESS\n"), std::string::npos);
  EXPECT_NE(out_.find("KX_MSG_OUTBUFFREQ\nKX_MSG_OUTBUFDONE\n"), std::string::npos);
  EXPECT_NE(out_.find("KX_MSG_ENDPROCESS\n"), std::string::npos);
}

TEST_F(SpeakCallback, StopAfterTheFirstBufferPlaysOnlyThat) {
  probe_.stopAfter = 2;  // found before the first buffer is played
  std::vector<size_t> lent = Speak(5);
  EXPECT_EQ(lent.size(), 1u);
  EXPECT_EQ(g_framesPlayed, 31290 / 2u);
  EXPECT_NE(out_.find("KX_MSG_STOP\nKX_MSG_ENDPROCESS\n"), std::string::npos) << out_;
  EXPECT_FALSE(card_.IsOpen());
}

TEST_F(SpeakCallback, DeviceThatStopsDrainingFailsTheRequestOnce) {
  card_.UseCalls(kNeverDrains);
  Speak(3);
  EXPECT_EQ(deviceFailures_, 1);
  EXPECT_EQ(state_.deviceFault, DeviceFault::kStalled);
  // The stop check ran after every slice of the one bounded wait; the later
  // buffers were not waited for.
  EXPECT_EQ(probe_.checks, 4 + static_cast<int>(kMaxStalledWaits));
  EXPECT_FALSE(card_.IsOpen());
  EXPECT_NE(err_.find("The audio device took nothing for 2000 ms"), std::string::npos) << err_;
}

TEST_F(SpeakCallback, StopEndsTheWaitForAFullDevice) {
  card_.UseCalls(kNeverDrains);
  probe_.stopAfter = 5;  // while the first buffer waits for room
  Speak(3);
  EXPECT_EQ(probe_.checks, 5);
  EXPECT_EQ(deviceFailures_, 0);
  EXPECT_EQ(state_.deviceFault, DeviceFault::kNone);
  EXPECT_FALSE(card_.IsOpen());
}

TEST_F(SpeakCallback, AnnouncementsStayWithinTheAllocation) {
  // A larger second size, and a re-read that raised the first after the
  // buffer was allocated.
  config_.pcm_buf_size2 = 50000;
  config_.pcm_buf_size = 40000;
  EXPECT_EQ(Speak(2), (std::vector<size_t>{31290, 31290}));
}

TEST_F(SpeakCallback, UnknownMessagesArePrinted) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Send(CbStartSpeakout, &state_, KX_MSG_PAUSE), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "KX unkown 64\n");
}

TEST(SpeakSetup, DeviceThatCannotBeSetUpFailsTheRequest) {
  AlsaConfig noDevices("# no devices\n");
  ServiceConfig config;
  OutputBuffers buffers;
  ASSERT_TRUE(buffers.Allocate(1000));
  SoundCard card;
  int failures = 0;
  SpeakState state;
  state.config = &config;
  state.buffers = &buffers;
  state.card = &card;
  state.deviceFailed = [](KX_HINSTANCE, void *context) { ++*static_cast<int *>(context); };
  state.deviceFailedContext = &failures;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Send(CbStartSpeakout, &state, KX_MSG_BEGINPROCESS);
  KX_OUTDATA out{};
  Send(CbStartSpeakout, &state, KX_MSG_OUTBUFREQ, &out);
  FillAndHandBack(CbStartSpeakout, &state, out, 10, 1);  // nothing to play on
  Send(CbStartSpeakout, &state, KX_MSG_ENDPROCESS);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(state.deviceFault, DeviceFault::kSetup);
  EXPECT_FALSE(card.IsOpen());
}

}  // namespace
