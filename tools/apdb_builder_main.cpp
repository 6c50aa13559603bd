// apdb_builder SOURCE OUTPUT: compiles an active-prompt database text
// source (tools/apdb_builder.h) into its "APDB" form.
// apdb_builder SOURCE OUTPUT sentence=NAME:UTTERANCE:SCRIPT:UNITS: also a
// group of one text prompt NAME for a recorded sentence: line UTTERANCE
// (from 0) of the recording's script SCRIPT, with the transcription and
// units the voice builder wrote for that utterance to UNITS.
// apdb_builder --refused DIR: writes the files the reader must refuse, one
// per rule, as DIR/refused_<rule>.
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/apdb_builder.h"
#include "tools/source_text.h"
#include "tools/voice_builder.h"

namespace {

// Splits NAME:UTTERANCE:SCRIPT:UNITS and adds the sentence's prompt.
bool AddSentence(const std::string &arg, kxtools::ApdbSpec *spec, std::string *error) {
  std::vector<std::string> f;
  for (size_t at = 0, n = 0; n < 4; ++n) {
    const size_t end = n == 3 ? arg.size() : arg.find(':', at);
    if (end == std::string::npos) break;
    f.push_back(arg.substr(at, end - at));
    at = end + 1;
  }
  if (f.size() != 4 || f[0].empty() || f[1].empty() || f[1].size() > 9 ||
      f[1].find_first_not_of("0123456789") != std::string::npos) {
    *error = "sentence=NAME:UTTERANCE:SCRIPT:UNITS wanted";
    return false;
  }
  const unsigned utterance = static_cast<unsigned>(std::stoul(f[1]));
  std::string script, unitsText;
  if (!kxtools::ReadWholeFile(f[2], &script) || !kxtools::ReadWholeFile(f[3], &unitsText)) {
    *error = "cannot read " + f[2] + " or " + f[3];
    return false;
  }
  std::istringstream lines(script);
  std::string sentence;
  for (unsigned i = 0; i <= utterance; ++i)
    if (!std::getline(lines, sentence)) {
      *error = f[2] + ": no line " + f[1];
      return false;
    }
  std::vector<kxtools::VoiceUtteranceUnits> all;
  if (!kxtools::ParseVoiceUnits(unitsText, &all, error)) {
    *error = f[3] + ": " + *error;
    return false;
  }
  for (const kxtools::VoiceUtteranceUnits &u : all) {
    if (u.utterance != utterance) continue;
    kxtools::ApdbPrompt prompt;
    if (!kxtools::ApdbSentencePrompt(f[0], sentence, u.phones, u.units, &prompt, error)) return false;
    spec->groups.push_back(kxtools::ApdbGroup{false, {prompt}});
    return true;
  }
  *error = f[3] + ": no utterance " + f[1];
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--refused") {
    for (const kxtools::ApdbRefusedCase &c : kxtools::ApdbRefusedCases()) {
      std::ofstream out(std::string(argv[2]) + "/refused_" + c.name, std::ios::binary);
      out << c.bytes;
      if (!out) return 1;
    }
    return 0;
  }
  const bool sentence = argc == 4 && std::string(argv[3]).rfind("sentence=", 0) == 0;
  if (argc != 3 && !sentence) {
    std::cerr << "usage: apdb_builder SOURCE OUTPUT [sentence=NAME:UTTERANCE:SCRIPT:UNITS] | apdb_builder --refused DIR\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "apdb_builder: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  kxtools::ApdbSpec spec;
  std::string error;
  if (!kxtools::ApdbParseSource(text.str(), &spec, &error)) {
    std::cerr << "apdb_builder: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  if (sentence && !AddSentence(std::string(argv[3]).substr(9), &spec, &error)) {
    std::cerr << "apdb_builder: " << error << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << kxtools::ApdbBuild(spec);
  return out ? 0 : 1;
}
