// The dictionary-lookup service registered as a shared object for tests.
#include "dctlkp_env.h"

#include <gtest/gtest.h>

#include "platform/objc.h"
#include "platform/rsrc.h"
#include "tools/dctcompile.h"

namespace kxtest {

// Compiles dictionary sources into images and registers the linguistic database and the lookup
// service over them as shared objects. The files have to be in place before the service opens.
// Open acquires in steps and records each one in a handle or flag, and Close uses these to release
// exactly what is held, also after an Open that stopped halfway.
std::string DctImage(const std::string &source) {
  std::string image, error;
  const bool ok = kxtools::CompileDctSource(source, &image, &error);
  EXPECT_TRUE(ok) << error;
  return ok ? image : std::string();
}

void AddDctLkpFiles(TestDataStreams &files, const std::string &systemSource, const std::string &mainSource) {
  // mainSource continues the [fecfg] section, so its lines land there until it opens a section of
  // its own.
  files.Add("sysdct/enu", DctImage("[fecfg]\npunc\t.,;:!?\"()\n" + mainSource));
  if (!systemSource.empty()) files.Add("sysdct", DctImage(systemSource));
  files.Add("lid", DctImage("[lidcfg]\nlangs\tenu\n"));
}

// An error returns at once without cleaning up; the caller still has to call Close. The database
// is registered before the service is opened.
TAMR_ERROR DctLkpShared::Open(KX_HRESOURCE hRsrc) {
  hRsrc_ = hRsrc;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  const void *table = nullptr;
  if ((e = tts_kx_lingdb_GetInterface(1, &table)) != 0) return e;
  lingdb_ = static_cast<const iLingDB *>(table);
  if ((e = lingdb_->LD_objOpen(KX_HSAFE{}, hRsrc, &db_)) != 0) return e;
  KxObjcObject db{KX_OBJC_KIND_INTERFACE, lingdb_, db_, 0};
  if ((e = tts_kx_objc_RegisterObject(r->pObjc, "LINGDB", &db)) != 0) return e;
  lingdbRegistered_ = true;
  if ((e = tts_kx_fe_dctlkp_GetInterface(1, &table)) != 0) return e;
  table_ = static_cast<const IFeDctLkp *>(table);
  if ((e = table_->ObjOpen(KX_HSAFE{}, hRsrc, &service_)) != 0) {
    // Clears whatever the failed open left in the handle, so that Close does not try to close it.
    service_ = KX_HSAFE{};
    return e;
  }
  KxObjcObject svc{KX_OBJC_KIND_INTERFACE, table_, service_, 0};
  if ((e = tts_kx_objc_RegisterObject(r->pObjc, "FE_DCTLKP", &svc)) != 0) return e;
  serviceRegistered_ = true;
  return 0;
}

TAMR_ERROR DctLkpShared::Close() {
  TAMR_ERROR first = 0;
  // Later steps run even after a failure, and the first error is the one reported.
  auto keep = [&first](TAMR_ERROR e) {
    if (first == 0) first = e;
  };
  // Nothing held: the record may be gone already.
  if (!serviceRegistered_ && !lingdbRegistered_ && service_.pHandleData == nullptr && db_.pHandleData == nullptr)
    return 0;
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc_, &r) != 0 || r->pObjc == nullptr) return KX_RSRC_ERR_INVALID_HANDLE;
  // Objects are withdrawn from the broker before they are closed, so a lookup by name cannot
  // return a closed one. The service goes before the database, the reverse of Open.
  if (serviceRegistered_) keep(tts_kx_objc_UnregisterObject(r->pObjc, "FE_DCTLKP"));
  serviceRegistered_ = false;
  if (service_.pHandleData != nullptr) keep(table_->ObjClose(service_));
  service_ = KX_HSAFE{};
  if (lingdbRegistered_) keep(tts_kx_objc_UnregisterObject(r->pObjc, "LINGDB"));
  lingdbRegistered_ = false;
  if (db_.pHandleData != nullptr) keep(lingdb_->LD_objClose(db_));
  // With handles and flags cleared, a second Close returns 0 without touching the record.
  db_ = KX_HSAFE{};
  return first;
}

}  // namespace kxtest
