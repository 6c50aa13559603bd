// A small pipeline for the transcoder tests: the engine's input writer at
// position 0, "xcoder" at 1, a marker writer standing in for the parsers at
// 2, "xcoder/mrksync" at 3 and the readers of later components at 4.
#ifndef KX_TESTS_CORE_XCODER_FIXTURE_H
#define KX_TESTS_CORE_XCODER_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include "core/mrksync.h"
#include "core/xcoder.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace xctest {

// Host-order bytes of UTF-16 text.
inline std::string Utf16(const std::u16string &s) {
  // Each UTF-16 code unit gives two bytes, so "Ab" becomes 4 bytes. The explicit length keeps the
  // zero bytes that ASCII characters contain.
  return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}

// Compared as a whole, so that tests can check a vector of spans in a single expectation.
struct Span {
  TAMR_U32 pos, len;
  bool operator==(const Span &o) const { return pos == o.pos && len == o.len; }
};

// Calls go Open, then OpenXcoder and/or OpenMrkSync, then Start, the feeding and processing, and
// EndSynthesis. After that Start may run again on the same component objects, while Finish closes
// those too. A handle whose pHandleData is null counts as not open, and the teardown relies on
// this.
class Rig {
 public:
  // Without a log every call still runs; `log` captures public messages.
  explicit Rig(kxtest::TestHeap &heap, kxtest::TestLog *log = nullptr) : log_(log), res_(heap) {}
  // Runs before the members are destroyed, so the components close while res_ still exists. After
  // an explicit Finish it finds only cleared handles and closes nothing twice.
  ~Rig() { Finish(); }

  // Resource, stream set and its registry entry; then the two components.
  TAMR_ERROR Open(bool registerSet = true) {
    TAMR_ERROR e = res_.Open();
    if (e == 0) e = res_.OpenObjc();
    if (e == 0) e = res_.OpenParamc();
    if (e == 0 && log_ != nullptr) e = res_.OpenLog(log_);
    if (e != 0) return e;
    if (tts_kx_synthstream_GetInterface(1, &ss_) != 0) return 1;
    // Tests pass false to see a component's open fail because "SYNTHSTREAM" is not in the
    // registry.
    if (registerSet) {
      KxObjcObject o{KX_OBJC_KIND_INTERFACE, ss_, KX_HSAFE{}, 0};
      e = tts_kx_objc_RegisterObject(res_.Objc(), "SYNTHSTREAM", &o);
    }
    if (e == 0) e = tts_kx_xcoder_GetInterface(1, reinterpret_cast<const void **>(&xc_));
    if (e == 0) e = tts_kx_xcoder_mrksync_GetInterface(1, reinterpret_cast<const void **>(&ms_));
    return e;
  }
  TAMR_ERROR OpenXcoder() { return xc_->pfObjOpen(KX_HSAFE{}, res_.Handle(), &xcObj_); }
  TAMR_ERROR OpenMrkSync() { return ms_->pfObjOpen(KX_HSAFE{}, res_.Handle(), &msObj_); }
  TAMR_ERROR Param(const char *name, const char *value) {
    return tts_kx_paramc_ParamSetStr(res_.Paramc(), name, value);
  }

