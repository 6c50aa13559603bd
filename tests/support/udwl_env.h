// The user word-list component "fe/fe_udwl" in the preprocessing test
// surroundings for the fuzz target and the benchmark: the grammar service
// stand-in as "FE_DEPES", the real user-dictionary engine as "DCTEG", the
// component in the chain, and dictionaries loaded through its ResourceLoad.
#ifndef KX_TESTS_UDWL_ENV_H
#define KX_TESTS_UDWL_ENV_H

#include <deque>
#include <string>

#include "fake_depes.h"
#include "frontend/dictionaries/dcteg.h"
#include "frontend/dictionaries/fe_udwl.h"
#include "platform/objc.h"
#include "pp_env.h"

namespace kxtest {

class UdwlEnv {
 public:
  // `env` must be open; nothing is registered before Attach.
  explicit UdwlEnv(PpEnv &env) : env_(env) {}
  ~UdwlEnv() { Detach(); }
  UdwlEnv(const UdwlEnv &) = delete;
  UdwlEnv &operator=(const UdwlEnv &) = delete;

  // Registers "FE_DEPES" and, with `engine`, opens and registers "DCTEG"
  // (under `table` when given: a wrapper of the engine's table that
  // forwards to it).
  TAMR_ERROR Attach(bool engine = true, const IDcteg *table = nullptr) {
    RsrcRecord *r = env_.Record();
    KxObjcObject d = depes.Object();
    TAMR_ERROR e = tts_kx_objc_RegisterObject(r->pObjc, "FE_DEPES", &d);
    depesRegistered_ = e == 0;
    if (e != 0 || !engine) return e;
    const void *own = nullptr;
    if ((e = tts_kx_dcteg_GetInterface(0, &own)) != 0) return e;
    dcteg_ = static_cast<const IDcteg *>(own);
    if ((e = dcteg_->ObjOpen(KX_HSAFE{}, env_.Handle(), &hDcteg_)) != 0) return e;
    KxObjcObject o{KX_OBJC_KIND_INTERFACE, table != nullptr ? table : dcteg_, hDcteg_, 0};
    e = tts_kx_objc_RegisterObject(r->pObjc, "DCTEG", &o);
    dctegRegistered_ = e == 0;
    return e;
  }
  // Appends the component to the chain; its index.
  TAMR_ERROR AddComponent(size_t *index) {
    *index = env_.Components();
    return env_.AddComponent(&tts_kx_fe_udwl_GetInterface);
  }
  // Loads a dictionary held in memory (kept alive here) through component i.
  TAMR_ERROR Load(size_t i, const std::string &data, const char *contentType, const char *name = "user") {
    keep_.push_back(data);
    KX_HSAFE h{};
    return env_.Table(i)->pfResourceLoad(env_.Object(i), contentType, name, keep_.back().data(), keep_.back().size(),
                                         KX_HSAFE{}, &h);
  }
  // Closes the engine and unregisters both objects; call after the
  // components closed.
  void Detach() {
    RsrcRecord *r = env_.Record();
    if (r == nullptr || r->pObjc == nullptr) return;
    if (dctegRegistered_) tts_kx_objc_UnregisterObject(r->pObjc, "DCTEG");
    if (hDcteg_.pHandleData != nullptr) dcteg_->ObjClose(hDcteg_);
    if (depesRegistered_) tts_kx_objc_UnregisterObject(r->pObjc, "FE_DEPES");
    dctegRegistered_ = depesRegistered_ = false;
    hDcteg_ = KX_HSAFE{};
  }

  FakeDepes depes;

 private:
  PpEnv &env_;
  const IDcteg *dcteg_ = nullptr;
  KX_HSAFE hDcteg_{};
  bool depesRegistered_ = false, dctegRegistered_ = false;
  std::deque<std::string> keep_;
};

}  // namespace kxtest

#endif
