// Reading the CMU lexicon and the ARPAbet table; writing the lexicon as a
// dictionary source of W&Z+ transcriptions.
#include "tools/cmudict.h"

#include <cctype>
#include <set>
#include <sstream>

namespace kxtools {

// Reads the lexicon and the phone table, and merges the lexicon into a hand-written dictionary
// source. An entry goes from a line to syllables of lower-case phones, then through the phone
// table to a blank-separated transcription, and from there, if codes are given, to one byte per
// symbol. Two parsers read the same table text, one for the symbols and one for the codes. The
// conversion stops at the first error and sets its output source only at the end.
const char kCmuNotice[] =
    "# Generated from the CMU lexicon (CMUDICT 0.4 as Debian's festlex-cmu\n"
    "# package distributes it), modified: converted by the demo's build tools.\n"
    "# Copyright (c) 1996,1997 Centre for Speech Technology Research,\n"
    "# University of Edinburgh; the licence is quoted in the README.\n";

namespace {

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative char values, which bytes above 127 can be.
  for (char &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// A small cursor over one line of the lexicon's Scheme lists.
struct Cursor {
  // Only a reference, so the line must outlive the cursor.
  const std::string &s;
  size_t i = 0;
  void Blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  // Blanks are skipped even when the character does not match, so a failed call can still move the
  // cursor, though never past other text.
  bool Take(char c) {
    Blanks();
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  }
  bool Peek(char c) {
    Blanks();
    return i < s.size() && s[i] == c;
  }
  // An atom: up to a blank or a bracket.
  std::string Atom() {
    // An empty result means the cursor stands at a bracket or the end of the line; ParseCmuLine
    // treats that as a malformed entry.
    Blanks();
    const size_t from = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '(' && s[i] != ')' && s[i] != '\r' &&
           s[i] != '\n')
      ++i;
    return s.substr(from, i - from);
  }
  // A string in double quotes, with backslash escapes.
  bool Quoted(std::string *out) {
    if (!Take('"')) return false;
    out->clear();
    while (i < s.size() && s[i] != '"') {
      // The character after a backslash is taken as it stands, so an escaped quote does not end
      // the string.
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      out->push_back(s[i++]);
    }
    return Take('"');
  }
};

}  // namespace

// Walks the brackets in order: for ("hello" nil (((hh ax) 0) ((l ow) 1))) it opens the entry and
// the syllable list, then reads two syllables. *entry is replaced only when the whole line fits.
bool ParseCmuLine(const std::string &line, CmuEntry *entry) {
  Cursor c{line};
  CmuEntry e;
  if (!c.Take('(') || !c.Quoted(&e.word) || e.word.empty()) return false;
  e.pos = c.Atom();
  if (e.pos.empty() || !c.Take('(')) return false;
  while (c.Take('(')) {
    CmuSyllable syl;
    if (!c.Take('(')) return false;
    // Ends on malformed input too: at the end of the line or at an opening bracket Atom is empty
    // and the entry is refused.
    while (!c.Peek(')')) {
      const std::string phone = c.Atom();
      if (phone.empty()) return false;
      syl.phones.push_back(Lower(phone));
    }
    c.Take(')');
    const std::string stress = c.Atom();
    if (stress.size() != 1 || stress[0] < '0' || stress[0] > '2' || !c.Take(')') || syl.phones.empty())
      return false;
    syl.stress = stress[0] - '0';
    e.syllables.push_back(std::move(syl));
  }
  // The two brackets close the syllable list and the entry.
  if (!c.Take(')') || !c.Take(')') || e.syllables.empty()) return false;
  c.Blanks();
  if (c.i != line.size()) return false;
  *entry = std::move(e);
  return true;
}

std::vector<CmuEntry> ParseCmuLexicon(const std::string &text, size_t *skipped) {
  std::vector<CmuEntry> out;
  std::istringstream in(text);
  std::string line;
  size_t bad = 0;
  CmuEntry e;
  while (std::getline(in, line)) {
    if (ParseCmuLine(line, &e))
      out.push_back(e);
    else
      ++bad;
  }
  if (skipped != nullptr) *skipped = bad;
  return out;
}

bool ParseArpabetTable(const std::string &text, std::map<std::string, std::string> *table, std::string *error) {
  std::istringstream in(text);
  std::string line;
  table->clear();
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream fields(line);
    std::string phone, wzp;
    fields >> phone >> wzp;
    // These rows carry stress and syllable marks, which ParseVoiceCodes reads instead.
    if (phone == "mark") continue;
    if (wzp.empty()) {
      *error = "line " + std::to_string(number) + ": a phone without its W&Z+ symbol";
      return false;
    }
    (*table)[Lower(phone)] = wzp;
  }
  if (table->empty()) {
    *error = "the table holds no phone";
    return false;
  }
  return true;
}

