// Rewrite-grammar files for tests, benchmarks and the demo: the rule
// assembler, the section layout and the file writer.
#include "tools/depes_builder.h"

#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kxtools {

namespace {

// Selects which forms and literal bytes the assembler accepts and how lists are laid out. The left
// and right contexts share one value because they follow the same rules.
enum class Part { kMatch, kContext, kAction };

// A closing byte the interpreter must find by its forward scan.
struct Close {
  // Both positions are relative to one part's bytes until DepesAssemble shifts them to the joined
  // code.
  size_t from;  // where the scan starts
  uint8_t value;
  size_t at;  // where it must stop
};

// Codes after which the closing scan takes the next byte as data. The list is narrower than what
// the assembler emits: 14 also gets an operand but counts only in TakesOperand2, which judges the
// byte two back.
bool TakesOperand(uint8_t b) { return (b >= 2 && b <= 6) || b == 9 || b == 10 || b == 21; }
bool TakesOperand2(uint8_t b) { return TakesOperand(b) || b == 14 || b == 15; }

// The interpreter's scan for a closing byte.
size_t FindClose(const std::string &code, size_t from, uint8_t value) {
  for (size_t k = from; k < code.size(); ++k) {
    if ((uint8_t)code[k] != value) continue;
    // These look-backs may reach in front of from, so the result depends on the bytes before the
    // scan. That is why the check needs the joined code with its type byte.
    uint8_t b1 = k >= 1 ? (uint8_t)code[k - 1] : 0, b2 = k >= 2 ? (uint8_t)code[k - 2] : 0;
    if (TakesOperand(b1) && !TakesOperand2(b2)) continue;
    return k;
  }
  // Equals no recorded position, so a close that is not found fails the check as well.
  return std::string::npos;
}

// Takes the length from the lead byte alone. Bytes below 0xC0, continuation bytes included, count
// as one character.
size_t CharLen(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// One-pass recursive-descent translator from the text of one rule part to its bytes. Output and
// closes accumulate in members and the text is held by reference, so an instance serves one Run
// and must not outlive its text.
class Assembler {
 public:
  Assembler(const std::string &text, Part part) : s_(text), part_(part) {}

  std::string Run(std::vector<Close> *closes) {
    // An action ends itself, because its call, apply and stop forms have no terminating zero. The
    // other parts get theirs here.
    if (part_ == Part::kAction) {
      Action();
    } else {
      Sequence(0);
      out_.push_back(0);
    }
    *closes = closes_;
    return out_;
  }

 private:
  [[noreturn]] void Fail(const std::string &why) const {
    throw std::invalid_argument("depes assembler: " + why + " at " + std::to_string(i_) + " in \"" + s_ + "\"");
  }
  void Blanks() {
    while (i_ < s_.size() && std::isspace((unsigned char)s_[i_])) ++i_;
  }
  bool At(const char *word) const { return s_.compare(i_, std::char_traits<char>::length(word), word) == 0; }
  // Moves i_ only on a full match, so a failed try leaves the position for the next alternative.
  bool Eat(const char *word) {
    if (!At(word)) return false;
    i_ += std::char_traits<char>::length(word);
    return true;
  }
  unsigned Number() {
    size_t start = i_;
    unsigned v = 0;
    while (i_ < s_.size() && std::isdigit((unsigned char)s_[i_])) v = v * 10 + (unsigned)(s_[i_++] - '0');
    if (i_ == start || v > 255) Fail("number 0 ... 255 expected");
    return v;
  }
  // A star is stored as 220, so the bytes cannot tell it from a written 220.
  uint8_t Max() {
    if (Eat("*")) return 220;
    return (uint8_t)Number();
  }
  // No blanks are skipped between the braces: {1,3} is read, {1, 3} is refused.
  void Counts(uint8_t *min, uint8_t *max) {
    if (!Eat("{")) Fail("{min,max} expected");
    *min = (uint8_t)Number();
    if (!Eat(",")) Fail("',' expected");
    *max = Max();
    if (!Eat("}")) Fail("'}' expected");
  }
  // Decodes a quoted text. \xHH gives one byte, and any other escaped character stands for itself,
  // so \" is a quote and \n is the letter n.
  std::string Quoted() {
    if (!Eat("\"")) Fail("'\"' expected");
    std::string v;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        char c = s_[i_ + 1];
        // Both hex digits must lie within the text. stoi throws when they do not start a number,
        // and CompileDepesSource reports that like its other errors.
        if (c == 'x' && i_ + 3 < s_.size()) {
          v.push_back((char)std::stoi(s_.substr(i_ + 2, 2), nullptr, 16));
          i_ += 4;
          continue;
        }
        v.push_back(c);
        i_ += 2;
        continue;
      }
      v.push_back(s_[i_++]);
    }
    if (!Eat("\"")) Fail("unterminated string");
    return v;
  }
  // A literal's first byte must not be read as an element code.
  void CheckLiteral(uint8_t lead) {
    // The free bytes differ by part. A tab (9) or newline (10) passes in a match but not in a
    // context, where these bytes mark alternatives and optional parts. Checking the lead byte is
    // enough because continuation bytes lie above the element codes.
    bool ok;
    if (part_ == Part::kMatch)
      ok = lead == 1 || lead == 9 || lead == 10 || lead >= 22;
    else if (part_ == Part::kContext)
      ok = lead == 1 || lead == 7 || lead == 20 || lead >= 22;
    else
      ok = lead != 0 && lead != 2 && lead != 7 && !(lead >= 14 && lead <= 17) && lead != 19;
    if (!ok) Fail("character " + std::to_string(lead) + " cannot be a literal here");
  }
  void Literals(const std::string &text) {
    for (size_t k = 0; k < text.size();) {
      size_t n = CharLen((unsigned char)text[k]);
      CheckLiteral((uint8_t)text[k]);
      out_.append(text, k, n);
      k += n;
    }
  }
  // Stores the code and then the character without a length, so the text must hold exactly one
  // whole character.
  void OneChar(uint8_t code) {
    std::string c = Quoted();
    if (c.empty() || CharLen((unsigned char)c[0]) != c.size()) Fail("one character expected");
    out_.push_back((char)code);
    out_ += c;
  }
  // A single test; false when the text does not start one.
  bool Single() {
    // Most tests become a code and one operand byte: $5 gives 2 5 and !$5 gives 21 5. When nothing
    // matches, no text is consumed and no byte written, so callers can go on to their other forms.
    if (Eat("!$")) return Emit(21, Number());
    if (Eat("$")) return Emit(2, Number());
    if (Eat("!A")) return Emit(4, Number());
    if (Eat("A")) return Emit(3, Number());
    if (Eat("!B")) return Emit(6, Number());
    if (Eat(">B")) return Emit(7, Number());
    if (Eat("B")) return Emit(5, Number());
    if (Eat("!=")) {
      OneChar(13);
      return true;
    }
    if (Eat("=")) {
      OneChar(12);
      return true;
    }
    return false;
  }
  // Returns true so that Single can hand the result straight on. Number has already kept source
  // operands within a byte.
  bool Emit(uint8_t code, unsigned operand) {
    out_.push_back((char)code);
    out_.push_back((char)operand);
    return true;
  }
  // Writes the members and the closing byte. The caller has already written the opening code and
  // any count bytes, so the scan for the close starts at the first member. Quoted literals are not
  // members here; characters come in through = or #.
  void List(uint8_t close) {
    size_t from = out_.size();
    for (;;) {
      Blanks();
      if (Eat("]")) break;
      if (i_ >= s_.size()) Fail("']' expected");
      if (Single()) continue;
      // Must be tried before the plain @, which would take the first character and then fail on
      // the minus sign for want of a number.
      if (Eat("@-")) {
        out_.push_back(15);
      } else if (Eat("@")) {
        Emit(14, Number());
      } else if (Eat("#")) {
        out_.push_back((char)Number());
      } else {
        Fail("list element expected");
      }
    }
    // Recorded before the push, so the size is the index of the closing byte itself.
    closes_.push_back({from, close, out_.size()});
    out_.push_back((char)close);
  }
  // Elements up to the end of the text or a closing ')' / ';' at depth > 0.
  void Sequence(int depth) {
    // Stops in front of a ')' or ';' without consuming it, since the caller decides what each
    // means. At depth 0 neither ends the sequence, and Element then refuses them.
    for (;;) {
      Blanks();
      if (i_ >= s_.size()) {
        if (depth > 0) Fail("')' expected");
        return;
      }
      if (depth > 0 && (At(")") || At(";"))) return;
      Element(depth);
    }
  }
  void Element(int depth) {
    // Only peeks, because Quoted consumes the opening quote itself.
    if (At("\"")) {
      Literals(Quoted());
    } else if (Eat("#")) {
      // Writes the raw byte without CheckLiteral, so it can produce element codes as well as
      // characters.
      out_.push_back((char)Number());
    } else if (Single()) {
    } else if (Eat("@-")) {
      out_.push_back(15);
    } else if (Eat("@")) {
      Emit(14, Number());
    } else if (Eat("%pad")) {
      out_.push_back(19);
    } else if (Eat("%end")) {
      // Contexts accept byte 20 as a literal, so this code has to stay confined to the match.
      if (part_ != Part::kMatch) Fail("%end only in the match");
      out_.push_back(20);
    } else if (Eat("*[")) {
      // The counts follow the list in the text but precede it in the bytes, so two places are
      // reserved and filled in later. *[A1]{1,3} becomes 11 1 3 3 1 11.
      size_t at = out_.size();
      // The explicit length keeps the zero bytes, at which a plain C string would end.
      out_ += std::string("\x0b\0\0", 3);
      List(11);
      Blanks();
      uint8_t min, max;
      Counts(&min, &max);
      out_[at + 1] = (char)min;
      out_[at + 2] = (char)max;
    } else if (Eat("*{")) {
      // Gives back the brace, since Counts expects to read it.
      --i_;
      uint8_t min, max;
      Counts(&min, &max);
      out_.push_back(18);
      out_.push_back((char)min);
      out_.push_back((char)max);
      // The element must follow the brace directly, without blanks. *{0,*}A2 becomes 18 0 220 3 2.
      if (!Single()) Fail("repeated element expected");
      // The second to last byte is the code of an element that has a one-byte operand, so 7 here
      // means a >B test.
      if ((uint8_t)out_[out_.size() - 2] == 7) Fail("mapped set cannot repeat");
    } else if (Eat("[")) {
      // A list in a match has no counts, while one in a context needs them: [B1] gives 8 5 1 8 in
      // a match, and [B1]{0,2} gives 8 0 2 5 1 8 in a context.
      if (part_ == Part::kMatch) {
        out_.push_back(8);
        List(8);
      } else {
        size_t at = out_.size();
        out_ += std::string("\x08\0\0", 3);
        List(8);
        Blanks();
        uint8_t min, max;
        Counts(&min, &max);
        out_[at + 1] = (char)min;
        out_[at + 2] = (char)max;
      }
    } else if (Eat("?(")) {
      if (part_ != Part::kContext) Fail("optional parts only in contexts");
      // An optional part is framed by 10 1 and 10 0, so ?("a") becomes 10 1 97 10 0. The scan
      // starts behind both opening bytes.
      size_t open = out_.size();
      out_ += "\x0a\x01";
      Sequence(depth + 1);
      // Sequence also stops at ';', so an alternative written straight into an optional part is
      // refused here; it needs its own parentheses.
      if (!Eat(")")) Fail("')' expected");
      closes_.push_back({open + 2, 10, out_.size()});
      out_ += std::string("\x0a\0", 2);
    } else if (Eat("(")) {
      if (part_ != Part::kContext) Fail("alternatives only in contexts");
      // Each alternative begins with 9 and its number, and 9 0 ends the group: ("a";"b") becomes 9
      // 1 97 9 2 98 9 0.
      unsigned n = 1;
      size_t marker = out_.size();
      out_ += "\x09\x01";
      for (;;) {
        Sequence(depth + 1);
        size_t next = out_.size();
        // The marker of the next alternative, or the end marker, doubles as the close of this one,
        // so each alternative has its own scan to check.
        closes_.push_back({marker + 2, 9, next});
        if (Eat(";")) {
          ++n;
          out_.push_back(9);
          out_.push_back((char)n);
          marker = next;
          continue;
        }
        if (!Eat(")")) Fail("')' expected");
        out_ += std::string("\x09\0", 2);
        break;
      }
    } else {
      Fail("element expected");
    }
  }
  void Action() {
    Blanks();
    // Byte 1 introduces a call and the next byte is its target. Targets 1 and 2 give the same
    // bytes as apply and stop, which is why DepesCallByName refuses grams with those numbers.
    if (Eat("call")) {
      Blanks();
      Emit(1, Number());
      return;
    }
    if (Eat("apply")) {
      Emit(1, 1);
      return;
    }
    if (Eat("stop")) {
      Emit(1, 2);
      return;
    }
    // Marks the replacement by a leading 22, so a literal 22 must not stand first in an unmarked
    // one.
    if (Eat("padded")) out_.push_back(22);
    for (;;) {
      Blanks();
      if (i_ >= s_.size()) break;
      if (At("\"")) {
        std::string t = Quoted();
        // A first byte of 1 would read as a call and 22 as the padded mark. Once something has
        // been written, this clash cannot arise.
        if (out_.empty() && !t.empty() && (t[0] == 1 || t[0] == 22)) Fail("replacement cannot begin with 1 or 22");
        Literals(t);
      } else if (Eat("$")) {
        Emit(2, Number());
      } else if (Eat("%cap")) {
        out_.push_back(7);
      } else if (Eat("%pad")) {
        out_.push_back(19);
      } else if (Eat("@-")) {
        out_.push_back(15);
      } else if (Eat("@")) {
        Emit(14, Number());
      } else if (Eat("#")) {
        out_.push_back((char)Number());
      } else {
        Fail("replacement item expected");
      }
    }
    // An empty action therefore becomes the single byte 0, an empty replacement.
    out_.push_back(0);
  }