  // One synthesis: the set, the input writer (content type `inputType`),
  // ProcessStart of the components that are open, and readers downstream.
  TAMR_ERROR Start(const char *inputType = "text/plain;charset=utf-16", bool markers = false) {
    TAMR_ERROR e = ss_->ObjOpen(KX_HSAFE{}, res_.Handle(), &set_);
    if (e == 0)
      e = ss_->StreamOpen(set_, KX_MOD_KXAPI, inputType, nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL, &input_);
    // A component that was not opened is skipped, so a test can run either one alone.
    if (e == 0 && xcObj_.pHandleData != nullptr) {
      e = ss_->SetPipelinePos(set_, 1);
      // The result is also kept in startXc_, so a test can tell this component's failure from one
      // elsewhere in Start.
      if (e == 0) e = startXc_ = xc_->pfProcessStart(xcObj_, set_);
    }
    if (e == 0 && markers) {
      e = ss_->SetPipelinePos(set_, 2);
      if (e == 0)
        e = ss_->StreamOpen(set_, 2, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE, &markerIn_);
    }
    // Started after the transcoder and the marker writer, so the streams it reads from earlier
    // positions have had their chance to open.
    if (e == 0 && msObj_.pHandleData != nullptr) {
      e = ss_->SetPipelinePos(set_, 3);
      if (e == 0) e = ms_->pfProcessStart(msObj_, set_);
    }
    if (e == 0) e = ss_->SetPipelinePos(set_, 4);
    // Missing streams are left without a reader.
    if (e == 0) OpenReader(KX_CONTENT_TYPE_UTF8_TEXT, &text_, &e);
    if (e == 0) OpenReader(KX_CONTENT_TYPE_XCODER_SYNC, &sync_, &e);
    if (e == 0 && markers) OpenReader(KX_CONTENT_TYPE_MARKERS, &markerOut_, &e);
    return e;
  }

  TAMR_ERROR Feed(const std::string &bytes) {
    return bytes.empty() ? 0 : ss_->Write(input_, bytes.data(), (TAMR_U32)bytes.size());
  }
  TAMR_ERROR EndInput() {
    TAMR_ERROR e = 0;
    // The handle is cleared even if the close fails, because EndSynthesis calls this again and
    // must not close the stream a second time.
    if (input_.pHandleData != nullptr) e = ss_->StreamClose(input_);
    input_ = KX_HSAFE{};
    return e;
  }
  // The result is preset to 99, so a call that returns without setting it is noticed.
  TAMR_ERROR XcProcess(TAMR_U32 *result) {
    *result = 99;
    return xc_->pfProcess(xcObj_, KX_HSAFE{}, result);
  }
  TAMR_ERROR MsProcess(TAMR_U32 *result) {
    *result = 99;
    return ms_->pfProcess(msObj_, KX_HSAFE{}, result);
  }
  // Markers as the parsers write them: type, reference and current spans.
  TAMR_ERROR PutMarkers(const std::vector<MarkerT> &m) {
    return m.empty() ? 0 : ss_->Write(markerIn_, m.data(), (TAMR_U32)(m.size() * sizeof(MarkerT)));
  }
  TAMR_ERROR EndMarkers() {
    TAMR_ERROR e = 0;
    if (markerIn_.pHandleData != nullptr) e = ss_->StreamClose(markerIn_);
    markerIn_ = KX_HSAFE{};
    return e;
  }

  // What later components read (consumed).
  std::string TakeText() { return Drain(text_); }
  std::vector<TAMR_U32> TakeSync() {
    const std::string b = Drain(sync_);
    // Entries are 4 bytes each, so 24 bytes give 6 entries. They are copied with memcpy because
    // the string's buffer need not be aligned for TAMR_U32.
    std::vector<TAMR_U32> v(b.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
  }
  std::vector<MarkerT> TakeMarkers() {
    const std::string b = Drain(markerOut_);
    std::vector<MarkerT> v(b.size() / sizeof(MarkerT));
    // Copies the structs only: a string argument remains a pointer to memory this vector does not
    // own.
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(MarkerT));
    return v;
  }
  // End-of-stream flag of a downstream reader.
  TAMR_U32 Eos(KX_HSAFE r) {
    TAMR_U32 rem = 0, eos = 0;
    // 99 stands for no reader or a failed query, distinct from the flag values 0 and 1.
    if (r.pHandleData == nullptr || ss_->GetRemaining(r, &rem, &eos) != 0) return 99;
    return eos;
  }

