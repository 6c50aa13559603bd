// Log configuration from the "logging" header and the log-file subscriber
// found through the broker.
#include <gtest/gtest.h>

#include <string>

#include "platform/brkcalls.h"
#include "platform/logfile.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/header_builder.h"

namespace {

// An entry from this module carries these fields as |75|LOG|1.0|, and the number is what
// logfile.filter.modules lists.
const ModInfo kModLog = {"LOG", "1.0", 75};
const ModInfo kModPhrasing = {"FE_PHRASING", "2.1", 160};
const ModInfo kModOther = {"OTHER", "0.1", 11};

// A class resource record with data class, parameter store and broker,
// and a log class on top of it.
struct LogEnv {
  kxtest::TestHeap &heap;
  kxtest::TestDataStreams files;
  // Declared after files because members are initialised in declaration order and data is built
  // from files; on destruction data goes first.
  kxtest::TestDataClass data;
  KX_HRESOURCE h{};
  RsrcRecord *rec = nullptr;
  KxBrokerClass *cls = nullptr;
  KxLogClass *logClass = nullptr;
  KxLog *log = nullptr;

  explicit LogEnv(kxtest::TestHeap &hp) : heap(hp), data(hp, files) {}

  // Opens the parts from the bottom up and returns the first error code. The params are stored
  // before the broker and the log classes exist, so a test can check that a header tag does not
  // overwrite them. After a failure the parts opened so far stay in the members for the
  // destructor.
  TAMR_ERROR Open(const std::string &headers, const std::vector<std::pair<std::string, std::string>> &params = {}) {
    TAMR_ERROR e = data.OpenResource(&h);
    if (e) return e;
    tts_kx_InitRsrcFunction(h, &rec);
    if ((e = tts_kx_paramc_ObjOpen(nullptr, h, &rec->pParamc)) != 0) return e;
    for (auto &p : params)
      if ((e = tts_kx_paramc_ParamSetStr(rec->pParamc, p.first.c_str(), p.second.c_str())) != 0) return e;
    const IBroker *table = nullptr;
    tts_kx_engbrk_GetInterface(1, &table);
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, headers.c_str()};
    if ((e = tts_kx_brk_ClassOpen(h, table, &info, &cls)) != 0) return e;
    if ((e = tts_kx_brk_ObjOpen("t", cls, &rec->pBroker)) != 0) return e;
    if ((e = tts_kx_log_ClassOpen(h, nullptr, &logClass)) != 0) return e;
    return tts_kx_log_ObjOpen(logClass, &log);
  }

  // Closes in the reverse order of Open. Each pointer is tested first, since Open may have
  // returned early and left the later ones null.
  ~LogEnv() {
    if (log) tts_kx_log_ObjClose(log);
    if (logClass) tts_kx_log_ClassClose(logClass);
    if (rec && rec->pBroker) tts_kx_brk_ObjClose(rec->pBroker);
    if (cls) tts_kx_brk_ClassClose(cls);
    if (rec && rec->pParamc) tts_kx_paramc_ObjClose(rec->pParamc);
  }

  // A failed lookup gives a marker text, which keeps a missing parameter apart from one set to an
  // empty string.
  std::string Param(const char *name) {
    const char *v = nullptr;
    return tts_kx_paramc_ParamGetStr(rec->pParamc, name, &v) == 0 ? v : "<unset>";
  }
};

std::string LoggingHeader(const std::vector<std::pair<std::string, std::string>> &tags) {
  kxtools::HeaderBuilder hb("logging");
  for (auto &t : tags) hb.Tag(t.first, t.second);
  return hb.Build();
}

}  // namespace

TEST(LogConfig, TagsBecomeParametersUnlessSetBefore) {
  kxtest::TestHeap heap;
  LogEnv env(heap);
  ASSERT_EQ(env.Open(LoggingHeader({{"LOG.DIAGNOSTIC", "0"},
                                    {"LOG.DIAGNOSTIC.LEVEL", "3"},
                                    {"LOG.DIAGNOSTIC.DIR", "logs"},
                                    {"LOG.DIAGNOSTIC.FILEMAXSIZEMB", "5"},
                                    {"LOG.DIAGNOSTIC.MODULES", "LOG, fe_phrasing"},
                                    {"LOG.TSO.FILENAME", "t.txt"},
                                    {"custom.flag", "yes"}}),
                     {{"logfile.filter.level", "2"}}),
            0u);
  EXPECT_EQ(env.Param("logfile.enabled"), "0");
  EXPECT_EQ(env.Param("logfile.filter.level"), "2");  // set before: kept
  EXPECT_EQ(env.Param("logfile.filename.1"), "logs");
  // Megabytes here are decimal: 5 gives 5 * 1000000 = 5000000, not 5 * 1048576.
  EXPECT_EQ(env.Param("logfile.max_size"), "5000000");
  // Module names become ids: LOG gives 75, and fe_phrasing gives 160 although kModPhrasing spells
  // it in capitals. The comma and blank turn into one space.
  EXPECT_EQ(env.Param("logfile.filter.modules"), "75 160");
  EXPECT_EQ(env.Param("logtso.filename"), "t.txt");
  EXPECT_EQ(env.Param("custom.flag"), "yes");
  EXPECT_EQ(env.Param("BROKERSTRING"), "<unset>");
}

