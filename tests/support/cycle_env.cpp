// The sentence-cycle test environment.
#include "cycle_env.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>

#include "frontend/lingdb/sentencecycle/fe_deinitlingdb.h"
#include "frontend/lingdb/sentencecycle/fe_initlingdb.h"
#include "platform/objc.h"
#include "tools/clmp_builder.h"

namespace kxtest {

// Sets up the services and component chain of the sentence cycle, drives them and renders the
// results as short strings that tests can compare. Open has to succeed before components are added
// and a synthesis is started. From there a test either feeds text and markers by hand through
// Start, Feed and EndInput, or lets the parsers supply them through StartChain and RunChain. The
// database readers look at record 1 as the sentence, and the output readers use the stream order
// given at the start. A small word component stands between filler and writer where a test needs
// word records.
std::string CycleMarkersText(const MarkerT *markers, size_t count) {
  std::ostringstream s;
  for (size_t i = 0; i < count; ++i) {
    const MarkerT &m = markers[i];
    if (i != 0) s << " ";
    s << m.type << ">" << m.curPos;
    if (m.curLen != 0) s << ":" << m.curLen;
    if (tts_kx_marker_HasStringArg(m.type)) {
      if (m.arg.str != nullptr) s << "='" << m.arg.str << "'";
    } else if (m.arg.number != 0) {
      // A zero number is left out, so a pause of 0 ms reads the same as a marker without an
      // argument.
      s << "=" << m.arg.number;
    }
  }
  return s.str();
}

std::string CycleClm() {
  kxtools::ClmpSettings settings("ENU");
  settings.Map("GED", "a", "A").Map("GED", "b", "b").Map("GED", "t", "t").Map("GED", "s", "s");
  settings.Inventory("GED", {"a", "b", "t", "s", "#"});
  settings.Inventory("ENU", {"A", "b", "t", "s", "#"});
  return kxtools::ClmpForm().Settings("enu", settings.Build()).Build();
}

CycleEnv::CycleEnv(TestHeap &heap, TAMR_U32 logLevel) : pp(heap, logLevel), log(pp.log), heap_(heap) {}

// Teardown runs against the order of use: components first, then the services they work with. Both
// unregistering steps need the broker in the record that pp holds, so pp closes last.
CycleEnv::~CycleEnv() {
  pp.CloseComponents();
  dct.Close();
  RsrcRecord *rec = Record();
  // Open may have failed before the registration, and unregistering then would report a second,
  // misleading test failure.
  if (depesRegistered_ && rec != nullptr) {
    EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, "FE_DEPES"), 0u);
  }
  pp.Close();
}

TAMR_ERROR CycleEnv::Open(const std::string &fecfg, const std::string &clm) {
  // Results are cut at the separator, and "fecfg" lists are '|'-separated.
  AddDctLkpFiles(pp.files, "[lid]\nenu\tenu\n", "%separator \\x12\n" + fecfg);
  if (!clm.empty()) pp.files.Add("clm", clm);
  // Each step runs only if those before it succeeded. After a failure nothing is undone here; the
  // destructor releases what was reached.
  TAMR_ERROR e = pp.Open();
  if (e == 0) e = dct.Open(Handle());
  if (e == 0) {
    KxObjcObject o = depes.Object();
    e = tts_kx_objc_RegisterObject(Record()->pObjc, "FE_DEPES", &o);
    depesRegistered_ = e == 0;
  }
  // The database exists only once dct is open, so it cannot be handed over earlier.
  if (e == 0) pp.SetDatabase(Db());
  return e;
}

TAMR_ERROR CycleEnv::AddFiller() { return pp.AddComponent(&tts_kx_fe_initlingdb_GetInterface); }

TAMR_ERROR CycleEnv::AddWriter() { return pp.AddComponent(&tts_kx_fe_deinitlingdb_GetInterface); }

void CycleEnv::AddParserData() {
  pp.files.Add(PpEnv::kPpteName, PpEnv::StandardPpte());
  pp.files.Add(PpEnv::kPpseName, PpEnv::StandardPpse());
  pp.files.Add(PpEnv::kPpwoName, PpEnv::StandardPpwo());
}

TAMR_ERROR CycleEnv::AddParsers() {
  TAMR_ERROR e = pp.AddTextParser();
  if (e == 0) e = pp.AddSentenceParser();
  if (e == 0) e = pp.AddWordParser();
  return e;
}

TAMR_ERROR CycleEnv::StartChain() {
  // The order fixes the output indexes: TakeText reads 0, TakeMarkers 1 and TakePhonemes 2.
  return pp.Start({KX_CONTENT_TYPE_DEPES_TEXT, KX_CONTENT_TYPE_MARKERS, KX_CONTENT_TYPE_TTS_PHONEMES});
}

