// Voice fonts chunk by chunk, from labelled recordings, and the fuzz seeds.
#include "tools/vfnt_builder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "backend/waveform/decoders/psi_bits.h"
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "tools/riffwriter.h"
#include "tools/vssq5_encode.h"

namespace kxtools {

namespace {

// Lays voice fonts out as RIFF chunks in two forms. For the plain form, VfntFromRecording codes a
// labelled recording and fills a VfntSpec, which BuildVfnt writes out; VfntSeeds edits copies of
// such specs to get its variants. The polyphone form has its own spec: BuildPolyVfnt grows the
// speech data and the unit table together, because the entries hold offsets into the speech, and
// packs their bit fields with the engine's writer. Specs can override counts and sizes, so a font
// may be made to disagree with itself on purpose.
std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

// The "VINF" chunk of key and value pairs (none when empty).
void VinfChunk(RiffWriter &w, const std::vector<std::pair<std::string, std::string>> &vinf) {
  if (vinf.empty()) return;
  std::string data;
  // The '\0' operands are characters, so each key and each value really gains its terminator.
  for (const auto &kv : vinf) data += kv.first + '\0' + kv.second + '\0';
  w.Chunk("VINF", data);
}

}  // namespace

std::string VfntUnitEntry(const VfntUnit &unit, unsigned durationBits) {
  // Bit 31 carries the break flag, which leaves 31 bits for the start.
  std::string e = U32((unit.start & 0x7fffffffu) | (unit.brk ? 0x80000000u : 0));
  if (durationBits == 32) return e + U32(unit.duration);
  // Only the low 12 bits are kept, so 4096 would be written as 0. A duration of 0xabc becomes the
  // bytes 0xab and 0xc0.
  const uint32_t d = unit.duration & 0xfff;
  return e + std::string{static_cast<char>(d >> 4), static_cast<char>((d & 15) << 4), 0, 0};
}

std::string BuildVfnt(const VfntSpec &spec) {
  RiffWriter w("RIFF", "VFNT");
  w.Version(spec.version);
  VinfChunk(w, spec.vinf);
  if (spec.fingerprint) w.Chunk("VFFP", *spec.fingerprint + '\0');
  if (spec.codr) w.Chunk("CODR", *spec.codr);
  // An explicit count wins even when it differs from the table or no table is written. With
  // neither a count nor units, the chunk is left out.
  const std::optional<uint32_t> count =
      spec.unitCount ? spec.unitCount
                     : (spec.writeUnits ? std::optional<uint32_t>(static_cast<uint32_t>(spec.units.size()))
                                        : std::nullopt);
  if (count) w.Chunk("CTUN", U32(*count));
  if (spec.writeUnits) {
    std::string table;
    // durationBits sets only the entry layout. The DurSizeBits value in `vinf` is separate, and a
    // consistent font needs both changed together.
    for (const VfntUnit &u : spec.units) table += VfntUnitEntry(u, spec.durationBits);
    w.Chunk("UNIT", table);
  }
  if (spec.speech) w.Chunk("SPCH", *spec.speech);
  for (const auto &c : spec.extra) w.Chunk(c.first, c.second);
  return w.FinishString();
}

uint32_t VfntTenths(uint64_t samples, unsigned rate) {
  // Adding half the rate rounds to the nearest tenth. The rate is the divisor, so it must not be
  // zero.
  const uint64_t exact = (samples * 10000 + rate / 2) / rate;
  // The synthesiser turns tenths back into samples with factors of its own
  // (at 8000 and 16000 Hz they run at 8018.18 and 16036.36 Hz): the tenths
  // written are those whose conversion lands nearest the sample, so that
  // units late in a long recording are still found where they lie.
  const auto convert = [rate](uint64_t t) {
    return static_cast<uint64_t>(tts_kx_TenthOfMsToSamples(static_cast<TAMR_S32>(rate), static_cast<TAMR_S32>(t)));
  };
  // Position 0 needs no search, and a rate whose conversion gives 0 cannot be searched. The upper
  // limit keeps 2 * exact + 2 at 1,800,000,002 or less, which fits a signed 32-bit argument.
  if (exact == 0 || exact > 900000000 || convert(10000) == 0) return static_cast<uint32_t>(exact);
  uint64_t lo = 0, hi = 2 * exact + 2;  // the smallest t whose conversion reaches the sample
  // Bisection relies on the conversion never falling as the tenths grow.
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (convert(mid) >= samples)
      hi = mid;
    else
      lo = mid + 1;
  }
  // The value one lower falls short of the sample and may be nearer. For sample 400, conversions
  // to 399 and 402 choose the lower one, since 1 < 2; a tie keeps the higher.
  if (lo > 0 && samples - convert(lo - 1) < convert(lo) - samples) --lo;
  return static_cast<uint32_t>(lo);
}

