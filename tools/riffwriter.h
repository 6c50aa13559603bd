// Writer of RIFF-family forms for tests, benchmarks and the demo data: every
// family id with its byte order and alignment, nested chunks, the version
// list, string encodings and the scrambled variant the engine reads.
#ifndef KX_TOOLS_RIFFWRITER_H
#define KX_TOOLS_RIFFWRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

enum class ByteOrder { kLittle, kBig };

class RiffWriter {
 public:
  // A form of family `formId` ("RIFF", "RIF4", "RIF8" little-endian with
  // alignment 2, 4, 8; "IFF ", "RIFX", "IFF4", "IFF8" big-endian with 2, 2,
  // 4, 8). Any other id is written little-endian with alignment 2.
  RiffWriter(const std::string &formId, const std::string &formType, bool scrambled = false);
  // Explicit byte order and alignment, for forms a reader should refuse.
  RiffWriter(const std::string &formId, const std::string &formType, ByteOrder order, unsigned alignment,
             bool scrambled = false);

  static ByteOrder FamilyOrder(const std::string &formId);
  static unsigned FamilyAlignment(const std::string &formId);
  ByteOrder Order() const { return order_; }
  unsigned Alignment() const { return alignment_; }

  // The version list: "LIST" of type "INFO" holding "VERS" with the text.
  void Version(const std::string &text);

  // Opens a chunk inside the innermost open one; returns its header offset.
  size_t Begin(const std::string &id);
  // "LIST" chunk whose data opens with the list type.
  size_t BeginList(const std::string &listType);
  // Ends the innermost chunk: its size is written and padding follows.
  void End();
  // A whole chunk of raw data.
  size_t Chunk(const std::string &id, const std::string &data);
  size_t Chunk(const std::string &id, const void *data, size_t size);

  // Data of the open chunk, in the writer's byte order.
  void Raw(const std::string &bytes);
  void Raw(const void *data, size_t size);
  void U16(uint16_t value);
  void U32(uint32_t value);
  // Scrambled in a scrambled form, as the reader unscrambles them.
  void FourCC(const std::string &code);
  void StringZ(const std::string &text);      // characters and NUL
  void StringW(const std::string &text);      // u16 count, characters
  void WStringZ(const std::u16string &text);  // units and a 0 unit
  void WStringW(const std::u16string &text);  // u16 count, units

  size_t Offset() const { return bytes_.size(); }
  // Overwrites a u32 (for sizes a test wants wrong).
  void PatchU32(size_t offset, uint32_t value);
  // Ends every open chunk, the form included, and returns the file.
  std::vector<uint8_t> Finish();
  std::string FinishString();

 private:
  void Put(uint32_t value, unsigned bytes);
  void PutUnit(uint16_t unit);
  uint8_t Mask() const { return scrambled_ ? key_ : 0; }

  ByteOrder order_;
  unsigned alignment_;
  bool scrambled_;
  uint8_t key_;
  std::vector<uint8_t> bytes_;
  std::vector<size_t> open_;  // header offsets of the open chunks, the form first
};

}  // namespace kxtools

#endif