// filler is the index of the filler in the chain; what stands before it counts as parser. The end
// of output 0 alone counts as completion, and the error at the bottom reports a chain that did not
// finish within limit rounds.
TAMR_ERROR CycleEnv::RunChain(size_t filler, int limit) {
  for (int round = 0; round < limit; ++round) {
    if (pp.OutputEnded(0) == 1) return 0;
    TAMR_U32 r = 0;
    TAMR_ERROR e = pp.Process(filler, &r);
    if (e != 0) return e;
    if (r == KX_RESULTS_NONE_NEED_MORE_INPUT) {
      // The nearest parser that has something to give.
      for (size_t i = filler; i-- > 0;) {
        if ((e = pp.Process(i, &r)) != 0) return e;
        if (r != KX_RESULTS_NONE_NEED_MORE_INPUT) break;
      }
      continue;
    }
    for (size_t i = filler + 1; e == 0 && i < pp.Components(); ++i) e = pp.Process(i, &r);
    if (e != 0) return e;
  }
  return 0x80000000;
}

TAMR_ERROR CycleEnv::Start() {
  // Becomes extra input 0, the index that Feed and EndInput use for the markers.
  pp.AddInput(KX_CONTENT_TYPE_MARKERS);
  return pp.Start({KX_CONTENT_TYPE_DEPES_TEXT, KX_CONTENT_TYPE_MARKERS, KX_CONTENT_TYPE_TTS_PHONEMES});
}

TAMR_ERROR CycleEnv::Feed(const std::string &text, const std::vector<CycleMarker> &markers, bool nul) {
  std::vector<MarkerT> records;
  for (const CycleMarker &c : markers) {
    MarkerT m{};
    m.type = c.type;
    m.refPos = m.curPos = c.pos;
    m.refLen = m.curLen = c.len;
    if (tts_kx_marker_HasStringArg(c.type)) {
      // The marker keeps a bare pointer into this string. A deque does not move its elements on
      // push_back, so pointers from earlier calls stay valid; a vector could move them.
      strings_.push_back(c.text);
      m.arg.str = strings_.back().data();
    } else {
      m.arg.number = c.number;
    }
    records.push_back(m);
  }
  // An empty text gets no zero byte even with nul set, so markers can be fed without adding any
  // text.
  TAMR_ERROR e = pp.Feed(nul && !text.empty() ? text + std::string(1, '\0') : text);
  if (e == 0 && !records.empty())
    e = pp.FeedInput(0, records.data(), (TAMR_U32)(records.size() * sizeof(MarkerT)));
  return e;
}

TAMR_ERROR CycleEnv::EndInput() {
  TAMR_ERROR e = pp.EndInput();
  // The marker stream is ended even when ending the text failed; the text's error is the one
  // returned first.
  const TAMR_ERROR m = pp.EndExtraInput(0);
  return e != 0 ? e : m;
}

namespace {

// A failed enquiry counts as not set, so callers show an absent field instead of an error.
bool IsSet(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, uint8_t field) {
  TAMR_U16 set = 0;
  return ld->LD_enquireField(h, rec, field, &set) == 0 && set != 0;
}

std::string TextField(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, uint8_t field) {
  if (!IsSet(ld, h, rec, field)) return "<unset>";
  void *data = nullptr;
  TAMR_U16 count = 0;
  if (ld->LD_readDirectField(h, rec, field, &data, &count) != 0) return "<read failed>";
  const char *t = static_cast<const char *>(data);
  // The length stops at the first zero byte or at count, whichever comes first, so a field without
  // a terminator is not read past its end.
  return std::string(t, t == nullptr ? 0 : strnlen(t, count));
}

const iLingDB *WordsLd() {
  const void *t = nullptr;
  tts_kx_lingdb_GetInterface(1, &t);
  return static_cast<const iLingDB *>(t);
}

TAMR_ERROR WordsOpen(KX_HSAFE, KX_HRESOURCE, KX_HSAFE *h) {
  // The component has no state; the static only supplies a non-null address for the handle, shared
  // by all instances.
  static int object;
  *h = KX_HSAFE{&object, 1};
  return 0;
}
TAMR_ERROR WordsClose(KX_HSAFE) { return 0; }
TAMR_ERROR WordsStart(KX_HSAFE, KX_HSAFE) { return 0; }
TAMR_ERROR WordsEnd(KX_HSAFE) { return 0; }

// Walks the sentence's tokens and writes a word for each alphabetic one. For "A cat" with tokens
// 0-1 and 2-5 it writes "a" with a pause of 100 and "cat" with a pause of 0. A sentence without
// text gets no words and is no error.
TAMR_ERROR WordsProcess(KX_HSAFE, KX_HSAFE db, TAMR_U32 *result) {
  *result = KX_RESULTS_FULL;
  const iLingDB *ld = WordsLd();
  TAMR_U16 sentence = 0, token = 0, word = 0, n = 0;
  TAMR_ERROR e = ld->LD_findChild(db, LD_SENTENCE_REC, 0, &sentence);
  void *text = nullptr;
  TAMR_U16 set = 0, count = 0;
  if (e == 0) e = ld->LD_enquireField(db, sentence, LD_SE_TEXT, &set);
  if (e != 0 || set == 0) return e;
  if ((e = ld->LD_readDirectField(db, sentence, LD_SE_TEXT, &text, &count)) != 0) return e;
  const std::string t(static_cast<const char *>(text), count);
  e = ld->LD_findChild(db, LD_TOKEN_REC, sentence, &token);
  while (e == 0 && token != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0;
    e = ld->LD_readField(db, token, LD_T_TYPE, 1, &type, &n);
    if (e == 0) e = ld->LD_readField(db, token, LD_T_FROMPOS, 1, &from, &n);
    if (e == 0) e = ld->LD_readField(db, token, LD_T_TOPOS, 1, &to, &n);
    if (e == 0 && type == TOKEN_ALPHA) {
      // The first word hangs under the sentence and each later one follows the word before it,
      // which keeps the words in token order.
      e = word == 0 ? ld->LD_createChild(db, LD_WORD_REC, sentence, &word) : ld->LD_createNext(db, word, &word);
      std::string phon;
      for (TAMR_U16 i = from; i < to && i < t.size(); ++i) phon += (char)std::tolower((unsigned char)t[i]);
      const TAMR_U32 wordType = WORD_DCT;
      if (e == 0) e = ld->LD_writeField(db, word, LD_W_TYPE, 1, &wordType, &n);
      if (e == 0) e = ld->LD_writeField(db, word, LD_W_FROMPOS, 1, &from, &n);
      if (e == 0) e = ld->LD_writeField(db, word, LD_W_TOPOS, 1, &to, &n);
      // The length includes the terminating zero.
      if (e == 0) e = ld->LD_writeField(db, word, LD_W_PHON, (TAMR_U16)(phon.size() + 1), phon.c_str(), &n);
      const TAMR_U16 pause = phon.size() == 1 ? 100 : 0;
      if (e == 0) e = ld->LD_writeField(db, word, LD_W_SILDUR, 1, &pause, &n);
    }
    if (e == 0) e = ld->LD_nextInSent(db, token, &token);
  }
  return e;
}

// The table is filled by position, so the entries must follow the member order of IPipelineModule.
const IPipelineModule kWords = {nullptr, nullptr, nullptr, nullptr, WordsOpen, WordsClose, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, WordsStart, WordsProcess, WordsEnd};


}  // namespace

