// The database, stream set and registrations around the feature extractor.
#include "feature_env.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/objc.h"
#include "platform/paramc.h"

namespace kxtest {

namespace {

// The count includes the terminating zero, so an empty string is still written, with count 1.
TAMR_ERROR hlp_Text(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, uint8_t field, const std::string &text) {
  TAMR_U16 n = 0;
  return ld->LD_writeField(h, rec, field, (TAMR_U16)(text.size() + 1), text.c_str(), &n);
}

// T must have the width of the field, because the database gets a bare pointer. The callers
// therefore name it: TAMR_U32 for types, TAMR_U16 for positions and durations.
template <typename T>
TAMR_ERROR hlp_Number(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, uint8_t field, T value) {
  TAMR_U16 n = 0;
  return ld->LD_writeField(h, rec, field, 1, &value, &n);
}

// The two lambdas share `e`: after the first failure the remaining calls do nothing, and that
// error is returned. An optional without a value leaves its field unset, while an empty string is
// written.
TAMR_ERROR hlp_Word(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, const LdWord &w) {
  TAMR_ERROR e = hlp_Number<TAMR_U32>(ld, h, rec, LD_W_TYPE, w.type);
  const auto text = [&](uint8_t field, const std::optional<std::string> &value) {
    if (e == 0 && value) e = hlp_Text(ld, h, rec, field, *value);
  };
  const auto number = [&](uint8_t field, const std::optional<TAMR_U16> &value) {
    if (e == 0 && value) e = hlp_Number<TAMR_U16>(ld, h, rec, field, *value);
  };
  text(LD_W_PHON, w.phon);
  text(LD_W_PRM, w.prm);
  text(LD_W_NLU, w.nlu);
  text(LD_W_TNTAG, w.tntag);
  text(LD_W_SPTCHK, w.sptchk);
  text(LD_W_POS, w.pos);
  text(LD_W_SILTYPE, w.siltype);
  number(LD_W_FROMPOS, w.from);
  number(LD_W_TOPOS, w.to);
  number(LD_W_SILDUR, w.silence);
  number(LD_W_PRIORITY, w.priority);
  if (e == 0 && w.sgt) {
    TAMR_U16 n = 0;
    e = ld->LD_writeField(h, rec, LD_W_SGT, (TAMR_U16)w.sgt->size(), w.sgt->data(), &n);
  }
  // Segments hang below the word in two levels: one layer record, then one token record per
  // segment. Without segments no layer is made.
  if (e == 0 && !w.segments.empty()) {
    TAMR_U16 layer = 0, token = 0;
    e = ld->LD_createChild(h, LD_SI_LAYER_REC, rec, &layer);
    for (size_t i = 0; e == 0 && i < w.segments.size(); ++i) {
      // The first segment is created as the child of the layer, the others behind `token`, which
      // is both the anchor and the result. Three segments give layer, t1, then t2 after t1 and t3
      // after t2.
      e = i == 0 ? ld->LD_createChild(h, LD_SI_TOKEN_REC, layer, &token) : ld->LD_createNext(h, token, &token);
      if (e == 0) e = hlp_Text(ld, h, token, SYMBOL, w.segments[i].first);
      if (e == 0) e = hlp_Number<TAMR_U16>(ld, h, token, EXCLUDE, w.segments[i].second);
    }
  }
  return e;
}

}  // namespace

// Writes into the sentence record that is already there and adds the words behind one another. It
// does not look for existing words, so the database should be reset first, as Fill does.
TAMR_ERROR WriteSentence(const iLingDB *ld, KX_HSAFE h, const LdSentence &s, std::vector<TAMR_U16> *ids) {
  TAMR_U16 sentence = 0;
  TAMR_ERROR e = ld->LD_findChild(h, LD_SENTENCE_REC, 0, &sentence);
  if (e == 0 && s.text) e = hlp_Text(ld, h, sentence, LD_SE_TEXT, *s.text);
  if (e == 0 && s.inputText) e = hlp_Text(ld, h, sentence, LD_SE_INPUTTEXT, *s.inputText);
  if (e == 0 && s.eos) e = hlp_Number<TAMR_U32>(ld, h, sentence, LD_SE_EOS, *s.eos);
  if (e == 0 && !s.markers.empty()) {
    std::vector<MarkerT> markers;
    // `m` must be a reference: the string pointer taken from it below has to stay valid until the
    // whole array is written after the loop.
    for (const LdMarker &m : s.markers) {
      MarkerT r{};
      r.type = m.type;
      r.refPos = m.refPos;
      r.curPos = m.curPos;
      r.curLen = m.curLen;
      // The type decides which member of the argument is filled, string or number; TakeMarkers
      // makes the same choice when reading.
      if (tts_kx_marker_HasStringArg(m.type)) {
        r.arg.str = const_cast<char *>(m.text.c_str());
      } else {
        r.arg.number = m.number;
      }
      markers.push_back(r);
    }
    TAMR_U16 n = 0;
    e = ld->LD_writeField(h, sentence, LD_SE_MARKERS, (TAMR_U16)markers.size(), markers.data(), &n);
  }
  TAMR_U16 rec = 0;
  for (size_t i = 0; e == 0 && i < s.words.size(); ++i) {
    e = i == 0 ? ld->LD_createChild(h, LD_WORD_REC, sentence, &rec) : ld->LD_createNext(h, rec, &rec);
    if (e == 0) e = hlp_Word(ld, h, rec, s.words[i]);
    // Ids are appended and the list is not cleared. A word whose fields failed to write gets no
    // id.
    if (e == 0 && ids != nullptr) ids->push_back(rec);
  }
  return e;
}

// The text "<unset>" marks an absent or unreadable field, so a test can tell it from one set to an
// empty string.
std::string ReadTextField(const iLingDB *ld, KX_HSAFE h, TAMR_U16 rec, uint8_t field) {
  TAMR_U16 set = 0;
  if (ld->LD_enquireField(h, rec, field, &set) != 0 || set == 0) return "<unset>";
  void *p = nullptr;
  TAMR_U16 n = 0;
  if (ld->LD_readDirectField(h, rec, field, &p, &n) != 0) return "<unset>";
  const char *t = static_cast<const char *>(p);
  // strnlen keeps to the field's count even when no terminator is found.
  return std::string(t, strnlen(t, n));
}

// Renders the words on one line for comparison in tests. A word of type 1 from 0 to 5 with phon
// "x" and a silence of 20 gives 1@0-5{phon='x' sil=20}. Absent fields are left out, and the braces
// go when none is set.
std::string WordsText(const iLingDB *ld, KX_HSAFE h) {
  TAMR_U16 id = 0;
  if (ld->LD_enquireChild(h, LD_WORD_REC, 1, &id) != 0) return "<no sentence>";
  std::string out;
  while (id != 0) {
    auto number = [&](uint8_t field) -> std::string {
      TAMR_U16 set = 0, n = 0;
      TAMR_U32 v = 0;
      if (ld->LD_enquireField(h, id, field, &set) != 0 || set == 0) return "";
      // The type is a 32-bit field and can be read straight into `v`. The others hold 16 bits and
      // go through a variable of that width, so the result does not depend on byte order.
      if (field == LD_W_TYPE) {
        ld->LD_readField(h, id, field, 1, &v, &n);
      } else {
        TAMR_U16 s16 = 0;
        ld->LD_readField(h, id, field, 1, &s16, &n);
        v = s16;
      }
      return std::to_string(v);
    };
    if (!out.empty()) out += ' ';
    out += number(LD_W_TYPE);
    const std::string from = number(LD_W_FROMPOS), to = number(LD_W_TOPOS);
    // Either end may be missing: with only a start the text is @0, with only an end @-5.
    if (!from.empty() || !to.empty()) out += "@" + from + (to.empty() ? "" : "-" + to);
    std::string fields;
    auto add = [&](const std::string &item) { fields += (fields.empty() ? "" : " ") + item; };
    const std::pair<const char *, uint8_t> texts[] = {
        {"phon", LD_W_PHON}, {"prm", LD_W_PRM}, {"tntag", LD_W_TNTAG}, {"nlu", LD_W_NLU}, {"pos", LD_W_POS}};
    for (const auto &t : texts) {
      const std::string v = ReadTextField(ld, h, id, t.second);
      if (v != "<unset>") add(std::string(t.first) + "='" + v + "'");
    }
    const std::pair<const char *, uint8_t> numbers[] = {{"sil", LD_W_SILDUR}, {"prio", LD_W_PRIORITY}};
    for (const auto &n : numbers) {
      const std::string v = number(n.second);
      if (!v.empty()) add(std::string(n.first) + "=" + v);
    }
    if (!fields.empty()) out += "{" + fields + "}";
    if (ld->LD_nextInSent(h, id, &id) != 0) break;
  }
  return out;
}

FeatureEnv::FeatureEnv(TestHeap &heap, TAMR_U32 logLevel) : env(heap, logLevel), log(env.log) {}

// The streams and their set go first, then the registered names, and the database last, so that no
// name in the registry leads to a closed object.
FeatureEnv::~FeatureEnv() {
  EndSet();
  RsrcRecord *rec = Record();
  if (registered_ && rec != nullptr) {
    EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, "LINGDB"), 0u);
    EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, "SYNTHSTREAM"), 0u);
  }
  if (db.pHandleData != nullptr) {
    EXPECT_EQ(ld->LD_objClose(db), 0u);
  }
}

