// Compiles preprocessing data sources into RIFF forms.
#include "tools/ppdata_builder.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace kxtools {

namespace {

// A fixed ASCII set that does not depend on the locale. Since '\r' counts as blank, a source with
// CRLF line ends parses like one with LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// A string of blanks alone moves `b` up to `e`, so the result is empty and the second loop does
// nothing.
std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The first word of `s` from `at`, and where the text after it begins.
std::string NextWord(const std::string &s, size_t *at) {
  // Leading blanks are skipped here, so callers may pass the position where the previous word
  // ended. At the end of `s` the result is empty, which callers take as "no more words"; no other
  // case gives an empty word.
  size_t i = *at;
  while (i < s.size() && IsBlank(s[i])) ++i;
  size_t j = i;
  while (j < s.size() && !IsBlank(s[j])) ++j;
  *at = j;
  return s.substr(i, j - i);
}

std::string At(int line, const std::string &message) {
  return "line " + std::to_string(line) + ": " + message;
}

// Returns false in every case, so that a caller can report and leave with one `return Fail(...)`.
// A null `error` drops the message but still fails.
bool Fail(std::string *error, int line, const std::string &message) {
  if (error) *error = At(line, message);
  return false;
}

// Decimal or 0x hexadecimal, at most `max`.
bool Number(const std::string &word, uint64_t max, uint64_t *value) {
  // strtoull would take a sign and wrap "-1" to a huge value, so signs are refused before the
  // call.
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  char *end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success; a value left by an earlier
  // call would make a good number fail.
  errno = 0;
  // Base 0 lets the prefix choose: "0x10" gives 16, "10" gives ten, "010" gives eight.
  const unsigned long long v = std::strtoull(word.c_str(), &end, 0);
  // `*end` must be the terminator, so "12x" fails as a whole instead of reading as 12.
  if (errno != 0 || end == nullptr || *end != 0 || v > max) return false;
  *value = v;
  return true;
}

// Reads the numbers of `line.words[first .. first + n)`.
bool Numbers(const PpLine &line, size_t first, size_t n, uint64_t max, std::vector<uint64_t> *out,
             std::string *error) {
  // The count is checked before any word is touched, so after success callers may index the words
  // up to `first + n`. Values are appended to `out`, not put in place of its contents: several
  // calls for one statement collect their fields in order, under a different `max` each if need
  // be.
  if (line.words.size() < first + n) return Fail(error, line.number, "\"" + line.keyword + "\" lacks fields");
  for (size_t i = first; i < first + n; ++i) {
    uint64_t v = 0;
    if (!Number(line.words[i], max, &v))
      return Fail(error, line.number,
                  "\"" + line.words[i] + "\" is not a number up to " + std::to_string(max));
    out->push_back(v);
  }
  return true;
}

// `n` counts the words after the keyword, not the keyword itself.
bool Exactly(const PpLine &line, size_t n, std::string *error) {
  if (line.words.size() == n) return true;
  return Fail(error, line.number,
              "\"" + line.keyword + "\" takes " + std::to_string(n) + " fields, not " +
                  std::to_string(line.words.size()));
}

// Works in two steps, as the other compilers do: the statements fill a builder, then the builder
// writes the chunk. Errors in a statement name that statement's line; an exception from the write
// becomes an error at the "chunk" line, because the builder's tables keep no line numbers.
bool CompileEscd(const PpChunk &chunk, RiffWriter &writer, std::string *error) {
  EscdBuilder defs;
  if (!EscdFromChunk(chunk, &defs, error)) return false;
  try {
    defs.Write(writer);
  } catch (const std::exception &e) {
    return Fail(error, chunk.number, std::string("ESCD: ") + e.what());
  }
  return true;
}

bool CompileEosd(const PpChunk &chunk, RiffWriter &writer, std::string *error) {
  EosdBuilder defs;
  if (!EosdFromChunk(chunk, &defs, error)) return false;
  try {
    defs.Write(writer);
  } catch (const std::exception &e) {
    return Fail(error, chunk.number, std::string("EOSD: ") + e.what());
  }
  return true;
}

bool CompileBrkd(const PpChunk &chunk, RiffWriter &writer, std::string *error) {
  BrkdBuilder defs;
  if (!BrkdFromChunk(chunk, &defs, error)) return false;
  defs.Write(writer);
  return true;
}

bool CompileSymd(const PpChunk &chunk, RiffWriter &writer, std::string *error) {
  SymdBuilder defs;
  if (!SymdFromChunk(chunk, &defs, error)) return false;
  std::string why;
  // This builder reports failure by its result and a message instead of an exception, so the
  // message is passed on with the line of the "chunk" statement.
  if (!defs.Write(writer, &why)) return Fail(error, chunk.number, why);
  return true;
}

bool CompileMerr(const PpChunk &chunk, RiffWriter &writer, std::string *error) {
  MerrBuilder defs;
  if (!MerrFromChunk(chunk, &defs, error)) return false;
  defs.Write(writer);
  return true;
}

}  // namespace

