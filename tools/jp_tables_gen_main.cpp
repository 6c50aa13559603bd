// Writes the constant tables of the Japanese parser as C++ source at build
// time: the symbol image, the grammar's sparse index, the connection-cost
// matrix, the part-of-speech class codes, the character kind and grapheme
// pronunciation tables, and the Unicode to Windows-932 tables, the last
// taken from the C library's "CP932" converter.
//   jp_tables_gen OUTPUT.cpp
//
// Only the named symbols and the class-code groups are fixed; the filler
// symbols and every connection cost are stand-ins, so segmentation runs on
// stand-in costs until real data replaces them.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string &what) {
  std::fprintf(stderr, "jp_tables_gen: %s\n", what.c_str());
  std::exit(1);
}

// ---- Windows-932 through iconv ----

class Cp932 {
 public:
  Cp932() {
    to_ = iconv_open("CP932", "UTF-16LE");
    from_ = iconv_open("UTF-16LE", "CP932");
    if (to_ == (iconv_t)-1 || from_ == (iconv_t)-1) Die("the C library has no CP932 converter");
  }
  ~Cp932() {
    iconv_close(to_);
    iconv_close(from_);
  }
  // The bytes of one code point, empty when the converter has none.
  std::string Encode(unsigned cp) const {
    char in[2] = {(char)(cp & 0xff), (char)(cp >> 8)};
    return Run(to_, in, 2);
  }
  // The code point of a byte sequence, -1 when it does not decode to one unit.
  long Decode(const std::string &bytes) const {
    std::string out = Run(from_, bytes.data(), bytes.size());
    if (out.size() != 2) return -1;
    return (long)((unsigned char)out[0] | ((unsigned char)out[1] << 8));
  }

 private:
  static std::string Run(iconv_t cd, const char *data, size_t n) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buf[16];
    char *inp = const_cast<char *>(data);
    char *outp = buf;
    size_t inLeft = n, outLeft = sizeof buf;
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == (size_t)-1 || inLeft != 0) return std::string();
    if (iconv(cd, nullptr, nullptr, &outp, &outLeft) == (size_t)-1) return std::string();
    return std::string(buf, (size_t)(outp - buf));
  }
  iconv_t to_, from_;
};

// The JIS X 0201/0208 part of the code page: single bytes for U+0000-U+007E
// and the half-width katakana, two-byte codes of JIS X 0208 only (lead bytes
// 0x81-0x84, 0x88-0x9F, 0xE0-0xEA; row 13, the extension kanji and the user
// area lie elsewhere), and only codes that decode back to the same code
// point, so that the converter's one-way extras stay out.
std::string Jis(const Cp932 &cp932, unsigned cp) {
  if (cp == 0xFEFF || cp == 0xFF02 || cp == 0xFF07 || cp == 0xFFFE || cp == 0xFFFF) return std::string();
  if (cp >= 0xD800 && cp <= 0xDFFF) return std::string();
  if (cp <= 0x7E) return std::string(1, (char)cp);
  if (cp >= 0xFF61 && cp <= 0xFF9F) return std::string(1, (char)(0xA1 + cp - 0xFF61));
  std::string b = cp932.Encode(cp);
  if (b.size() != 2) return std::string();
  const unsigned lead = (unsigned char)b[0];
  const bool jis0208 = (lead >= 0x81 && lead <= 0x84) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA);
  if (!jis0208 || cp932.Decode(b) != (long)cp) return std::string();
  return b;
}

std::string Sjis(const Cp932 &cp932, unsigned cp) {
  std::string b = Jis(cp932, cp);
  if (b.empty()) Die("no Windows-932 code for U+" + std::to_string(cp));
  return b;
}

// ---- Output helpers ----

