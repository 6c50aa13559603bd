// The user word-list component at stream level over a scripted
// user-dictionary engine: golden rows of text and markers in and out,
// lookups suppressed by regions, marked and dictionary multiwords, the
// loading of user dictionaries as resources, and fault sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fake_dcteg.h"
#include "fake_depes.h"
#include "frontend/dictionaries/fe_udwl.h"
#include "platform/brkcalls.h"
#include "platform/objc.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace {

// Each test builds a heap, wraps the component in Udwl, and calls Open and then Start before any
// text is processed. Chunk then feeds one piece of text with its markers, runs a single Process
// call and hands back the written markers as a short string, leaving the text and result code in
// members. Sentence and M build the marker input, and Fill supplies the shared dictionary. The
// tests on resources and on the interface skip the streams and call through the component's
// function table. The fault sweeps at the end repeat these paths on a heap supplied by the sweep.
constexpr TAMR_U32 kBase = 100;

// The two positions differ on purpose: curPos carries the base of 100, refPos does not.
// M(MARKER_INSERT_PAUSE, 5, 7) therefore sits at 105 in the stream, while the warnings tested
// below quote positions without the base. A non-null text wins over number, and only its pointer
// is stored, so the string must outlive the marker.
MarkerT M(TAMR_U32 type, TAMR_U32 rel, uint64_t number = 0, const char *text = nullptr) {
  MarkerT m{};
  m.type = type;
  m.curPos = kBase + rel;
  m.refPos = rel;
  if (text != nullptr)
    m.arg.str = const_cast<char *>(text);
  else
    m.arg.number = number;
  return m;
}

// SYNC over the text and WORD markers of every blank-separated word, then
// `extra`, all in position order (extra markers after the words at their
// position).
std::vector<MarkerT> Sentence(const std::string &text, const std::vector<MarkerT> &extra = {},
                              const std::vector<MarkerT> &lead = {}) {
  // The caller must pass extra already sorted by position, since it is merged in one pass and
  // never sorted here. The lead markers go straight between SYNC and the first word whatever their
  // position, which is how a language or mode can be set before any word.
  std::vector<MarkerT> out;
  MarkerT sync = M(MARKER_SYNC, 0);
  sync.curLen = (TAMR_U32)text.size();
  out.push_back(sync);
  for (const MarkerT &m : lead) out.push_back(m);
  std::vector<MarkerT> words;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t s = i;
    while (i < text.size() && text[i] != ' ') ++i;
    // Blanks at the end of the text leave s equal to i, and this check keeps them from producing
    // an empty word. Punctuation stays inside the word: in "a tomato, please" the second marker
    // covers the 7 bytes of "tomato,".
    if (i > s) {
      MarkerT w = M(MARKER_WORD, (TAMR_U32)s);
      w.curLen = (TAMR_U32)(i - s);
      words.push_back(w);
    }
  }
  // The comparison is strict, so an extra marker at a word's own position follows that word. In
  // "say TTS now" the words start at 100, 104 and 108, so a pause at 105 lands between the second
  // and the third.
  size_t k = 0;
  for (const MarkerT &w : words) {
    while (k < extra.size() && extra[k].curPos < w.curPos) out.push_back(extra[k++]);
    out.push_back(w);
  }
  while (k < extra.size()) out.push_back(extra[k++]);
  return out;
}


// The component over the scripted engine and grammar service in the
// preprocessing surroundings, with a marker input beside the text.
class Udwl {
 public:
  explicit Udwl(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel) {}
  // Components are closed first, while the objects they may use are still registered. The fakes
  // are members declared after env and so are destroyed before it, which is why they must be taken
  // out of the registry here. The null checks and the two flags let this run after an Open that
  // stopped halfway.
  ~Udwl() {
    env.CloseComponents();
    if (env.Record() != nullptr && env.Record()->pObjc != nullptr) {
      if (depesRegistered) tts_kx_objc_UnregisterObject(env.Record()->pObjc, "FE_DEPES");
      if (dctegRegistered) tts_kx_objc_UnregisterObject(env.Record()->pObjc, "DCTEG");
    }
  }

