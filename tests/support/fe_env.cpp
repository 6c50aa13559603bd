// The front-end components' test surroundings: shared services by name,
// the sentence record and its tokens, word records read back.
#include "fe_env.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frontend/pronunciation/crosslanguage/clm.h"
#include "frontend/pronunciation/notation/phonmap.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "tools/phmp_builder.h"

namespace kxtest {

// ---- environment ----

FrontEndEnv::FrontEndEnv(TestHeap &heap, TAMR_U32 logLevel, TestDataStreams *external)
    : files(external != nullptr ? *external : ownFiles_), log(logLevel), heap_(heap) {}

FrontEndEnv::Params FrontEndEnv::DefaultParams() { return {{"langcode", "enu"}, {"voice", "anna"}}; }

// Builds the image in memory: the same symbol pairs go into the language map and the voice map,
// each after its own info block.
std::string FrontEndEnv::PhonemeMap(const std::vector<std::pair<std::string, std::string>> &symbols) {
  kxtools::PhmpBuilder b;
  b.Info("LINF", {{"version", "L1"}});
  kxtools::PhmpPairs pairs(symbols.begin(), symbols.end());
  // The default set stands in just for an empty list and is not merged with the caller's. A list
  // holding the single pair {"a", "Q"} gives maps with that one symbol.
  if (pairs.empty()) {
    pairs = {{"@", "x"}, {"A", "A"}, {"E", "E"}, {"I", "I"}, {"O", "O"}, {"a", "Q"}, {"d", "d"},
             {"e&I", "e"},  {"g", "g"}, {"h", "h"}, {"i", "i"}, {"k", "k"}, {"l", "l"}, {"m", "m"},
             {"n", "n"}, {"o&U", "o"}, {"p", "p"}, {"r", "r"}, {"s", "s"}, {"t", "t"}, {"u", "u"},
             {"w", "w"}, {"#", "#"}, {"'", "'"}};
  }
  b.Map("LANG", pairs);
  b.Info("VINF", {{"language", "enu"}, {"version", "V1"}});
  b.Map("VOIC", pairs);
  return b.Build();
}

// Returns the first error code it meets and leaves what was opened so far in the members, where
// the destructor finds it. The registry and the parameter store go into the broker's record first,
// because the steps below reach both through `r`.
TAMR_ERROR FrontEndEnv::Open(const Params &params, FakeInet *inet) {
  broker_ = std::make_unique<TestBroker>(heap_, files, true);
  TAMR_ERROR e = broker_->rc();
  if (e != 0) return e;
  RsrcRecord *r = broker_->Record();
  const KX_HRESOURCE h = broker_->Handle();
  if ((e = tts_kx_objc_ObjOpen(nullptr, h, &r->pObjc)) != 0) return e;
  if ((e = tts_kx_paramc_ObjOpen(nullptr, h, &r->pParamc)) != 0) return e;
  if ((e = tts_kx_log_ClassOpen(h, nullptr, &logClass_)) != 0) return e;
  if ((e = tts_kx_log_ObjOpen(logClass_, &r->pLog)) != 0) return e;
  if ((e = tts_kx_log_SubscriberAdd(r->pLog, log.Object(), TestLog::Subscriber())) != 0) return e;
  // Parameters are set in list order and before any service is opened, so the services start with
  // them in place.
  for (const auto &p : params)
    if ((e = SetParam(p.first, p.second)) != 0) return e;
  // A name is noted only once its registration succeeded. The destructor walks this list, so it
  // does not try to unregister something that never got in.
  auto reg = [&](const char *name, const KxObjcObject &object) {
    const TAMR_ERROR re = tts_kx_objc_RegisterObject(r->pObjc, name, &object);
    if (re == 0) registered_.push_back(name);
    return re;
  };
  // Has to be the first registration: the destructor looks for "INET" at the front of registered_.
  if (inet != nullptr && (e = reg("INET", KxObjcObject{KX_OBJC_KIND_INTERFACE, inet->Table(), inet->Handle(), 0})) != 0)
    return e;
  // Comes before the lookup of "LINGDB", which this method does not register itself.
  if ((e = dct_.Open(h)) != 0) return e;
  KxObjcEntry *entry = nullptr;
  if ((e = tts_kx_objc_GetObject(r->pObjc, "LINGDB", &entry)) != 0) return e;
  // Table and handle are copied out and the reference is given back at once. From then on ld_ and
  // db_ hold no claim on the entry, so they must not be used after dct_ is closed.
  ld_ = static_cast<const iLingDB *>(entry->object.pInterface);
  db_ = entry->object.hObject;
  tts_kx_objc_ReleaseObject(r->pObjc, "LINGDB");
  if ((e = reg("FE_DEPES", depes.Object())) != 0) return e;
  if ((e = tts_kx_CLM_GetInterface(1, &clmTable_)) != 0) return e;
  // A handle set here is what tells the destructor to close the converter; the registration that
  // follows may still fail without leaving it open.
  if ((e = static_cast<const ICLM *>(clmTable_)->pfObjOpen(KX_HSAFE{}, h, &clm_)) != 0) return e;
  if ((e = reg("CLM", KxObjcObject{KX_OBJC_KIND_INTERFACE, clmTable_, clm_, 0})) != 0) return e;
  if ((e = tts_kx_phonmap_GetInterface(2, &phonmapTable_)) != 0) return e;
  if ((e = static_cast<const IPhonmap *>(phonmapTable_)->pfObjOpen(KX_HSAFE{}, h, &phonmap_)) != 0) return e;
  return reg("PHONMAP", KxObjcObject{KX_OBJC_KIND_INTERFACE, phonmapTable_, phonmap_, 0});
}

// Adds the files before Open, since the broker reads from `files`, and passes no "INET".
TAMR_ERROR FrontEndEnv::OpenStandard(const std::string &fecfg, const Params &params) {
  AddDctLkpFiles(files, "[ntscfg]\nnts_enu\tx\n", fecfg);
  files.Add("phonmap/enu/anna", PhonemeMap());
  Params all = DefaultParams();
  // The caller's pairs follow the defaults. With {{"voice", "tom"}} the list is langcode enu,
  // voice anna, voice tom, and Open sets them in that order, so tom is the last value set.
  all.insert(all.end(), params.begin(), params.end());
  return Open(all);
}

// Gives an error code instead of using a null pointer when the broker or the parameter store is
// not there yet. Open uses it too, once the store exists.
TAMR_ERROR FrontEndEnv::SetParam(const std::string &name, const std::string &value) {
  RsrcRecord *r = Record();
  if (r == nullptr || r->pParamc == nullptr) return 0x80000007;
  return tts_kx_paramc_ParamSetStr(r->pParamc, name.c_str(), value.c_str());
}

// Has the same precondition as SetParam: without a store it returns the error code and removes
// nothing.
TAMR_ERROR FrontEndEnv::RemoveParam(const std::string &name) {
  RsrcRecord *r = Record();
  if (r == nullptr || r->pParamc == nullptr) return 0x80000007;
  return tts_kx_paramc_ParamRemove(r->pParamc, name.c_str());
}

// Takes things down roughly in the reverse order of Open: names out of the registry, then the
// services behind them, then log, parameters and registry. Closing is checked with EXPECT, so a
// failing close fails the test but the rest is still taken down. Without a broker there is nothing
// to close.
FrontEndEnv::~FrontEndEnv() {
  RsrcRecord *r = Record();
  if (r == nullptr) return;
  // "INET" goes last: the dictionary service holds it.
  for (auto it = registered_.rbegin(); it != registered_.rend(); ++it) {
    // Skipped here and unregistered below, after dct_.Close().
    if (*it == "INET") continue;
    EXPECT_EQ(tts_kx_objc_UnregisterObject(r->pObjc, it->c_str()), 0u) << *it;
  }
  // The handle, not the table, decides: the table may have been fetched although opening the
  // object failed.
  if (phonmap_.pHandleData != nullptr) {
    EXPECT_EQ(static_cast<const IPhonmap *>(phonmapTable_)->pfObjClose(phonmap_), 0u);
  }
  if (clm_.pHandleData != nullptr) {
    EXPECT_EQ(static_cast<const ICLM *>(clmTable_)->pfObjClose(clm_), 0u);
  }
  EXPECT_EQ(dct_.Close(), 0u);
  // Looking at the front is enough, as Open registers "INET" before any other name.
  if (!registered_.empty() && registered_.front() == "INET") {
    EXPECT_EQ(tts_kx_objc_UnregisterObject(r->pObjc, "INET"), 0u);
  }
  // The log object is closed before the class it was opened from.
  if (r->pLog != nullptr) {
    EXPECT_EQ(tts_kx_log_ObjClose(r->pLog), 0u);
    r->pLog = nullptr;
  }
  if (logClass_ != nullptr) {
    EXPECT_EQ(tts_kx_log_ClassClose(logClass_), 0u);
  }
  // The registry is closed after the parameter store, as it was opened before it. Both pointers
  // are cleared in the record, so the broker does not go down with stale ones.
  EXPECT_EQ(tts_kx_paramc_ObjClose(r->pParamc), 0u);
  r->pParamc = nullptr;
  EXPECT_EQ(tts_kx_objc_ObjClose(r->pObjc), 0u);
  r->pObjc = nullptr;
  // Comes last because `r` points to the record the broker handed out.
  broker_.reset();
}

// ---- sentence ----

TAMR_ERROR FrontEndEnv::NewSentence(const std::string &text, const std::vector<MarkerT> &markers) {
  if (ld_ == nullptr) return 0x80000007;
  // Each step runs only if the one before succeeded, so the caller gets the first error.
  TAMR_ERROR e = ld_->LD_clear(db_);
  if (e == 0) e = ld_->LD_reset(db_);
  TAMR_U16 written = 0;
  // Record 1 is the sentence. The count includes the terminating zero, so "abc" is written with 4.
  // It is narrowed to 16 bits, which limits a text to 65534 bytes.
  if (e == 0) e = ld_->LD_writeField(db_, 1, LD_SE_TEXT, (TAMR_U16)(text.size() + 1), text.c_str(), &written);
  // With no markers the field is left unset, and Markers() then returns an empty list.
  if (e == 0 && !markers.empty())
    e = ld_->LD_writeField(db_, 1, LD_SE_MARKERS, (TAMR_U16)markers.size(), markers.data(), &written);
  return e;
}

// Appends behind the tokens already there, so repeated calls extend the sentence. Needs a
// successful Open, as ld_ is used without a check.
TAMR_ERROR FrontEndEnv::AddTokens(const std::vector<FeToken> &tokens) {
  TAMR_U16 last = 0;
  TAMR_ERROR e = ld_->LD_enquireChild(db_, LD_TOKEN_REC, 1, &last);
  // Walks to the end of the chain, where the next record is 0. With records 2 and 3, `last`
  // becomes 2, then 3, and the loop stops with 3. With no token yet the body does not run and
  // `last` stays 0.
  for (TAMR_U16 next = last; e == 0 && next != 0;) {
    last = next;
    e = ld_->LD_nextInSent(db_, last, &next);
  }
  TAMR_U16 w = 0;
  // An empty string writes nothing and counts as success, so the field stays unset.
  auto str = [&](TAMR_U16 rec, uint8_t field, const std::string &s) {
    return s.empty() ? 0 : ld_->LD_writeField(db_, rec, field, (TAMR_U16)(s.size() + 1), s.c_str(), &w);
  };
  for (const FeToken &t : tokens) {
    if (e != 0) break;
    TAMR_U16 rec = 0;
    // The first token becomes a child of the sentence; each later one is linked behind its
    // predecessor, which keeps the order of the list.
    e = last == 0 ? ld_->LD_createChild(db_, LD_TOKEN_REC, 1, &rec) : ld_->LD_createNext(db_, last, &rec);
    if (e != 0) break;
    last = rec;
    e = ld_->LD_writeField(db_, rec, LD_T_TYPE, 1, &t.type, &w);
    if (e == 0) e = ld_->LD_writeField(db_, rec, LD_T_FROMPOS, 1, &t.from, &w);
    if (e == 0) e = ld_->LD_writeField(db_, rec, LD_T_TOPOS, 1, &t.to, &w);
    if (e == 0) e = str(rec, LD_T_TNTAG, t.tag);
    if (e == 0) e = str(rec, LD_T_NORM, t.norm);
    if (e == 0) e = str(rec, LD_T_LANGMAP, t.langMap);
    if (e == 0) e = str(rec, LD_T_INPUTSPACETAG, t.inputSpaceTag);
  }
  return e;
}

// Works like AddTokens on the word chain: find the last word, then append. An error ends the call
// at once and leaves the words written so far, the last perhaps with only some of its fields.
TAMR_ERROR FrontEndEnv::AddWords(const std::vector<FeWord> &words) {
  TAMR_U16 last = 0;
  TAMR_ERROR e = ld_->LD_enquireChild(db_, LD_WORD_REC, 1, &last);
  for (TAMR_U16 next = last; e == 0 && next != 0;) {
    last = next;
    e = ld_->LD_nextInSent(db_, last, &next);
  }
  TAMR_U16 w = 0;
  // `has` forces an empty string to be written, as its terminating zero alone with count 1. This
  // lets a test tell a field that is set but empty from one that is absent.
  auto str = [&](TAMR_U16 rec, uint8_t field, const std::string &s, bool has) {
    return s.empty() && !has ? 0 : ld_->LD_writeField(db_, rec, field, (TAMR_U16)(s.size() + 1), s.c_str(), &w);
  };
  // A negative number means the field is not written, while 0 is a real value and is. Larger
  // values are cut to 16 bits.
  auto num = [&](TAMR_U16 rec, uint8_t field, int v) {
    const TAMR_U16 value = (TAMR_U16)v;
    return v < 0 ? 0 : ld_->LD_writeField(db_, rec, field, 1, &value, &w);
  };
  for (const FeWord &x : words) {
    if (e != 0) break;
    TAMR_U16 rec = 0;
    e = last == 0 ? ld_->LD_createChild(db_, LD_WORD_REC, 1, &rec) : ld_->LD_createNext(db_, last, &rec);
    if (e != 0) break;
    last = rec;
    e = ld_->LD_writeField(db_, rec, LD_W_TYPE, 1, &x.type, &w);
    if (e == 0) e = ld_->LD_writeField(db_, rec, LD_W_FROMPOS, 1, &x.from, &w);
    if (e == 0) e = ld_->LD_writeField(db_, rec, LD_W_TOPOS, 1, &x.to, &w);
    if (e == 0) e = str(rec, LD_W_PHON, x.phon, x.hasPhon);
    if (e == 0) e = str(rec, LD_W_TNTAG, x.tntag, x.hasTag);
    if (e == 0) e = str(rec, LD_W_POS, x.pos, x.hasPos);
    // Fields without a has-flag in FeWord pass false, so an empty string there means absent.
    if (e == 0) e = str(rec, LD_W_CGN, x.cgn, false);
    if (e == 0) e = str(rec, LD_W_LNG, x.lng, x.hasLng);
    if (e == 0) e = str(rec, LD_W_MULTIPHON, x.multiphon, false);
    if (e == 0) e = str(rec, LD_W_INPUTSPACETAG, x.inputSpaceTag, false);
    if (e == 0) e = str(rec, LD_W_NLU, x.nlu, x.hasNlu);
    if (e == 0) e = str(rec, LD_W_HEXA, x.hexa, false);
    if (e == 0) e = str(rec, LD_W_ORILNG, x.orilng, x.hasOrilng);
    if (e == 0) e = str(rec, LD_W_SILTYPE, x.silType, false);
    if (e == 0) e = str(rec, LD_W_PRM, x.prm, false);
    if (e == 0) e = num(rec, LD_W_PRIORITY, x.priority);
    if (e == 0) e = num(rec, LD_W_SILDUR, x.silDur);
    if (e == 0) e = num(rec, LD_W_OOV, x.oov);
  }
  return e;
}

namespace {

// Returns false and leaves *out untouched when the field is unset or can't be read, so callers
// keep their default.
bool ReadString(const iLingDB *ld, KX_HSAFE db, TAMR_U16 rec, uint8_t field, std::string *out) {
  TAMR_U16 isSet = 0;
  if (ld->LD_enquireField(db, rec, field, &isSet) != 0 || !isSet) return false;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if (ld->LD_readDirectField(db, rec, field, &data, &count) != 0) return false;
  const char *s = static_cast<const char *>(data);
  // The text ends at the first zero or after `count` characters, whichever comes first, so a field
  // without a terminator is not read past its end.
  size_t n = 0;
  while (n < count && s[n] != 0) ++n;
  out->assign(s, n);
  return true;
}

// Returns an int so that -1 for "not set" can't collide with a stored value, which lies between 0
// and 65535.
int ReadU16(const iLingDB *ld, KX_HSAFE db, TAMR_U16 rec, uint8_t field) {
  TAMR_U16 isSet = 0;
  if (ld->LD_enquireField(db, rec, field, &isSet) != 0 || !isSet) return -1;
  TAMR_U16 value = 0, count = 0;
  if (ld->LD_readField(db, rec, field, 1, &value, &count) != 0) return -1;
  return value;
}

}  // namespace

// Follows the chain of word records in sentence order and copies each into a FeWord. Before Open,
// or without a sentence, the list is empty.
std::vector<FeWord> FrontEndEnv::Words() const {
  std::vector<FeWord> out;
  TAMR_U16 rec = 0;
  if (ld_ == nullptr || ld_->LD_enquireChild(db_, LD_WORD_REC, 1, &rec) != 0) return out;
  while (rec != 0) {
    FeWord w;
    w.id = rec;
    TAMR_U16 count = 0;
    // Read directly rather than through ReadU16, since the type is a 32-bit field.
    ld_->LD_readField(db_, rec, LD_W_TYPE, 1, &w.type, &count);
    // A missing position arrives as -1 and the cast turns it into 65535, not 0.
    w.from = (TAMR_U16)ReadU16(ld_, db_, rec, LD_W_FROMPOS);
    w.to = (TAMR_U16)ReadU16(ld_, db_, rec, LD_W_TOPOS);
    w.hasPhon = ReadString(ld_, db_, rec, LD_W_PHON, &w.phon);
    w.hasTag = ReadString(ld_, db_, rec, LD_W_TNTAG, &w.tntag);
    w.hasPos = ReadString(ld_, db_, rec, LD_W_POS, &w.pos);
    ReadString(ld_, db_, rec, LD_W_CGN, &w.cgn);
    w.hasLng = ReadString(ld_, db_, rec, LD_W_LNG, &w.lng);
    ReadString(ld_, db_, rec, LD_W_MULTIPHON, &w.multiphon);
    ReadString(ld_, db_, rec, LD_W_INPUTSPACETAG, &w.inputSpaceTag);
    w.priority = ReadU16(ld_, db_, rec, LD_W_PRIORITY);
    w.silDur = ReadU16(ld_, db_, rec, LD_W_SILDUR);
    w.hasNlu = ReadString(ld_, db_, rec, LD_W_NLU, &w.nlu);
    ReadString(ld_, db_, rec, LD_W_HEXA, &w.hexa);
    w.hasOrilng = ReadString(ld_, db_, rec, LD_W_ORILNG, &w.orilng);
    w.oov = ReadU16(ld_, db_, rec, LD_W_OOV);
    ReadString(ld_, db_, rec, LD_W_SILTYPE, &w.silType);
    ReadString(ld_, db_, rec, LD_W_PRM, &w.prm);
    out.push_back(w);
    // `rec` is both the current record and the place for the next one; 0 ends the walk. An error
    // ends it too, keeping the words read so far.
    if (ld_->LD_nextInSent(db_, rec, &rec) != 0) break;
  }
  return out;
}

// The same walk as Words() over the token chain. FeToken has no has-flags, so an absent string and
// an empty one look alike.
std::vector<FeToken> FrontEndEnv::Tokens() const {
  std::vector<FeToken> out;
  TAMR_U16 rec = 0;
  if (ld_ == nullptr || ld_->LD_enquireChild(db_, LD_TOKEN_REC, 1, &rec) != 0) return out;
  while (rec != 0) {
    FeToken t;
    TAMR_U16 count = 0;
    ld_->LD_readField(db_, rec, LD_T_TYPE, 1, &t.type, &count);
    t.from = (TAMR_U16)ReadU16(ld_, db_, rec, LD_T_FROMPOS);
    t.to = (TAMR_U16)ReadU16(ld_, db_, rec, LD_T_TOPOS);
    ReadString(ld_, db_, rec, LD_T_TNTAG, &t.tag);
    ReadString(ld_, db_, rec, LD_T_NORM, &t.norm);
    ReadString(ld_, db_, rec, LD_T_LANGMAP, &t.langMap);
    ReadString(ld_, db_, rec, LD_T_INPUTSPACETAG, &t.inputSpaceTag);
    out.push_back(t);
    if (ld_->LD_nextInSent(db_, rec, &rec) != 0) break;
  }
  return out;
}

std::string FrontEndEnv::Text() const {
  std::string text;
  if (ld_ != nullptr) ReadString(ld_, db_, 1, LD_SE_TEXT, &text);
  return text;
}

std::string FrontEndEnv::Syntax() const {
  std::string text;
  if (ld_ != nullptr) ReadString(ld_, db_, 1, LD_SE_SYNTAX, &text);
  return text;
}

// The variable is 32 bits wide because the database takes a bare pointer and this field holds a
// 32-bit number.
TAMR_ERROR FrontEndEnv::SetEos() {
  const TAMR_U32 one = 1;
  TAMR_U16 n = 0;
  return ld_->LD_writeField(db_, 1, LD_SE_EOS, 1, &one, &n);
}

std::vector<MarkerT> FrontEndEnv::Markers() const {
  std::vector<MarkerT> out;
  void *data = nullptr;
  TAMR_U16 count = 0;
  TAMR_U16 isSet = 0;
  if (ld_ == nullptr || ld_->LD_enquireField(db_, 1, LD_SE_MARKERS, &isSet) != 0 || !isSet) return out;
  if (ld_->LD_readDirectField(db_, 1, LD_SE_MARKERS, &data, &count) != 0) return out;
  const MarkerT *m = static_cast<const MarkerT *>(data);
  // `count` is a number of markers, not of bytes, matching what NewSentence writes.
  out.assign(m, m + count);
  return out;
}

// Position and length go into both the reference and the current fields, as for text that has not
// been changed yet. The string pointer is stored as it is, so the text must outlive the marker.
MarkerT FeMarker(TAMR_U32 type, TAMR_U32 pos, const char *text, TAMR_U32 length) {
  MarkerT m{};
  m.type = type;
  m.refPos = pos;
  m.curPos = pos;
  m.curLen = length;
  m.refLen = length;
  m.arg.str = const_cast<char *>(text);
  return m;
}

}  // namespace kxtest