  const std::string &s_;
  Part part_;
  size_t i_ = 0;
  std::string out_;
  std::vector<Close> closes_;
};

void PutU32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((char)((v >> (8 * i)) & 0xFF));
}
void PutU16(std::string &out, uint16_t v) {
  out.push_back((char)(v & 0xFF));
  out.push_back((char)(v >> 8));
}
// Pads relative to the start of out, so the alignment holds in the file only if out itself lands
// on a suitable boundary.
void Align(std::string &out, size_t n) {
  while (out.size() % n != 0) out.push_back(0);
}
std::string Pad256(const std::string &members) {
  // The limit leaves at least one zero in the 256 bytes, so a set always has a terminator.
  if (members.size() > 255) throw std::invalid_argument("depes builder: set longer than 255 bytes");
  std::string s = members;
  s.resize(256, '\0');
  return s;
}
// Byte offsets of the characters of a UTF-8 text.
std::vector<size_t> Starts(const std::string &text) {
  // Offsets count bytes, not characters: a two-byte character followed by a letter gives 0 and 2.
  std::vector<size_t> v;
  for (size_t i = 0; i < text.size(); i += CharLen((unsigned char)text[i])) v.push_back(i);
  return v;
}

}  // namespace

// Joins match, left, right and action behind the type byte, then replays the interpreter's scans
// over the whole. The type byte is dropped from the result because Tables writes it again.
std::string DepesAssemble(const std::string &match, const std::string &left, const std::string &right,
                          const std::string &action, uint8_t type) {
  // The type byte stands before the code, as in the grammar.
  std::string code(1, (char)type);
  std::vector<Close> all;
  const std::pair<const std::string *, Part> parts[] = {
      {&match, Part::kMatch}, {&left, Part::kContext}, {&right, Part::kContext}, {&action, Part::kAction}};
  for (const auto &[text, part] : parts) {
    std::vector<Close> closes;
    std::string bytes = Assembler(*text, part).Run(&closes);
    // code.size() is the part's start because its bytes are appended only afterwards; the type
    // byte is already counted.
    for (Close c : closes) all.push_back({c.from + code.size(), c.value, c.at + code.size()});
    code += bytes;
  }
  // Refuses code that the scan would misread. [A5 A8] in a match becomes 8 3 5 3 8 8; the scan
  // sees 5 before the second 3, takes that 3 for an operand and stops at the 8 belonging to A8,
  // one byte early.
  for (const Close &c : all)
    if (FindClose(code, c.from, c.value) != c.at)
      throw std::invalid_argument("depes assembler: a closing byte would be taken for an operand");
  // Types 101 to 199 fall under the same rule as 1 to 99, so 103 is checked like 3.
  const uint8_t t = type > 100 && type < 200 ? (uint8_t)(type - 100) : type;
  if (t >= 1 && t <= 4) {
    // Exists even for an empty match, whose only byte is the terminating 0 and which is refused
    // here.
    uint8_t first = (uint8_t)code[1];
    if (!(first == 1 || first == 9 || first == 10 || (first >= 22 && first < 0x80)))
      throw std::invalid_argument("depes assembler: rule types 1 to 4 begin with a one-byte literal");
  }
  return code.substr(1);
}

