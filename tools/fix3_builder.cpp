// Builder of "FIX3" parametric voice files: blob encoders, the tree text
// form, voices stream by stream, the refused files and the fuzz seeds.
#include "tools/fix3_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kxtools {

namespace {

// Little-endian blob with 4-byte alignment counted from its start.
struct Blob {
  // Alignment is relative to this string, so it holds in the enclosing chunk only if the blob
  // itself starts at a multiple of four there.
  std::string s;
  void U16(uint32_t v) { s += UselU16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { s += UselU32(static_cast<uint32_t>(v)); }
  // Any width other than 1 writes two bytes. The refused cases depend on this: a width of 3 in the
  // header still encodes without failing here.
  void Code(uint32_t v, unsigned width) {
    if (width == 1)
      s.push_back(static_cast<char>(v & 0xff));
    else
      U16(v);
  }
  void Align() {
    while (s.size() % 4 != 0) s.push_back('\0');
  }
  // Only shift and scale are interleaved; each encoder writes the offsets later, as a separate run
  // behind offsetQ.
  void Pairs(const std::vector<Fix3Quant> &q) {
    for (const Fix3Quant &e : q) {
      U16(e.shift);
      U16(e.scale);
    }
  }
};

// A leaf carries data and no children, a node children and no data.
UselChunk Leaf(const std::string &id, std::string data) { return UselChunk{id, "", std::move(data), {}}; }
UselChunk Node(const std::string &id, std::vector<UselChunk> children) {
  return UselChunk{id, "", "", std::move(children)};
}

std::string I32s(const std::vector<int32_t> &values) {
  std::string s;
  for (int32_t v : values) s += UselU32(static_cast<uint32_t>(v));
  return s;
}

std::string U16s(const std::vector<uint16_t> &values) {
  std::string s;
  for (uint16_t v : values) s += UselU16(v);
  return s;
}

}  // namespace

// For four quantisers the header ends at byte 8, the pairs at 24, offsetQ and padding at 28, the
// offsets at 36, and the row count with padding at 40, where the codes begin. Row lengths are not
// written or checked; the caller keeps them in step with states.
std::string EncodeDurModel(const Fix3DurModel &m) {
  Blob b;
  b.U16(m.format);
  b.U16(0);
  b.U16(m.width);
  b.U16(m.states);
  b.Align();
  b.Pairs(m.quant);
  b.U16(m.offsetQ);
  b.Align();
  for (const Fix3Quant &q : m.quant) b.U16(static_cast<uint16_t>(q.offset));
  b.U16(static_cast<uint16_t>(m.rows.size()));
  b.Align();
  // Duration rows follow one another without padding, unlike those of EncodeMsdModel.
  for (const auto &row : m.rows)
    for (uint16_t c : row) b.Code(c, m.width);
  return b.s;
}

std::string EncodeMsdModel(const Fix3MsdModel &m) {
  Blob b;
  b.U16(m.format);
  b.U16(0);
  b.U16(m.spaces);
  b.U16(m.width);
  b.Align();
  // One row count per state. The number of states is not stored in this blob, so a reader has to
  // know it to find the end of the counts.
  for (const auto &state : m.states) b.U16(static_cast<uint16_t>(state.size()));
  b.Align();
  b.Pairs(m.quant);
  b.U16(m.offsetQ);
  b.Align();
  // Offsets are cut to 16 signed bits here, whereas EncodeCepModel writes them in 32.
  for (const Fix3Quant &q : m.quant) b.U16(static_cast<uint16_t>(static_cast<int16_t>(q.offset)));
  // Each state starts on a 4-byte boundary. A 9-byte row gets three zero bytes if another row
  // follows in its state; after the last row of the last state the blob ends at once.
  for (const auto &state : m.states) {
    b.Align();
    for (size_t r = 0; r < state.size(); ++r) {
      for (uint16_t c : state[r]) b.Code(c, m.width);
      if (r + 1 < state.size()) b.Align();  // rows are padded, the last one is not
    }
  }
  return b.s;
}

std::string EncodeCepModel(const Fix3CepModel &m) {
  Blob b;
  const size_t v = m.subStarts.size();
  b.U16(m.format);
  b.U16(0);
  b.U16(static_cast<uint16_t>(m.states.size()));
  b.U16(m.windows);
  b.U16(m.order);
  b.U16(m.sixth);
  // Unless overridden, two indices per window and sub-vector: 3 windows and one start give 6, the
  // length of the index list in MinimalCep. The override writes a count that disagrees with the
  // rows.
  b.U16(m.indexCount ? *m.indexCount : static_cast<uint16_t>(2 * m.windows * v));
  b.U16(m.width);
  b.Align();
  // Descriptors have varying lengths and no directory, so each is found only by walking over the
  // ones before it.
  for (const Fix3Descriptor &d : m.descriptors) {
    b.U16(static_cast<uint16_t>(d.entries.size()));
    b.Align();
    b.Pairs(d.entries);
    b.U16(d.offsetQ);
    b.Align();
    for (const Fix3Quant &q : d.entries) b.I32(q.offset);
  }
  b.U16(static_cast<uint16_t>(v));
  b.Align();
  for (uint16_t start : m.subStarts) b.U16(start);
  b.Align();
  // The counts of all states come first, then the rows; states are aligned, rows within a state
  // are packed.
  for (const auto &state : m.states) b.U16(static_cast<uint16_t>(state.size()));
  for (const auto &state : m.states) {
    b.Align();
    for (const Fix3CepRow &row : state) {
      for (uint16_t c : row.scalars) b.Code(c, m.width);
      // The index size follows the format, not the code width: two bytes in format 2, one byte in
      // any other format.
      for (uint16_t i : row.indices) b.Code(i, m.format == 2 ? 2 : 1);
    }
  }
  return b.s;
}

std::string EncodeCodebookSet(const Fix3CodebookSet &set) {
  Blob b;
  b.U16(set.format);
  b.U16(0);
  b.U16(static_cast<uint16_t>(set.books.size()));
  b.Align();
  // One 32-bit zero per book. Nothing later in this function fills these in; the books simply
  // follow in order.
  for (size_t i = 0; i < set.books.size(); ++i) b.I32(0);
  for (const Fix3Codebook &c : set.books) {
    // The override lets the header announce a length other than the number of pairs written, as
    // codebook_length_17 does.
    b.U16(c.length ? *c.length : static_cast<uint16_t>(c.quant.size()));
    b.U16(static_cast<uint16_t>(c.vectors.size()));
    b.U16(c.width);
    b.Align();
    b.Pairs(c.quant);
    b.U16(c.offsetQ);
    b.Align();
    for (const Fix3Quant &q : c.quant) b.U16(static_cast<uint16_t>(static_cast<int16_t>(q.offset)));
    b.Align();
    // The codes are not padded afterwards, so the next book's header follows the last code
    // directly.
    for (const auto &vec : c.vectors)
      for (uint16_t code : vec) b.Code(code, c.width);
  }
  return b.s;
}

// Reads one item a line: "Q name feature none|range|in values", "T state", "N question no yes",
// with # starting a comment. A question must be defined before a node uses it, and nodes join the
// latest T. Refusals throw std::runtime_error with the line number.
Fix3Trees ParseFix3Trees(const std::string &text) {
  Fix3Trees out;
  std::map<std::string, uint16_t> offsets;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // The line number is captured by reference, so a failure reports the line being read and not the
  // value at this point.
  const auto fail = [&number](const std::string &why) {
    throw std::runtime_error("tree text line " + std::to_string(number) + ": " + why);
  };
  // Leaves become positive and nodes negative numbers: L3 gives 3, N2 gives -2. Node 0, the first
  // of a tree, has no encoding of its own as a target, since N0 and L0 both give 0.
  const auto branch = [&fail](const std::string &token) -> int16_t {
    if (token.size() < 2 || (token[0] != 'L' && token[0] != 'N')) fail("branch " + token);
    const int value = std::stoi(token.substr(1));
    return static_cast<int16_t>(token[0] == 'L' ? value : -value);
  };
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string kind;
    if (!(in >> kind)) continue;
    if (kind == "Q") {
      std::string name, how;
      int feature = 0;
      if (!(in >> name >> feature >> how)) fail("question");
      std::vector<int> values;
      for (int v; in >> v;) values.push_back(v);
      // Nodes refer to a question by its byte offset in the block, not by its ordinal. "Q any 2
      // none" takes two bytes, so the question after it has offset 2. The offset must be stored
      // before the bytes are appended.
      offsets[name] = static_cast<uint16_t>(out.questions.size());
      out.questions.push_back(static_cast<char>(feature));
      // The byte after the feature tells the kind of answers: 0 for none, 255 for a range,
      // otherwise the number of values listed. As 255 is taken, a list holds at most 254 values.
      if (how == "none") {
        out.questions.push_back('\0');
      } else if (how == "range" && values.size() == 2) {
        out.questions.push_back(static_cast<char>(255));
      } else if (how == "in" && !values.empty() && values.size() < 255) {
        out.questions.push_back(static_cast<char>(values.size()));
      } else {
        fail("answers");
      }
      for (int v : values) out.questions.push_back(static_cast<char>(v));
    } else if (kind == "T") {
      int state = 0;
      if (!(in >> state)) fail("tree state");
      out.trees.push_back(Fix3Tree{static_cast<uint16_t>(state), {}});
    } else if (kind == "N") {
      std::string question, no, yes;
      // The test for an existing tree comes first, so a node ahead of any T line is refused before
      // back() is used below.
      if (out.trees.empty() || !(in >> question >> no >> yes)) fail("node");
      const auto q = offsets.find(question);
      if (q == offsets.end()) fail("unknown question " + question);
      out.trees.back().nodes.push_back(Fix3Node{q->second, branch(no), branch(yes)});
    } else {
      fail("item " + kind);
    }
  }
  return out;
}

