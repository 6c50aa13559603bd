// ALSA playback: the real library over its null device, and the write and
// play-out loops over a scripted device that fails on request.
#include "alsaout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "alsa_null.h"
#include "test_datastream.h"

namespace {

// ---- Real libasound, "default" pointed at the null device ----

TEST_F(AlsaNullDevice, OpensPlaysAndCloses) {
  SoundCard card;
  unsigned long period = 1, buffer = 32768;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(card.initSoundCard(period, buffer), SoundSetup::kReady);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(card.IsOpen());
  EXPECT_EQ(card.Rate(), 22050u);
  EXPECT_EQ(card.Channels(), 1u);
  EXPECT_NE(err.find("Sample rate set to 22050\n"), std::string::npos) << err;
  EXPECT_NE(out.find("Channels set to 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Period size set to " + std::to_string(period) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Buffer size set to " + std::to_string(buffer) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Period time: "), std::string::npos) << out;
  EXPECT_GE(period, 1u);
  EXPECT_GE(buffer, period);

  std::vector<int16_t> pcm(1000, 1234);
  EXPECT_EQ(card.writeToSoundCard(pcm.data(), 2000), 2000u);
  EXPECT_EQ(card.writeToSoundCard(pcm.data(), 1999), 1998u);  // a stray byte is no frame
  card.uinitSoundCard();
  EXPECT_FALSE(card.IsOpen());
  card.uinitSoundCard();  // closing twice is harmless
  EXPECT_EQ(card.writeToSoundCard(pcm.data(), 2000), 0u);

  // The next request opens the device again with the sizes written back.
  unsigned long period2 = period, buffer2 = buffer;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(card.initSoundCard(period2, buffer2), SoundSetup::kReady);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(period2, period);
  EXPECT_EQ(buffer2, buffer);
  card.uinitSoundCard();
}

TEST(AlsaSetup, MissingDefaultDeviceFails) {
  AlsaConfig config("# no devices at all\n");
  SoundCard card;
  unsigned long period = 1, buffer = 32768;
  testing::internal::CaptureStderr();
  EXPECT_EQ(card.initSoundCard(period, buffer), SoundSetup::kFailed);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot open audio device default ("), std::string::npos) << err;
  EXPECT_FALSE(card.IsOpen());
  EXPECT_EQ(period, 1u);
  card.uinitSoundCard();
}

// ---- Scripted device ----

struct Script {
  std::deque<snd_pcm_sframes_t> writes;  // results of writei; empty: take everything
  std::deque<int> resumes;               // results of resume; empty: 0
  std::deque<snd_pcm_sframes_t> delays;  // delays; a negative entry fails the call
  std::deque<int> waits;                 // results of wait; empty: 1 (room)
  int prepareResult = 0;
  int prepares = 0, resumeCalls = 0, delayCalls = 0, pauses = 0, waitCalls = 0;
  unsigned long pausedMicros = 0;
  std::vector<std::pair<size_t, snd_pcm_uframes_t>> writeCalls;  // offset in frames, frames asked
  const unsigned char *base = nullptr;
  size_t frameBytes = 2;
};
Script *g_script = nullptr;

snd_pcm_sframes_t FakeWrite(snd_pcm_t *, const void *buffer, snd_pcm_uframes_t frames) {
  Script &s = *g_script;
  size_t offset = (static_cast<const unsigned char *>(buffer) - s.base) / s.frameBytes;
  s.writeCalls.emplace_back(offset, frames);
  if (s.writes.empty()) return static_cast<snd_pcm_sframes_t>(frames);
  snd_pcm_sframes_t r = s.writes.front();
  s.writes.pop_front();
  return r;
}
int FakePrepare(snd_pcm_t *) {
  ++g_script->prepares;
  return g_script->prepareResult;
}
int FakeResume(snd_pcm_t *) {
  Script &s = *g_script;
  ++s.resumeCalls;
  if (s.resumes.empty()) return 0;
  int r = s.resumes.front();
  if (s.resumes.size() > 1) s.resumes.pop_front();  // the last result repeats
  return r;
}
int FakeDelay(snd_pcm_t *, snd_pcm_sframes_t *frames) {
  Script &s = *g_script;
  ++s.delayCalls;
  snd_pcm_sframes_t d = s.delays.empty() ? 0 : s.delays.front();
  if (!s.delays.empty()) s.delays.pop_front();
  if (d < 0) return static_cast<int>(d);
  *frames = d;
  return 0;
}
void FakePause(unsigned us) {
  ++g_script->pauses;
  g_script->pausedMicros += us;
}
int FakeWait(snd_pcm_t *, int milliseconds) {
  Script &s = *g_script;
  ++s.waitCalls;
  EXPECT_EQ(milliseconds, kRoomWaitMs);
  if (s.waits.empty()) return 1;
  int r = s.waits.front();
  if (s.waits.size() > 1) s.waits.pop_front();  // the last result repeats
  return r;
}
const PcmCalls kFake = {FakeWrite, FakePrepare, FakeResume, FakeDelay, FakePause, FakeWait};

class ScriptedDevice : public testing::Test {
 protected:
  ScriptedDevice() : pcm_(4000) {
    for (size_t i = 0; i < pcm_.size(); ++i) pcm_[i] = static_cast<unsigned char>(i);
    script_.base = pcm_.data();
    g_script = &script_;
  }
  ~ScriptedDevice() override { g_script = nullptr; }

  // Writes `bytes` of the buffer; returns the bytes written and keeps the
  // output and how the write ended.
  size_t Write(size_t bytes, size_t frameBytes = 2, const WriteGuard *guard = nullptr) {
    script_.frameBytes = frameBytes;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    size_t n = writeFrames(kFake, nullptr, pcm_.data(), bytes, frameBytes, guard, &end_);
    err_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    return n;
  }
  static size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }

  std::vector<unsigned char> pcm_;
  Script script_;
  std::string out_, err_;
  WriteEnd end_ = WriteEnd::kComplete;
};

TEST_F(ScriptedDevice, PartialWritesContinueWhereTheDeviceStopped) {
  script_.writes = {300, 500, 1200};
  EXPECT_EQ(Write(4000), 4000u);
  ASSERT_EQ(script_.writeCalls.size(), 3u);
  EXPECT_EQ(script_.writeCalls[0], std::make_pair(size_t{0}, snd_pcm_uframes_t{2000}));
  EXPECT_EQ(script_.writeCalls[1], std::make_pair(size_t{300}, snd_pcm_uframes_t{1700}));
  EXPECT_EQ(script_.writeCalls[2], std::make_pair(size_t{800}, snd_pcm_uframes_t{1200}));
  EXPECT_EQ(out_, "rewrite 3400\nrewrite 2400\n");
  EXPECT_EQ(err_, "");
}

TEST_F(ScriptedDevice, UnderrunPreparesAndWritesAgain) {
  script_.writes = {-EPIPE};
  EXPECT_EQ(Write(1000), 1000u);
  EXPECT_EQ(script_.prepares, 1);
  EXPECT_EQ(script_.writeCalls.size(), 2u);
  EXPECT_NE(err_.find("write to audio interface failed ("), std::string::npos);
  EXPECT_NE(err_.find("<<<<<<<<<<< BUFFER UNDERRUN <<<<<<<<<<<\n"), std::string::npos);
  EXPECT_EQ(out_, "");  // no rewrite line after an underrun

  script_ = Script{};
  script_.base = pcm_.data();
  script_.writes = {-EPIPE};
  script_.prepareResult = -EIO;
  EXPECT_EQ(Write(1000), 1000u);
  EXPECT_NE(err_.find("Can't recover from underrun, prepare failed: "), std::string::npos) << err_;
}

TEST_F(ScriptedDevice, SuspendResumesWithPauses) {
  script_.writes = {-ESTRPIPE};
  script_.resumes = {-EAGAIN, -EAGAIN, -EAGAIN, 0};
  EXPECT_EQ(Write(1000), 1000u);
  EXPECT_EQ(script_.resumeCalls, 4);
  EXPECT_EQ(script_.pauses, 3);
  EXPECT_EQ(script_.prepares, 0);
  EXPECT_EQ(out_, "rewrite 1000\n");

  // Resume refused: prepare; prepare refused too: the message, then on.
  script_ = Script{};
  script_.base = pcm_.data();
  script_.writes = {-ESTRPIPE};
  script_.resumes = {-ENOSYS};
  script_.prepareResult = -EIO;
  EXPECT_EQ(Write(1000), 1000u);
  EXPECT_EQ(script_.prepares, 1);
  EXPECT_NE(err_.find("Can't recover from suspend, prepare fasnd_pcm_writei failed: "), std::string::npos)
      << err_;
}

TEST_F(ScriptedDevice, RetriesAreBounded) {
  struct Case {
    const char *name;
    snd_pcm_sframes_t result;
    std::deque<int> resumes;
  };
  const Case cases[] = {
      {"other error", -EIO, {}},
      {"nothing written", 0, {}},
      {"room reported but never taken", -EAGAIN, {-EAGAIN}},
      {"underrun for ever", -EPIPE, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script_ = Script{};
    script_.base = pcm_.data();
    script_.writes = std::deque<snd_pcm_sframes_t>(1000, c.result);
    script_.resumes = c.resumes;
    EXPECT_EQ(Write(1000), 0u);
    EXPECT_EQ(end_, WriteEnd::kGaveUp);
    EXPECT_EQ(script_.writeCalls.size(), kMaxFailedWrites);
    EXPECT_LE(static_cast<unsigned>(script_.resumeCalls), kMaxFailedWrites * kMaxResumeTries);
    EXPECT_NE(err_.find("Giving up audio buffer after 16 failed writes, 1000 bytes not played."),
              std::string::npos)
        << err_;
  }
}

TEST_F(ScriptedDevice, FullDeviceIsWaitedForWithoutRewrites) {
  // Filling the device: a short write, a full device, room after a wait
  // that timed out once.
  script_.writes = {300, -EAGAIN, 200, -EAGAIN, -EAGAIN};
  script_.waits = {1, 0, 1};
  EXPECT_EQ(Write(4000), 4000u);
  EXPECT_EQ(end_, WriteEnd::kComplete);
  EXPECT_EQ(script_.waitCalls, 3);
  EXPECT_EQ(out_, "");  // none of it is a rewrite
  EXPECT_EQ(err_, "");
}

TEST_F(ScriptedDevice, DeviceThatStopsDrainingIsGivenUp) {
  script_.writes = std::deque<snd_pcm_sframes_t>(1000, -EAGAIN);
  script_.writes.front() = 100;
  script_.waits = {0};
  EXPECT_EQ(Write(1000), 200u);
  EXPECT_EQ(end_, WriteEnd::kStalled);
  EXPECT_EQ(script_.waitCalls, static_cast<int>(kMaxStalledWaits));
  EXPECT_NE(err_.find("The audio device took nothing for 2000 ms; giving up, 800 bytes not played.\n"),
            std::string::npos)
      << err_;

  // Progress restarts the count: a device that drains slowly is no stall.
  script_ = Script{};
  script_.base = pcm_.data();
  for (int frame = 0; frame < 5; ++frame) {
    for (unsigned i = 0; i + 1 < kMaxStalledWaits; ++i) script_.writes.push_back(-EAGAIN);
    script_.writes.push_back(1);
  }
  script_.waits = {0};
  EXPECT_EQ(Write(10), 10u);
  EXPECT_EQ(end_, WriteEnd::kComplete);
}

TEST_F(ScriptedDevice, StopEndsTheWaitForRoom) {
  struct Probe {
    int asked = 0;
    int stopAt = 3;
  } probe;
  const WriteGuard guard{[](void *context) {
                           auto *p = static_cast<Probe *>(context);
                           return ++p->asked == p->stopAt;
                         },
                         &probe};
  script_.writes = std::deque<snd_pcm_sframes_t>(1000, -EAGAIN);
  script_.waits = {1, 0};  // one slice with room, then none
  EXPECT_EQ(Write(1000, 2, &guard), 0u);
  EXPECT_EQ(end_, WriteEnd::kCancelled);
  EXPECT_EQ(probe.asked, 3);  // asked only after slices that found no room
  EXPECT_EQ(script_.waitCalls, 4);
  EXPECT_EQ(err_, "");
}

TEST_F(ScriptedDevice, FailuresCountOnlyInARow) {
  // Fifteen failures before each single frame never reach the bound.
  for (int frame = 0; frame < 5; ++frame) {
    for (unsigned i = 0; i + 1 < kMaxFailedWrites; ++i) script_.writes.push_back(-EIO);
    script_.writes.push_back(1);
  }
  EXPECT_EQ(Write(10), 10u);
  EXPECT_EQ(Count(err_, "Giving up"), 0u);
}

TEST_F(ScriptedDevice, WholeFramesOnly) {
  script_.writes = {9};  // more than asked for counts as what was asked
  EXPECT_EQ(Write(11, 4), 8u);
  ASSERT_EQ(script_.writeCalls.size(), 1u);
  EXPECT_EQ(script_.writeCalls[0].second, 2u);
  EXPECT_EQ(Write(1), 0u);
  EXPECT_EQ(script_.writeCalls.size(), 1u);
}

TEST_F(ScriptedDevice, PlayOutWaitsWhileTheDelayMoves) {
  struct Case {
    std::deque<snd_pcm_sframes_t> delays;
    int reads;
  };
  const Case cases[] = {
      {{300, 200, 100, 0}, 4},  // played out
      {{300, 200, 200}, 3},     // no change over one pause
      {{0}, 1},
      {{300, -EPIPE}, 2},  // a delay that cannot be read ends the wait
  };
  for (const Case &c : cases) {
    script_ = Script{};
    script_.delays = c.delays;
    waitPlayedOut(kFake, nullptr);
    EXPECT_EQ(script_.delayCalls, c.reads);
    EXPECT_EQ(script_.pausedMicros, 1000ul * (c.reads - 1));
  }
}

// The real set-up, and writes to a device that stopped draining.
TEST_F(AlsaNullDevice, StalledCardTakesNothingUntilSetUpAgain) {
  std::vector<unsigned char> pcm(200, 7);
  Script script;
  script.base = pcm.data();
  script.writes = std::deque<snd_pcm_sframes_t>(1000, -EAGAIN);
  script.waits = {0};
  g_script = &script;
  SoundCard card(kFake);
  unsigned long period = 1, buffer = 32768;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(card.initSoundCard(period, buffer), SoundSetup::kReady);
  EXPECT_EQ(card.writeToSoundCard(pcm.data(), pcm.size()), 0u);
  EXPECT_TRUE(card.Stalled());
  const size_t writes = script.writeCalls.size();
  EXPECT_EQ(card.writeToSoundCard(pcm.data(), pcm.size()), 0u);
  EXPECT_EQ(script.writeCalls.size(), writes);  // not even tried
  card.uinitSoundCard();

  script.writes.clear();
  ASSERT_EQ(card.initSoundCard(period, buffer), SoundSetup::kReady);
  EXPECT_FALSE(card.Stalled());
  EXPECT_EQ(card.writeToSoundCard(pcm.data(), pcm.size()), pcm.size());
  card.uinitSoundCard();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  g_script = nullptr;
}

}  // namespace