// Writes the tables in one fixed order. Apart from the module table, whose size comes first, the
// arrays carry no lengths of their own, so their sizes must agree with the counts written ahead of
// them.
std::string DepesSerialize(const DepesTables &t) {
  std::string out;
  PutU32(out, t.moduleTableSize);
  out += t.moduleTable;
  for (uint32_t v : {t.layerCount, t.gramCount, t.setCountA, t.setCountB, t.reserved, t.varCount, t.ruleCount,
                     t.codeSize}) {
    // Only the first pass can add bytes, after a module table of uneven length; the later counts
    // are already aligned.
    Align(out, 4);
    PutU32(out, v);
  }
  out += t.gramKinds;
  for (const std::string &s : t.gramStrings) {
    out += s;
    out.push_back(0);
  }
  // The kinds and zero-terminated strings can end on an odd offset, while 16-bit values follow.
  Align(out, 2);
  for (uint16_t v : t.gramFirst) PutU16(out, v);
  Align(out, 2);
  for (uint16_t v : t.gramLast) PutU16(out, v);
  out += t.setsA;
  out += t.setsB;
  out += t.pairMapB;
  out += t.varDecl;
  // The byte tables before this can end anywhere, and the rule offsets are 32-bit.
  Align(out, 4);
  for (uint32_t v : t.ruleOffsets) PutU32(out, v);
  out += t.leftSizes;
  out += t.rightSizes;
  out += t.paddedLengths;
  out += t.skipCounts;
  out += t.blockSizes;
  out += t.required1;
  out += t.required2;
  out += t.code;
  return out;
}

