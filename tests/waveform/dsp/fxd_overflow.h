// Overflow reports of the checked fixed-point build in the waveform tests:
// every report fails the running test with the file and line of the
// operation, unless a FxdOverflowAllowed scope is open (for tests that
// overflow on purpose), which counts the reports instead.
#ifndef KX_TESTS_WAVEFORM_FXD_OVERFLOW_H
#define KX_TESTS_WAVEFORM_FXD_OVERFLOW_H

#include "kx_tts.h"

namespace kxtest {

class FxdOverflowAllowed {
 public:
  FxdOverflowAllowed();
  ~FxdOverflowAllowed();
  FxdOverflowAllowed(const FxdOverflowAllowed &) = delete;
  FxdOverflowAllowed &operator=(const FxdOverflowAllowed &) = delete;
  // Reports counted since the scope opened.
  TAMR_U32 Reports() const;

 private:
  TAMR_U32 start_;
};

}  // namespace kxtest

#endif