std::string CString(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    char buf[8];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += (char)c;
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

template <typename T>
void WriteInts(FILE *out, const char *decl, const std::vector<T> &values) {
  std::fprintf(out, "%s[%zu] = {", decl, values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (i % 16 == 0) std::fprintf(out, "\n   ");
    std::fprintf(out, " %ld,", (long)values[i]);
  }
  std::fprintf(out, "\n};\n\n");
}

// ---- Symbols and class codes ----

struct ClassGroup {
  char code;
  const char *names;  // comma-separated names and three-digit ranges
};

const ClassGroup kClassGroups[] = {
    {'0', "010,023,980"},
    {'1', "011"},
    {'2', "012"},
    {'4', "013-014,984"},
    {'5', "015-016,020,985,989"},
    {'6', "017,986"},
    {'7', "018-019,987-988"},
    {'8', "022"},
    {'A', "111"},
    {'B', "120-128"},
    {'C', "130-138,150-158,160-168,172-175,180-189,200-209,220-229,240-249,254-255"},
    {'D', "260-265,273-306,310-323,331-341,354-361,369-374,379-385,392-395,397-403,519-527,529-537,540-548,"
          "550-567,569-577,579-587"},
    {'E', "900"},
    {'F', "601-638,641-642"},
    {'G', "480"},
    {'H', "481"},
    {'I', "482"},
    {'J', "483"},
    {'K', "484"},
    {'L', "490-494"},
    {'M', "495"},
    {'N', "496"},
    {'O', "497"},
    {'P', "498"},
    {'Q', "499,505"},
    {'R', "500"},
    {'S', "501,506"},
    {'U', "503"},
    {'V', "504"},
    {'X', "830,832-833,915,katakana"},
    {'Z', "002-005"},
    {'a', "024"},
    {'b', "025"},
    {'c', "026"},
    {'d', "028"},
    {'e', "030-033"},
    {'f', "040-048,074-076"},
    {'g', "049"},
    {'j', "080-085,090-097"},
    {'n', "NUM"},
    {'r', "ROMAN"},
    {'x', "920"},
    {'y', "921"},
};

std::vector<std::pair<std::string, char>> TerminalRows() {
  std::vector<std::pair<std::string, char>> rows;
  for (const ClassGroup &g : kClassGroups) {
    std::string list = g.names;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(start, end - start);
      if (item.size() == 7 && item[3] == '-') {
        for (int n = std::atoi(item.substr(0, 3).c_str()); n <= std::atoi(item.substr(4).c_str()); ++n) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "%03d", n);
          rows.emplace_back(buf, g.code);
        }
      } else {
        rows.emplace_back(item, g.code);
      }
      start = end + 1;
    }
  }
  std::sort(rows.begin(), rows.end());
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i].first == rows[i - 1].first) Die("class code given twice for " + rows[i].first);
  return rows;
}

bool IsCode(const std::string &s) {
  return s.size() == 3 && std::isdigit((unsigned char)s[0]) && std::isdigit((unsigned char)s[1]) &&
         std::isdigit((unsigned char)s[2]);
}

std::vector<std::string> Symbols(const std::vector<std::pair<std::string, char>> &terminals) {
  std::vector<std::string> names;
  for (const auto &t : terminals)
    if (IsCode(t.first)) names.push_back(t.first);
  if (names.size() != 370) Die("the class groups give " + std::to_string(names.size()) + " codes, not 370");
  for (const char *n : {"INFLECTION", "NUM", "PARTICLE", "PHONE", "ROMAN", "ROOT", "SENTENCE", "_SENTENCE1",
                        "_SENTENCE2", "_SENTENCE3", "_begin", "_minor_phrase", "_phrase", "_rip", "katakana",
                        "minor_phrase", "phrase", "rip", "unknown"})
    names.push_back(n);
  char buf[32];
  for (int i = 0; i < 1741; ++i) {
    std::snprintf(buf, sizeof buf, "_I%04d", i);
    names.push_back(buf);
  }
  // Fillers: 214 names before "unknown", 40 after it.
  for (int i = 0; i < 214; ++i) {
    std::snprintf(buf, sizeof buf, "cat%03d", i);
    names.push_back(buf);
  }
  for (int i = 0; i < 40; ++i) {
    std::snprintf(buf, sizeof buf, "word%02d", i);
    names.push_back(buf);
  }
  std::sort(names.begin(), names.end());
  const std::pair<const char *, size_t> fixed[] = {{"002", 0}, {"SENTENCE", 376}, {"_begin", 2121}, {"unknown", 2343}};
  if (names.size() != 2384) Die("symbol count " + std::to_string(names.size()));
  for (const auto &f : fixed)
    if (names[f.second] != f.first) Die(std::string("symbol ") + f.first + " not at its index");
  return names;
}

size_t Index(const std::vector<std::string> &names, const std::string &name) {
  auto it = std::lower_bound(names.begin(), names.end(), name);
  if (it == names.end() || *it != name) Die("no symbol " + name);
  return (size_t)(it - names.begin());
}

