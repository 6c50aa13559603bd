// CLMP builder: settings buffers, the chunk form and the source compiler.
#include "tools/clmp_builder.h"

#include <sstream>
#include <stdexcept>

#include "tools/riffwriter.h"
#include "tools/source_text.h"

namespace kxtools {

namespace {

// Compiles the line-based source into a RIFF image in three layers: records gather in a settings
// object, the object becomes a byte buffer, and the form wraps each buffer as a chunk. The parser
// fills one settings object at a time and keeps finished buffers aside, handing them to the form
// only when the whole source has been read. The checks throw on bad codes or strings; the parser
// turns such exceptions from its records into errors that name the line.
void CheckCode(const std::string &code) {
  if (code.size() != 3) throw std::invalid_argument("language code \"" + code + "\" is not three bytes");
}

void CheckString(const std::string &text) {
  if (text.find('\0') != std::string::npos) throw std::invalid_argument("record string holds a NUL");
}

}  // namespace

ClmpSettings::ClmpSettings(std::string native) { SetNative(native); }

void ClmpSettings::SetNative(const std::string &native) {
  CheckCode(native);
  native_ = native;
}

// All three checks run before the record is stored, so a throw leaves the sections unchanged.
ClmpSettings &ClmpSettings::Add(ClmpSection section, const std::string &code, const std::string &first,
                                const std::string &second) {
  CheckCode(code);
  CheckString(first);
  CheckString(second);
  sections_[static_cast<unsigned>(section)].push_back({code, first, second});
  return *this;
}

// Neighbours share one blank: the symbols a and b give " a b ", and an empty list gives a single
// blank.
std::string ClmpSettings::InventoryText(const std::vector<std::string> &symbols) {
  std::string text = " ";
  for (const std::string &s : symbols) text += s + " ";
  return text;
}

ClmpSettings &ClmpSettings::Inventory(const std::string &code, const std::vector<std::string> &symbols) {
  return Add(ClmpSection::kInventories, code, InventoryText(symbols));
}

// The code has a fixed width and takes no terminator, while both strings end in a NUL even when
// empty. Code enu with the strings a and bc gives 3 + 2 + 3 = 8 bytes.
std::string ClmpSettings::RecordBytes(const ClmpRecord &record) {
  std::string bytes = record.code;
  bytes += record.first;
  bytes.push_back('\0');
  bytes += record.second;
  bytes.push_back('\0');
  return bytes;
}

// The fixed part is 14 + 3 + 2 = 19 bytes. Six empty sections add five separators of 5 bytes, 44
// in all, or 49 with closeLast. A count of 0 writes no separator, whatever closeLast says.
std::string ClmpSettings::BuildSections(unsigned count, bool closeLast) const {
  std::string out(header.data(), header.size());
  out += native_;
  out.push_back(byte17);
  out.push_back(byte18);
  if (count > kClmpSectionCount) count = kClmpSectionCount;
  for (unsigned s = 0; s < count; ++s) {
    for (const ClmpRecord &r : sections_[s]) out += RecordBytes(r);
    if (s + 1 < count || closeLast) out += Separator();
  }
  return out;
}

// The terminator counts towards the alignment: a list of 3 bytes fills 4 and needs no padding, one
// of 4 bytes becomes 5 and is padded to 8.
std::string ClmpChunkData(const std::string &languages, const std::string &settings) {
  CheckString(languages);
  std::string data = languages;
  data.push_back('\0');
  while (data.size() % 4 != 0) data.push_back('\0');
  return data + settings;
}

ClmpForm &ClmpForm::Settings(const std::string &languages, const std::string &settings, const std::string &id) {
  chunks_.push_back({id, ClmpChunkData(languages, settings)});
  return *this;
}

ClmpForm &ClmpForm::Raw(const std::string &id, const std::string &data) {
  chunks_.push_back({id, data});
  return *this;
}

std::string ClmpForm::Build() const {
  RiffWriter w("RIFF", "CLMP");
  w.Version(version_);
  for (const Chunk &c : chunks_) w.Chunk(c.id, c.data);
  return w.FinishString();
}

namespace {

// On a miss *section stays as it was.
bool SectionByName(const std::string &name, ClmpSection *section) {
  static const struct {
    const char *name;
    ClmpSection section;
  } names[] = {
      {"maps", ClmpSection::kMaps},           {"pre-rules-1", ClmpSection::kPre1},
      {"post-rules-1", ClmpSection::kPost1},  {"pre-rules-2", ClmpSection::kPre2},
      {"post-rules-2", ClmpSection::kPost2},  {"inventories", ClmpSection::kInventories},
  };
  for (const auto &n : names) {
    if (name == n.name) {
      *section = n.section;
      return true;
    }
  }
  return false;
}

std::vector<std::string> SplitBlanks(const std::string &line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

}  // namespace

bool ParseClmpSource(const std::string &source, ClmpForm *form, std::string *error) {
  std::istringstream in(source);
  std::string line;
  int number = 0;
  bool inChunk = false, inSection = false;
  std::string languages;
  ClmpSettings settings;
  ClmpSection section = ClmpSection::kMaps;
  std::vector<std::pair<std::string, std::string>> chunks;
  // The argument may refer to *error itself, as after a failed unescape; this works because the
  // whole message is built before it is assigned.
  auto fail = [&](const std::string &what) {
    *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  auto flush = [&]() {
    if (inChunk) chunks.push_back({languages, settings.Build()});
  };
  try {
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '#') continue;
      line = line.substr(first);
      if (line[0] == '[') {
        const size_t close = line.find(']');
        if (close == std::string::npos || line.find_first_not_of(" \t", close + 1) != std::string::npos)
          return fail("bad heading");
        const std::string heading = line.substr(1, close - 1);
        if (heading.rfind("chunk ", 0) == 0) {
          // The previous chunk must be stored before its languages and settings are replaced
          // below.
          flush();
          std::string list;
          if (!UnescapeSourceText(heading.substr(6), &list, error)) return fail(*error);
          if (list.size() < 3) return fail("a chunk's language list names at least one code");
          languages = list;
          settings = ClmpSettings(list.substr(0, 3));
          inChunk = true;
          // A new chunk has no current section: its records need a section heading first, and
          // native is accepted until then.
          inSection = false;
        } else if (SectionByName(heading, &section)) {
          if (!inChunk) return fail("section outside a chunk");
          inSection = true;
        } else {
          return fail("unknown heading [" + heading + "]");
        }
        continue;
      }
      std::vector<std::string> fields = SplitBlanks(line);
      // Escapes are resolved after the split, so an escaped blank stays inside its field.
      for (std::string &f : fields) {
        std::string plain;
        if (!UnescapeSourceText(f, &plain, error)) return fail(*error);
        f = plain;
      }
      if (fields[0] == "version" && !inChunk) {
        if (fields.size() != 2) return fail("version takes one text");
        form->SetVersion(fields[1]);
        continue;
      }
      if (fields[0] == "native" && inChunk && !inSection) {
        if (fields.size() != 2 || fields[1].size() != 3) return fail("native takes one three-letter code");
        settings.SetNative(fields[1]);
        continue;
      }
      if (!inSection) return fail("record outside a section");
      if (fields[0].size() != 3) return fail("language code \"" + fields[0] + "\" is not three bytes");
      // Inventories come before the field count check because they take any number of symbols,
      // even none.
      if (section == ClmpSection::kInventories) {
        settings.Inventory(fields[0], std::vector<std::string>(fields.begin() + 1, fields.end()));
        continue;
      }
      if (fields.size() < 2 || fields.size() > 3) return fail("a record is CODE FIRST [SECOND]");
      settings.Add(section, fields[0], fields[1], fields.size() == 3 ? fields[2] : "");
    }
  } catch (const std::invalid_argument &e) {
    return fail(e.what());
  }
  // No heading follows the last chunk, so it is stored here.
  flush();
  if (chunks.empty()) {
    *error = "no chunk";
    return false;
  }
  for (const auto &c : chunks) form->Settings(c.first, c.second);
  return true;
}

// *image is written only when parsing succeeds.
bool CompileClmpSource(const std::string &source, std::string *image, std::string *error) {
  ClmpForm form;
  if (!ParseClmpSource(source, &form, error)) return false;
  *image = form.Build();
  return true;
}

}  // namespace kxtools
