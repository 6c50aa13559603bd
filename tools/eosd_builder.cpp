// Writes end-of-sentence definitions with compiled patterns.
#include "tools/eosd_builder.h"

#include <pcre.h>

#include <stdexcept>

#include "tools/pcre_compile.h"

namespace kxtools {

namespace {

// Low byte first, whatever the host's byte order; bits above 16 are dropped.
void Put16(std::string &s, uint32_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char((v >> 8) & 0xff));
}

void Put32(std::string &s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

// A negative override means none, so 0 is a real override and writes a zero count.
uint32_t Count(int64_t override, size_t actual) { return override >= 0 ? uint32_t(override) : uint32_t(actual); }

}  // namespace

EosdBuilder EosdBuilder::Standard() {
  EosdBuilder b;
  b.patterns = {
      {"[.!?]+[\"')\\]]*(\\s+)", 1},
      {"[.!?]+[\"')\\]]*(\\s+)$", 1},
  };
  // Both lists hold indexes into patterns: the one anchored with $ goes to endList, the other to
  // list.
  b.list = {0};
  b.endList = {1};
  b.phrase = ",;:";
  b.backScanMode = 1;
  return b;
}

// Lays out the chunk data for a chunk whose data starts at dataOffset in the file. The lead brings
// the table to a multiple of 8 there: for dataOffset 20 the size fields end at 28, so 4 bytes are
// added and the table starts at 32. leadExtra then shifts it further.
std::string EosdBuilder::Data(size_t dataOffset) const {
  std::vector<uint8_t> table;
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i < patterns.size(); ++i) {
    std::vector<uint8_t> code;
    auto raw = rawPattern.find(i);
    if (raw != rawPattern.end()) {
      // Raw bytes replace compilation, so the regex of that pattern is not read.
      code = raw->second;
    } else {
      std::string error;
      code = CompilePcre(patterns[i].regex, PCRE_UTF8, &error);
      if (code.empty()) throw std::runtime_error("pattern " + patterns[i].regex + ": " + error);
    }
    while (table.size() % 8 != 0) table.push_back(0);
    // Taken after padding, so codes of 5 and 12 bytes get offsets 0 and 8.
    offsets.push_back(uint32_t(table.size()));
    table.insert(table.end(), code.begin(), code.end());
  }
  std::string s;
  // The table begins after the two size fields and the lead.
  const size_t lead = (8 - (dataOffset + 8) % 8) % 8 + leadExtra;
  Put32(s, Count(tableSizeOverride, table.size()));
  Put32(s, uint32_t(lead));
  s.append(lead, '\0');
  s.append(reinterpret_cast<const char *>(table.data()), table.size());
  Put16(s, Count(patternCountOverride, patterns.size()));
  for (size_t i = 0; i < patterns.size(); ++i) {
    Put16(s, patterns[i].selector);
    Put32(s, patterns[i].offsetOverride >= 0 ? uint32_t(patterns[i].offsetOverride) : offsets[i]);
  }
  Put16(s, Count(listCountOverride, list.size()));
  for (uint16_t i : list) Put16(s, i);
  Put16(s, Count(endListCountOverride, endList.size()));
  for (uint16_t i : endList) Put16(s, i);
  Put16(s, Count(phraseCountOverride, phrase.size()));
  s += phrase;
  Put16(s, backScanMode);
  // Cuts the finished bytes only; the counts and sizes written above keep their values.
  s.resize(s.size() - (trim < s.size() ? trim : s.size()));
  return s;
}

void EosdBuilder::Write(RiffWriter &w) const {
  w.Begin("EOSD");
  // The offset must be read after Begin, because the lead depends on where the data starts.
  w.Raw(Data(w.Offset()));
  w.End();
}

std::string EosdBuilder::Form(const std::string &formType, const std::string &version) const {
  RiffWriter w("RIFF", formType);
  w.Version(version);
  Write(w);
  return w.FinishString();
}

}  // namespace kxtools
