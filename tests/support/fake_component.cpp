// Fake pipeline components behind a broker class's extra-rows seam.
#include "fake_component.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/broker.h"

namespace kxtest {

// Lets a test script whole pipeline components and record how a broker drives them. The broker
// finds a row by name, asks its GetInterface for a function table, and calls through that table;
// an index, carried by the template parameter, a class token or a FakeObject, leads each call back
// to its FakeSpec. The rows, tables and tokens are globals shared through `current`, which is why
// one set lives at a time. A set must be alive whenever a broker queries, opens or runs its fakes.
FakeComponents *FakeComponents::current = nullptr;

namespace {

constexpr int kMax = 32;
constexpr TAMR_U32 kClassCheck = 0xFACEC1A5;
constexpr TAMR_U32 kObjCheck = 0xFACE0B1E;

struct FakeObject {
  int index;
  int processCalls;
  KX_HSAFE streamSet;
};

// Only the addresses matter: a token's distance from the start of the array is the index of its
// fake.
int g_classTokens[kMax];
// One row more than there are fakes, so that a full set of 32 still has its null row at index 32.
KxBrkInterfaceRow g_rows[kMax + 1];
IPipelineModule g_tables[kMax];
// Null-terminated lists whose pointers lead into the strings of the specs, filled by GetInterface.
std::vector<std::vector<const char *>> g_types(kMax);

FakeSpec &SpecOf(int i) { return FakeComponents::current->specs_[i]; }
void Record(const std::string &s) { FakeComponents::current->calls_.push_back(s); }
// Gives -1 for a handle that is not a fake object's, which callers turn into an error code.
int IndexOfObj(KX_HSAFE h) {
  if (h.u32Check != kObjCheck || h.pHandleData == nullptr) return -1;
  return static_cast<FakeObject *>(h.pHandleData)->index;
}

// A template because the call brings no handle that could tell which fake is meant; the index has
// to be part of the function itself.
template <int I>
TAMR_ERROR ClassOpen(KX_HRESOURCE, KX_HSAFE *h) {
  Record("ClassOpen " + SpecOf(I).name);
  if (SpecOf(I).classOpenResult) return SpecOf(I).classOpenResult;
  *h = KX_HSAFE{&g_classTokens[I], kClassCheck};
  return 0;
}

TAMR_ERROR ClassClose(KX_HSAFE h) {
  int i = (int)(static_cast<int *>(h.pHandleData) - g_classTokens);
  // A broker class may be closed after the fakes are gone, so without a live set the call succeeds
  // unrecorded.
  if (FakeComponents::current && i >= 0 && i < kMax) Record("ClassClose " + SpecOf(i).name);
  return 0;
}

TAMR_ERROR ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hInstRsrc, KX_HSAFE *obj) {
  int i = (int)(static_cast<int *>(hClass.pHandleData) - g_classTokens);
  EXPECT_EQ(hClass.u32Check, kClassCheck);
  Record("ObjOpen " + SpecOf(i).name);
  // A scripted failure leaves before anything is allocated, so OpenObjects() stays balanced
  // without an ObjClose.
  if (SpecOf(i).objOpenResult) return SpecOf(i).objOpenResult;
  *obj = KX_HSAFE{new FakeObject{i, 0, KX_HSAFE{}}, kObjCheck};
  ++FakeComponents::current->openObjects_;
  // Runs after the handle is written and the object counted, so the hook sees an open object.
  if (SpecOf(i).objOpened) SpecOf(i).objOpened(hInstRsrc);
  return 0;
}

TAMR_ERROR ObjClose(KX_HSAFE h) {
  int i = IndexOfObj(h);
  EXPECT_GE(i, 0) << "ObjClose with a handle that is no fake object";
  if (i < 0) return 0x81202008;
  Record("ObjClose " + SpecOf(i).name);
  // Runs while the object still exists, so that what objOpened registered can be withdrawn first.
  if (SpecOf(i).objClosing) SpecOf(i).objClosing();
  delete static_cast<FakeObject *>(h.pHandleData);
  --FakeComponents::current->openObjects_;
  return 0;
}

TAMR_ERROR ObjReopen(KX_HSAFE h) {
  int i = IndexOfObj(h);
  if (i < 0) return 0x81202008;
  Record("ObjReopen " + SpecOf(i).name);
  return SpecOf(i).objReopenResult;
}

TAMR_ERROR ResourceTypes(KX_HSAFE h, const char *const **types) {
  int i = IndexOfObj(h);
  if (i < 0) return 0x81202008;
  *types = g_types[i].data();
  return 0;
}

TAMR_ERROR ResourceLoad(KX_HSAFE h, const char *type, const char *uri, const void *, size_t, KX_HSAFE,
                        KX_HSAFE *res) {
  int i = IndexOfObj(h);
  if (i < 0) return 0x81202008;
  Record("ResourceLoad " + SpecOf(i).name + " " + type + " " + uri);
  if (SpecOf(i).resourceLoadResult) return SpecOf(i).resourceLoadResult;
  *res = KX_HSAFE{&g_classTokens[i], 0x5e5};
  return 0;
}

TAMR_ERROR ResourceUnload(KX_HSAFE h, KX_HSAFE res) {
  int i = IndexOfObj(h);
  if (i < 0) return 0x81202008;
  // ResourceLoad hands out the fake's own class token as the resource, so one loaded by another
  // fake is refused here, and not recorded.
  if (res.pHandleData != &g_classTokens[i]) return 0x81202008;
  Record("ResourceUnload " + SpecOf(i).name);
  return 0;
}

TAMR_ERROR ProcessStart(KX_HSAFE h, KX_HSAFE hSet) {
  int i = IndexOfObj(h);
  if (i < 0) return 0x81202008;
  auto *o = static_cast<FakeObject *>(h.pHandleData);
  // Call numbers start again at 0 with each synthesis.
  o->processCalls = 0;
  // Kept because Process is not given the stream set, yet processEx wants it.
  o->streamSet = hSet;
  Record("ProcessStart " + SpecOf(i).name);
  if (SpecOf(i).processStart) return SpecOf(i).processStart(hSet);
  return 0;
}

TAMR_ERROR Process(KX_HSAFE h, KX_HSAFE hDb, TAMR_U32 *result) {
  int i = IndexOfObj(h);
  if (i < 0) return 0x81202008;
  auto *o = static_cast<FakeObject *>(h.pHandleData);
  Record("Process " + SpecOf(i).name);
  // processEx wins over process. The counter goes up after its value is passed, so the second call
  // after ProcessStart sees 1.
  if (SpecOf(i).processEx) return SpecOf(i).processEx(o->processCalls++, o->streamSet, hDb, result);
  if (SpecOf(i).process) return SpecOf(i).process(o->processCalls++, result);
  *result = KX_RESULTS_FULL;
  return 0;
}

TAMR_ERROR ProcessEnd(KX_HSAFE h) {
  int i = IndexOfObj(h);
  if (i < 0) return 0x81202008;
  Record("ProcessEnd " + SpecOf(i).name);
  if (SpecOf(i).processEnd) return SpecOf(i).processEnd();
  return 0;
}

// The table is rebuilt from the spec at each query. Changes to withReopen, withResourceLoad or
// resourceTypes belong before the query; result codes and hooks are read at call time and can
// change later.
template <int I>
TAMR_ERROR GetInterface(TAMR_U32 version, const void **table) {
  // Shared services such as the phoneme map are asked for version 2.
  if (version > 2) return 0x89b02001;
  const FakeSpec &s = SpecOf(I);
  IPipelineModule &t = g_tables[I];
  t = IPipelineModule{};
  t.pfClassOpen = ClassOpen<I>;
  t.pfClassClose = ClassClose;
  t.pfObjOpen = ObjOpen;
  t.pfObjClose = ObjClose;
  t.pfObjReopen = s.withReopen ? ObjReopen : nullptr;
  g_types[I].clear();
  // Stores pointers and no copies, so the spec's list must stay unchanged while the table is in
  // use.
  for (const auto &ty : s.resourceTypes) g_types[I].push_back(ty.c_str());
  g_types[I].push_back(nullptr);
  t.pfResourceTypes = s.resourceTypes.empty() ? nullptr : ResourceTypes;
  t.pfResourceLoad = s.withResourceLoad ? ResourceLoad : nullptr;
  t.pfResourceUnload = ResourceUnload;
  t.pfProcessStart = ProcessStart;
  t.pfProcess = Process;
  t.pfProcessEnd = ProcessEnd;
  *table = &t;
  return 0;
}

// Instantiates GetInterface once per index, so that element i of the array serves fake i.
template <int... I>
constexpr std::array<KxGetInterfaceFn, sizeof...(I)> MakeFns(std::integer_sequence<int, I...>) {
  return {&GetInterface<I>...};
}
const auto kFns = MakeFns(std::make_integer_sequence<int, kMax>{});

}  // namespace

