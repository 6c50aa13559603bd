// Helpers shared by the block-stream reader, section readers and writer;
// not part of any module's interface.
#ifndef KX_PLATFORM_BINBLOCK_LOCAL_H
#define KX_PLATFORM_BINBLOCK_LOCAL_H

#include "platform/binblock.h"
#include "platform/cstdlib.h"
#include "platform/errcodes.h"

// Remembers `text` as the last error text and returns `code` through the
// error generator of that code.
int binblock_loc_Fail(int code, const char *text);

inline int binblock_loc_ErrData(const char *text) { return binblock_loc_Fail(KX_OOC_DATA, text); }
inline int binblock_loc_ErrCallback(const char *text) { return binblock_loc_Fail(KX_OOC_CALLBACK, text); }
inline int binblock_loc_ErrArg(const char *text) { return binblock_loc_Fail(KX_OOC_ARGUMENT, text); }

// Texts of the errors, shared between the classes.
extern const char binblock_loc_txtNotEnoughData[];
extern const char binblock_loc_txtPfread[];
extern const char binblock_loc_txtPfseek[];
extern const char binblock_loc_txtPffinished[];
extern const char binblock_loc_txtPfwrite[];

// Fixed-size loads and stores in host order (compiled inline, no library call).
inline TAMR_U32 binblock_loc_LoadU32(const unsigned char *p) {
  TAMR_U32 v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline TAMR_U16 binblock_loc_LoadU16(const unsigned char *p) {
  TAMR_U16 v;
  __builtin_memcpy(&v, p, 2);
  return v;
}
inline void binblock_loc_StoreU32(unsigned char *p, TAMR_U32 v) { __builtin_memcpy(p, &v, 4); }
inline void binblock_loc_StoreU16(unsigned char *p, TAMR_U16 v) { __builtin_memcpy(p, &v, 2); }
inline TAMR_U32 binblock_loc_LoadLE32(const unsigned char *p) {
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}
inline void binblock_loc_StoreLE32(unsigned char *p, TAMR_U32 v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

// Outcome of one read of a stream: all bytes, a failed read, or missing data.
enum BinBlockReadOutcome { BINBLOCK_READ_OK, BINBLOCK_READ_FAILED, BINBLOCK_READ_MISSING };

// Reads n bytes; *got (may be null) receives the number read.
BinBlockReadOutcome binblock_loc_Read(const BinBlockStreamCallbacks *cb, void *instance, void *buffer, size_t n,
                                      size_t *got);
// Absolute seek; false when the offset does not fit or the seek failed.
bool binblock_loc_Seek(const BinBlockStreamCallbacks *cb, void *instance, uint64_t offset);

// Reads up to n payload bytes of a section reader into dst (no spare room
// past n). *done gets the bytes delivered, *interrupted is set when data
// is missing, *mismatch when a block checksum failed.
int binblock_loc_SectionRead(DataSectionReader *r, unsigned char *dst, TAMR_U32 n, TAMR_U32 *done, int *interrupted,
                             int *mismatch);

// The wrapping sum of the eight header fields before the sum (the u16
// fields as their values), over a 28-byte header in host order.
TAMR_U32 binblock_loc_HeaderSum(const unsigned char *header);

#endif
