// The demo speech voice from its recording: unit-selection voice and fonts.
#include "tools/voice_builder.h"

#include "tools/vfnt_builder.h"

namespace kxtools {

bool BuildVoiceFromRecording(const UselSource &source, const VoiceRecording &recording,
                             const std::vector<std::string> &coders, const std::string &componentId, VoiceBuild *build,
                             std::string *error) {
  *build = VoiceBuild{};
  if (recording.rate != source.rate) {
    if (error) *error = "the recording's rate differs from the voice source's";
    return false;
  }
  std::string alphabet;
  for (const UselPhoneDef &p : source.phones) alphabet.push_back(static_cast<char>(p.phone));
  build->coverage = FliteDiphoneCoverage(alphabet, recording.labels);
  UselVoiceSpec spec;
  const UselPitchFn byMarks = [&](size_t from, size_t to) {
    return EpochF0(recording.marks, static_cast<uint32_t>(from), static_cast<uint32_t>(to), recording.rate);
  };
  if (!UselCompileVoice(source, recording.samples, recording.labels, &spec, error,
                        recording.marks.empty() ? UselPitchFn() : byMarks))
    return false;
  build->units = static_cast<unsigned>(spec.unitCount.value_or(0));
  build->usel = BuildUsel(spec);
  for (const std::string &coder : coders) {
    VfntVoiceOptions options;
    options.coder = coder;
    options.componentId = componentId;
    VfntSpec font;
    if (!VfntFromRecording(recording.samples, recording.rate, recording.labels, options, &font, error)) return false;
    build->fonts.emplace_back(coder, BuildVfnt(font));
  }
  return true;
}

}  // namespace kxtools