uint32_t DepesGrammarBuilder::SetA(const std::string &members) {
  setsA_ += Pad256(members);
  // Numbers start at 1, so the count after adding is the new set's number.
  return ++setCountA_;
}

// Adds two sets and a map in each direction between them. The maps hold byte offsets: pairing "ab"
// with a two-byte character and "o" maps offset 1 to 2 and back.
uint32_t DepesGrammarBuilder::PairB(const std::string &first, const std::string &second) {
  std::vector<size_t> a = Starts(first), b = Starts(second);
  // Compares characters, not bytes, so paired sets may differ in byte length.
  if (a.size() != b.size()) throw std::invalid_argument("depes builder: paired sets differ in length");
  std::string mapA(256, '\0'), mapB(256, '\0');
  for (size_t k = 0; k < a.size(); ++k) {
    mapA[a[k]] = (char)b[k];
    mapB[b[k]] = (char)a[k];
  }
  setsB_ += Pad256(first) + Pad256(second);
  pairMapB_ += mapA + mapB;
  setCountB_ += 2;
  // The number of the first set; the second is one higher. The first pair returns 1 and occupies 1
  // and 2.
  return setCountB_ - 1;
}

uint32_t DepesGrammarBuilder::Variable(uint8_t kind, uint8_t set0) {
  varDecl_.push_back((char)kind);
  varDecl_.push_back((char)set0);
  return ++varCount_;
}

