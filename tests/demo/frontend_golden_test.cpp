// Golden table of the demo's text-only front end through the public
// functions: English text in, each sentence's phoneme string out, over the
// demo engine directory of this build (its header files and compiled
// language data: the CMU lexicon's dictionary, the trained tree, the
// preprocessing data).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "demo_engine.h"
#include "kx_tts.h"
#include "phonmap_fixture.h"
#include "test_heap.h"
#include "test_install.h"
#include "test_timing.h"

namespace {

using kxtest::ReadFile;

struct Output {
  std::vector<char> buffer = std::vector<char>(4096);
  std::vector<KX_MARKINFO> marks = std::vector<KX_MARKINFO>(256);
  std::string bytes;
  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *self = static_cast<Output *>(user);
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      out->pOutPcmBuf = self->buffer.data();
      out->cntPcmBufLen = self->buffer.size();
      out->pMrkList = self->marks.data();
      out->cntMrkListLen = self->marks.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      self->bytes.append(static_cast<const char *>(out->pOutPcmBuf), out->cntPcmBufLen);
    }
    return 0;
  }
};

KX_PARAM Text(KX_PARAMID id, const char *value) {
  KX_PARAM p{};
  p.eID = id;
  std::snprintf(p.uValue.szStringValue, sizeof p.uValue.szStringValue, "%s", value);
  return p;
}

KX_PARAM Number(KX_PARAMID id, TAMR_U16 value) {
  KX_PARAM p{};
  p.eID = id;
  p.uValue.usValue = value;
  return p;
}

class FrontEnd : public testing::Test {
 protected:
  void SetUp() override {
    const std::string dat = std::string(KX_DEMO_DIR) + "/voice/dat_files/";
    for (const char *name : {"pp/text/parser/enu", "pp/sent/parser/enu", "pp/word/parser/enu", "sysdct/enu",
                             "sysdct", "lid", "phonmap/enu/demophon", "dt/enu/demo", "depes/enu", "clm",
                             "tokentn/enu", "rettt/enu/address", "enu/statcomp", "statpunc_enu/range", "enu/statpos",
                             "knownigtree", "oovigtree", "statphr_igtree", "pandp/enu"}) {
      std::string file = name;
      for (char &c : file) c = c == '/' ? '_' : c;
      install.Files().Add(name, ReadFile(dat + file + ".dat"));
    }
    ASSERT_EQ(engine.Open(&inst), 0u);
    KX_OUTDEVINFO dev{&out, &Output::Callback};
    ASSERT_EQ(kx_ttsSetOutDevice(inst, &dev), 0u);
    const KX_PARAM params[] = {Text(KX_PARAM_LANGUAGE, "english"), Text(KX_PARAM_VOICE, "demophon"),
                               Number(KX_PARAM_FREQUENCY, 22), Number(KX_PARAM_TYPE_OF_CHAR, 2)};
    // (A data file the pipeline misses shows among the names it opened.)
    std::string opened;
    for (const auto &[name, mode] : install.Files().OpenLog()) opened += name + " ";
    ASSERT_EQ(kx_ttsSetParamList(inst, params, 4), 0u) << opened;
  }
  // The phoneme strings of a request, the NUL after each sentence written "|".
  std::string Phonemes(const std::string &text) {
    out.bytes.clear();
    const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
    const TAMR_ERROR e = kx_ttsProcessText2Speech(inst, &in);
    EXPECT_EQ(e, 0u) << text;
    // The word parser's note that English needs no implementation of its
    // own is the only public message.
    for (const auto &p : install.Log().Publics()) {
      if (p.id == 1811) continue;
      std::string pairs;
      for (const auto &kv : p.pairs) pairs += kv.first + "=" + kv.second + " ";
      ADD_FAILURE() << text << ": " << p.module << " " << p.id << " " << pairs;
    }
    // (The voice hands its output on as 16-bit samples, so the last NUL
    // may stay out.)
    std::string s = out.bytes;
    if (!s.empty() && s.back() == '\0') s.pop_back();
    std::replace(s.begin(), s.end(), '\0', '|');
    return s;
  }

