// The sentence-properties component at stream level: class markers around
// the words, class mark-up of the input respected and carried across
// pieces, entity markers with the inside-tag repair, the switch that keeps
// entity markers out, pieces without text or words, the end of the input,
// the interface and fault sweeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sprop_fixture.h"
#include "test_heap.h"

namespace {

using kxtest::TestHeap;
using sproptest::Mk;
using sproptest::Pieces;
using sproptest::Sprop;

std::vector<uint8_t> Dcme() { return kxtools::WriteCrf(sproptest::ClassModel(true), true); }
std::vector<uint8_t> Ne() { return kxtools::WriteCrf(sproptest::EntityModel(), false); }

TEST(FeSprop, ClassAndEntityMarkersGoBeforeTheirWords) {
  struct Case {
    const char *text;
    const char *markers;
  } cases[] = {
      // A single-word entity gets one marker that opens and closes it
      // ("today." is of class "cp", no name).
      {"We met John today.", "S N0'S_CLASS:news' W0 W3 N7'S_NE:PER;E_NE:PER' W7 N12'E_CLASS:news' W12"},
      // "I-PER" after "O" begins the entity; the next "I-PER" continues it.
      {"We met John Smith now", "S N0'S_CLASS:news' W0 W3 N7'S_NE:PER' W7 N12'E_NE:PER' W12 N18'E_CLASS:news' W18"},
      // A person after a location begins an entity of its own; the class
      // "1" is inserted as "none".
      {"Go 2 NY John now",
       "S N0'S_CLASS:none' W0 W3 N5'S_NE:LOC;E_NE:LOC' W5 N8'S_NE:PER;E_NE:PER' W8 N13'E_CLASS:none' W13"},
      // One word: both class markers before it.
      {"Hello", "S N0'S_CLASS:news' N0'E_CLASS:news' W0"},
  };
  for (const auto &c : cases) {
    TestHeap heap;
    Sprop s(heap);
    ASSERT_EQ(s.Open(Dcme(), Ne()), 0u);
    ASSERT_EQ(s.Start(), 0u);
    Pieces pieces;
    EXPECT_EQ(s.Run(pieces.Make(c.text)), c.markers) << c.text;
    EXPECT_EQ(s.outText, std::string(c.text) + std::string(1, '\0'));
    EXPECT_EQ(s.result, KX_RESULTS_FULL);
  }
}

TEST(FeSprop, NoPredictionIsInsertedAsNone) {
  // The model's feature list names nothing a sentence has: the feature
  // line is empty and the model predicts nothing.
  kxtools::CrfSpec spec = sproptest::ClassModel(true);
  spec.params = {"features", "NUMERAL=9", "threshold", "0.5"};
  TestHeap heap;
  Sprop s(heap);
  ASSERT_EQ(s.Open(kxtools::WriteCrf(spec, false), {}), 0u);
  ASSERT_EQ(s.Start(), 0u);
  Pieces p;
  EXPECT_EQ(s.Run(p.Make("a b")), "S N0'S_CLASS:none' W0 N2'E_CLASS:none' W2");
  EXPECT_TRUE(s.Logged("sprop_dcme_label: features = "));
  EXPECT_FALSE(s.Logged("sprop_dcme_label: pred[0]"));
}

TEST(FeSprop, ClassMarkupOfTheInputIsRespectedAcrossPieces) {
  TestHeap heap;
  Sprop s(heap);
  ASSERT_EQ(s.Open(Dcme(), {}), 0u);
  ASSERT_EQ(s.Start(), 0u);
  Pieces p;
  // Mark-up around one piece: kept, nothing added.
  EXPECT_EQ(s.Run(p.Make("a b", {{0, "S_CLASS:sport"}, {1, "E_CLASS:sport"}})),
            "S N0'S_CLASS:sport' W0 N2'E_CLASS:sport' W2");
  // An S_CLASS without its end keeps the class open for the pieces after it.
  EXPECT_EQ(s.Run(p.Make("a b", {{0, "S_CLASS:sport"}})), "S N0'S_CLASS:sport' W0 W2");
  EXPECT_EQ(s.Run(p.Make("c d")), "S W0 W2");
  EXPECT_TRUE(s.Logged("traceFeatureVector dcls : intc nm0 sport : news"));
  // A second S_CLASS closes the open one implicitly; an E_CLASS of
  // another class closes it all the same.
  EXPECT_EQ(s.Run(p.Make("e", {{0, "S_CLASS:chat"}})), "S N0'S_CLASS:chat' W0");
  EXPECT_TRUE(s.Logged("unbalanced NLU mark-up: S_CLASS:sport implicitly closed by S_CLASS:chat"));
  EXPECT_EQ(s.Run(p.Make("f", {{0, "S_NE:X;E_CLASS:news"}})), "S N0'S_NE:X;E_CLASS:news' W0");
  EXPECT_TRUE(s.Logged("unbalanced NLU mark-up: S_CLASS:chat closed by E_CLASS:news"));
  // Closed: the next piece is classified again.
  EXPECT_EQ(s.Run(p.Make("g")), "S N0'S_CLASS:news' N0'E_CLASS:news' W0");
}

TEST(FeSprop, ReferenceEntitiesOfTheInputAreTraced) {
  TestHeap heap;
  Sprop s(heap);
  ASSERT_EQ(s.Open({}, Ne()), 0u);
  ASSERT_EQ(s.Start(), 0u);
  Pieces p;
  EXPECT_EQ(s.Run(p.Make("see New York now", {{1, "S_NE:LOC"}, {2, "E_NE:LOC"}})),
            "S W0 N4'S_NE:LOC' N4'S_NE:PER' W4 N8'E_NE:LOC' N8'E_NE:PER' W8 W13");
  EXPECT_TRUE(s.Logged("traceFeatureVector ne : see see lc 1 O : O"));
  EXPECT_TRUE(s.Logged("traceFeatureVector ne : New new ic 0 B-LOC : I-PER"));
  EXPECT_TRUE(s.Logged("traceFeatureVector ne : York york ic 0 I-LOC : I-PER"));
  EXPECT_TRUE(s.Logged("traceFeatureVector ne : now now lc 0 O : O"));
  // A single-word reference entity ends where it begins.
  EXPECT_EQ(s.Run(p.Make("see Rome now", {{1, "S_NE:LOC;E_NE:LOC"}})),
            "S W0 N4'S_NE:LOC;E_NE:LOC' N4'S_NE:PER;E_NE:PER' W4 W9");
  EXPECT_TRUE(s.Logged("traceFeatureVector ne : now now lc 0 O : O"));
  EXPECT_FALSE(s.Logged("now now lc 0 I-LOC"));
}

TEST(FeSprop, DontInsertNeMarkersStillRunsTheModel) {
  TestHeap heap;
  Sprop s(heap);
  ASSERT_EQ(s.Open(Dcme(), Ne(), {{"dont_insert_ne_markers", "1"}}), 0u);
  ASSERT_EQ(s.Start(), 0u);
  Pieces p;
  EXPECT_EQ(s.Run(p.Make("We met John today.")), "S N0'S_CLASS:news' W0 W3 W7 N12'E_CLASS:news' W12");
  EXPECT_TRUE(s.Logged("traceFeatureVector ne : John john ic 0 O : I-PER"));
}

TEST(FeSprop, WithoutModelsEverythingPassesUnchanged) {
  TestHeap heap;
  Sprop s(heap);
  ASSERT_EQ(s.Open({}, {}), 0u);
  ASSERT_EQ(s.Start(), 0u);
  Pieces p;
  sproptest::Piece piece = p.Make("We met John.");
  piece.markers.push_back(Mk(MARKER_SET_LANG, 12, 0, p.Keep("enu")));
  EXPECT_EQ(s.Run(piece), "S W0 W3 W7 36@12'enu'");
  EXPECT_EQ(s.outText, std::string("We met John.") + '\0');
}

TEST(FeSprop, PiecesWithoutTextOrWords) {
  TestHeap heap;
  Sprop s(heap);
  ASSERT_EQ(s.Open(Dcme(), Ne()), 0u);
  ASSERT_EQ(s.Start(), 0u);
  Pieces p;
  // Markers without text pass as they are; no text is written.
  sproptest::Piece only{"", {Mk(MARKER_SET_LANG, 0, 0, p.Keep("enu")), Mk(MARKER_NLU, 0, 0, p.Keep("S_CLASS:x"))}};
  EXPECT_EQ(s.Run(only), "36@0'enu' N0'S_CLASS:x'");
  EXPECT_EQ(s.outText, "");
  // Punctuation only: no word to put class markers around, and no failure.
  TAMR_ERROR code = 1;
  EXPECT_EQ(s.Run(sproptest::Piece{"?!", {Mk(MARKER_SYNC, 0, 2)}}, &code), "S");
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(s.Logged("unable to insert NLU CLASS markers"));
  EXPECT_EQ(s.outText, std::string("?!") + '\0');
  // Nothing at all.
  EXPECT_EQ(s.Run(sproptest::Piece{}), "");
  EXPECT_EQ(s.result, KX_RESULTS_FULL);
}

TEST(FeSprop, OutputsCloseWhenTheInputEnds) {
  TestHeap heap;
  Sprop s(heap);
  ASSERT_EQ(s.Open(Dcme(), Ne()), 0u);
  ASSERT_EQ(s.Start(), 0u);
  Pieces p;
  EXPECT_EQ(s.Run(p.Make("Hello")), "S N0'S_CLASS:news' N0'E_CLASS:news' W0");
  EXPECT_EQ(s.env.OutputEnded(0), 0u);
  // Only the text ends: the sync loss is traced, the outputs close.
  ASSERT_EQ(s.env.EndInput(), 0u);
  EXPECT_EQ(s.Run(sproptest::Piece{}), "");
  EXPECT_TRUE(s.Logged("_read_streams: detected sync loss: bEndText=1, bEndMrk=0"));
  EXPECT_EQ(s.env.OutputEnded(0), 1u);
  EXPECT_EQ(s.env.OutputEnded(1), 1u);
}

TEST(FeSprop, InterfaceAndHandles) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_fe_sprop_GetInterface(2, &table), KX_SPROP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(table, nullptr);
  ASSERT_EQ(tts_kx_fe_sprop_GetInterface(0, &table), 0u);
  const IPipelineModule *t = static_cast<const IPipelineModule *>(table);
  EXPECT_EQ(t->pfResourceTypes, nullptr);
  EXPECT_NE(t->pfClassOpen, nullptr);
  TestHeap heap;
  Sprop s(heap);
  ASSERT_EQ(s.env.Open(), 0u);
  KX_HSAFE h{};
  EXPECT_EQ(t->pfClassOpen(s.env.Handle(), nullptr), KX_SPROP_ERR_INVALID_ARG);
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, s.env.Handle(), &h), KX_SPROP_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, s.env.Handle(), nullptr), KX_SPROP_ERR_INVALID_ARG);
  int junk = 0;
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfProcess(KX_HSAFE{&junk, 7}, KX_HSAFE{}, &result), KX_SPROP_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfObjClose(KX_HSAFE{}), KX_SPROP_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfClassClose(KX_HSAFE{&junk, 7}), KX_SPROP_ERR_INVALID_HANDLE);
  // The object needs voice and configuration to name its models.
  ASSERT_EQ(t->pfClassOpen(s.env.Handle(), &s.cls), 0u);
  EXPECT_NE(t->pfObjOpen(s.cls, s.env.Handle(), &h), 0u);
  ASSERT_EQ(s.env.SetParam("voice", "v"), 0u);
  ASSERT_EQ(s.env.SetParam("fecfg", "c"), 0u);
  ASSERT_EQ(t->pfObjOpen(s.cls, s.env.Handle(), &h), 0u);
  EXPECT_EQ(t->pfProcess(h, KX_HSAFE{}, nullptr), KX_SPROP_ERR_INVALID_ARG);
  // Reopen reads the models again: one added since is used.
  const std::vector<uint8_t> ne = Ne();
  s.env.files.Add("crf/ne/enu/v/c/ne", ne.data(), ne.size());
  ASSERT_EQ(t->pfObjReopen(h), 0u);
  EXPECT_EQ(static_cast<SPropObject *>(h.pHandleData)->ne.bLoaded, 1u);
  EXPECT_EQ(t->pfObjClose(h), 0u);
}

