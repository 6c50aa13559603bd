// Surroundings of the preprocessing components for tests, the fuzz target
// and the benchmark: a broker over in-memory language data, the parameter
// store, the object registry with the stream interface as "SYNTHSTREAM", a
// captured log, and the stream set of one synthesis with the input writer
// at position 0, the components in a chain after it and readers of their
// outputs at the end.
#ifndef KX_TESTS_PP_ENV_H
#define KX_TESTS_PP_ENV_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "depes_env.h"
#include "frontend/dictionaries/fe_udwl.h"
#include "frontend/lingdb/preprocessing/pp_wordimpl.h"
#include "fake_inet.h"
#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/log.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"

namespace kxtest {

// A marker as a reader of a marker stream saw it, strings copied.
struct PpMarker {
  TAMR_U32 internal = 0;
  TAMR_U32 type = 0;
  TAMR_U32 refPos = 0, refLen = 0, curPos = 0, curLen = 0;
  uint64_t number = 0;     // the argument of a type without a string
  bool hasString = false;  // a string-argument type whose pointer is set
  std::string text;        // that string
  bool owned = false;      // the string is a heap block of exactly its size
  std::string ext;         // the extension, when set
  TAMR_U32 extValue = 0;
};

// "type@ref+len>cur" with "i" for internal markers, ":n" for a current
// length that is not 0, "=n" or "='text'" for arguments, "[ext/value]" for
// extensions; markers joined by blanks.
std::string PpMarkersText(const std::vector<PpMarker> &markers);
// The markers that text describes, extensions ("[text/value]", the text
// up to the last '/') included; a malformed marker fails the test and is
// left out.
std::vector<PpMarker> PpParseMarkers(const std::string &text);
// The short form the text-level components' tests compare: "S<pos>:<len>",
// "W<pos>", "P<pos>'phon'", "T<pos>'tn'", "L<pos>'lang'", "I<pos>=n",
// "M<pos>=n", any other marker as "type@pos"; joined by blanks.
std::string PpMarkersShort(const std::vector<PpMarker> &markers);

// Working blocks of a preprocessing parser's container: a text block
// (element size 1, kept terminated), a block of IntMarkerT and the pool of
// their string arguments (offsets, all ones for none). With a heap the
// extensions are copied from it (the markers own them, as the parsers'
// markers do); without one they are left out.
TAMR_ERROR PpFillBlocks(datac *container, TAMR_U16 textBlock, TAMR_U16 markerBlock, TAMR_U16 poolBlock,
                        const std::string &text, const std::vector<PpMarker> &markers, KxHeap *heap = nullptr);
std::string PpTextBlock(datac *container, TAMR_U16 textBlock);
std::vector<PpMarker> PpMarkerBlock(datac *container, TAMR_U16 markerBlock, TAMR_U16 poolBlock);

// A word-parser implementation whose operations count their calls,
// record what Init received and answer scripted codes. Its table is a C
// table, so one instance is current at a time (the last constructed).
class ScriptedWparserImpl {
 public:
  ScriptedWparserImpl();
  ~ScriptedWparserImpl();
  ScriptedWparserImpl(const ScriptedWparserImpl &) = delete;
  ScriptedWparserImpl &operator=(const ScriptedWparserImpl &) = delete;

  const IWparserImpl *Table() const;
  KX_HSAFE Handle() { return KX_HSAFE{this, 87652}; }
  // The broker string "pp/wparser_test" behind this table, for data whose
  // BRKD chunk names it (PpEnv::AddImplementationRow).
  static constexpr const char *kBrokerString = "pp/wparser_test";
  // The broker rows of that string (for TestInstall::ExtraComponents).
  static const KxBrkInterfaceRow *Rows();

  TAMR_ERROR objOpenResult = 0, initResult = 0, endResult = 0, startResult = 0, endProcessResult = 0;
  int classOpens = 0, opens = 0, closes = 0, inits = 0, ends = 0, starts = 0, stops = 0;
  KX_HRESOURCE lastRsrc{};
  KX_HSAFE lastClass{};
  // What the last Init received.
  WparserDictRecord dict{};
  std::string translitDef, transcoder, extension;
  TAMR_S32 useDomains = -1;

  // Normalize cuts a region's text into the words `segments` lists for it
  // (one word per character for a text not listed), writes each as 0x10
  // word 0x11, appends the words' strings to the argument pool and, with
  // `fillWords`, one word-list entry per word (the byte offset where the
  // word is found in the text); the list's per-character flag becomes
  // `perCharacter`. With `givePos` the part-of-speech list `pos` is
  // handed back (its count first). `growWordsTo` grows the list to that
  // capacity first. It ends with tts_kx_utoin_IncrReplaceCurrentRegion.
  std::map<std::string, std::vector<std::string>> segments;
  bool fillWords = true;
  TAMR_S32 perCharacter = 0;
  bool givePos = false;
  std::vector<TAMR_U16> pos;
  TAMR_U16 growWordsTo = 0;
  // Spell writes "[text]", or "{text}" for letters-and-digits spelling.
  // Latin converts the characters `latin` lists (others have none).
  std::map<std::string, std::string> latin;
  TAMR_ERROR normalizeResult = 0, spellResult = 0, latinResult = 0;
  struct NormalizeCall {
    std::string text;
    TAMR_U32 wordMode;
  };
  std::vector<NormalizeCall> normalizeCalls;
  struct SpellCall {
    std::string text;
    TAMR_U32 alphanumeric;
  };
  std::vector<SpellCall> spellCalls;
  std::vector<std::string> latinCalls;
  // The heap of Latin's results and of the grown word list (the
  // normaliser's resource heap).
  KxHeap *heap = nullptr;
  std::vector<TAMR_U16> posStore;