void WriteSymbols(FILE *out, const std::vector<std::string> &names) {
  std::vector<unsigned char> img(40 + 32 * names.size() + 1, 0);
  img[0] = 40;
  std::memcpy(&img[4], "SYMBOL LIST 2.1", 15);
  img[36] = (unsigned char)(names.size() & 0xff);
  img[37] = (unsigned char)(names.size() >> 8);
  for (size_t i = 0; i < names.size(); ++i) std::memcpy(&img[40 + 32 * i], names[i].data(), names[i].size());
  WriteInts(out, "extern const uint8_t tts_kx_SF_data", img);
  std::fprintf(out, "extern const tts_kx_SF_vfile tts_kx_SF_virtual_file = {tts_kx_SF_data, %zu};\n", img.size());
  std::fprintf(out, "extern const tts_kx_SF_symbol_file_t tts_kx_SF_symbol_file = {&tts_kx_SF_virtual_file, 40, %zu};\n\n",
               names.size());
  // The grammar's sparse index: the one built-in rule has symbol 0 as its child.
  std::fprintf(out, "extern const tts_kx_Sparse_entry tts_kx_Sparse_index[%zu] = {\n    {0, 0},", names.size());
  for (size_t i = 1; i < names.size(); ++i) std::fprintf(out, "%s{-1, -1},", i % 8 == 0 ? "\n    " : " ");
  std::fprintf(out, "\n};\n\n");
}

void WriteTerminals(FILE *out, const std::vector<std::pair<std::string, char>> &rows) {
  if (rows.size() != 373) Die("terminal table has " + std::to_string(rows.size()) + " rows");
  std::fprintf(out, "extern const tts_kx_TERMINAL_row tts_kx_TERMINALTable[%zu] = {\n", rows.size());
  for (const auto &r : rows) std::fprintf(out, "    {%s, '%c'},\n", CString(r.first).c_str(), r.second);
  std::fprintf(out, "};\nextern const int64_t tts_kx_TERMINALTable_count = %zu;\n\n", rows.size());
}

// ---- Connection costs (stand-ins) ----
//
// Row r has r % 21 runs spread over the columns. Every cost lies near
// 1,000 (runs 900-1,100, packed columns 1,000-1,100), so that until real
// costs exist a path of fewer, longer words is the cheaper one.
void WriteConnections(FILE *out, const std::vector<std::string> &names) {
  std::vector<std::string> mapped;
  for (const auto &n : names)
    if (IsCode(n)) mapped.push_back(n);
  for (const char *n : {"NUM", "PHONE", "ROMAN", "katakana", "unknown", "_begin", "cat000", "cat001", "cat002", "cat003"})
    mapped.push_back(n);
  std::vector<size_t> symbols;
  for (const auto &n : mapped) symbols.push_back(Index(names, n));
  std::sort(symbols.begin(), symbols.end());
  const int rows = (int)symbols.size();
  if (rows != 380) Die("connection table maps " + std::to_string(rows) + " symbols");

  std::vector<int> rowOf(names.size() + 1, -1), columnOf(names.size() + 1, -1);
  rowOf[0] = 221;
  columnOf[0] = 41;
  for (int i = 0; i < rows; ++i) rowOf[symbols[i] + 1] = columnOf[symbols[i] + 1] = i;

  std::vector<int> runCounts(rows);
  for (int r = 0; r < rows; ++r) {
    const int nruns = r % 21;
    runCounts[r] = nruns;
    std::vector<int> quads;
    std::vector<bool> covered(rows, false);
    int shift = 0;
    const int step = rows / (nruns + 1);
    for (int k = 0; k < nruns; ++k) {
      const int first = (k + 1) * step - 3 + (r % 5);
      const int last = std::min(first + (r + 3 * k) % 7, rows - 1);
      for (int c = first; c <= last; ++c) covered[c] = true;
      shift += last - first + 1;
      quads.insert(quads.end(), {first, last, shift, 900 + (r * 37 + k * 101) % 201});
    }
    std::vector<int> packed;
    for (int c = 0; c < rows; ++c)
      if (!covered[c]) packed.push_back(1000 + (r * 53 + c * 29) % 101);
    char decl[64];
    std::snprintf(decl, sizeof decl, "static const tts_kx_CT_run tts_kx_X%03d", r);
    if (nruns == 0) {
      std::fprintf(out, "%s[1] = {{0, -1, 0, 0}};\n", decl);
    } else {
      std::fprintf(out, "%s[%d] = {", decl, nruns);
      for (size_t i = 0; i < quads.size(); i += 4)
        std::fprintf(out, "{%d, %d, %d, %d}, ", quads[i], quads[i + 1], quads[i + 2], quads[i + 3]);
      std::fprintf(out, "};\n");
    }
    std::snprintf(decl, sizeof decl, "static const TAMR_S16 tts_kx_P%03d", r);
    WriteInts(out, decl, packed);
  }
  std::fprintf(out, "static const tts_kx_CT_run *const tts_kx_CT_cost_seek1[%d] = {", rows);
  for (int r = 0; r < rows; ++r) std::fprintf(out, "%stts_kx_X%03d,", r % 8 == 0 ? "\n    " : " ", r);
  std::fprintf(out, "\n};\n");
  std::fprintf(out, "static const TAMR_S16 *const tts_kx_CT_cost_press1[%d] = {", rows);
  for (int r = 0; r < rows; ++r) std::fprintf(out, "%stts_kx_P%03d,", r % 8 == 0 ? "\n    " : " ", r);
  std::fprintf(out, "\n};\n");
  WriteInts(out, "static const TAMR_S16 tts_kx_CT_seek1_max", runCounts);
  WriteInts(out, "static const TAMR_S32 tts_kx_CT_row_num", rowOf);
  WriteInts(out, "static const TAMR_S32 tts_kx_CT_column_num", columnOf);
  std::fprintf(out,
               "extern const tts_kx_CT_connection_table_t tts_kx_CT_connection_table = {\n"
               "    {0, 0}, tts_kx_CT_cost_seek1, tts_kx_CT_seek1_max, tts_kx_CT_cost_press1, %d,\n"
               "    tts_kx_CT_row_num, tts_kx_CT_column_num, %zu};\n\n",
               rows, rowOf.size());
}