// The header is 8 bytes: version character, zero, tree count, size of the question block and a
// zero word. The question block therefore starts at byte 8, which tree_answers_past_block relies
// on when it patches bytes 8 and 9.
std::string EncodeFix3Trees(const Fix3Trees &t) {
  Blob b;
  b.s.push_back(t.version);
  b.s.push_back('\0');
  b.U16(static_cast<uint16_t>(t.trees.size()));
  b.U16(static_cast<uint16_t>(t.questions.size()));
  b.U16(0);
  b.s += t.questions;
  // Brings the trees to an even offset. The size in the header leaves this byte out, so a reader
  // has to round up by itself.
  if (b.s.size() % 2 != 0) b.s.push_back('\0');
  for (const Fix3Tree &tree : t.trees) {
    b.U16(tree.state);
    b.U16(static_cast<uint16_t>(tree.nodes.size()));
    for (const Fix3Node &n : tree.nodes) {
      b.U16(n.question);
      b.U16(static_cast<uint16_t>(n.no));
      b.U16(static_cast<uint16_t>(n.yes));
    }
  }
  return b.s;
}

// One tree per state, with states numbered from 2 and both branches leading to leaf 1, so the
// answer to the question makes no difference. Two states give 8 + 2 + 2 × 10 = 30 bytes.
std::string OneNodeTrees(unsigned states) {
  std::string text = "Q any 2 none\n";
  for (unsigned s = 0; s < states; ++s) text += "T " + std::to_string(s + 2) + "\nN any L1 L1\n";
  return EncodeFix3Trees(ParseFix3Trees(text));
}

