// Voice fonts chunk by chunk, from labelled recordings, and the fuzz seeds.
#include "tools/vfnt_builder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "tools/riffwriter.h"
#include "tools/vssq5_encode.h"

namespace kxtools {

namespace {

std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

}  // namespace

std::string VfntUnitEntry(const VfntUnit &unit, unsigned durationBits) {
  std::string e = U32((unit.start & 0x7fffffffu) | (unit.brk ? 0x80000000u : 0));
  if (durationBits == 32) return e + U32(unit.duration);
  const uint32_t d = unit.duration & 0xfff;
  return e + std::string{static_cast<char>(d >> 4), static_cast<char>((d & 15) << 4), 0, 0};
}

std::string BuildVfnt(const VfntSpec &spec) {
  RiffWriter w("RIFF", "VFNT");
  w.Version(spec.version);
  if (!spec.vinf.empty()) {
    std::string data;
    for (const auto &kv : spec.vinf) data += kv.first + '\0' + kv.second + '\0';
    w.Chunk("VINF", data);
  }
  if (spec.fingerprint) w.Chunk("VFFP", *spec.fingerprint + '\0');
  if (spec.codr) w.Chunk("CODR", *spec.codr);
  const std::optional<uint32_t> count =
      spec.unitCount ? spec.unitCount
                     : (spec.writeUnits ? std::optional<uint32_t>(static_cast<uint32_t>(spec.units.size()))
                                        : std::nullopt);
  if (count) w.Chunk("CTUN", U32(*count));
  if (spec.writeUnits) {
    std::string table;
    for (const VfntUnit &u : spec.units) table += VfntUnitEntry(u, spec.durationBits);
    w.Chunk("UNIT", table);
  }
  if (spec.speech) w.Chunk("SPCH", *spec.speech);
  for (const auto &c : spec.extra) w.Chunk(c.first, c.second);
  return w.FinishString();
}

uint32_t VfntTenths(uint64_t samples, unsigned rate) {
  const uint64_t exact = (samples * 10000 + rate / 2) / rate;
  // The synthesiser turns tenths back into samples with factors of its own
  // (at 8000 and 16000 Hz they run at 8018.18 and 16036.36 Hz): the tenths
  // written are those whose conversion lands nearest the sample, so that
  // units late in a long recording are still found where they lie.
  const auto convert = [rate](uint64_t t) {
    return static_cast<uint64_t>(tts_kx_TenthOfMsToSamples(static_cast<TAMR_S32>(rate), static_cast<TAMR_S32>(t)));
  };
  if (exact == 0 || exact > 900000000 || convert(10000) == 0) return static_cast<uint32_t>(exact);
  uint64_t lo = 0, hi = 2 * exact + 2;  // the smallest t whose conversion reaches the sample
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (convert(mid) >= samples)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo > 0 && samples - convert(lo - 1) < convert(lo) - samples) --lo;
  return static_cast<uint32_t>(lo);
}

std::vector<VfntUnit> VfntUnitsFromLabels(const std::vector<UselLabel> &labels, unsigned rate) {
  struct Half {
    uint8_t phone;
    bool right;
    VfntUnit unit;
  };
  std::vector<Half> halves;
  for (size_t k = 0; k < labels.size(); ++k) {
    const UselLabel &l = labels[k];
    const bool last = k + 1 == labels.size() || labels[k + 1].utterance != l.utterance;
    const uint32_t mid = l.start + (l.end - l.start) / 2;
    const uint32_t a = VfntTenths(l.start, rate), m = VfntTenths(mid, rate), b = VfntTenths(l.end, rate);
    halves.push_back(Half{l.phone, false, VfntUnit{a, m - a, false}});
    halves.push_back(Half{l.phone, true, VfntUnit{m, b - m, last}});
  }
  std::stable_sort(halves.begin(), halves.end(), [](const Half &x, const Half &y) {
    return x.phone * 2 + (x.right ? 1 : 0) < y.phone * 2 + (y.right ? 1 : 0);
  });
  std::vector<VfntUnit> units;
  for (const Half &h : halves) units.push_back(h.unit);
  return units;
}