// Steps over words in `text` instead of joining `words`, so blanks inside a pattern survive: with
// the text "3 1 a  b", Rest(2) gives "a  b" with both blanks.
std::string PpLine::Rest(size_t skip) const {
  size_t at = 0;
  for (size_t i = 0; i < skip; ++i) NextWord(text, &at);
  return Trim(text.substr(at));
}

const std::vector<PpChunkKind> &PpChunkKinds() {
  // Built once, on the first call, and never changed, so pointers to its rows stay valid.
  static const std::vector<PpChunkKind> kinds = {
      {"ESCD", &CompileEscd},
      {"EOSD", &CompileEosd},
      {"BRKD", &CompileBrkd},
      {"SYMD", &CompileSymd},
      {"MERR", &CompileMerr},
  };
  return kinds;
}

// One pass over the lines with a single state, the open chunk. Outside a chunk a line must be a
// form, version or chunk statement; inside one, lines are stored unexamined for the chunk's
// compiler. The "form" statement may stand anywhere outside a chunk, even after the chunks, as its
// presence is checked at the end.
bool ParsePpSource(const std::string &text, PpSource *source, std::string *error) {
  *source = PpSource{};
  // Points into `source->chunks`, whose growth may move its elements. That is harmless because a
  // chunk is added only while this is null, and the pointer is taken anew after each addition.
  PpChunk *open = nullptr;
  int number = 0;
  bool haveForm = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string raw = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++number;
    const std::string line = Trim(raw);
    // Applies inside chunks too, so the compilers never see blank or comment lines. Skipped lines
    // are already counted, which keeps the numbers in messages true to the source.
    if (line.empty() || line[0] == '#') continue;
    PpLine l;
    l.number = number;
    size_t at = 0;
    l.keyword = NextWord(line, &at);
    l.text = Trim(line.substr(at));
    // Splits the trimmed text after the keyword; `words` holds the pieces while `text` keeps the
    // original spacing for Rest().
    for (size_t w = 0;;) {
      std::string word = NextWord(l.text, &w);
      if (word.empty()) break;
      l.words.push_back(word);
    }
    if (open != nullptr) {
      // Because "end" is tested before the line is stored, no chunk statement can use it as its
      // keyword. "endlist" is a different word and passes through.
      if (l.keyword == "end") {
        if (!Exactly(l, 0, error)) return false;
        open = nullptr;
      } else {
        open->lines.push_back(l);
      }
      continue;
    }
    if (l.keyword == "form") {
      if (!Exactly(l, 1, error)) return false;
      if (haveForm) return Fail(error, number, "a second \"form\"");
      if (l.words[0].size() != 4) return Fail(error, number, "a form type has four letters");
      source->form = l.words[0];
      haveForm = true;
    } else if (l.keyword == "version") {
      if (!Exactly(l, 1, error)) return false;
      // A later "version" replaces an earlier one, unlike "form", which may appear once.
      source->version = l.words[0];
    } else if (l.keyword == "chunk") {
      if (!Exactly(l, 1, error)) return false;
      bool known = false;
      for (const PpChunkKind &k : PpChunkKinds()) known = known || l.words[0] == k.id;
      if (!known) return Fail(error, number, "unknown chunk \"" + l.words[0] + "\"");
      // The same id may be opened more than once; each becomes a chunk of its own, in source
      // order.
      source->chunks.push_back(PpChunk{l.words[0], number, {}});
      open = &source->chunks.back();
    } else {
      return Fail(error, number, "unknown statement \"" + l.keyword + "\"");
    }
  }
  // Reported at the line that opened the chunk, as the end of the text would not tell which one
  // was left open.
  if (open != nullptr) return Fail(error, open->number, "chunk " + open->id + " has no \"end\"");
  if (!haveForm) return Fail(error, number, "no \"form\" statement");
  return true;
}