std::string EncodeWindow(const std::vector<int32_t> &coefficients) { return I32s(coefficients); }

// Turns a specification into chunks in file order, leaving out parts that are empty or unset.
// Nothing is checked for consistency, which is what lets the refused cases describe broken voices.
std::vector<UselChunk> Fix3Chunks(const Fix3VoiceSpec &s) {
  std::vector<UselChunk> out;
  if (!s.vcfg.empty()) {
    std::string data;
    for (const auto &kv : s.vcfg) data += UselZ(kv.first) + UselZ(kv.second);
    out.push_back(Leaf("VCFG", data));
  }
  if (s.equa) out.push_back(Leaf("EQUA", I32s(*s.equa)));
  UselChunk feex = Node("FEEX", {});
  UselChunk vcat = Node("VCAT", {});
  const std::pair<const char *, const std::string *> classes[] = {
      {"ALPH", &s.alphabet}, {"VOIC", &s.voicing}, {"COVO", &s.consonantVowel},
      {"PLOS", &s.plosive},  {"SAFE", &s.safe},    {"DIFF", &s.diff}};
  for (const auto &c : classes)
    if (!c.second->empty()) vcat.children.push_back(Leaf(c.first, UselZ(*c.second)));
  if (!s.genf.empty()) vcat.children.push_back(Leaf("GENF", s.genf));
  if (!s.tags.empty()) vcat.children.push_back(Leaf("TAGA", UselStringTable(s.tags)));
  if (!s.btoa.empty()) vcat.children.push_back(Leaf("BTOA", UselStringTable(s.btoa)));
  // The node is copied into its parent, so it has to be filled before this point; the same holds
  // for FEEX below.
  if (!vcat.children.empty()) feex.children.push_back(vcat);
  if (!s.vbop.empty()) feex.children.push_back(Leaf("VBOP", s.vbop));
  if (!s.presel.empty()) feex.children.push_back(Leaf("PRE3", U16s(s.presel)));
  if (!s.trans.empty()) feex.children.push_back(Leaf("TRA3", U16s(s.trans)));
  if (!s.phonemeMap.empty()) feex.children.push_back(Leaf("PHM3", s.phonemeMap));
  if (!feex.children.empty()) out.push_back(feex);
  if (s.synthType) out.push_back(Node("SYNT", {Leaf("SYNC", UselZ("SYNTH_TYPE") + UselZ(*s.synthType))}));
  for (const Fix3Stream &st : s.streams) {
    UselChunk stm = Node("STM3", {});
    std::string stc =
        UselU32(static_cast<uint32_t>(st.kind)) + UselU32(static_cast<uint32_t>(st.pairs.size()));
    stc.push_back(static_cast<char>(st.msd));
    stc += UselU32(static_cast<uint32_t>(st.threshold)) + UselZ(st.name);
    for (const auto &p : st.pairs) stc += UselZ(p.first) + UselZ(p.second);
    // STC3 is the first child of each stream; stc3_truncated reaches it as children[0].
    stm.children.push_back(Leaf("STC3", stc));
    if (st.tree) stm.children.push_back(Leaf("TRE3", *st.tree));
    for (const auto &m : st.models) {
      // The name is padded to four bytes so that the model blob, aligned from its own start, is
      // aligned within the chunk's data as well.
      std::string pdf = UselZ(m.first);
      while (pdf.size() % 4 != 0) pdf.push_back('\0');
      stm.children.push_back(Leaf("PDF3", pdf + m.second));
    }
    for (const std::string &w : st.windows) stm.children.push_back(Leaf("WIN3", w));
    if (st.codebook) stm.children.push_back(Leaf("CBK3", *st.codebook));
    out.push_back(stm);
  }
  return out;
}