// ---- Character tables ----

int Hash(const std::string &g) {
  const unsigned b1 = (unsigned char)g[0];
  if (g.size() == 1) return (int)b1;
  const unsigned b2 = (unsigned char)g[1];
  if (b1 == 0x82) return 0x100 + (int)b2;
  if (b2 == 0x83) return 3;
  return (int)(b1 + b2);
}

struct CharEntry {
  std::string grapheme;
  std::string pron;
  int kind;
};

// Chains entries from their hash heads in table order.
std::vector<int> Chain(const std::vector<CharEntry> &entries, std::vector<int> &next) {
  std::vector<int> heads(512, -1), tails(512, -1);
  next.assign(entries.size(), -1);
  for (size_t i = 0; i < entries.size(); ++i) {
    const int h = Hash(entries[i].grapheme);
    if (heads[h] < 0)
      heads[h] = (int)i;
    else
      next[tails[h]] = (int)i;
    tails[h] = (int)i;
  }
  return heads;
}

// Katakana U+30A1-U+30F6 in the romanised notation of pronunciations.
const char *const kKatakana[] = {
    "Xa", "a",  "Xi",  "i",   "Xu",  "u",  "Xe",  "e",   "Xo",  "o",   "ka", "ga", "ki", "gi", "ku",  "gu",
    "ke", "ge", "ko",  "go",  "sa",  "za", "shi", "ji",  "su",  "zu",  "se", "ze", "so", "zo", "ta",  "da",
    "chi", "di", "Q",  "tsu", "du",  "te", "de",  "to",  "do",  "na",  "ni", "nu", "ne", "no", "ha",  "ba",
    "pa", "hi", "bi",  "pi",  "fu",  "bu", "pu",  "he",  "be",  "pe",  "ho", "bo", "po", "ma", "mi",  "mu",
    "me", "mo", "Xya", "ya",  "Xyu", "yu", "Xyo", "yo",  "ra",  "ri",  "ru", "re", "ro", "Xwa", "wa", "wi",
    "we", "wo", "N",   "vu",  "Xka", "Xke"};