  // Every step runs only while e is 0, so the first error is the one returned. Passing false for
  // withDcteg leaves the dictionary engine unregistered but still opens the component.
  TAMR_ERROR Open(bool withDcteg = true, const std::vector<std::pair<std::string, std::string>> &params = {}) {
    TAMR_ERROR e = env.Open();
    for (const auto &[k, v] : params)
      if (e == 0) e = env.SetParam(k, v);
    if (e == 0) {
      KxObjcObject o = depes.Object();
      e = tts_kx_objc_RegisterObject(env.Record()->pObjc, "FE_DEPES", &o);
      // Set only on success, so that the destructor never unregisters an object that was not
      // registered.
      depesRegistered = e == 0;
    }
    if (e == 0 && withDcteg) {
      KxObjcObject o = dcteg.Object();
      e = tts_kx_objc_RegisterObject(env.Record()->pObjc, "DCTEG", &o);
      dctegRegistered = e == 0;
    }
    // The component comes last, so that the parameters and both service objects are in place by
    // the time it is opened.
    if (e == 0) e = env.AddComponent(&tts_kx_fe_udwl_GetInterface);
    return e;
  }
  // The marker input has to be added before the start. The order of the types matters too: Chunk
  // reads text from index 0 and markers from index 1.
  TAMR_ERROR Start() {
    env.AddInput(KX_CONTENT_TYPE_MARKERS);
    return env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
  }
  const IFeUdwl *T() const { return reinterpret_cast<const IFeUdwl *>(env.Table(0)); }
  KX_HSAFE H() const { return env.Object(0); }

  // One sentence through one Process call: the markers written, rendered.
  std::string Chunk(const std::string &text, const std::vector<MarkerT> &markers, TAMR_ERROR *code = nullptr) {
    TAMR_ERROR e = text.empty() ? 0 : env.Feed(text);
    // The stream counts bytes, not markers, hence the multiplication.
    if (e == 0 && !markers.empty())
      e = env.FeedInput(0, markers.data(), static_cast<TAMR_U32>(markers.size() * sizeof(MarkerT)));
    TAMR_U32 result = 0;
    if (e == 0) e = env.Process(0, &result);
    if (code != nullptr)
      *code = e;
    else
      EXPECT_EQ(e, 0u);
    lastResult = result;
    outText = env.TakeBytes(0);
    return kxtest::PpMarkersShort(env.TakeMarkerTs(1));
  }

  // Matches part of a message, and searches everything logged since the start rather than only the
  // last chunk.
  bool Logged(const std::string &part) const {
    for (const auto &t : env.log.Texts())
      if (t.text.find(part) != std::string::npos) return true;
    return false;
  }

  kxtest::PpEnv env;
  kxtest::FakeDcteg dcteg;
  kxtest::FakeDepes depes;
  bool depesRegistered = false, dctegRegistered = false;
  std::string outText;
  TAMR_U32 lastResult = 0;
};

// The dictionary every golden row uses.
void Fill(kxtest::FakeDcteg &d) {
  d.Add("tomato", KX_UDWL_ENTRY_PHONETIC, "ab_cd_ef");  // three phonetic words
  d.Add("new york", KX_UDWL_ENTRY_PHONETIC, "nuj%k");   // one phonetic word for two
  // Says that a multiword starting with "new" may have two words. Without it the entry for "new
  // york" would not be found in unmarked text, as the fallback test shows.
  d.AddMultiWord("new", {2});
  d.Add("TTS", KX_UDWL_ENTRY_ORTHOGRAPHIC, "text to speech");
  d.Add("ASAP", KX_UDWL_ENTRY_ORTHOGRAPHIC, "\x11/<as soon as possible\x11/<");
  // The fourth argument gives the entry a language of its own, so the output has to switch to
  // "fra" before the word and back to "enu" after it.
  d.Add("Paris", KX_UDWL_ENTRY_PHONETIC, "paRi", "fra");
  // No multiword length is registered for "big", so this entry is reached only when markers
  // enclose the two words.
  d.Add("big apple", KX_UDWL_ENTRY_ORTHOGRAPHIC, "New York City");
}

