// The record that client and service exchange on their message queues, and
// copies into and out of its fixed fields that never pass a field's end.
#ifndef KX_SERVICE_MSGRECORD_H
#define KX_SERVICE_MSGRECORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Record layout (host byte order, 4,064 bytes):
//   offset size  field     content
//    0       8   mtype     message type: a request carries its client's
//                          process id (1 from an earlier client), its reply
//                          the same type
//    8    3774   mtext     NUL-terminated text, "stop" or the reply "Done"
//   3782     2   (padding)
//   3784     4   mprocess  1 speak, 2 save, 3 stop; in a reply the sender's setting
//   3788   255   moutFile  NUL-terminated output file name
//   4043    10   mvoice    NUL-terminated voice
//   4053     5   mlang     NUL-terminated language
//   4058     6   (padding)
// The queue payload is everything after mtype: 4,056 bytes.
struct mymsgbuf {
  long mtype;
  char mtext[3774];
  int32_t mprocess;
  char moutFile[255];
  char mvoice[10];
  char mlang[5];
};
static_assert(sizeof(long) == 8, "the record's type field is 64-bit");
static_assert(offsetof(mymsgbuf, mtext) == 8 && offsetof(mymsgbuf, mprocess) == 3784 &&
              offsetof(mymsgbuf, moutFile) == 3788 && offsetof(mymsgbuf, mvoice) == 4043 &&
              offsetof(mymsgbuf, mlang) == 4053 && sizeof(mymsgbuf) == 4064);

inline constexpr size_t kMsgPayloadSize = sizeof(mymsgbuf) - sizeof(long);
// Longest text a record carries.
inline constexpr size_t kMsgTextMax = sizeof(mymsgbuf::mtext) - 1;

// Copies `value` with its terminator into `field` when it fits; otherwise
// leaves the field untouched and answers false.
template <size_t N>
bool copyField(char (&field)[N], std::string_view value) {
  if (value.size() >= N || value.find('\0') != std::string_view::npos) return false;
  std::memcpy(field, value.data(), value.size());
  field[value.size()] = '\0';
  return true;
}

// The text of a received field, up to its NUL or the field's end (a record
// from another sender need not be terminated).
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Fills every field of `record`. A value that does not fit its field is
// refused with a message naming the field; the record is then unusable and
// false is returned.
bool fillRecord(mymsgbuf &record, long type, std::string_view text, int process, std::string_view outFile,
                std::string_view lang, std::string_view voice);

#endif