void WriteCharTables(FILE *out, const Cp932 &cp) {
  const unsigned commas[] = {',', 0x3001, 0xFF0C};
  const std::pair<unsigned, const char *> kanjiNumerals[] = {
      {0x3007, "zero"}, {0x4E00, "ichi"}, {0x4E8C, "ni"},   {0x4E09, "saN"},  {0x56DB, "yoN"},  {0x4E94, "go"},
      {0x516D, "roku"}, {0x4E03, "nana"}, {0x516B, "hachi"}, {0x4E5D, "kyuu"}, {0x5341, "juu"},  {0x767E, "hyaku"},
      {0x5343, "seN"},  {0x4E07, "maN"},  {0x5104, "oku"},  {0x5146, "choo"}};
  std::vector<CharEntry> kinds, prons;
  auto both = [&](unsigned c, const std::string &pron, int kind) {
    const std::string g = Sjis(cp, c);
    kinds.push_back({g, "", kind});
    prons.push_back({g, pron, kind});
  };
  for (unsigned c : commas) kinds.push_back({Sjis(cp, c), "", 0});
  for (unsigned d = 0; d < 10; ++d) both('0' + d, std::string(1, (char)('0' + d)), 1);
  for (unsigned d = 0; d < 10; ++d) both(0xFF10 + d, std::string(1, (char)('0' + d)), 1);
  for (const auto &k : kanjiNumerals) both(k.first, k.second, 1);
  // Commas inside numbers ("1,000") read as numerals with no sound of their own.
  for (unsigned c : commas) both(c, "", 1);
  for (unsigned l = 0; l < 26; ++l) {
    both('A' + l, std::string(1, (char)('A' + l)), 2);
    both('a' + l, std::string(1, (char)('a' + l)), 2);
    both(0xFF21 + l, std::string(1, (char)('A' + l)), 2);
    both(0xFF41 + l, std::string(1, (char)('a' + l)), 2);
  }
  for (unsigned c = 0x30A1; c <= 0x30F6; ++c) both(c, kKatakana[c - 0x30A1], 3);
  both(0x30FC, "R", 3);
  for (unsigned c : {0x2DU, 0x2010U, 0x2015U, 0xFF0DU, 0x30FCU, 0x20U, 0x3000U, 0x28U, 0x29U, 0xFF08U, 0xFF09U, 0x2BU,
                     0xFF0BU})
    kinds.push_back({Sjis(cp, c), "", 4});

  std::vector<int> next;
  std::vector<int> heads = Chain(kinds, next);
  WriteInts(out, "extern const TAMR_S16 tts_kx_Char_kind_hash_table", heads);
  std::fprintf(out, "extern const tts_kx_Char_kind_entry tts_kx_Char_kind[%zu] = {\n", kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i)
    std::fprintf(out, "    {%s, %d, %d},\n", CString(kinds[i].grapheme).c_str(), kinds[i].kind, next[i]);
  std::fprintf(out, "};\n\n");

  heads = Chain(prons, next);
  WriteInts(out, "extern const TAMR_S16 tts_kx_Char_pron_hash_table", heads);
  std::fprintf(out, "extern const tts_kx_Char_pron_entry tts_kx_Char_pron[%zu] = {\n", prons.size());
  for (size_t i = 0; i < prons.size(); ++i) {
    if (prons[i].pron.size() > 8) Die("pronunciation longer than 8 bytes: " + prons[i].pron);
    std::fprintf(out, "    {%s, %s, %d, %d},\n", CString(prons[i].grapheme).c_str(), CString(prons[i].pron).c_str(),
                 prons[i].kind, next[i]);
  }
  std::fprintf(out, "};\n\n");
}

// ---- Kana normalisation lists ----

// Full-width katakana of the half-width katakana U+FF66-U+FF9D.
const unsigned kHalfToFull[] = {
    0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6,
    0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE,
    0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3};

unsigned FullOf(unsigned halfWidth) { return kHalfToFull[halfWidth - 0xFF66]; }

// The voiced form: the next code point, but U+30A6 (U) becomes U+30F4 (VU).
unsigned Voiced(unsigned c) { return c == 0x30A6 ? 0x30F4 : c + 1; }

void WriteNormList(FILE *out, const Cp932 &cp, const char *name, const std::vector<unsigned> &chars) {
  std::fprintf(out, "extern const char *const %s[%zu] = {", name, chars.size() + 1);
  for (size_t i = 0; i < chars.size(); ++i)
    std::fprintf(out, "%s%s,", i % 12 == 0 ? "\n    " : " ", CString(Sjis(cp, chars[i])).c_str());
  std::fprintf(out, " \"\"};\n");
}

