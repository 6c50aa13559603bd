// A stand-in for the URI fetch service "INET": a table of fetchable names
// in memory, a settable content type, and counts of fetches and releases.
#ifndef KX_TESTS_FAKE_INET_H
#define KX_TESTS_FAKE_INET_H

#include <map>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "platform/inet.h"

namespace kxtest {

// "INET" with a table of fetchable names; records fetches and releases.
class FakeInet {
 public:
  FakeInet();
  FakeInet(const FakeInet &) = delete;
  FakeInet &operator=(const FakeInet &) = delete;
  void Add(const std::string &uri, std::string bytes) { files_[uri] = std::move(bytes); }
  // The content type fetches report; null reports none.
  void SetContentType(const char *type) { contentType_ = type; }
  const IInetspi *Table() const { return &table_; }
  KX_HSAFE Handle() { return KX_HSAFE{this, 0x494e4554}; }
  std::vector<std::string> fetched;  // names asked for
  int freed = 0;                     // fetches released
  int open = 0;                      // fetches not yet released

 private:
  static TAMR_ERROR Fetch(KX_HSAFE service, const char *uri, KX_HSAFE properties, TAMR_U32 reserved, KX_HSAFE *fetch,
                          const char **absoluteUri, const char **contentType, const void **data, TAMR_U32 *size);
  static TAMR_ERROR Free(KX_HSAFE service, KX_HSAFE fetch);
  IInetspi table_{};
  std::map<std::string, std::string> files_;
  const char *contentType_ = "application/octet-stream";
};

}  // namespace kxtest

#endif
