// Pitch-mark files: unit records coded with the engine's packers, the
// block and unit offset tables, the chunks, and the fuzz seeds.
#include "tools/pimk_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "backend/waveform/decoders/pmk_bits.h"
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "tools/riffwriter.h"
#include "tools/vfnt_builder.h"

namespace kxtools {

namespace {

// Codes pitch-mark units as bit-packed records and wraps them, with their offset tables, in a RIFF
// form "PIMK". PimkFromToneRecording derives marks from the labels of a generated recording, cuts
// them into units and fills a PimkSpec. BuildPimk takes the spec's coding or lets PimkFitCoding
// measure the units, then Code packs each unit with PimkUnitRecord and notes where it ends.
// Fitting, packing and the written parameters must share one coding and one choice about fields A
// and B, since these set each record's layout and size. PimkSeeds varies one small spec to produce
// valid and damaged files.
std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

// Bits needed for an unsigned value.
uint32_t BitsFor(uint64_t v) {
  // Zero needs no bits, so a field whose value is the same in all units takes no space. 255 needs
  // 8 bits, 256 needs 9.
  uint32_t n = 0;
  while (v != 0) ++n, v >>= 1;
  return n;
}

// A growing bit string over the engine's packers.
class Bits {
 public:
  void U(uint32_t width, uint32_t value) {
    // The buffer must be grown before data() is taken, because resizing can move it. The packer
    // gets the address of pos_ to advance it.
    Room(width);
    tts_kx_packU32(bytes_.data(), &pos_, width, value);
  }
  void S(uint32_t width, int32_t value) {
    Room(width);
    tts_kx_packS32(bytes_.data(), &pos_, width, value);
  }
  std::string Bytes() const {
    return std::string(reinterpret_cast<const char *>(bytes_.data()), static_cast<size_t>((pos_ + 7) / 8));
  }