std::string WriteFix3(const std::vector<UselChunk> &chunks, const std::string &version) {
  return WriteChunkForm("FIX3", chunks, version);
}

std::string BuildFix3(const Fix3VoiceSpec &spec) { return WriteFix3(Fix3Chunks(spec)); }

namespace {

// Shared by the duration, cepstral and MSD models and the stream trees of the minimal voice, which
// have to agree. The rows in MinimalDur are written out for two states and do not follow a change
// here.
constexpr unsigned kStates = 2;

// Four quantisers for four codes a row, two per state. The minimal voice's tree leads only to leaf
// 1, the first row.
Fix3DurModel MinimalDur() {
  Fix3DurModel m;
  m.states = kStates;
  m.quant.assign(2 * kStates, Fix3Quant{16, 1024, 0});
  m.rows = {{10, 12, 2, 3}, {20, 24, 4, 6}};
  return m;
}

// Six descriptors of one entry serve the six scalars of a row. All six indices are 0, the one
// vector that each book in MinimalBooks holds.
Fix3CepModel MinimalCep() {
  Fix3CepModel m;
  m.windows = 3;
  m.order = 2;
  m.descriptors.assign(6, Fix3Descriptor{{Fix3Quant{16, 256, 0}}, 16});
  m.subStarts = {0};
  for (unsigned s = 0; s < kStates; ++s)
    m.states.push_back({Fix3CepRow{{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}}});
  return m;
}

Fix3CodebookSet MinimalBooks() {
  Fix3CodebookSet set;
  for (unsigned i = 0; i < 6; ++i)
    set.books.push_back(Fix3Codebook{1, 16, {{16, 256, 0}, {16, 256, 0}}, {{1, 2}}, {}});
  return set;
}

// Three codes for each of three spaces make nine quantisers. Only the first has an offset: with
// 1000 the first value is 1000 / 256 + 10 × 256 / 65536, about 3.945.
Fix3MsdModel MinimalMsd(int32_t firstOffset) {
  Fix3MsdModel m;
  m.spaces = 3;
  m.offsetQ = 8;
  m.quant.assign(9, Fix3Quant{16, 256, 0});
  m.quant[0].offset = firstOffset;
  for (unsigned s = 0; s < kStates; ++s) m.states.push_back({{10, 20, 200, 11, 21, 201, 12, 22, 202}});
  return m;
}

// Stream of the kind shared by lf0 and mvf, which differ in kind, name and first offset. The
// windows are a first and a second difference.
Fix3Stream MsdStream(int32_t kind, const std::string &name, int32_t firstOffset) {
  Fix3Stream s;
  s.kind = kind;
  s.msd = 1;
  s.threshold = 1 << 21;  // 0.5 in Q10.22
  s.name = name;
  s.pairs = {{"ON", "MLPG2"}};
  s.tree = OneNodeTrees(kStates);
  s.models = {{name + ".pdf", EncodeMsdModel(MinimalMsd(firstOffset))}};
  s.windows = {EncodeWindow({-1, 0, 1}), EncodeWindow({1, -2, 1})};
  return s;
}

// A file made from the minimal voice after an edit.
template <typename Edit>
std::string Edited(Edit edit) {
  // Every call edits a fresh minimal voice, so no case sees the changes of another.
  Fix3VoiceSpec spec = MinimalFix3Voice();
  edit(spec);
  return BuildFix3(spec);
}

std::string Cut(std::string blob, size_t bytes) {
  // Cutting more than the blob holds leaves it empty instead of wrapping the size.
  blob.resize(blob.size() > bytes ? blob.size() - bytes : 0);
  return blob;
}

}  // namespace

