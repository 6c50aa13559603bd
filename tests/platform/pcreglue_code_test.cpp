// Tests of the check of stored compiled patterns against what the library
// itself compiles: a corpus that reaches every opcode passes the walk, and
// damage to any byte of a pattern is refused or runs safely.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/pcreglue.h"
#include "platform/rsrc.h"
#include "test_guarded.h"
#include "test_heap.h"
#include "tools/pcre_compile.h"

namespace {

constexpr int kUtf = PCRE_UTF8;
constexpr int kNoPos = PCRE_NO_AUTO_POSSESS;

struct CorpusRow {
  const char *pattern;
  int options;
};

// Patterns that between them compile to every opcode of the release, with
// the options that select the caseless, negated, possessive, UTF-8 and
// Unicode-property forms.
const CorpusRow kCorpus[] = {
    // Assertions, character types and anchors.
    {"\\Aa\\Gb\\Kc\\Bd\\be", 0},
    {"\\D\\d\\S\\s\\W\\w.\\C\\R\\H\\h\\V\\v\\X", 0},
    {"(?s)a.b", 0},
    {"a\\Cb", kUtf},
    {"\\P{L}\\p{Lu}\\p{Greek}\\p{Xan}\\p{Xsp}\\p{Xps}\\p{Xwd}\\p{Xuc}\\p{L&}\\p{Any}\\p{N}", kUtf},
    {"a\\Z|b\\z|c$|^d", 0},
    {"(?m)^a$", 0},
    {"(?i)k", kUtf},
    {"(?i)k+\\x{3a3}{2,3}", kUtf | kNoPos},
    // Characters and their repeats, caseful and caseless, plain and negated.
    {"ab(?i)cd[^e](?-i)[^f]", 0},
    {"a*b*?c+d+?e?f??g{0,3}h{2,5}?i{3}", kNoPos},
    {"a*+b++c?+d{2,5}+", 0},
    {"(?i)a*b*?c+d+?e?f??g{0,3}h{2,5}?i{3}", kNoPos},
    {"(?i)a*+b++c?+d{2,5}+", 0},
    {"[^a]*[^b]*?[^c]+[^d]+?[^e]?[^f]??[^g]{0,3}[^h]{2,5}?[^i]{3}", kNoPos},
    {"[^a]*+[^b]++[^c]?+[^d]{2,5}+", 0},
    {"(?i)[^a]*[^b]*?[^c]+[^d]+?[^e]?[^f]??[^g]{0,3}[^h]{2,5}?[^i]{3}", kNoPos},
    {"(?i)[^a]*+[^b]++[^c]?+[^d]{2,5}+", 0},
    {"é+ü*?\\x{20ac}{2,4}[^ß]+(?i)ä{2}\\x{10000}", kUtf | kNoPos},
    // Character-type repeats.
    {"\\d*\\d*?\\d+\\d+?\\d?\\d??\\d{0,3}\\d{2,5}?\\d{3}", kNoPos},
    {"\\d*+\\d++\\d?+\\d{2,5}+", 0},
    {"\\p{L}*\\P{N}{2,3}\\X+\\R?\\h{1,}\\C*", kUtf | kNoPos},
    // Classes and their repeats.
    {"[ab]*[cd]*?[ef]+[gh]+?[ij]?[kl]?" "?[mn]{2,5}[op]{2,5}?[qr]{3}", kNoPos},
    {"[ab]*+[cd]++[ef]?+[gh]{2,5}+", 0},
    {"[^ab][\\x{100}-\\x{200}a][^\\x{100}]*[\\p{L}\\d]+[\\P{Greek}é]{2,}", kUtf | kNoPos},
    {"(?i)[\\x{3a3}k]\\w[[:alpha:]]", kUtf},
    {"[\\p{L}a]", 0},
    // Back references, named, duplicate names, caseless.
    {"(a)\\1(?i)(b)\\2*", kNoPos},
    {"(?J)(?<n>a)|(?<n>b)\\k<n>(?i)\\k<n>+", kNoPos},
    {"(?<year>\\d{4})-(?<month>\\d\\d)\\k<year>", 0},
    // Recursion, callouts, alternation and group repeats.
    {"(a(?1)?b)|a(?R)?b", 0},
    {"(?<p>\\((?:[^()]|(?&p))*\\))", 0},
    {"a(?C1)b(?C255)c", 0},
    {"ab|cd", PCRE_AUTO_CALLOUT},
    {"a|b|c(ab)*(cd)*?(ef)*+(?:gh)*+", 0},
    // Assertions, atomic groups, conditional groups.
    {"(?<=a)b(?<!c)d(?=e)(?!f)(?<=gh|i)", 0},
    {"(?>(a))(?>b)", 0},
    {"(a*)*(?:b*)*(c*)*+(?:d*)*+", 0},
    {"(a)?(?(1)b|c)(?(?=d)e|f)(?(?!g)h)(?(?<=i)j)(?(?<!k)l)", 0},
    {"(a)?(?(1)a|)*", 0},
    {"(?J)(?<n>a)|(?<n>b)(?(<n>)c)", 0},
    {"(?(R)a|b)|(a(?(R1)b|c))", 0},
    {"(?J)(?<n>a)|(?<n>b)(?(R&n)c)", 0},
    {"(?(DEFINE)(?<d>a))(?&d)", 0},
    {"(?(?C9)(?=a)ab|de)", 0},
    {"(ab)?(cd)?" "?(?:ef)?+(gh)?+", 0},
    // Backtracking verbs.
    {"(*MARK:x)a(*PRUNE)b(*PRUNE:y)c(*SKIP)d(*SKIP:x)e", 0},
    {"a(*THEN)b|c(*THEN:z)d|e(*COMMIT)f|g(*FAIL)|h(*ACCEPT)i", 0},
    {"(?=a(*ACCEPT))(b(*ACCEPT)c)(d){0}e", 0},
    // Start-of-pattern settings and options kept in the header.
    {"(*NO_START_OPT)(*LIMIT_MATCH=100)(*LIMIT_RECURSION=10)(*CRLF)a", 0},
    {"(*UTF8)(*UCP)\\w+\\b", 0},
    {"(*ANY)(*BSR_UNICODE)a$\\R", 0},
    {"a b # comment\n c", PCRE_EXTENDED | PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL},
    {"a.b", PCRE_ANCHORED | PCRE_DOLLAR_ENDONLY | PCRE_EXTRA | PCRE_UNGREEDY | PCRE_FIRSTLINE},
    {"(a)(b)", PCRE_NO_AUTO_CAPTURE | PCRE_DUPNAMES | PCRE_NEWLINE_ANYCRLF | PCRE_BSR_ANYCRLF},
    {"[^]a\\u0041", PCRE_JAVASCRIPT_COMPAT},
    {"a", PCRE_NEVER_UTF | PCRE_NO_START_OPTIMIZE | PCRE_UCP},
    // Patterns of the kind the language data uses.
    {"\\x1b(?:\\\\|/)", kUtf},
    {"\\s*([A-Za-z_]+)\\s*(?:=([^\\\\]*)|:([^\\\\]*))?\\\\", kUtf},
    {"([+>^])", kUtf},
    {"orth|pyt|wzp|spell|nts|ipa|diacritized", kUtf},
    {"[swc]", kUtf},
    {"^(?:[01]?\\d|2[0-3]):[0-5]\\d(?::[0-5]\\d)?$", kUtf},
    {"(?i)^(?:dr|mr|mrs|st)\\.$", kUtf},
    {"[\\x{2018}\\x{2019}\\x{201c}\\x{201d}]+", kUtf},
    {"\\b(\\w+)\\s+\\1\\b", kUtf},
    {"^[^@\\s]+@[^@\\s]+\\.[a-z]{2,}$", kUtf | PCRE_CASELESS},
};

// An aligned copy of a compiled block, as a loader sees it in mapped data.
struct Aligned {
  explicit Aligned(const std::vector<uint8_t> &bytes) : words(bytes.size() / 8 + 1, 0), size(bytes.size()) {
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  uint8_t *data() { return reinterpret_cast<uint8_t *>(words.data()); }
  const pcre *code() { return reinterpret_cast<const pcre *>(words.data()); }
  std::vector<uint64_t> words;
  size_t size;
};

TEST(PcreStoredCode, EveryPatternTheLibraryCompilesPassesAndEveryOpcodeIsMet) {
  TAMR_U32 met[KX_PCRE_OPCODE_WORDS] = {};
  for (const CorpusRow &row : kCorpus) {
    std::string error;
    std::vector<uint8_t> bytes = kxtools::CompilePcre(row.pattern, row.options, &error);
    ASSERT_FALSE(bytes.empty()) << row.pattern << ": " << error;
    Aligned a(bytes);
    EXPECT_EQ(tts_kx_tamrek_pcre_CheckCompiledEx(a.data(), a.size, nullptr, met), 0u) << row.pattern;
  }
  for (unsigned op = 0; op < KX_PCRE_OPCODE_COUNT; ++op)
    EXPECT_TRUE(met[op / 32] >> (op % 32) & 1) << "no pattern of the corpus compiles to opcode " << op;
}

// Single damaged bytes the walk must see, each in a pattern the library
// compiled: `offset` counts from the start of the code (after the name
// table), or from the start of the block for header fields.
TEST(PcreStoredCode, DamageToCodeAndCountsIsRefused) {
  // Code of the first fixture, by offset: 0 BRA, 3 CBRA group 1, 8 CHAR é,
  // 11 KET, 14 BRAPOSZERO, 15 CBRAPOS group 2, 20 CHAR, 22 ALT, 25 CHAR,
  // 27 KETRPOS, 30 REF 1, 33 RECURSE to 3, 36 XCLASS (flags, map, single
  // U+0100, end), 76 MARK "m", 80 PROP Lu, 83 KET, 86 END.
  const char *kFixture = "(?<n>é)(b|c)*+\\k<n>(?1)[\\x{100}z](*MARK:m)\\p{Lu}";
  const char *kCaseless = "(?i)k";  // 0 BRA, 3 PROP caseless set 71, 6 KET, 9 END
  struct Row {
    const char *what;
    const char *pattern;
    bool inCode;
    size_t offset;
    uint8_t value;
  } rows[] = {
      {"opcode the release does not have", kFixture, true, 0, 162},
      {"link of the whole pattern past its KET", kFixture, true, 2, 84},
      {"KET linking back short of its bracket", kFixture, true, 13, 7},
      {"captured group above the highest group", kFixture, true, 7, 3},
      {"lead byte of no UTF-8 character", kFixture, true, 9, 0xff},
      {"UTF-8 character cut short", kFixture, true, 10, 0x41},
      {"zero repeat of a possessive group that is not possessive", kFixture, true, 14, 147},
      {"possessive group closed by a plain KET", kFixture, true, 27, 120},
      {"back reference to a group that does not exist", kFixture, true, 32, 3},
      {"recursion into the middle of a bracket", kFixture, true, 35, 4},
      {"extended class longer than its items", kFixture, true, 38, 41},
      {"extended class item of no known kind", kFixture, true, 72, 5},
      {"mark name without its terminator", kFixture, true, 77, 2},
      {"property type the tables do not have", kFixture, true, 81, 11},
      {"no END after the whole pattern", kFixture, true, 86, 29},
      {"caseless set index that starts no set", kCaseless, true, 5, 72},
      {"caseless set index past the table", kCaseless, true, 5, 200},
      {"name table entry for a group that does not exist", kFixture, false, 65, 3},
      {"name without its terminator", kFixture, false, 67, 'x'},
      {"highest group above the code's groups", kFixture, false, 30, 3},
      {"highest back reference above the highest group", kFixture, false, 32, 3},
      {"first code unit wider than a byte", kFixture, false, 25, 1},
      {"no newline convention of the library", kFixture, false, 10, 0x60},
      {"two conventions for \\R", "(*BSR_ANYCRLF)a\\R", false, 11, 0x01},
      {"option the library does not store", kFixture, false, 9, 0x88},
  };
  for (const Row &r : rows) {
    std::vector<uint8_t> bytes = kxtools::CompilePcre(r.pattern, kUtf);
    ASSERT_FALSE(bytes.empty()) << r.pattern;
    {
      Aligned good(bytes);
      ASSERT_EQ(tts_kx_tamrek_pcre_CheckCompiled(good.data(), good.size, nullptr), 0u) << r.pattern;
    }
    uint16_t names[2];
    std::memcpy(names, bytes.data() + 36, sizeof names);
    const size_t at = r.offset + (r.inCode ? KX_PCRE_COMPILED_HEADER_SIZE + (size_t)names[0] * names[1] : 0);
    ASSERT_LT(at, bytes.size()) << r.what;
    ASSERT_NE(bytes[at], r.value) << r.what;
    bytes[at] = r.value;
    Aligned damaged(bytes);
    EXPECT_EQ(tts_kx_tamrek_pcre_CheckCompiled(damaged.data(), damaged.size, nullptr), KX_PCRE_ERR_BAD_PATTERN)
        << r.what;
  }
}

// Random patterns over the whole syntax, from a fixed seed: whatever the
// library compiles, the walk accepts.
class PatternMaker {
 public:
  explicit PatternMaker(unsigned seed) : rng_(seed) {}

