// Filling the queue record with refusal of over-long values.
#include "msgrecord.h"

#include <cstdio>

namespace {

// Clears a queue record and copies each value into its fixed field, stopping at the first one
// copyField refuses and printing which it was and why.
template <size_t N>
bool Fill(char (&field)[N], std::string_view value, const char *what) {
  if (copyField(field, value)) return true;
  // copyField answers false for both causes; a long value that also holds a NUL is reported for
  // the NUL.
  if (value.find('\0') != std::string_view::npos)
    std::printf("The %s holds a NUL character and cannot be sent.\n", what);
  else
    std::printf("The %s is too long for the message: %zu characters, at most %zu.\n", what, value.size(), N - 1);
  return false;
}

}  // namespace

bool fillRecord(mymsgbuf &record, long type, std::string_view text, int process, std::string_view outFile,
                std::string_view lang, std::string_view voice) {
  // Clears the padding and the field tails too, so nothing of an earlier record stays behind.
  std::memset(&record, 0, sizeof record);
  record.mtype = type;
  record.mprocess = process;
  return Fill(record.mtext, text, "text") && Fill(record.moutFile, outFile, "output file name") &&
         Fill(record.mvoice, voice, "voice") && Fill(record.mlang, lang, "language");
}