struct GoldenRow {
  const char *name;
  std::string text;
  std::vector<MarkerT> markers;
  std::string outText;
  // Each item is a letter and a position: S is SYNC with its length, W a word, P phonetic text, T
  // the SET_TN mode, L the language and M a multiword tag. A pause appears as its type and
  // position, as in 8@104.
  std::string outMarkers;
};

TEST(FeUdwl, GoldenRows) {
  // In the first row every phonetic word after the first adds a blank and a two-byte sign to the
  // text, so 17 bytes become 17 + 2 * 3 = 23. The word at 107 now ends at 107 + 6 + 6 = 119, where
  // the T marker closes the phonetic region, and "now" moves from 114 to 120. In the TTS row 3
  // bytes become 14, so "now" moves by 11 from 108 to 119, and the pause at 105, inside the
  // replaced word, is pulled back to its start at 104.
  const GoldenRow rows[] = {
      {"phonetic word with three phonetic words", "I like tomato now", Sentence("I like tomato now"),
       "I like tomato \xc2\xa7 \xc2\xa7 now",
       "S100:23 W100 W102 P107'ab_cd_ef' W107 T119'normal' W120"},
      {"two-word multiword with a one-word transcription", "in new york today", Sentence("in new york today"),
       "in new-york today", "S100:17 W100 P103'nuj%k' W103 W103 T111'normal' W112"},
      {"word followed by a comma", "a tomato, please", Sentence("a tomato, please"),
       "a tomato \xc2\xa7 \xc2\xa7, please", "S100:22 W100 P102'ab_cd_ef' W102 T114'normal' W116"},
      {"orthographic replacement with more words", "say TTS now",
       Sentence("say TTS now", {M(MARKER_INSERT_PAUSE, 5, 7)}), "say text to speech now",
       "S100:22 W100 W104 8@104 W119"},
      {"marked orthographic replacement", "do it ASAP", Sentence("do it ASAP"), "do it as soon as possible",
       "S100:25 W100 W103 I106=60 W106 I125=15"},
      {"entry of another language", "visit Paris today",
       Sentence("visit Paris today", {}, {M(MARKER_SET_LANG, 0, 0, "enu")}), "visit Paris today",
       "S100:17 L100'enu' W100 L106'fra' P106'paRi' W106 T111'normal' L111'enu' W112"},
      {"no lookups in a spell region", "a tomato", Sentence("a tomato", {}, {M(MARKER_SET_TN, 0, 0, "spell")}),
       "a tomato", "S100:8 T100'spell' W100 W102"},
      {"no lookups in a phonetic region", "a tomato",
       Sentence("a tomato", {M(MARKER_SET_PHON, 2, 0, "t@mAto")}), "a tomato", "S100:8 W100 W102 P102't@mAto'"},
      {"marked multiword", "the big apple",
       Sentence("the big apple", {M(MARKER_MULTIWORD, 4, 1), M(MARKER_MULTIWORD, 13, 0)}), "the New York City",
       "S100:17 W100 W104 M104=1 W104 M117=0"},
      {"unknown word", "plain words", Sentence("plain words"), "plain words", "S100:11 W100 W106"},
  };
  // Heap and component are made anew for each row, so no region, language or position carries over
  // from the row before.
  for (const GoldenRow &r : rows) {
    kxtest::TestHeap heap;
    Udwl u(heap);
    Fill(u.dcteg);
    ASSERT_EQ(u.Open(), 0u) << r.name;
    ASSERT_EQ(u.Start(), 0u) << r.name;
    EXPECT_EQ(u.Chunk(r.text, r.markers), r.outMarkers) << r.name;
    EXPECT_EQ(u.outText, r.outText) << r.name;
    EXPECT_EQ(u.lastResult, KX_RESULTS_FULL) << r.name;
  }
}

