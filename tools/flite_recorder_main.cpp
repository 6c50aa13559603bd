// Recording generator of the demo voice: speaks every utterance of a script
// with libflite's cmu_us_slt voice from phone input, and writes one 16 kHz
// 16-bit mono WAV file of all utterances with the phone labels the
// synthesiser reports (its "Segment" relation, "end" times).
//   flite_recorder SCRIPT ARPABET PHMP WAV LABELS
// SCRIPT lists utterances in the voice's phone codes; ARPABET and PHMP map
// them to the synthesiser's phones and its phones back to voice codes.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <flite/flite.h>
cst_voice *register_cmu_us_slt(const char *voxdir);
}

#include "tools/flite_script.h"
#include "tools/source_text.h"
#include "tools/usel_builder.h"

namespace {

constexpr unsigned kRate = 16000;
constexpr uint32_t kPauseKeep = kRate / 10;  // 100 ms
// Spoken from phones alone, without stress, the voice is slow (some 110 ms
// a phone); a fifth faster comes closer to conversational speech.
constexpr float kDurationStretch = 0.8f;

int Failed(const std::string &what) {
  std::fprintf(stderr, "flite_recorder: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: flite_recorder SCRIPT ARPABET PHMP WAV LABELS\n");
    return 2;
  }
  std::string scriptText, arpabet, phmp, error;
  if (!kxtools::ReadWholeFile(argv[1], &scriptText)) return Failed(std::string("cannot read ") + argv[1]);
  if (!kxtools::ReadWholeFile(argv[2], &arpabet)) return Failed(std::string("cannot read ") + argv[2]);
  if (!kxtools::ReadWholeFile(argv[3], &phmp)) return Failed(std::string("cannot read ") + argv[3]);
  std::vector<std::vector<uint8_t>> script;
  if (!kxtools::ParseFliteScript(scriptText, &script, &error)) return Failed(std::string(argv[1]) + ": " + error);
  kxtools::FlitePhoneTable table;
  if (!kxtools::ParseFlitePhoneTable(arpabet, phmp, &table, &error)) return Failed(error);

  flite_init();
  cst_voice *voice = register_cmu_us_slt(nullptr);
  if (voice == nullptr) return Failed("cannot register the cmu_us_slt voice");
  flite_feat_set_float(voice->features, "duration_stretch", kDurationStretch);

  std::vector<int16_t> samples;
  std::vector<kxtools::UselLabel> labels;
  for (size_t n = 0; n < script.size(); ++n) {
    std::string phones;
    if (!kxtools::FlitePhoneString(table, script[n], &phones, &error))
      return Failed("utterance " + std::to_string(n + 1) + ": " + error);
    cst_utterance *utt = flite_synth_phones(phones.c_str(), voice);
    const cst_wave *wave = utt ? utt_wave(utt) : nullptr;
    if (wave == nullptr || wave->sample_rate != static_cast<int>(kRate) || wave->num_channels != 1) {
      if (utt) delete_utterance(utt);
      return Failed("utterance " + std::to_string(n + 1) + ": no 16 kHz mono speech for \"" + phones + "\"");
    }
    // The labels are the phones the synthesiser spoke, each from the end of
    // the one before; a phone that ends past the audio is cut to what is
    // there, and one left empty is dropped.
    const uint32_t length = static_cast<uint32_t>(wave->num_samples);
    std::vector<kxtools::UselLabel> spoken;
    uint32_t start = 0;
    for (cst_item *s = relation_head(utt_relation(utt, "Segment")); s != nullptr; s = item_next(s)) {
      const std::string name = item_feat_string(s, "name");
      const auto code = table.recorded.find(name);
      if (code == table.recorded.end()) {
        delete_utterance(utt);
        return Failed("utterance " + std::to_string(n + 1) + ": the synthesiser spoke an unknown phone " + name);
      }
      const double end = item_feat_float(s, "end");
      uint32_t stop = end <= 0 ? 0 : static_cast<uint32_t>(std::min<double>(std::lround(end * kRate), length));
      if (item_next(s) == nullptr) stop = length;
      if (stop <= start) continue;
      spoken.push_back(kxtools::UselLabel{static_cast<unsigned>(n), code->second, start, stop});
      start = stop;
    }
    // Pauses at either end keep only the part next to the speech.
    uint32_t from = 0, to = length;
    if (!spoken.empty() && spoken.front().phone == '#' && spoken.front().end - spoken.front().start > kPauseKeep)
      from = spoken.front().start = spoken.front().end - kPauseKeep;
    if (!spoken.empty() && spoken.back().phone == '#' && spoken.back().end - spoken.back().start > kPauseKeep)
      to = spoken.back().end = spoken.back().start + kPauseKeep;
    const uint32_t base = static_cast<uint32_t>(samples.size());
    samples.insert(samples.end(), wave->samples + from, wave->samples + to);
    for (kxtools::UselLabel l : spoken) {
      l.start = base + l.start - from;
      l.end = base + l.end - from;
      labels.push_back(l);
    }
    delete_utterance(utt);
  }
  if (!kxtools::WriteWholeFile(argv[4], kxtools::UselWav(samples, kRate)) ||
      !kxtools::WriteWholeFile(argv[5], kxtools::UselLabelText(labels)))
    return Failed("cannot write the recording");
  std::string alphabet;
  for (const auto &kv : table.spoken) alphabet.push_back(static_cast<char>(kv.first));
  const kxtools::FliteCoverage c = kxtools::FliteDiphoneCoverage(alphabet, labels);
  std::printf("flite_recorder: %zu utterances, %zu phones, %.1f s of speech, %zu bytes; diphones %zu of %zu\n",
              script.size(), labels.size(), static_cast<double>(samples.size()) / kRate,
              samples.size() * 2 + 44, c.present, c.allowed);
  return 0;
}