  // A phoneme string in the voice codes read back into W&Z+ through the
  // phoneme map's language map (symbols without blanks, "." for a
  // syllable boundary, '"' for a weak stress); "-*" between words and the
  // pause brackets stay.
  std::string Wzp(const std::string &voice) {
    kxtest::TestHeap mapHeap;
    kxtest::TestDataStreams files;
    files.Add("phonmap/enu/anna", ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/phonmap_enu_demophon.dat"));
    pmtest::Env env(mapHeap, files);
    EXPECT_EQ(env.Open(), 0u);
    std::string out;
    for (size_t i = 0; i < voice.size(); ++i) {
      const char c = voice[i];
      if (c == '-' && i + 1 < voice.size() && voice[i + 1] == '*') {
        out += "-*";
        ++i;
        continue;
      }
      TAMR_ERROR rc = 0;
      const std::string symbol = env.Wzp(1, std::string(1, c), nullptr, &rc);
      out += rc == 0 && !symbol.empty() ? symbol : std::string(1, c);
    }
    return out;
  }

  kxtest::TestHeap heap;
  kxtest::TestInstall install{heap, kxtest::DemoHeaders(KX_DEMO_DIR)};
  kxtest::TestEngine engine{install};
  KX_HINSTANCE inst{};
  Output out;
};

// One row per case: the input and the phoneme strings of its sentences
// ("|" after each but the last), in W&Z+. Dictionary words carry blanks
// between their symbols, "." between syllables and "'" at a stressed
// syllable's start; words only the decision tree transcribes come without
// blanks, "'" before a stressed vowel. "-*" separates words, "-" the parts
// of a hyphenated word. The voice writes the string in its one-byte codes,
// where a syllable boundary and a hyphen are both "-": read back, both are
// "."; the rows are compared without their blanks.
std::string Expected(const char *wzp) {
  std::string out;
  for (const char *p = wzp; *p != 0; ++p) {
    if (*p == ' ') continue;
    out += *p == '-' && p[1] != '*' ? '.' : *p;
  }
  return out;
}
struct Row {
  const char *what, *input, *phonemes;
};

const Row kRows[] = {
    // Known words, from the CMU lexicon.
    {"two known words", "Hello world.", "#h @ . ' l o&U-*' w @` l d#"},
    {"a sentence of known words", "The speech engine reads text.",
     "#D @-*' s p i t&S-*' E n . d&Z @ n-*' r i d z-*' t E k s t#"},
    {"a word of three syllables", "Phonetics", "#f @ . ' n E . t I k s#"},
    {"a word with two readings: the noun after an article", "A record.", "#@-*' r E . k @` d#"},
    {"a word with two readings: the verb alone", "record", "#r @ . ' k O r d#"},
    {"every letter", "The quick brown fox jumps over the lazy dog.",
     "#D @-*' k w I k-*' b r a&U n-*' f A k s-*' d&Z ^ m p s-*' o&U . v @`-*D @-*' l e&I . z i-*' d O g#"},
    // Homographs: the part of speech from the neighbours chooses the reading.
    {"a verb after a pronoun", "They live here.", "#' D e&I-*' l I v-*' h I r#"},
    {"an adjective after an article", "a live show.", "#@-*' l a&I v-*' S o&U#"},
    {"a verb at the start", "Wind the clock.", "#' w a&I n d-*D @-*' k l A k#"},
    {"a noun after an article", "the wind", "#D @-*' w I n d#"},
    // The statistical tagger's tree makes "wind" a noun after a word of no
    // part of speech, where the rule grammar made it the verb.
    {"a noun after an adjective, from the tagging tree", "A cold wind.", "#@-*' k o&U l d-*' w I n d#"},
    // Unknown and invented words reach the tree.
    {"invented words", "Zorpity glimbered.", "#z'Orp@ti-*gl'Imb@`d#"},
    {"invented words with clusters", "Snarfled blorps.", "#sn'Arf@ld-*bl'Orps#"},
    {"invented words among known ones", "Brillig and slithy toves.", "#br'IlIg-*' a n d-*sl'ITi-*t'o&Uvz#"},
    // A word the PandP rules accent gets a stress mark from the database's
    // closing check when its transcription has none.
    {"no vowel letter", "Qwghlm", "#'kwglm#"},
    // Words only partly known, or with letters beyond ASCII: every run of
    // letters the dictionary does not cover reaches the tree (its letters
    // with diacritics folded to their base letters), a digit is read as its
    // word (a word of its own: the punctuation grammar puts a blank between
    // a letter and a digit), and no letter reaches the voice as orthography.
    {"an invented word hyphenated to a known one", "A well-zorped dog.", "#@-*' w E l-z'Orpt-*' d O g#"},
    {"an invented word and a digit", "Zorp2 ran.", "#z'Orp-*' t u-*' r a n#"},
    {"a plural possessive through the tree", "The dogs' bones.", "#D @-*d'Ogz-*' b o&U n z#"},
    {"letters with diacritics", "A café and a naïve man.", "#@-*k'e&If-*' a n d-*@-*n'e&I'iv-*' m a n#"},
    {"letters beyond Latin-1, a typographic apostrophe", "Łukasz’s Straße.", "#'l@k@Sz-*str'As#"},
    // Capitals.
    {"words in capitals", "PARIS is BIG.", "#' p E . r I s-*' I z-*' b I g#"},
    {"a capitalised word", "Hello World", "#h @ . ' l o&U-*' w @` l d#"},
    {"the pronoun I", "I think so.", "#' a&I-*' T I N k-*' s o&U#"},
    {"the article A", "A dog.", "#@-*' d O g#"},
    // Apostrophes.
    {"a contraction", "Don't go.", "#' d o&U n t-*' g o&U#"},
    {"another contraction", "We can't stop.", "#' w i-*' k a n t-*' s t A p#"},
    {"a possessive through the tree", "It's John's book.", "#' I t s-*d&Z'Anz-*' b U k#"},
    {"a plural possessive", "The children's toys.", "#D @-*t&S'Ildr@nz-*' t O&I z#"},
    // Hyphenated words.
    {"a hyphenated adjective", "A well-known author.", "#@-*' w E l-' n o&U n-*' O . T @`#"},
    {"a hyphenated number", "Twenty-one days.", "#' t w E n . t i-' w ^ n-*' d e&I z#"},
    // Acronyms.
    {"an acronym spelled, one read as a word", "The FBI and NASA.",
     "#D i-*' E f-*' b i-*' a&I-*' a n d-*' n a . s @#"},  // "the" before a vowel: the grammar "global"
    // Abbreviations and sentences.
    {"an abbreviation that ends no sentence", "Dr. Smith left.", "#' d A k . t @`-*' s m I T-*' l E f t#"},
    {"two abbreviations", "Ask Mr. Brown, e.g. today.",
     "#' a s k-*' m I . s t @`-*' b r a&U n%#[200]' i.' d&Z i-*t @ . ' d e&I#"},
    {"two sentences", "One. Two.", "#' w ^ n#|#' t u#"},
    {"a question and an exclamation", "Is it? Yes!", "#' I z-*' I t#|#' j E s#"},
    {"three sentences", "The cat sat. The dog ran! Did it?",
     "#D @-*' k a t-*' s a t#|#D @-*' d O g-*' r a n#|#' d I d-*' I t#"},
    {"quotation marks", "He said \"no\" and left.", "#' h i-*' s E d-*' n o&U-*' a n d-*' l E f t#"},
    // Escape sequences.
    {"phonemes set for a word", "Say \x1b\\toi=wzp:hello\\h@'lo&U\x1b\\toi=orth\\ again.",
     "#' s e&I-*h@'lo&U-*@ . ' g E n#"},
    {"phonemes with a syllable mark", "Read \x1b\\toi=wzp:tomato\\t@'mA.to&U\x1b\\toi=orth\\ twice.",
     "#' r E d-*t@'mA.to&U-*' t w a&I s#"},
    {"a bookmark", "\x1b\\mrk=start\\Good morning.", "#' g U d-*' m O r . n I N#"},
    {"a pause between sentences", "Wait.\x1b\\pause=200\\ Go on.", "#' w e&I t#[200]|#' g o&U-*' A n#"},
    {"a pause inside a sentence", "The cat sat \x1b\\pause=300\\on the mat.",
     "#D @-*' k a t-*' s a t%#[300]' A n-*D @-*' m a t#"},
    // The PandP rules: a comma after a word is a strong boundary, its pause
    // the "normal" domain's 200 ms.
    {"a comma inside a sentence", "Yes, we can.", "#' j E s%#[200]' w i-*' k a n#"},
    {"two commas", "One, two, three.", "#' w ^ n%#[200]' t u%#[200]' T r i#"},
    // Text rewriting before the parsers ("rettt/enu/address").
    {"St. in an address region, and outside it", "\x1b\\tn=address\\Main St.\x1b\\tn=normal\\ near St. Paul.",
     "#' m e&I n-*' s t r i t-*' n I r-*' s e&I n t-*' p O l#"},
};

// The phrasing component phrases by the demo's PandP rules: the strong
// boundary at the comma holds the rule file's pause, the weak ones before
// "on" and "and" none; the lexicon's unstressed "the" stays unaccented.
TEST_F(FrontEnd, PandPStrongBoundaryPausesWeakDoesNot) {
  const std::string s = Wzp(Phonemes("The cat sat on the mat, and the dog ran home."));
  EXPECT_EQ(s, "#D@-*'kat-*'sat-*'An-*D@-*'mat%#[200]'and-*D@-*'dOg-*'ran-*'ho&Um#");
}

// The demo's single-pass boundary model, installed beside the rules,
// decides the boundaries between chunks instead of the rule weights: the
// comma strong (the rule file's pause), the rest none. With boundaries from
// a model the PandP method sets no prominence of its own (that is left to a
// prominence component, which demophon does not run), so the words keep
// PRM 0 and lose their stress marks.
class FrontEndPandPModel : public FrontEnd {
 protected:
  void SetUp() override {
    install.Files().Add("igtree/bnd/enu/demo/igtree1p",
                        ReadFile(std::string(KX_DEMO_DIR) + "/../demo_sources/igtree1p.dat"));
    FrontEnd::SetUp();
  }
};

TEST_F(FrontEndPandPModel, TheModelDecidesTheBoundaries) {
  EXPECT_EQ(Wzp(Phonemes("The cat sat, on the mat and the dog ran home.")),
            "#D@-*kat-*sat%#[200]An-*D@-*mat-*and-*D@-*dOg-*ran-*ho&Um#");
}

TEST_F(FrontEnd, GoldenTable) {
  for (const Row &r : kRows) EXPECT_EQ(Wzp(Phonemes(r.input)), Expected(r.phonemes)) << r.what;
}

}  // namespace

