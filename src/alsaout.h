// Playback of the engine's PCM through the ALSA "default" device: set-up,
// blocking writes with bounded recovery, play-out wait and close.
#ifndef KX_SERVICE_ALSAOUT_H
#define KX_SERVICE_ALSAOUT_H

#include <alsa/asoundlib.h>

#include <cstddef>
#include <mutex>

// The device calls of the write and play-out paths, replaceable so that
// tests can make the device fail.
struct PcmCalls {
  snd_pcm_sframes_t (*writei)(snd_pcm_t *pcm, const void *buffer, snd_pcm_uframes_t frames);
  int (*prepare)(snd_pcm_t *pcm);
  int (*resume)(snd_pcm_t *pcm);
  int (*delay)(snd_pcm_t *pcm, snd_pcm_sframes_t *frames);
  void (*pause)(unsigned microseconds);
};

// The calls of libasound and usleep.
const PcmCalls &alsaPcmCalls();

// A buffer is given up after this many writes in a row that moved nothing.
inline constexpr unsigned kMaxFailedWrites = 16;
// Resuming a suspended device is retried this many times at most.
inline constexpr unsigned kMaxResumeTries = 10000;

// Writes the whole frames of `bytes` (frames of `frameBytes` bytes; a
// partial frame at the end is not played) and recovers from underrun and
// suspend. Returns the bytes the device took.
size_t writeFrames(const PcmCalls &calls, snd_pcm_t *handle, const unsigned char *data, size_t bytes,
                   size_t frameBytes);

// Returns once the device's delay is zero, has not changed over one
// millisecond, or cannot be read.
void waitPlayedOut(const PcmCalls &calls, snd_pcm_t *handle);

enum class SoundSetup {
  kReady,    // the device plays
  kFatal,    // set-up failed; the service ends with status 1
  kSkipped,  // the period time could not be read back: no playback this request
};

// The playback device of one speak request.
class SoundCard {
 public:
  explicit SoundCard(const PcmCalls &calls = alsaPcmCalls()) : calls_(calls) {}
  ~SoundCard();
  SoundCard(const SoundCard &) = delete;
  SoundCard &operator=(const SoundCard &) = delete;

  // Opens "default" (blocking) for S16_LE interleaved playback near 22050 Hz
  // and one channel, with period and buffer sizes near the requested frame
  // counts; the sizes obtained are written back as the next requests.
  SoundSetup initSoundCard(unsigned long &periodSize, unsigned long &bufferSize);

  // Plays `bytes` of PCM; does nothing when the device is not open.
  // Returns the bytes played.
  size_t writeToSoundCard(const void *pcm, size_t bytes);

  // Waits for the device to play out and closes it; harmless when closed.
  void uinitSoundCard();

  bool IsOpen() const { return playback_handle != nullptr; }
  unsigned Rate() const { return rate_; }
  unsigned Channels() const { return channels_; }

 private:
  void CloseDevice();

  const PcmCalls &calls_;
  snd_pcm_t *playback_handle = nullptr;
  size_t frameBytes_ = 2;
  unsigned rate_ = 0;
  unsigned channels_ = 0;
  std::mutex fz_mutex;  // guards the play-out wait and the close
};

#endif
