// Voice builder of the demo speech voice: a phone-labelled recording with its
// epoch marks becomes the unit-selection voice ("USEL", pitch measured by the
// marks) and one voice font ("VFNT") per coder, its units numbered as the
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

struct VoiceBuild {
  std::string usel;
  unsigned units = 0;
  std::vector<std::pair<std::string, std::string>> fonts;  // coder, file
  FliteCoverage coverage;
};

// `coders`: "vssq5", "sch1"; `componentId` goes to every font's VINF.
bool BuildVoiceFromRecording(const UselSource &source, const VoiceRecording &recording,
                             const std::vector<std::string> &coders, const std::string &componentId, VoiceBuild *build,
                             std::string *error);

}  // namespace kxtools

#endif