// The streams stand in a fixed order: duration, mgc, lf0, mvf. Fix3VoiceFromText and the refused
// cases address them by index 0 to 3, so a stream inserted in between would make them edit the
// wrong one.
Fix3VoiceSpec MinimalFix3Voice() {
  Fix3VoiceSpec s;
  s.vcfg = {{"ALPHA", "42"},
            {"BETA", "3"},
            {"FS", "22050"},
            {"VUV_REL_AMP", "7"},
            {"ORDER", "2"},
            {"FRAME_SIZE", "5"},
            {"VOL", "90"},
            {"MVF_BOOST", "2"},
            {"SPEECH_F0_MEAN", "180"},
            {"VSYNTH", "init"},
            {"SAMPLE_RATE", "22050"},
            {"FFT_SIZE", "512"}};
  // Three values because ORDER is 2; equa_short drops to two to break that relation.
  s.equa = std::vector<int32_t>{100, -200, 300};
  // The alphabet, the voicing and the consonant/vowel string run in parallel, one character per
  // phone, so they must stay equally long.
  s.alphabet = "#aeiou";
  s.voicing = "-vvvvv";
  s.consonantVowel = "-VVVVV";
  s.phonemeMap.assign(256, '\0');
  // Identity map: each phone byte stands for itself, '#' included, whose entry no_pause_code sets
  // to zero.
  for (unsigned i = 0; i < 256; ++i) s.phonemeMap[i] = static_cast<char>(i);
  Fix3Stream dur;
  dur.name = "duration";
  // One tree is enough here, because a duration row holds the values of both states.
  dur.tree = OneNodeTrees(1);
  dur.models = {{"dur.pdf", EncodeDurModel(MinimalDur())}};
  Fix3Stream cep;
  cep.kind = 1;
  cep.name = "mgc";
  cep.pairs = {{"ON", "MLPG2"}, {"ON", "MLPG2"}, {"ON", "MLPG2"}};
  cep.tree = OneNodeTrees(kStates);
  cep.models = {{"mgc.pdf", EncodeCepModel(MinimalCep())}};
  cep.windows = {EncodeWindow({-1, 0, 1}), EncodeWindow({1, -2, 1})};
  cep.codebook = EncodeCodebookSet(MinimalBooks());
  s.streams = {dur, cep, MsdStream(2, "lf0", 1000), MsdStream(3, "mvf", 1300)};
  return s;
}

// Starts from the minimal voice and applies the text line by line. Most keys edit the voice at
// once; phones and energy are collected and applied after the last line. A malformed line throws,
// and so does a text without phones.
Fix3VoiceSpec Fix3VoiceFromText(const std::string &text) {
  Fix3VoiceSpec s = MinimalFix3Voice();
  std::vector<std::pair<char, unsigned>> phones;
  std::optional<double> energy;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    // Only a leading # makes a comment, so a line such as "phone # 20" still defines the phone
    // '#'.
    if (key.empty() || key[0] == '#') continue;
    std::string value;
    words >> value;
    const auto bad = [&]() { return std::runtime_error("voice text line " + std::to_string(number) + ": " + line); };
    // The name must be present but is not carried into the voice.
    if (key == "name") {
      if (value.empty()) throw bad();
    } else if (key == "breaker") {
      if (value.empty()) throw bad();
      s.vcfg.push_back({"BREAKER", value});
    } else if (key == "synth") {
      if (value.empty()) throw bad();
      s.synthType = value;
    } else if (key == "vcfg") {
      std::string setting;
      if (value.empty() || !(words >> setting)) throw bad();
      // "-" removes the setting.
      bool replaced = false;
      // Runs backwards so that an erase does not move entries still to be visited, and goes on
      // after a match so that repeated keys are all changed or removed.
      for (size_t i = s.vcfg.size(); i-- > 0;)
        if (s.vcfg[i].first == value) {
          if (setting == "-") {
            s.vcfg.erase(s.vcfg.begin() + static_cast<std::ptrdiff_t>(i));
          } else {
            s.vcfg[i].second = setting;
          }
          replaced = true;
        }
      // Removing a setting that is not there does nothing.
      if (!replaced && setting != "-") s.vcfg.push_back({value, setting});
    } else if (key == "f0") {
      // Missing or non-numeric text reads as 0, which the range check refuses. For 100 Hz the
      // offset becomes (4.6052 - 0.0391) × 256, rounded to 1169.
      const double hz = std::atof(value.c_str());
      if (hz < 40 || hz > 700) throw bad();
      // The mean of the voiced space: offset (Q8) plus code 10 × 256 / 2^16.
      s.streams[2].models[0].second =
          EncodeMsdModel(MinimalMsd(static_cast<int32_t>(std::lround((std::log(hz) - 10.0 / 256) * 256))));
    } else if (key == "mvf") {
      const double v = std::atof(value.c_str());
      // Even the upper limit gives an offset of about 2525, well within the 16 signed bits that
      // EncodeMsdModel writes.
      if (v < 1 || v > 20000) throw bad();
      // The maximum-voiced-frequency stream's value, as the f0 line sets it.
      s.streams[3].models[0].second =
          EncodeMsdModel(MinimalMsd(static_cast<int32_t>(std::lround((std::log(v) - 10.0 / 256) * 256))));
    } else if (key == "energy") {
      const double c0 = std::atof(value.c_str());
      if (c0 < -30 || c0 > 30) throw bad();
      energy = c0;
    } else if (key == "phone") {
      unsigned frames = 0;
      // At least one frame for each of the two states and at most 127. A code counts half frames,
      // so the largest is 254 and fits one byte.
      if (value.size() != 1 || !(words >> frames) || frames < 2 || frames > 2 * 127) throw bad();
      phones.push_back({value[0], frames});
    } else {
      throw bad();
    }
  }
  if (phones.empty()) throw std::runtime_error("voice text: no phone");
  // The phones of the text replace the minimal inventory entirely; the three strings are refilled
  // together below to stay parallel.
  s.alphabet.clear();
  s.voicing.clear();
  s.consonantVowel.clear();
  Fix3DurModel dur;
  dur.states = 2;
  dur.offsetQ = 14;
  dur.quant.assign(4, Fix3Quant{16, 0x8000, 0});  // a code is half a frame
  std::string tree;
  for (size_t i = 0; i < phones.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(phones[i].first);
    // The second state takes the odd frame: 15 frames split into 7 and 8, stored as codes 14 and
    // 16.
    const unsigned first = phones[i].second / 2, second = phones[i].second - first;
    s.alphabet.push_back(static_cast<char>(c));
    s.voicing.push_back(c == '#' ? '-' : 'v');
    s.consonantVowel.push_back(c == '#' ? '-' : 'V');
    dur.rows.push_back({static_cast<uint16_t>(2 * first), static_cast<uint16_t>(2 * second), 0, 0});
    // Asks whether feature 2 equals the phone's byte value; for a first phone 'a' the line is "Q
    // p0 2 in 97".
    tree += "Q p" + std::to_string(i) + " 2 in " + std::to_string(c) + "\n";
  }
  tree += "T 2\n";
  // A chain of nodes, one per phone: yes leads to leaf i + 1, which is row i, and no to the next
  // node. Two phones give "N p0 N1 L1" and "N p1 L1 L2", so an unlisted phone ends at the first
  // row. If a phone is listed twice, the first one answers.
  for (size_t i = 0; i < phones.size(); ++i) {
    const std::string no = i + 1 < phones.size() ? "N" + std::to_string(i + 1) : "L1";
    tree += "N p" + std::to_string(i) + " " + no + " L" + std::to_string(i + 1) + "\n";
  }
  // The equaliser holds ORDER + 1 values.
  for (const auto &kv : s.vcfg)
    if (kv.first == "ORDER" && s.equa) s.equa->resize(static_cast<size_t>(std::max(0, std::atoi(kv.second.c_str())) + 1), 0);
  if (energy) {
    // The energy mean of every state: offset (Q16) plus code 1 × 256 / 2^16.
    Fix3CepModel cep = MinimalCep();
    // An energy of 5 gives 327680 - 256 = 327424. The states share their descriptors and both have
    // code 1 in the first column, so one offset sets both.
    cep.descriptors[0].entries[0].offset = static_cast<int32_t>(std::lround((*energy - 1.0 / 256) * 65536));
    s.streams[1].models[0].second = EncodeCepModel(cep);
  }
  // Model and tree have to be replaced together, as the leaf numbers refer to the new rows.
  s.streams[0].models[0].second = EncodeDurModel(dur);
  s.streams[0].tree = EncodeFix3Trees(ParseFix3Trees(tree));
  return s;
}