// Mark rows need no special case: their symbol and code stand in the second and third fields, as
// in phone rows.
bool ParseVoiceCodes(const std::string &text, std::map<std::string, char> *codes, std::string *error) {
  std::istringstream in(text);
  std::string line;
  codes->clear();
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream fields(line);
    std::string phone, wzp, code;
    fields >> phone >> wzp >> code;
    if (code.size() != 1) {
      *error = "line " + std::to_string(number) + ": \"" + wzp + "\" without a one-byte voice code";
      return false;
    }
    // Several phones may share a symbol if their codes agree: emplace leaves the first code in
    // place, and the comparison finds a different one.
    const auto [it, fresh] = codes->emplace(wzp, code[0]);
    if (!fresh && it->second != code[0]) {
      *error = "line " + std::to_string(number) + ": \"" + wzp + "\" has two voice codes";
      return false;
    }
  }
  if (codes->empty()) {
    *error = "the table holds no voice code";
    return false;
  }
  return true;
}

// The result is built apart and stored last, so out may be the same string as wzp, as in
// ConvertCmuLexicon, and stays unchanged on failure.
bool WzpToVoiceCodes(const std::string &wzp, const std::map<std::string, char> &codes, std::string *out,
                     std::string *error) {
  std::istringstream symbols(wzp);
  std::string symbol, result;
  while (symbols >> symbol) {
    const auto it = codes.find(symbol);
    if (it == codes.end()) {
      *error = "\"" + wzp + "\": \"" + symbol + "\" has no voice code";
      return false;
    }
    result.push_back(it->second);
  }
  *out = std::move(result);
  return true;
}

std::string PhmpSourceWithVoiceCodes(const std::string &head, const std::map<std::string, char> &codes) {
  // The source's escapes: '#' would start a comment, a blank end the key.
  const auto escaped = [](const std::string &s) {
    std::string out;
    for (char c : s) {
      if (c == '#' || c == ' ' || c == '\\') {
        static const char kHex[] = "0123456789abcdef";
        out += "\\x";
        // The cast keeps the index within 0 to 15 for bytes above 127; '#' is 0x23 and gives the
        // digits 2 and 3.
        out += kHex[(unsigned char)c >> 4];
        out += kHex[(unsigned char)c & 15];
      } else {
        out += c;
      }
    }
    return out;
  };
  const auto isMark = [](const std::string &s) { return s == "'" || s == "\"" || s == "."; };
  std::string out = head;
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (const char *section : {"VOIC", "LANG"}) {
    out += std::string("\n[") + section + "]\n";
    for (const auto &[wzp, code] : codes) {
      if (isMark(wzp) && std::string(section) == "VOIC") continue;
      out += escaped(wzp) + "\t" + escaped(std::string(1, code)) + "\n";
    }
  }
  return out;
}

// For phone ah with stress 0, the key ah0 is tried before ah, so a table can give a vowel a
// different symbol by stress.
std::string ArpabetToWzp(const std::map<std::string, std::string> &table, const std::string &phone, int stress) {
  auto it = table.find(phone + std::to_string(stress));
  if (it == table.end()) it = table.find(phone);
  return it == table.end() ? std::string() : it->second;
}

bool CmuToWzp(const CmuEntry &entry, const std::map<std::string, std::string> &table, std::string *wzp,
              std::string *error) {
  std::string out;
  for (size_t s = 0; s < entry.syllables.size(); ++s) {
    const CmuSyllable &syl = entry.syllables[s];
    if (s > 0) out += " . ";
    if (syl.stress == 1) out += "' ";
    if (syl.stress == 2) out += "\" ";
    for (size_t p = 0; p < syl.phones.size(); ++p) {
      // Every phone gets the syllable's stress; a consonant without a digit key falls back to its
      // plain key.
      const std::string symbol = ArpabetToWzp(table, syl.phones[p], syl.stress);
      if (symbol.empty()) {
        *error = "\"" + entry.word + "\": phone \"" + syl.phones[p] + "\" is not in the table";
        return false;
      }
      if (p > 0) out += ' ';
      out += symbol;
    }
  }
  *wzp = out;
  return true;
}

