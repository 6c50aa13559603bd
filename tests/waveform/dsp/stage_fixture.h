// Test pieces of the synthesiser's output stages: a resource record with a
// parameter store, locks that refuse nested entry and a log capture, and a
// recording sink that stands for the next stage (or the push function): it
// lends buffers of a chosen capacity and keeps every sample and marker it
// is handed.
#ifndef KX_TESTS_WAVEFORM_STAGE_FIXTURE_H
#define KX_TESTS_WAVEFORM_STAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backend/waveform/dsp/synth_stage.h"
#include "platform/paramc.h"
#include "streams/marker.h"
#include "test_critsec.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace kxtest {

class RecordingSink {
 public:
  struct Call {
    TAMR_U32 mode = 0;
    TAMR_U32 samples = 0;  // samples handed in
    std::vector<MarkerT> markers;
    uint64_t before = 0;  // samples handed in by earlier calls
  };

  explicit RecordingSink(TAMR_U32 capacity = 1024) : capacity_(capacity), buffer_(capacity) {}

  KxSynthStage Stage() { return KxSynthStage{this, &RecordingSink::Process}; }

  // The next buffers lent have this capacity (0: none is lent).
  void SetCapacity(TAMR_U32 capacity) {
    capacity_ = capacity;
    if (buffer_.size() < capacity) buffer_.resize(capacity);
  }
  // Answer `code` from the n-th call on (1 = the next one).
  void FailFrom(long n, TAMR_ERROR code) {
    failFrom_ = (long)calls_.size() + n;
    failCode_ = code;
  }

  const std::vector<Call> &Calls() const { return calls_; }
  const std::vector<TAMR_S16> &Samples() const { return samples_; }
  // Every marker handed on, with its position counted from the first sample.
  std::vector<MarkerT> Markers() const {
    std::vector<MarkerT> all;
    for (const Call &c : calls_)
      for (MarkerT m : c.markers) {
        m.curPos += (TAMR_U32)c.before;
        all.push_back(m);
      }
    return all;
  }
  void Clear() {
    calls_.clear();
    samples_.clear();
  }

 private:
  static TAMR_ERROR Process(void *object, TAMR_U32 mode, TAMR_S16 **buffer, TAMR_U32 *count, MarkerT *markers,
                            TAMR_U32 markerCount) {
    auto *self = static_cast<RecordingSink *>(object);
    Call c;
    c.mode = mode;
    c.before = self->samples_.size();
    if (*buffer != nullptr && *count != 0) {
      c.samples = *count;
      self->samples_.insert(self->samples_.end(), *buffer, *buffer + *count);
    }
    for (TAMR_U32 i = 0; markers != nullptr && i < markerCount; ++i) c.markers.push_back(markers[i]);
    self->calls_.push_back(c);
    if (self->failFrom_ != 0 && (long)self->calls_.size() >= self->failFrom_) {
      *buffer = nullptr;
      *count = 0;
      return self->failCode_;
    }
    // After the last call of a block no buffer is lent.
    const bool last = (mode & KX_STAGE_MODE_LAST) != 0;
    *buffer = last || self->capacity_ == 0 ? nullptr : self->buffer_.data();
    *count = last ? 0 : self->capacity_;
    return 0;
  }

  TAMR_U32 capacity_;
  std::vector<TAMR_S16> buffer_;
  std::vector<TAMR_S16> samples_;
  std::vector<Call> calls_;
  long failFrom_ = 0;
  TAMR_ERROR failCode_ = 0;
};

// A resource record whose locks refuse nested entry, with parameters and a
// log at level 3.
struct StageEnv {
  TestHeap heap;
  TestCritSec critsec;
  TestLog log{3};
  TestResource res{heap, &critsec};

  explicit StageEnv(TAMR_U32 rate = 22050) {
    critsec.FailNestedEnter(true);
    EXPECT_EQ(res.OpenAll(&log), 0u);
    if (rate != 0) {
      EXPECT_EQ(tts_kx_paramc_ParamSetUInt(res.Paramc(), "frequencyhz", rate), 0u);
    }
  }
  KxParamc *Paramc() { return res.Paramc(); }
  std::string Param(const char *name) {
    const char *v = nullptr;
    if (tts_kx_paramc_ParamGetStr(res.Paramc(), name, &v) != 0 || v == nullptr) return "<none>";
    return v;
  }
};

inline MarkerT Marker(TAMR_U32 type, TAMR_U32 pos, uint64_t arg = 0) {
  MarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.arg.number = arg;
  return m;
}

}  // namespace kxtest

#endif