// Both markers follow the word marker at their own position, yet they already govern that word:
// the second "tomato" is left alone and the third is replaced again. The engine is therefore asked
// for "tomato" twice, not three times.
TEST(FeUdwl, RegionsSuppressOnlyTheirOwnLookups) {
  kxtest::TestHeap heap;
  Udwl u(heap);
  Fill(u.dcteg);
  ASSERT_EQ(u.Open(), 0u);
  ASSERT_EQ(u.Start(), 0u);
  // "spell" from the second word on; back to normal for the last.
  u.Chunk("tomato tomato tomato", Sentence("tomato tomato tomato", {M(MARKER_SET_TN, 7, 0, "spell"),
                                                                    M(MARKER_SET_TN, 14, 0, "normal")}));
  EXPECT_EQ(u.outText, "tomato \xc2\xa7 \xc2\xa7 tomato tomato \xc2\xa7 \xc2\xa7");
  EXPECT_EQ(std::count(u.dcteg.asked.begin(), u.dcteg.asked.end(), "tomato"), 2);
  EXPECT_TRUE(u.Logged("lookup = \"tomato\""));
}

// A bad tag costs only the region it belongs to, never the text. In the first row the outer start
// is dropped but the inner region from 4 to 13 still counts, so "big apple" is replaced. In the
// other three no region remains, and the words stay as they are because neither "big" nor "apple"
// is an entry.
TEST(FeUdwl, MarkedMultiwordWarnings) {
  struct Row {
    std::vector<MarkerT> extra;
    const char *warning;
    const char *text;
  } rows[] = {
      {{M(MARKER_MULTIWORD, 0, 1), M(MARKER_MULTIWORD, 4, 1), M(MARKER_MULTIWORD, 13, 0)},
       "Warning : Ignoring multiword start tag at position 0 - nested tag found at position 4", "the New York City"},
      {{M(MARKER_MULTIWORD, 4, 1), M(MARKER_SET_TN, 8, 0, "normal"), M(MARKER_MULTIWORD, 13, 0)},
       "Warning : Ignoring multiword tag at position 4 - contains internal tags (tn, phon)", "the big apple"},
      {{M(MARKER_MULTIWORD, 13, 0)},
       "Warning : Ignoring multiword end tag at position 13 - start position missing (or ignored)", "the big apple"},
      {{M(MARKER_MULTIWORD, 4, 1)}, "Warning : Ignoring multiword tag at position 4 - no closing tag",
       "the big apple"},
  };
  for (const Row &r : rows) {
    kxtest::TestHeap heap;
    Udwl u(heap);
    Fill(u.dcteg);
    ASSERT_EQ(u.Open(), 0u);
    ASSERT_EQ(u.Start(), 0u);
    u.Chunk("the big apple", Sentence("the big apple", r.extra));
    EXPECT_TRUE(u.Logged(r.warning)) << r.warning;
    EXPECT_EQ(u.outText, r.text) << r.warning;
  }
}

// A marked region the dictionary does not know falls back to its words;
// a dictionary multiword is taken as a whole through its lengths.
TEST(FeUdwl, MultiwordsFallBackToTheirWords) {
  kxtest::TestHeap heap;
  Udwl u(heap);
  Fill(u.dcteg);
  ASSERT_EQ(u.Open(), 0u);
  ASSERT_EQ(u.Start(), 0u);
  u.Chunk("a tomato salad", Sentence("a tomato salad", {M(MARKER_MULTIWORD, 2, 1), M(MARKER_MULTIWORD, 14, 0)}));
  EXPECT_EQ(u.outText, "a tomato \xc2\xa7 \xc2\xa7 salad");
  EXPECT_EQ(u.dcteg.traces.front(), 0);  // the region's own lookup
  EXPECT_TRUE(u.Logged("SET MW 2 14"));

  // Emptied so that the first trace checked below belongs to the second chunk and not to the
  // first.
  u.dcteg.asked.clear();
  u.dcteg.traces.clear();
  u.Chunk("new york", Sentence("new york"));
  EXPECT_EQ(u.outText, "new-york");
  EXPECT_TRUE(u.Logged("lookup UMW: start word 'new': found"));
  EXPECT_TRUE(u.Logged("SET UMW 0 8"));
  ASSERT_FALSE(u.dcteg.traces.empty());
  EXPECT_EQ(u.dcteg.traces.front(), 2);  // the span found through its lengths
  // A count the first word does not list is not tried.
  u.dcteg.AddMultiWord("new", {3});
  u.dcteg.asked.clear();
  u.Chunk("new york", Sentence("new york"));
  // The entry for "new york" is still in the dictionary; what stops the match is that "new" now
  // lists only three-word multiwords, and the text has two words.
  EXPECT_EQ(u.outText, "new york");
  EXPECT_TRUE(u.Logged("lookup UMW: no UMW found"));
}

