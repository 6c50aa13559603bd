// Fake components, test voices and the recording output callback of the
// public interface tests.
#include "kxapi_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/kxapi.h"
#include "platform/broker.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "streams/marker.h"
#include "streams/synthstream.h"

namespace kxapitest {

// The component tables hold plain functions with no context argument, so this pointer is how they
// reach the configuration and call log of the running test. The constructor of Fakes sets it and
// the destructor clears it. Record, ObjOpenAs and ObjClose accept null here, but the process,
// resource and phoneme-map functions read through it directly and need a live Fakes.
Fakes *Fakes::current = nullptr;

namespace {

// The two check words differ so that a handle of a phoneme map is refused by the component
// functions, and the other way round, before any cast of pHandleData.
constexpr TAMR_U32 kObjCheck = 0x7e57c0de;
constexpr TAMR_U32 kMapCheck = 0x7e57ab1e;

const ISynthStream *Streams() {
  const ISynthStream *t = nullptr;
  tts_kx_synthstream_GetInterface(1, &t);
  return t;
}

// Without a live Fakes the entry is dropped, so an object may still be closed after the test's
// fakes are gone.
void Record(const std::string &s) {
  if (Fakes::current != nullptr) Fakes::current->calls.push_back(s);
}

// One fake object: which fake it is and its streams of this synthesis.
struct FakeObject {
  std::string name;
  KX_HSAFE set{};
  // A null pHandleData in audio or markers means that the stream is not open. CloseStream relies
  // on this, so a stage that opens no stream can share ProcessEnd with the ones that do.
  KX_HSAFE audio{};
  KX_HSAFE markers{};
  // Number of Process calls since the last ProcessStart. The tone and parser stages produce output
  // only while it is 0, so each ProcessStart must reset it or a second synthesis would stay
  // silent.
  int calls = 0;
};

FakeObject *Obj(KX_HSAFE h) {
  if (h.u32Check != kObjCheck || h.pHandleData == nullptr) return nullptr;
  return static_cast<FakeObject *>(h.pHandleData);
}

// The handle owns the new FakeObject until ObjClose deletes it. openObjects goes up here and down
// there, so it returns to 0 once every component object has been closed.
TAMR_ERROR ObjOpenAs(const char *name, KX_HSAFE *h) {
  Record(std::string("ObjOpen ") + name);
  *h = KX_HSAFE{new FakeObject{name}, kObjCheck};
  if (Fakes::current != nullptr) ++Fakes::current->openObjects;
  return 0;
}

TAMR_ERROR ObjClose(KX_HSAFE h) {
  FakeObject *o = Obj(h);
  if (o == nullptr) return 0x81202008;
  // The name is read from the object, so this entry has to be recorded before the delete.
  Record("ObjClose " + o->name);
  delete o;
  if (Fakes::current != nullptr) --Fakes::current->openObjects;
  return 0;
}

TAMR_ERROR ObjReopen(KX_HSAFE h) {
  FakeObject *o = Obj(h);
  if (o == nullptr) return 0x81202008;
  Record("ObjReopen " + o->name);
  return 0;
}

// Converts the test's markers to stream records and writes them in a single call. For a text
// marker the record only borrows the characters of the list entry, so the list in Fakes must not
// change while the records are in use.
TAMR_ERROR WriteMarkers(FakeObject *o, const std::vector<Marker> &list) {
  const ISynthStream *ss = Streams();
  std::vector<MarkerT> records(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const Marker &m = list[i];
    MarkerT &r = records[i];
    r = MarkerT{};
    r.type = m.type;
    r.refPos = m.refPos;
    r.refLen = m.refLen;
    r.curPos = m.curPos;
    r.curLen = m.curLen;
    if (m.hasText)
      r.arg.str = const_cast<char *>(m.text.c_str());
    else
      r.arg.number = m.number;
  }
  // An empty list counts as success and touches no stream; a test that configures no markers gets
  // an empty marker stream, not an error.
  if (records.empty()) return 0;
  // The length is in bytes, not records: three markers give 3 * sizeof(MarkerT).
  return ss->Write(o->markers, records.data(), (TAMR_U32)(records.size() * sizeof(MarkerT)));
}

// The handle is emptied even when the close reports an error, so a second call on it returns 0.
// This lets Process close a stream early and ProcessEnd call here again without closing twice.
TAMR_ERROR CloseStream(KX_HSAFE *h) {
  if (h->pHandleData == nullptr) return 0;
  TAMR_ERROR e = Streams()->StreamClose(*h);
  *h = KX_HSAFE{};
  return e;
}

// Both streams are closed before either result is looked at, so a failure on the audio stream does
// not leave the marker stream open. If both fail, the audio error is returned.
TAMR_ERROR ProcessEnd(KX_HSAFE h) {
  FakeObject *o = Obj(h);
  if (o == nullptr) return 0x81202008;
  Record("ProcessEnd " + o->name);
  TAMR_ERROR e = CloseStream(&o->audio);
  TAMR_ERROR m = CloseStream(&o->markers);
  return e != 0 ? e : m;
}

TAMR_ERROR PassProcessStart(KX_HSAFE h, KX_HSAFE set) {
  FakeObject *o = Obj(h);
  if (o == nullptr) return 0x81202008;
  Record("ProcessStart " + o->name);
  o->set = set;
  o->calls = 0;
  return 0;
}

// A pass-through stage reads and writes nothing; it logs the call and reports a full result at
// once, so tests can check the order of the stages from the log alone.
TAMR_ERROR PassProcess(KX_HSAFE h, KX_HSAFE, TAMR_U32 *result) {
  FakeObject *o = Obj(h);
  if (o == nullptr) return 0x81202008;
  Record("Process " + o->name);
  *result = KX_RESULTS_FULL;
  return 0;
}

// ---- test/tone ----

TAMR_ERROR ToneProcessStart(KX_HSAFE h, KX_HSAFE set) {
  FakeObject *o = Obj(h);
  if (o == nullptr) return 0x81202008;
  Record("ProcessStart " + o->name);
  o->set = set;
  o->calls = 0;
  const ISynthStream *ss = Streams();
  const ToneConfig &c = Fakes::current->tone;
  // The audio type is read from the configuration at every start, so a test has to set it before
  // the synthesis begins.
  TAMR_ERROR e = ss->StreamOpen(set, 900, c.audioType.c_str(), nullptr, KX_SYNTHSTREAM_WRITE, &o->audio);
  // If this second open fails, the audio stream stays recorded in the object, where ProcessEnd can
  // still close it.
  if (e == 0)
    e = ss->StreamOpen(set, 900, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE, &o->markers);
  return e;
}

TAMR_ERROR ToneProcess(KX_HSAFE h, KX_HSAFE, TAMR_U32 *result) {
  FakeObject *o = Obj(h);
  if (o == nullptr) return 0x81202008;
  Record("Process " + o->name);
  *result = KX_RESULTS_FULL;
  // The increment comes after the comparison: the first call sees 0 and goes on, and later calls
  // see 1 or more and return success with the full result already set.
  if (o->calls++ > 0) return 0;
  const ToneConfig &c = Fakes::current->tone;
  std::vector<int16_t> samples(c.samples);
  for (TAMR_U32 i = 0; i < c.samples; ++i) samples[i] = ToneSample(i);
  TAMR_ERROR e = 0;
  // Each sample takes two bytes, so 10 samples are written as 20 bytes. With 0 samples the write
  // is skipped and the audio stream is closed empty.
  if (!samples.empty()) e = Streams()->Write(o->audio, samples.data(), (TAMR_U32)(samples.size() * 2));
  if (e == 0) e = WriteMarkers(o, c.markers);
  // Each step runs only if the ones before it succeeded. After a failure the streams may stay open
  // here, and ProcessEnd closes what is left.
  if (e == 0) e = CloseStream(&o->audio);
  if (e == 0) e = CloseStream(&o->markers);
  return e;
}

// ---- pp/text_parser ----

TAMR_ERROR ParserProcessStart(KX_HSAFE h, KX_HSAFE set) {
  FakeObject *o = Obj(h);
  if (o == nullptr) return 0x81202008;
  Record("ProcessStart " + o->name);
  o->set = set;
  o->calls = 0;
  // Only the marker stream is opened. The audio handle stays null, which ProcessEnd treats as
  // nothing to close.
  return Streams()->StreamOpen(set, 900, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE, &o->markers);
}

TAMR_ERROR ParserProcess(KX_HSAFE h, KX_HSAFE, TAMR_U32 *result) {
  FakeObject *o = Obj(h);
  if (o == nullptr) return 0x81202008;
  Record("Process " + o->name);
  *result = KX_RESULTS_FULL;
  if (o->calls++ > 0) return 0;
  TAMR_ERROR e = WriteMarkers(o, Fakes::current->parserMarkers);
  if (e == 0) e = CloseStream(&o->markers);
  return e;
}

// The tone synthesiser takes one kind of resource.
const char *const kToneResources[] = {"application/x-test-dict", nullptr};
// Only the address of this variable matters: it is the handle data of every loaded resource, and
// ToneResourceUnload compares against it.
int g_resourceToken;

TAMR_ERROR ToneResourceTypes(KX_HSAFE h, const char *const **types) {
  if (Obj(h) == nullptr) return 0x81202008;
  *types = kToneResources;
  return 0;
}

TAMR_ERROR ToneResourceLoad(KX_HSAFE h, const char *type, const char *, const void *data, size_t size,
                            KX_HSAFE, KX_HSAFE *res) {
  // The log entry holds exactly size bytes of data, so the data needs no terminating zero. Type
  // "application/x-test-dict" with the 5 bytes "words" is logged as "ResourceLoad test/tone
  // application/x-test-dict words".
  if (Obj(h) == nullptr) return 0x81202008;
  Record(std::string("ResourceLoad test/tone ") + type + " " +
         std::string(static_cast<const char *>(data), size));
  *res = KX_HSAFE{&g_resourceToken, 0x5e5};
  ++Fakes::current->loadedResources;
  return 0;
}

TAMR_ERROR ToneResourceUnload(KX_HSAFE h, KX_HSAFE res) {
  if (Obj(h) == nullptr) return 0x81202008;
  // Loads and unloads have to balance: after one load the first unload brings the count to 0, and
  // a second one with the same handle fails here.
  if (res.pHandleData != &g_resourceToken || res.u32Check != 0x5e5 || Fakes::current->loadedResources == 0)
    return 0x81202008;
  Record("ResourceUnload test/tone");
  --Fakes::current->loadedResources;
  return 0;
}

template <int I>
TAMR_ERROR ObjOpenFake(KX_HSAFE, KX_HRESOURCE, KX_HSAFE *h);

// The position in this list is the template argument of ObjOpenFake and GetComponent. GetComponent
// also singles out positions 0 and 4, and kRows pairs names with the same numbers, so a change of
// order has to be made in all three places.
constexpr const char *kNames[] = {"test/tone", "test/pass1", "test/pass2", "test/reader", "pp/text_parser"};
constexpr int kComponentCount = sizeof kNames / sizeof kNames[0];

template <int I>
TAMR_ERROR ObjOpenFake(KX_HSAFE, KX_HRESOURCE, KX_HSAFE *h) {
  return ObjOpenAs(kNames[I], h);
}

IPipelineModule g_tables[kComponentCount];

template <int I>
TAMR_ERROR GetComponent(TAMR_U32 version, const void **table) {
  if (version > 1) return 0x89b02001;
  IPipelineModule &t = g_tables[I];
  t = IPipelineModule{};
  // The open function is not told which component it opens, so each component gets its own
  // instance of the template with the name built in.
  t.pfObjOpen = ObjOpenFake<I>;
  t.pfObjClose = ObjClose;
  t.pfObjReopen = ObjReopen;
  t.pfProcessStart = PassProcessStart;
  t.pfProcess = PassProcess;
  t.pfProcessEnd = ProcessEnd;
  // Every table starts with the pass-through functions, and only the tone synthesiser and the
  // parser replace some of them. The passes and the reader keep the defaults, and components other
  // than the tone offer no resource functions.
  if (I == 0) {
    t.pfProcessStart = ToneProcessStart;
    t.pfProcess = ToneProcess;
    t.pfResourceTypes = ToneResourceTypes;
    t.pfResourceLoad = ToneResourceLoad;
    t.pfResourceUnload = ToneResourceUnload;
  } else if (I == 4) {
    t.pfProcessStart = ParserProcessStart;
    t.pfProcess = ParserProcess;
  }
  *table = &t;
  return 0;
}

// ---- phonmap ----

struct FakeMap {
  int dummy;
};

TAMR_ERROR MapObjOpen(KX_HSAFE, KX_HRESOURCE, KX_HSAFE *h) {
  // Phoneme maps appear in the call log but not in openObjects, which counts pipeline component
  // objects only.
  Record("ObjOpen phonmap");
  *h = KX_HSAFE{new FakeMap{0}, kMapCheck};
  return 0;
}

TAMR_ERROR MapObjClose(KX_HSAFE h) {
  if (h.u32Check != kMapCheck) return 0x8a702008;
  Record("ObjClose phonmap");
  delete static_cast<FakeMap *>(h.pHandleData);
  return 0;
}

TAMR_ERROR MapObjReopen(KX_HSAFE h) { return h.u32Check == kMapCheck ? 0 : 0x8a702008; }

TAMR_ERROR MapTtsToWzp(KX_HSAFE h, TAMR_S32 selector, const char *tts, const char **wzp, const char *) {
  if (h.u32Check != kMapCheck) return 0x8a702008;
  if (tts == nullptr || tts[0] == 0 || wzp == nullptr || selector != 0) return 0x8a702007;
  auto &symbols = Fakes::current->phonmap.symbols;
  // The cast keeps bytes from 0x80 up at 128 to 255; with a signed char they would become negative
  // keys and miss their entries. Only the first byte of the text is looked up, and the answer
  // points into the map's own string.
  auto it = symbols.find((unsigned char)tts[0]);
  if (it == symbols.end()) return 0x8a702014;
  *wzp = it->second.c_str();
  return 0;
}

TAMR_ERROR MapLanguages(KX_HSAFE h, TAMR_U16 *count, TAMR_U16 *size, char *buffer) {
  if (h.u32Check != kMapCheck) return 0x8a702008;
  if (count == nullptr || size == nullptr) return 0x8a702007;
  const auto &langs = Fakes::current->phonmap.languages;
  *count = (TAMR_U16)langs.size();
  // A null buffer asks for the size only. Three-letter codes need four bytes each, counting the
  // comma or the final zero: "enu" gives 4, and "enu,deu" gives 7 characters plus the zero, which
  // is 8.
  if (buffer == nullptr) {
    *size = (TAMR_U16)(4 * langs.size());
    return 0;
  }
  std::string joined;
  for (const auto &l : langs) joined += (joined.empty() ? "" : ",") + l;
  // The final zero must fit too. On this failure the count has already been set, while size and
  // buffer stay as they were.
  if (*size < joined.size() + 1) return 0x8a702009;
  memcpy(buffer, joined.c_str(), joined.size() + 1);
  *size = (TAMR_U16)(joined.size() + 1);
  return 0;
}

KxApiPhonmap g_map;

TAMR_ERROR GetPhonmap(TAMR_U32 version, const void **table) {
  if (version > 2) return 0x8a702001;
  g_map = KxApiPhonmap{};
  g_map.pfObjOpen = MapObjOpen;
  g_map.pfObjClose = MapObjClose;
  g_map.pfObjReopen = MapObjReopen;
  g_map.pfWzTtsToWzPSym = MapTtsToWzp;
  g_map.pfGetLanguagesInVoiceMaps = MapLanguages;
  *table = &g_map;
  return 0;
}

// The row of nulls ends the table, so new fakes have to be added above it.
const KxBrkInterfaceRow kRows[] = {
    {"test/tone", &GetComponent<0>, "fake.so", "tone"},
    {"test/pass1", &GetComponent<1>, "fake.so", "pass1"},
    {"test/pass2", &GetComponent<2>, "fake.so", "pass2"},
    {"test/reader", &GetComponent<3>, "fake.so", "reader"},
    {"pp/text_parser", &GetComponent<4>, "fake.so", "parser"},
    {"phonmap", &GetPhonmap, "fake.so", "phonmap"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

Marker NumberMarker(TAMR_U32 type, TAMR_U32 refPos, TAMR_U32 refLen, TAMR_U32 curPos, uint64_t number) {
  Marker m;
  m.type = type;
  m.refPos = refPos;
  m.refLen = refLen;
  m.curPos = curPos;
  m.number = number;
  return m;
}

Marker TextMarker(TAMR_U32 type, TAMR_U32 refPos, TAMR_U32 refLen, TAMR_U32 curPos, const std::string &text) {
  Marker m = NumberMarker(type, refPos, refLen, curPos);
  m.hasText = true;
  m.text = text;
  return m;
}

// A sawtooth that repeats every 100 samples: index 0 gives -15000, index 99 gives 14700, and index
// 100 is back at -15000. The conversion to int precedes the subtraction so that the arithmetic is
// signed.
int16_t ToneSample(TAMR_U32 index) { return (int16_t)((int)(index % 100) * 300 - 15000); }

Fakes::Fakes() {
  EXPECT_EQ(current, nullptr) << "one set of fakes at a time";
  current = this;
}

Fakes::~Fakes() { current = nullptr; }

const KxBrkInterfaceRow *Fakes::Rows() { return kRows; }

// Counts entries equal to the whole string; "Process test/tone" does not count "ProcessStart
// test/tone".
int Fakes::Count(const std::string &call) const {
  int n = 0;
  for (const auto &c : calls) n += c == call;
  return n;
}

std::string StandardHeader() {
  using kxtest::PipelineSpec;
  // The defaults describe an English 22050 Hz voice, so most voices pass only a name and an output
  // type. The French one overrides language, code and rate together.
  auto params = [](const std::string &voice, const std::string &type, const std::string &language = "english",
                   const std::string &code = "enu", const std::string &hz = "22050") {
    return std::vector<std::pair<std::string, std::string>>{
        {"language", language},       {"langcode", code},   {"voice", voice},
        {"frequencyhz", hz},          {"gender", "female"}, {"age", "adult"},
        {"audiooutputmimetype", type}};
  };
  const std::string pcm = "audio/L16;rate=22050";
  std::vector<std::string> docs = {
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/anna/22/text/pcm",
                                          {"test/tone"},
                                          params("anna", pcm),
                                          {{"PHONMAP", "phonmap"}},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/anna/22/phon2speech/pcm",
                                          {"xcoder/mrksync"},
                                          params("anna", KX_API_TYPE_PHONEMES),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/loop16/22/text/pcm",
                                          {"xcoder/mrksync"},
                                          params("loop16", KX_API_TYPE_UTF16),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/loop8/22/text/pcm",
                                          {"xcoder/mrksync"},
                                          params("loop8", KX_API_TYPE_UTF8),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/tana/22/text/pcm",
                                          {"pp/text_parser", "test/pass1", "test/pass2", "test/reader"},
                                          params("tana", KX_API_TYPE_UTF8),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/french/marie/16/text/pcm",
                                          {"test/tone"},
                                          params("marie", "audio/L16;rate=16000", "french", "frf", "16000"),
                                          {},
                                          ""}),
  };
  return kxtest::JoinHeaders(docs);
}

KX_PARAM NumberParam(KX_PARAMID id, TAMR_U16 value) {
  KX_PARAM p{};
  p.eID = id;
  p.uValue.usValue = value;
  return p;
}

KX_PARAM TextParam(KX_PARAMID id, const std::string &value) {
  KX_PARAM p{};
  p.eID = id;
  // At most one byte less than the field is copied. The record was zeroed above, so a longer value
  // is cut but still ends in a zero.
  strncpy(p.uValue.szStringValue, value.c_str(), sizeof p.uValue.szStringValue - 1);
  return p;
}

std::vector<KX_PARAM> Voice(const std::string &language, const std::string &voice, TAMR_U16 kHz) {
  return {TextParam(KX_PARAM_LANGUAGE, language), TextParam(KX_PARAM_VOICE, voice),
          NumberParam(KX_PARAM_FREQUENCY, kHz)};
}

Recorder::Recorder(size_t pcm, size_t mark) : pcmBytes(pcm), markBytes(mark) {
  // The buffers are slightly larger than the sizes offered, which also gives the mark list a
  // non-null address when no mark space is offered.
  pcm_.resize(pcm + 16);
  markList_.resize(mark / sizeof(KX_MARKINFO) + 1);
}

std::vector<KX_MSG> Recorder::Messages() const {
  std::vector<KX_MSG> m;
  for (const Event &e : events) m.push_back(e.message);
  return m;
}

void Recorder::Clear() {
  events.clear();
  audio.clear();
  marks.clear();
  taText.clear();
  taInfo.clear();
}

// Each message is recorded first, then shown to hook, then answered, then shown to post. A message
// that hook refuses is therefore still in events, but its buffers are not filled in and post does
// not run.
TAMR_ERROR Recorder::Callback(KX_HINSTANCE instance, void *user, KX_CALLBACKMSG *msg) {
  auto *self = static_cast<Recorder *>(user);
  Event ev;
  ev.message = msg->eMessage;
  ev.value = msg->lValue;
  if (msg->eMessage == KX_MSG_OUTBUFDONE) {
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    ev.pcmLength = out->cntPcmBufLen;
    // For a finished buffer this field counts marks, while the answer to a request below gives the
    // same field in bytes.
    ev.markLength = out->cntMrkListLen;
    EXPECT_EQ(out->eAudioFormat, (KX_AUDIOFORMAT)KX_16LINEAR);
    self->audio.append(static_cast<const char *>(out->pOutPcmBuf), out->cntPcmBufLen);
    for (size_t i = 0; i < out->cntMrkListLen; ++i) {
      Mark m;
      m.info = out->pMrkList[i];
      // The prompt id is copied into a string so that tests can read it after the callback has
      // returned.
      if (m.info.szPromptID != nullptr) m.promptId = m.info.szPromptID;
      self->marks.push_back(m);
    }
  }
  self->events.push_back(ev);
  if (self->hook) {
    TAMR_ERROR r = self->hook(instance, msg);
    if (r != 0) return r;
  }
  if (msg->eMessage == KX_MSG_OUTBUFREQ) {
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    // A test may raise pcmBytes after construction, so the buffer grows on demand: an offer of
    // 8192 bytes makes it 8208 bytes long.
    if (self->pcm_.size() < self->pcmBytes + 16) self->pcm_.resize(self->pcmBytes + 16);
    if (self->markList_.size() < self->markBytes / sizeof(KX_MARKINFO) + 1)
      self->markList_.resize(self->markBytes / sizeof(KX_MARKINFO) + 1);
    // With pcmBytes at 0 the recorder offers a null audio buffer of length 0, while the mark list
    // is still provided.
    out->pOutPcmBuf = self->pcmBytes > 0 ? self->pcm_.data() : nullptr;
    out->cntPcmBufLen = self->pcmBytes;
    out->pMrkList = self->markList_.data();
    out->cntMrkListLen = self->markBytes;
  } else if (msg->eMessage == KX_MSG_TAIBUFREQ) {
    auto *ta = static_cast<KX_TAOUTDATA *>(msg->pParam);
    // The extra element gives the engine a non-null pointer even when the announced length is 0.
    self->taTextBuffer_.assign(ta->cntTextLen + 1, 0);
    self->taInfoBuffer_.assign(ta->cntTaInfoLen + 1, KX_TAINFO{});
    ta->pText = self->taTextBuffer_.data();
    ta->pTaInfo = self->taInfoBuffer_.data();
  } else if (msg->eMessage == KX_MSG_TAIBUFDONE) {
    auto *ta = static_cast<KX_TAOUTDATA *>(msg->pParam);
    self->taText.append(ta->pText, ta->cntTextLen);
    for (size_t i = 0; i < ta->cntTaInfoLen; ++i) self->taInfo.push_back(ta->pTaInfo[i]);
  }
  if (self->post) self->post(msg);
  return 0;
}

World::World(const std::string &header, size_t pcmBytes)
    : install(heap, header), engine(install), rec(pcmBytes) {
  // The rows have to be attached before the engine is initialised or opened. The fakes are
  // declared before install and engine, so they are destroyed after them and still log what the
  // engine closes on its way down.
  install.ExtraComponents(Fakes::Rows());
}

TAMR_ERROR World::Open() {
  TAMR_ERROR e = engine.Open(&inst);
  if (e != 0) return e;
  // The device record carries the address of rec as user pointer, so the World must stay where it
  // is while the instance can send messages.
  KX_OUTDEVINFO dev = rec.Device();
  return kx_ttsSetOutDevice(inst, &dev);
}

TAMR_ERROR World::Set(const std::vector<KX_PARAM> &list) {
  return kx_ttsSetParamList(inst, list.data(), (TAMR_U16)list.size());
}

TAMR_ERROR World::Select(const std::string &voice, const std::string &language, TAMR_U16 kHz) {
  return Set(Voice(language, voice, kHz));
}

TAMR_ERROR World::Speak(const std::string &bytes, KX_TEXTFORMAT format) {
  KX_INTEXT in = Text(bytes, format);
  return kx_ttsProcessText2Speech(inst, &in);
}

RsrcRecord *World::Rsrc() {
  RsrcRecord *r = nullptr;
  EXPECT_EQ(kx_ttsGetRsrc(inst, &r), 0u);
  return r;
}

std::string World::Param(const char *name) {
  RsrcRecord *r = Rsrc();
  const char *v = nullptr;
  // A failed lookup gives "<missing>", while a parameter that exists with a null value gives an
  // empty string.
  if (r == nullptr || tts_kx_paramc_ParamGetStr(r->pParamc, name, &v) != 0) return "<missing>";
  return v != nullptr ? v : "";
}

TAMR_U32 World::State() { return static_cast<KxApiInstance *>(inst.pHandleData)->state; }

std::string Utf16(const std::string &ascii) {
  std::string out;
  // Each byte becomes one two-byte unit, so "Hi" gives 4 bytes. The unsigned type prevents sign
  // extension of bytes above 127.
  for (unsigned char c : ascii) {
    const uint16_t u = c;
    out.append(reinterpret_cast<const char *>(&u), 2);
  }
  return out;
}

KX_INTEXT Text(const std::string &bytes, KX_TEXTFORMAT format) {
  // The record points into the caller's string and copies nothing, so the string has to outlive
  // the call that uses it.
  return KX_INTEXT{format, bytes.size(), bytes.data()};
}

}  // namespace kxapitest