bool VfntFromRecording(const std::vector<int16_t> &samples, unsigned rate,
                       const std::vector<UselLabel> &labels, const VfntVoiceOptions &options, VfntSpec *spec,
                       std::string *error) {
  *spec = VfntSpec{};
  for (const UselLabel &l : labels) {
    if (l.end > samples.size() || l.end < l.start) {
      if (error) *error = "label outside the recording";
      return false;
    }
  }
  try {
    if (options.coder == "vssq5") {
      const Vssq5Coded coded = Vssq5Encode(samples, options.frameSamples);
      spec->codr = coded.init;
      spec->speech = coded.frames;
    } else if (options.coder == "sch1") {
      Sch1Options o = options.sch1;
      o.rate = rate;
      o.chunkStarts = {0};
      // Chunks begin with utterances, so that no unit spans two of them.
      for (size_t k = 1; k < labels.size(); ++k) {
        if (labels[k].utterance != labels[k - 1].utterance &&
            labels[k].start >= o.chunkStarts.back() + options.sch1ChunkSamples)
          o.chunkStarts.push_back(labels[k].start);
      }
      const Sch1Coded coded = Sch1Encode(samples, o);
      spec->codr = coded.init;
      spec->speech = coded.bytes;
    } else {
      if (error) *error = "unknown coder " + options.coder;
      return false;
    }
  } catch (const std::exception &e) {
    if (error) *error = e.what();
    return false;
  }
  spec->vinf = {
      {"Freq", std::to_string(rate)}, {"AvgSpeed", std::to_string(options.avgSpeed)}, {"DurSizeBits", "32"}};
  if (!options.componentId.empty()) spec->vinf.emplace_back("ComponentID", options.componentId);
  spec->vinf.emplace_back("Coder", options.coder);
  spec->fingerprint = options.fingerprint;
  spec->units = VfntUnitsFromLabels(labels, rate);
  return true;
}

std::vector<std::pair<std::string, std::string>> VfntSeeds() {
  // Two utterances of three phones over a falling tone.
  const unsigned rate = 16000;
  std::vector<int16_t> samples(2400);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(6000.0 * std::sin(0.05 * static_cast<double>(i) * (1.0 - i / 6000.0)));
  const std::vector<UselLabel> labels = {{0, 'a', 0, 400},     {0, 'b', 400, 800},   {0, 'a', 800, 1200},
                                         {1, 'c', 1200, 1600}, {1, 'a', 1600, 2000}, {1, 'b', 2000, 2400}};
  std::vector<std::pair<std::string, std::string>> seeds;
  VfntSpec vssq5, sch1;
  VfntVoiceOptions o;
  o.frameSamples = 80;
  o.componentId = "seed";
  std::string error;
  if (!VfntFromRecording(samples, rate, labels, o, &vssq5, &error)) throw std::runtime_error(error);
  o.coder = "sch1";
  o.sch1ChunkSamples = 1000;
  o.fingerprint = "seed-fingerprint";
  if (!VfntFromRecording(samples, rate, labels, o, &sch1, &error)) throw std::runtime_error(error);
  seeds.emplace_back("vssq5", BuildVfnt(vssq5));
  seeds.emplace_back("sch1", BuildVfnt(sch1));
  const auto edited = [&](const std::string &name, VfntSpec s, void (*edit)(VfntSpec &)) {
    edit(s);
    seeds.emplace_back(name, BuildVfnt(s));
  };
  edited("durations_12_bit", vssq5, [](VfntSpec &s) {
    s.durationBits = 12;
    s.vinf[2].second = "12";
  });
  edited("empty_coder", vssq5, [](VfntSpec &s) { s.vinf.back().second = ""; });
  edited("coder_past_field", vssq5, [](VfntSpec &s) { s.vinf.back().second = std::string(56, 'c'); });
  edited("count_past_table", vssq5, [](VfntSpec &s) { s.unitCount = 13; });
  edited("unknown_chunks", vssq5, [](VfntSpec &s) {
    s.extra = {{"ZZZZ", "zz"}, {"VINF", std::string("Fr", 2)}};
  });
  edited("no_units_no_speech", vssq5, [](VfntSpec &s) {
    s.writeUnits = false;
    s.speech.reset();
  });
  edited("newer_version", vssq5, [](VfntSpec &s) { s.version = "6.4.0"; });
  edited("fingerprint_without_end", sch1, [](VfntSpec &s) { s.extra = {{"VFFP", "open"}}; });
  const std::string whole = BuildVfnt(sch1);
  seeds.emplace_back("cut_in_half", whole.substr(0, whole.size() / 2));
  return seeds;
}

}  // namespace kxtools