TEST(FeUdwl, LookupLengthAndReturnBufferLimits) {
  {
    kxtest::TestHeap heap;
    Udwl u(heap);
    Fill(u.dcteg);
    // "tomato" has exactly 6 bytes and is already refused, so the limit is exclusive, while "TTS"
    // with 3 bytes still goes through.
    ASSERT_EQ(u.Open(true, {{"udctmaxlookuplen", "6"}}), 0u);
    ASSERT_EQ(u.Start(), 0u);
    u.Chunk("tomato TTS", Sentence("tomato TTS"));
    EXPECT_EQ(u.outText, "tomato text to speech");  // a word of 6 bytes or more is not looked up
    EXPECT_EQ(std::count(u.dcteg.asked.begin(), u.dcteg.asked.end(), "tomato"), 0);
  }
  {
    kxtest::TestHeap heap;
    Udwl u(heap);
    Fill(u.dcteg);
    // Both results are longer than 5 bytes: "ab_cd_ef" has 8 and "text to speech" has 14. A result
    // that does not fit leaves the word unchanged and does not fail the call.
    ASSERT_EQ(u.Open(true, {{"udctmaxdictretlen", "5"}}), 0u);
    ASSERT_EQ(u.Start(), 0u);
    EXPECT_EQ(u.Chunk("tomato TTS", Sentence("tomato TTS")), "S100:10 W100 W107");
    EXPECT_EQ(u.outText, "tomato TTS");
  }
}

// The count grows by the bytes each chunk gains and adds up over chunks. Starting from 40, "TTS"
// turning into "text to speech" adds 14 - 3 = 11 and gives 51; "tomato" then gains two blanks and
// two two-byte signs, 6 bytes, and gives 57.
TEST(FeUdwl, InsertCountRaisedByTheShift) {
  kxtest::TestHeap heap;
  Udwl u(heap);
  Fill(u.dcteg);
  ASSERT_EQ(u.Open(), 0u);
  u.depes.SetValue(0, 40);
  ASSERT_EQ(u.Start(), 0u);
  u.Chunk("say TTS", Sentence("say TTS"));
  EXPECT_EQ(u.depes.Value(0), 51u);
  u.Chunk("a tomato", Sentence("a tomato"));
  EXPECT_EQ(u.depes.Value(0), 57u);
}