uint32_t DepesGrammarBuilder::Gram(uint8_t kind, const std::string &text) {
  grams_.push_back({kind, text, {}});
  return (uint32_t)grams_.size();
}

DepesRuleSpec &DepesGrammarBuilder::Rule(uint32_t gram, uint8_t type, const std::string &match,
                                         const std::string &left, const std::string &right,
                                         const std::string &action) {
  // Assembly comes first, so a rule that fails to assemble leaves the gram unchanged.
  return RawRule(gram, type, DepesAssemble(match, left, right, action, type));
}

size_t DepesGrammarBuilder::RuleCount(uint32_t gram) const {
  if (gram == 0 || gram > grams_.size()) throw std::invalid_argument("depes builder: no such gram");
  return grams_[gram - 1].rules.size();
}

// Gives write access to the stored rule, so sizes changed here end up in Tables. The gram number
// counts from 1, the index from 0.
DepesRuleSpec &DepesGrammarBuilder::RuleOf(uint32_t gram, size_t index) {
  if (gram == 0 || gram > grams_.size() || index >= grams_[gram - 1].rules.size())
    throw std::invalid_argument("depes builder: no such rule");
  return grams_[gram - 1].rules[index];
}

// Stores the code without checking it. It must not contain the type byte, which Tables adds.
DepesRuleSpec &DepesGrammarBuilder::RawRule(uint32_t gram, uint8_t type, const std::string &code) {
  if (gram == 0 || gram > grams_.size()) throw std::invalid_argument("depes builder: no such gram");
  DepesRuleSpec r;
  r.type = type;
  r.code = code;
  grams_[gram - 1].rules.push_back(r);
  return grams_[gram - 1].rules.back();
}