// Each case is the minimal voice with one property broken, stored with the message number and code
// that belong to it. Names are map keys, so reusing one replaces the earlier case.
std::map<std::string, Fix3Refused> Fix3RefusedCases() {
  std::map<std::string, Fix3Refused> out;
  const auto add = [&out](const std::string &name, std::string bytes, uint32_t message,
                          uint32_t code = 0x84e02004) {
    out[name] = Fix3Refused{std::move(bytes), message, code};
  };
  // The voice as a whole.
  add("no_stream", Edited([](Fix3VoiceSpec &s) { s.streams.clear(); }), 55006);
  add("no_pause_code", Edited([](Fix3VoiceSpec &s) { s.phonemeMap['#'] = '\0'; }), 55006);
  add("vcfg_key_too_long", Edited([](Fix3VoiceSpec &s) {
        s.vcfg.push_back({std::string(64, 'K'), "1"});
      }),
      55003);
  add("vcfg_value_too_long", Edited([](Fix3VoiceSpec &s) {
        s.vcfg.push_back({"VOL", std::string(256, '1')});
      }),
      55003);
  add("alphabet_too_long", Edited([](Fix3VoiceSpec &s) { s.alphabet = std::string(257, 'a'); }), 55003);
  // Limits of the record's fixed arrays.
  add("stm3_eleven", Edited([](Fix3VoiceSpec &s) {
        while (s.streams.size() < 11) s.streams.push_back(s.streams.back());
      }),
      55003);
  add("pdf3_six", Edited([](Fix3VoiceSpec &s) {
        while (s.streams[2].models.size() < 6) s.streams[2].models.push_back(s.streams[2].models[0]);
      }),
      55003);
  add("win3_six", Edited([](Fix3VoiceSpec &s) {
        while (s.streams[2].windows.size() < 6) s.streams[2].windows.push_back(s.streams[2].windows[0]);
      }),
      55003);
  {
    std::vector<UselChunk> chunks = Fix3Chunks(MinimalFix3Voice());
    for (int i = 0; i < 23; ++i)
      chunks.insert(chunks.begin(), Leaf("EQUA", I32s({1, 2, 3})));  // 27 kept with 4 STM3
    add("kept_twenty_seven", WriteFix3(chunks), 55003);
  }
  add("synth_type_sixteen", Edited([](Fix3VoiceSpec &s) { s.synthType = std::string(16, 's'); }), 55003);
  add("equa_short", Edited([](Fix3VoiceSpec &s) { s.equa = std::vector<int32_t>{1, 2}; }), 55003);
  add("stc3_too_few_pairs", Edited([](Fix3VoiceSpec &s) { s.streams[2].pairs.clear(); }), 55003);
  add("stc3_string_too_long", Edited([](Fix3VoiceSpec &s) {
        s.streams[2].pairs.push_back({"ON", std::string(300, 'x')});
      }),
      55003);
  {
    std::vector<UselChunk> chunks = Fix3Chunks(MinimalFix3Voice());
    // Counts STM3 chunks only, so 1 picks the second stream, mgc.
    int stream = 0;
    for (UselChunk &c : chunks)
      if (c.id == "STM3" && stream++ == 1) c.children[0].data.resize(20);  // three pairs announced
    add("stc3_truncated", WriteFix3(chunks), 55003);
  }
  add("dimension_map_too_small", Edited([](Fix3VoiceSpec &s) { s.streams[1].pairs.resize(2); }), 0);
  // Model formats and counts.
  const auto dur = [&add](const std::string &name, auto edit) {
    // These helpers edit the model before encoding it, so the rest of the blob is still laid out
    // consistently around the changed field.
    Fix3DurModel m = MinimalDur();
    edit(m);
    add(name, Edited([&m](Fix3VoiceSpec &s) { s.streams[0].models[0].second = EncodeDurModel(m); }), 0);
  };
  dur("dur_format_2", [](Fix3DurModel &m) { m.format = 2; });
  dur("dur_code_width_3", [](Fix3DurModel &m) { m.width = 3; });
  dur("dur_states_8", [](Fix3DurModel &m) {
    m.states = 8;
    // Quantisers and row grow to 2 × 8 along with the states, which leaves the number of states as
    // the only oddity.
    m.quant.resize(16);
    m.rows = {std::vector<uint16_t>(16, 1)};
  });
  add("dur_rows_past_blob",
      Edited([](Fix3VoiceSpec &s) { s.streams[0].models[0].second = Cut(EncodeDurModel(MinimalDur()), 1); }),
      0);
  const auto msd = [&add](const std::string &name, auto edit) {
    Fix3MsdModel m = MinimalMsd(1000);
    edit(m);
    add(name, Edited([&m](Fix3VoiceSpec &s) { s.streams[2].models[0].second = EncodeMsdModel(m); }), 0);
  };
  msd("msd_format_2", [](Fix3MsdModel &m) { m.format = 2; });
  msd("msd_spaces_4", [](Fix3MsdModel &m) { m.spaces = 4; });
  msd("msd_code_width_3", [](Fix3MsdModel &m) { m.width = 3; });
  // The last state's only row keeps four of its nine codes, so the blob ends early and no later
  // data shifts.
  msd("msd_rows_past_blob", [](Fix3MsdModel &m) { m.states[1][0].resize(4); });
  const auto cep = [&add](const std::string &name, auto edit) {
    Fix3CepModel m = MinimalCep();
    edit(m);
    add(name, Edited([&m](Fix3VoiceSpec &s) { s.streams[1].models[0].second = EncodeCepModel(m); }), 0);
  };
  cep("cep_format_3", [](Fix3CepModel &m) { m.format = 3; });
  cep("cep_sixth_value_2", [](Fix3CepModel &m) { m.sixth = 2; });
  cep("cep_descriptor_empty", [](Fix3CepModel &m) { m.descriptors[3].entries.clear(); });
  // One less than the 2 × 3 × 1 indices that the windows and sub-vectors call for.
  cep("cep_index_count", [](Fix3CepModel &m) { m.indexCount = 5; });
  cep("cep_rows_past_blob", [](Fix3CepModel &m) { m.states[1][0].indices.resize(2); });
  const auto books = [&add](const std::string &name, auto edit) {
    Fix3CodebookSet set = MinimalBooks();
    edit(set);
    add(name, Edited([&set](Fix3VoiceSpec &s) { s.streams[1].codebook = EncodeCodebookSet(set); }), 0);
  };
  books("codebook_format_2", [](Fix3CodebookSet &s) { s.format = 2; });
  books("codebook_count_151", [](Fix3CodebookSet &s) { s.books.resize(151, s.books[0]); });
  books("codebook_length_17", [](Fix3CodebookSet &s) { s.books[2].length = 17; });
  books("codebook_code_width_3", [](Fix3CodebookSet &s) { s.books[5].width = 3; });
  // Book 5 is the last, so the missing code shortens the end of the blob instead of displacing
  // another book.
  books("codebook_vectors_past_blob", [](Fix3CodebookSet &s) { s.books[5].vectors[0].resize(1); });
  add("pdf3_blob_truncated",
      Edited([](Fix3VoiceSpec &s) { s.streams[1].models[0].second = Cut(s.streams[1].models[0].second, 7); }),
      0);
  // Trees and windows.
  const auto tree = [&add](const std::string &name, const std::string &blob, uint32_t message) {
    add(name, Edited([&blob](Fix3VoiceSpec &s) { s.streams[2].tree = blob; }), message);
  };
  {
    Fix3Trees t = ParseFix3Trees("Q any 2 none\nT 2\nN any L1 L1\nT 3\nN any L1 L1\n");
    t.version = '1';
    tree("tree_version_1", EncodeFix3Trees(t), 55011);
  }
  // One byte short of the 8-byte header.
  tree("tree_seven_bytes", OneNodeTrees(2).substr(0, 7), 55011);
  // The header announces two question bytes, but only one is left after it.
  tree("tree_questions_past_blob", OneNodeTrees(2).substr(0, 9), 55013);
  // Takes away the yes branch of the last node.
  tree("tree_nodes_past_blob", Cut(OneNodeTrees(2), 2), 55015);
  // The second node's no branch leads back to itself.
  tree("tree_cycle",
       EncodeFix3Trees(ParseFix3Trees("Q any 2 none\nT 2\nN any N1 L1\nN any N1 L1\nT 3\nN any L1 L1\n")),
       55015);
  tree("tree_branch_past_nodes",
       EncodeFix3Trees(ParseFix3Trees("Q any 2 none\nT 2\nN any N1 L1\nT 3\nN any L1 L1\n")), 55015);
  {
    Fix3Trees t = ParseFix3Trees("Q any 2 none\nT 2\nN any L1 L1\nT 3\nN any L1 L1\n");
    // The only question fills bytes 0 and 1, so offset 2 is the first one past the block.
    t.trees[0].nodes[0].question = 2;
    tree("tree_question_past_block", EncodeFix3Trees(t), 55015);
  }
  // The patch keeps feature 2 and raises the number of answers from 3 to 9, with only three values
  // in the block.
  tree("tree_answers_past_block",
       EncodeFix3Trees(ParseFix3Trees("Q any 2 in 1 2 3\nT 2\nN any L1 L1\nT 3\nN any L1 L1\n"))
           .replace(8, 2, std::string("\x02\x09", 2)),
       55015);
  tree("tree_feature_200", EncodeFix3Trees(ParseFix3Trees("Q f 200 none\nT 2\nN f L1 L1\nT 3\nN f L1 L1\n")),
       55015);
  // Each state has a single row, so leaf 2 has nothing to refer to.
  tree("tree_leaf_past_rows",
       EncodeFix3Trees(ParseFix3Trees("Q any 2 none\nT 2\nN any L1 L2\nT 3\nN any L1 L1\n")), 55015);
  tree("tree_leaf_zero",
       EncodeFix3Trees(ParseFix3Trees("Q any 2 none\nT 2\nN any L0 L1\nT 3\nN any L1 L1\n")), 55015);
  // The model holds two states, numbered 2 and 3; the second tree claims 4.
  tree("tree_state_past_pool",
       EncodeFix3Trees(ParseFix3Trees("Q any 2 none\nT 2\nN any L1 L1\nT 4\nN any L1 L1\n")), 55015);
  add("tree_missing", Edited([](Fix3VoiceSpec &s) { s.streams[3].tree.reset(); }), 55032, 0x84e02007);
  add("window_count_mismatch", Edited([](Fix3VoiceSpec &s) { s.streams[2].windows.pop_back(); }), 55035,
      0x84e02007);
  add("window_empty", Edited([](Fix3VoiceSpec &s) { s.streams[3].windows[1].clear(); }), 55019);
  return out;
}

// Starting inputs for fuzzing: the intact voice, one with extra chunk ids at the top level and in
// each stream, and a selection of the refused files.
std::map<std::string, std::string> Fix3Seeds() {
  std::map<std::string, std::string> out;
  out["minimal"] = BuildFix3(MinimalFix3Voice());
  {
    std::vector<UselChunk> chunks = Fix3Chunks(MinimalFix3Voice());
    chunks.push_back(Leaf("ZZZZ", "unknown"));
    chunks.back().children.clear();
    for (UselChunk &c : chunks)
      if (c.id == "STM3") c.children.push_back(Leaf("ABCD", "x"));
    out["unknown_chunks"] = WriteFix3(chunks);
  }
  // These names must exist in Fix3RefusedCases; at() throws std::out_of_range for one that was
  // renamed or removed there.
  for (const char *name : {"tree_cycle", "tree_feature_200", "tree_leaf_past_rows", "cep_rows_past_blob",
                           "codebook_vectors_past_blob", "stm3_eleven", "equa_short", "stc3_truncated",
                           "pdf3_blob_truncated", "msd_rows_past_blob"})
    out[name] = Fix3RefusedCases().at(name).bytes;
  return out;
}

}  // namespace kxtools