// Covers both ways of having no dictionary: no engine registered at all, and an engine with
// nothing active. The pause keeps its place at 105 here, whereas a replacement of "TTS" would pull
// it to 104.
TEST(FeUdwl, WithoutAnActiveDictionaryEverythingPassesUnchanged) {
  for (bool registered : {false, true}) {
    kxtest::TestHeap heap;
    Udwl u(heap);
    Fill(u.dcteg);
    u.dcteg.active = 0;
    ASSERT_EQ(u.Open(registered), 0u);
    ASSERT_EQ(u.Start(), 0u);
    const auto in = Sentence("say TTS", {M(MARKER_INSERT_PAUSE, 5, 3)});
    EXPECT_EQ(u.Chunk("say TTS", in), "S100:7 W100 W104 8@105");
    EXPECT_EQ(u.outText, "say TTS");
    EXPECT_TRUE(u.dcteg.asked.empty());
    // The input is consumed.
    FeUdwl *c = static_cast<FeUdwl *>(u.H().pHandleData);
    // Preset to a value other than the expected 0, so that a call which writes nothing is noticed;
    // available below is preset to 7 for the same reason.
    TAMR_U32 left = 9, ended = 0;
    EXPECT_EQ(c->ss->GetRemaining(c->inText, &left, &ended), 0u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(c->ss->GetRemaining(c->inMarkers, &left, &ended), 0u);
    EXPECT_EQ(left, 0u);
    TAMR_S32 available = 7;
    EXPECT_EQ(u.T()->IsUDictAvailable(u.H(), &available), 0u);
    EXPECT_EQ(available, 0);
  }
}

TEST(FeUdwl, MarkersAloneAndTheEndOfInput) {
  kxtest::TestHeap heap;
  Udwl u(heap);
  Fill(u.dcteg);
  ASSERT_EQ(u.Open(), 0u);
  ASSERT_EQ(u.Start(), 0u);
  // Nothing yet: more input is needed.
  EXPECT_EQ(u.Chunk("", {}), "");
  EXPECT_EQ(u.lastResult, KX_RESULTS_NONE_NEED_MORE_INPUT);
  // Markers without text pass unchanged.
  EXPECT_EQ(u.Chunk("", {M(MARKER_SYNC, 0), M(MARKER_INSERT_PAUSE, 0, 4)}), "S100:0 8@100");
  EXPECT_EQ(u.lastResult, KX_RESULTS_FULL);
  // Both inputs are ended before the last call. That call writes nothing, yet it reports a full
  // result and ends both outputs.
  ASSERT_EQ(u.env.EndInput(), 0u);
  ASSERT_EQ(u.env.EndExtraInput(0), 0u);
  EXPECT_EQ(u.Chunk("", {}), "");
  EXPECT_EQ(u.lastResult, KX_RESULTS_FULL);
  EXPECT_EQ(u.env.OutputEnded(0), 1u);
  EXPECT_EQ(u.env.OutputEnded(1), 1u);
}

// The same empty call that returns KX_RESULTS_NONE_NEED_MORE_INPUT in the test above has to return
// KX_RESULTS_FULL once this parameter is set.
TEST(FeUdwl, PipelineModeNeverAsksForInput) {
  kxtest::TestHeap heap;
  Udwl u(heap);
  ASSERT_EQ(u.Open(true, {{"clcpppipelinemode", "1"}}), 0u);
  ASSERT_EQ(u.Start(), 0u);
  u.Chunk("", {});
  EXPECT_EQ(u.lastResult, KX_RESULTS_FULL);
}

TEST(FeUdwl, InterfaceAndHandles) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_fe_udwl_GetInterface(1, &table), 0u);
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(tts_kx_fe_udwl_GetInterface(2, &table), 0x8a802001u);
  // The handle points at a local variable that is no component, so the calls must reject it by its
  // check value before using the data behind it.
  const KX_HSAFE bad{&table, 1};
  EXPECT_EQ(tts_kx_fe_udwl_ObjClose(bad), 0x8a802008u);
  TAMR_U32 result = 0;
  EXPECT_EQ(tts_kx_fe_udwl_Process(bad, KX_HSAFE{}, &result), 0x8a802008u);
  EXPECT_EQ(tts_kx_fe_udwl_ObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), 0x8a802007u);
  kxtest::TestHeap heap;
  Udwl u(heap);
  Fill(u.dcteg);
  ASSERT_EQ(u.Open(), 0u);
  const char *const *types = nullptr;
  ASSERT_EQ(u.T()->base.pfResourceTypes(u.H(), &types), 0u);
  std::vector<std::string> listed;
  // The list has no count and ends with a null pointer.
  for (; *types != nullptr; ++types) listed.push_back(*types);
  EXPECT_EQ(listed, (std::vector<std::string>{"application/edct-bin-dictionary;loader=broker",
                                              "application/edct-bin-dictionary", "application/cdct-bin-dictionary",
                                              "application/x-parlovane-userdct-pointer"}));
  TAMR_S32 available = 0;
  EXPECT_EQ(u.T()->IsUDictAvailable(u.H(), &available), 0u);
  EXPECT_EQ(available, 1);
  // The word parsers' lookup: head and tail around the replacement.
  char buf[64];
  // Goes in as the room in buf and comes back as the length of the result, which is why the string
  // below is built from buf and length and not from a terminator.
  TAMR_U16 length = 63;
  TAMR_U32 type = 1;
  const char *language = nullptr, *uri = nullptr;
  EXPECT_EQ(u.T()->MatchUDctWord(u.H(), 1, "(TTS)", &type, buf, &length, &language, &uri), 0u);
  EXPECT_EQ(std::string(buf, length), "(text to speech)");
  EXPECT_EQ(type, KX_UDWL_ENTRY_ORTHOGRAPHIC);
  // The same word with 0 as the second argument is not found, although the call above succeeded
  // with 1.
  EXPECT_EQ(u.T()->MatchUDctWord(u.H(), 0, "(TTS)", &type, buf, &length, &language, &uri), KX_UDWL_ERR_NOT_FOUND);
}

