// The word parser of a segmenting type opened alone over test data: a
// "PPWO" form with BRKD (type 1, the scripted implementation), SYMD and
// MERR chunks, the scripted user dictionaries as "FE_UDWL", the dictionary
// service over small test dictionaries as "FE_DCTLKP", and one synthesis
// started so that a test fills the blocks.
#ifndef KX_TESTS_PREPROCESSING_WPARSER_FIXTURE_H
#define KX_TESTS_PREPROCESSING_WPARSER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/lingdb/preprocessing/pp_wordout.h"
#include "frontend/lingdb/preprocessing/pp_wordpar.h"
#include "frontend/lingdb/preprocessing/pp_wparser.h"
#include "platform/objc.h"
#include "pp_env.h"
#include "test_heap.h"
#include "tools/brkd_builder.h"
#include "tools/riffwriter.h"
#include "tools/symd_builder.h"

namespace wpstest {

// Native letters (CJK), Latin letters, digits and blanks.
inline kxtools::SymdBuilder StandardSymd() {
  kxtools::SymdBuilder s;
  s.patterns = {{UTOI_ORTH_NATIVE, "[\\x{4e00}-\\x{9fff}]+"},
                {UTOI_ORTH_LATIN, "[A-Za-z]+"},
                {UTOI_ORTH_DIGIT, "[0-9]+"},
                {UTOI_BLANK, "[ \\t]+"}};
  return s;
}

// A "PPWO" form: BRKD of `type` naming the scripted implementation, then
// the given SYMD and MERR chunk data (left out when empty).
inline std::string SegPpwo(const std::string &symd, const std::string &merr = "", TAMR_U16 type = 1,
                           const std::string &implementation = kxtest::ScriptedWparserImpl::kBrokerString) {
  kxtools::BrkdBuilder b;
  b.type = type;
  b.implementation = implementation;
  kxtools::RiffWriter w("RIFF", "PPWO");
  w.Version("5.0.0");
  b.Write(w);
  if (!symd.empty()) w.Chunk("SYMD", symd);
  if (!merr.empty()) w.Chunk("MERR", merr);
  return w.FinishString();
}

class SegRig {
 public:
  explicit SegRig(TAMR_U32 logLevel = 4) : env(heap, logLevel) {}
  ~SegRig() { Close(); }

  // Environment, services and the word-parser object; ProcessStart with
  // `start`.
  TAMR_ERROR Open(const std::string &ppwo, const std::vector<std::pair<std::string, std::string>> &params = {},
                  bool start = true) {
    kxtest::AddDctLkpFiles(env.files, "[sys]\na\tb\n", "transcoder\t" + transcoder + "\n" + config + dictionary);
    TAMR_ERROR e = env.OpenWithData("", "", ppwo);
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    if (e == 0) e = env.AddImplementationRows();
    if (e == 0) e = service.Open(env.Handle());
    if (e == 0) e = RegisterUdwl();
    if (e != 0) return e;
    impl.heap = heap.Engine();
    e = OpenParser();
    if (e == 0 && start && !component) e = tts_kx_wordpar_ProcessStart(parser);
    return e;
  }
  TAMR_ERROR OpenParser() {
    if (component) return env.AddWordParser();
    return tts_kx_wordpar_ObjOpen(env.Handle(), env.Ss(), &parser, 0);
  }
  TAMR_ERROR RegisterUdwl() {
    const KxObjcObject o{1, udwlTable != nullptr ? udwlTable : udwl.Table(), udwl.Handle(), 0};
    TAMR_ERROR e = tts_kx_objc_RegisterObject(env.Record()->pObjc, "FE_UDWL", &o);
    if (e == 0) udwlRegistered = true;
    return e;
  }
  void Close() {
    if (component) env.CloseComponents();
    if (parser != nullptr) {
      tts_kx_wordpar_ProcessEnd(parser);
      EXPECT_EQ(tts_kx_wordpar_ObjClose(parser), 0u);
      parser = nullptr;
    }
    if (udwlRegistered) tts_kx_objc_UnregisterObject(env.Record()->pObjc, "FE_UDWL");
    udwlRegistered = false;
    service.Close();
    env.Close();
  }
  TAMR_ERROR Fill(const std::string &text, const std::string &markers) {
    return kxtest::PpFillBlocks(parser->container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK,
                                text, kxtest::PpParseMarkers(markers), heap.Engine());
  }
  std::string Markers() {
    return kxtest::PpMarkersText(kxtest::PpMarkerBlock(parser->container, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK));
  }
  std::vector<kxtest::PpMarker> MarkerList() {
    return kxtest::PpMarkerBlock(parser->container, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK);
  }
  std::string Text() { return kxtest::PpTextBlock(parser->container, WORDPAR_TEXT_BLOCK); }
  int Publics(TAMR_U32 id) const {
    int n = 0;
    for (const auto &p : env.log.Publics()) n += p.id == id;
    return n;
  }
  bool Logged(const std::string &text) const {
    for (const auto &t : env.log.Texts())
      if (t.text.find(text) != std::string::npos) return true;
    return false;
  }

  kxtest::ScriptedWparserImpl impl;
  kxtest::ScriptedUdwl udwl;
  kxtest::TestHeap heap;
  kxtest::PpEnv env;
  kxtest::DctLkpShared service;
  wordpar *parser = nullptr;
  bool udwlRegistered = false;
  // Open the component "pp/word_parser" instead of the object alone.
  bool component = false;
  // The fecfg entries of the language's dictionary besides "transcoder".
  std::string config = "translitdef\txlit9\n";
  // The sub-dictionaries after fecfg in the language's dictionary.
  std::string dictionary = "[word]\nx\ty\n";
  std::string transcoder = "gbk";
  // Registered as "FE_UDWL" in place of the scripted table when set.
  const IFeUdwl *udwlTable = nullptr;
};

}  // namespace wpstest

#endif