  // ProcessEnd, readers, set. Returns the first failure.
  TAMR_ERROR EndSynthesis() {
    TAMR_ERROR first = 0;
    // Remembers the first failure while the later steps still run, so one failing close does not
    // leave the remaining streams or the set open.
    auto keep = [&](TAMR_ERROR e) {
      if (first == 0) first = e;
    };
    // Depends on the object and the set being open, not on ProcessStart having succeeded, so it
    // also runs after a Start that failed part-way.
    if (xcObj_.pHandleData != nullptr && set_.pHandleData != nullptr) keep(xc_->pfProcessEnd(xcObj_));
    if (msObj_.pHandleData != nullptr && set_.pHandleData != nullptr) keep(ms_->pfProcessEnd(msObj_));
    keep(EndInput());
    keep(EndMarkers());
    for (KX_HSAFE *h : {&text_, &sync_, &markerOut_}) {
      if (h->pHandleData != nullptr) keep(ss_->StreamClose(*h));
      *h = KX_HSAFE{};
    }
    // The set goes last, after its streams are closed. Clearing it makes a second EndSynthesis
    // skip both ProcessEnd calls and this close.
    if (set_.pHandleData != nullptr) keep(ss_->ObjClose(set_));
    set_ = KX_HSAFE{};
    return first;
  }
  TAMR_ERROR Finish() {
    TAMR_ERROR first = EndSynthesis();
    if (xcObj_.pHandleData != nullptr) {
      const TAMR_ERROR e = xc_->pfObjClose(xcObj_);
      if (first == 0) first = e;
    }
    if (msObj_.pHandleData != nullptr) {
      const TAMR_ERROR e = ms_->pfObjClose(msObj_);
      if (first == 0) first = e;
    }
    xcObj_ = msObj_ = KX_HSAFE{};
    return first;
  }

  kxtest::TestResource &Res() { return res_; }
  const ISynthStream *Ss() const { return ss_; }
  const IPipelineModule *Xc() const { return xc_; }
  const IPipelineModule *Ms() const { return ms_; }
  KX_HSAFE XcObj() const { return xcObj_; }
  KX_HSAFE MsObj() const { return msObj_; }
  KX_HSAFE Set() const { return set_; }
  KX_HSAFE Input() const { return input_; }
  KX_HSAFE TextReader() const { return text_; }
  KX_HSAFE SyncReader() const { return sync_; }
  KX_HSAFE MarkerReader() const { return markerOut_; }
  TAMR_ERROR XcStartResult() const { return startXc_; }

 private:
  void OpenReader(const char *ct, KX_HSAFE *h, TAMR_ERROR *e) {
    const TAMR_ERROR rc = ss_->StreamOpen(set_, 4, ct, nullptr, KX_SYNTHSTREAM_READ, h);
    // A missing writer is no error: sync_ stays null for UTF-8 input, for example, and Drain then
    // returns nothing. Other failures reach Start through e, which is left alone on success.
    if (rc != 0 && rc != KX_SYNTHSTREAM_ERR_NO_WRITER) *e = rc;
  }
  std::string Drain(KX_HSAFE r) {
    if (r.pHandleData == nullptr) return {};
    void *p = nullptr;
    TAMR_U32 n = 0;
    // A failed read returns a visible text instead of an empty string, which would look like a
    // stream without data.
    if (ss_->ReadDirectStart(r, &p, &n) != 0) return "<read failed>";
    // Copied before ReadDirectEnd, which consumes all n bytes, after which p must not be used.
    std::string out(static_cast<const char *>(p), n);
    ss_->ReadDirectEnd(r, n);
    return out;
  }

  kxtest::TestLog *log_;
  kxtest::TestResource res_;
  const ISynthStream *ss_ = nullptr;
  const IPipelineModule *xc_ = nullptr;
  const IPipelineModule *ms_ = nullptr;
  KX_HSAFE xcObj_{}, msObj_{};
  KX_HSAFE set_{}, input_{}, markerIn_{};
  KX_HSAFE text_{}, sync_{}, markerOut_{};
  TAMR_ERROR startXc_ = 0;
};

// Reference and current spans start out equal, so a test can see that syncing moves only the
// former: Marker(MARKER_WORD, 1, 1) over "Ab" comes back with reference span {2, 2} and current
// span still {1, 1}.
inline MarkerT Marker(TAMR_U32 type, TAMR_U32 pos, TAMR_U32 len) {
  MarkerT m{};
  m.type = type;
  m.refPos = m.curPos = pos;
  m.refLen = m.curLen = len;
  return m;
}

}  // namespace xctest

#endif