// Opens the environment, fetches both tables, opens the database and then publishes the two by
// name for the component under test.
TAMR_ERROR FeatureEnv::Open() {
  TAMR_ERROR e = env.Open();
  const void *table = nullptr;
  if (e == 0) e = tts_kx_lingdb_GetInterface(1, &table);
  if (e != 0) return e;
  ld = static_cast<const iLingDB *>(table);
  if ((e = tts_kx_synthstream_GetInterface(1, &ss)) != 0) return e;
  if ((e = ld->LD_objOpen(KX_HSAFE{}, Handle(), &db)) != 0) {
    // Cleared after a failure so that the destructor does not close a database that was never
    // opened.
    db = KX_HSAFE{};
    return e;
  }
  const KxObjcObject ldObject{KX_OBJC_KIND_INTERFACE, ld, db, 0};
  // Registered with an empty handle: just the table is shared, and the stream set itself is opened
  // later by StartSet.
  const KxObjcObject ssObject{KX_OBJC_KIND_INTERFACE, ss, KX_HSAFE{}, 0};
  e = tts_kx_objc_RegisterObject(Record()->pObjc, "LINGDB", &ldObject);
  if (e == 0) e = tts_kx_objc_RegisterObject(Record()->pObjc, "SYNTHSTREAM", &ssObject);
  registered_ = e == 0;
  return e;
}

