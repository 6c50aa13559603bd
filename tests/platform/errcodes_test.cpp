// Result-code layout and the module table lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/errcodes.h"

// Both full constants carry the top bit as the failure mark and 8 as the cause. Group 1 adds
// 0x2000 and group 3 adds 0x6000, so the group starts at bit 13, below the module number.
TEST(ErrCodes, ConstructionAndDecoding) {
  EXPECT_EQ(tts_kx_err_Make(KX_MOD_RSRC, 1, KX_ERR_INVALID_HANDLE), 0x81602008u);
  EXPECT_EQ(tts_kx_err_Make(KX_MOD_SAFEH, 3, KX_ERR_INVALID_HANDLE), 0x81706008u);
  TAMR_ERROR e = tts_kx_err_Make(KX_MOD_FCACHE, 1, KX_ERR_NOT_FOUND);
  EXPECT_TRUE(tts_kx_err_Failed(e));
  EXPECT_EQ(tts_kx_err_Module(e), 517u);
  EXPECT_EQ(tts_kx_err_Group(e), 1u);
  EXPECT_EQ(tts_kx_err_Cause(e), 0x14u);
  EXPECT_FALSE(tts_kx_err_Failed(0));
}

TEST(ErrCodes, EveryModuleNameMapsToItsRow) {
  // Names must be unique because a lookup by name can give back only one id. Ids may repeat:
  // ACTIVEPROMPT and TRACETD both give 231.
  std::set<std::string> seen;
  for (unsigned i = 0; i < moduleMapCount; ++i) {
    const KxModuleMapRow &row = moduleMap[i];
    EXPECT_TRUE(seen.insert(row.name).second) << "duplicate name " << row.name;
    // The name in row 0 gives 0, the same answer as an unknown name.
    if (i == 0) {
      EXPECT_EQ(tts_kx_WZ_MapModuleNameToId(row.name), 0);
      continue;
    }
    EXPECT_EQ(tts_kx_WZ_MapModuleNameToId(row.name), row.id) << row.name;
    std::string lower = row.name;
    for (auto &c : lower) c = (char)std::tolower((unsigned char)c);
    EXPECT_EQ(tts_kx_WZ_MapModuleNameToId(lower.c_str()), row.id) << lower;
  }
  EXPECT_EQ(tts_kx_WZ_MapModuleNameToId("fe_lid"), 189);
  EXPECT_EQ(tts_kx_WZ_MapModuleNameToId("ACTIVEPROMPT"), 231);
  EXPECT_EQ(tts_kx_WZ_MapModuleNameToId("TRACETD"), 231);
  EXPECT_EQ(tts_kx_WZ_MapModuleNameToId(nullptr), 0);
  EXPECT_EQ(tts_kx_WZ_MapModuleNameToId(""), 0);
  EXPECT_EQ(tts_kx_WZ_MapModuleNameToId("NOSUCHMODULE"), 0);
  // A match needs the whole name, so neither a shortened nor a lengthened HEAP is found.
  EXPECT_EQ(tts_kx_WZ_MapModuleNameToId("HEA"), 0);
  EXPECT_EQ(tts_kx_WZ_MapModuleNameToId("HEAPX"), 0);
}

TEST(ErrCodes, ModuleListsToIds) {
  struct Case {
    const char *list;
    unsigned long size;
    const char *expect;
  };
  const std::string longPiece(64, 'A');
  const std::string piece63 = "7" + std::string(62, 'x');
  // The size counts the terminator: "11 75" needs 6 bytes. With 5, the 75 no longer fits after "11
  // ", yet the next blank does. A piece that starts with digits gives that number, while 0 and
  // unknown names add nothing.
  const Case cases[] = {
      {"HEAP;log, 160", 64, "11 75 160"},
      {"ALL", 64, "ALL"},
      {"All", 64, "All"},
      {"all", 64, "all"},
      {nullptr, 64, "all"},
      {"", 64, "all"},
      {"all", 3, "al"},
      {"nosuch,unknown", 64, ""},
      {longPiece.c_str(), 64, ""},
      {piece63.c_str(), 64, "7"},
      {"HEAP,,;  LOG", 64, "11 75"},
      {"fe_lid", 64, "189"},
      {"HEAP LOG PCRE", 6, "11 75"},  // "11 75" + " " would leave no room for 165
      {"HEAP LOG PCRE", 5, "11  "},    // each blank that fits is kept, ids that do not fit are not
      {"HEAP LOG", 3, "11"},
      {"HEAP", 2, ""},
      {"12abc", 64, "12"},
      {"0", 64, ""},
  };
  for (const Case &c : cases) {
    char buf[80];
    // The fill leaves no stray zero byte, so a match shows that the function wrote the terminator
    // itself.
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(tts_kx_WZ_MapModuleNamesToIds(c.list, buf, c.size), 0u) << (c.list ? c.list : "(null)");
    EXPECT_STREQ(buf, c.expect) << (c.list ? c.list : "(null)") << " size " << c.size;
    EXPECT_LT(std::strlen(buf), c.size);
  }
  char buf[4] = "abc";
  // With no room even for a terminator, the call fails and leaves the buffer as it was.
  EXPECT_EQ(tts_kx_WZ_MapModuleNamesToIds("HEAP", buf, 0), 0x12u);
  EXPECT_STREQ(buf, "abc");
}

TEST(ErrCodes, ObjectModelGenerators) {
  EXPECT_EQ(tts_kx_err_GenerateErrorResource("x"), 1);
  EXPECT_EQ(tts_kx_err_GenerateErrorState("x"), 2);
  EXPECT_EQ(tts_kx_err_GenerateErrorStateObjName("x", "n"), 2);
  EXPECT_EQ(tts_kx_err_GenerateErrorStateInUse("x", "n"), 2);
  EXPECT_EQ(tts_kx_err_GenerateErrorArg("x"), 3);
  EXPECT_EQ(tts_kx_err_GenerateErrorArgInterface("x", "i"), 3);
  EXPECT_EQ(tts_kx_err_GenerateErrorCharacter("x", 'c'), 3);
  EXPECT_EQ(tts_kx_err_GenerateErrorData("x"), 4);
  EXPECT_EQ(tts_kx_err_GenerateErrorVersion("x"), 5);
  EXPECT_EQ(tts_kx_err_GenerateErrorVersionString("x", "1.0"), 5);
  EXPECT_EQ(tts_kx_err_GenerateErrorCallback("x"), 6);
  EXPECT_EQ(tts_kx_err_GenerateErrorLimit("x"), 7);
  EXPECT_EQ(tts_kx_err_GenerateErrorNotSupported("x"), 8);
  EXPECT_EQ(tts_kx_err_GenerateErrorInternal("x"), 9);
  EXPECT_EQ(tts_kx_err_GenerateErrorInconsistent("x"), 10);
  // Non-null start values make the nulls expected below visible as writes by the getter. The
  // values 1 and 2 are not real functions and must not be called.
  KxErrorCallback cb = reinterpret_cast<KxErrorCallback>(1);
  void *ud = &cb;
  tts_kx_err_ErrorSetCallback(reinterpret_cast<KxErrorCallback>(2), &ud);
  tts_kx_err_ErrorGetCallback(&cb, &ud);
  EXPECT_EQ(cb, nullptr);
  EXPECT_EQ(ud, nullptr);
}
