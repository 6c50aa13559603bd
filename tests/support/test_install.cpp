// Install record, header texts and self-closing engine for tests of the
// public interface.
#include "test_install.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/kxapi.h"
#include "tools/header_builder.h"

namespace kxtest {

// Builds header texts and the install record that points at them, and drives the public interface
// through an engine class that cleans up after itself. PipelineHeader makes one document, leaving
// out empty sections, and JoinHeaders merges several into the text a TestInstall keeps. TestEngine
// initialises its class from that record on first use and remembers each opened instance, so that
// Close can release instances before the class. CallFaultSweep repeats a setup, call and teardown
// with a later allocation failing each time.
std::string PipelineHeader(const PipelineSpec &spec) {
  kxtools::HeaderBuilder hb(spec.brokerString);
  if (!spec.priority.empty()) hb.Tag("PRIORITY", spec.priority);
  if (!spec.components.empty()) {
    hb.Open("COMPONENTS");
    for (const std::string &c : spec.components) hb.Tag("COMPONENT", c);
    hb.Close();
  }
  if (!spec.parameters.empty()) hb.Section("PARAMETERS", spec.parameters);
  if (!spec.objects.empty()) hb.Section("OBJECTS", spec.objects);
  return hb.Build();
}

// Only an exact match of the prolog is cut, and only once some text has been collected, so the
// first document keeps its own. Each document is taken by value because it is edited.
std::string JoinHeaders(const std::vector<std::string> &documents) {
  static const std::string prolog = "<?xml version=\"1.0\"?>\n";
  std::string text;
  for (std::string doc : documents) {
    if (!text.empty() && doc.compare(0, prolog.size(), prolog) == 0) doc.erase(0, prolog.size());
    text += doc;
  }
  return text;
}

// The record holds a raw pointer into header_, so that string must not change once it is set here.
TestInstall::TestInstall(TestHeap &heap, std::string headerText)
    : heap_(heap), header_(std::move(headerText)) {
  install_.fmtVersion = KX_INSTALL_FMT_VERSION;
  install_.pBinBrokerInfo = header_.c_str();
  install_.pIHeap = heap_.Interface();
  install_.hHeap = heap_.Handle();
  install_.pICritSec = locks_.Interface();
  install_.hCSClass = locks_.ClassHandle();
  install_.pIDataStream = files_.Streams();
  install_.pIDataMapping = nullptr;
  install_.hDataClass = files_.Handle();
  install_.pILog = log_.Interface();
  install_.hLog = log_.Handle();
}

// The check word is tested before the handle data is cast to the class object.
TAMR_ERROR AttachComponents(KX_HSPEECH engineClass, const KxBrkInterfaceRow *rows) {
  if (engineClass.u32Check != KX_HSPEECH_CHECK || engineClass.pHandleData == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return tts_kx_brkhlp_SetExtraComponents(static_cast<KxApiClass *>(engineClass.pHandleData)->brokerClass, rows);
}

// class_ is already set when attaching the rows fails, so Close still releases the class.
TAMR_ERROR TestEngine::Initialize() {
  if (class_.pHandleData != nullptr) return 0;
  TAMR_ERROR e = kx_ttsInitialize(install_.Get(), &class_);
  if (e == 0 && install_.ExtraComponents() != nullptr) e = AttachComponents(class_, install_.ExtraComponents());
  return e;
}

TAMR_ERROR TestEngine::Open(KX_HINSTANCE *instance, void *hLog) {
  TAMR_ERROR e = Initialize();
  if (e != 0) return e;
  KX_HINSTANCE h{};
  e = kx_ttsOpen(class_, install_.Heap().Handle(), hLog != nullptr ? hLog : install_.Log().Handle(), &h);
  if (e != 0) return e;
  instances_.push_back(h);
  if (instance != nullptr) *instance = h;
  return 0;
}

// The instance leaves the list before it is closed, so Close does not close it a second time even
// if this call fails.
TAMR_ERROR TestEngine::CloseInstance(KX_HINSTANCE instance) {
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    if (it->pHandleData == instance.pHandleData) {
      instances_.erase(it);
      break;
    }
  }
  return kx_ttsClose(instance);
}

// On failure the handle is kept, and Close tries again.
TAMR_ERROR TestEngine::UnInitialize() {
  TAMR_ERROR e = kx_ttsUnInitialize(class_);
  if (e == 0) class_ = KX_HSPEECH{};
  return e;
}

void TestEngine::Close() {
  while (!instances_.empty()) {
    KX_HINSTANCE h = instances_.back();
    instances_.pop_back();
    EXPECT_EQ(kx_ttsClose(h), 0u) << "closing a test instance";
  }
  if (class_.pHandleData != nullptr) {
    EXPECT_EQ(kx_ttsUnInitialize(class_), 0u) << "closing the test engine class";
    class_ = KX_HSPEECH{};
  }
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

KX_PARAM TextParam(KX_PARAMID id, const std::string &value) {
  KX_PARAM p{};
  p.eID = id;
  // Copies at most one byte less than the field; the zeroed record supplies the terminator, and
  // longer values are cut.
  std::strncpy(p.uValue.szStringValue, value.c_str(), sizeof p.uValue.szStringValue - 1);
  return p;
}

KX_PARAM NumberParam(KX_PARAMID id, TAMR_U16 value) {
  KX_PARAM p{};
  p.eID = id;
  p.uValue.usValue = value;
  return p;
}

// Unlike FaultSweep, a call that returns 0 despite a failed allocation is accepted here.
long CallFaultSweep(const std::function<TAMR_ERROR(TestHeap &)> &setup,
                    const std::function<TAMR_ERROR(TestHeap &)> &call,
                    const std::function<TAMR_ERROR(TestHeap &)> &teardown, long maxRuns) {
  for (long run = 1; run <= maxRuns; ++run) {
    TestHeap heap;
    TAMR_ERROR e = setup(heap);
    if (e != 0) {
      ADD_FAILURE() << "fault sweep run " << run << ": the setup failed with " << std::hex << e;
      teardown(heap);
      return run;
    }
    // Counts from the allocations already made: if setup made 40, run 3 fails the 43rd.
    heap.FailAt(run);
    e = call(heap);
    const bool failed = heap.Failed();
    // Disarms a failure the call did not reach, which would otherwise hit an allocation in
    // teardown. The result is read before this, so it covers the call alone.
    heap.FailAt(0);
    TAMR_ERROR t = teardown(heap);
    if (t != 0) ADD_FAILURE() << "fault sweep run " << run << ": the teardown failed with " << std::hex << t;
    if (heap.LiveBlocks() != 0) {
      ADD_FAILURE() << "fault sweep run " << run << " leaked " << heap.LiveBlocks() << " block(s)\n"
                    << heap.LeakReport();
      heap.Forget();
      return run;
    }
    if (t != 0) return run;
    if (!failed) {
      EXPECT_EQ(e, 0u) << "fault sweep: the run without failure did not succeed";
      return run;
    }
  }
  ADD_FAILURE() << "fault sweep did not finish within " << maxRuns << " runs";
  return maxRuns;
}

}  // namespace kxtest