// Needs an opened environment, since the record is used without a check.
void FeatureEnv::SetLogLevel(TAMR_U32 level) {
  log.SetLevel(level);
  // The log keeps the highest level its subscribers had when they came.
  KxLog *l = Record()->pLog;
  EXPECT_EQ(tts_kx_log_SubscriberRemove(l, log.Object(), TestLog::Subscriber()), 0u);
  EXPECT_EQ(tts_kx_log_SubscriberAdd(l, log.Object(), TestLog::Subscriber()), 0u);
}

// The file name and the parameter have to agree: "anna" adds "uselect/anna/full" and sets "voice"
// to anna.
void FeatureEnv::UseVoice(const std::string &name, const std::string &bytes) {
  env.AddVoice("uselect/" + name + "/full", bytes);
  EXPECT_EQ(env.SetParam("voice", name), 0u);
}

// Resets the database first, so each call replaces the earlier sentence. `ids` is handed on as it
// is and keeps entries from earlier calls.
TAMR_ERROR FeatureEnv::Fill(const LdSentence &s, std::vector<TAMR_U16> *ids) {
  const TAMR_ERROR e = ld->LD_reset(db);
  return e != 0 ? e : WriteSentence(ld, db, s, ids);
}

// Ends an earlier set first, as its handles would otherwise be overwritten and left open. The set
// starts at position 1; OpenReaders moves it on to 2, so the component's streams should be written
// in between.
TAMR_ERROR FeatureEnv::StartSet() {
  EndSet();
  TAMR_ERROR e = ss->ObjOpen(KX_HSAFE{}, Handle(), &set);
  if (e != 0) {
    set = KX_HSAFE{};
    return e;
  }
  return ss->SetPipelinePos(set, 1);
}