void WriteNormTables(FILE *out, const Cp932 &cp) {
  // Half-width katakana that take the voicing and the semi-voicing mark.
  std::vector<unsigned> voicing = {0xFF73}, semi;
  for (unsigned c = 0xFF76; c <= 0xFF84; ++c) voicing.push_back(c);
  for (unsigned c = 0xFF8A; c <= 0xFF8E; ++c) voicing.push_back(c), semi.push_back(c);
  std::vector<unsigned> in[6], outs[6];
  for (unsigned c : voicing) in[0].push_back(c), outs[0].push_back(Voiced(FullOf(c)));
  for (unsigned c : semi) in[1].push_back(c), outs[1].push_back(FullOf(c) + 2);
  for (unsigned c = 0xFF66; c <= 0xFF9D; ++c) in[2].push_back(c), outs[2].push_back(FullOf(c));
  for (unsigned c : voicing) in[3].push_back(FullOf(c)), outs[3].push_back(Voiced(FullOf(c)));
  for (unsigned c : voicing)
    if (c != 0xFF73) in[3].push_back(FullOf(c) - 0x60), outs[3].push_back(FullOf(c) - 0x60 + 1);
  for (unsigned c : semi) in[4].push_back(FullOf(c)), outs[4].push_back(FullOf(c) + 2);
  for (unsigned c : semi) in[4].push_back(FullOf(c) - 0x60), outs[4].push_back(FullOf(c) - 0x60 + 2);
  for (unsigned l = 0; l < 26; ++l) in[5].push_back(0xFF41 + l), outs[5].push_back('a' + l);
  for (unsigned l = 0; l < 26; ++l) in[5].push_back(0xFF21 + l), outs[5].push_back('A' + l);
  const size_t sizes[6] = {21, 5, 56, 41, 10, 52};
  for (int t = 0; t < 6; ++t) {
    if (in[t].size() != sizes[t]) Die("normalisation list " + std::to_string(t + 1) + " has the wrong size");
    WriteNormList(out, cp, ("Norm_in" + std::to_string(t + 1)).c_str(), in[t]);
    WriteNormList(out, cp, ("Norm_out" + std::to_string(t + 1)).c_str(), outs[t]);
  }
  std::fprintf(out, "\n");
}

// ---- Unicode to Windows-932 ----

void WriteCp932(FILE *out, const Cp932 &cp) {
  std::vector<unsigned> kanji;
  for (unsigned c = 0x4E00; c <= 0x9FA5; ++c) {
    const std::string b = Jis(cp, c);
    kanji.push_back(b.empty() ? 0 : ((unsigned char)b[0] << 8) | (unsigned char)b[1]);
  }
  std::vector<unsigned> pairs;
  for (unsigned c = 0x80; c <= 0xFFFF; ++c) {
    if (c >= 0x4E00 && c <= 0x9FA5) continue;
    const std::string b = Jis(cp, c);
    if (b.size() != 2) continue;
    pairs.push_back(c);
    pairs.push_back(((unsigned char)b[0] << 8) | (unsigned char)b[1]);
  }
  WriteInts(out, "extern const TAMR_U16 tts_kx_CUni2CTts", kanji);
  WriteInts(out, "extern const TAMR_U16 tts_kx_BSUniToTts", pairs);
  std::fprintf(out, "extern const TAMR_U32 tts_kx_BSUniToTts_count = %zu;\n", pairs.size() / 2);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jp_tables_gen OUTPUT.cpp\n");
    return 2;
  }
  const Cp932 cp;
  const auto terminals = TerminalRows();
  const auto names = Symbols(terminals);
  const std::string tmp = std::string(argv[1]) + ".tmp";
  FILE *out = std::fopen(tmp.c_str(), "w");
  if (out == nullptr) {
    std::perror(tmp.c_str());
    return 1;
  }
  std::fprintf(out,
               "// Generated by tools/jp_tables_gen_main.cpp at build time; do not edit.\n"
               "#include \"frontend/wordparsers/jp_data.h\"\n"
               "#include \"frontend/wordparsers/jp_mbs.h\"\n"
               "#include \"frontend/wordparsers/jp_xcode.h\"\n\n");
  WriteSymbols(out, names);
  WriteTerminals(out, terminals);
  WriteConnections(out, names);
  WriteCharTables(out, cp);
  WriteNormTables(out, cp);
  WriteCp932(out, cp);
  if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