bool ConvertCmuLexicon(const std::string &lexicon, const std::map<std::string, std::string> &table,
                       const std::string &head, std::string *source, std::string *error, CmuConvertStats *stats,
                       const std::map<std::string, char> *codes) {
  // The keys of the head's g2p section, which must be its last section.
  std::set<std::string> headKeys;
  {
    std::istringstream in(head);
    std::string line;
    bool inG2p = false, sawG2p = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') {
        // Lexicon entries are appended at the end of the text and would land in any section that
        // followed g2p.
        if (sawG2p) {
          *error = "the g2p section must be the last section of the hand-written source";
          return false;
        }
        inG2p = line == "[g2p]";
        sawG2p = inG2p;
        continue;
      }
      const size_t tab = line.find('\t');
      if (inG2p && !line.empty() && line[0] != '#' && tab != std::string::npos)
        headKeys.insert(Lower(line.substr(0, tab)));
    }
    if (!sawG2p) {
      *error = "the hand-written source has no [g2p] section";
      return false;
    }
  }
  // With voice codes, the head's g2p transcriptions that name no language
  // are written in them too (the eighth field of an entry is its language).
  std::string converted = head;
  if (codes != nullptr) {
    converted.clear();
    std::istringstream in(head);
    std::string line;
    bool inG2p = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') inG2p = line == "[g2p]";
      const size_t tab = line.find('\t');
      if (inG2p && !line.empty() && line[0] != '#' && line[0] != '%' && tab != std::string::npos) {
        const std::string value = line.substr(tab + 1);
        const size_t bar = value.find('|');
        size_t fields = 0;
        for (char c : value) fields += c == '|';
        const size_t lastBar = value.rfind('|');
        // Seven bars make eight fields. The value h @|||nn has three bars, so its transcription
        // becomes hx and the rest is kept; seven bars with a language after the last leave the
        // line as it is.
        const bool foreign = fields >= 7 && lastBar + 1 < value.size();
        if (!foreign) {
          std::string voice;
          if (!WzpToVoiceCodes(value.substr(0, bar), *codes, &voice, error)) return false;
          line = line.substr(0, tab + 1) + voice + (bar == std::string::npos ? "" : value.substr(bar));
        }
      }
      converted += line + '\n';
    }
  }
  CmuConvertStats st;
  std::string out = std::string(kCmuNotice) + "\n" + converted;
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += "\n# From the CMU lexicon (tools/cmudict_convert).\n";
  std::istringstream in(lexicon);
  std::string line;
  std::set<std::pair<std::string, std::string>> written;
  CmuEntry e;
  for (int number = 1; std::getline(in, line); ++number) {
    // Other lines, such as the header, are passed over, but a line that opens a bracket and does
    // not parse stops the conversion.
    if (line.empty() || line[0] != '(') continue;
    if (!ParseCmuLine(line, &e)) {
      *error = "lexicon line " + std::to_string(number) + " is malformed";
      return false;
    }
    ++st.entries;
    const std::string key = Lower(e.word);
    if (headKeys.count(key) != 0) {
      ++st.overridden;
      continue;
    }
    std::string wzp;
    if (!CmuToWzp(e, table, &wzp, error)) return false;
    if (codes != nullptr && !WzpToVoiceCodes(wzp, *codes, &wzp, error)) return false;
    // Capitalised names repeat lower-case words; the same reading for the
    // same key is kept once, another reading with its part of speech.
    std::string text = wzp;
    if (e.pos != "nil") text += "|||" + e.pos;
    // The part of speech is not compared: the same key and reading as noun and verb gives one
    // line, with the first one's part of speech. With codes, readings are compared after
    // conversion.
    if (!written.insert({key, wzp}).second) {
      ++st.merged;
      continue;
    }
    out += key + '\t' + text + '\n';
    ++st.written;
  }
  // Overridden and merged entries count too, so this refuses only a lexicon without a single entry
  // line.
  if (st.entries == 0) {
    *error = "the lexicon holds no entry";
    return false;
  }
  *source = std::move(out);
  if (stats != nullptr) *stats = st;
  return true;
}

}  // namespace kxtools