TAMR_ERROR FeatureEnv::OpenReaders() {
  TAMR_ERROR e = ss->SetPipelinePos(set, 2);
  if (e != 0) return e;
  // A stream that can't be opened is no error here. Its handle stays empty, and then the Take
  // method returns nothing and Ended gives 99.
  if (ss->StreamOpen(set, 1, KX_CONTENT_TYPE_FEAT_VECTOR, nullptr, KX_SYNTHSTREAM_READ, &features) != 0)
    features = KX_HSAFE{};
  if (ss->StreamOpen(set, 1, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &markers) != 0) markers = KX_HSAFE{};
  return 0;
}

// Takes all bytes waiting in the feature stream and consumes them, so a second call returns just
// what was written since.
std::vector<FeatVectorRecord> FeatureEnv::TakeRecords() {
  std::vector<FeatVectorRecord> out;
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (features.pHandleData == nullptr || ss->ReadDirectStart(features, &p, &n) != 0) return out;
  EXPECT_EQ(n % FV_RECORD_SIZE, 0u) << "the feature stream holds whole records";
  // The condition admits whole records only; a partial one at the end fails the check above and is
  // not copied.
  for (TAMR_U32 i = 0; i + FV_RECORD_SIZE <= n; i += FV_RECORD_SIZE) {
    FeatVectorRecord r;
    std::memcpy(&r, static_cast<const char *>(p) + i, sizeof r);
    out.push_back(r);
  }
  // Comes after the copying, because `p` points into the stream's own data until the read is
  // ended.
  ss->ReadDirectEnd(features, n);
  return out;
}

std::vector<SeenMarker> FeatureEnv::TakeMarkers() {
  std::vector<SeenMarker> out;
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (markers.pHandleData == nullptr || ss->ReadDirectStart(markers, &p, &n) != 0) return out;
  // Rounds down to whole markers. Were a marker 32 bytes, 70 waiting bytes would give 2 markers,
  // and the end of the read would consume 64.
  const TAMR_U32 count = n / (TAMR_U32)sizeof(MarkerT);
  for (TAMR_U32 i = 0; i < count; ++i) {
    MarkerT m;
    std::memcpy(&m, static_cast<const char *>(p) + (size_t)i * sizeof m, sizeof m);
    SeenMarker s;
    s.type = m.type;
    s.curPos = m.curPos;
    if (tts_kx_marker_HasStringArg(m.type)) {
      // A null string is left as empty text, since assigning a null pointer to a std::string is
      // undefined.
      if (m.arg.str != nullptr) s.text = m.arg.str;
    } else {
      s.number = m.arg.number;
    }
    out.push_back(s);
  }
  ss->ReadDirectEnd(markers, count * (TAMR_U32)sizeof(MarkerT));
  return out;
}

// 0 asks for the feature stream, any other number for the marker stream. 99 stands for a missing
// stream or a failed query, apart from the end flag itself.
TAMR_U32 FeatureEnv::Ended(int which) {
  const KX_HSAFE h = which == 0 ? features : markers;
  if (h.pHandleData == nullptr) return 99;
  TAMR_U32 rem = 0, eos = 0;
  if (ss->GetRemaining(h, &rem, &eos) != 0) return 99;
  return eos;
}

// Closes the streams before the set they belong to. Handles are cleared afterwards, so StartSet
// and the destructor can both call it, even when nothing is open.
void FeatureEnv::EndSet() {
  for (KX_HSAFE *h : {&features, &markers}) {
    if (h->pHandleData != nullptr) {
      EXPECT_EQ(ss->StreamClose(*h), 0u);
    }
    *h = KX_HSAFE{};
  }
  if (set.pHandleData != nullptr) {
    EXPECT_EQ(ss->ObjClose(set), 0u);
  }
  set = KX_HSAFE{};
}

}  // namespace kxtest