// A unit's number is its place in the returned list, so the sort decides which half-phone each
// number means. Labels must have end >= start, or the unsigned differences wrap; VfntFromRecording
// checks this first.
std::vector<VfntUnit> VfntUnitsFromLabels(const std::vector<UselLabel> &labels, unsigned rate) {
  struct Half {
    uint8_t phone;
    bool right;
    VfntUnit unit;
  };
  std::vector<Half> halves;
  for (size_t k = 0; k < labels.size(); ++k) {
    const UselLabel &l = labels[k];
    // The next label's utterance tells where one ends, so labels of one utterance must stand
    // together.
    const bool last = k + 1 == labels.size() || labels[k + 1].utterance != l.utterance;
    const uint32_t mid = l.start + (l.end - l.start) / 2;
    // The three positions are converted first and the durations taken as differences, so rounding
    // leaves no gap or overlap: the first half ends exactly at `m`, where the second begins.
    const uint32_t a = VfntTenths(l.start, rate), m = VfntTenths(mid, rate), b = VfntTenths(l.end, rate);
    halves.push_back(Half{l.phone, false, VfntUnit{a, m - a, false}});
    halves.push_back(Half{l.phone, true, VfntUnit{m, b - m, last}});
  }
  // The key is twice the phone plus one for a right half, so 'a' (97) gives 194 and 195: its left
  // halves come first, then its right halves. Stability keeps equal keys in label order, without
  // which the numbering would not be fixed.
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
  // Checked before coding, so that the later arithmetic on label bounds stays within the
  // recording.
  for (const UselLabel &l : labels) {
    if (l.end > samples.size() || l.end < l.start) {
      if (error) *error = "label outside the recording";
      return false;
    }
  }
  // An exception from an encoder becomes a false return with its text, so callers have one way to
  // detect failure. The spec may then be partly filled.
  try {
    if (options.coder == "vssq5") {
      const Vssq5Coded coded = Vssq5Encode(samples, options.frameSamples);
      spec->codr = coded.init;
      spec->speech = coded.frames;
    } else if (options.coder == "sch1") {
      // A copy, because the rate and chunk starts are replaced by those of this recording whatever
      // the caller set.
      Sch1Options o = options.sch1;
      o.rate = rate;
      o.chunkStarts = {0};
      // Chunks begin with utterances, so that no unit spans two of them.
      for (size_t k = 1; k < labels.size(); ++k) {
        // Distance is measured from the last chunk start, not the last utterance. With a minimum
        // of 1000 samples, utterances at 0 and 1200 give two chunks; with 16000 they share one.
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
  // VfntSeeds edits these pairs by place: DurSizeBits must stay at index 2 and Coder last. The
  // "32" agrees with the durationBits default of the fresh spec.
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
  // The phase's slope falls from 0.05 to 0.01 radians per sample over the 2400 samples, so the
  // tone drops without turning back; the amplitude of 6000 fits 16 bits.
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
  // The options object is reused, so the second font keeps the component id and is the only one of
  // the two with a fingerprint.
  o.coder = "sch1";
  o.sch1ChunkSamples = 1000;
  o.fingerprint = "seed-fingerprint";
  if (!VfntFromRecording(samples, rate, labels, o, &sch1, &error)) throw std::runtime_error(error);
  seeds.emplace_back("vssq5", BuildVfnt(vssq5));
  seeds.emplace_back("sch1", BuildVfnt(sch1));
  // The spec is taken by value, so each edit starts from the unchanged base and the variants do
  // not add up.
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
  // Six labels make 12 units, so 13 is one more than the table holds.
  edited("count_past_table", vssq5, [](VfntSpec &s) { s.unitCount = 13; });
  edited("unknown_chunks", vssq5, [](VfntSpec &s) {
    // Extra chunks are written as given: this second "VINF" holds a key with no terminator and no
    // value.
    s.extra = {{"ZZZZ", "zz"}, {"VINF", std::string("Fr", 2)}};
  });
  edited("no_units_no_speech", vssq5, [](VfntSpec &s) {
    s.writeUnits = false;
    s.speech.reset();
  });
  edited("newer_version", vssq5, [](VfntSpec &s) { s.version = "6.4.0"; });
  // The base font already has a terminated fingerprint; this adds a second chunk of the same name
  // without the NUL.
  edited("fingerprint_without_end", sch1, [](VfntSpec &s) { s.extra = {{"VFFP", "open"}}; });
  const std::string whole = BuildVfnt(sch1);
  seeds.emplace_back("cut_in_half", whole.substr(0, whole.size() / 2));
  return seeds;
}

// ---- polyphone voice fonts ---------------------------------------------------------

namespace {

// Fields packed through the engine's own writer.
std::string Packed(const std::vector<uint32_t> &values, const std::vector<uint16_t> &widths, size_t bytes) {
  // `widths` are in bits and need one element for each value, since only the number of values is
  // passed on. A failure of the writer is thrown, not returned.
  std::string out(bytes, '\0');
  if (tts_kx_psi_lookup_MakeStream(values.data(), (TAMR_U32)values.size(), reinterpret_cast<uint8_t *>(out.data()),
                                   (TAMR_U32)bytes, widths.data()) != 0)
    throw std::invalid_argument("fields do not fit");
  return out;
}

size_t BytesOf(const uint16_t *w, size_t n) {
  size_t bits = 0;
  for (size_t i = 0; i < n; ++i) bits += w[i];
  // Rounds up to whole bytes: 1 + 1 + 32 = 34 bits take 5.
  return (bits + 7) / 8;
}

// Only the number of sizes is written, so widths and shifts need as many elements for the stages
// to line up. A set of five stages and 12 vectors takes 4 + 80 + 384 = 468 bytes.
std::string SetBytes(const M1175CodebookSet &set) {
  std::string out = U32((uint32_t)set.sizes.size());
  for (int32_t v : set.sizes) out += U32((uint32_t)v);
  for (int32_t v : set.widths) out += U32((uint32_t)v);
  for (int32_t v : set.values) out += U32((uint32_t)v);
  for (int32_t v : set.shifts) out += U32((uint32_t)v);
  for (int16_t v : set.vectors) out += std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
  return out;
}

}  // namespace

std::string M1175CoderData(uint16_t silentLead, uint16_t codecMode, const std::vector<M1175CodebookSet> &sets,
                           int32_t lengthFix) {
  // The widths add up to 128 bits, exactly the 16 bytes asked for, so the set lengths that follow
  // start right after the count.
  std::string out = Packed({0, 0, 0, silentLead, codecMode, (uint32_t)sets.size()}, {32, 16, 16, 16, 16, 32}, 16);
  std::vector<std::string> bodies;
  for (const auto &set : sets) bodies.push_back(SetBytes(set));
  std::string lengths;
  // The bodies are built first because their lengths precede them. The correction changes only the
  // stated length of set 0, not its bytes.
  for (size_t i = 0; i < bodies.size(); ++i) lengths += U32((uint32_t)((int32_t)bodies[i].size() + (i == 0 ? lengthFix : 0)));
  // The header's last field is the set count: the decoder's part starts
  // with it at byte 12.
  out += lengths;
  for (const auto &b : bodies) out += b;
  return out;
}

std::vector<M1175CodebookSet> M1175SmallSets() {
  std::vector<M1175CodebookSet> sets(2);
  // The vector already has both elements and is not resized, so these references stay valid.
  M1175CodebookSet &a = sets[0];
  a.sizes = {4, 2, 2, 2, 2};
  a.widths = {2, 1, 1, 1, 1};
  a.shifts = {0, 2, 2, 2, 2};
  a.values = {0, 3, 0, 0, 0};
  M1175CodebookSet &b = sets[1];
  b.sizes = {4, 4, 4, 4, 4};
  b.widths = {8, 8, 8, 8, 7};
  b.shifts = {0, 2, 2, 2, 2};
  b.values = {0, 3, 0, 0, 0};
  for (M1175CodebookSet *set : {&a, &b})
    for (size_t stage = 0; stage < set->sizes.size(); ++stage)
      for (int e = 0; e < set->sizes[stage]; ++e)
        for (int j = 0; j < 16; ++j)
          set->vectors.push_back(stage == 0 ? static_cast<int16_t>(1513 * (j + 1) + 60 * ((e + j) % 3) - 60)
                                            : static_cast<int16_t>((e % 2 == 0 ? 1 : -1) * 40 * ((j + (int)stage) % 4)));
  return sets;
}

std::string BuildPolyVfnt(const PolyVfntSpec &spec) {
  // Starting and continuing entries share one size, so the wider layout decides: the default 38
  // and 34 bits both need 5 bytes.
  const size_t entryBytes = spec.entryBytes != 0 ? spec.entryBytes
                                                 : std::max(BytesOf(spec.continuingWidths.data(), 4),
                                                            BytesOf(spec.startingWidths.data(), 3));
  const size_t headerBytes = spec.chunkHeaderBytes != 0 ? spec.chunkHeaderBytes : BytesOf(spec.headerWidths.data(), 2);
  const std::vector<uint16_t> cont(spec.continuingWidths.begin(), spec.continuingWidths.end());
  const std::vector<uint16_t> start(spec.startingWidths.begin(), spec.startingWidths.end());
  const std::vector<uint16_t> head(spec.headerWidths.begin(), spec.headerWidths.end());
  std::string speech;
  std::vector<std::string> entries;
  for (const PolyVfntChunk &c : spec.chunks) {
    // Taken before the chunk is appended, so the offset points at its header, not at its coded
    // frames.
    const uint32_t offset = (uint32_t)speech.size();
    const uint32_t first = c.demiUnits.empty() ? 0 : c.demiUnits[0];
    speech += Packed({first, c.codedBytes.value_or((uint32_t)c.coded.size())}, head, headerBytes) + c.coded;
    // A chunk without demi-units still gets one starting entry, with a first sample count of 0 in
    // its header.
    for (size_t k = 0; k < std::max<size_t>(c.demiUnits.size(), 1); ++k) {
      const uint32_t last = k + 1 >= c.demiUnits.size() ? 1 : 0;
      const uint32_t id = (uint32_t)entries.size();
      // A starting entry holds the chunk's offset; a continuing one holds its own sample count and
      // the id of the entry before it. Three demi-units from id 4 give {1, 0, offset}, {0, 0,
      // count, 4} and {0, 1, count, 5}.
      entries.push_back(k == 0 ? Packed({1, last, offset}, start, entryBytes)
                               : Packed({0, last, c.demiUnits[k], id - 1}, cont, entryBytes));
    }
  }
  for (const auto &o : spec.entryOverrides) {
    // A non-zero first field selects the starting layout, so the replacement must have that
    // layout's number of fields. Ids beyond the table are passed over.
    const bool starting = !o.second.empty() && o.second[0] != 0;
    if (o.first < entries.size()) entries[o.first] = Packed(o.second, starting ? start : cont, entryBytes);
  }
  uint32_t polyphones = (uint32_t)spec.chunks.size();
  std::vector<uint32_t> header = {spec.polyphoneCount.value_or(polyphones),
                                  spec.entryCount.value_or((uint32_t)entries.size()), (uint32_t)entryBytes,
                                  (uint32_t)headerBytes};
  for (uint16_t w : cont) header.push_back(w);
  for (uint16_t w : start) header.push_back(w);
  for (uint16_t w : head) header.push_back(w);
  // Thirteen fields: two of 32 bits and eleven of 8 make 152 bits, or 19 bytes. The field widths
  // travel in this header, so a change to its order or sizes must be made in both lists.
  std::string table = Packed(header, {32, 32, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 19);
  for (const auto &e : entries) table += e;
  RiffWriter w("RIFF", "VFNT");
  w.Version(spec.version);
  VinfChunk(w, spec.vinf);
  if (spec.codr) w.Chunk("CODR", *spec.codr);
  if (spec.writeUnits) w.Chunk("UNIT", table);
  w.Chunk("SPCH", speech);
  for (const auto &c : spec.extra) w.Chunk(c.first, c.second);
  return w.FinishString();
}

}  // namespace kxtools
