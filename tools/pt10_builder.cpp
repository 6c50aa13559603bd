// Builder of PT10 prompt-template sets (the form is drawn beside its reader
// in engine/frontend/normalisation/pts.h).
#include "tools/pt10_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>

#include "tools/riffwriter.h"
#include "tools/source_text.h"

namespace kxtools {

namespace {

// Turns a prompt-template list into a PT10 form. CompilePt10Source chains the two halves:
// ParsePt10Text fills a Pt10Set from the text, and BuildPt10 lays that set out as four chunks and
// hands them to RiffWriter. Both halves count a key's slots as non-overlapping occurrences of the
// placeholder, an empty placeholder giving none, so an alternative is checked the same way in
// each. Failures return false with a message in *error, and *image is assigned only once
// everything has been checked.
size_t Count(const std::string &text, const std::string &part) {
  if (part.empty()) return 0;
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Compares bytes as unsigned, so 0x80 and above sort after ASCII; when one key is a prefix of the
// other, the shorter comes first ("k" before "k<>").
bool ByteLess(const std::string &a, const std::string &b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c != 0 ? c < 0 : a.size() < b.size();
}

// Low byte first on any host, which matches the little-endian "RIFF" form the chunks go into.
void PutU32(std::string *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back((char)(v >> (8 * i)));
}

// Empty fields are kept, since an empty value pattern has a meaning: "alt", TAB, TAB, "x" gives
// three fields, the middle one empty. A line without TAB gives one field, so fields[0] exists for
// the caller.
std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    fields.push_back(line.substr(from, tab - from));
  fields.push_back(line.substr(from));
  return fields;
}

}  // namespace

std::string Pt10FormatName(const std::string &format) {
  if (format == "1.0" || format == "2.0" || format == "2.1" || format == "2.2") return "Binary Template " + format;
  return format;
}

// Goes through Pt10FormatName, so "2.2" and "Binary Template 2.2" give the same answer.
bool Pt10HasPlaceholder(const std::string &format) {
  const std::string name = Pt10FormatName(format);
  return name == "Binary Template 2.0" || name == "Binary Template 2.2";
}

bool Pt10HasSlotTypes(const std::string &format) { return Pt10FormatName(format) == "Binary Template 2.2"; }

// Each input entry is the key with its NUL, then for each alternative the NUL-ended conditions, a
// 32-bit offset into the outputs and a 16-bit size. No count of alternatives is stored; an entry's
// extent follows from the offsets.
bool BuildPt10(const Pt10Set &set, std::string *image, std::string *error) {
  const bool types = Pt10HasSlotTypes(set.format);
  // Formats that store no placeholder count slots with "<>", whatever set.placeholder holds.
  const std::string placeholder = Pt10HasPlaceholder(set.format) ? set.placeholder : "<>";
  std::vector<const Pt10Template *> sorted;
  for (const Pt10Template &t : set.templates) sorted.push_back(&t);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Pt10Template *a, const Pt10Template *b) { return ByteLess(a->key, b->key); });
  // The NULs are appended as single characters; a "\0" literal would append nothing.
  std::string header = Pt10FormatName(set.format) + '\0' + set.version + '\0';
  if (Pt10HasPlaceholder(set.format)) header += set.placeholder + '\0';
  std::string offsets, inputs, outputs;
  std::map<std::string, uint32_t> placed;  // output text -> its offset in PTOP
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Pt10Template &t = *sorted[i];
    // Sorting has put equal keys side by side, so looking at the previous one finds every
    // duplicate.
    if (i > 0 && t.key == sorted[i - 1]->key) {
      *error = "duplicate key '" + t.key + "'";
      return false;
    }
    const size_t slots = Count(t.key, placeholder);
    PutU32(&offsets, (uint32_t)inputs.size());
    inputs += t.key + '\0';
    for (const Pt10Alternative &a : t.alternatives) {
      // A key without slots needs alternatives with empty condition lists. Types are checked only
      // in the format that writes them; elsewhere they are ignored.
      if (a.values.size() != slots || (types && a.types.size() != slots)) {
        *error = "alternative of '" + t.key + "' does not give one condition per slot";
        return false;
      }
      for (size_t s = 0; s < slots; ++s) {
        inputs += a.values[s] + '\0';
        if (types) inputs += a.types[s] + '\0';
      }
      // The stored size counts the NUL, so the longest output is 65534 bytes.
      if (a.output.size() + 1 > 0xffff) {
        *error = "output of '" + t.key + "' longer than a template may be";
        return false;
      }
      // Outputs "ab", "c", "ab" get offsets 0, 3 and 0: the third reuses the first, and the chunk
      // stays at 5 bytes.
      auto at = placed.find(a.output);
      if (at == placed.end()) {
        at = placed.emplace(a.output, (uint32_t)outputs.size()).first;
        outputs += a.output + '\0';
      }
      PutU32(&inputs, at->second);
      // Size with its NUL, low byte first: 299 characters give 300, or 0x012C, written as 2C 01.
      inputs.push_back((char)((a.output.size() + 1) & 0xff));
      inputs.push_back((char)((a.output.size() + 1) >> 8));
    }
  }
  // One offset more than there are templates: the end of the inputs closes the last entry. An
  // empty set still writes a single 0.
  PutU32(&offsets, (uint32_t)inputs.size());
  const std::map<std::string, std::string> built = {
      {"PTHE", header}, {"PTOF", offsets}, {"PTIP", inputs}, {"PTOP", outputs}};
  auto omitted = [&](const std::string &id) { return std::find(set.omit.begin(), set.omit.end(), id) != set.omit.end(); };
  // The first raw entry with a given id wins when it replaces a built chunk.
  auto rawOf = [&](const std::string &id) -> const std::string * {
    for (const auto &r : set.raw)
      if (r.first == id) return &r.second;
    return nullptr;
  };
  RiffWriter w("RIFF", "PT10");
  // The text form has no item for formVersion, so a compiled source keeps the default of Pt10Set.
  w.Version(set.formVersion);
  for (const std::string &id : set.order) {
    // An omitted built chunk in the order is dropped along with any raw replacement for it. Ids
    // that are not built are passed over here, and their raw bytes follow in the next loop.
    if (omitted(id) || built.count(id) == 0) continue;
    const std::string *raw = rawOf(id);
    w.Chunk(id, raw != nullptr ? *raw : built.at(id));
  }
  // Writes the raw chunks that the loop above could not place: unknown ids, and built ids missing
  // from the order. The omit list is not consulted here.
  for (const auto &r : set.raw)
    if (std::find(set.order.begin(), set.order.end(), r.first) == set.order.end() || built.count(r.first) == 0)
      w.Chunk(r.first, r.second);
  *image = w.FinishString();
  return true;
}

