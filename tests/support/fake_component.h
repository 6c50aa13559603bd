// Scriptable fake pipeline components for tests, installed in a broker
// class through its extra-rows seam so that they stand in for any broker
// string, built-in ones included. Every call is recorded in one shared log.
#ifndef KX_TESTS_FAKE_COMPONENT_H
#define KX_TESTS_FAKE_COMPONENT_H

#include <functional>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "platform/broker.h"
#include "platform/pipemod.h"

namespace kxtest {

struct FakeSpec {
  std::string name;                        // broker string
  std::vector<std::string> resourceTypes;  // listed by ResourceTypes; none: no ResourceTypes slot
  bool withReopen = true;                  // ObjReopen slot present
  bool withResourceLoad = true;
  TAMR_ERROR objOpenResult = 0;
  TAMR_ERROR objReopenResult = 0;
  TAMR_ERROR classOpenResult = 0;
  TAMR_ERROR resourceLoadResult = 0;
  // Process: called with the call number (0, 1, ...) of this synthesis;
  // returns the engine code and sets *result. Default: full (1).
  std::function<TAMR_ERROR(int call, TAMR_U32 *result)> process;
  // Hooks that see the synthesis: the stream set handed to ProcessStart and
  // the linguistic database handed to Process. processEx, when set, takes
  // the place of process.
  std::function<TAMR_ERROR(KX_HSAFE hStreamSet)> processStart;
  std::function<TAMR_ERROR(int call, KX_HSAFE hStreamSet, KX_HSAFE hLingDb, TAMR_U32 *result)> processEx;
  std::function<TAMR_ERROR()> processEnd;
  // Run by ObjOpen once the object is open (with the instance resource)
  // and by ObjClose before it closes, for fakes that register objects of
  // their own the way some components do.
  std::function<void(KX_HRESOURCE hInstRsrc)> objOpened;
  std::function<void()> objClosing;
};

// Up to 32 fakes, alive for the object's lifetime (one set at a time).
// They reach a broker class only when attached to it, before its first
// interface query of their names.
class FakeComponents {
 public:
  FakeComponents();
  ~FakeComponents();
  FakeComponents(const FakeComponents &) = delete;
  FakeComponents &operator=(const FakeComponents &) = delete;

  FakeSpec &Add(const std::string &name);
  FakeSpec &Get(const std::string &name);
  // A row for `name` that answers like a component not built yet (its
  // interface query refused as not supported).
  void AddNotBuilt(const std::string &name);

  // The fakes' rows (fakes added later join them).
  const KxBrkInterfaceRow *Rows() const;
  void AttachTo(KxBrokerClass *cls) const;
  // Attaches the set that is alive, if any: for fixtures that open broker
  // classes on behalf of tests that may or may not have fakes.
  static void AttachCurrent(KxBrokerClass *cls);

  // "ObjOpen xcoder", "ObjReopen sink", "ResourceLoad x text/plain uri", ...
  const std::vector<std::string> &Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  int Count(const std::string &call) const;
  // Objects currently open (ObjOpen minus ObjClose).
  int OpenObjects() const { return openObjects_; }

  static FakeComponents *current;
  std::vector<std::string> calls_;
  int openObjects_ = 0;
  std::vector<FakeSpec> specs_;
  std::vector<std::string> names_;
};

}  // namespace kxtest

#endif
