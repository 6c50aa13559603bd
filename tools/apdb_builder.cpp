// Active-prompt database builder: pools strings, words and unit ids, lays
// out the prompt records and writes the form.
#include "tools/apdb_builder.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>

#include "tools/riffwriter.h"

namespace kxtools {

namespace {

void PutU16(std::string &s, uint16_t v) {
  s.push_back((char)(v & 0xff));
  s.push_back((char)(v >> 8));
}
void PutU32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back((char)((v >> (8 * i)) & 0xff));
}

// Keeps empty fields, also at the end, which the 7-field check on prompt lines relies on: "a||"
// gives three fields, an empty string gives one.
std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace

// Order and duplicate keys are kept, which the refused cases use: one of them swaps the first two
// attributes.
std::string ApdbPairs(const std::vector<std::pair<std::string, std::string>> &pairs) {
  std::string s;
  for (const auto &[k, v] : pairs) {
    s += k;
    s.push_back(0);
    s += v;
    s.push_back(0);
  }
  return s;
}

// One pass fills the shared pools and the prompt records together: each offset is the size of the
// pool just before the string, unit or word is appended, so an offset has to be taken before its
// append.
ApdbChunks ApdbBuildChunks(const ApdbSpec &spec) {
  std::string strp, uidp, wrdp, u8vp, alv1, alv2;
  std::vector<std::string> groups;
  uint32_t wordCount = 0;
  // Found before the layout, since ALV1 has one entry per prompt of the non-recorded groups as
  // soon as one of them has an alignment; a flag set on the way would leave earlier prompts
  // without theirs.
  bool anyU8v = false, anyAlignment = false;
  for (const ApdbGroup &g : spec.groups) {
    for (const ApdbPrompt &p : g.prompts) {
      for (const ApdbWord &w : p.words) anyU8v = anyU8v || !w.u8v.empty();
      anyAlignment = anyAlignment || (!g.recorded && p.alignment);
    }
  }
  for (const ApdbGroup &g : spec.groups) {
    std::string chunk;
    PutU32(chunk, (uint32_t)g.prompts.size());
    for (const ApdbPrompt &p : g.prompts) {
      const uint32_t name = (uint32_t)strp.size();
      strp += p.name;
      strp.push_back(0);
      // Offsets count from the prompt's name and have 16 bits, so a prompt's strings have to start
      // less than 0xFFFF bytes after it. That value marks an absent text; an empty one is still
      // stored and gets a real offset.
      auto text = [&](const std::optional<std::string> &t) -> uint16_t {
        if (!t) return 0xFFFF;
        const uint16_t off = (uint16_t)(strp.size() - name);
        strp += *t;
        strp.push_back(0);
        return off;
      };
      const uint16_t user = text(p.user), system = text(p.system);
      std::optional<std::string> phonetic = p.phonetic;
      // Word transcriptions are addressed from the phonetic text, so a prompt with words needs
      // one, if only an empty one.
      if (!phonetic && !p.words.empty()) phonetic = "";
      const uint16_t phon = text(phonetic);
      // Recorded prompts put their recording number in this field, the others the index of their
      // first unit in the pool, at four bytes a unit.
      const uint32_t unitIndex = g.recorded ? p.recording : (uint32_t)(uidp.size() / 4);
      for (uint32_t u : p.units) PutU32(uidp, u);
      const uint32_t firstWord = wordCount;
      for (const ApdbWord &w : p.words) {
        // In the sample the name takes 6 bytes and the two texts 12 each, so the phonetic text is
        // at 30; "hE" starts at 31 and gets offset 1, "w3ld" at 34 and gets offset 4.
        const uint16_t off = (uint16_t)(strp.size() - name - phon);
        strp += w.phonetic;
        strp.push_back(0);
        PutU16(wrdp, off);
        PutU16(wrdp, w.firstUnit);
        PutU16(wrdp, w.unitCount);
        PutU16(wrdp, w.pause);
        if (anyU8v) {
          for (uint8_t b : w.u8v) u8vp.push_back((char)b);
        }
        ++wordCount;
      }
      if (!g.recorded && anyAlignment) {
        if (p.alignment) {
          // The offset points at the 0 byte pushed next: an alignment of {1, 2} gives the bytes 0,
          // 1, 2.
          PutU32(alv1, (uint32_t)alv2.size());
          alv2.push_back(0);  // words count from 1
          for (uint8_t b : *p.alignment) alv2.push_back((char)b);
        } else {
          PutU32(alv1, 0xFFFFFFFFu);
        }
      }
      // A record is 24 bytes: name at 0, characters at 4 and 5, conditions at 6 and 7, user and
      // system text at 8 and 10, unit index at 12, phonetic text at 16, word count at 18, first
      // word at 20. ApdbRefusedCases() patches these positions after the 4-byte count, so a change
      // here has to be made there too.
      PutU32(chunk, name);
      chunk.push_back((char)p.beginChar);
      chunk.push_back((char)p.endChar);
      chunk.push_back((char)p.beginCond);
      chunk.push_back((char)p.endCond);
      PutU16(chunk, user);
      PutU16(chunk, system);
      PutU32(chunk, unitIndex);
      PutU16(chunk, phon);
      PutU16(chunk, (uint16_t)p.words.size());
      PutU32(chunk, firstWord);
    }
    groups.push_back(chunk);
  }
  // Aliases name their strings in the pool.
  std::vector<std::pair<uint32_t, uint32_t>> aliasOffsets;
  // Alias strings come after the prompts' strings, so aliases shift no prompt offset; their own
  // offsets count from the start of the pool and have 32 bits.
  for (const auto &[alias, type] : spec.aliases) {
    const uint32_t a = (uint32_t)strp.size();
    strp += alias;
    strp.push_back(0);
    const uint32_t t = (uint32_t)strp.size();
    strp += type;
    strp.push_back(0);
    aliasOffsets.emplace_back(a, t);
  }
  // The order matters: the refused cases expect an error when TNAL comes before a prompt group,
  // and one of them drops ALV2 by removing the last chunk.
  ApdbChunks chunks;
  chunks.emplace_back("ATTR", ApdbPairs(spec.attributes));
  if (!spec.phonemeGroups.empty()) chunks.emplace_back("PHGP", ApdbPairs(spec.phonemeGroups));
  chunks.emplace_back("STRP", strp);
  if (!uidp.empty()) chunks.emplace_back("UIDP", uidp);
  if (!wrdp.empty()) chunks.emplace_back("WRDP", wrdp);
  if (anyU8v) chunks.emplace_back("U8VP", u8vp);
  for (size_t i = 0; i < groups.size(); ++i) chunks.emplace_back(spec.groups[i].recorded ? "RECP" : "APPR", groups[i]);
  for (const auto &[a, t] : aliasOffsets) {
    std::string s;
    PutU32(s, a);
    PutU32(s, t);
    chunks.emplace_back("TNAL", s);
  }
  if (anyAlignment) {
    chunks.emplace_back("ALV1", alv1);
    chunks.emplace_back("ALV2", alv2);
  }
  for (const auto &c : spec.extraChunks) chunks.push_back(c);
  return chunks;
}

// Neither ids nor payloads are checked here, which lets damaged chunks be written. `version` is
// that of the form, separate from the "Format" attribute.
std::string ApdbForm(const ApdbChunks &chunks, const std::string &version, const std::string &family) {
  RiffWriter w(family, "APDB");
  w.Version(version);
  for (const auto &[id, payload] : chunks) w.Chunk(id, payload);
  return w.FinishString();
}

std::string ApdbBuild(const ApdbSpec &spec) { return ApdbForm(ApdbBuildChunks(spec), spec.version); }

// One prompt with three units and two words: "hE" has unit 0, "w3ld" units 1 and 2.
// ApdbRefusedCases() counts on these sizes, for example when it sets a word count of 3 or a unit
// index of 4.
ApdbSpec ApdbSampleSpec() {
  ApdbSpec s;
  s.attributes = {{"Format", "7.1.0"}, {"Lng", "enu"},         {"Voice", "Demovox"},
                  {"Domain", "weather"}, {"UnitIDSize", "4"}, {"VoiceComponentID", "demo-1"}};
  ApdbPrompt hello;
  hello.name = "Hello";
  hello.user = "hello world";
  hello.system = "hello world";
  hello.phonetic = "";
  hello.units = {11, 12, 13};
  hello.words = {{"hE", 0, 1, 0, {}}, {"w3ld", 1, 2, 0xFFFF, {}}};
  s.groups.push_back({false, {hello}});
  return s;
}

// Each case starts from a fresh sample and may edit the spec before the chunks are built, damage
// the chunks afterwards, or both. Spec edits go through the builder, so their offsets stay
// consistent; chunk edits change the bytes directly.
std::vector<ApdbRefusedCase> ApdbRefusedCases() {
  constexpr uint32_t kNotSupported = 0x88e02001, kData = 0x88e02004, kShort = 0x88e02009;
  constexpr uint32_t kRiffData = 0x8a202004;  // the RIFF reader's refusal of a newer version
  // The reference holds only until the chunk list grows, so it is used at once and not kept.
  auto chunk = [](ApdbChunks &c, const char *id) -> std::string & {
    for (auto &x : c) {
      if (x.first == id) return x.second;
    }
    c.emplace_back(id, "");
    return c.back().second;
  };
  auto put32 = [](std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = (char)((v >> (8 * i)) & 0xff);
  };
  auto put16 = [](std::string &s, size_t at, uint16_t v) {
    s[at] = (char)(v & 0xff);
    s[at + 1] = (char)(v >> 8);
  };
  // A null step is skipped. Spec steps capture nothing, so a plain function pointer does; chunk
  // steps need std::function because many capture the helpers above.
  struct Rule {
    const char *name;
    void (*spec)(ApdbSpec &);
    std::function<void(ApdbChunks &)> chunks;
    uint32_t code;
    const char *version = "7.2.0";
  };
  auto alias = [](ApdbSpec &s) { s.aliases = {{"A", "*"}}; };
  auto u8v = [](ApdbSpec &s) {
    s.attributes.emplace_back("IdxU8V:WordPrm", "0");
    for (auto &w : s.groups[0].prompts[0].words) w.u8v = {1};
  };
  auto aligned = [](ApdbSpec &s) { s.groups[0].prompts[0].alignment = std::vector<uint8_t>{1, 2}; };
  // In APPR, 4 + n is field n of the first record; in WRDP, 8 is the start of the second word. The
  // wrapping count concerns 32-bit sizes: 0x0AAAAAAB records of 24 bytes are 4294967304 bytes,
  // which wraps to 8 and would seem to fit the 28-byte chunk. An ALV2 offset of 1 leaves two of
  // the three bytes stored for the alignment.
  const Rule rules[] = {
      {"format_not_first", [](ApdbSpec &s) { std::swap(s.attributes[0], s.attributes[1]); }, nullptr, kNotSupported},
      {"format_with_blank", [](ApdbSpec &s) { s.attributes[0].second = "7.1.0 "; }, nullptr, kNotSupported},
      {"unit_id_size_8", [](ApdbSpec &s) { s.attributes.emplace_back("UnitIDSize", "8"); }, nullptr, kNotSupported},
      {"version_7_2_1", nullptr, nullptr, kRiffData, "7.2.1"},
      {"tnal_before_group", alias,
       [](ApdbChunks &c) {
         auto appr = std::find_if(c.begin(), c.end(), [](auto &x) { return x.first == "APPR"; });
         auto tnal = std::find_if(c.begin(), c.end(), [](auto &x) { return x.first == "TNAL"; });
         std::iter_swap(appr, tnal);
       },
       kData},
      {"tnal_unlisted_type", [](ApdbSpec &s) { s.aliases = {{"A", "TIME"}}; }, nullptr, kData},
      {"tnal_without_type", alias, [&](ApdbChunks &c) { chunk(c, "TNAL").resize(6); }, kShort},
      {"tnal_offset_past_strp", alias, [&](ApdbChunks &c) { put32(chunk(c, "TNAL"), 4, 9999); }, kData},
      {"appr_without_count", nullptr, [&](ApdbChunks &c) { chunk(c, "APPR") = "ab"; }, kShort},
      {"record_count_past_appr", nullptr, [&](ApdbChunks &c) { put32(chunk(c, "APPR"), 0, 2); }, kData},
      {"record_count_wrapping", nullptr, [&](ApdbChunks &c) { put32(chunk(c, "APPR"), 0, 0x0AAAAAAB); }, kData},
      {"name_past_strp", nullptr, [&](ApdbChunks &c) { put32(chunk(c, "APPR"), 4, 5000); }, kData},
      {"name_unterminated", nullptr,
       [&](ApdbChunks &c) {
         std::string &s = chunk(c, "STRP");
         // With the last NUL gone, a name at the pool's last byte, 38 in the sample, starts in
         // range but has no end.
         s.back() = 'x';
         put32(chunk(c, "APPR"), 4, (uint32_t)s.size() - 1);
       },
       kData},
      {"records_without_strp", nullptr,
       [](ApdbChunks &c) { c.erase(std::find_if(c.begin(), c.end(), [](auto &x) { return x.first == "STRP"; })); },
       kData},
      {"user_text_past_strp", nullptr, [&](ApdbChunks &c) { put16(chunk(c, "APPR"), 4 + 8, 0xFFFE); }, kData},
      {"system_text_past_strp", nullptr, [&](ApdbChunks &c) { put16(chunk(c, "APPR"), 4 + 10, 0x8000); }, kData},
      {"phonetic_text_past_strp", nullptr, [&](ApdbChunks &c) { put16(chunk(c, "APPR"), 4 + 16, 0x8000); }, kData},
      {"words_without_phonetic_text", nullptr, [&](ApdbChunks &c) { put16(chunk(c, "APPR"), 4 + 16, 0xFFFF); },
       kData},
      {"word_index_past_wrdp", nullptr, [&](ApdbChunks &c) { put32(chunk(c, "APPR"), 4 + 20, 1); }, kData},
      {"word_index_wrapping", nullptr, [&](ApdbChunks &c) { put32(chunk(c, "APPR"), 4 + 20, 0xFFFFFFFF); }, kData},
      {"word_count_past_wrdp", nullptr, [&](ApdbChunks &c) { put16(chunk(c, "APPR"), 4 + 18, 3); }, kData},
      {"unit_index_past_uidp", nullptr, [&](ApdbChunks &c) { put32(chunk(c, "APPR"), 4 + 12, 4); }, kData},
      {"word_units_past_uidp", nullptr, [&](ApdbChunks &c) { put16(chunk(c, "WRDP"), 8 + 4, 3); }, kData},
      {"word_transcription_past_strp", nullptr, [&](ApdbChunks &c) { put16(chunk(c, "WRDP"), 8, 0x7000); }, kData},
      {"begin_condition_8", nullptr, [&](ApdbChunks &c) { chunk(c, "APPR")[4 + 6] = 8; }, kData},
      {"end_condition_200", nullptr, [&](ApdbChunks &c) { chunk(c, "APPR")[4 + 7] = (char)200; }, kData},
      {"u8v_column_outside", [](ApdbSpec &s) {
         // Column 1 would be the second value of a word, and the words get one each.
         s.attributes.emplace_back("IdxU8V:PhrsBnd", "1");
         for (auto &w : s.groups[0].prompts[0].words) w.u8v = {1};
       },
       nullptr, kData},
      {"u8vp_short", u8v, [&](ApdbChunks &c) { chunk(c, "U8VP").resize(1); }, kData},
      {"alv1_short", aligned, [&](ApdbChunks &c) { chunk(c, "ALV1").resize(2); }, kData},
      {"alv2_offset_past_alv2", aligned, [&](ApdbChunks &c) { put32(chunk(c, "ALV1"), 0, 1); }, kData},
      {"alv1_offset_without_alv2", aligned, [](ApdbChunks &c) { c.pop_back(); }, kData},
  };
  std::vector<ApdbRefusedCase> out;
  for (const Rule &r : rules) {
    ApdbSpec s = ApdbSampleSpec();
    if (r.spec) r.spec(s);
    ApdbChunks c = ApdbBuildChunks(s);
    if (r.chunks) r.chunks(c);
    out.push_back({r.name, ApdbForm(c, r.version), r.code});
  }
  return out;
}

// Reads one item per line; `word` and `align` lines extend the last prompt and `prompt` lines the
// last group, so order matters. On failure the error names the line, and `*spec` keeps what was
// read before it.
bool ApdbParseSource(const std::string &text, ApdbSpec *spec, std::string *error) {
  *spec = ApdbSpec{};
  spec->attributes.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string &why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  // Takes the raw remainder so that values keep their blanks: "attr Voice A B" with 2 words
  // skipped gives "A B". Each space counts as a separator, so a doubled one shifts the split. Too
  // few words give an empty string.
  auto rest = [](const std::string &s, size_t words) {
    size_t pos = 0;
    for (size_t i = 0; i < words; ++i) {
      pos = s.find(' ', pos);
      if (pos == std::string::npos) return std::string();
      ++pos;
    }
    return s.substr(pos);
  };
  // All digits mean a character code, anything else its first byte: "A" and "65" both give 65,
  // while "5" gives 5, so the digit itself has to be written as 53.
  auto charField = [](const std::string &s) -> uint8_t {
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) return (uint8_t)std::stoul(s);
    return s.empty() ? 0 : (uint8_t)s[0];
  };
  // std::stoul throws when a field holds no number or one too large; the catch below turns that
  // into an error with the line number.
  try {
    while (std::getline(in, line)) {
      ++number;
      // Skipped lines have been counted already, so error messages match the lines of the text.
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "version") {
        words >> spec->version;
      } else if (kind == "attr" || kind == "phgp") {
        std::string key;
        words >> key;
        auto &list = kind == "attr" ? spec->attributes : spec->phonemeGroups;
        list.emplace_back(key, rest(line, 2));
      } else if (kind == "group") {
        std::string id;
        words >> id;
        if (id != "APPR" && id != "RECP") return fail("group APPR or RECP");
        spec->groups.push_back(ApdbGroup{id == "RECP", {}});
      } else if (kind == "prompt") {
        if (spec->groups.empty()) return fail("prompt outside a group");
        const std::vector<std::string> f = Split(rest(line, 1), '|');
        if (f.size() != 7) return fail("prompt needs 7 fields");
        ApdbPrompt p;
        p.name = f[0];
        // Nothing between the bars means an absent text, which the builder stores as 0xFFFF; "-"
        // means a text that is present but empty.
        auto opt = [](const std::string &s) -> std::optional<std::string> {
          if (s.empty()) return std::nullopt;
          return s == "-" ? std::string() : s;
        };
        p.user = opt(f[1]);
        p.system = opt(f[2]);
        p.phonetic = opt(f[3]);
        std::istringstream cond(f[4]);
        unsigned bc = 0, ec = 0;
        std::string bch, ech;
        if (!(cond >> bc >> bch >> ec >> ech)) return fail("conditions: BC BCHAR EC ECHAR");
        p.beginCond = (uint8_t)bc;
        p.endCond = (uint8_t)ec;
        p.beginChar = charField(bch);
        p.endChar = charField(ech);
        std::istringstream units(f[5]);
        for (uint32_t u; units >> u;) p.units.push_back(u);
        p.recording = f[6].empty() ? 0 : (uint32_t)std::stoul(f[6]);
        spec->groups.back().prompts.push_back(p);
      } else if (kind == "word" || kind == "align") {
        if (spec->groups.empty() || spec->groups.back().prompts.empty()) return fail(kind + " before any prompt");
        ApdbPrompt &p = spec->groups.back().prompts.back();
        if (kind == "align") {
          std::vector<uint8_t> values;
          for (unsigned v; words >> v;) values.push_back((uint8_t)v);
          // An align line without values still sets an alignment, and a second line replaces the
          // first.
          p.alignment = values;
        } else {
          ApdbWord w;
          unsigned first = 0, count = 0, pause = 0;
          if (!(words >> w.phonetic >> first >> count >> pause)) return fail("word PHONETIC FIRST COUNT PAUSE");
          w.firstUnit = (uint16_t)first;
          w.unitCount = (uint16_t)count;
          w.pause = (uint16_t)pause;
          for (unsigned v; words >> v;) w.u8v.push_back((uint8_t)v);
          p.words.push_back(w);
        }
      } else if (kind == "alias") {
        std::string alias, type;
        if (!(words >> alias >> type)) return fail("alias ALIAS TYPE");
        spec->aliases.emplace_back(alias, type);
      } else if (kind == "chunk") {
        std::string id, hex;
        words >> id >> hex;
        if (id.size() != 4 || hex.size() % 2 != 0) return fail("chunk ID HEXBYTES");
        std::string bytes;
        for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back((char)std::stoul(hex.substr(i, 2), nullptr, 16));
        spec->extraChunks.emplace_back(id, bytes);
      } else {
        return fail("unknown item '" + kind + "'");
      }
    }
  } catch (const std::exception &) {
    return fail("bad number");
  }
  return true;
}

