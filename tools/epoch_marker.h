// Epoch (pitch-mark) marker of recorded speech: one mark per glottal period
// where the signal is voiced, found by an autocorrelation pitch track and
// peak picking period by period, and evenly spaced marks elsewhere, so that
// the marks cover the whole recording.
#ifndef KX_TOOLS_EPOCH_MARKER_H
#define KX_TOOLS_EPOCH_MARKER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

struct EpochMark {
  uint32_t sample = 0;
  bool voiced = false;
};

struct EpochOptions {
  unsigned rate = 16000;
  double minF0 = 60;       // Hz, the longest period searched
  double maxF0 = 400;      // Hz, the shortest
  double voicing = 0.6;    // normalised autocorrelation a voiced frame reaches
  double minLevel = 64;    // RMS below which a frame is silence
  double unvoicedMs = 10;  // spacing of the marks outside voiced stretches
};

// Pitch period of every 10 ms frame (in samples at `options.rate`, 0 where
// unvoiced), frame k centred on sample k × rate / 100.
std::vector<double> EpochPitchTrack(const std::vector<int16_t> &samples, const EpochOptions &options);

// The marks of a recording, in sample order.
std::vector<EpochMark> MarkEpochs(const std::vector<int16_t> &samples, const EpochOptions &options);

// The f0 (Hz) the voiced marks around [from, to) give: the rate over the
// median of the periods (spacings of neighbouring voiced marks, at most
// 1 / minF0) that overlap the window; 0 without such a period.
double EpochF0(const std::vector<EpochMark> &marks, uint32_t from, uint32_t to, unsigned rate, double minF0 = 60);

// Text form: one "SAMPLE V" (voiced) or "SAMPLE U" a line.
std::string EpochMarkText(const std::vector<EpochMark> &marks);
bool ParseEpochMarks(const std::string &text, std::vector<EpochMark> *marks, std::string *error);

}  // namespace kxtools

#endif
