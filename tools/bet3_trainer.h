// Trainer of context-independent parametric voices from a phone-labelled
// recording with epoch marks: every labelled phone is cut into states of
// equal length; per phone and state it gathers the durations, log F0 (from
// the voiced marks), a voicing value (the maximum voiced frequency) and the
// spectra of 5 ms frames, analysed for the voice's vocoder (cepstra of
// harmonic log2 amplitudes on the mel grid for the harmonic vocoder,
// mel-cepstra for the MLSA filter), with the means and variances of the
// values and of their first and second differences. Trees ask the phoneme
// code; the result is a Fix3VoiceSpec for tools/fix3_builder.
#ifndef KX_TOOLS_BET3_TRAINER_H
#define KX_TOOLS_BET3_TRAINER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/epoch_marker.h"
#include "tools/fix3_builder.h"
#include "tools/usel_builder.h"

namespace kxtools {

struct Bet3Recording {
  std::vector<int16_t> samples;
  unsigned rate = 16000;
  std::vector<UselLabel> labels;
  std::vector<EpochMark> marks;
};

struct Bet3TrainerOptions {
  unsigned states = 5;
  // Spectra are analysed in the first labels of each phone, up to this many
  // (durations come from every label); 0 analyses all.
  unsigned phoneInstances = 200;
};

// What the training saw, for the build log and the tests.
struct Bet3TrainerReport {
  size_t phones = 0;          // distinct phones
  size_t labels = 0;          // labels read
  size_t analysedFrames = 0;  // frames whose spectra were analysed
  double medianF0 = 0;        // Hz, over the analysed voiced frames
  double voicedShare = 0;     // of the analysed non-pause frames
};

// Warped frequency (radians, 0 … π) of `hz` on the harmonic vocoder's mel
// grid of the rate: π · ln(1 + f/700) / ln(1 + (rate/2)/700).
double Bet3MelWarp(double hz, unsigned rate);
// The all-pass warping of the MLSA filter: ω + 2 atan(α sin ω / (1 − α cos ω)).
double Bet3AllPassWarp(double hz, unsigned rate, double alpha);

// Cepstrum of a log envelope given at points (warped radians ascending,
// value): linear interpolation onto a uniform warped grid, then its cosine
// series y(θ) ≈ c0 + weight · Σ_{j=1..order} c_j cos(jθ). Returns c0 … c_order.
std::vector<double> Bet3CosineFit(const std::vector<double> &theta, const std::vector<double> &value,
                                  unsigned order, double weight);

// The f0 (Hz, 0 unvoiced) of every frame of `frameSamples` samples from
// sample 0 on, frame t centred on t · frameSamples + frameSamples / 2: the
// rate over the spacing of the voiced marks around the centre, when both
// are voiced and at most 1/60 s apart.
std::vector<double> Bet3FrameF0(const std::vector<EpochMark> &marks, size_t frames, unsigned frameSamples,
                                unsigned rate);

// A voice from the recording and the voice's settings text (the "synth" and
// "vcfg" lines of tools/fix3_builder's voice text; vcfg FS, FRAME_SIZE and
// ORDER give the rate, frame length and spectral order; the MLSA voice's
// ALPHA, in hundredths, its warping). Throws std::runtime_error when the
// settings or the recording cannot make a voice.
Fix3VoiceSpec Bet3Train(const Bet3Recording &recording, const std::string &settings,
                        const Bet3TrainerOptions &options, Bet3TrainerReport *report);

}  // namespace kxtools

#endif
