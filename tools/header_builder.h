// Builder of header documents: nested tags with attributes and texts,
// escaped so that the engine's header parser reads back exactly what was
// put in.
#ifndef KX_TOOLS_HEADER_BUILDER_H
#define KX_TOOLS_HEADER_BUILDER_H

#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// Escapes the five characters the header parser resolves (& < > ' ").
std::string EscapeHeaderText(const std::string &text);

class HeaderBuilder {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  // One header document per HEADER; `brokerString` becomes BROKERSTRING.
  explicit HeaderBuilder(const std::string &brokerString);

  // A tag with a text (escaped).
  HeaderBuilder &Tag(const std::string &name, const std::string &text, const Attributes &attrs = {});
  // Opens a tag whose children follow until Close().
  HeaderBuilder &Open(const std::string &name, const Attributes &attrs = {});
  HeaderBuilder &Close();
  // A section of text tags: Section("PARAMETERS", {{"frequencyhz", "22050"}}).
  HeaderBuilder &Section(const std::string &name, const std::vector<std::pair<std::string, std::string>> &tags);

  // The document, with the prolog; every open tag is closed.
  std::string Build() const;

 private:
  std::string body_;
  std::vector<std::string> open_;
};

}  // namespace kxtools

#endif