// `n` starts empty for each statement, so its indices follow the order of the Numbers calls made
// for that statement.
bool EscdFromChunk(const PpChunk &chunk, EscdBuilder *defs, std::string *error) {
  *defs = EscdBuilder{};
  for (const PpLine &l : chunk.lines) {
    std::vector<uint64_t> n;
    if (l.keyword == "name") {
      if (l.words.size() < 2 || l.words.size() > 4)
        return Fail(error, l.number, "\"name\" takes two to four fields");
      EscdBuilder::Name name;
      name.name = l.words[0];
      if (!Numbers(l, 1, 1, 0xFFFF, &n, error)) return false;
      name.type = (uint16_t)n[0];
      // A "-" keeps the builder's initial `def`, which allows a KIND to be given without a default
      // argument.
      if (l.words.size() > 2 && l.words[2] != "-") {
        if (!Numbers(l, 2, 1, 0xFFFFFFFFu, &n, error)) return false;
        // `n` already holds the type at index 0, so the value just read is the last one.
        name.def = (uint32_t)n.back();
      }
      if (l.words.size() > 3) {
        if (!Numbers(l, 3, 1, 0xFFFF, &n, error)) return false;
        name.kind = (uint16_t)n.back();
      }
      defs->names.push_back(name);
    } else if (l.keyword == "range") {
      // Two calls because the limits differ: the type must fit 16 bits, the bounds 32. Together
      // they leave type, minimum and maximum in n[0] to n[2].
      if (!Exactly(l, 3, error) || !Numbers(l, 0, 1, 0xFFFF, &n, error) ||
          !Numbers(l, 1, 2, 0xFFFFFFFFu, &n, error))
        return false;
      defs->ranges.push_back({(uint16_t)n[0], (uint32_t)n[1], (uint32_t)n[2]});
    } else if (l.keyword == "validation" || l.keyword == "pattern") {
      const bool validation = l.keyword == "validation";
      // A validation starts with two numbers, a pattern with a name and one number. Either way two
      // words come before the expression, so Rest(2) serves both, and success here proves that
      // `words[0]` exists.
      if (validation ? !Numbers(l, 0, 2, 0xFFFF, &n, error) : !Numbers(l, 1, 1, 0xFFFF, &n, error))
        return false;
      const std::string pattern = l.Rest(2);
      if (pattern.empty()) return Fail(error, l.number, "\"" + l.keyword + "\" lacks its pattern");
      if (validation) {
        defs->validations.push_back({(uint16_t)n[0], pattern, (uint16_t)n[1]});
      } else {
        EscdBuilder::NamedPattern p;
        p.name = l.words[0];
        p.pattern = pattern;
        p.id = (uint16_t)n[0];
        defs->patterns.push_back(p);
      }
    } else if (l.keyword == "enum") {
      if (l.words.size() < 2) return Fail(error, l.number, "\"enum\" lacks its items");
      if (!Numbers(l, 0, 1, 0xFFFF, &n, error)) return false;
      EscdBuilder::Enum e;
      e.type = (uint16_t)n[0];
      for (size_t i = 1; i < l.words.size(); ++i) {
        const std::string &w = l.words[i];
        // Splits at the last '=', so the text itself may contain one: "a=b=3" gives the text "a=b"
        // and the value 3. An '=' in first place would leave the text empty and is refused.
        const size_t eq = w.rfind('=');
        uint64_t v = 0;
        if (eq == std::string::npos || eq == 0 || !Number(w.substr(eq + 1), 0xFFFF, &v))
          return Fail(error, l.number, "enumeration item \"" + w + "\" is not TEXT=VALUE");
        e.items.push_back({w.substr(0, eq), (uint16_t)v});
      }
      defs->enums.push_back(e);
    } else if (l.keyword == "default") {
      if (l.words.size() < 2) return Fail(error, l.number, "\"default\" lacks its marker types");
      if (!Numbers(l, 1, l.words.size() - 1, 0xFFFF, &n, error)) return false;
      EscdBuilder::DefaultString d;
      d.text = l.words[0];
      for (uint64_t t : n) d.types.push_back((uint16_t)t);
      defs->defaults.push_back(d);
    } else {
      return Fail(error, l.number, "unknown ESCD statement \"" + l.keyword + "\"");
    }
  }
  return true;
}