// ResourceLoad: what reaches the engine for each way of naming a dictionary.
TEST(FeUdwl, ResourceLoad) {
  kxtest::TestHeap heap;
  Udwl u(heap);
  ASSERT_EQ(u.Open(), 0u);
  auto load = [&](const char *ct, const char *name, const void *data, size_t size, KX_HSAFE *h) {
    return u.T()->base.pfResourceLoad(u.H(), ct, name, data, size, KX_HSAFE{&u, 77}, h);
  };
  // Starts out non-null so that the check below proves a refused load clears the handle. The 77
  // passed by the lambda is there to be recognised when it reaches the engine.
  KX_HSAFE h{&u, 1};
  // Argument checks.
  EXPECT_EQ(load(nullptr, "x", nullptr, 0, &h), 0x8a802007u);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_EQ(load("application/edct-bin-dictionary", nullptr, nullptr, 0, &h), 0x8a802007u);
  EXPECT_EQ(load("application/edct-bin-dictionary", "x", nullptr, 5, &h), 0x8a802007u);
  size_t refused = 0;
  // Each of the three refused calls must also have reported the public message once, and none may
  // have reached the engine.
  for (const auto &p : u.env.log.Publics()) refused += p.id == KX_UDWL_MSG_BAD_RESOURCE ? 1 : 0;
  EXPECT_EQ(refused, 3u);
  EXPECT_TRUE(u.dcteg.loads.empty());

  // In memory.
  const std::string bytes = "DICTIONARY";
  ASSERT_EQ(load("application/edct-bin-dictionary", "mine", bytes.data(), bytes.size(), &h), 0u);
  ASSERT_EQ(u.dcteg.loads.size(), 1u);
  EXPECT_FALSE(u.dcteg.loads[0].hasUri);
  EXPECT_EQ(u.dcteg.loads[0].name, "mine");
  EXPECT_EQ(u.dcteg.loads[0].data, bytes);
  EXPECT_EQ(u.dcteg.loads[0].contentType, "application/edct-bin-dictionary");
  EXPECT_EQ(u.dcteg.loads[0].passThrough.u32Check, 77u);
  EXPECT_NE(h.pHandleData, nullptr);
  EXPECT_EQ(u.T()->base.pfResourceUnload(u.H(), h), 0u);
  EXPECT_EQ(u.dcteg.unloads.size(), 1u);

  // Broker data by name: the content type loses its loader, keeps its mode.
  u.env.files.Add("userdct/own", "OWN DATA");
  ASSERT_EQ(load("application/edct-bin-dictionary;loader=broker;mode=langoverwriting;x=y", "userdct/own", nullptr,
                 0, &h),
            0u);
  ASSERT_EQ(u.dcteg.loads.size(), 2u);
  EXPECT_FALSE(u.dcteg.loads[1].hasUri);
  EXPECT_EQ(u.dcteg.loads[1].data, "OWN DATA");
  EXPECT_EQ(u.dcteg.loads[1].contentType, "application/edct-bin-dictionary;mode=langoverwriting");

  // By the name composed with "langcode".
  char composed[1024];
  ASSERT_EQ(tts_kx_brokeraux_ComposeBrokerString(u.env.Record(), "lexicon", KX_BRKAUX_FRONTEND, 1, "enu", nullptr,
                                                 nullptr, composed, sizeof composed),
            0u);
  // Only the composed name is added to the files, not "lexicon" itself, so the load can succeed
  // only through the composed name.
  u.env.files.Add(composed, "COMPOSED");
  ASSERT_EQ(load("application/edct-bin-dictionary;loader=broker", "lexicon", nullptr, 0, &h), 0u);
  ASSERT_EQ(u.dcteg.loads.size(), 3u);
  EXPECT_EQ(u.dcteg.loads[2].data, "COMPOSED");
  EXPECT_EQ(u.dcteg.loads[2].contentType, "application/edct-bin-dictionary");

  // Neither name opens: nothing loaded, not a failure.
  h = KX_HSAFE{&u, 1};
  EXPECT_EQ(load("application/edct-bin-dictionary;loader=broker", "missing", nullptr, 0, &h), 0u);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_EQ(u.dcteg.loads.size(), 3u);

  // A URI is passed on for the engine to fetch.
  ASSERT_EQ(load("application/cdct-bin-dictionary", "http://host/user.dct", nullptr, 0, &h), 0u);
  ASSERT_EQ(u.dcteg.loads.size(), 4u);
  EXPECT_TRUE(u.dcteg.loads[3].hasUri);
  EXPECT_EQ(u.dcteg.loads[3].uri, "http://host/user.dct");
  EXPECT_TRUE(u.dcteg.loads[3].data.empty());

  // The engine's refusal is the result.
  u.dcteg.loadResult = KX_DCTEG_ERR_CONTENT_TYPE;
  EXPECT_EQ(load("text/plain", "mine", bytes.data(), bytes.size(), &h), KX_DCTEG_ERR_CONTENT_TYPE);
}