TEST(LogFile, FiltersLevelsAndModulesAndRotates) {
  kxtest::TestHeap heap;
  LogEnv env(heap);
  ASSERT_EQ(env.Open(LoggingHeader({{"LOG.DIAGNOSTIC", "1"},
                                    {"LOG.DIAGNOSTIC.LEVEL", "3"},
                                    {"LOG.DIAGNOSTIC.DIR", "logs"},
                                    {"LOG.DIAGNOSTIC.FILEMAXSIZEMB", "1"}})),
            0u);
  // An entry passes when its level is not above the limit of 3, so 4 is dropped while 3, equal to
  // the limit, is kept.
  tts_kx_log_OutText(env.log, &kModLog, 4, 0, "dropped %d", 1);
  tts_kx_log_OutText(env.log, &kModLog, 3, 0, "kept %lu and %s", 42ul, "text");
  // A public entry takes an id and key and value strings instead of a level: the format %s%s
  // consumes file and x.hdr as one pair, written as file=x.hdr.
  tts_kx_log_OutPublic(env.log, &kModOther, 289, "%s%s", "file", "x.hdr");
  std::string text = env.files.Contents("logs/parlovane_0.txt");
  // No time entries in the data services: lines begin with '|'.
  EXPECT_NE(text.find("|75|LOG|1.0|0|"), std::string::npos) << text;
  EXPECT_NE(text.find("|3|kept 42 and text\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("|11|OTHER|0.1|0|"), std::string::npos) << text;
  EXPECT_NE(text.find("|SEVERE|289||file=x.hdr\n"), std::string::npos) << text;

  // Only the listed modules once the list changes; a bad list is refused.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.rec->pParamc, "logfile.filter.modules", "75 160"), 0u);
  // Id 11 is not in the list 75 160, so this entry is dropped even at level 1.
  tts_kx_log_OutText(env.log, &kModOther, 1, 0, "other module");
  tts_kx_log_OutText(env.log, &kModPhrasing, 1, 0, "phrasing module");
  // The store takes the string and returns 0; the refusal happens in the subscriber, which goes on
  // filtering by 75 160. That is why the next entry, from module 160, still has to appear.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.rec->pParamc, "logfile.filter.modules", "75 x"), 0u);
  tts_kx_log_OutText(env.log, &kModPhrasing, 1, 0, "still listed");
  text = env.files.Contents("logs/parlovane_0.txt");
  EXPECT_EQ(text.find("other module"), std::string::npos);
  EXPECT_NE(text.find("phrasing module"), std::string::npos);
  EXPECT_NE(text.find("still listed"), std::string::npos);

  // A size limit of 1000 with 400-byte entries: the third goes to the next file.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.rec->pParamc, "logfile.filename.1", ""), 0u);  // ignored: empty
  // A new directory starts a new file there, numbered from 0 again.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.rec->pParamc, "logfile.filename.1", "other"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.rec->pParamc, "logfile.max_size", "1000"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.rec->pParamc, "logfile.filter.modules", "all"), 0u);
  const std::string pad(360, 'p');
  // Two entries of about 400 bytes make 800 and fit under 1000; the third would make 1200. The
  // leading digit tells them apart: |1|2p is level 1, entry 2.
  for (int i = 0; i < 3; ++i) tts_kx_log_OutText(env.log, &kModLog, 1, 0, "%d%s", i, pad.c_str());
  EXPECT_NE(env.files.Contents("other/parlovane_0.txt").find("|1|1p"), std::string::npos);
  EXPECT_EQ(env.files.Contents("other/parlovane_0.txt").find("|1|2p"), std::string::npos);
  EXPECT_NE(env.files.Contents("other/parlovane_1.txt").find("|1|2p"), std::string::npos);

  // Disabled: nothing more is written.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.rec->pParamc, "logfile.enabled", "false"), 0u);
  tts_kx_log_OutText(env.log, &kModLog, 1, 0, "after disable");
  EXPECT_EQ(env.files.Contents("other/parlovane_1.txt").find("after disable"), std::string::npos);
}

TEST(LogFile, DefaultsAndRefusals) {
  kxtest::TestHeap heap;
  LogEnv env(heap);
  // The header is named voice/x and is given no tags, so the values checked next are the defaults.
  ASSERT_EQ(env.Open(kxtools::HeaderBuilder("voice/x").Build()), 0u);
  EXPECT_EQ(env.Param("logfile.enabled"), "0");
  EXPECT_EQ(env.Param("logfile.filter.modules"), "all");
  EXPECT_EQ(env.Param("logfile.max_size"), "0");
  tts_kx_log_OutText(env.log, &kModLog, 0, 0, "not enabled");
  EXPECT_FALSE(env.files.Exists("parlovane_0.txt"));
  // Enabling later starts no session; the next size switch opens a file,
  // and a maximum of 0 gives every entry a file of its own.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.rec->pParamc, "logfile.enabled", "1"), 0u);
  tts_kx_log_OutText(env.log, &kModLog, 0, 0, "first");
  tts_kx_log_OutText(env.log, &kModLog, 0, 0, "second");
  // Numbering goes on from 0, so the first switch opens file 1 and each further entry raises the
  // number by one.
  EXPECT_NE(env.files.Contents("parlovane_1.txt").find("first"), std::string::npos);
  EXPECT_NE(env.files.Contents("parlovane_2.txt").find("second"), std::string::npos);
  // A negative level is refused and the old one kept.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.rec->pParamc, "logfile.filter.level", "-1"), 0u);
  // Were -1 in force, level 0 would lie above the limit and be dropped; its arrival shows that the
  // old limit still holds.
  tts_kx_log_OutText(env.log, &kModLog, 0, 0, "third");
  EXPECT_NE(env.files.Contents("parlovane_3.txt").find("third"), std::string::npos);

  const void *table = nullptr;
  EXPECT_EQ(tts_kx_logsub_logfile_GetInterface(2, &table), KX_LOG_ERR_NOT_SUPPORTED);
  EXPECT_EQ(table, nullptr);
}
