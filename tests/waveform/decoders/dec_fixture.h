// Test pieces of the speech decoders: a decoder opened through its dec_I
// table on a test resource, and a request run to its end through buffers
// of a chosen size, the way the unit lookup drives a decoder.
#ifndef KX_TESTS_WAVEFORM_DEC_FIXTURE_H
#define KX_TESTS_WAVEFORM_DEC_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/waveform/decoders/dec_i.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace kxtest {

// Tones: a sum of sines (Hz, amplitude), at a rate, `n` samples.
inline std::vector<int16_t> Tones(const std::vector<std::pair<double, double>> &parts, unsigned rate,
                                  size_t n) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    for (const auto &p : parts) v += p.second * std::sin(2 * M_PI * p.first * (double)i / rate);
    out[i] = (int16_t)std::lround(std::max(-32768.0, std::min(32767.0, v)));
  }
  return out;
}

struct DecodeRun {
  TAMR_ERROR rc = 0;
  TAMR_U32 first = 0, count = 0;  // as GenDecGetInfo left them
  TAMR_U32 byteOffset = 0, byteCount = 0;
  std::vector<int16_t> samples;
  long calls = 0;
  TAMR_U32 consumed = 0;  // bytes the decoder used of the window
};

class DecoderFixture {
 public:
  // Opens `table` (the result of `getInterface(1)`) on `init`; the
  // resource logs into `log` when one is given.
  DecoderFixture(TAMR_ERROR (*getInterface)(TAMR_U32, const void **), std::string init,
                 TestLog *log = nullptr)
      : init_(std::move(init)), rsrc_(heap_) {
    const void *t = nullptr;
    EXPECT_EQ(getInterface(1, &t), 0u);
    table_ = static_cast<const dec_I *>(t);
    EXPECT_EQ(rsrc_.OpenAll(log), 0u);
  }
  ~DecoderFixture() {
    if (open_) {
      EXPECT_EQ(table_->pfGenDecClose(handle_), 0u);
    }
  }
  TAMR_ERROR Open() {
    TAMR_ERROR e = table_->pfGenDecOpen(rsrc_.Handle(), init_.data(), (TAMR_U32)init_.size(), &handle_);
    open_ = e == 0;
    return e;
  }
  const dec_I *Table() const { return table_; }
  KX_HSAFE Handle() const { return handle_; }
  TestResource &Resource() { return rsrc_; }
  TestHeap &Heap() { return heap_; }

  // GenDecGetInfo, then GenDecProcess with `room` samples a call over the
  // window of `stream` at the byte offset (cut at the stream's end) until a
  // call gives nothing. Every call's consumed bytes stay in the window.
  DecodeRun Run(const std::string &stream, TAMR_U32 first, TAMR_U32 count, TAMR_U32 room) {
    DecodeRun r;
    r.first = first;
    r.count = count;
    r.rc = table_->pfGenDecGetInfo(handle_, &r.first, &r.count, nullptr, &r.byteOffset, &r.byteCount);
    if (r.rc != 0) return r;
    const size_t from = std::min<size_t>(r.byteOffset, stream.size());
    const size_t window = std::min<size_t>(r.byteCount, stream.size() - from);
    std::vector<int16_t> buffer(room + 1, 0x5a5a);
    for (;;) {
      TAMR_U32 bytes = (TAMR_U32)(window - r.consumed), n = room;
      r.rc = table_->pfGenDecProcess(handle_, stream.data() + from + r.consumed, &bytes, buffer.data(), &n);
      ++r.calls;
      EXPECT_LE(bytes, window - r.consumed);
      EXPECT_LE(n, room);
      EXPECT_EQ(buffer[room], 0x5a5a) << "wrote past the room";
      if (r.rc != 0) return r;
      r.consumed += bytes;
      r.samples.insert(r.samples.end(), buffer.begin(), buffer.begin() + n);
      if (n == 0 || r.calls > 100000) break;
    }
    return r;
  }

 private:
  std::string init_;
  TestHeap heap_;
  TestResource rsrc_;
  const dec_I *table_ = nullptr;
  KX_HSAFE handle_{};
  bool open_ = false;
};

// Signal-to-noise ratio of `got` against `want` in dB (equal lengths).
inline double SnrDb(const std::vector<int16_t> &want, const std::vector<int16_t> &got) {
  double s = 0, e = 0;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    s += (double)want[i] * want[i];
    const double d = (double)want[i] - got[i];
    e += d * d;
  }
  return e == 0 ? 200.0 : 10 * std::log10(s / e);
}

}  // namespace kxtest

#endif
