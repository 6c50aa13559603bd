// The dictionary-lookup service as the shared object "FE_DCTLKP" of a test
// resource record, for the components and libraries that look it up by
// name: dictionary files compiled from short sources, a linguistic
// database registered as "LINGDB" (the service needs one) and the service
// opened over the record's broker.
#ifndef KX_TESTS_DCTLKP_ENV_H
#define KX_TESTS_DCTLKP_ENV_H

#include <string>

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "kx_tts.h"
#include "test_datastream.h"

namespace kxtest {

// A dictionary file from dctcompile source text ("[name]" opens a
// sub-dictionary, then "key<TAB>text" lines; \s is a blank, \xHH a byte).
// A source that does not compile fails the test and gives an empty file.
std::string DctImage(const std::string &source);

// The three files the service needs to open for "langcode" "enu" (no
// "fecfg" parameter): the main dictionary "sysdct/enu" (the punctuation of
// "fecfg", then `mainSource`), the system dictionary "sysdct"
// (`systemSource`) and "lid". An empty source leaves that file out.
void AddDctLkpFiles(TestDataStreams &files, const std::string &systemSource, const std::string &mainSource = "");

// Nothing is opened before Open(), so that a fault sweep can build it in
// its body. Close() (also run by the destructor) unregisters and closes
// in reverse order.
class DctLkpShared {
 public:
  DctLkpShared() = default;
  ~DctLkpShared() { Close(); }
  DctLkpShared(const DctLkpShared &) = delete;
  DctLkpShared &operator=(const DctLkpShared &) = delete;

  // `hRsrc` must have broker, parameter store, object registry and log.
  TAMR_ERROR Open(KX_HRESOURCE hRsrc);
  // The first failure; what could be released is released.
  TAMR_ERROR Close();

  const IFeDctLkp *Table() const { return table_; }
  KX_HSAFE Handle() const { return service_; }
  // The database registered as "LINGDB".
  const iLingDB *LingDb() const { return lingdb_; }
  KX_HSAFE Db() const { return db_; }

 private:
  KX_HRESOURCE hRsrc_{};
  const iLingDB *lingdb_ = nullptr;
  const IFeDctLkp *table_ = nullptr;
  KX_HSAFE db_{}, service_{};
  bool lingdbRegistered_ = false, serviceRegistered_ = false;
};

}  // namespace kxtest

#endif