namespace {

// The phoneme voice as "demophdt" with both decision-tree prunings off.
std::string UnprunedHeader() {
  std::string text = ReadFile(std::string(KX_DEMO_DIR) + "/voice/hdr_files/demophon.hdr");
  const std::string params = "<PARAMETERS>";
  const size_t p = text.find(params);
  if (p == std::string::npos) return "";
  text.insert(p + params.size(),
              "\n    <decisiontreescorepruning>0</decisiontreescorepruning>"
              "\n    <decisiontreehistogrampruning>0</decisiontreehistogrampruning>");
  for (size_t at = 0; (at = text.find("demophon", at)) != std::string::npos; at += 8) text.replace(at, 8, "demophdt");
  return text;
}

}  // namespace

// A client that switches the tree's pruning off cannot make one word cost
// unbounded memory or time: a 200-letter invented word is searched within
// the hypothesis bound, and still gets a pronunciation.
TEST(FrontEndBounds, AnUnprunedTreeSearchOfA200LetterWordStaysBounded) {
  const std::string header = UnprunedHeader();
  ASSERT_FALSE(header.empty());
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, header);
  ASSERT_TRUE(e.Loaded());
  e.Install().Files().Add("phonmap/enu/demophdt",
                          ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/phonmap_enu_demophon.dat"));
  ASSERT_EQ(e.Open("demophdt", 22), 0u) << e.Diagnostics();
  std::string word;
  const char *const syllables[] = {"zor", "quib", "flan", "tre", "mok", "sy", "plar", "dun"};
  for (unsigned i = 0; word.size() < 200; i = (i * 5 + 3) % 8) word += syllables[i];
  word.resize(200);
  e.Heap().ResetPeak();
  const size_t before = e.Heap().PeakBytes();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(e.Speak(word + "."), 0u) << e.Diagnostics();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, kxtest::TimeBound(1.0));
  EXPECT_LT(e.Heap().PeakBytes() - before, 20u << 20);
  EXPECT_GT(e.samples.size(), 50u) << "a pronunciation of the word";
}