 private:
  void Room(uint32_t width) {
    // Rounds up to whole bytes: at bit 6, a field of 5 bits needs 2 bytes.
    const size_t need = static_cast<size_t>((pos_ + width + 7) / 8);
    if (bytes_.size() < need) bytes_.resize(need, 0);
  }
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
};

// A field's width and bias for values from lo to hi.
void Fit(int64_t lo, int64_t hi, uint32_t *width, uint32_t *bias) {
  *bias = static_cast<uint32_t>(lo);
  *width = BitsFor(static_cast<uint64_t>(hi - lo));
}

// The field holds the difference modulo 65536, which also makes negative biases work: a bias of
// -300 is stored as 4294966996, and -120 less that value has 180 in its low 16 bits.
uint32_t Lowered(int64_t value, uint32_t bias) { return static_cast<uint32_t>((value - bias) & 0xffff); }

// Payloads of three chunks: the bit-packed block starts, the bit-packed unit ends and the records
// themselves.
struct Tables {
  std::string blocks, units, data;
};

// Offsets have two levels, in bytes: a block's start counts from the beginning of the data, a
// unit's end from the start of its block. With two units a block and records of 5, 7 and 4 bytes,
// the starts are 0 and 12 and the ends 5, 12 and 4.
Tables Code(const PimkCoding &c, const std::vector<PimkUnit> &units, bool fieldsAB) {
  const uint32_t perBlock = std::max<uint32_t>(c.unitsPerBlock, 1);
  Bits blocks, ends;
  Tables t;
  size_t blockStart = 0;
  for (size_t u = 0; u < units.size(); ++u) {
    if (u % perBlock == 0) {
      blockStart = t.data.size();
      blocks.U(c.widthBlock, static_cast<uint32_t>(blockStart));
    }
    const PimkUnit &unit = units[u];
    // Raw bytes win over noRecord, as in the size pass of PimkFitCoding. A unit without record
    // adds no data, so its end repeats the previous one, or is 0 at the start of a block.
    if (unit.raw)
      t.data += *unit.raw;
    else if (!unit.noRecord)
      t.data += PimkUnitRecord(c, unit, fieldsAB);
    ends.U(c.widthUnit, static_cast<uint32_t>(t.data.size() - blockStart));
  }
  t.blocks = blocks.Bytes();
  t.units = ends.Bytes();
  return t;
}

}  // namespace

// Works in two passes: the first finds the value ranges and sets the widths of the record fields,
// the second packs every record with them to learn the offsets. The second can't come first,
// because record sizes follow from those widths.
PimkCoding PimkFitCoding(const std::vector<PimkUnit> &units, uint32_t unitsPerBlock, uint32_t deltaWidth,
                         bool fieldsAB) {
  PimkCoding c;
  c.unitsPerBlock = unitsPerBlock;
  c.widthDelta = deltaWidth;
  int64_t firstLo = 0, firstHi = 0, nomLo = 0, nomHi = 0, lenLo = 0, lenHi = 0;
  uint64_t maxType = 0, maxRun = 0, maxA = 0, maxB = 0;
  // The first value seen sets both ends of a range, so the initial 0 doesn't widen it: lengths 118
  // to 160 span 42 and need 6 bits, where 0 to 160 would need 8. Lengths have their own flag
  // because a unit may have no periods.
  bool seen = false, seenLength = false;
  for (const PimkUnit &u : units) {
    // These units pack no fields, so their values must not influence the widths.
    if (u.noRecord || u.raw) continue;
    if (!seen) firstLo = firstHi = u.first, nomLo = nomHi = u.nominal, seen = true;
    firstLo = std::min<int64_t>(firstLo, u.first), firstHi = std::max<int64_t>(firstHi, u.first);
    nomLo = std::min<int64_t>(nomLo, u.nominal), nomHi = std::max<int64_t>(nomHi, u.nominal);
    maxA = std::max<uint64_t>(maxA, u.fieldA), maxB = std::max<uint64_t>(maxB, u.fieldB);
    uint64_t run = 0;
    for (size_t i = 0; i < u.periods.size(); ++i) {
      const PimkPeriod &p = u.periods[i];
      if (!seenLength) lenLo = lenHi = p.length, seenLength = true;
      lenLo = std::min<int64_t>(lenLo, p.length), lenHi = std::max<int64_t>(lenHi, p.length);
      maxType = std::max<uint64_t>(maxType, p.type);
      // Restarts at each unit's first period, since a run can't cross records.
      run = i > 0 && u.periods[i - 1].type == p.type ? run + 1 : 1;
      maxRun = std::max(maxRun, run);
    }
  }
  Fit(firstLo, firstHi, &c.widthFirst, &c.biasFirst);
  Fit(nomLo, nomHi, &c.widthNominal, &c.biasNominal);
  Fit(lenLo, lenHi, &c.widthAbs, &c.biasAbs);
  c.widthType = BitsFor(maxType);
  // Runs of at most 255 periods; a longer one is split.
  c.widthRun = std::max<uint32_t>(1, std::min<uint32_t>(8, BitsFor(maxRun)));
  if (fieldsAB) c.widthA = BitsFor(maxA), c.widthB = BitsFor(maxB);
  // The offset tables hold the largest block start and unit end.
  const uint32_t perBlock = std::max<uint32_t>(unitsPerBlock, 1);
  uint64_t blockStart = 0, offset = 0, maxEnd = 0;
  for (size_t u = 0; u < units.size(); ++u) {
    if (u % perBlock == 0) blockStart = offset;
    const PimkUnit &unit = units[u];
    // Must choose the bytes of a unit just as Code does, or the offset fields could come out too
    // narrow.
    offset += unit.raw ? unit.raw->size() : unit.noRecord ? 0 : PimkUnitRecord(c, unit, fieldsAB).size();
    maxEnd = std::max<uint64_t>(maxEnd, offset - blockStart);
  }
  c.widthUnit = BitsFor(maxEnd);
  // Offsets don't decrease, so the start of the last block is the largest.
  c.widthBlock = BitsFor(blockStart);
  return c;
}

// Writes the leading fields, then runs of periods of equal type: count, type, then one code per
// length. No total of periods is stored, and the record is filled up to a whole byte, which lets
// the tables use byte offsets.
std::string PimkUnitRecord(const PimkCoding &c, const PimkUnit &u, bool fieldsAB) {
  Bits b;
  if (fieldsAB) {
    b.U(c.widthA, u.fieldA);
    b.U(c.widthB, u.fieldB);
  }
  b.U(c.widthFirst, Lowered(u.first, c.biasFirst));
  b.U(c.widthNominal, Lowered(u.nominal, c.biasNominal));
  // A width of 32 or more is capped to keep the shift in range. With width 0 the limit is 0, yet
  // each run still takes one period, so the loop advances.
  const uint64_t maxRun = c.widthRun >= 32 ? 0xffffffffu : (1ull << c.widthRun) - 1;
  // Five bits allow steps from -15 to 15; the field's lowest value, -16, is not used. Width 0
  // turns steps off.
  const int64_t deltaMax = c.widthDelta == 0 ? -1 : (1ll << (c.widthDelta - 1)) - 1;
  // Starts at 0 for each record and carries on across runs, so a unit decodes without its
  // neighbours.
  int32_t previous = 0;
  for (size_t i = 0; i < u.periods.size();) {
    size_t n = 1;
    while (i + n < u.periods.size() && u.periods[i + n].type == u.periods[i].type && n < maxRun) ++n;
    b.U(c.widthRun, static_cast<uint32_t>(n));
    b.U(c.widthType, u.periods[i].type);
    for (size_t k = i; k < i + n; ++k) {
      const int32_t length = u.periods[k].length;
      const int64_t delta = static_cast<int64_t>(length) - previous;
      // Bit 0 repeats the last length, bits 1 0 announce a signed step, and bits 1 1 a full length
      // above the bias. Without a step width the second bit is dropped. With five-bit steps, 120,
      // 120, 118, 160 become a full length, a repeat, a step of -2 and a full length, as +42 is
      // too large.
      if (delta == 0) {
        b.U(1, 0);
      } else if (c.widthDelta != 0 && std::llabs(delta) <= deltaMax) {
        b.U(1, 1);
        b.U(1, 0);
        b.S(c.widthDelta, static_cast<int32_t>(delta));
      } else {
        b.U(1, 1);
        if (c.widthDelta != 0) b.U(1, 1);
        b.U(c.widthAbs, Lowered(length, c.biasAbs));
      }
      previous = length;
    }
    i += n;
  }
  return b.Bytes();
}

std::string BuildPimk(const PimkSpec &spec) {
  // This format alone carries fields A and B, both in the records and in the parameters, so one
  // flag drives both.
  const bool fieldsAB = spec.format == std::array<uint8_t, 3>{1, 0, 0};
  const PimkCoding c = spec.coding ? *spec.coding : PimkFitCoding(spec.units, 4, 5, fieldsAB);
  const Tables t = Code(c, spec.units, fieldsAB);
  // No value means the chunk is left out; an empty string means a chunk without data.
  std::vector<std::pair<std::string, std::optional<std::string>>> chunks;
  // An override changes the count in the header and leaves tables and records as they are.
  const uint32_t count = spec.unitCount ? *spec.unitCount : static_cast<uint32_t>(spec.units.size());
  chunks.emplace_back("PMKH", std::string(spec.format.begin(), spec.format.end()) + U32(count));
  chunks.emplace_back("PMKF", spec.fingerprint ? std::optional<std::string>(*spec.fingerprint + '\0') : std::nullopt);
  chunks.emplace_back("PMKP", spec.preamble ? std::optional<std::string>(*spec.preamble + '\0') : std::nullopt);
  std::optional<std::string> deciles;
  if (spec.deciles) {
    deciles = std::string();
    for (uint16_t d : *spec.deciles) *deciles += std::string{static_cast<char>(d & 0xff), static_cast<char>(d >> 8)};
  }
  chunks.emplace_back("PMFD", deciles);
  // The parameters are a plain sequence of 32-bit words, lowest byte first, so their order is the
  // format: 12 words, or 16 with the widths and biases of A and B after the first.
  std::string params = U32(c.unitsPerBlock);
  if (fieldsAB) params += U32(c.widthA) + U32(c.biasA) + U32(c.widthB) + U32(c.biasB);
  for (uint32_t w : {c.widthFirst, c.biasFirst, c.widthNominal, c.biasNominal, c.widthAbs, c.biasAbs,
                     c.widthDelta, c.widthType, c.widthRun, c.widthBlock, c.widthUnit})
    params += U32(w);
  chunks.emplace_back("PMPP", params);
  chunks.emplace_back("PMBO", t.blocks);
  chunks.emplace_back("PMUO", t.units);
  chunks.emplace_back("PMUD", t.data);
  // Replacing comes before ordering and reaches chunks the spec left without a value. An id
  // outside this list has no effect here; such chunks go in spec.extra.
  for (const auto &r : spec.replace)
    for (auto &chunk : chunks)
      if (chunk.first == r.first) chunk.second = r.second;
  std::vector<std::string> order = spec.order;
  if (order.empty())
    for (const auto &chunk : chunks) order.push_back(chunk.first);
  RiffWriter w("RIFF", "PIMK");
  w.Version(spec.version);
  // The order list also selects: an id it doesn't name is not written, and one named twice is
  // written twice.
  for (const std::string &id : order)
    for (const auto &chunk : chunks)
      if (chunk.first == id && chunk.second) w.Chunk(id, *chunk.second);
  for (const auto &e : spec.extra) w.Chunk(e.first, e.second);
  return w.FinishString();
}

std::vector<PimkMark> PimkMarksOfTones(const UselSource &source, const std::vector<UselLabel> &labels,
                                       uint32_t unvoicedPeriod) {
  std::vector<PimkMark> marks;
  const double rate = source.rate;
  for (const UselLabel &l : labels) {
    const UselPhoneDef *def = nullptr;
    for (const UselPhoneDef &d : source.phones)
      if (d.phone == l.phone) def = &d;
    const uint32_t n = l.end - l.start;
    if (def == nullptr || l.phone == '#' || def->f0 <= 0) {
      // The step is at least 1, so a period of 0 can't stall the loop.
      for (uint32_t at = l.start; at < l.end; at += std::max<uint32_t>(1, unvoicedPeriod))
        marks.push_back(PimkMark{at, 0});
      continue;
    }
    // The generator's phase, sample by sample: its gliding f0 added up.
    marks.push_back(PimkMark{l.start, 1});
    double phase = 0, turn = 2 * M_PI;
    for (uint32_t i = 0; i < n; ++i) {
      // The pitch falls evenly by 8 percent over the label: 100 Hz at 16000 samples a second
      // starts with periods of about 160 samples and ends near 174. An empty label skips the loop
      // and thus the division by n.
      phase += 2 * M_PI * def->f0 * (1.0 - 0.08 * static_cast<double>(i) / n) / rate;
      if (phase >= turn) {
        // The label's start already has a mark, so a turn completed at sample 0 adds none, though
        // the next turn is still set.
        if (i > 0) marks.push_back(PimkMark{l.start + i, 1});
        turn += 2 * M_PI;
      }
    }
  }
  return marks;
}

// Marks must be in ascending position, as the binary searches rely on it. For marks every 100
// samples, a span from 300 to 500 and a context of 1, the unit takes the marks 200 to 500: four
// periods of 100, with first = -100.
std::vector<PimkUnit> PimkUnitsFromMarks(const std::vector<PimkMark> &marks, uint32_t samples,
                                         const std::vector<PimkSpan> &units, uint32_t context) {
  std::vector<PimkUnit> out;
  for (const PimkSpan &s : units) {
    PimkUnit u;
    u.nominal = static_cast<int32_t>(s.length);
    // The span is half open: a mark exactly on a boundary belongs to the later unit.
    const auto from = std::lower_bound(marks.begin(), marks.end(), s.start,
                                       [](const PimkMark &m, uint32_t at) { return m.position < at; });
    const auto to = std::lower_bound(marks.begin(), marks.end(), s.start + s.length,
                                     [](const PimkMark &m, uint32_t at) { return m.position < at; });
    // Context marks alone don't make a record; the unit keeps its place and nominal length so that
    // unit numbers stay aligned.
    if (from == to) {
      u.noRecord = true;
      out.push_back(u);
      continue;
    }
    const size_t first = static_cast<size_t>(from - marks.begin()) >= context
                             ? static_cast<size_t>(from - marks.begin()) - context
                             : 0;
    const size_t last = std::min(marks.size(), static_cast<size_t>(to - marks.begin()) + context);
    // Both sides are made signed before subtracting, since context marks lie before the span and
    // give a negative value.
    u.first = static_cast<int32_t>(marks[first].position) - static_cast<int32_t>(s.start);
    for (size_t k = first; k < last; ++k) {
      // A period reaches to the next mark even beyond the unit; the last mark of the recording
      // reaches to its end.
      const uint32_t next = k + 1 < marks.size() ? marks[k + 1].position : samples;
      u.periods.push_back(PimkPeriod{static_cast<int32_t>(next - marks[k].position), marks[k].type});
    }
    out.push_back(u);
  }
  return out;
}

bool PimkFromToneRecording(const UselSource &source, const std::vector<UselLabel> &labels,
                           const std::string &fontName, PimkSpec *spec, std::string *error) {
  *spec = PimkSpec{};
  // The last label's end is read below as the recording's length, so an empty list must stop here.
  if (labels.empty()) {
    if (error) *error = "no labels";
    return false;
  }
  std::vector<PimkSpan> spans;
  for (const VfntUnit &u : VfntUnitsFromLabels(labels, source.rate))
    spans.push_back(PimkSpan{static_cast<uint32_t>(tts_kx_TenthOfMsToSamples((TAMR_S32)source.rate, (TAMR_S32)u.start)),
                             static_cast<uint32_t>(tts_kx_TenthOfMsToSamples((TAMR_S32)source.rate, (TAMR_S32)u.duration))});
  // Unvoiced marks come 5 ms apart: 110 samples at a rate of 22050.
  const std::vector<PimkMark> marks = PimkMarksOfTones(source, labels, source.rate / 200);
  spec->units = PimkUnitsFromMarks(marks, labels.back().end, spans, 2);
  for (const PimkUnit &u : spec->units)
    for (const PimkPeriod &p : u.periods)
      if (p.length > 961) {
        if (error) *error = "a period longer than 961 samples";
        return false;
      }
  const size_t colon = fontName.find(':');
  std::string fingerprint = colon == std::string::npos ? fontName : fontName.substr(colon + 1);
  // Appends the digits of the unit count from last to first: a name "x:abc" with 120 units gives
  // "abc021".
  for (size_t n = spec->units.size(); n > 0; n /= 10) fingerprint += static_cast<char>('0' + n % 10);
  spec->fingerprint = fingerprint;
  spec->preamble = "pitch marks of the tone-and-noise recording " + source.name;
  return true;
}

std::vector<std::pair<std::string, std::string>> PimkSeeds() {
  // Five units: voiced runs with small and large steps, an unvoiced run,
  // a unit without record and one of a single period.
  PimkSpec spec;
  spec.fingerprint = "seed-fingerprint";
  spec.preamble = "seed preamble";
  spec.deciles = std::array<uint16_t, 9>{90, 100, 110, 120, 130, 140, 150, 160, 170};
  auto periods = [](std::initializer_list<int32_t> lengths, uint32_t type) {
    std::vector<PimkPeriod> v;
    for (int32_t l : lengths) v.push_back(PimkPeriod{l, type});
    return v;
  };
  auto unit = [](int32_t first, int32_t nominal, std::vector<PimkPeriod> p) {
    PimkUnit u;
    u.first = first, u.nominal = nominal, u.periods = std::move(p);
    return u;
  };
  // With five-bit steps this covers all three length codes: repeats, the steps -2 and +3, and full
  // lengths for 160 and 90.
  spec.units.push_back(unit(-120, 600, periods({120, 120, 118, 121, 160, 160, 90}, 1)));
  PimkUnit mixed = unit(-40, 300, periods({80, 80}, 1));
  // A second run in the same record; the change from 80 to 64 is -16, just past the step range, so
  // it is coded in full.
  for (const PimkPeriod &p : periods({64, 64, 64}, 0)) mixed.periods.push_back(p);
  spec.units.push_back(mixed);
  PimkUnit none;
  none.noRecord = true;
  spec.units.push_back(none);
  spec.units.push_back(unit(10, 200, periods({150}, 1)));
  spec.units.push_back(unit(-300, 900, periods({200, 210, 220, 230, 240, 250}, 1)));
  std::vector<std::pair<std::string, std::string>> seeds;
  seeds.emplace_back("units", BuildPimk(spec));
  // The spec is taken by value, so each edit starts from the same base and can't leak into later
  // seeds.
  auto edited = [&](const std::string &name, PimkSpec s, void (*edit)(PimkSpec &)) {
    edit(s);
    seeds.emplace_back(name, BuildPimk(s));
  };
  edited("format_100", spec, [](PimkSpec &s) {
    s.format = {1, 0, 0};
    s.units[0].fieldA = 5, s.units[1].fieldB = 3;
  });
  // With no step width every changed length is written in full.
  edited("absolute_only", spec, [](PimkSpec &s) { s.coding = PimkFitCoding(s.units, 2, 0); });
  // With one unit a block, each unit end equals its record's size. Four-bit steps reach 7, so the
  // steps of 10 in the last unit become full lengths.
  edited("one_unit_a_block", spec, [](PimkSpec &s) { s.coding = PimkFitCoding(s.units, 1, 4); });
  edited("params_before_header", spec, [](PimkSpec &s) {
    s.order = {"PMPP", "PMKH", "PMBO", "PMUO", "PMUD"};
  });
  edited("no_params", spec, [](PimkSpec &s) { s.order = {"PMKH", "PMKF", "PMBO", "PMUO", "PMUD"}; });
  edited("short_tables", spec, [](PimkSpec &s) {
    s.replace = {{"PMUO", "\x01"}, {"PMBO", ""}};
  });
  edited("count_past_tables", spec, [](PimkSpec &s) { s.unitCount = 40; });
  // The raw units are left out of the fitting, so the widths come from the intact ones. The
  // explicit sizes fix the byte counts.
  edited("damaged_record", spec, [](PimkSpec &s) {
    s.units[1].raw = std::string("\xff\xff\xff", 3);
    s.units[3].raw = std::string("\x01", 1);
  });
  edited("many_periods", spec, [](PimkSpec &s) {
    // At 255 periods a run this makes 40 runs, the last of 105. The single length of 30000 widens
    // the full-length field to 15 bits, counted from the smallest length, 64.
    s.units[4].periods.assign(10050, PimkPeriod{100, 1});
    s.units[4].periods[10020].length = 30000;
  });
  // Extra chunks follow the regular ones, so the two-byte "PMFD" comes second to the one holding
  // nine deciles.
  edited("unknown_chunks", spec, [](PimkSpec &s) { s.extra = {{"ZZZZ", "zz"}, {"PMFD", "\x01\x02"}}; });
  const std::string whole = BuildPimk(spec);
  // The cut leaves the size at the head of the form as it was, so it states more bytes than the
  // seed has.
  seeds.emplace_back("cut_in_half", whole.substr(0, whole.size() / 2));
  return seeds;
}

}  // namespace kxtools