  static ScriptedWparserImpl *current;
};

// User dictionaries answering from a table: a word gives a content type
// (4 orthographic, 1 phonetic), a result and a language (empty for none).
// Every lookup is recorded with its variants flag.
class ScriptedUdwl {
 public:
  ScriptedUdwl();
  ~ScriptedUdwl();
  ScriptedUdwl(const ScriptedUdwl &) = delete;
  ScriptedUdwl &operator=(const ScriptedUdwl &) = delete;

  void Add(const std::string &word, TAMR_U32 contentType, const std::string &result, const std::string &language = "") {
    entries_.push_back({word, contentType, result, language});
  }
  const IFeUdwl *Table() const;
  KX_HSAFE Handle() { return KX_HSAFE{this, KX_UDWL_CHECK}; }

  TAMR_S32 available = 1;
  TAMR_ERROR availableResult = 0, matchResult = 0;
  struct Call {
    std::string word;
    TAMR_U32 variants;
    TAMR_U16 room;
  };
  std::vector<Call> calls;

 private:
  struct Entry {
    std::string word;
    TAMR_U32 contentType;
    std::string result, language;
  };
  static TAMR_ERROR Available(KX_HSAFE h, TAMR_S32 *available);
  static TAMR_ERROR Match(KX_HSAFE h, TAMR_U32 variants, const char *word, TAMR_U32 *type, char *returned,
                          TAMR_U16 *length, const char **language, const char **uri);
  std::vector<Entry> entries_;
};

class PpEnv {
 private:
  TestDataStreams ownFiles_;

 public:
  // Nothing is opened before Open(), so that a fault sweep can build the
  // environment inside its body. With `files` the broker reads those.
  explicit PpEnv(TestHeap &heap, TAMR_U32 logLevel = 4, TestDataStreams *files = nullptr);
  ~PpEnv();
  PpEnv(const PpEnv &) = delete;
  PpEnv &operator=(const PpEnv &) = delete;

  // The standard escape definitions (EscdBuilder::Standard) as a "PPTE"
  // form, and the data name the English text parser reads.
  static std::string StandardPpte();
  static constexpr const char *kPpteName = "pp/text/parser/enu";
  // The standard end-of-sentence definitions (EosdBuilder::Standard) as a
  // "PPSE" form, and the data name the English sentence parser reads.
  static std::string StandardPpse();
  static constexpr const char *kPpseName = "pp/sent/parser/enu";
  // A "PPWO" form whose BRKD chunk gives type 0 and no implementation, and
  // the data name the English word parser reads.
  static std::string StandardPpwo();
  static constexpr const char *kPpwoName = "pp/word/parser/enu";

  // Broker, parameters ("langcode" "enu"), registry with "SYNTHSTREAM", log.
  TAMR_ERROR Open();
  // The same with `ppte`, `ppse` and `ppwo` (the standard forms when empty)
  // as the English text, sentence and word parser data.
  TAMR_ERROR OpenWithData(const std::string &ppte = "", const std::string &ppse = "", const std::string &ppwo = "");
  // Registers `dictionary` as the shared object "FE_DCTLKP" (after Open,
  // before the components that look for it open).
  TAMR_ERROR RegisterDictionary();
  // Registers `inet` as the shared object "INET" (after Open, before the
  // components that look for it open); it must outlive the environment.
  TAMR_ERROR RegisterInet(FakeInet &inet);
  // Rows the broker looks up before the built-in table (after Open); they
  // must outlive the environment. With none given, the row of
  // ScriptedWparserImpl::kBrokerString.
  TAMR_ERROR AddImplementationRows(const KxBrkInterfaceRow *rows = nullptr);
  TAMR_ERROR SetParam(const std::string &name, const std::string &value);
  TAMR_ERROR RemoveParam(const std::string &name);
  // The value, or "<missing>".
  std::string Param(const std::string &name);

  // Appends a component to the chain and opens its object (with `hClass`,
  // which the caller opened and closes after CloseComponents).
  TAMR_ERROR AddComponent(KxGetInterfaceFn getInterface, KX_HSAFE hClass = KX_HSAFE{});
  // The text parser ("pp/text_parser"), the sentence parser
  // ("pp/sent_parser") and the word parser ("pp/word_parser") as the next
  // component.
  TAMR_ERROR AddTextParser();
  TAMR_ERROR AddSentenceParser();
  TAMR_ERROR AddWordParser();
  const IPipelineModule *Table(size_t i) const { return chain_[i].table; }
  KX_HSAFE Object(size_t i) const { return chain_[i].object; }
  size_t Components() const { return chain_.size(); }

