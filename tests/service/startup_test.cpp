// Start-up pieces that need no engine: the header text of the engine
// directory, the install record and the parameter list.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "simpleio.h"
#include "startup.h"
#include "test_datastream.h"

namespace {

// Checks three start-up steps on small inputs: joining the header folder into one text, filling
// the install record, and building the parameter list. Tests on this fixture work in a temporary
// engine directory of their own: Write fills the header folder, then Text runs getBrokerFile,
// returns the joined text and leaves the console output in printed_. The install record test sends
// the same folder through memset_stInstall, then opens a data file through the interfaces stored
// in the record. The ParamList tests need no directory and compare setDefParam's entries by index.
class HeaderFolder : public testing::Test {
 protected:
  void SetUp() override {
    engine_ = dir_.Path() + "/";
    // mkdir makes one level at a time, so voice has to exist before the header folder inside it.
    mkdir((engine_ + "voice").c_str(), 0700);
    mkdir(Folder().c_str(), 0700);
  }
  // The trailing slash matters: Write appends the file name directly, and the expected messages
  // are built from this same string.
  std::string Folder() const { return engine_ + "voice/hdr_files/"; }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call reads the folder.
  void Write(const std::string &name, const std::string &text) { std::ofstream(Folder() + name) << text; }
  // The file names in the order the folder lists them.
  std::vector<std::string> Listed() const {
    std::vector<std::string> names;
    DIR *dir = opendir(Folder().c_str());
    while (struct dirent *e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
    return names;
  }
  // The text starts as "stale", so a call that leaves its output untouched fails even where an
  // empty result is expected. The capture encloses just the one call, and each use overwrites
  // printed_.
  std::string Text(BrokerFileStatus expected = BrokerFileStatus::kOk) {
    std::string text = "stale";
    testing::internal::CaptureStdout();
    EXPECT_EQ(getBrokerFile(engine_, text), expected);
    printed_ = testing::internal::GetCapturedStdout();
    return text;
  }

  kxtest::TempDir dir_;
  std::string engine_;
  std::string printed_;
};

TEST_F(HeaderFolder, JoinsEveryFileInListingOrder) {
  // One text ends in a newline and the other does not, so a separator added or trimmed while
  // joining would show up.
  const std::string a = "<?xml version=\"1.0\"?>\n<HEADER><BROKERSTRING>a</BROKERSTRING></HEADER>\n";
  const std::string b = "<?xml version=\"1.0\"?>\n<HEADER><BROKERSTRING>b</BROKERSTRING></HEADER>";
  Write("a.hdr", a);
  Write("b.hdr", b);
  Write("empty.hdr", "");
  std::string expected;
  // readdir promises no sorted order, so the expected text follows the listing instead of assuming
  // a before b.
  for (const std::string &name : Listed())
    expected += name == "a.hdr" ? a : name == "b.hdr" ? b : "";
  EXPECT_EQ(Text(), expected);
  // Guards the expectation itself: had the listing missed a file, the comparison above could pass
  // with too little text.
  EXPECT_EQ(expected.size(), a.size() + b.size());
  EXPECT_EQ(printed_, "");
}

TEST_F(HeaderFolder, EntriesThatAreNoReadableFilesAreSkipped) {
  Write("one.hdr", "ONE");
  mkdir((Folder() + "sub").c_str(), 0700);
  // The explicit length 3 keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "A".
  std::ofstream(Folder() + "nul.hdr") << std::string("A\0B", 3);
  EXPECT_EQ(Text(), "ONE");
  // Searched for separately, because the two messages come in listing order.
  EXPECT_NE(printed_.find("Skipping " + Folder() + "sub: not a readable file.\n"), std::string::npos) << printed_;
  EXPECT_NE(printed_.find("Skipping " + Folder() + "nul.hdr: it holds a NUL byte.\n"), std::string::npos);
}

TEST_F(HeaderFolder, EmptyAndMissingFolders) {
  EXPECT_EQ(Text(), "");
  // rmdir removes only an empty folder, so this test must not write a file first.
  rmdir(Folder().c_str());
  EXPECT_EQ(Text(BrokerFileStatus::kNoFolder), "");
  EXPECT_EQ(printed_, "Unable to open directory: " + Folder() + "\n");
}

TEST_F(HeaderFolder, InstallRecordCarriesTheTextAndTheServiceFunctions) {
  Write("x.hdr", "HEADERTEXT");
  ServiceState state;
  state.enginePath = engine_;
  state.install.hLog = &state;  // must be cleared
  ASSERT_TRUE(memset_stInstall(state));
  const KX_INSTALL &in = state.install;
  EXPECT_EQ(in.fmtVersion, 1312);
  ASSERT_NE(in.pBinBrokerInfo, nullptr);
  EXPECT_STREQ(in.pBinBrokerInfo, "HEADERTEXT");
  EXPECT_EQ(in.pIHeap, getSimpleHeap());
  EXPECT_EQ(in.pIDataStream, getSimpleStream());
  EXPECT_EQ(in.hHeap, nullptr);
  EXPECT_EQ(in.pICritSec, nullptr);
  EXPECT_EQ(in.hCSClass, nullptr);
  EXPECT_EQ(in.pIDataMapping, getSimpleMapping());
  // The record holds the address of enginePath, not a copy, so the state must outlive every open
  // made through the record.
  EXPECT_EQ(in.hDataClass, &state.enginePath);  // the stream functions' engine directory
  EXPECT_EQ(in.pILog, nullptr);
  EXPECT_EQ(in.hLog, nullptr);
  // The stream functions now map names below this engine directory.
  mkdir((engine_ + "common").c_str(), 0700);
  std::ofstream(engine_ + "common/clm.dat") << "clm";
  void *file = nullptr;
  ASSERT_EQ(in.pIDataStream->pfOpen(in.hDataClass, nullptr, "clm", "rb", &file), 0u);
  EXPECT_EQ(in.pIDataStream->pfClose(file), 0u);
  ASSERT_EQ(in.pIDataMapping->pfOpen(in.hDataClass, nullptr, "clm", &file), 0u);
  EXPECT_EQ(in.pIDataMapping->pfClose(file), 0u);

  ServiceState missing;
  missing.enginePath = engine_ + "nowhere/";
  // Keeps whatever the failing call prints out of the test log; the text is not checked.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(memset_stInstall(missing));
  testing::internal::GetCapturedStdout();
}

TEST(ParamList, TwentyEntriesFromTheConfiguration) {
  ServiceConfig config;
  config.defLang = "ENU";
  config.defVoice = "Vox";
  config.speechrate = 300;
  config.initmode = 3;
  config.inputLen = 2500;
  config.lidLang = "ENU,GED";
  // One entry more than setDefParam fills, with a known byte pattern throughout, so a write past
  // the twentieth entry can be detected.
  KX_PARAM list[21];
  std::memset(list, 0x5a, sizeof list);
  KX_PARAM first = setDefParam(list, config);
  EXPECT_EQ(first.eID, KX_PARAM_LANGUAGE);
  struct Number {
    int index;
    KX_PARAMID id;
    unsigned value;
  };
  // Together with the texts below this covers indexes 0 to 19 once each: 14 numbers and 6 strings,
  // split because they are read through different members of uValue. 300, 2500 and 3 are the
  // values set in the configuration above.
  const Number numbers[] = {{3, KX_PARAM_FREQUENCY, 22},      {6, KX_PARAM_TYPE_OF_CHAR, 2},
                            {7, KX_PARAM_VOLUME, 80},         {8, KX_PARAM_SPEECHRATE, 300},
                            {9, KX_PARAM_PITCH, 100},         {10, KX_PARAM_WAITFACTOR, 0},
                            {11, KX_PARAM_READMODE, 1},       {12, KX_PARAM_TEXTMODE, 1},
                            {13, KX_PARAM_MAX_INPUT_LENGTH, 2500}, {14, KX_PARAM_LIDSCOPE, 0},
                            {15, KX_PARAM_LIDVOICESWITCH, 0}, {16, KX_PARAM_LIDMODE, 0},
                            {18, KX_PARAM_MARKER_MODE, 0},    {19, KX_PARAM_INITMODE, 3}};
  for (const Number &n : numbers) {
    SCOPED_TRACE(n.index);
    EXPECT_EQ(list[n.index].eID, n.id);
    EXPECT_EQ(list[n.index].uValue.usValue, n.value);
  }
  struct Text {
    int index;
    KX_PARAMID id;
    const char *value;
  };
  const Text texts[] = {{0, KX_PARAM_LANGUAGE, "ENU"},       {1, KX_PARAM_VOICE, "Vox"},
                        {2, KX_PARAM_VOICE_OPERATING_POINT, "tessel-pro"},
                        {4, KX_PARAM_EXTRAESCLANG, "ENG"},   {5, KX_PARAM_EXTRAESCTN, ""},
                        {17, KX_PARAM_LIDLANGUAGES, "ENU,GED"}};
  for (const Text &t : texts) {
    SCOPED_TRACE(t.index);
    EXPECT_EQ(list[t.index].eID, t.id);
    EXPECT_STREQ(list[t.index].uValue.szStringValue, t.value);
  }
  // The 21st entry is never touched.
  KX_PARAM untouched;
  std::memset(&untouched, 0x5a, sizeof untouched);
  EXPECT_EQ(std::memcmp(&list[20], &untouched, sizeof untouched), 0);
}

TEST(ParamList, DebugPrintsTheList) {
  ServiceConfig config;
  KX_PARAM list[21];
  testing::internal::CaptureStdout();
  setDefParam(list, config);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  config.debug = 1;
  config.initmode = 12;
  testing::internal::CaptureStdout();
  setDefParam(list, config);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("*** TtsParam ***  \n1 lang : GED \n2 voice : Velna-Ml \n3 vop : tessel-pro \n4 freq : 22 \n", 0),
            0u)
      << out;
  EXPECT_NE(out.find("9 speechrate : 100 \n"), std::string::npos);
  // The init mode is printed in hexadecimal, so 12 appears as 0xc.
  EXPECT_NE(out.find("18 lid lang :  \n19 marker mode: 0 \n20 initmode:  0xc \n***** \n"), std::string::npos) << out;
}

}  // namespace