TEST(FeSprop, FaultSweepOfOpenAndProcess) {
  const std::vector<uint8_t> dcme = Dcme(), ne = Ne();
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        Sprop s(heap, 0);
        TAMR_ERROR e = s.Open(dcme, ne);
        if (e == 0) e = s.Start();
        Pieces p;
        const char *texts[] = {"We met John Smith.", "a b", "?!"};
        const std::vector<std::pair<size_t, std::string>> markup[] = {{}, {{0, "S_CLASS:x"}, {1, "S_NE:P"}}, {}};
        for (int k = 0; e == 0 && k < 3; ++k) {
          sproptest::Piece piece = p.Make(texts[k], markup[k]);
          e = s.env.Feed(piece.text);
          if (e == 0)
            e = s.env.FeedInput(0, piece.markers.data(), (TAMR_U32)(piece.markers.size() * sizeof(MarkerT)));
          TAMR_U32 result = 0;
          if (e == 0) e = s.env.Process(0, &result);
          s.env.TakeBytes(0);
          s.env.TakeMarkerTs(1);
        }
        if (e == 0 && (s.Obj()->dcme.bLoaded == 0 || s.Obj()->ne.bLoaded == 0)) e = KX_SPROP_ERR_NO_MEMORY;
        const TAMR_ERROR c = s.env.CloseComponents();
        return e != 0 ? e : c;
      },
      100000, true);
}

}  // namespace
