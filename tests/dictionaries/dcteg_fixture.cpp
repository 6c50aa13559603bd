// The user-dictionary engine fixture.
#include "dcteg_fixture.h"

namespace dctegtest {

namespace {

// Ref() hands out the address of iface, so this cast relies on iface staying the first member of
// TestLookup.
TestLookup *Self(void *obj) { return static_cast<TestLookup *>(obj); }

// An unknown key is a success with a null list and a count of 0. A match lends out the vector's
// own storage, so answers must not change while a list is out, and only a match raises listsOut.
int Fetch(void *obj, const char *key, TranscriptionItem **list, uint64_t *count) {
  TestLookup *l = Self(obj);
  *list = nullptr;
  *count = 0;
  if (l->failWith != 0) return l->failWith;
  for (auto &a : l->answers) {
    if (a.first != key) continue;
    *list = a.second.data();
    *count = a.second.size();
    ++l->listsOut;
    return 0;
  }
  return 0;
}
// Nothing is freed, as the list belongs to answers; only the balance is kept, which is back at 0
// once each fetched list has been returned.
int Return(void *obj, TranscriptionItem *) {
  --Self(obj)->listsOut;
  return 0;
}
// The language pointer is refreshed on each call, so a test may change language between calls.
int Borrow(void *obj, const TranscriptionSpec **spec) {
  TestLookup *l = Self(obj);
  l->spec.szLangInfo = l->language.c_str();
  *spec = &l->spec;
  return 0;
}

const ITransLookUp kLookup = {Fetch, Return, Borrow, nullptr, nullptr, nullptr, 0};

}  // namespace

TestLookup::TestLookup() : iface(&kLookup) {}

void DctegTest::SetUp() {
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.SetParam("langcode", "enu"), 0u);
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_dcteg_GetInterface(1, &table), 0u);
  t = static_cast<const IDcteg *>(table);
}

// Undoes Open in reverse: the engine object goes first, while the service it was opened with is
// still registered and alive. With a fake, hInet stays null and only the registration is removed.
void DctegTest::TearDown() {
  Close();
  if (inetRegistered) {
    EXPECT_EQ(tts_kx_objc_UnregisterObject(env.Registry(), "INET"), 0u);
  }
  if (hInet.pHandleData != nullptr) {
    EXPECT_EQ(inet->InetObjClose(hInet), 0u);
  }
}

// The service is registered before ObjOpen so that it is already in place when the engine object
// is created. A fake counts only when realInet is false; with neither, the engine opens without an
// INET object.
void DctegTest::Open(bool realInet, kxtest::FakeInet *fake) {
  if (realInet) {
    const void *table = nullptr;
    ASSERT_EQ(tts_kx_inetspi_GetInterface(1, &table), 0u);
    inet = static_cast<const IInetspi *>(table);
    ASSERT_EQ(inet->InetObjOpen(KX_HSAFE{}, env.Handle(), &hInet), 0u);
    const KxObjcObject o{KX_OBJC_KIND_INTERFACE, inet, hInet, 0};
    ASSERT_EQ(tts_kx_objc_RegisterObject(env.Registry(), "INET", &o), 0u);
    inetRegistered = true;
  } else if (fake != nullptr) {
    const KxObjcObject o{KX_OBJC_KIND_INTERFACE, fake->Table(), fake->Handle(), 0};
    ASSERT_EQ(tts_kx_objc_RegisterObject(env.Registry(), "INET", &o), 0u);
    inetRegistered = true;
  }
  ASSERT_EQ(t->ObjOpen(KX_HSAFE{}, env.Handle(), &h), 0u);
}

void DctegTest::Close() {
  if (h.pHandleData != nullptr) {
    EXPECT_EQ(t->ObjClose(h), 0u);
  }
  // Clearing the handle lets a test close early, as the Close in TearDown then does nothing.
  h = KX_HSAFE{};
}

TAMR_ERROR DctegTest::Load(const std::string &data, const char *contentType, const char *name, KX_HSAFE *out) {
  // The request only points at the bytes. Appending to a deque leaves earlier elements in place,
  // so pointers from previous loads stay valid.
  const std::string &bytes = keep.emplace_back(data);
  UDctLoadRequest r{};
  r.name = name;
  r.data = bytes.data();
  r.size = (TAMR_U32)bytes.size();
  r.contentType = contentType;
  KX_HSAFE ignored{};
  return t->LoadDictionary(h, &r, out != nullptr ? out : &ignored);
}

TAMR_ERROR DctegTest::LoadUri(const char *uri, const char *contentType, const char *name, KX_HSAFE *out) {
  UDctLoadRequest r{};
  r.uri = uri;
  r.name = name;
  r.contentType = contentType;
  KX_HSAFE ignored{};
  return t->LoadDictionary(h, &r, out != nullptr ? out : &ignored);
}

KX_HSAFE DctegTest::MustLoad(const std::string &data, const char *contentType, const char *name) {
  KX_HSAFE d{};
  EXPECT_EQ(Load(data, contentType, name, &d), 0u);
  return d;
}

Result DctegTest::Lookup(const char *key, const char *language, TAMR_U16 capacity, TAMR_S32 trace) {
  Result r;
  // One guard byte follows the buffer: with capacity 256 the vector holds 257 bytes, and index 256
  // must still be 0x7f after the call.
  std::vector<char> out(capacity + 1, '\x7f');
  TAMR_U16 length = capacity;
  r.language = language;
  const char *uri = nullptr;
  r.rc = t->Lookup_Utf8(h, key, &length, out.data(), &r.type, &r.language, &uri, trace);
  EXPECT_EQ(out[capacity], '\x7f') << "written past the capacity";
  if (r.rc == 0) {
    // The returned length excludes the terminator, which must sit right behind the text.
    EXPECT_EQ(out[length], 0);
    r.out.assign(out.data(), length);
  }
  if (uri != nullptr) r.uri = uri;
  return r;
}

// A failed call gives an empty string, so pass rc to tell it from an empty result.
std::string DctegTest::MultiWord(const char *word, TAMR_U16 capacity, TAMR_U16 *maximum, TAMR_ERROR *rc) {
  std::vector<char> out(capacity + 1, '\x7f');
  TAMR_U16 length = capacity;
  const TAMR_ERROR e = t->LookupMultiWordLengths(h, word, &length, out.data(), maximum);
  if (rc != nullptr) *rc = e;
  EXPECT_EQ(out[capacity], '\x7f') << "written past the capacity";
  return e == 0 ? std::string(out.data(), length) : std::string();
}

}  // namespace dctegtest