// A load without the engine counts as success and returns a null handle, so a missing engine does
// not stop the caller. Unloading a handle that no load returned is still an error.
TEST(FeUdwl, ResourcesWithoutTheEngine) {
  kxtest::TestHeap heap;
  Udwl u(heap);
  ASSERT_EQ(u.Open(false), 0u);
  KX_HSAFE h{&u, 1};
  const std::string bytes = "DICTIONARY";
  EXPECT_EQ(u.T()->base.pfResourceLoad(u.H(), "application/edct-bin-dictionary", "mine", bytes.data(), bytes.size(),
                                       KX_HSAFE{}, &h),
            0u);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_EQ(u.T()->base.pfResourceUnload(u.H(), KX_HSAFE{&u, 5}), 0x8a802008u);
}

// The wrapper lives inside the callback, so every run also tears down whatever a failed Open left
// behind before the callback returns.
TEST(FeUdwl, FaultSweepOfObjOpen) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Udwl u(heap, 3);
        return u.Open();
      },
      100000, true);
}

// The file is added even if Open failed, which does no harm, since the load itself runs only when
// e is 0.
TEST(FeUdwl, FaultSweepOfResourceLoad) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Udwl u(heap, 3);
        TAMR_ERROR e = u.Open();
        u.env.files.Add("userdct/own", "OWN DATA");
        KX_HSAFE h{};
        if (e == 0)
          e = u.T()->base.pfResourceLoad(u.H(), "application/edct-bin-dictionary;loader=broker", "userdct/own",
                                         nullptr, 0, KX_HSAFE{}, &h);
        return e;
      },
      100000, true);
}

TEST(FeUdwl, FaultSweepOfProcess) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Udwl u(heap, 5);
        Fill(u.dcteg);
        TAMR_ERROR e = u.Open();
        if (e == 0) e = u.Start();
        // One text brings together an entry in another language, a marked orthographic entry and a
        // phonetic entry, each of the last two followed by a comma, and a multiword found by its
        // length.
        const std::string text = "visit Paris and the big apple ASAP, a tomato, new york";
        // The marked region runs from byte 16 to 29 and covers "the big apple", which is not an
        // entry, so the fallback to single words is swept as well.
        const auto in = Sentence(text, {M(MARKER_MULTIWORD, 16, 1), M(MARKER_MULTIWORD, 29, 0)},
                                 {M(MARKER_SET_LANG, 0, 0, "enu")});
        // Passing &e makes an error the callback's result instead of a failed expectation.
        if (e == 0) u.Chunk(text, in, &e);
        return e;
      },
      100000, true);
}

}  // namespace
