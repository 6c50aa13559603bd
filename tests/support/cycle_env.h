// Surroundings of the front end's sentence cycle for tests, the fuzz target
// and the benchmark: the preprocessing environment's broker, parameters,
// log, stream set and component chain; the real linguistic database and
// dictionary-lookup service registered as "LINGDB" and "FE_DCTLKP" (over
// dictionaries compiled from short sources); the fake rewrite-grammar
// service as "FE_DEPES". The test writes the filler's two inputs (the
// sentence text and the word parser's 32-byte markers) sentence by
// sentence, passes the database to every Process and reads the database
// and the writer's three outputs back.
#ifndef KX_TESTS_CYCLE_ENV_H
#define KX_TESTS_CYCLE_ENV_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "fake_depes.h"
#include "frontend/lingdb/database/lingdb.h"
#include "kx_tts.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace kxtest {

// A marker of the word parser's stream: its output position (reference
// position too), length, and a string or number argument.
struct CycleMarker {
  TAMR_U32 type = 0;
  TAMR_U32 pos = 0;
  std::string text;  // for the string-argument types
  uint64_t number = 0;
  TAMR_U32 len = 0;
};
inline CycleMarker Sync(TAMR_U32 pos, TAMR_U32 len = 0) { return {MARKER_SYNC, pos, "", 0, len}; }
inline CycleMarker Tn(TAMR_U32 pos, const std::string &type) { return {MARKER_SET_TN, pos, type}; }
inline CycleMarker Lang(TAMR_U32 pos, const std::string &lang) { return {MARKER_SET_LANG, pos, lang}; }
inline CycleMarker Phon(TAMR_U32 pos, const std::string &phon) { return {MARKER_SET_PHON, pos, phon}; }
inline CycleMarker Pause(TAMR_U32 pos, uint64_t ms) { return {MARKER_INSERT_PAUSE, pos, "", ms}; }
inline CycleMarker Bookmark(TAMR_U32 pos, const std::string &name) { return {MARKER_INSERT_BOOKMARK, pos, name}; }
inline CycleMarker Word(TAMR_U32 pos, TAMR_U32 len) { return {MARKER_WORD, pos, "", 0, len}; }

// Markers as "type>cur" with ":len" for a length that is not 0, "='text'"
// or "=n" for an argument, joined by blanks: "16384>0:3 21>4='address'".
std::string CycleMarkersText(const MarkerT *markers, size_t count);

// The conversion data of the tests: a "CLMP" form with one chunk for
// "enu" whose settings convert German ("GED") phonemes a, b, t, s, # into
// the native A, b, t, s, # (a "x" is no German phoneme).
std::string CycleClm();

// A word component: one word record (WORD_DCT, the token's span) per
// alphabetic token of the sentence, its transcription the token's text
// lower-cased, a pause of 100 ms after a word of one letter.
TAMR_ERROR CycleWords_GetInterface(TAMR_U32 version, const void **table);

class CycleEnv {
 public:
  // Nothing is opened before Open(), so that a fault sweep can build the
  // environment in its body.
  explicit CycleEnv(TestHeap &heap, TAMR_U32 logLevel = 4);
  ~CycleEnv();
  CycleEnv(const CycleEnv &) = delete;
  CycleEnv &operator=(const CycleEnv &) = delete;

  // Dictionaries whose "fecfg" holds `fecfg` ("key<TAB>value" lines) beside
  // the punctuation, with the separator 0x12, `clm` as the data "clm" (none when empty), then the
  // broker, parameters ("langcode" "enu"), log, "SYNTHSTREAM",
  // "LINGDB", "FE_DCTLKP" and "FE_DEPES".
  TAMR_ERROR Open(const std::string &fecfg = "", const std::string &clm = CycleClm());
  TAMR_ERROR SetParam(const std::string &name, const std::string &value) { return pp.SetParam(name, value); }

  // Components in chain order; the filler and writer by their tables.
  TAMR_ERROR AddFiller();
  TAMR_ERROR AddWriter();
  TAMR_ERROR AddComponent(KxGetInterfaceFn getInterface) { return pp.AddComponent(getInterface); }

  // The text, sentence and word parsers ahead of the filler, over the
  // standard preprocessing data (added before Open).
  void AddParserData();
  TAMR_ERROR AddParsers();
  // One synthesis whose input is the text at position 0 that the parsers
  // read, with readers of the writer's outputs at the end.
  TAMR_ERROR StartChain();
  // Runs the chain as the scheduler does: the filler, the parsers before it
  // whenever it asks for input, and the components after it when it has a
  // sentence; until the writer's outputs end or `limit` rounds pass.
  TAMR_ERROR RunChain(size_t filler, int limit = 1000);

  // One synthesis: writers of the text and marker streams at position 0,
  // the chain, readers of the writer's outputs (depes text 0, markers 1,
  // phonemes 2) at the end.
  TAMR_ERROR Start();
  // The text with a zero byte after it (`nul`), and the markers.
  TAMR_ERROR Feed(const std::string &text, const std::vector<CycleMarker> &markers, bool nul = true);
  // Both inputs end.
  TAMR_ERROR EndInput();
  TAMR_ERROR Process(size_t i, TAMR_U32 *result) { return pp.Process(i, result); }

  // ---- The database ----
  // Tokens as "type@from-to" with "{tag='..' norm='..' lang='..'}" for the
  // fields written, joined by blanks.
  std::string TokensText() const;
  // LD_SE_TEXT up to its zero byte; "<unset>" when absent.
  std::string Text() const;
  // LD_SE_MARKERS; "<unset>" when absent.
  std::string MarkersText() const;
  // LD_SE_EOS as a number, -1 when absent.
  int Eos() const;

  // ---- The writer's outputs ----
  std::string TakeText() { return pp.TakeBytes(0); }
  std::string TakeMarkers();
  std::string TakePhonemes() { return pp.TakeBytes(2); }

  const iLingDB *Ld() const { return dct.LingDb(); }
  KX_HSAFE Db() const { return dct.Db(); }
  RsrcRecord *Record() const { return pp.Record(); }
  KX_HRESOURCE Handle() const { return pp.Handle(); }

  PpEnv pp;
  DctLkpShared dct;
  FakeDepes depes;
  TestLog &log;

 private:
  TestHeap &heap_;
  bool depesRegistered_ = false;
  // Strings the written markers point at, alive until the end.
  std::deque<std::string> strings_;
};

}  // namespace kxtest

#endif
