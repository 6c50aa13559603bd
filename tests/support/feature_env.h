// Surroundings of the sentence feature extractor and of the back-end
// components after it, for tests and benchmarks: the voice surroundings
// (VoiceEnv), a linguistic database and a stream set on the same resource
// record, registered as "LINGDB" and "SYNTHSTREAM"; sentences described
// word by word and written into the database; readers of the feature and
// marker streams.
#ifndef KX_TESTS_FEATURE_ENV_H
#define KX_TESTS_FEATURE_ENV_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/unitselection/featvector.h"
#include "frontend/lingdb/database/lingdb.h"
#include "kx_tts.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_heap.h"
#include "voice_env.h"

namespace kxtest {

// A marker of a test sentence; `text` is the argument of string types.
struct LdMarker {
  TAMR_U32 type = 0;
  TAMR_U32 curPos = 0;
  uint64_t number = 0;
  std::string text;
  TAMR_U32 refPos = 0;
  TAMR_U32 curLen = 0;
};
inline LdMarker PauseMarker(TAMR_U32 pos, uint64_t ms) { return LdMarker{MARKER_INSERT_PAUSE, pos, ms, "", pos}; }
inline LdMarker AudioMarker(TAMR_U32 pos, const std::string &uri) { return LdMarker{MARKER_INSERT_AUDIO, pos, 0, uri, pos}; }
inline LdMarker NumberMarker(TAMR_U32 type, TAMR_U32 pos, uint64_t n = 0) { return LdMarker{type, pos, n, "", pos}; }
inline LdMarker TextMarker(TAMR_U32 type, TAMR_U32 pos, const std::string &t) { return LdMarker{type, pos, 0, t, pos}; }

// A word record; fields left empty are not written.
struct LdWord {
  TAMR_U32 type = WORD_DCT;
  std::optional<std::string> phon;
  std::optional<TAMR_U16> from, to, silence, priority;
  std::optional<std::string> prm, nlu, tntag, sptchk, pos, siltype;
  std::optional<std::vector<TAMR_U32>> sgt;
  // The segment layer: SYMBOL and EXCLUDE of its tokens, in order.
  std::vector<std::pair<std::string, TAMR_U16>> segments;
};
inline LdWord Word(const std::string &phon, TAMR_U16 from = 0, TAMR_U32 type = WORD_DCT) {
  LdWord w;
  w.type = type;
  w.phon = phon;
  w.from = from;
  return w;
}
inline LdWord Phrase(TAMR_U16 level, const std::string &tag = "") {
  LdWord w;
  w.type = WORD_PHRASE;
  w.priority = level;
  if (!tag.empty()) w.tntag = tag;
  return w;
}

struct LdSentence {
  std::optional<std::string> text = std::string("sentence");  // LD_SE_TEXT, written with its NUL
  std::optional<std::string> inputText;
  std::vector<LdMarker> markers;
  std::optional<TAMR_U32> eos;
  std::vector<LdWord> words;
};

// Writes the sentence into the database's (empty) sentence record; the ids
// of the word records go to *ids.
TAMR_ERROR WriteSentence(const iLingDB *ld, KX_HSAFE hDb, const LdSentence &s, std::vector<TAMR_U16> *ids = nullptr);
// A text field of a record as stored up to its NUL; "<unset>" when absent.
std::string ReadTextField(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field);
// The words of the sentence, blank-separated: the type, "@from-to" (or
// "@from", "@-to") for the positions written, then the written fields among
// phon, prm, tntag, nlu, pos ('quoted') and sil, prio (decimal) in braces:
// "15@0-0{tntag='' sil=200 prio=0} 4@0-3{phon='abc' prm='1'}".
std::string WordsText(const iLingDB *ld, KX_HSAFE hDb);

// A marker as a reader of a marker stream saw it.
struct SeenMarker {
  TAMR_U32 type = 0;
  TAMR_U32 curPos = 0;
  uint64_t number = 0;
  std::string text;  // string types
};

class FeatureEnv {
 public:
  // Nothing is opened before Open(), so that a fault sweep can build it.
  explicit FeatureEnv(TestHeap &heap, TAMR_U32 logLevel = 3);
  ~FeatureEnv();
  FeatureEnv(const FeatureEnv &) = delete;
  FeatureEnv &operator=(const FeatureEnv &) = delete;

  // The voice surroundings, the database and the registrations.
  TAMR_ERROR Open();
  // The level the captured log answers, also for the log's own filter.
  void SetLogLevel(TAMR_U32 level);
  // A voice file under "uselect/<name>/full", selected through "voice".
  void UseVoice(const std::string &name, const std::string &bytes);
  // Writes a sentence into a database that holds none (a new one, or one
  // cleared by LD_clear): the sentence record is made first.
  TAMR_ERROR Fill(const LdSentence &s, std::vector<TAMR_U16> *ids = nullptr);

  // One synthesis: a fresh set at pipeline position 1 (where the component
  // under test starts), then readers of the feature and marker streams at
  // position 2. A reader whose type has no writer stays unopened.
  TAMR_ERROR StartSet();
  TAMR_ERROR OpenReaders();
  std::vector<FeatVectorRecord> TakeRecords();
  std::vector<SeenMarker> TakeMarkers();
  // Whether the writer of the feature (0) or marker (1) stream has closed
  // it; 99 without a reader.
  TAMR_U32 Ended(int which);
  void EndSet();

  VoiceEnv env;
  TestLog &log;
  const iLingDB *ld = nullptr;
  KX_HSAFE db{};
  const ISynthStream *ss = nullptr;
  KX_HSAFE set{};
  KX_HSAFE features{}, markers{};

  RsrcRecord *Record() const { return env.Record(); }
  KX_HRESOURCE Handle() const { return env.Handle(); }

 private:
  bool registered_ = false;
};

}  // namespace kxtest

#endif