// Occupies a place among the gram's rules and counts in RuleCount and in the global numbering. Its
// code is just the two layer bytes.
DepesRuleSpec &DepesGrammarBuilder::LayerRule(uint32_t gram, uint8_t matchLayer, uint8_t outLayer) {
  return RawRule(gram, 99, std::string{(char)matchLayer, (char)outLayer});
}

void DepesGrammarBuilder::Module(const std::string &name, const std::vector<uint8_t> &grams) {
  modules_ += name;
  modules_.push_back(0);
  // Aligns the gram count within the table. DepesSerialize puts the table at offset 4, which
  // preserves this alignment in the section. Nothing is padded after the gram bytes, so the next
  // name follows directly.
  Align(modules_, 4);
  PutU32(modules_, (uint32_t)grams.size());
  for (uint8_t g : grams) modules_.push_back((char)g);
}

DepesTables DepesGrammarBuilder::Tables() const {
  DepesTables t;
  t.moduleTable = modules_;
  t.moduleTableSize = (uint32_t)modules_.size();
  t.layerCount = layers_;
  t.gramCount = (uint32_t)grams_.size();
  t.setCountA = setCountA_;
  t.setCountB = setCountB_;
  t.varCount = varCount_;
  t.setsA = setsA_;
  t.setsB = setsB_;
  t.pairMapB = pairMapB_;
  t.varDecl = varDecl_;
  // Rules are numbered through all grams from 1, and first and last are inclusive. Grams with 2, 0
  // and 3 rules get the ranges 1 to 2, 0 to 0 and 3 to 5.
  uint32_t number = 0;
  for (const GramSpec &g : grams_) {
    t.gramKinds.push_back((char)g.kind);
    t.gramStrings.push_back(g.text);
    // No rule has number 0, so a zero range marks a gram without rules.
    if (g.rules.empty()) {
      t.gramFirst.push_back(0);
      t.gramLast.push_back(0);
      continue;
    }
    t.gramFirst.push_back((uint16_t)(number + 1));
    for (const DepesRuleSpec &r : g.rules) {
      ++number;
      t.code.push_back((char)r.type);
      // Taken after the type byte is pushed, so the offset points at the code and the type lies
      // one byte before it. The first rule gets offset 1.
      t.ruleOffsets.push_back((uint32_t)t.code.size());
      t.code += r.code;
      t.leftSizes.push_back((char)r.leftSize);
      t.rightSizes.push_back((char)r.rightSize);
      t.paddedLengths.push_back((char)r.paddedLength);
      t.skipCounts.push_back((char)r.skipCount);
      t.blockSizes.push_back((char)r.blockSize);
      t.required1.push_back((char)r.required1);
      t.required2.push_back((char)r.required2);
    }
    t.gramLast.push_back((uint16_t)number);
  }
  t.ruleCount = number;
  t.codeSize = (uint32_t)t.code.size();
  return t;
}

