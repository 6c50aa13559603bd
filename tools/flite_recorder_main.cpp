// Recording generator of the demo speech voice: speaks every sentence of a
// text file with one of libflite's voices (cmu_us_slt, or cmu_us_rms with
// --voice=rms) as it speaks text (its own
// pronunciations, durations and pitch), then stretches of phone input for
// the diphones the sentences leave out, and writes one 16 kHz 16-bit mono
// WAV file of all utterances with the phone labels the synthesiser reports
// (its "Segment" relation, "end" times), each with its syllable's stress and
// its place in word and phrase (its "SylStructure" relation).
//   flite_recorder [--voice=slt|rms] SENTENCES ARPABET PHMP WAV LABELS
// SENTENCES: one sentence a line ('#' starts a comment line); ARPABET and
// PHMP map the voice's phone codes to the synthesiser's phones and back.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <flite/flite.h>
cst_voice *register_cmu_us_slt(const char *voxdir);
cst_voice *register_cmu_us_rms(const char *voxdir);
}

#include "tools/flite_script.h"
#include "tools/source_text.h"
#include "tools/usel_builder.h"

namespace {

constexpr unsigned kRate = 16000;
constexpr uint32_t kPauseKeep = kRate / 10;  // 100 ms
// Spoken from phones alone, without stress, the voice is slow (some 110 ms
// a phone); a fifth faster comes closer to its speech from text.
constexpr float kPhoneInputStretch = 0.8f;

int Failed(const std::string &what) {
  std::fprintf(stderr, "flite_recorder: %s\n", what.c_str());
  return 1;
}

struct Recorder {
  const kxtools::FlitePhoneTable &table;
  cst_voice *voice;
  std::vector<int16_t> samples;
  std::vector<kxtools::UselLabel> labels;
  unsigned utterances = 0;

  // The syllable's stress and place in its word, and the word, of a
  // segment; no word for a pause or a segment outside the structure.
  static void Structure(cst_item *segment, kxtools::UselLabel *l, const cst_item **word) {
    *word = nullptr;
    const cst_item *inSyllable = item_as(segment, "SylStructure");
    const cst_item *syllable = inSyllable ? item_parent(inSyllable) : nullptr;
    const cst_item *w = syllable ? item_parent(syllable) : nullptr;
    if (w == nullptr) return;
    *word = w;
    l->stress = std::string(item_feat_string(syllable, "stress")) == "1" ? 2 : 0;
    const bool first = item_prev(syllable) == nullptr, last = item_next(syllable) == nullptr;
    l->syllable = last ? 3 : first ? 1 : 2;
  }

