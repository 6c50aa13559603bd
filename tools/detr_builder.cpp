// DETR builder: tree buffers, the chunk form and the source compiler.
#include "tools/detr_builder.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/utf8.h"
#include "tools/riffwriter.h"
#include "tools/source_text.h"

namespace kxtools {

namespace {

// Writes the low byte first and drops bits above 16 without an error, so each caller must have
// checked the range before.
void PutU16(std::string &out, uint32_t v) {
  out.push_back((char)(v & 0xFF));
  out.push_back((char)((v >> 8) & 0xFF));
}

void PutU32(std::string &out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// Overwrites four bytes already present in the string, low byte first. Build uses it to fill
// header words once the sizes and offsets are known.
void SetU32(std::string &out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = (char)((v >> (8 * k)) & 0xFF);
}

// Pads with zeros up to a multiple of 4 counted from the start of the string: 61 bytes become 64,
// and 64 stay 64.
void Align4(std::string &out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}

void Fail(const std::string &message) { throw std::invalid_argument("detr builder: " + message); }

}  // namespace

// The order matters: ParseDetrSource uses a name's position here as its index into the builder's
// params, and Build writes the params in index order.
const std::array<const char *, 11> kDtParamNames = {
    "scorepruning", "histogrampruning", "histogrambins",    "histogramrange", "keeprepeated", "keepduplicates",
    "outputs",      "variantthreshold", "variantstep",      "rescalefactor",  "rescaleaddend"};

// Encodes the type byte followed by the operands. Build also uses the result as the key under
// which equal questions are stored once, so two questions that must differ have to differ in these
// bytes.
std::string DtQuestion::Bytes() const {
  std::string b;
  b.push_back((char)type);
  switch (type) {
    case DtQuestionType::kWB:
      b.push_back((char)offset);
      break;
    case DtQuestionType::kTG:
    case DtQuestionType::kSG:
      if (values.size() != 1) Fail("question needs one grapheme");
      // A TG question has no offset but still fills that byte with zero, which gives it the same
      // length as an SG question.
      b.push_back(type == DtQuestionType::kTG ? '\0' : (char)offset);
      b.push_back((char)values[0]);
      break;
    case DtQuestionType::kSP:
      if (values.size() != 1) Fail("question needs one pseudo-phoneme");
      b.push_back((char)offset);
      PutU16(b, values[0]);
      break;
    case DtQuestionType::kGP:
    case DtQuestionType::kGPBin:
    case DtQuestionType::kPP:
    case DtQuestionType::kPPBin: {
      // The number of values is stored in one byte.
      if (values.size() > 255) Fail("question with more than 255 values");
      b.push_back((char)offset);
      b.push_back((char)values.size());
      // Pseudo-phonemes are named by offsets of up to 14 bits and take two bytes each; grapheme
      // ids fit in one.
      const bool wide = type == DtQuestionType::kPP || type == DtQuestionType::kPPBin;
      for (uint16_t v : values) {
        if (wide)
          PutU16(b, v);
        else
          b.push_back((char)v);
      }
      break;
    }
  }
  return b;
}

DtTreeBuilder::DtTreeBuilder() = default;

// Returns the 0-based position as the id. With at most 255 graphemes the ids run from 0 to 254. A
// NUL is refused because Build ends each grapheme with one.
uint8_t DtTreeBuilder::Grapheme(const std::string &bytes) {
  if (bytes.empty() || bytes.find('\0') != std::string::npos) Fail("grapheme empty or holding a NUL");
  if (graphemes_.size() == 255) Fail("more than 255 graphemes");
  graphemes_.push_back(bytes);
  return (uint8_t)(graphemes_.size() - 1);
}

// Returns an offset into the pseudo-phoneme data, not an index. An equal list gets the offset it
// had before, even when there is no room for new ones.
uint16_t DtTreeBuilder::PseudoPhoneme(const std::vector<std::string> &phonemes) {
  for (size_t k = 0; k < pseudo_.size(); ++k)
    if (pseudo_[k] == phonemes) return pseudoOffsets_[k];
  if (phonemes.size() > 255) Fail("pseudo-phoneme of more than 255 phonemes");
  // Build packs the offset into 14 bits of a leaf entry, hence the limit of 16384.
  if (pseudoEnd_ + 1 + phonemes.size() > 16384) Fail("pseudo-phonemes beyond offset 16383");
  for (const std::string &p : phonemes) {
    if (p.empty() || p.find('\0') != std::string::npos) Fail("phoneme empty or holding a NUL");
    // Phonemes are shared between the lists, so each distinct string is stored once and Build can
    // find it by its text.
    if (std::find(phonemes_.begin(), phonemes_.end(), p) == phonemes_.end()) phonemes_.push_back(p);
  }
  pseudo_.push_back(phonemes);
  pseudoOffsets_.push_back(pseudoEnd_);
  const uint16_t offset = pseudoEnd_;
  // An entry takes one count byte plus one byte per phoneme, so a list of three phonemes moves the
  // end by 4. This must match how Build writes the entries.
  pseudoEnd_ = (uint16_t)(pseudoEnd_ + 1 + phonemes.size());
  return offset;
}

// Returns a handle, the index in nodes_, for use in Ask or as the root. The order of the
// candidates is kept in the output.
int DtTreeBuilder::Leaf(const std::vector<DtCandidate> &candidates) {
  if (candidates.empty()) Fail("leaf without entries");
  Node n{true, candidates};
  nodes_.push_back(n);
  return (int)nodes_.size() - 1;
}

int DtTreeBuilder::NoCandidateLeaf(const std::vector<DtCandidate> &candidates) {
  int node = Leaf(candidates);
  nodes_[node].noCandidate = true;
  return node;
}

// Both subtrees must exist already, so a tree is built from the leaves up and cannot contain a
// cycle. A handle used in two places is written out twice by Build.
int DtTreeBuilder::Ask(const DtQuestion &question, int yes, int no) {
  if (yes < 0 || no < 0 || yes >= (int)nodes_.size() || no >= (int)nodes_.size()) Fail("no such node");
  Node n{false, {}};
  n.question = question;
  n.yes = yes;
  n.no = no;
  nodes_.push_back(n);
  return (int)nodes_.size() - 1;
}

std::string DtTreeBuilder::Build(DtLayout *layout) const {
  if (root_ < 0 || root_ >= (int)nodes_.size()) Fail("no root");
  if (graphemes_.empty()) Fail("no graphemes");
  // The parser finds a group of graphemes by its first byte.
  for (size_t i = 1; i < graphemes_.size(); ++i)
    for (size_t j = 0; j + 1 < i; ++j)
      if (graphemes_[j][0] == graphemes_[i][0] && graphemes_[i - 1][0] != graphemes_[i][0])
        Fail("graphemes beginning with the same byte are not together: " + graphemes_[i]);
  // Phoneme strings and their offsets.
  std::string phonemeData;
  std::map<std::string, uint32_t> phonemeAt;
  for (const std::string &p : phonemes_) {
    // A pseudo-phoneme refers to a phoneme by a one-byte offset. Only the start has to fit, so the
    // last string may begin at 255 and run beyond it.
    if (phonemeData.size() > 255) Fail("phoneme strings beyond offset 255");
    phonemeAt[p] = (uint32_t)phonemeData.size();
    phonemeData += p;
    phonemeData.push_back('\0');
  }
  std::string pseudoData(2, '\0');  // offset 0 unused, offset 1 the empty pseudo-phoneme
  for (const auto &pp : pseudo_) {
    pseudoData.push_back((char)pp.size());
    for (const std::string &p : pp) pseudoData.push_back((char)phonemeAt[p]);
  }
  // Nodes in pre-order, with their questions and leaves.
  std::string nodeData, leafData, questionData;
  // Maps from encoded bytes to their offset, so that equal leaves and equal questions share one
  // copy. The map sizes are written later as the counts of these sections.
  std::map<std::string, uint32_t> leafAt, questionAt;
  std::vector<std::pair<uint16_t, uint16_t>> records;
  // Writes the subtree of a handle and returns the index of its record. It is a std::function
  // because the lambda calls itself.
  std::function<size_t(int)> place = [&](int handle) -> size_t {
    const Node &n = nodes_[handle];
    const size_t index = records.size();
    if (index >= 0x10000) Fail("more than 65536 nodes");
    // The slot is reserved before the children are placed, which keeps the parent ahead of them.
    // It is filled later by index, since the vector may move its storage while it grows.
    records.push_back({0, 0});
    if (n.leaf) {
      std::string bytes;
      for (size_t k = 0; k < n.candidates.size(); ++k) {
        const DtCandidate &c = n.candidates[k];
        if (c.pseudoPhoneme >= 16384) Fail("pseudo-phoneme offset beyond 16383");
        // The offset sits in the upper 14 bits, bit 0 marks the last entry and bit 1 a
        // no-candidate leaf, set on the first entry only. A last entry with offset 5 gives 5 * 4 +
        // 1 = 21.
        uint32_t flags = (uint32_t)c.pseudoPhoneme << 2;
        if (k + 1 == n.candidates.size()) flags |= 1;
        if (k == 0 && n.noCandidate) flags |= 2;
        bytes.push_back((char)c.score);
        PutU16(bytes, flags);
      }
      auto it = leafAt.find(bytes);
      if (it == leafAt.end()) {
        if (leafData.size() > 0xFFFF) Fail("leaf data beyond offset 65535");
        it = leafAt.emplace(bytes, (uint32_t)leafData.size()).first;
        leafData += bytes;
      }
      // 0xFFFF in the first field marks a leaf, and the second field is then the leaf offset. That
      // is why a question may not start at offset 0xFFFF, while a leaf may.
      records[index] = {0xFFFF, (uint16_t)it->second};
      return index;
    }
    const std::string q = n.question.Bytes();
    auto it = questionAt.find(q);
    if (it == questionAt.end()) {
      if (questionData.size() >= 0xFFFF) Fail("question data beyond offset 65534");
      it = questionAt.emplace(q, (uint32_t)questionData.size()).first;
      questionData += q;
    }
    // The no subtree must come first: it then starts right after its parent and needs no stored
    // index. For a root with two leaves the root is 0, no is 1 and yes is 2, and the root record
    // holds only the 2.
    place(n.no);
    const size_t yes = place(n.yes);
    records[index] = {(uint16_t)it->second, (uint16_t)yes};
    return index;
  };
  place(root_);

  // The header is 60 bytes: eight section offsets from byte 28 on end at 28 + 32 = 60. Words not
  // set below stay zero.
  std::string out(60, '\0');
  DtLayout l{};
  l.params = (uint32_t)out.size();
  for (uint32_t v : params) PutU32(out, v);
  l.nodes = (uint32_t)out.size();
  PutU32(out, (uint32_t)records.size());
  for (const auto &r : records) {
    PutU16(out, r.first);
    PutU16(out, r.second);
  }
  Align4(out);
  l.leafs = (uint32_t)out.size();
  // The number of distinct leaves, not of entries or bytes.
  PutU32(out, (uint32_t)leafAt.size());
  out += leafData;
  Align4(out);
  l.graphemes = (uint32_t)out.size();
  std::string g;
  PutU16(g, (uint32_t)graphemes_.size());
  for (const std::string &s : graphemes_) g += s + '\0';
  // The size word counts itself. Two one-byte graphemes take 2 bytes of count and 2 * 2 of text,
  // so the value is 6 + 4 = 10.
  PutU32(out, (uint32_t)(g.size() + 4));
  out += g;
  Align4(out);
  l.pseudoPhonemes = (uint32_t)out.size();
  // The count leaves out the two bytes that lead the data.
  PutU16(out, (uint32_t)pseudo_.size());
  out += pseudoData;
  Align4(out);
  l.phonemes = (uint32_t)out.size();
  PutU16(out, (uint32_t)phonemes_.size());
  out += phonemeData;
  Align4(out);
  l.questions = (uint32_t)out.size();
  PutU32(out, (uint32_t)questionAt.size());
  out += questionData;
  Align4(out);
  // Without fallbacks the section is left out and its header offset stays 0. The pairs are written
  // in the order they are held; ParseDetrSource keeps them sorted.
  if (!fallbacks.empty()) {
    l.fallback = (uint32_t)out.size();
    PutU16(out, (uint32_t)fallbacks.size());
    for (const auto &[from, to] : fallbacks) {
      out.push_back((char)from);
      out.push_back((char)to);
    }
    Align4(out);
  }
  SetU32(out, 0, 0x52544454);  // "TDTR": free for writers
  // The total size is final only here, after the last section has been padded.
  SetU32(out, 4, (uint32_t)out.size());
  SetU32(out, 8, version);
  SetU32(out, 12, buildId);
  const uint32_t words[] = {l.params, l.nodes, l.leafs, l.graphemes, l.pseudoPhonemes, l.phonemes, l.questions, l.fallback};
  for (size_t k = 0; k < 8; ++k) SetU32(out, 28 + 4 * k, words[k]);
  if (layout != nullptr) *layout = l;
  return out;
}

// Puts the names, a NUL and zero padding before the buffer, so that the buffer starts at a
// multiple of 4 within the chunk. "abc" takes 4 bytes and "abcd" takes 8.
std::string DetrChunkData(const std::string &names, const std::string &buffer) {
  if (names.find('\0') != std::string::npos) Fail("names holding a NUL");
  std::string data = names;
  data.push_back('\0');
  while (data.size() % 4 != 0) data.push_back('\0');
  return data + buffer;
}

DetrForm &DetrForm::Tree(const std::string &names, const std::string &buffer, const std::string &id) {
  chunks_.push_back({id, DetrChunkData(names, buffer)});
  return *this;
}

// Stores the data exactly as given, without the names and padding that Tree adds.
DetrForm &DetrForm::Raw(const std::string &id, const std::string &data) {
  chunks_.push_back({id, data});
  return *this;
}

std::string DetrForm::Build() const {
  RiffWriter w("RIFF", "DETR");
  w.Version(version_);
  for (const Chunk &c : chunks_) w.Chunk(c.id, c.data);
  return w.FinishString();
}

// ---------------------------------------------------------------------------
// Source compiler

namespace {

struct Line {
  int number;
  std::vector<std::string> fields;
};

// State of one [tree] section. Node lines are only collected here and parsed by FinishTree, so
// they may use graphemes and pseudo-phonemes declared further down in the same tree.
struct TreeSource {
  std::string names;
  DtTreeBuilder builder;
  std::map<std::string, uint8_t> graphemes;
  // "-" and "fallback" exist from the start, so a source cannot define them again.
  std::map<std::string, uint16_t> pseudo{{"-", 0}, {"fallback", DtTreeBuilder::kFallbackPseudoPhoneme}};
  std::vector<Line> nodes;
};

[[noreturn]] void LineFail(int number, const std::string &message) {
  throw std::invalid_argument("line " + std::to_string(number) + ": " + message);
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so "010" is 8. Trailing
// characters, as in "12x", and values too large for long are errors.
long Number(const Line &l, const std::string &text) {
  size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used, 0);
  } catch (const std::exception &) {
    used = 0;
  }
  // The test for empty text is needed because there both used and the size are 0.
  if (used != text.size() || text.empty()) LineFail(l.number, "not a number: " + text);
  return v;
}

std::string ToDepes(const Line &l, const std::string &utf8) {
  std::string out(utf8.size(), '\0');
  TAMR_U32 used = 0;
  if (tts_kx_utf8_Utf8ToDepes(utf8.data(), (TAMR_U32)utf8.size(), nullptr, out.data(), (TAMR_U32)out.size(), &used,
                              nullptr) != 0 ||
      used == 0)
    LineFail(l.number, "grapheme without depes bytes: " + utf8);
  out.resize(used);
  return out;
}

uint8_t GraphemeId(const TreeSource &t, const Line &l, const std::string &g) {
  auto it = t.graphemes.find(g);
  if (it == t.graphemes.end()) LineFail(l.number, "unknown grapheme " + g);
  return it->second;
}

uint16_t PseudoOffset(const TreeSource &t, const Line &l, const std::string &name) {
  auto it = t.pseudo.find(name);
  if (it == t.pseudo.end()) LineFail(l.number, "unknown pseudo-phoneme " + name);
  return it->second;
}

// Here from is the index of the question word and the operands follow it. In "if sg -1 a" from is
// 1, the offset is field 2 and the grapheme field 3.
DtQuestion ParseQuestion(const TreeSource &t, const Line &l, size_t from) {
  const auto &f = l.fields;
  if (from >= f.size()) LineFail(l.number, "question missing");
  const std::string kind = f[from];
  auto need = [&](size_t n) {
    if (f.size() < from + 1 + n) LineFail(l.number, "question " + kind + " needs more operands");
  };
  auto offset = [&]() {
    need(1);
    long o = Number(l, f[from + 1]);
    if (o < -128 || o > 127) LineFail(l.number, "context offset out of range");
    return (int8_t)o;
  };
  if (kind == "tg") {
    need(1);
    return DtQuestion::TG(GraphemeId(t, l, f[from + 1]));
  }
  if (kind == "wb") return DtQuestion::WB(offset());
  if (kind == "sg") {
    need(2);
    return DtQuestion::SG(offset(), GraphemeId(t, l, f[from + 2]));
  }
  if (kind == "sp") {
    need(2);
    return DtQuestion::SP(offset(), PseudoOffset(t, l, f[from + 2]));
  }
  const bool bin = kind == "gpbin" || kind == "ppbin";
  if (kind == "gp" || kind == "gpbin" || kind == "pp" || kind == "ppbin") {
    const int8_t o = offset();
    std::vector<uint16_t> values;
    for (size_t k = from + 2; k < f.size(); ++k)
      values.push_back(kind[0] == 'g' ? GraphemeId(t, l, f[k]) : PseudoOffset(t, l, f[k]));
    // The bin kinds are stored in ascending numeric order: ids 7 3 5 become 3 5 7. The plain kinds
    // keep the order of the source.
    if (bin) std::sort(values.begin(), values.end());
    return kind[0] == 'g' ? DtQuestion::GP(o, values, bin) : DtQuestion::PP(o, values, bin);
  }
  LineFail(l.number, "unknown question " + kind);
}

int ParseLeaf(TreeSource &t, const Line &l, size_t from) {
  // The two special words count only when they stand alone; "leaf 10 fallback" is an ordinary
  // entry with a score.
  if (from + 1 == l.fields.size() && l.fields[from] == "nocandidate") return t.builder.NoCandidateLeaf();
  if (from + 1 == l.fields.size() && l.fields[from] == "fallback") return t.builder.FallbackLeaf();
  // Commas may cling to words, as in "10 a, 20 b", so the words are joined again and then split at
  // the commas.
  std::string joined;
  for (size_t k = from; k < l.fields.size(); ++k) joined += " " + l.fields[k];
  std::vector<DtCandidate> candidates;
  std::stringstream parts(joined);
  for (std::string part; std::getline(parts, part, ',');) {
    std::stringstream fields(part);
    std::string score, name, extra;
    if (!(fields >> score >> name) || (fields >> extra)) LineFail(l.number, "leaf entries are SCORE NAME");
    const long s = Number(l, score);
    if (s < 0 || s > 255) LineFail(l.number, "score out of range");
    candidates.push_back({(uint8_t)s, PseudoOffset(t, l, name)});
  }
  // Reached by a bare "leaf", where there is no text to split.
  if (candidates.empty()) LineFail(l.number, "leaf without entries");
  return t.builder.Leaf(candidates);
}

// One subtree from line i (an "if" with its two subtrees, or a leaf).
int ParseNode(TreeSource &t, std::vector<Line> &lines, size_t &i) {
  if (i >= lines.size()) LineFail(lines.empty() ? 0 : lines.back().number, "tree ends early");
  Line &l = lines[i];
  if (l.fields[0] == "leaf") {
    ++i;
    return ParseLeaf(t, l, 1);
  }
  if (l.fields[0] != "if") LineFail(l.number, "expected if or leaf, found " + l.fields[0]);
  const DtQuestion q = ParseQuestion(t, l, 1);
  ++i;
  const int yes = ParseNode(t, lines, i);
  // An else belongs to the innermost if still waiting for one, because each nested if takes its
  // own else before returning here.
  if (i >= lines.size() || lines[i].fields[0] != "else") LineFail(l.number, "if without else");
  if (lines[i].fields.size() == 1)
    ++i;
  else
    lines[i].fields.erase(lines[i].fields.begin());  // "else if ..." and "else leaf ..."
  const int no = ParseNode(t, lines, i);
  return t.builder.Ask(q, yes, no);
}

// Turns the collected lines into nodes, then the finished buffer into a chunk of the form. One
// tree must use up all the lines.
void FinishTree(TreeSource &t, DetrForm *form, int number) {
  if (t.nodes.empty()) LineFail(number, "tree " + t.names + " has no nodes");
  size_t i = 0;
  t.builder.SetRoot(ParseNode(t, t.nodes, i));
  if (i != t.nodes.size()) LineFail(t.nodes[i].number, "lines after the end of the tree");
  form->Tree(t.names, t.builder.Build());
}

}  // namespace

bool ParseDetrSource(const std::string &source, DetrForm *form, std::string *error) {
  try {
    std::stringstream in(source);
    std::string text;
    int number = 0;
    std::unique_ptr<TreeSource> tree;
    // Trees gather here and reach the caller's form only after the whole source has parsed, so an
    // error leaves that form unchanged.
    DetrForm built;
    bool versionSet = false;
    // Closes the open tree, if there is one. It runs before each new [tree] line and once more at
    // the end of the source.
    auto finish = [&]() {
      if (tree) FinishTree(*tree, &built, number);
      tree.reset();
    };
    while (std::getline(in, text)) {
      ++number;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      const size_t start = text.find_first_not_of(" \t");
      if (start == std::string::npos || text[start] == '#') continue;
      if (text[start] == '[') {
        const size_t end = text.find(']', start);
        if (end == std::string::npos || text.compare(start, 6, "[tree ") != 0) LineFail(number, "expected [tree NAMES]");
        finish();
        tree = std::make_unique<TreeSource>();
        // The names are the raw text between "[tree " and "]": for "[tree a b]" that is 3
        // characters from position 6.
        tree->names = text.substr(start + 6, end - start - 6);
        continue;
      }
      Line l{number, {}};
      std::stringstream words(text);
      for (std::string w; words >> w;) {
        std::string u, e;
        // Words are split at blanks before their escapes are resolved, so an escaped character
        // cannot split a word.
        if (!UnescapeSourceText(w, &u, &e)) LineFail(number, e);
        l.fields.push_back(u);
      }
      const std::string &key = l.fields[0];
      if (key == "version") {
        if (tree || versionSet || l.fields.size() != 2) LineFail(number, "version belongs before the first tree");
        // This replaces the whole form, so it has to happen before any tree has been added.
        built = DetrForm(l.fields[1]);
        versionSet = true;
        continue;
      }
      if (!tree) LineFail(number, key + " outside a tree");
      TreeSource &t = *tree;
      if (key == "graphemes") {
        for (size_t k = 1; k < l.fields.size(); ++k) {
          if (t.graphemes.count(l.fields[k])) LineFail(number, "grapheme given twice: " + l.fields[k]);
          t.graphemes[l.fields[k]] = t.builder.Grapheme(ToDepes(l, l.fields[k]));
        }
      } else if (key == "pseudo") {
        if (l.fields.size() < 2 || t.pseudo.count(l.fields[1])) LineFail(number, "pseudo needs a new name");
        // The fields after the name are the phonemes; with none the list is empty.
        t.pseudo[l.fields[1]] =
            t.builder.PseudoPhoneme(std::vector<std::string>(l.fields.begin() + 2, l.fields.end()));
      } else if (key == "param") {
        if (l.fields.size() != 3) LineFail(number, "param NAME VALUE");
        auto it = std::find(kDtParamNames.begin(), kDtParamNames.end(), l.fields[1]);
        if (it == kDtParamNames.end()) LineFail(number, "unknown parameter " + l.fields[1]);
        // For example, "param histogrambins 5" sets params[2].
        t.builder.params[it - kDtParamNames.begin()] = (uint32_t)Number(l, l.fields[2]);
      } else if (key == "fallback") {
        if (l.fields.size() != 3) LineFail(number, "fallback GRAPHEME FALLBACK");
        // Unlike node lines, these graphemes are looked up at once and must be declared above this
        // line.
        t.builder.fallbacks.push_back({GraphemeId(t, l, l.fields[1]), GraphemeId(t, l, l.fields[2])});
        std::sort(t.builder.fallbacks.begin(), t.builder.fallbacks.end());
      } else if (key == "if" || key == "else" || key == "leaf") {
        t.nodes.push_back(l);
      } else {
        LineFail(number, "unknown item " + key);
      }
    }
    // The last tree has no following header to close it.
    finish();
    *form = built;
    return true;
  } catch (const std::exception &e) {
    // Errors found in the source carry a line number, while those raised by the tree builder
    // itself do not.
    if (error != nullptr) *error = e.what();
    return false;
  }
}

bool CompileDetrSource(const std::string &source, std::string *image, std::string *error) {
  DetrForm form;
  // The error text was already set by ParseDetrSource, and the image is not touched.
  if (!ParseDetrSource(source, &form, error)) return false;
  *image = form.Build();
  return true;
}

}  // namespace kxtools
