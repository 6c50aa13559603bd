// Texts of the engine's public result codes, as the service prints them
// after a failed engine call.
#ifndef KX_SERVICE_ERRTEXT_H
#define KX_SERVICE_ERRTEXT_H

#include <cstddef>
#include <string>

#include "kx_tts.h"

inline constexpr size_t kErrorMapRows = 50;
inline constexpr size_t kErrorTextSize = 100;

// The public code of a stopped synthesis; it has no row, callers that
// expect it print "Output stopped." instead.
inline constexpr TAMR_ERROR kErrStopped = 0x80000807;

struct ERROR_MAP {
  TAMR_U32 errCode;
  char errMsg[kErrorTextSize];  // NUL-terminated, at most 99 characters
};

// Writes the rows into `table` and returns a copy of its first row.
ERROR_MAP initErrorMap(ERROR_MAP (&table)[kErrorMapRows]);

// The text of the first of `rows` rows whose code is `code`, or
// "Unknown error.".
std::string getErrMsg(const ERROR_MAP *table, size_t rows, TAMR_U32 code);

#endif