  std::string Make(bool utf, bool dupnames) {
    utf_ = utf;
    dupnames_ = dupnames;
    groups_ = 0;
    names_ = 0;
    return Alternation(0);
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <size_t N>
  const char *From(const char *const (&list)[N]) {
    return list[Pick((int)N)];
  }

  std::string Alternation(int depth) {
    std::string s = Sequence(depth);
    for (int i = Pick(3); i > 0; --i) s += "|" + Sequence(depth);
    return s;
  }
  std::string Sequence(int depth) {
    std::string s;
    for (int i = 1 + Pick(4); i > 0; --i) s += Quantified(depth);
    return s;
  }
  std::string Quantified(int depth) {
    std::string s = Atom(depth);
    // Anchors, verbs and callouts take no repeat.
    static const char *const kFixed[] = {"^", "$", "\\b", "\\B", "\\A", "\\z", "\\Z", "\\G", "\\K", "(*", "(?C"};
    bool repeatable = true;
    for (const char *f : kFixed) repeatable = repeatable && s.compare(0, std::strlen(f), f) != 0;
    if (repeatable && Pick(3) == 0) {
      static const char *const kRepeats[] = {"*", "+", "?", "{2}", "{1,3}", "{2,}", "{0}", "{0,1}", "{3,5}"};
      static const char *const kKinds[] = {"", "", "?", "+"};
      s += std::string(From(kRepeats)) + From(kKinds);
    }
    return s;
  }
  std::string Atom(int depth) {
    static const char *const kLiterals[] = {"a", "b", "x", "0", "9", " ", "-", "_", "\\.", "\\\\", "\\n"};
    static const char *const kWide[] = {"é", "ß", "\\x{100}", "\\x{3a3}", "\\x{20ac}", "\\x{1f600}", "k", "\\x{212a}"};
    static const char *const kEscapes[] = {"\\d", "\\D", "\\w", "\\W", "\\s", "\\S", "\\h", "\\H",
                                           "\\v", "\\V", "\\R", "\\X", "\\C", "\\b", "\\B", "\\A",
                                           "\\z", "\\Z", "\\G", "\\K", ".", "^", "$", "\\N"};
    static const char *const kProps[] = {"\\p{L}", "\\P{Lu}", "\\p{Greek}", "\\p{Xan}", "\\p{Xwd}",
                                         "\\p{Xsp}", "\\P{Xps}", "\\p{Xuc}", "\\p{L&}", "\\p{Any}", "\\p{Nd}"};
    static const char *const kVerbs[] = {"(*MARK:m)", "(*PRUNE)", "(*SKIP)", "(*THEN)", "(*COMMIT)", "(*ACCEPT)",
                                         "(*FAIL)", "(*SKIP:m)", "(*THEN:t)", "(*PRUNE:p)", "(?C3)", "(?C)"};
    switch (Pick(depth < 3 ? 12 : 6)) {
      case 0:
      case 1:
        return From(kLiterals);
      case 2:
        return utf_ ? From(kWide) : From(kLiterals);
      case 3:
        return From(kEscapes);
      case 4:
        return Pick(2) ? From(kProps) : Class();
      case 5:
        return Reference();
      case 6:
      case 7:
      case 8:
        return Group(depth);
      case 9:
        return Conditional(depth);
      case 10:
        return From(kVerbs);
      default:
        return Class();
    }
  }
  std::string Class() {
    static const char *const kItems[] = {"a", "z", "a-f", "0-9", "\\d", "\\W", "[:alpha:]", "[:^digit:]",
                                         "\\p{L}", "\\P{N}", "\\h", "\\v", "_", "\\]", "-"};
    static const char *const kWideItems[] = {"é", "\\x{100}-\\x{2ff}", "\\x{3a3}", "\\x{10000}-\\x{10ffff}", "ß"};
    std::string s = Pick(3) == 0 ? "[^" : "[";
    for (int i = 1 + Pick(4); i > 0; --i) s += utf_ && Pick(3) == 0 ? From(kWideItems) : From(kItems);
    return s + "]";
  }
  std::string Reference() {
    if (groups_ == 0) return "a";
    switch (Pick(5)) {
      case 0:
        return "\\" + std::to_string(1 + Pick(groups_));
      case 1:
        return names_ > 0 ? "\\k<n" + std::to_string(Pick(names_)) + ">" : "\\g{-1}";
      case 2:
        return "(?" + std::to_string(1 + Pick(groups_)) + ")";
      case 3:
        return names_ > 0 ? "(?&n" + std::to_string(Pick(names_)) + ")" : "(?R)";
      default:
        return "\\g{" + std::to_string(1 + Pick(groups_)) + "}";
    }
  }
  std::string Group(int depth) {
    static const char *const kOpen[] = {"(", "(", "(?:", "(?>", "(?=", "(?!", "(?<=", "(?<!", "(?|", "(?i)(?:", "(?s-i:"};
    std::string open;
    if (Pick(6) == 0) {
      const int name = dupnames_ ? Pick(names_ + 1) : names_;
      if (name == names_) ++names_;
      open = "(?<n" + std::to_string(name) + ">";
      ++groups_;
    } else {
      open = From(kOpen);
      if (open == "(") ++groups_;
    }
    return open + Alternation(depth + 1) + ")";
  }
  std::string Conditional(int depth) {
    std::string cond;
    switch (Pick(6)) {
      case 0:
        cond = groups_ > 0 ? std::to_string(1 + Pick(groups_)) : "R";
        break;
      case 1:
        cond = names_ > 0 ? "<n" + std::to_string(Pick(names_)) + ">" : "R1";
        break;
      case 2:
        cond = names_ > 0 ? "R&n" + std::to_string(Pick(names_)) : "R";
        break;
      case 3:
        return "(?(DEFINE)(?<d" + std::to_string(depth) + ">" + Sequence(depth + 1) + "))";
      case 4:
        cond = "?<=" + Sequence(depth + 1);
        break;
      default:
        cond = (Pick(2) ? "?=" : "?!") + Sequence(depth + 1);
        break;
    }
    std::string s = "(?(" + cond + ")" + Sequence(depth + 1);
    if (Pick(2)) s += "|" + Sequence(depth + 1);
    return s + ")";
  }

  std::mt19937 rng_;
  bool utf_ = false;
  bool dupnames_ = false;
  int groups_ = 0;
  int names_ = 0;
};

TEST(PcreStoredCode, RandomPatternsThatCompilePassTheWalk) {
  const unsigned seed = 20240611;
  PatternMaker maker(seed);
  const int kOptionSets[] = {0,
                             kUtf,
                             kUtf | PCRE_CASELESS,
                             PCRE_CASELESS | PCRE_DUPNAMES,
                             kUtf | PCRE_UCP,
                             kNoPos | PCRE_MULTILINE | PCRE_DOTALL,
                             kUtf | PCRE_AUTO_CALLOUT,
                             kUtf | kNoPos | PCRE_CASELESS | PCRE_DUPNAMES};
  int compiled = 0;
  for (int i = 0; i < 4000; ++i) {
    const int options = kOptionSets[i % 8];
    const std::string pattern = maker.Make((options & kUtf) != 0, (options & PCRE_DUPNAMES) != 0);
    if (pattern.size() > 160) continue;  // the compiler's time grows fast with nested repeats
    const char *text = nullptr;
    int offset = 0;
    pcre *code = pcre_compile(pattern.c_str(), options, &text, &offset, nullptr);
    if (code == nullptr) continue;
    ++compiled;
    size_t size = 0;
    ASSERT_EQ(pcre_fullinfo(code, nullptr, PCRE_INFO_SIZE, &size), 0);
    Aligned a(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(code), reinterpret_cast<uint8_t *>(code) + size));
    pcre_free(code);
    EXPECT_EQ(tts_kx_tamrek_pcre_CheckCompiled(a.data(), a.size, nullptr), 0u)
        << "seed " << seed << " pattern " << i << " options " << options << ": " << pattern;
  }
  EXPECT_GT(compiled, 1200) << "seed " << seed;
}

// Every byte of a stored pattern changed to every other value: the check
// refuses the block, or the block matches texts through the glue (with its
// bounds) without reading past its end. The matching runs on a copy that
// ends at a page that cannot be read, since the library is not built for
// the sanitizers; the check has seen the bytes at an aligned address.
TEST(PcreStoredCode, EveryOneByteChangeIsRefusedOrRunsSafely) {
  kxtest::TestHeap heap;
  KX_HRESOURCE rsrc{};
  KX_HPCRE h{};
  ASSERT_EQ(tts_kx_rsrc_Open(heap.Engine(), nullptr, nullptr, nullptr, &rsrc), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_ObjOpen(rsrc, &h), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_Init(h, 30, 50), 0u);
  const CorpusRow patterns[] = {
      {"\\s*([A-Za-z_]+)\\s*(?:=([^\\\\]*)|:([^\\\\]*))?\\\\", kUtf},
      {"(?<n>é|\\x{3a3})(?i:k+)[\\x{100}-\\x{2ff}\\p{L}]{2,}(?(n)\\k<n>|(?1))(?<=a|bc)(*MARK:m)", kUtf},
      {"^(a|b)*(?>c+)(?=d)\\d{2,4}?(?:x(?C1)y)*+$", 0},
  };
  const char *subjects[] = {"  rate=50\\", "éékkKā\\x", "abababcccd1234xyxy", ""};
  long accepted = 0, refused = 0;
  kxtest::GuardedBytes guarded(4096);
  for (const CorpusRow &row : patterns) {
    std::string error;
    const std::vector<uint8_t> good = kxtools::CompilePcre(row.pattern, row.options, &error);
    ASSERT_FALSE(good.empty()) << row.pattern << ": " << error;
    for (size_t at = 0; at < good.size(); ++at) {
      for (int value = 0; value < 256; ++value) {
        if (value == good[at]) continue;
        std::vector<uint8_t> bytes = good;
        bytes[at] = (uint8_t)value;
        Aligned a(bytes);
        if (tts_kx_tamrek_pcre_CheckCompiled(a.data(), a.size, nullptr) != 0) {
          ++refused;
          continue;
        }
        ++accepted;
        const pcre *code = reinterpret_cast<const pcre *>(guarded.Place(bytes.data(), bytes.size()));
        for (const char *subject : subjects) {
          int ov[30];
          const int rc =
              tts_kx_tamrek_pcre_exec(h, code, nullptr, subject, (int)std::strlen(subject), 0, 0, ov, 30);
          // A result, or the end of a match at one of the glue's bounds.
          const bool ended = rc >= PCRE_ERROR_NOMATCH || rc == PCRE_ERROR_NOMEMORY ||
                             rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT;
          EXPECT_TRUE(ended) << row.pattern << " byte " << at << " = " << value << ": " << rc;
        }
      }
    }
  }
  std::printf("%ld changes refused, %ld ran\n", refused, accepted);
  // Most changes are refused; those to characters, counts and bits are not.
  EXPECT_GT(refused, accepted);
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(tts_kx_tamrek_pcre_ObjClose(h), 0u);
  EXPECT_EQ(tts_kx_rsrc_Close(rsrc), 0u);
}

}  // namespace
