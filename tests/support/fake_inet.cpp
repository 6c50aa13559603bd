// The stand-in URI fetch service of the tests.
#include "fake_inet.h"

namespace kxtest {

// The table holds static functions, so the instance comes back through the handle that Handle()
// builds around `this`.
FakeInet::FakeInet() {
  table_.InetFetch = &FakeInet::Fetch;
  table_.InetFetchFree = &FakeInet::Free;
}

TAMR_ERROR FakeInet::Fetch(KX_HSAFE service, const char *uri, KX_HSAFE, TAMR_U32, KX_HSAFE *fetch,
                           const char **absoluteUri, const char **contentType, const void **data, TAMR_U32 *size) {
  auto *self = static_cast<FakeInet *>(service.pHandleData);
  if (self == nullptr || uri == nullptr || fetch == nullptr || data == nullptr || size == nullptr) return 0x80000007;
  // Recorded before the lookup, so `fetched` also lists names the table lacks.
  self->fetched.push_back(uri);
  auto it = self->files_.find(uri);
  if (it == self->files_.end()) return 0x80000014;
  ++self->open;
  *fetch = KX_HSAFE{&it->second, 0x46455443};
  // The pointers given out lead into the map's own entry, which stays in place when other names
  // are added.
  if (absoluteUri != nullptr) *absoluteUri = it->first.c_str();
  if (contentType != nullptr) *contentType = self->contentType_;
  *data = it->second.data();
  *size = (TAMR_U32)it->second.size();
  return 0;
}

TAMR_ERROR FakeInet::Free(KX_HSAFE service, KX_HSAFE fetch) {
  auto *self = static_cast<FakeInet *>(service.pHandleData);
  if (self == nullptr || fetch.pHandleData == nullptr) return 0x80000007;
  ++self->freed;
  // Goes below zero when a test releases more fetches than it opened.
  --self->open;
  return 0;
}

}  // namespace kxtest
