// Header document builder.
#include "tools/header_builder.h"

namespace kxtools {

// Works in one pass over the input, so the ampersands it writes are not escaped a second time.
// Text that already holds "&lt;" comes out as "&amp;lt;" and reads back as the four characters
// that were passed in.
std::string EscapeHeaderText(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Only attribute values are escaped here. Tag and attribute names go out as given, so the caller
// must pass names that are valid in a tag.
std::string StartTag(const std::string &name, const HeaderBuilder::Attributes &attrs) {
  std::string s = "<" + name;
  for (const auto &a : attrs) s += " " + a.first + "=\"" + EscapeHeaderText(a.second) + "\"";
  return s + ">";
}

}  // namespace

HeaderBuilder::HeaderBuilder(const std::string &brokerString) { Tag("BROKERSTRING", brokerString); }

HeaderBuilder &HeaderBuilder::Tag(const std::string &name, const std::string &text, const Attributes &attrs) {
  // The indent is two blanks per open tag plus two, because the body sits inside HEADER; with one
  // tag open a line starts with four blanks.
  body_ += std::string(open_.size() * 2 + 2, ' ') + StartTag(name, attrs) + EscapeHeaderText(text) + "</" + name +
           ">\n";
  return *this;
}

HeaderBuilder &HeaderBuilder::Open(const std::string &name, const Attributes &attrs) {
  body_ += std::string(open_.size() * 2 + 2, ' ') + StartTag(name, attrs) + "\n";
  open_.push_back(name);
  return *this;
}

HeaderBuilder &HeaderBuilder::Close() {
  if (!open_.empty()) {
    // The name is copied because pop_back destroys the string that back() refers to. Popping
    // before the indent is computed puts the closing tag in the same column as its opening tag.
    // With nothing open the call changes nothing.
    std::string name = open_.back();
    open_.pop_back();
    body_ += std::string(open_.size() * 2 + 2, ' ') + "</" + name + ">\n";
  }
  return *this;
}

HeaderBuilder &HeaderBuilder::Section(const std::string &name,
                                      const std::vector<std::pair<std::string, std::string>> &tags) {
  Open(name);
  for (const auto &t : tags) Tag(t.first, t.second);
  return Close();
}

std::string HeaderBuilder::Build() const {
  // Closes the open tags on a copy, innermost first, so the builder itself stays open and can take
  // more tags after a call.
  std::string body = body_;
  for (size_t i = open_.size(); i-- > 0;) body += std::string(i * 2 + 2, ' ') + "</" + open_[i] + ">\n";
  return "<?xml version=\"1.0\"?>\n<TAMREK>\n<VERSION>TAMR_1.0</VERSION>\n<HEADER>\n" + body +
         "</HEADER>\n</TAMREK>\n";
}

}  // namespace kxtools
