// The CLMP builder: the settings buffer byte by byte, the chunk layout of
// the form as the engine's RIFF reader walks it, the source compiler and
// its errors, and the demo data the build compiles.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "clm_fixture.h"
#include "platform/riffreader.h"
#include "test_heap.h"
#include "test_rsrc.h"
#include "tools/clmp_builder.h"

namespace {

using namespace std::string_literals;
using kxtools::ClmpForm;
using kxtools::ClmpSection;
using kxtools::ClmpSettings;

// Spells the whole buffer out as one literal. The head is 19 bytes: sixteen header bytes whose
// first 14 are 'H' and 13 NULs, the language "enu" at offsets 14 to 16, then byte17 and byte18 at
// the offsets in their names. After it come records of a three-byte code and two NUL-terminated
// strings.
TEST(ClmpBuilder, SettingsBufferLayout) {
  ClmpSettings s("enu");
  s.header[0] = 'H';
  s.byte17 = 1;
  s.byte18 = 2;
  // The records must keep the order of the calls; the two GED entries are not brought together
  // around "src".
  s.Map("GED", "a", "A").Map("src", "b", "p").Map("GED", "x", "k");  // languages interleaved
  s.Rule(ClmpSection::kPre1, "ANY", "q", "");
  s.Rule(ClmpSection::kPost2, "GED", "^k", "g");
  // An inventory has the shape of a record as well: the code, then the phonemes joined by blanks
  // with one blank on each side, then an empty second string.
  s.Inventory("enu", {"a", "t&S"});
  // A separator reads like a record with the code "dum" and two empty strings. Empty sections
  // still get theirs, so the two unused sections between kPre1 and kPost2 show as three separators
  // in a row.
  const std::string sep = "dum\0\0"s;
  const std::string head = "H"s + std::string(13, '\0') + "enu\x01\x02";
  EXPECT_EQ(s.Build(), head + "GEDa\0A\0srcb\0p\0GEDx\0k\0"s + sep + "ANYq\0\0"s + sep + sep + sep +
                           "GED^k\0g\0"s + sep + "enu a t&S \0\0"s);
  // The count says how many sections are written. The last one gets no separator unless the second
  // argument asks for it, and a count of 0 leaves the head alone.
  EXPECT_EQ(s.BuildSections(1), head + "GEDa\0A\0srcb\0p\0GEDx\0k\0"s);
  EXPECT_EQ(s.BuildSections(2, true), head + "GEDa\0A\0srcb\0p\0GEDx\0k\0"s + sep + "ANYq\0\0"s + sep);
  EXPECT_EQ(s.BuildSections(0), head);
  EXPECT_THROW(s.Map("en", "a", "b"), std::invalid_argument);
  // The std::string suffix makes this a two-byte string with a real NUL in it, which would end the
  // field early in the buffer.
  EXPECT_THROW(s.Map("enu", "a\0"s, "b"), std::invalid_argument);
  EXPECT_THROW(s.SetNative("english"), std::invalid_argument);
}

// The list and its NUL are rounded up to a multiple of four: "enu" takes 3 + 1 = 4 bytes, "enud"
// takes 5 and grows to 8, and an empty list still takes 4.
TEST(ClmpBuilder, ChunksPadTheLanguageListToFour) {
  EXPECT_EQ(kxtools::ClmpChunkData("", "S"), "\0\0\0\0S"s);
  EXPECT_EQ(kxtools::ClmpChunkData("enu", "S"), "enu\0S"s);
  EXPECT_EQ(kxtools::ClmpChunkData("enud", "S"), "enud\0\0\0\0S"s);
  EXPECT_EQ(kxtools::ClmpChunkData("enu,ged", "S"), "enu,ged\0S"s);

  // The engine's reader sees the version and the chunks in order.
  const std::string first = ClmpSettings("enu").Map("GED", "a", "A").Build();
  const std::string second = ClmpSettings("deu").Map("enu", "a", "a").Build() + "x";  // odd size: padded
  ClmpForm form;
  form.Settings("enu,enx", first).Settings("deu", second).Raw("CONF", "clmcfg");
  // The reader gets a pointer into this string, so it is a named variable that lives past
  // ObjClose.
  const std::string image = form.Build();
  kxtest::TestHeap heap;
  kxtest::TestResource resource(heap);
  ASSERT_EQ(resource.Open(), 0u);
  char type[8] = "CLMP";
  zmitriff_reader *reader = nullptr;
  ASSERT_EQ(tts_kx_zmitriff_reader_ObjOpenEx(resource.Handle(), KX_RIFF_SOURCE_MEMORY, "clm", image.data(),
                                             (TAMR_U32)image.size(), type, 0x00020306, &reader),
            0u);
  const std::pair<std::string, std::string> expected[] = {
      {"CLMS", kxtools::ClmpChunkData("enu,enx", first)},
      {"CLMS", kxtools::ClmpChunkData("deu", second)},
      {"CONF", "clmcfg"},
  };
  for (const auto &e : expected) {
    // Comparing this array with a std::string relies on the reader putting a NUL after the four
    // characters.
    char id[8];
    TAMR_U32 size = 0;
    const void *data = nullptr;
    ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, &data), 0u);
    EXPECT_EQ(id, e.first);
    // The size must be that of the data alone, without a RIFF pad byte, since the string is built
    // from exactly that many bytes. OpenChunk takes no index, so the expected list also fixes the
    // order.
    EXPECT_EQ(std::string(static_cast<const char *>(data), size), e.second);
    ASSERT_EQ(tts_kx_zmitriff_reader_CloseChunk(reader), 0u);
  }
  EXPECT_EQ(tts_kx_zmitriff_reader_ObjClose(reader), 0u);
  // A newer form is refused.
  form.SetVersion("6.4.0");
  const std::string newer = form.Build();
  EXPECT_NE(tts_kx_zmitriff_reader_ObjOpenEx(resource.Handle(), KX_RIFF_SOURCE_MEMORY, "clm", newer.data(),
                                             (TAMR_U32)newer.size(), type, 0x00020306, &reader),
            0u);
}

