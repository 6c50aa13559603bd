// Surroundings of the matching and insertion tests: a prompt database built
// with tools/apdb_builder, a linguistic database holding one sentence, and
// the sentence's heap text, marker array (SYNC first) and chunk list.
#ifndef KX_TESTS_PROMPTS_ACTIVEPROMPT_ENV_H
#define KX_TESTS_PROMPTS_ACTIVEPROMPT_ENV_H

#include <string>
#include <vector>

#include "apdb_env.h"
#include "feature_env.h"
#include "frontend/prompts/activeprompt.h"

namespace aptest {

// A token record of the sentence.
struct LdToken {
  TAMR_U32 type = TOKEN_ALPHA;
  TAMR_U16 from = 0, to = 0;
  std::string tntag, norm;
};
inline LdToken Tok(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to, const std::string &tntag = "") {
  LdToken t;
  t.type = type;
  t.from = from;
  t.to = to;
  t.tntag = tntag;
  return t;
}

class Sentence {
 public:
  explicit Sentence(TAMR_U32 logLevel = 5);
  ~Sentence();
  Sentence(const Sentence &) = delete;
  Sentence &operator=(const Sentence &) = delete;

  // Opens the database (voice parameters of VoiceParams()).
  TAMR_ERROR OpenDb(const kxtools::ApdbSpec &spec, const char *contentType = "", const char *name = nullptr);
  // The sentence: text, markers after the SYNC marker (at current position
  // `base`), words and tokens; one active chunk over the whole text.
  void Set(const std::string &text, const std::vector<kxtest::LdMarker> &markers = {},
           const std::vector<kxtest::LdWord> &words = {}, const std::vector<LdToken> &tokens = {},
           TAMR_U32 base = 0);
  ActivePrompt Prompt(TAMR_U32 group, TAMR_U32 index);

  TAMR_ERROR Consult();
  TAMR_ERROR ConsultOriOrth();

  std::string Text() const { return text ? text : ""; }
  // "type@pos+len" per marker after SYNC, with ":arg" for string markers.
  std::string Markers() const;
  // "a[begin,len)" or "i[begin,len)" per chunk.
  std::string Chunks() const;
  std::string Words() const { return kxtest::WordsText(ld, hDb); }
  std::string Tokens() const;
  std::string Field(TAMR_U16 word, uint8_t field) const { return kxtest::ReadTextField(ld, hDb, word, field); }
  // The id of the n-th word (from 0); 0 when there is none.
  TAMR_U16 WordId(int n) const;
  std::vector<TAMR_U32> Units(TAMR_U16 word) const;
  size_t Traces(TAMR_U32 id, const std::string &value = "") const;

  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  Env env;
  const iLingDB *ld = nullptr;
  KX_HSAFE hDb{};
  ApLingDb lingdb{};
  activeprompt_db *db = nullptr;
  char *text = nullptr;
  MarkerT *markers = nullptr;
  TAMR_U16 count = 0;
  CILE *chunks = nullptr;

 private:
  void FreeSentence();
  std::vector<std::string> markerTexts_;
  std::string bytes_;
};

}  // namespace aptest

#endif