TAMR_ERROR CycleWords_GetInterface(TAMR_U32, const void **table) {
  *table = &kWords;
  return 0;
}

std::string CycleEnv::TokensText() const {
  const iLingDB *ld = Ld();
  const KX_HSAFE h = Db();
  TAMR_U16 id = 0;
  if (ld->LD_enquireChild(h, LD_TOKEN_REC, 1, &id) != 0) return "<no sentence>";
  std::ostringstream s;
  for (bool first = true; id != 0; first = false) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0, n = 0;
    ld->LD_readField(h, id, LD_T_TYPE, 1, &type, &n);
    ld->LD_readField(h, id, LD_T_FROMPOS, 1, &from, &n);
    ld->LD_readField(h, id, LD_T_TOPOS, 1, &to, &n);
    if (!first) s << " ";
    s << type << "@" << from << "-" << to;
    std::string fields;
    const std::pair<const char *, uint8_t> texts[] = {{"tag", LD_T_TNTAG}, {"norm", LD_T_NORM}, {"lang", LD_T_LANGMAP}};
    for (const auto &t : texts) {
      // Fields that were never written are left out, which keeps them distinct from fields written
      // as empty text.
      if (!IsSet(ld, h, id, t.second)) continue;
      fields += std::string(fields.empty() ? "" : " ") + t.first + "='" + TextField(ld, h, id, t.second) + "'";
    }
    if (!fields.empty()) s << "{" << fields << "}";
    if (ld->LD_nextInSent(h, id, &id) != 0) break;
  }
  return s.str();
}

std::string CycleEnv::Text() const { return TextField(Ld(), Db(), 1, LD_SE_TEXT); }

std::string CycleEnv::MarkersText() const {
  const iLingDB *ld = Ld();
  if (!IsSet(ld, Db(), 1, LD_SE_MARKERS)) return "<unset>";
  void *data = nullptr;
  TAMR_U16 count = 0;
  if (ld->LD_readDirectField(Db(), 1, LD_SE_MARKERS, &data, &count) != 0) return "<read failed>";
  // count is in markers here, not in bytes.
  return CycleMarkersText(static_cast<const MarkerT *>(data), count);
}

int CycleEnv::Eos() const {
  // -1 keeps an absent field apart from a stored 0.
  if (!IsSet(Ld(), Db(), 1, LD_SE_EOS)) return -1;
  TAMR_U32 v = 0;
  TAMR_U16 n = 0;
  Ld()->LD_readField(Db(), 1, LD_SE_EOS, 1, &v, &n);
  return (int)v;
}

std::string CycleEnv::TakeMarkers() {
  const std::string bytes = pp.TakeBytes(1);
  // Copying into a vector gives the records proper alignment, which the byte string does not
  // promise. Bytes short of a whole marker at the end are dropped.
  std::vector<MarkerT> m(bytes.size() / sizeof(MarkerT));
  if (!m.empty()) std::memcpy(m.data(), bytes.data(), m.size() * sizeof(MarkerT));
  return CycleMarkersText(m.data(), m.size());
}

}  // namespace kxtest