std::string DepesFile(const std::vector<std::pair<std::string, std::string>> &sections,
                      const DepesFileOptions &options) {
  constexpr size_t kHeader = 72;
  // Directory size first: names padded to 4 from the payload start.
  size_t dirSize = 0;
  // Sizing comes first because the directory stores absolute offsets that depend on its own
  // length. This loop must match the writing loop below. A two-letter name takes 3 bytes, padded
  // to 4, plus 8 for offset and size: 12.
  for (const auto &s : sections) {
    dirSize += s.first.size() + 1;
    dirSize = (dirSize + 3) / 4 * 4;
    dirSize += 8;
  }
  std::string dir;
  size_t offset = (kHeader + dirSize + 3) / 4 * 4;
  std::string body;
  for (const auto &s : sections) {
    dir += s.first;
    dir.push_back(0);
    Align(dir, 4);
    // The offset counts from the start of the file, and the size written after it leaves out the
    // padding that aligns the next section.
    PutU32(dir, (uint32_t)(offset + body.size()));
    PutU32(dir, (uint32_t)s.second.size());
    body += s.second;
    Align(body, 4);
  }
  std::string file;
  PutU32(file, options.magic);
  std::string tag = options.tag;
  // Cuts a longer tag or fills a shorter one with zeros, so the later header fields stay in place.
  tag.resize(8, '\0');
  file += tag;
  std::string kind = options.kind;
  kind.resize(8, '\0');
  file += kind;
  size_t total = offset + body.size();
  // Unless overridden, the total covers header, directory and section bodies including their
  // padding.
  PutU32(file, options.overrideTotal ? options.total : (uint32_t)total);
  // The fields so far take 24 bytes; the rest of the header stays zero.
  file.resize(kHeader, '\0');
  file += dir;
  file.resize(offset, '\0');
  file += body;
  return file;
}

namespace {

// Splits at '|' outside double-quoted literals (where \" stands for a quote).
std::vector<std::string> DepesSplitRule(const std::string &text) {
  // Starting with one part makes n separators yield n + 1 parts, so empty fields are kept and the
  // caller can insist on four.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Copies the pair undecoded, since the assembler decodes it later. Skipping both bytes keeps
    // an escaped quote from ending the literal.
    if (quoted && c == '\\' && i + 1 < text.size()) {
      parts.back() += text.substr(i, 2);
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == '|' && !quoted) {
      parts.emplace_back();
      continue;
    }
    parts.back().push_back(c);
  }
  for (std::string &p : parts) {
    // Trims blanks around a part only; those inside quotes stay. A blank part becomes empty.
    const size_t b = p.find_first_not_of(" \t"), e = p.find_last_not_of(" \t");
    p = b == std::string::npos ? std::string() : p.substr(b, e - b + 1);
  }
  return parts;
}

// "call NAME" with the number of a gram named earlier; other actions as
// they are.
std::string DepesCallByName(const std::string &action, const std::map<std::string, uint32_t> &grams,
                            const std::string &where) {
  std::istringstream words(action);
  std::string call, name, more;
  // Exactly two words beginning with call are rewritten; anything else is left to the assembler.
  if (!(words >> call >> name) || call != "call" || (words >> more)) return action;
  const auto it = grams.find(name);
  if (it == grams.end()) {
    // A number that is not a gram's name passes through. The lookup comes first, so a gram named 5
    // wins over the number 5.
    if (name.find_first_not_of("0123456789") == std::string::npos) return action;
    throw std::invalid_argument(where + "call of an unknown gram " + name);
  }
  if (it->second <= 2)
    throw std::invalid_argument(where + "gram " + name + " is number 1 or 2, which a call cannot reach");
  return "call " + std::to_string(it->second);
}

}  // namespace

