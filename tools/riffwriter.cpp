// RIFF-family form writer: chunks are written in place and their sizes
// filled in when they end.
#include "tools/riffwriter.h"

#include <stdexcept>

#include "platform/riffreader.h"

namespace kxtools {

namespace {

// Writes nested chunks into one growing byte vector, with the byte order and alignment taken from
// a table of form families or given by the caller. The constructor opens the form as the outermost
// chunk; Begin pushes a header offset on a stack and writes a zero size, and End pops it and fills
// the size in. Finish ends whatever is still open, so the form's own size comes last. In a
// scrambled form, text and four-character codes are XORed with a key byte, while sizes, counts and
// raw data stay plain.
struct Family {
  const char *id;
  ByteOrder order;
  unsigned alignment;
};
// Ids are compared whole, so the trailing blank of "IFF " is part of the id.
const Family kFamilies[] = {
    {"RIFF", ByteOrder::kLittle, 2}, {"RIF4", ByteOrder::kLittle, 4}, {"RIF8", ByteOrder::kLittle, 8},
    {"IFF ", ByteOrder::kBig, 2},    {"RIFX", ByteOrder::kBig, 2},    {"IFF4", ByteOrder::kBig, 4},
    {"IFF8", ByteOrder::kBig, 8},
};

const Family *FindFamily(const std::string &id) {
  for (const Family &f : kFamilies) {
    if (id == f.id) return &f;
  }
  return nullptr;
}

void CheckCode(const std::string &code) {
  if (code.size() != 4) throw std::invalid_argument("four-character code expected: " + code);
}

}  // namespace

ByteOrder RiffWriter::FamilyOrder(const std::string &formId) {
  const Family *f = FindFamily(formId);
  // Unknown ids fall back to little-endian here and to alignment 2 below, which keeps such a form
  // writable.
  return f ? f->order : ByteOrder::kLittle;
}

unsigned RiffWriter::FamilyAlignment(const std::string &formId) {
  const Family *f = FindFamily(formId);
  return f ? f->alignment : 2;
}

RiffWriter::RiffWriter(const std::string &formId, const std::string &formType, bool scrambled)
    : RiffWriter(formId, formType, FamilyOrder(formId), FamilyAlignment(formId), scrambled) {}

RiffWriter::RiffWriter(const std::string &formId, const std::string &formType, ByteOrder order,
                       unsigned alignment, bool scrambled)
    : order_(order),
      alignment_(alignment == 0 ? 1 : alignment),
      scrambled_(scrambled),
      key_(KX_RIFF_SCRAMBLE_KEY) {
  // The form type follows the open header and so counts in the form's size.
  Begin(formId);
  FourCC(formType);
}

void RiffWriter::Put(uint32_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    // 0x1234 in two bytes gives 34 12 little-endian and 12 34 big-endian.
    const unsigned shift = order_ == ByteOrder::kLittle ? 8 * i : 8 * (bytes - 1 - i);
    bytes_.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void RiffWriter::PutUnit(uint16_t unit) {
  const size_t at = bytes_.size();
  Put(unit, 2);
  // The mask goes on after the bytes are placed; being the same for both, it works in either byte
  // order.
  bytes_[at] ^= Mask();
  bytes_[at + 1] ^= Mask();
}

void RiffWriter::Version(const std::string &text) {
  BeginList("INFO");
  Begin("VERS");
  StringZ(text);
  End();
  End();
}

size_t RiffWriter::Begin(const std::string &id) {
  // Checked before anything is appended, so a bad id leaves the data unchanged.
  CheckCode(id);
  const size_t at = bytes_.size();
  FourCC(id);
  // Holds the place of the size until End patches it.
  Put(0, 4);
  open_.push_back(at);
  return at;
}

size_t RiffWriter::BeginList(const std::string &listType) {
  const size_t at = Begin("LIST");
  FourCC(listType);
  return at;
}

void RiffWriter::End() {
  if (open_.empty()) throw std::logic_error("no chunk open");
  const size_t at = open_.back();
  open_.pop_back();
  // Leaves out the 8 header bytes and, being taken before the padding, the padding too. A chunk at
  // offset 12 with 5 data bytes gets size 5, ends at 25 and is padded to 26 under alignment 2. The
  // enclosing chunk ends later, so its size includes that pad byte.
  const size_t size = bytes_.size() - at - 8;
  if (size > 0xffffffffu) throw std::length_error("chunk too large");
  PatchU32(at + 4, static_cast<uint32_t>(size));
  while (bytes_.size() % alignment_ != 0) bytes_.push_back(0);
}

size_t RiffWriter::Chunk(const std::string &id, const std::string &data) {
  return Chunk(id, data.data(), data.size());
}

size_t RiffWriter::Chunk(const std::string &id, const void *data, size_t size) {
  // The returned offset plus 4 is where the size lies, for use with PatchU32.
  const size_t at = Begin(id);
  Raw(data, size);
  End();
  return at;
}

void RiffWriter::Raw(const std::string &bytes) { Raw(bytes.data(), bytes.size()); }

void RiffWriter::Raw(const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void RiffWriter::U16(uint16_t value) { Put(value, 2); }
void RiffWriter::U32(uint32_t value) { Put(value, 4); }

void RiffWriter::FourCC(const std::string &code) {
  CheckCode(code);
  for (char c : code) bytes_.push_back(static_cast<uint8_t>(c) ^ Mask());
}

void RiffWriter::StringZ(const std::string &text) {
  for (char c : text) bytes_.push_back(static_cast<uint8_t>(c) ^ Mask());
  // The terminator is scrambled like the characters, so it is stored as the key byte in a
  // scrambled form.
  bytes_.push_back(Mask());
}

void RiffWriter::StringW(const std::string &text) {
  if (text.size() > 0xffff) throw std::length_error("string too long");
  // The count is written plain even in a scrambled form.
  U16(static_cast<uint16_t>(text.size()));
  for (char c : text) bytes_.push_back(static_cast<uint8_t>(c) ^ Mask());
}

void RiffWriter::WStringZ(const std::u16string &text) {
  for (char16_t u : text) PutUnit(u);
  PutUnit(0);
}

void RiffWriter::WStringW(const std::u16string &text) {
  if (text.size() > 0xffff) throw std::length_error("string too long");
  // Counts 16-bit units, not bytes: "ab" gives 2, followed by 4 bytes.
  U16(static_cast<uint16_t>(text.size()));
  for (char16_t u : text) PutUnit(u);
}

void RiffWriter::PatchU32(size_t offset, uint32_t value) {
  // The whole field must already exist; patching never extends the data.
  if (offset + 4 > bytes_.size()) throw std::out_of_range("patch outside the data");
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned shift = order_ == ByteOrder::kLittle ? 8 * i : 8 * (3 - i);
    bytes_[offset + i] = static_cast<uint8_t>(value >> shift);
  }
}

std::vector<uint8_t> RiffWriter::Finish() {
  while (!open_.empty()) End();
  // A copy is returned and the writer keeps its bytes, so a second call gives the same result.
  // Chunks added after the first call would lie outside the form.
  return bytes_;
}

std::string RiffWriter::FinishString() {
  const std::vector<uint8_t> b = Finish();
  return std::string(b.begin(), b.end());
}

}  // namespace kxtools
