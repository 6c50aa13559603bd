// ALSA playback of the speak request.
#include "alsaout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr unsigned kRate = 22050;
constexpr unsigned kChannels = 1;
constexpr unsigned kPlayOutPause = 1000;  // microseconds between delay reads

void Pause(unsigned microseconds) { usleep(microseconds); }

const PcmCalls kAlsaCalls = {snd_pcm_writei, snd_pcm_prepare, snd_pcm_resume,
                             snd_pcm_delay,  Pause,           snd_pcm_wait};

bool Cancelled(const WriteGuard *guard) {
  return guard != nullptr && guard->cancelled != nullptr && guard->cancelled(guard->context);
}

}  // namespace

const PcmCalls &alsaPcmCalls() { return kAlsaCalls; }

size_t writeFrames(const PcmCalls &calls, snd_pcm_t *handle, const unsigned char *data, size_t bytes,
                   size_t frameBytes, const WriteGuard *guard, WriteEnd *end) {
  WriteEnd how = WriteEnd::kComplete;
  if (end != nullptr) *end = how;
  if (data == nullptr || frameBytes == 0) return 0;
  // Only whole frames: a stray last byte could never be written.
  const size_t compLen = bytes - bytes % frameBytes;
  size_t hasSend = 0;
  unsigned failedWrites = 0, stalledWaits = 0;
  // A write cut short is reported with the next attempt, unless that finds
  // the device full: filling a device that does not block ends every write
  // that way, and is no rewrite.
  size_t shortBy = 0;
  while (hasSend < compLen) {
    const snd_pcm_uframes_t frames = (compLen - hasSend) / frameBytes;
    snd_pcm_sframes_t err = calls.writei(handle, data + hasSend, frames);
    if (shortBy != 0 && err != -EAGAIN) std::printf("rewrite %d\n", static_cast<int>(shortBy));
    shortBy = 0;
    if (err > 0) {
      snd_pcm_uframes_t done = static_cast<snd_pcm_uframes_t>(err);
      hasSend += (done < frames ? done : frames) * frameBytes;
      failedWrites = 0;
      stalledWaits = 0;
      shortBy = compLen - hasSend;
      continue;
    }
    bool quiet = false;  // no rewrite line after an underrun or a wait for room
    if (err == -EAGAIN) {
      // The device is full: wait for room, a slice at a time, so that a
      // stop can end the wait and a device that stopped draining is left.
      quiet = true;
      int ready = calls.wait(handle, kRoomWaitMs);
      if (ready == 0) {
        if (Cancelled(guard)) {
          how = WriteEnd::kCancelled;
          break;
        }
        if (++stalledWaits >= kMaxStalledWaits) {
          std::fprintf(stderr, "The audio device took nothing for %d ms; giving up, %zu bytes not played.\n",
                       kRoomWaitMs * static_cast<int>(kMaxStalledWaits), compLen - hasSend);
          how = WriteEnd::kStalled;
          break;
        }
        continue;
      }
      // Room was reported (or the wait failed): the next write shows which;
      // a device that keeps reporting room it does not take counts below.
    } else if (err < 0) {
      std::fprintf(stderr, "write to audio interface failed (%s)\n", snd_strerror(static_cast<int>(err)));
      if (err == -EPIPE) {
        quiet = true;
        int rc = calls.prepare(handle);
        std::fprintf(stderr, "<<<<<<<<<<< BUFFER UNDERRUN <<<<<<<<<<<\n");
        if (rc < 0)
          std::fprintf(stderr, "Can't recover from underrun, prepare failed: %s\n", snd_strerror(rc));
      } else if (err == -ESTRPIPE) {
        int rc;
        unsigned tries = 0;
        while ((rc = calls.resume(handle)) == -EAGAIN && ++tries < kMaxResumeTries) calls.pause(1);
        if (rc < 0) {
          rc = calls.prepare(handle);
          if (rc < 0)
            std::fprintf(stderr, "Can't recover from suspend, prepare fasnd_pcm_writei failed: %s\n",
                         snd_strerror(rc));
        }
      }
    }
    // A device that keeps refusing would hold the service for ever.
    if (++failedWrites >= kMaxFailedWrites) {
      std::fprintf(stderr, "Giving up audio buffer after %u failed writes, %zu bytes not played.\n",
                   failedWrites, compLen - hasSend);
      how = WriteEnd::kGaveUp;
      break;
    }
    if (!quiet) std::printf("rewrite %d\n", static_cast<int>(compLen - hasSend));
  }
  if (end != nullptr) *end = how;
  return hasSend;
}

void waitPlayedOut(const PcmCalls &calls, snd_pcm_t *handle) {
  snd_pcm_sframes_t frames_left_old = 0;
  for (;;) {
    snd_pcm_sframes_t frames_left = 0;
    if (calls.delay(handle, &frames_left) < 0) return;
    if (frames_left <= 0 || frames_left == frames_left_old) return;
    frames_left_old = frames_left;
    calls.pause(kPlayOutPause);
  }
}

SoundCard::~SoundCard() { CloseDevice(); }

void SoundCard::CloseDevice() {
  if (playback_handle != nullptr) snd_pcm_close(playback_handle);
  playback_handle = nullptr;
}