  // One synthesis: the set, the input writer (`inputType`) at 0, every
  // component's ProcessStart at its position, then readers of `outputs` at
  // the end. The first ProcessStart failure is returned (the result of each
  // is in StartResult). A reader whose type has no writer stays unopened.
  TAMR_ERROR Start(const std::vector<std::string> &outputs = {"text/plain;charset=utf-8",
                                                              KX_CONTENT_TYPE_INT_MARKERS},
                   const char *inputType = "text/plain;charset=utf-8");
  // A further writer of `type` that Start opens at position 0 beside the
  // input writer (number k from 0 in the order given), for a component
  // that reads more than one stream.
  void AddInput(const std::string &type) { extraInputs_.push_back({type, {}}); }
  TAMR_ERROR FeedInput(size_t k, const void *data, TAMR_U32 size);
  TAMR_ERROR EndExtraInput(size_t k);
  // A writer of `type` that Start opens at `position` before the component
  // there starts, so that the component cannot open that output.
  void OccupyOutput(TAMR_U16 position, const std::string &type) { occupied_.push_back({position, type, {}}); }
  TAMR_ERROR StartResult(size_t i) const { return chain_[i].startResult; }
  TAMR_ERROR Feed(const std::string &bytes);
  TAMR_ERROR EndInput();
  // Process of component i with the database handle of SetDatabase (none
  // unless set); `result` gets 99 first.
  TAMR_ERROR Process(size_t i, TAMR_U32 *result);
  void SetDatabase(KX_HSAFE db) { db_ = db; }
  // Calls component i until it reports full, fails or `limit` calls pass;
  // returns the last code and counts the calls.
  TAMR_ERROR RunToEnd(size_t i, TAMR_U32 *calls = nullptr, TAMR_U32 limit = 100000);
  // The chain's components as the pipeline scheduler calls them: after a
  // call that does not ask for input the next one; after the last one, or
  // after a request for input, the nearest earlier one that reported
  // partial (else the first). `onCall` (component, its code and result)
  // follows every call and returns false to stop. False when `limit` calls
  // passed first.
  bool Schedule(const std::function<bool(size_t, TAMR_ERROR, TAMR_U32)> &onCall, long limit = 100000);

  // Reads and consumes everything the reader of output `k` holds.
  std::string TakeBytes(size_t k);
  std::vector<PpMarker> TakeMarkers(size_t k);
  // The same for a stream of 32-byte MarkerT records (the word parser's
  // output).
  std::vector<PpMarker> TakeMarkerTs(size_t k);
  // Whether the writer of output `k` has closed its stream (99: no reader).
  TAMR_U32 OutputEnded(size_t k);
  KX_HSAFE Reader(size_t k) const { return readers_[k]; }
  KX_HSAFE Input() const { return input_; }
  KX_HSAFE Set() const { return set_; }

  // ProcessEnd of every started component, readers, input, set; the first
  // failure is returned.
  TAMR_ERROR EndSynthesis();
  // Then ObjClose of every component.
  TAMR_ERROR CloseComponents();
  // Then the registry, the parameters and the log.
  TAMR_ERROR Close();

  TestDataStreams &files;
  TestLog log;
  // Answers the lookups of "FE_DCTLKP" once registered.
  FakeDictionary dictionary;
  TestHeap &Heap() { return heap_; }
  KX_HRESOURCE Handle() const { return broker_ ? broker_->Handle() : KX_HRESOURCE{}; }
  RsrcRecord *Record() const { return broker_ ? broker_->Record() : nullptr; }
  const ISynthStream *Ss() const { return ss_; }

 private:
  template <typename Rec>
  PpMarker Common(const Rec &m) const;
  template <typename Rec>
  std::vector<Rec> TakeRecords(size_t k);
  struct Link {
    const IPipelineModule *table = nullptr;
    KX_HSAFE object{};
    TAMR_ERROR startResult = 0;
    bool started = false;
  };
  TestHeap &heap_;
  std::unique_ptr<TestBroker> broker_;
  KxLogClass *logClass_ = nullptr;
  const ISynthStream *ss_ = nullptr;
  bool registered_ = false;
  bool dictionaryRegistered_ = false;
  bool inetRegistered_ = false;
  struct Occupied {
    TAMR_U16 position;
    std::string type;
    KX_HSAFE writer;
  };
  std::vector<Link> chain_;
  std::vector<Occupied> occupied_;
  struct Extra {
    std::string type;
    KX_HSAFE writer;
  };
  std::vector<Extra> extraInputs_;
  KX_HSAFE set_{}, input_{};
  KX_HSAFE db_{};
  std::vector<KX_HSAFE> readers_;
};

}  // namespace kxtest

#endif