// Compiles a source text and builds the same form by hand through the builder classes; the two
// images must agree byte for byte.
TEST(ClmpBuilder, SourceCompiler) {
  const std::string source =
      "# two chunks\n"
      "version 6.3.1\n"
      "[chunk enu,enx]\n"
      "[maps]\n"
      "GED  a:   A\n"
      "GED  ?\n"
      "[pre-rules-1]\n"
      "GED  (b)\\\\s  $1\\s\n"
      "\t[post-rules-2]\n"
      "ANY  x*\r\n"
      "[inventories]\n"
      "enu  a b   t&S\n"
      "[chunk deu]\n"
      "native ged\n"
      "[post-rules-1]\n"
      "enu \\x23 #\n";
  ClmpSettings enu("enu");
  enu.Map("GED", "a:", "A").Map("GED", "?", "");
  // The C++ literal leaves two backslashes and an s in the source, which compile to a backslash
  // and an s; in the second string the single \s becomes a blank.
  enu.Rule(ClmpSection::kPre1, "GED", "(b)\\s", "$1 ");
  enu.Rule(ClmpSection::kPost2, "ANY", "x*", "");
  enu.Inventory("enu", {"a", "b", "t&S"});
  // The "native ged" line sets the language in the buffer, while the chunk is still listed under
  // "deu". The first chunk has no such line and takes "enu", the first code of its list.
  ClmpSettings deu("ged");
  // \x23 is the character #, and the bare # after it is plain text too: it starts a comment only
  // at the head of a line.
  deu.Rule(ClmpSection::kPost1, "enu", "#", "#");
  ClmpForm form("6.3.1");
  form.Settings("enu,enx", enu.Build()).Settings("deu", deu.Build());
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileClmpSource(source, &image, &error)) << error;
  EXPECT_EQ(image, form.Build());

  struct Bad {
    const char *source;
    const char *message;
  } const bad[] = {
      {"", "no chunk"},
      {"[maps]\n", "line 1: section outside a chunk"},
      {"[chunk enu]\nGED a b\n", "line 2: record outside a section"},
      {"[chunk enu]\n[rules]\n", "line 2: unknown heading [rules]"},
      {"[chunk enu]\n[maps\n", "line 2: bad heading"},
      {"[chunk enu]\n[maps]\nGE a b\n", "line 3: language code \"GE\" is not three bytes"},
      {"[chunk enu]\n[maps]\nGED a b c\n", "line 3: a record is CODE FIRST [SECOND]"},
      {"[chunk enu]\n[maps]\nGED a\\q\n", "line 3: unknown escape \\q"},
      {"[chunk enu]\n[maps]\nGED a \\x00\n", "line 3: record string holds a NUL"},
      {"[chunk enu]\nnative de\n", "line 2: native takes one three-letter code"},
      {"[chunk e]\n", "line 1: a chunk's language list names at least one code"},
  };
  // The image and error strings are carried over from case to case, so each failure has to replace
  // the old message, not add to it. Line numbers in the messages count from 1.
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.source);
    EXPECT_FALSE(kxtools::CompileClmpSource(b.source, &image, &error));
    EXPECT_EQ(error, b.message);
  }
}

// Ties the built clm.dat to its text: a change to clm.txt or to the compiler's output fails here
// until the data is built again.
TEST(ClmpBuilder, DemoDataIsItsSourceCompiled) {
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileClmpSource(clmtest::ReadFile(std::string(KX_DEMO_SOURCE_DIR) + "/lang/enu/clm.txt"), &image,
                                         &error))
      << error;
  EXPECT_EQ(clmtest::ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/clm.dat"), image);
}

}  // namespace