// Pattern indices are checked after the loop, so a list may stand before the patterns it names.
bool EosdFromChunk(const PpChunk &chunk, EosdBuilder *defs, std::string *error) {
  *defs = EosdBuilder{};
  bool haveMode = false;
  for (const PpLine &l : chunk.lines) {
    std::vector<uint64_t> n;
    if (l.keyword == "pattern") {
      if (l.words.size() < 2) return Fail(error, l.number, "\"pattern\" takes a selector and a pattern");
      EosdBuilder::Pattern p;
      if (l.words[0] == "start") {
        p.selector = EosdBuilder::kMatchStart;
      } else if (l.words[0] == "end") {
        p.selector = EosdBuilder::kMatchEnd;
      } else {
        // A numeric selector stops at 255; "start" and "end" have their own constants in the
        // builder.
        if (!Numbers(l, 0, 1, 255, &n, error)) return false;
        p.selector = (uint16_t)n[0];
      }
      p.regex = l.Rest(1);
      defs->patterns.push_back(p);
    } else if (l.keyword == "list" || l.keyword == "endlist") {
      if (l.words.empty()) return Fail(error, l.number, "\"" + l.keyword + "\" lacks its pattern indices");
      if (!Numbers(l, 0, l.words.size(), 0xFFFF, &n, error)) return false;
      // Repeated statements add to the same list, in the order written.
      std::vector<uint16_t> &to = l.keyword == "list" ? defs->list : defs->endList;
      for (uint64_t v : n) to.push_back((uint16_t)v);
    } else if (l.keyword == "phrase") {
      if (l.words.empty()) return Fail(error, l.number, "\"phrase\" lacks its characters");
      // The words are joined without separators, so a blank cannot become a phrase character;
      // repeated statements add up.
      for (const std::string &w : l.words) defs->phrase += w;
    } else if (l.keyword == "backscan") {
      if (!Exactly(l, 1, error) || !Numbers(l, 0, 1, 0xFFFF, &n, error)) return false;
      if (n[0] == 0) return Fail(error, l.number, "back-scan mode 0 is not allowed");
      defs->backScanMode = (uint16_t)n[0];
      haveMode = true;
    } else {
      return Fail(error, l.number, "unknown EOSD statement \"" + l.keyword + "\"");
    }
  }
  // With three patterns the valid indices are 0 to 2, and 3 fails. The lists keep no line numbers,
  // so the message names the line of the "chunk" statement.
  for (const std::vector<uint16_t> *v : {&defs->list, &defs->endList})
    for (uint16_t i : *v)
      if (i >= defs->patterns.size())
        return Fail(error, chunk.number, "pattern index " + std::to_string(i) + " names no pattern");
  if (!haveMode) return Fail(error, chunk.number, "EOSD lacks its \"backscan\" mode");
  return true;
}

bool BrkdFromChunk(const PpChunk &chunk, BrkdBuilder *defs, std::string *error) {
  *defs = BrkdBuilder{};
  // Flags are needed because the values cannot show a repeat: "type 0" is a valid statement.
  // Neither statement is required, and an empty chunk succeeds with the builder's defaults.
  bool haveType = false, haveName = false;
  for (const PpLine &l : chunk.lines) {
    std::vector<uint64_t> n;
    if (l.keyword == "type") {
      if (haveType) return Fail(error, l.number, "a second \"type\"");
      if (!Exactly(l, 1, error) || !Numbers(l, 0, 1, 0xFFFF, &n, error)) return false;
      defs->type = (uint16_t)n[0];
      haveType = true;
    } else if (l.keyword == "implementation") {
      if (haveName) return Fail(error, l.number, "a second \"implementation\"");
      if (!Exactly(l, 1, error)) return false;
      defs->implementation = l.words[0];
      haveName = true;
    } else {
      return Fail(error, l.number, "unknown BRKD statement \"" + l.keyword + "\"");
    }
  }
  return true;
}

