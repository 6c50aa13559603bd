// Writes escape-sequence definitions with compiled patterns.
#include "tools/escd_builder.h"

#include <pcre.h>

#include <stdexcept>

#include "tools/pcre_compile.h"

namespace kxtools {

namespace {

// Keeps the low 16 bits, low byte first; Put32 builds on it by writing its low half before its
// high half.
void Put16(std::string &s, uint32_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char((v >> 8) & 0xff));
}

void Put32(std::string &s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

void PutCounted(std::string &s, const std::string &text) {
  Put16(s, uint32_t(text.size()));
  s += text;
}

// The order in which Write emits the sub-chunks; SubChunk throws for an id outside this list
// unless raw holds contents for it.
const char *const kOrder[] = {"EMAP", "ENRG", "EVDN", "EPAT", "EENU", "ESTR"};

}  // namespace

EscdBuilder EscdBuilder::Standard() {
  EscdBuilder b;
  // Fields are name, type, default, kind. Entries that stop after the type keep 9999, meaning no
  // default; speed shares type 18 with rate and differs in its kind.
  b.names = {
      {"rate", 18, 100},   {"vol", 24, 80},     {"pitch", 16, 100}, {"pause", 8, 200},  {"para", 4},
      {"eos", 2, 1},       {"rst", 13},         {"mrk", 29},        {"audio", 26},      {"lang", 36},
      {"tn", 21},          {"voice", 22},       {"toi", 7, 15},     {"readmode", 20},   {"mw", 32},
      {"spause", 31, 200}, {"wait", 25, 2},     {"nop", 0},         {"speed", 18, 100, 2},
  };
  b.ranges = {{18, 50, 400}, {24, 0, 100}, {16, 10, 500}, {8, 0, 10000}, {31, 0, 1000}, {25, 0, 9}};
  b.validations = {
      {7, "orth|pyt|wzp|spell|nts|ipa|diacritized", 1},
      {20, "[swc]", 0},
  };
  b.patterns = {
      {"esc", "\\x1b(?:\\\\|/)", 1},
      {"enhancedescseq", "\\s*([A-Za-z_]+)\\s*(?:=([^\\\\]*)|:([^\\\\]*))?\\\\", 2},
      {"esctoi", "([+>^])", 3},
  };
  // The same seven words as the alternatives in the validation pattern of type 7; a word added to
  // one belongs in the other too.
  b.enums = {{7,
              {{"orth", 15},
               {"pyt", 16},
               {"wzp", 43},
               {"diacritized", 60},
               {"nts", 70},
               {"ipa", 71},
               {"spell", 14}}}};
  b.defaults = {{"normal", {12, 21, 36}}, {"orth", {7}}};
  return b;
}

// Offsets come out as one run: validation i at index i, named pattern i at validations.size() + i.
// SubChunk indexes them that way, so the two loops must keep their order.
std::vector<uint8_t> EscdBuilder::PatternArea(std::vector<uint32_t> *offsets) const {
  std::vector<uint8_t> area;
  auto add = [&](const std::string &pattern) {
    std::string error;
    std::vector<uint8_t> code = CompilePcre(pattern, PCRE_UTF8, &error);
    if (code.empty()) throw std::runtime_error("pattern " + pattern + ": " + error);
    while (area.size() % 8 != 0) area.push_back(0);
    // Taken after the padding: if the first pattern is 61 bytes long, the second is recorded at
    // 64.
    if (offsets) offsets->push_back(uint32_t(area.size()));
    area.insert(area.end(), code.begin(), code.end());
  };
  for (const Validation &v : validations) add(v.pattern);
  for (const NamedPattern &p : patterns) add(p.pattern);
  return area;
}

std::string EscdBuilder::SubChunk(const std::string &id, size_t dataOffset) const {
  // Raw contents win before the id is looked at, so they also suppress compilation of the
  // patterns.
  auto r = raw.find(id);
  if (r != raw.end()) return r->second;
  std::string s;
  if (id == "EMAP") {
    Put16(s, uint32_t(names.size()));
    for (const Name &n : names) {
      Put16(s, n.kind);
      PutCounted(s, n.name);
      Put16(s, n.type);
      Put32(s, n.def);
    }
  } else if (id == "ENRG") {
    Put16(s, uint32_t(ranges.size()));
    for (const Range &g : ranges) {
      Put16(s, g.type);
      Put32(s, g.min);
      Put32(s, g.max);
    }
  } else if (id == "EVDN" || id == "EPAT") {
    std::vector<uint32_t> offsets;
    // EVDN stores offsets into the area that only EPAT carries, so both compile the full area from
    // the same tables.
    std::vector<uint8_t> area = PatternArea(&offsets);
    if (id == "EVDN") {
      Put16(s, uint32_t(validations.size()));
      for (size_t i = 0; i < validations.size(); ++i) {
        const Validation &v = validations[i];
        Put16(s, v.type);
        Put32(s, v.offsetOverride >= 0 ? uint32_t(v.offsetOverride) : offsets[i]);
        Put16(s, v.argKind);
      }
    } else {
      // Clamped so that an oversized trim empties the area. The offsets were taken before the cut
      // and still point at the untrimmed positions.
      const size_t cut = areaTrim < area.size() ? areaTrim : area.size();
      area.resize(area.size() - cut);
      // The area begins after the two size fields and the lead.
      const size_t lead = (8 - (dataOffset + 8) % 8) % 8 + leadExtra;
      // With dataOffset 20 the size fields end at 28, the lead is 4 and the area starts at 32; a
      // leadExtra of 1 moves it to 33.
      Put32(s, uint32_t(area.size()));
      Put32(s, uint32_t(lead));
      s.append(lead, '\0');
      s.append(reinterpret_cast<const char *>(area.data()), area.size());
      Put16(s, uint32_t(patterns.size()));
      for (size_t i = 0; i < patterns.size(); ++i) {
        const NamedPattern &p = patterns[i];
        PutCounted(s, p.name);
        Put16(s, p.id);
        Put32(s, p.offsetOverride >= 0 ? uint32_t(p.offsetOverride) : offsets[validations.size() + i]);
      }
    }
  } else if (id == "EENU") {
    Put16(s, uint32_t(enums.size()));
    for (const Enum &e : enums) {
      Put16(s, e.type);
      Put16(s, uint32_t(e.items.size()));
      for (const EnumItem &it : e.items) {
        PutCounted(s, it.text);
        Put16(s, it.value);
      }
    }
  } else if (id == "ESTR") {
    Put16(s, uint32_t(defaults.size()));
    for (const DefaultString &d : defaults) {
      PutCounted(s, d.text);
      Put16(s, uint32_t(d.types.size()));
      for (uint16_t t : d.types) Put16(s, t);
    }
  } else {
    throw std::runtime_error("unknown sub-chunk " + id);
  }
  return s;
}

void EscdBuilder::Write(RiffWriter &w) const {
  w.Begin("ESCD");
  for (const char *id : kOrder) {
    if (omit.count(id)) continue;
    w.Begin(id);
    // The offset is asked for after Begin has opened the sub-chunk, because EPAT sizes its lead
    // from where its data starts.
    w.Raw(SubChunk(id, w.Offset()));
    w.End();
  }
  for (const auto &c : extra) w.Chunk(c.first, c.second);
  w.End();
}

std::string EscdBuilder::Form(const std::string &formType, const std::string &version,
                              const std::vector<std::pair<std::string, std::string>> &before) const {
  RiffWriter w("RIFF", formType);
  w.Version(version);
  // These chunks shift ESCD within the file; Write takes its offsets from the writer, so the
  // alignment follows.
  for (const auto &c : before) w.Chunk(c.first, c.second);
  Write(w);
  return w.FinishString();
}

}  // namespace kxtools
