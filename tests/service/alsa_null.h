// Test set-up that points libasound at a configuration of the test's own,
// with "default" on ALSA's null device, so no test reaches a real sound card.
#ifndef KX_TESTS_SERVICE_ALSA_NULL_H
#define KX_TESTS_SERVICE_ALSA_NULL_H

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "test_datastream.h"

// ALSA_CONFIG_PATH names a file holding `text` for the object's life.
class AlsaConfig {
 public:
  explicit AlsaConfig(const std::string &text) {
    path_ = dir_.Path() + "/asound.conf";
    std::ofstream(path_) << text;
    const char *old = std::getenv("ALSA_CONFIG_PATH");
    if (old != nullptr) old_ = old;
    setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    snd_config_update_free_global();
  }
  ~AlsaConfig() {
    snd_config_update_free_global();
    if (old_.empty())
      unsetenv("ALSA_CONFIG_PATH");
    else
      setenv("ALSA_CONFIG_PATH", old_.c_str(), 1);
  }
  AlsaConfig(const AlsaConfig &) = delete;
  AlsaConfig &operator=(const AlsaConfig &) = delete;

 private:
  kxtest::TempDir dir_;
  std::string path_;
  std::string old_;
};

inline constexpr const char *kNullDefault = "pcm.!default {\n  type null\n}\n";

// Tests on the null device; they skip, with the reason, where libasound
// cannot open it.
class AlsaNullDevice : public testing::Test {
 protected:
  void SetUp() override {
    snd_pcm_t *probe = nullptr;
    int err = snd_pcm_open(&probe, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0)
      GTEST_SKIP() << "ALSA's null device cannot be opened on this machine (" << snd_strerror(err)
                   << "); playback through libasound is not tested here";
    snd_pcm_close(probe);
  }
  AlsaConfig config_{kNullDefault};
};

#endif
