// Voice builder of the demo speech voice: a phone-labelled recording with its
// epoch marks becomes the unit-selection voice ("USEL", pitch measured by the
// marks) and voice fonts ("VFNT"), each in one coder at one sample rate (the
// recording resampled where the rates differ), their units numbered as the
// voice's; with the diphone coverage of the recording and the sizes.
#ifndef KX_TOOLS_VOICE_BUILDER_H
#define KX_TOOLS_VOICE_BUILDER_H

#include <string>
#include <utility>
#include <vector>

#include "tools/epoch_marker.h"
#include "tools/flite_script.h"
#include "tools/usel_builder.h"

namespace kxtools {

struct VoiceRecording {
  std::vector<int16_t> samples;
  unsigned rate = 16000;
  std::vector<UselLabel> labels;
  std::vector<EpochMark> marks;
};

// One font to build: coder ("vssq5", "sch1") and sample rate.
struct VoiceFontRequest {
  std::string coder;
  unsigned rate = 16000;
};

struct VoiceBuild {
  std::string usel;
  unsigned units = 0;
  std::vector<std::string> fonts;  // one file per request, in order
  FliteCoverage coverage;
};

// `componentId` goes to every font's VINF.
bool BuildVoiceFromRecording(const UselSource &source, const VoiceRecording &recording,
                             const std::vector<VoiceFontRequest> &fonts, const std::string &componentId,
                             VoiceBuild *build, std::string *error);

// The samples at another rate (windowed-sinc interpolation, low-passed
// below the lower of the two Nyquist frequencies), and sample positions
// carried along (rounded).
std::vector<int16_t> ResampleSamples(const std::vector<int16_t> &samples, unsigned from, unsigned to);
uint32_t ResamplePosition(uint64_t position, unsigned from, unsigned to);
std::vector<UselLabel> ResampleLabels(const std::vector<UselLabel> &labels, unsigned from, unsigned to);

}  // namespace kxtools

#endif