bool SymdFromChunk(const PpChunk &chunk, SymdBuilder *defs, std::string *error) {
  *defs = SymdBuilder{};
  for (const PpLine &l : chunk.lines) {
    std::vector<uint64_t> n;
    if (l.keyword != "pattern") return Fail(error, l.number, "unknown SYMD statement \"" + l.keyword + "\"");
    if (l.words.size() < 2) return Fail(error, l.number, "\"pattern\" needs a region type and an expression");
    if (!Numbers(l, 0, 1, 0xFFFF, &n, error)) return false;
    // Rest(1) keeps the expression as written, inner blanks included, and appending keeps the
    // order of the statements.
    defs->patterns.push_back({(uint16_t)n[0], l.Rest(1)});
  }
  return true;
}

bool MerrFromChunk(const PpChunk &chunk, MerrBuilder *defs, std::string *error) {
  *defs = MerrBuilder{};
  for (const PpLine &l : chunk.lines) {
    std::vector<uint64_t> n;
    if (l.keyword != "rule") return Fail(error, l.number, "unknown MERR statement \"" + l.keyword + "\"");
    // Too few words and a bad number share this message, which replaces the more specific one
    // Numbers may have set.
    if (l.words.size() < 3 || !Numbers(l, 0, 3, 0xFFFF, &n, error))
      return Fail(error, l.number, "\"rule\" needs an anchor type, a new type and a mode");
    MerrBuilder::Rule r;
    r.anchor = (uint16_t)n[0];
    r.newType = (uint16_t)n[1];
    r.mode = (uint16_t)n[2];
    for (size_t w = 3; w < l.words.size(); ++w) {
      const std::string &word = l.words[w];
      // rfind with position 0 can match at the start alone, so it serves as a prefix test.
      // Repeating a prefix in one rule adds to the same list.
      std::vector<uint16_t> *list = word.rfind("L=", 0) == 0   ? &r.left
                                    : word.rfind("R=", 0) == 0 ? &r.right
                                    : word.rfind("N=", 0) == 0 ? &r.next
                                                               : nullptr;
      if (list == nullptr) return Fail(error, l.number, "unknown rule list \"" + word + "\"");
      std::string items = word.substr(2);
      // For "L=3,5" the items are "3,5": the first turn takes "3" and moves `at` to 2, the second
      // takes "5", finds no comma and stops. "L=" skips the loop and adds nothing. In "L=3," the
      // `<=` allows a turn at the end, whose empty item Number refuses.
      for (size_t at = 0; at <= items.size() && !items.empty();) {
        const size_t comma = items.find(',', at);
        const std::string item = items.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        uint64_t v = 0;
        if (!Number(item, 0xFFFF, &v)) return Fail(error, l.number, "bad region type \"" + item + "\"");
        list->push_back((uint16_t)v);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    }
    defs->rules.push_back(r);
  }
  return true;
}

bool BuildPpForm(const PpSource &source, std::string *image, std::string *error) {
  RiffWriter w("RIFF", source.form);
  // Written before the loop so that the version list precedes the chunks. `image` is assigned
  // after all chunks have compiled, so a failure leaves it as it was.
  w.Version(source.version);
  for (const PpChunk &c : source.chunks) {
    const PpChunkKind *kind = nullptr;
    for (const PpChunkKind &k : PpChunkKinds())
      if (c.id == k.id) kind = &k;
    // ParsePpSource already refuses unknown ids; this check covers a PpSource filled in by other
    // means and keeps `kind` from being null below.
    if (kind == nullptr) return Fail(error, c.number, "unknown chunk \"" + c.id + "\"");
    if (!kind->compile(c, w, error)) return false;
  }
  *image = w.FinishString();
  return true;
}

bool BuildPpData(const std::string &text, std::string *image, std::string *error) {
  PpSource source;
  // `&&` stops at a failed parse, so a partly filled source is never built and the parser's
  // message stays in `error`.
  return ParsePpSource(text, &source, error) && BuildPpForm(source, image, error);
}

}  // namespace kxtools
