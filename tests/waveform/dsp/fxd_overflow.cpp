// Installs the overflow handler of the checked fixed-point build for the
// whole waveform test program.
#include "fxd_overflow.h"

#include <gtest/gtest.h>

#include "backend/waveform/dsp/fxd_arith.h"

namespace kxtest {
namespace {

// Number of open FxdOverflowAllowed scopes. It is a depth and not a flag, so closing an inner
// scope leaves an outer one in force.
int g_allowDepth = 0;

void FailOnOverflow(const char *file, int line, const char *operation) {
  if (g_allowDepth > 0) return;
  ADD_FAILURE_AT(file, line) << "fixed-point overflow in " << operation;
}

class FxdOverflowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { tts_kx_fxd_SetOverflowHandler(&FailOnOverflow); }
  void TearDown() override { tts_kx_fxd_SetOverflowHandler(nullptr); }
};

// The initializer registers the environment before main runs. Googletest takes ownership of it, so
// nothing here deletes it.
[[maybe_unused]] ::testing::Environment *const g_environment =
    ::testing::AddGlobalTestEnvironment(new FxdOverflowEnvironment);

}  // namespace

FxdOverflowAllowed::FxdOverflowAllowed() : start_(tts_kx_fxd_OverflowCount()) { ++g_allowDepth; }
FxdOverflowAllowed::~FxdOverflowAllowed() { --g_allowDepth; }
// The count itself is not reset, so nested scopes each see their own difference.
TAMR_U32 FxdOverflowAllowed::Reports() const { return tts_kx_fxd_OverflowCount() - start_; }

}  // namespace kxtest
