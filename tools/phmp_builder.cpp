// PHMP builder: chunks in the order given, maps through the string-map
// builder, and the line-based source compiler.
#include "tools/phmp_builder.h"

#include <set>
#include <sstream>
#include <stdexcept>

#include "tools/riffwriter.h"
#include "tools/source_text.h"
#include "tools/strmap_builder.h"

namespace kxtools {

// Turns a list of chunks into a RIFF form "PHMP", and a line-based text source into such a list.
// Calls that add a chunk append to one vector, whose order is the file order, and Build walks it,
// passing maps through StringMapBuilder and writing everything with RiffWriter. ParsePhmpSource
// opens an empty chunk through the same calls, then fills it in place from the lines that follow.
// PhmpKindOf picks the chunk form during parsing; the adding calls don't check ids.
// CompilePhmpSource joins parsing and building and turns exceptions into error text.
PhmpIdKind PhmpKindOf(const std::string &id) {
  if (id == "LINF" || id == "VINF") return PhmpIdKind::kInfo;
  if (id == "LANG" || id == "SLAN" || id == "VOIC" || id == "SVOI") return PhmpIdKind::kTtsMap;
  if (id == "LEXA" || id == "SLEX" || id == "VEXA" || id == "SVEX") return PhmpIdKind::kSampleMap;
  if (id == "IPA " || id == "SAPI") return PhmpIdKind::kWideMap;
  return PhmpIdKind::kUnknown;
}

PhmpBuilder &PhmpBuilder::Info(const std::string &id, const PhmpPairs &pairs) {
  PhmpChunk c;
  c.id = id;
  c.kind = PhmpChunk::Kind::kInfo;
  c.pairs = pairs;
  chunks_.push_back(std::move(c));
  return *this;
}

PhmpBuilder &PhmpBuilder::Map(const std::string &id, const PhmpPairs &entries, bool reverse) {
  PhmpChunk c;
  c.id = id;
  c.kind = PhmpChunk::Kind::kMap;
  c.pairs = entries;
  c.reverse = reverse;
  chunks_.push_back(std::move(c));
  return *this;
}

PhmpBuilder &PhmpBuilder::WideMap(const std::string &id, const PhmpWidePairs &entries, bool reverse) {
  PhmpChunk c;
  c.id = id;
  c.kind = PhmpChunk::Kind::kWideMap;
  c.wide = entries;
  c.reverse = reverse;
  chunks_.push_back(std::move(c));
  return *this;
}

PhmpBuilder &PhmpBuilder::Raw(const std::string &id, const std::string &data) {
  PhmpChunk c;
  c.id = id;
  c.raw = data;
  chunks_.push_back(std::move(c));
  return *this;
}

namespace {

// The map header holds widths and counts in 16 bits.
void CheckFits(const StringMapBuilder &m) {
  // Widths and count depend on all the entries, so this runs after the last Add and before
  // WriteTo. 65535 still passes; 65536 throws.
  if (m.KeyWidth() > 0xffff || m.ValueWidth() > 0xffff || m.Count() > 0xffff)
    throw std::length_error("map too large for its 16-bit header");
}

}  // namespace

std::string PhmpBuilder::Build() const {
  RiffWriter w("RIFF", "PHMP");
  w.Version(version_);
  for (const PhmpChunk &c : chunks_) {
    w.Begin(c.id);
    switch (c.kind) {
      case PhmpChunk::Kind::kInfo:
        // Pairs are written in list order with no count in front, and repeated keys are kept.
        for (const auto &p : c.pairs) {
          w.StringZ(p.first);
          w.StringZ(p.second);
        }
        break;
      case PhmpChunk::Kind::kMap: {
        StringMapBuilder m(false);
        for (const auto &e : c.pairs) m.Add(e.first, e.second);
        m.SetReverse(c.reverse);
        CheckFits(m);
        m.WriteTo(w);
        break;
      }
      case PhmpChunk::Kind::kWideMap: {
        StringMapBuilder m(true);
        for (const auto &e : c.wide) m.Add(e.first, e.second);
        m.SetReverse(c.reverse);
        CheckFits(m);
        m.WriteTo(w);
        break;
      }
      case PhmpChunk::Kind::kRaw: w.Raw(c.raw); break;
    }
    w.End();
  }
  return w.FinishString();
}

// Each byte before the first '|' counts as one phoneme: "ab|128:127" has two phonemes and two
// shares and passes, "ab|255" fails. The sum of the shares is not checked.
bool CheckPhmpShares(const std::string &value, std::string *error) {
  const size_t bar = value.find('|');
  if (bar == std::string::npos) return true;
  const size_t phonemes = bar;
  size_t shares = 0;
  size_t i = bar + 1;
  for (;;) {
    size_t start = i;
    unsigned v = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') v = v * 10 + (unsigned)(value[i++] - '0');
    // An empty share ends here, which also catches "12:" and a value that ends in '|'. The limit
    // of three digits refuses "0255" and any digit run long enough to wrap v.
    if (i == start || i - start > 3 || v > 255) {
      if (error) *error = "bad share in \"" + value + "\"";
      return false;
    }
    ++shares;
    if (i == value.size()) break;
    if (value[i] != ':') {
      if (error) *error = "bad share in \"" + value + "\"";
      return false;
    }
    ++i;
  }
  if (shares != phonemes) {
    if (error) *error = std::to_string(shares) + " share(s) for " + std::to_string(phonemes) + " phoneme(s) in \"" + value + "\"";
    return false;
  }
  return true;
}

// *out is cleared first; after a failure it holds the units converted before the bad sequence.
bool PhmpUtf8ToUtf16(const std::string &in, std::u16string *out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    unsigned cp = 0;
    size_t n = 0;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(in[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static const unsigned kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by sequence length and refuses overlong forms: C0 80 decodes to 0, below the
    // 0x80 that two bytes must reach. ED A0 80 would give 0xD800, a lone surrogate, and is refused
    // too.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper ten bits give 0xD83D and its lower ten 0xDE00.
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool ParsePhmpSource(const std::string &source, PhmpBuilder *builder, std::string *error) {
  std::istringstream in(source);
  std::string line;
  int number = 0;
  // Points into the builder's vector, which may move when a chunk is appended, so it is set again
  // after each chunk line. Entry lines append no chunk and leave it valid.
  PhmpChunk *chunk = nullptr;
  std::set<std::string> keys;
  auto fail = [&](const std::string &why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size() || line[first] == '#') continue;
    line = line.substr(first);
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos || line.find_first_not_of(" \t", close + 1) != std::string::npos)
        return fail("bad chunk line");
      std::istringstream head(line.substr(1, close - 1));
      std::string id, option;
      head >> id;
      bool reverse = true;
      while (head >> option) {
        if (option != "noreverse") return fail("unknown chunk option " + option);
        reverse = false;
      }
      // Reading a word from the stream stops at a blank, so the four-character id can't arrive
      // with its trailing blank.
      if (id == "IPA") id = "IPA ";
      const PhmpIdKind kind = PhmpKindOf(id);
      if (kind == PhmpIdKind::kUnknown) return fail("unknown chunk id " + id);
      if (kind == PhmpIdKind::kInfo) {
        if (!reverse) return fail("noreverse on an information chunk");
        builder->Info(id, {});
      } else if (kind == PhmpIdKind::kWideMap) {
        builder->WideMap(id, {}, reverse);
      } else {
        builder->Map(id, {}, reverse);
      }
      chunk = &builder->Chunks().back();
      // Keys are unique within one chunk; the next chunk may use them again, even under the same
      // id.
      keys.clear();
      continue;
    }
    size_t split = 0;
    while (split < line.size() && !IsBlank(line[split])) ++split;
    size_t valueAt = split;
    while (valueAt < line.size() && IsBlank(line[valueAt])) ++valueAt;
    const std::string rawKey = line.substr(0, split), rawValue = line.substr(valueAt);
    // The version text is taken without unescaping, and a later version line replaces an earlier
    // one. Once a chunk is open, "version" is an ordinary key.
    if (chunk == nullptr) {
      if (rawKey != "version") return fail("entry before the first chunk");
      builder->SetVersion(rawValue);
      continue;
    }
    std::string key, value, why;
    // Unescaping comes after the split, so an escaped blank can be part of a key. It comes before
    // the duplicate check, so two spellings of one key collide, and before the UTF-8 conversion,
    // so \xHH bytes can form a character.
    if (!UnescapeSourceText(rawKey, &key, &why) || !UnescapeSourceText(rawValue, &value, &why)) return fail(why);
    if (chunk->kind == PhmpChunk::Kind::kInfo) {
      chunk->pairs.emplace_back(key, value);
      continue;
    }
    if (!keys.insert(key).second) return fail("key " + key + " given twice");
    if (PhmpKindOf(chunk->id) == PhmpIdKind::kTtsMap && !CheckPhmpShares(value, &why)) return fail(why);
    if (chunk->kind == PhmpChunk::Kind::kWideMap) {
      std::u16string k, v;
      if (!PhmpUtf8ToUtf16(key, &k) || !PhmpUtf8ToUtf16(value, &v)) return fail("invalid UTF-8");
      chunk->wide.emplace_back(k, v);
    } else {
      chunk->pairs.emplace_back(key, value);
    }
  }
  return true;
}

bool CompilePhmpSource(const std::string &source, std::string *image, std::string *error) {
  PhmpBuilder builder;
  if (!ParsePhmpSource(source, &builder, error)) return false;
  // Build reports an oversized map by throwing. *image is assigned after Build returns, so a
  // failure leaves it as it was.
  try {
    *image = builder.Build();
  } catch (const std::exception &e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

}  // namespace kxtools
