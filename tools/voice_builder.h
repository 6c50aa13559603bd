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

// One font to build: coder ("vssq5", "sch1") and sample rate; with a
// broker name, also the font's pitch marks ("PIMK", for PSOLA synthesis:
// the epoch marks at the font's rate, the fingerprint the font answers
// under that name).
struct VoiceFontRequest {
  std::string coder;
  unsigned rate = 16000;
  std::string pitchMarksFor;
};

struct VoiceBuild {
  std::string usel;
  unsigned units = 0;
  std::vector<std::string> fonts;       // one file per request, in order
  std::vector<std::string> pitchMarks;  // per request; empty without a name
  FliteCoverage coverage;
  UselTreeReport trees;  // the pitch and duration trees, when grown
};

// `componentId` goes to every font's VINF.
bool BuildVoiceFromRecording(const UselSource &source, const VoiceRecording &recording,
                             const std::vector<VoiceFontRequest> &fonts, const std::string &componentId,
                             VoiceBuild *build, std::string *error);

// The units each utterance of a labelled recording got in the unit-selection
// voice built from it: the utterance's phones in the voice's one-byte codes,
// a blank where the labels show a word break ("#" pauses stand alone, and a
// break stands where the word's place changes or a word's first syllable
// follows another's later one; two one-syllable words in the same place run
// together), and the ids of each phone's left and right half, in order.
struct VoiceUtteranceUnits {
  unsigned utterance = 0;
  std::string phones;
  std::vector<uint32_t> units;
};
std::vector<VoiceUtteranceUnits> VoiceUnitsOfUtterances(const std::vector<UselLabel> &labels);
// Text form, one utterance a line: "UTTERANCE|PHONES|UNIT UNIT ...".
std::string VoiceUnitsText(const std::vector<VoiceUtteranceUnits> &utterances);
bool ParseVoiceUnits(const std::string &text, std::vector<VoiceUtteranceUnits> *utterances, std::string *error);

// Join codes of the units of a labelled recording, in the unit-selection
// voice's unit order (start and end code of each unit, 0..127), and the
// 128 × 128 costs of joining an end code (row) to a start code (column):
// k-means over a mel cepstrum, the level and the f0 (from the epoch marks)
// of each unit's first and last 20 ms; the cost is the distance of the
// codes' centres, 100 at the median distance, at most 1000.
struct VoiceJoinCodes {
  std::vector<std::pair<uint8_t, uint8_t>> codes;
  std::vector<uint16_t> costs;
};
VoiceJoinCodes SpectralJoinCodes(const std::vector<int16_t> &samples, unsigned rate,
                                 const std::vector<UselLabel> &labels, const std::vector<EpochMark> &marks);

// The samples at another rate (windowed-sinc interpolation, low-passed
// below the lower of the two Nyquist frequencies), and sample positions
// carried along (rounded).
std::vector<int16_t> ResampleSamples(const std::vector<int16_t> &samples, unsigned from, unsigned to);
uint32_t ResamplePosition(uint64_t position, unsigned from, unsigned to);
std::vector<UselLabel> ResampleLabels(const std::vector<UselLabel> &labels, unsigned from, unsigned to);

}  // namespace kxtools

#endif