// The set is reset first, so nothing of the caller's earlier content survives. After a failure it
// holds whatever was read up to the bad line.
bool ParsePt10Text(const std::string &text, Pt10Set *set, std::string *error) {
  *set = Pt10Set{};
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // getline leaves the CR of a CR LF ending, which would otherwise become part of the last
    // field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = Split(line);
    // Unescaping comes after the split, so an escaped tab stays inside its field instead of
    // separating two.
    for (std::string &f : fields) {
      std::string plain, why;
      if (!UnescapeSourceText(f, &plain, &why)) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
      }
      f = plain;
    }
    const std::string &item = fields[0];
    auto fail = [&](const std::string &why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    auto one = [&](std::string *value) {
      if (fields.size() != 2) return fail("'" + item + "' takes one field");
      *value = fields[1];
      return true;
    };
    if (item == "format") {
      if (!one(&set->format)) return false;
    } else if (item == "version") {
      if (!one(&set->version)) return false;
    } else if (item == "placeholder") {
      if (!one(&set->placeholder)) return false;
    } else if (item == "template") {
      Pt10Template t;
      if (!one(&t.key)) return false;
      set->templates.push_back(t);
    } else if (item == "alt") {
      if (set->templates.empty()) return fail("'alt' before any template");
      // Uses the format and placeholder read so far, so those lines must stand above the first
      // "alt" they affect. BuildPt10 counts again with the final values and refuses alternatives
      // that no longer fit.
      const std::string placeholder = Pt10HasPlaceholder(set->format) ? set->placeholder : "<>";
      const size_t slots = Count(set->templates.back().key, placeholder);
      const bool types = Pt10HasSlotTypes(set->format);
      // The item name and the output make 2, plus one or two fields per slot. In format 2.2 a key
      // with two slots needs 2 + 2 * 2 = 6 fields; the message says 5, leaving out the item name.
      const size_t wanted = 2 + slots * (types ? 2 : 1);
      if (fields.size() != wanted)
        return fail("'alt' of a template with " + std::to_string(slots) + " slots takes " + std::to_string(wanted - 1) +
                    " fields");
      Pt10Alternative a;
      size_t f = 1;
      for (size_t s = 0; s < slots; ++s) {
        a.values.push_back(fields[f++]);
        if (types) a.types.push_back(fields[f++]);
      }
      a.output = fields[f];
      set->templates.back().alternatives.push_back(a);
    } else if (item == "raw") {
      // The id is measured after unescaping. RiffWriter throws on an id of another length, so it
      // is refused here with a line number instead.
      if (fields.size() != 3 || fields[1].size() != 4) return fail("'raw' takes a four-letter id and the bytes");
      set->raw.emplace_back(fields[1], fields[2]);
    } else if (item == "omit") {
      std::string id;
      if (!one(&id)) return false;
      set->omit.push_back(id);
    } else if (item == "order") {
      std::string ids;
      if (!one(&ids)) return false;
      std::istringstream words(ids);
      // Replaces the default order, and an earlier "order" line too. Built chunks not named are
      // not written.
      set->order.clear();
      for (std::string id; words >> id;) set->order.push_back(id);
    } else {
      return fail("unknown item '" + item + "'");
    }
  }
  return true;
}

bool CompilePt10Source(const std::string &source, std::string *image, std::string *error) {
  Pt10Set set;
  // Building starts only if parsing succeeded, so *error comes from the first half that failed.
  return ParsePt10Text(source, &set, error) && BuildPt10(set, image, error);
}

}  // namespace kxtools
