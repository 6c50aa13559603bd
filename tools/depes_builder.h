// Builder of rewrite-grammar files: an assembler for the rule byte code, a
// grammar builder that lays out the section "fe_depes" (modules, grams,
// feature sets, variables, rules and their tables), the serialiser of the
// raw tables (written exactly as given, so tests can break them) and the
// file writer with its 72-byte header and section directory.
//
// Assembler text, elements separated by blanks:
//   "ab"            literal characters (escapes \\ \" \xHH)
//   #n              the raw byte n
//   $n  !$n         variable n / not equal to variable n (codes 2, 21)
//   An  !An         member / not member of class A set n (3, 4)
//   Bn  !Bn  >Bn    member / not member / mapped member of class B set n (5, 6, 7)
//   ="c"  !="c"     this character / any other (12, 13)
//   @n  @-          switch to layer n / back (14, 15)
//   %pad  %end      skip padding (19) / extend to the area end (20)
//   [list]          match: one character passing every test of the list (8)
//   [list]{m,x}     context: lazily repeated class, m to x times (8 m x)
//   *[list]{m,x}    greedy repeated class (11; x may be * for unlimited)
//   *{m,x}ELEM      greedy repeated single element (18), ELEM one of
//                   $n An !An Bn !Bn ="c" !="c" !$n
//   (alt ; alt)     context: ordered alternatives (9 1 ... 9 2 ... 9 0)
//   ?( ... )        context: optional part (10 1 ... 10 0)
// Action text: "call n", "apply" (1 1), "stop" (1 2), or an optional word
// "padded" (22) followed by replacement items: "text", $n, %cap (7), @n,
// @-, %pad (19), #n. An empty action deletes the match.
#ifndef KX_TOOLS_DEPES_BUILDER_H
#define KX_TOOLS_DEPES_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// Byte code of one rule after its type byte: match 0 left 0 right 0
// action. Throws std::invalid_argument for text it cannot encode, and for
// lists or groups whose closing byte the interpreter would not find where
// it belongs.
std::string DepesAssemble(const std::string &match, const std::string &left, const std::string &right,
                          const std::string &action, uint8_t type = 5);

// The raw items of section "fe_depes".
struct DepesTables {
  uint32_t moduleTableSize = 0;
  std::string moduleTable;
  uint32_t layerCount = 1, gramCount = 0, setCountA = 0, setCountB = 0, reserved = 0, varCount = 0, ruleCount = 0;
  uint32_t codeSize = 0;
  std::string gramKinds;
  std::vector<std::string> gramStrings;
  std::vector<uint16_t> gramFirst, gramLast;
  std::string setsA, setsB, pairMapB, varDecl;
  std::vector<uint32_t> ruleOffsets;
  std::string leftSizes, rightSizes, paddedLengths, skipCounts, blockSizes, required1, required2;
  std::string code;
};
std::string DepesSerialize(const DepesTables &tables);

// One rule of a gram.
struct DepesRuleSpec {
  uint8_t type = 5;
  std::string code;  // after the type byte
  uint8_t leftSize = 0, rightSize = 0, paddedLength = 0, skipCount = 0, blockSize = 0;
  uint8_t required1 = 31, required2 = 31;  // 31 always occurs (the separators)
};

class DepesGrammarBuilder {
 public:
  explicit DepesGrammarBuilder(uint32_t layers = 1) : layers_(layers) {}

  // 1-based numbers of what they add.
  uint32_t SetA(const std::string &members);
  // A pair of class B sets; the characters correspond by their order.
  // Returns the number of the first set (the second is that plus one).
  uint32_t PairB(const std::string &first, const std::string &second);
  uint32_t Variable(uint8_t kind, uint8_t set0);
  uint32_t Gram(uint8_t kind = 0, const std::string &text = "");
  // Assembles a rule and appends it to the gram's rules.
  DepesRuleSpec &Rule(uint32_t gram, uint8_t type, const std::string &match, const std::string &left = "",
                      const std::string &right = "", const std::string &action = "");
  // A rule with code as given.
  DepesRuleSpec &RawRule(uint32_t gram, uint8_t type, const std::string &code);
  // Type 99: following rules match on one layer and write another (1-based).
  DepesRuleSpec &LayerRule(uint32_t gram, uint8_t matchLayer, uint8_t outLayer);
  // The number of rules the gram has so far, and one of them by its
  // 0-based index.
  size_t RuleCount(uint32_t gram) const;
  DepesRuleSpec &RuleOf(uint32_t gram, size_t index);
  void Module(const std::string &name, const std::vector<uint8_t> &grams);

  DepesTables Tables() const;
  std::string Section() const { return DepesSerialize(Tables()); }

 private:
  struct GramSpec {
    uint8_t kind;
    std::string text;
    std::vector<DepesRuleSpec> rules;
  };
  uint32_t layers_;
  std::string setsA_, setsB_, pairMapB_, varDecl_, modules_;
  uint32_t setCountA_ = 0, setCountB_ = 0, varCount_ = 0;
  std::vector<GramSpec> grams_;
};

struct DepesFileOptions {
  uint32_t magic = 0xFEFF;
  std::string tag = "DORIVANT";
  std::string kind = "depes";
  bool overrideTotal = false;
  uint32_t total = 0;  // the total-size field when overrideTotal
};

// Header, directory and the sections in the order given.
std::string DepesFile(const std::vector<std::pair<std::string, std::string>> &sections,
                      const DepesFileOptions &options = {});
inline std::string DepesFile(const std::string &feDepes) { return DepesFile({{"fe_depes", feDepes}}); }

// Source text of a grammar file, one item a line (blank lines and "#"
// comments ignored):
//   layers N                             the layer count, before anything else (default 1)
//   seta MEMBERS                         the next class A set (A1, A2, ... in order)
//   pairb FIRST SECOND                   the next pair of class B sets (B1 and B2, B3 and
//                                        B4, ...), characters corresponding by order
//   gram NAME                            starts a gram (kind 0)
//   rule TYPE MATCH | LEFT | RIGHT | ACTION
//                                        a rule of the current gram in assembler text
//                                        ('|' inside double quotes belongs to the text);
//                                        "call NAME" calls a gram named earlier (not
//                                        the first two: "call 1" and "call 2" are
//                                        "apply" and "stop"); a rule of a block type
//                                        (9 to 16) opens a block
//   also MATCH | LEFT | RIGHT | ACTION   the next rule of the block the rule before opened
//   layerrule M O                        the current gram's following rules match on
//                                        layer M and write layer O (1-based)
//   module NAME [GRAM ...]               a module running those grams in order; without
//                                        grams it leaves the layers as they are
bool CompileDepesSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