SoundSetup SoundCard::initSoundCard(unsigned long &periodSize, unsigned long &bufferSize) {
  CloseDevice();
  stalled_ = false;
  snd_pcm_hw_params_t *hw_params = nullptr;
  // Every failure releases what was made; the caller decides how to end.
  auto fail = [&](SoundSetup result) {
    if (hw_params != nullptr) snd_pcm_hw_params_free(hw_params);
    CloseDevice();
    return result;
  };
  int err = snd_pcm_open(&playback_handle, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    playback_handle = nullptr;
    std::fprintf(stderr, "cannot open audio device default (%s)\n", snd_strerror(err));
    return fail(SoundSetup::kFailed);
  }
  if ((err = snd_pcm_hw_params_malloc(&hw_params)) < 0) {
    hw_params = nullptr;
    std::fprintf(stderr, "cannot allocate hardware parameter structure (%s)\n", snd_strerror(err));
    return fail(SoundSetup::kFailed);
  }
  if ((err = snd_pcm_hw_params_any(playback_handle, hw_params)) < 0) {
    std::fprintf(stderr, "cannot initialize hardware parameter structure (%s)\n", snd_strerror(err));
    return fail(SoundSetup::kFailed);
  }
  if ((err = snd_pcm_hw_params_set_access(playback_handle, hw_params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    std::fprintf(stderr, "cannot set access type (%s)\n", snd_strerror(err));
    return fail(SoundSetup::kFailed);
  }
  if ((err = snd_pcm_hw_params_set_format(playback_handle, hw_params, SND_PCM_FORMAT_S16_LE)) < 0) {
    std::fprintf(stderr, "cannot set sample format (%s)\n", snd_strerror(err));
    return fail(SoundSetup::kFailed);
  }
  unsigned rate = kRate;
  if ((err = snd_pcm_hw_params_set_rate_near(playback_handle, hw_params, &rate, nullptr)) < 0) {
    std::fprintf(stderr, "cannot set sample rate (%s)\n", snd_strerror(err));
    return fail(SoundSetup::kFailed);
  }
  std::fprintf(stderr, "Sample rate set to %d\n", static_cast<int>(rate));
  unsigned channels = kChannels;
  if ((err = snd_pcm_hw_params_set_channels_near(playback_handle, hw_params, &channels)) < 0) {
    std::fprintf(stderr, "cannot set channel count (%s)\n", snd_strerror(err));
    return fail(SoundSetup::kFailed);
  }
  std::printf("Channels set to %i\n", static_cast<int>(channels));
  snd_pcm_uframes_t period = periodSize;
  int dir = 0;
  if ((err = snd_pcm_hw_params_set_period_size_near(playback_handle, hw_params, &period, &dir)) < 0) {
    std::printf("Cannot set period size %d.\n", err);
    return fail(SoundSetup::kFailed);
  }
  std::printf("Period size set to %lu\n", static_cast<unsigned long>(period));
  periodSize = period;
  snd_pcm_uframes_t buffer = bufferSize;
  if ((err = snd_pcm_hw_params_set_buffer_size_near(playback_handle, hw_params, &buffer)) < 0) {
    std::printf("Cannot set buffer size. Error %d\n", err);
    return fail(SoundSetup::kFailed);
  }
  std::printf("Buffer size set to %lu\n", static_cast<unsigned long>(buffer));
  bufferSize = buffer;
  unsigned periodTime = 0;
  if ((err = snd_pcm_hw_params_get_period_time(hw_params, &periodTime, &dir)) < 0) {
    // A device left open but unconfigured would only fail every write; this
    // request goes on without playback.
    std::printf("Error: Unable to get the period time: %s\n", snd_strerror(err));
    std::printf("No playback for this request.\n");
    return fail(SoundSetup::kSkipped);
  }
  std::printf("Period time: %d\n", static_cast<int>(periodTime));
  if ((err = snd_pcm_hw_params(playback_handle, hw_params)) < 0) {
    std::fprintf(stderr, "cannot set parameters (%s)\n", snd_strerror(err));
    return fail(SoundSetup::kFailed);
  }
  snd_pcm_hw_params_free(hw_params);
  hw_params = nullptr;
  if ((err = snd_pcm_prepare(playback_handle)) < 0) {
    std::fprintf(stderr, "cannot prepare audio interface for use (%s)\n", snd_strerror(err));
    return fail(SoundSetup::kFailed);
  }
  // Writes never block: a blocking write to a device that stopped draining
  // would never return, so writeFrames waits for room itself, with a bound.
  snd_pcm_nonblock(playback_handle, 1);
  rate_ = rate;
  channels_ = channels;
  // Frames hold as many samples as the device has channels; writes count
  // in the frames the device was given, so they never read past the buffer.
  ssize_t frameBytes = snd_pcm_frames_to_bytes(playback_handle, 1);
  frameBytes_ = frameBytes > 0 ? static_cast<size_t>(frameBytes) : 2;
  return SoundSetup::kReady;
}

size_t SoundCard::writeToSoundCard(const void *pcm, size_t bytes, const WriteGuard *guard) {
  if (playback_handle == nullptr || stalled_) return 0;
  WriteEnd end = WriteEnd::kComplete;
  size_t played = writeFrames(*calls_, playback_handle, static_cast<const unsigned char *>(pcm), bytes,
                              frameBytes_, guard, &end);
  if (end == WriteEnd::kStalled) stalled_ = true;
  return played;
}

void SoundCard::uinitSoundCard() {
  std::lock_guard<std::mutex> lock(fz_mutex);
  if (playback_handle == nullptr) return;
  waitPlayedOut(*calls_, playback_handle);
  CloseDevice();
}