// Each character of a transcription token is one phone and owns two units, so units are assigned
// by counting characters. `*prompt` is set only on success, and `error` may be null.
bool ApdbSentencePrompt(const std::string &name, const std::string &sentence, const std::string &phones,
                        const std::vector<uint32_t> &units, ApdbPrompt *prompt, std::string *error) {
  const auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  std::string text;
  size_t words = 0;
  bool inWord = false;
  for (const char c : sentence) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Runs of letters, digits and apostrophes are words, so "Don't stop!" gives 2 and "well-known"
    // also 2. std::isalnum needs the unsigned value, as a negative char is outside its range.
    if (std::isalnum(u) || c == '\'') {
      if (!inWord && !text.empty()) text.push_back(' ');
      if (!inWord) ++words;
      inWord = true;
      text.push_back(c);
    } else {
      inWord = false;
    }
  }
  // Tokens of the transcription, each with its first unit.
  std::vector<std::pair<std::string, size_t>> tokens;
  size_t unit = 0;
  for (size_t at = 0; at < phones.size();) {
    const size_t end = std::min(phones.find(' ', at), phones.size());
    if (end > at) tokens.emplace_back(phones.substr(at, end - at), unit);
    // For "# hE w3ld #" the tokens start at units 0, 2, 6 and 14, with 16 units in all; blanks
    // take none.
    unit += 2 * (end - at);
    at = end + 1;
  }
  // Has to come before the copying below, whose ranges in `units` rely on this count.
  if (unit != units.size()) return fail("two unit ids per phone wanted");
  while (!tokens.empty() && tokens.front().first == "#") tokens.erase(tokens.begin());
  while (!tokens.empty() && tokens.back().first == "#") tokens.pop_back();
  ApdbPrompt p;
  p.name = name;
  p.user = p.system = text;
  std::string phonetic;
  // Units of a leading "#" are not copied, so word indices count from the first token kept: in "#
  // hE w3ld #" that is unit 2, which puts "hE" at 0 and "w3ld" at 4.
  const size_t base = tokens.empty() ? 0 : tokens.front().second;
  for (const auto &[token, first] : tokens) {
    const size_t count = 2 * token.size();
    // A "#" between words joins the word before it: "hE # w3ld" gives "hE#" with 4 + 2 units, and
    // "w3ld" starts at 6, so the words cover the units without gaps.
    if (token == "#" && !p.words.empty()) {
      p.words.back().phonetic += token;
      p.words.back().unitCount = static_cast<uint16_t>(p.words.back().unitCount + count);
    } else {
      ApdbWord w;
      w.phonetic = token;
      w.firstUnit = static_cast<uint16_t>(first - base);
      w.unitCount = static_cast<uint16_t>(count);
      p.words.push_back(w);
    }
    p.units.insert(p.units.end(), units.begin() + (long)first, units.begin() + (long)(first + count));
  }
  if (p.words.empty() || p.words.size() != words)
    return fail("the sentence has " + std::to_string(words) + " words, its transcription " +
                std::to_string(p.words.size()));
  // firstUnit and unitCount were cut to 16 bits above; this refuses the prompt before such values
  // reach the caller.
  if (p.units.size() > 0xFFFF) return fail("too many units");
  for (const ApdbWord &w : p.words) phonetic += (phonetic.empty() ? "" : " ") + w.phonetic;
  p.phonetic = phonetic;
  *prompt = p;
  return true;
}

}  // namespace kxtools