  // Speaks one utterance: text, or phones when `phones` is set.
  bool Speak(const std::string &input, bool phones, std::string *error) {
    flite_feat_set_float(voice->features, "duration_stretch", phones ? kPhoneInputStretch : 1.0f);
    cst_utterance *utt = phones ? flite_synth_phones(input.c_str(), voice) : flite_synth_text(input.c_str(), voice);
    const cst_wave *wave = utt ? utt_wave(utt) : nullptr;
    if (wave == nullptr || wave->sample_rate != static_cast<int>(kRate) || wave->num_channels != 1) {
      if (utt) delete_utterance(utt);
      *error = "no 16 kHz mono speech for \"" + input + "\"";
      return false;
    }
    // The labels are the phones the synthesiser spoke, each from the end of
    // the one before; a phone that ends past the audio is cut to what is
    // there, and one left empty is dropped.
    const uint32_t length = static_cast<uint32_t>(wave->num_samples);
    const unsigned n = utterances++;
    std::vector<kxtools::UselLabel> spoken;
    std::vector<const cst_item *> words;
    uint32_t start = 0;
    for (cst_item *s = relation_head(utt_relation(utt, "Segment")); s != nullptr; s = item_next(s)) {
      const std::string name = item_feat_string(s, "name");
      const auto code = table.recorded.find(name);
      if (code == table.recorded.end()) {
        delete_utterance(utt);
        *error = "\"" + input + "\": the synthesiser spoke an unknown phone " + name;
        return false;
      }
      const double end = item_feat_float(s, "end");
      uint32_t stop = end <= 0 ? 0 : static_cast<uint32_t>(std::min<double>(std::lround(end * kRate), length));
      if (item_next(s) == nullptr) stop = length;
      if (stop <= start) continue;
      kxtools::UselLabel l{n, code->second, start, stop};
      const cst_item *word = nullptr;
      if (!phones && code->second != '#') Structure(s, &l, &word);
      spoken.push_back(l);
      words.push_back(word);
      start = stop;
    }
    // The word's place: first of the sentence, first after a pause, last
    // before a pause, last of the sentence, else inside.
    for (size_t i = 0; i < spoken.size(); ++i) {
      if (words[i] == nullptr) continue;
      size_t a = i, b = i;
      while (a > 0 && words[a - 1] == words[i]) --a;
      while (b + 1 < spoken.size() && words[b + 1] == words[i]) ++b;
      bool firstWord = true, lastWord = true;
      for (size_t k = 0; k < a; ++k) firstWord = firstWord && words[k] == nullptr;
      for (size_t k = b + 1; k < spoken.size(); ++k) lastWord = lastWord && words[k] == nullptr;
      const bool afterPause = a > 0 && spoken[a - 1].phone == '#';
      const bool beforePause = b + 1 < spoken.size() && spoken[b + 1].phone == '#';
      spoken[i].word = lastWord ? 5 : firstWord ? 1 : beforePause ? 4 : afterPause ? 3 : 2;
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
    return true;
  }
};

}  // namespace

int main(int argc, char **argv) {
  std::string voiceName = "slt";
  if (argc > 1 && std::string(argv[1]).rfind("--voice=", 0) == 0) {
    voiceName = std::string(argv[1]).substr(8);
    --argc;
    ++argv;
  }
  if (argc != 6 || (voiceName != "slt" && voiceName != "rms")) {
    std::fprintf(stderr, "usage: flite_recorder [--voice=slt|rms] SENTENCES ARPABET PHMP WAV LABELS\n");
    return 2;
  }
  std::string sentencesText, arpabet, phmp, error;
  if (!kxtools::ReadWholeFile(argv[1], &sentencesText)) return Failed(std::string("cannot read ") + argv[1]);
  if (!kxtools::ReadWholeFile(argv[2], &arpabet)) return Failed(std::string("cannot read ") + argv[2]);
  if (!kxtools::ReadWholeFile(argv[3], &phmp)) return Failed(std::string("cannot read ") + argv[3]);
  kxtools::FlitePhoneTable table;
  if (!kxtools::ParseFlitePhoneTable(arpabet, phmp, &table, &error)) return Failed(error);
  std::vector<std::string> sentences;
  {
    std::istringstream in(sentencesText);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') sentences.push_back(line);
  }

  flite_init();
  cst_voice *voice = voiceName == "rms" ? register_cmu_us_rms(nullptr) : register_cmu_us_slt(nullptr);
  if (voice == nullptr) return Failed("cannot register the cmu_us_" + voiceName + " voice");
  Recorder r{table, voice, {}, {}};
  for (const std::string &s : sentences)
    if (!r.Speak(s, false, &error)) return Failed(error);

  // Stretches of phone input for the diphones the sentences leave out.
  std::string alphabet;
  for (const auto &kv : table.spoken) alphabet.push_back(static_cast<char>(kv.first));
  std::vector<std::vector<uint8_t>> spoken(r.utterances);
  for (const kxtools::UselLabel &l : r.labels) spoken[l.utterance].push_back(l.phone);
  const auto script = kxtools::FliteDiphoneScript(alphabet, spoken, 8);
  const size_t textPhones = r.labels.size();
  for (size_t n = spoken.size(); n < script.size(); ++n) {
    std::string phones;
    if (!kxtools::FlitePhoneString(table, script[n], &phones, &error) || !r.Speak(phones, true, &error))
      return Failed("stretch " + std::to_string(n - spoken.size() + 1) + ": " + error);
  }

  if (!kxtools::WriteWholeFile(argv[4], kxtools::UselWav(r.samples, kRate)) ||
      !kxtools::WriteWholeFile(argv[5], kxtools::UselLabelText(r.labels)))
    return Failed("cannot write the recording");
  const kxtools::FliteCoverage c = kxtools::FliteDiphoneCoverage(alphabet, r.labels);
  std::printf("flite_recorder: %zu sentences (%zu phones) and %zu stretches for the diphones they leave out, "
              "%.1f s of speech, %zu bytes; diphones %zu of %zu\n",
              sentences.size(), textPhones, script.size() - spoken.size(),
              static_cast<double>(r.samples.size()) / kRate, r.samples.size() * 2 + 44, c.present, c.allowed);
  return 0;
}
