// Playback of the engine's PCM through the ALSA "default" device: set-up,
// writes that wait for room within a bound, bounded recovery, play-out wait
// and close.
#ifndef KX_SERVICE_ALSAOUT_H
#define KX_SERVICE_ALSAOUT_H

#include <alsa/asoundlib.h>

#include <cstddef>
#include <mutex>

// The device calls of the write and play-out paths, replaceable so that
// tests can make the device fail or stop draining.
struct PcmCalls {
  snd_pcm_sframes_t (*writei)(snd_pcm_t *pcm, const void *buffer, snd_pcm_uframes_t frames);
  int (*prepare)(snd_pcm_t *pcm);
  int (*resume)(snd_pcm_t *pcm);
  int (*delay)(snd_pcm_t *pcm, snd_pcm_sframes_t *frames);
  void (*pause)(unsigned microseconds);
  // Waits at most `milliseconds` for room: 1 ready, 0 timed out, negative
  // on an error (as snd_pcm_wait).
  int (*wait)(snd_pcm_t *pcm, int milliseconds);
};

// The calls of libasound and usleep.
const PcmCalls &alsaPcmCalls();

// A buffer is given up after this many writes in a row that moved nothing.
inline constexpr unsigned kMaxFailedWrites = 16;
// Resuming a suspended device is retried this many times at most.
inline constexpr unsigned kMaxResumeTries = 10000;
// The device does not block a write: a full device is waited for in slices
// of kRoomWaitMs, and a device that takes nothing over kMaxStalledWaits
// slices in a row (two seconds) has stopped draining.
inline constexpr int kRoomWaitMs = 100;
inline constexpr unsigned kMaxStalledWaits = 20;

// Asked after every slice that found no room: true gives the buffer up at
// once (the synthesis in hand was stopped).
struct WriteGuard {
  bool (*cancelled)(void *context) = nullptr;
  void *context = nullptr;
};

enum class WriteEnd {
  kComplete,   // every whole frame was taken
  kGaveUp,     // kMaxFailedWrites writes in a row moved nothing
  kStalled,    // the device took nothing for kMaxStalledWaits slices
  kCancelled,  // the guard asked to stop waiting
};

// Writes the whole frames of `bytes` (frames of `frameBytes` bytes; a
// partial frame at the end is not played), waits for room when the device
// is full and recovers from underrun and suspend. Returns the bytes the
// device took; `end` (optional) says how the write ended. `guard` may be
// null.
size_t writeFrames(const PcmCalls &calls, snd_pcm_t *handle, const unsigned char *data, size_t bytes,
                   size_t frameBytes, const WriteGuard *guard = nullptr, WriteEnd *end = nullptr);

// Returns once the device's delay is zero, has not changed over one
// millisecond, or cannot be read.
void waitPlayedOut(const PcmCalls &calls, snd_pcm_t *handle);

enum class SoundSetup {
  kReady,    // the device plays
  kFailed,   // set-up failed: no device to play on
  kSkipped,  // the period time could not be read back: no playback this request
};

// The playback device of one speak request.
class SoundCard {
 public:
  explicit SoundCard(const PcmCalls &calls = alsaPcmCalls()) : calls_(&calls) {}
  ~SoundCard();
  SoundCard(const SoundCard &) = delete;
  SoundCard &operator=(const SoundCard &) = delete;

  // The calls of the write and play-out paths from now on (tests).
  void UseCalls(const PcmCalls &calls) { calls_ = &calls; }

  // Opens "default" for S16_LE interleaved playback near 22050 Hz and one
  // channel, with period and buffer sizes near the requested frame counts;
  // the sizes obtained are written back as the next requests. Writes do not
  // block once it is ready: writeFrames waits for room with a bound.
  SoundSetup initSoundCard(unsigned long &periodSize, unsigned long &bufferSize);

  // Plays `bytes` of PCM; does nothing when the device is not open or has
  // stopped draining. Returns the bytes played. `guard` may be null.
  size_t writeToSoundCard(const void *pcm, size_t bytes, const WriteGuard *guard = nullptr);

  // The device took nothing for the whole bounded wait of a write since it
  // was set up; it gets no further writes until the next set-up.
  bool Stalled() const { return stalled_; }

  // Waits for the device to play out and closes it; harmless when closed.
  void uinitSoundCard();

  bool IsOpen() const { return playback_handle != nullptr; }
  unsigned Rate() const { return rate_; }
  unsigned Channels() const { return channels_; }

 private:
  void CloseDevice();

  const PcmCalls *calls_;
  snd_pcm_t *playback_handle = nullptr;
  bool stalled_ = false;
  size_t frameBytes_ = 2;
  unsigned rate_ = 0;
  unsigned channels_ = 0;
  std::mutex fz_mutex;  // guards the play-out wait and the close
};

#endif
