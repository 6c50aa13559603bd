// String-map builder: sorts the entries by their first field (unsigned
// character order, as the reader compares) and writes fixed-width fields.
#include "tools/strmap_builder.h"

#include <algorithm>
#include <stdexcept>

namespace kxtools {

// Collects key and value pairs and writes them as sorted tables of fixed-width, zero-padded
// fields. Both Add forms store 16-bit units, so sorting and width computation are the same code
// for either kind of map, and PutField narrows to bytes at the end. Widths left at 0 are worked
// out from the entries when asked for, so entries should be complete before a header or table is
// written.
void StringMapBuilder::Add(const std::string &key, const std::string &value) {
  if (wide_) throw std::logic_error("8-bit entry in a 16-bit map");
  std::u16string k, v;
  // Going through unsigned char keeps bytes from 0x80 up as 0x80 to 0xFF; sign extension would
  // change their value and sort order.
  for (unsigned char c : key) k.push_back(c);
  for (unsigned char c : value) v.push_back(c);
  entries_.emplace_back(k, v);
}

void StringMapBuilder::Add(const std::u16string &key, const std::u16string &value) {
  if (!wide_) throw std::logic_error("16-bit entry in an 8-bit map");
  entries_.emplace_back(key, value);
}

// Without a set width, keys "ab" and "abcd" give 5: four characters and the terminator. An empty
// map gives 1.
unsigned StringMapBuilder::KeyWidth() const {
  if (keyWidth_ != 0) return keyWidth_;
  size_t w = 1;
  for (const Entry &e : entries_) w = std::max(w, e.first.size() + 1);
  return static_cast<unsigned>(w);
}

unsigned StringMapBuilder::ValueWidth() const {
  if (valueWidth_ != 0) return valueWidth_;
  size_t w = 1;
  for (const Entry &e : entries_) w = std::max(w, e.second.size() + 1);
  return static_cast<unsigned>(w);
}

// For the reverse table the pairs are swapped before sorting, so values lead. Entries with equal
// first fields keep the order in which they were added.
std::vector<StringMapBuilder::Entry> StringMapBuilder::Sorted(bool reverse) const {
  std::vector<Entry> out;
  for (const Entry &e : entries_) out.push_back(reverse ? Entry(e.second, e.first) : e);
  std::stable_sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.first < b.first; });
  return out;
}

void StringMapBuilder::PutField(RiffWriter &writer, const std::u16string &text, unsigned width) const {
  // A string as long as the field is refused too, so at least one zero unit ends it: width 3 holds
  // "ab" but not "abc".
  if (text.size() >= width) throw std::length_error("string does not fit its field");
  for (unsigned i = 0; i < width; ++i) {
    const char16_t c = i < text.size() ? text[i] : 0;
    if (wide_) {
      writer.U16(c);
    } else {
      const unsigned char b = static_cast<unsigned char>(c);
      writer.Raw(&b, 1);
    }
  }
}

void StringMapBuilder::WriteHeader(RiffWriter &writer) const {
  writer.Begin("STMC");
  writer.U16(wide_ ? 1 : 0);
  writer.U16(static_cast<uint16_t>(KeyWidth()));
  writer.U16(static_cast<uint16_t>(ValueWidth()));
  writer.U16(static_cast<uint16_t>(entries_.size()));
  writer.U16(reverse_ ? static_cast<uint16_t>(entries_.size()) : 0);
  writer.End();
}

void StringMapBuilder::WriteTable(RiffWriter &writer, bool reverse) const {
  const unsigned kw = KeyWidth(), vw = ValueWidth();
  writer.Begin(reverse ? "STMR" : "STMF");
  for (const Entry &e : Sorted(reverse)) {
    // Reverse rows start with the value, so the widths swap along with the fields.
    PutField(writer, e.first, reverse ? vw : kw);
    PutField(writer, e.second, reverse ? kw : vw);
  }
  writer.End();
}

void StringMapBuilder::WriteTo(RiffWriter &writer) const {
  // The header holds the counts in 16 bits, so this is tested before any chunk is begun.
  if (entries_.size() > 0xffff) throw std::length_error("too many entries");
  WriteHeader(writer);
  WriteTable(writer, false);
  // An empty map has a reverse count of 0 in its header, which agrees with leaving the table out.
  if (reverse_ && !entries_.empty()) WriteTable(writer, true);
}

}  // namespace kxtools