FakeComponents::FakeComponents() {
  EXPECT_EQ(current, nullptr) << "one set of fake components at a time";
  current = this;
  // Room for the full set up front: growth would move the elements and break the FakeSpec
  // references returned by Add and the name pointers held in the rows.
  specs_.reserve(kMax);
  names_.reserve(kMax);
  g_rows[0] = KxBrkInterfaceRow{nullptr, nullptr, nullptr, nullptr};
}

FakeComponents::~FakeComponents() {
  // A class that still holds the rows finds none.
  g_rows[0] = KxBrkInterfaceRow{nullptr, nullptr, nullptr, nullptr};
  current = nullptr;
}

const KxBrkInterfaceRow *FakeComponents::Rows() const { return g_rows; }

void FakeComponents::AttachTo(KxBrokerClass *cls) const {
  // The class gets the shared array itself, which is how fakes added afterwards still show up in
  // it.
  EXPECT_EQ(tts_kx_brkhlp_SetExtraComponents(cls, g_rows), 0u);
}

void FakeComponents::AttachCurrent(KxBrokerClass *cls) {
  if (current != nullptr) current->AttachTo(cls);
}

FakeSpec &FakeComponents::Add(const std::string &name) {
  int i = (int)specs_.size();
  if (i >= kMax) {
    ADD_FAILURE() << "too many fake components";
    return specs_.back();
  }
  specs_.push_back(FakeSpec{});
  specs_.back().name = name;
  names_.push_back(name);
  // The new row replaces the old null row and the next one becomes the end: the third fake fills
  // row 2 and moves the end to row 3. The name is the copy in names_, so changing the spec's name
  // later does not rename the row.
  g_rows[i] = KxBrkInterfaceRow{names_[i].c_str(), kFns[i], "fake.so", "fake_GetInterface"};
  g_rows[i + 1] = KxBrkInterfaceRow{nullptr, nullptr, nullptr, nullptr};
  return specs_.back();
}

namespace {
TAMR_ERROR hlp_NotBuiltRow(TAMR_U32, const void **table) {
  // Clears the caller's pointer so that no earlier table is mistaken for an answer.
  if (table != nullptr) *table = nullptr;
  return KX_BRK_ERR_NOT_SUPPORTED;
}
}  // namespace

void FakeComponents::AddNotBuilt(const std::string &name) {
  Add(name);
  // Add has just put this fake in the last row, so only its query function needs replacing.
  g_rows[specs_.size() - 1].pfGetInterface = &hlp_NotBuiltRow;
}

FakeSpec &FakeComponents::Get(const std::string &name) {
  // With duplicate names the one added first is found.
  for (auto &s : specs_)
    if (s.name == name) return s;
  ADD_FAILURE() << "no fake named " << name;
  return specs_.front();
}

int FakeComponents::Count(const std::string &call) const {
  int n = 0;
  // Compares the whole text: "ObjOpen" alone does not count "ObjOpen xcoder".
  for (const auto &c : calls_) n += c == call;
  return n;
}

}  // namespace kxtest