// Reads the source line by line into one builder. Errors from any level arrive as exceptions and
// become false plus a message; the image is assigned only at the end.
bool CompileDepesSource(const std::string &source, std::string *image, std::string *error) {
  std::istringstream in(source);
  std::string line;
  int number = 0;
  try {
    std::unique_ptr<DepesGrammarBuilder> builder;
    std::map<std::string, uint32_t> grams;
    // Gram numbers start at 1, so current 0 means that no gram is open yet.
    uint32_t layers = 1, current = 0;
    // The open block: its first rule's index in the current gram and type.
    size_t blockFirst = 0;
    int blockType = 0;
    // Creates the builder at the first item that needs it, which fixes the layer count; a later
    // layers line is refused.
    auto grammar = [&]() -> DepesGrammarBuilder & {
      if (!builder) builder = std::make_unique<DepesGrammarBuilder>(layers);
      return *builder;
    };
    while (std::getline(in, line)) {
      ++number;
      std::istringstream words(line);
      std::string key;
      if (!(words >> key) || key[0] == '#') continue;
      const std::string where = "line " + std::to_string(number) + ": ";
      if (key == "layers") {
        if (builder || !(words >> layers) || layers == 0) throw std::invalid_argument(where + "layers N comes first");
      } else if (key == "gram") {
        std::string name;
        if (!(words >> name) || grams.count(name)) throw std::invalid_argument(where + "gram needs a new name");
        current = grammar().Gram();
        grams[name] = current;
        // A block cannot extend across grams, because blockFirst is an index into the current one.
        blockType = 0;
      } else if (key == "rule" || key == "also") {
        // An also rule takes over the type of its block; only rule reads one from the line.
        int type = blockType;
        if (current == 0 || (key == "rule" && !(words >> type)))
          throw std::invalid_argument(where + "rule TYPE inside a gram");
        if (key == "also" && blockType == 0) throw std::invalid_argument(where + "also without a block");
        std::string rest;
        std::getline(words, rest);
        const std::vector<std::string> parts = DepesSplitRule(rest);
        if (parts.size() != 4)
          throw std::invalid_argument(where + key + " needs MATCH | LEFT | RIGHT | ACTION");
        DepesGrammarBuilder &g = grammar();
        g.Rule(current, (uint8_t)type, parts[0], parts[1], parts[2], DepesCallByName(parts[3], grams, where));
        if (key == "also") {
          // The block's size is kept in its first rule alone, and each also adds one to it.
          DepesRuleSpec &first = g.RuleOf(current, blockFirst);
          if (first.blockSize == 255) throw std::invalid_argument(where + "a block holds at most 256 rules");
          ++first.blockSize;
        } else {
          // Only types 9 to 16 open a block. Any other type sets 0, so a following also is
          // refused.
          blockType = type >= 9 && type <= 16 ? type : 0;
          // The rule has just been added, so the count minus one is its index, with earlier layer
          // rules counted in.
          blockFirst = g.RuleCount(current) - 1;
        }
      } else if (key == "layerrule") {
        // The gram's following rules match on layer M and write layer O.
        int match = 0, out = 0;
        if (current == 0 || !(words >> match >> out) || match < 1 || out < 1 || match > 255 || out > 255)
          throw std::invalid_argument(where + "layerrule M O inside a gram");
        grammar().LayerRule(current, (uint8_t)match, (uint8_t)out);
        // A layer rule would lie between a block's rules, so it ends the block.
        blockType = 0;
      } else if (key == "seta") {
        std::string members;
        // Members are read as one blank-delimited word and taken literally, without escapes.
        if (!(words >> members)) throw std::invalid_argument(where + "seta needs its members");
        grammar().SetA(members);
      } else if (key == "pairb") {
        std::string first, second;
        if (!(words >> first >> second)) throw std::invalid_argument(where + "pairb needs two member lists");
        grammar().PairB(first, second);
      } else if (key == "module") {
        std::string name, gram;
        if (!(words >> name)) throw std::invalid_argument(where + "module needs a name");
        std::vector<uint8_t> list;
        while (words >> gram) {
          // Only grams defined above the module line are known here. An empty list is accepted and
          // stored with count 0.
          auto it = grams.find(gram);
          if (it == grams.end()) throw std::invalid_argument(where + "unknown gram " + gram);
          list.push_back((uint8_t)it->second);
        }
        grammar().Module(name, list);
      } else {
        throw std::invalid_argument(where + "unknown item " + key);
      }
    }
    *image = DepesFile(grammar().Section());
    return true;
  } catch (const std::exception &e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

}  // namespace kxtools
