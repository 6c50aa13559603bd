// Header-file parser: lexical and structural rules, results and ownership.
#include <gtest/gtest.h>

#include <string>

#include "platform/hdrpars.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/header_builder.h"

namespace {

// Compact picture of a tag map: name[attr=value,...]=text or name{...}; in map order.
std::string Dump(zmitmap *map) {
  std::string out;
  zmitmap_iterator *it = nullptr;
  // A failed open comes back as text, so the comparison in the calling test fails and shows the
  // reason.
  if (tts_kx_zmitmap_IteratorOpen(map, nullptr, 0, &it) != 0) return "<iter failed>";
  void *k = nullptr, *v = nullptr;
  while (tts_kx_zmitmap_IteratorNext(it, &k, &v) == 0) {
    auto *tag = static_cast<HdrTag *>(v);
    out += static_cast<const char *>(k);
    // A null attribute map means the tag has none. Its values are plain strings, whereas the
    // values of the outer map are tag records.
    if (tag->attributes) {
      out += "[";
      zmitmap_iterator *ai = nullptr;
      tts_kx_zmitmap_IteratorOpen(tag->attributes, nullptr, 0, &ai);
      void *ak = nullptr, *av = nullptr;
      bool firstAttr = true;
      while (tts_kx_zmitmap_IteratorNext(ai, &ak, &av) == 0) {
        if (!firstAttr) out += ",";
        firstAttr = false;
        out += std::string(static_cast<const char *>(ak)) + "=" + static_cast<const char *>(av);
      }
      tts_kx_zmitmap_IteratorClose(ai);
      out += "]";
    }
    // Whether the child map is null separates the two kinds of tag. One with children must still
    // have a text pointer, to an empty string, and its children are printed by recursion.
    if (tag->children) {
      EXPECT_STREQ(tag->text, "");
      out += "{" + Dump(tag->children) + "}";
    } else {
      out += "=" + std::string(tag->text);
    }
    out += ";";
  }
  // Closing ends just the walk; the map still belongs to the caller.
  tts_kx_zmitmap_IteratorClose(it);
  return out;
}

// Supplies the smallest frame the parser accepts, root, version and header, so that a test can
// vary the header body alone.
std::string Wrap(const std::string &headerBody) {
  return "<TAMREK><VERSION>TAMR_1.0</VERSION><HEADER>" + headerBody + "</HEADER></TAMREK>";
}

struct Parsed {
  TAMR_ERROR rc;
  std::string dump;  // of the single map, or maps joined by " | "
  // 0 after a failure, 1 for a single map, otherwise the size of the returned vector.
  int maps;
};

// Parses, draws the result and releases it, so callers own nothing afterwards. It also checks the
// contract of the two results: both null on failure, and exactly one set on success.
Parsed Parse(kxtest::TestHeap &heap, const std::string &text) {
  // The outputs start as invalid non-null pointers, so finding null later proves that the parser
  // wrote it.
  zmitmap *map = reinterpret_cast<zmitmap *>(1);
  vector *maps = reinterpret_cast<vector *>(1);
  Parsed r{tts_kx_hdrpars_ReadHeaderText(heap.Engine(), text.c_str(), &map, &maps), "", 0};
  if (r.rc != 0) {
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(maps, nullptr);
    return r;
  }
  // One root element comes back as a map, several come back as a vector of maps, and the other
  // output is null.
  if (maps == nullptr) {
    EXPECT_NE(map, nullptr);
    r.maps = 1;
    r.dump = Dump(map);
    tts_kx_hdrpars_FreeHeader(map);
  } else {
    EXPECT_EQ(map, nullptr);
    r.maps = (int)tts_kx_vector_GetSize(maps);
    for (int i = 0; i < r.maps; ++i) {
      void *slot = nullptr;
      tts_kx_vector_GetElemAt(maps, i, &slot);
      // The vector hands out the address of its element, and the element is itself a map pointer,
      // hence the second dereference.
      zmitmap *m = *static_cast<zmitmap **>(slot);
      if (i) r.dump += " | ";
      r.dump += Dump(m);
      // The maps are freed one by one before the vector is closed, since their pointers are read
      // out of it.
      tts_kx_hdrpars_FreeHeader(m);
    }
    tts_kx_vector_ObjClose(maps);
  }
  return r;
}

}  // namespace

TEST(HdrPars, GoodDocuments) {
  struct Case {
    std::string text;
    std::string dump;
    int maps;
  };
  const std::string bs = "<BROKERSTRING>a/b</BROKERSTRING>";
  // Besides plain documents the rows fix some less obvious rules. Both root names are accepted
  // with their own version text, and blanks around the version do not matter. Comments at the ends
  // of a text vanish, while one in the middle stays part of it. An empty element and one holding
  // just blanks give the same empty text.
  const Case cases[] = {
      {Wrap(bs), "BROKERSTRING=a/b;", 1},
      {"<?xml version=\"1.0\"?>" + Wrap(bs), "BROKERSTRING=a/b;", 1},
      {"<?xml version='1.0'?>\n" + Wrap(bs), "BROKERSTRING=a/b;", 1},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Wrap(bs), "BROKERSTRING=a/b;", 1},
      {"<?xml  encoding='x' version = \"1.0\" ?>" + Wrap(bs), "BROKERSTRING=a/b;", 1},
      {"<DORIVANT>\n <VERSION> ZMIT_1.0 </VERSION>\n <HEADER> " + bs + " </HEADER>\n</DORIVANT>\n\t ",
       "BROKERSTRING=a/b;", 1},
      // Entities, trimming, comments around and inside text.
      {Wrap("<T>  a &amp; b &lt;&gt;&apos;&quot; </T>"), "T=a & b <>'\";", 1},
      {Wrap("<T><!-- c -->x<!-- y -->z <!-- d --></T>"), "T=x<!-- y -->z;", 1},
      {"<!-- before --><TAMREK><!--c--><VERSION>TAMR_1.0</VERSION><!--c--><HEADER><!--c-->" + bs +
           "<!--c--></HEADER><!--c--></TAMREK>",
       "BROKERSTRING=a/b;", 1},
      // Attributes: any quote, no separating blank after a quote, '>' kept.
      {Wrap("<T a='1'b=\"2\" c = \"x>y\" d='&amp;'>t</T>"), "T[a=1,b=2,c=x>y,d=&]=t;", 1},
      {Wrap("<T a='1'/>"), "T[a=1]=;", 1},
      {Wrap("<T/><U></U><V>  </V>"), "T=;U=;V=;", 1},
      // Nesting; equal names keep document order, others sort by name.
      {Wrap("<COMPONENTS><C2>b</C2><C1>a</C1><C2>c</C2></COMPONENTS><A>1</A>"), "A=1;COMPONENTS{C1=a;C2=b;C2=c;};",
       1},
      {Wrap("<X.y-z:w_1>v</X.y-z:w_1 >"), "X.y-z:w_1=v;", 1},
      // Several headers: the last one wins.
      {"<TAMREK><VERSION>TAMR_1.0</VERSION><HEADER><A>1</A></HEADER><HEADER><B>2</B></HEADER></TAMREK>", "B=2;", 1},
      // Several roots: a vector of maps.
      {Wrap("<A>1</A>") + "\n<?xml version=\"1.0\"?>" + Wrap("<B>2</B>") + Wrap("<C>3</C>"),
       "A=1; | B=2; | C=3;", 3},
  };
  for (const Case &c : cases) {
    // A fresh heap for each document keeps blocks of one case out of the next.
    kxtest::TestHeap heap;
    Parsed r = Parse(heap, c.text);
    EXPECT_EQ(r.rc, 0u) << c.text;
    EXPECT_EQ(r.dump, c.dump) << c.text;
    EXPECT_EQ(r.maps, c.maps) << c.text;
  }
}

TEST(HdrPars, BadDocuments) {
  const std::string bs = "<BROKERSTRING>a/b</BROKERSTRING>";
  const std::string fmt = "format";
  struct Case {
    std::string text;
    TAMR_ERROR rc;
  };
  // Several rows are near twins of accepted documents. A blank before the first declaration is
  // refused, although a line break before the declaration of a later root is fine. Blanks may
  // follow the last root, but a comment may not. Tags may repeat among siblings, while a repeated
  // attribute is an error, and that row alone expects the duplicate code of the map instead of the
  // format code.
  const Case cases[] = {
      {"   \n", KX_HDRPARS_ERR_FORMAT},
      {"<?xml version=\"1.1\"?>" + Wrap(bs), KX_HDRPARS_ERR_FORMAT},
      {"<?xml encoding=\"x\"?>" + Wrap(bs), KX_HDRPARS_ERR_FORMAT},
      {"<?xmlversion=\"1.0\"?>" + Wrap(bs), KX_HDRPARS_ERR_FORMAT},
      {" <?xml version=\"1.0\"?>" + Wrap(bs), KX_HDRPARS_ERR_FORMAT},
      {"<ROOT><VERSION>TAMR_1.0</VERSION><HEADER>" + bs + "</HEADER></ROOT>", KX_HDRPARS_ERR_FORMAT},
      {"<TAMREK a='1'><VERSION>TAMR_1.0</VERSION><HEADER>" + bs + "</HEADER></TAMREK>", KX_HDRPARS_ERR_FORMAT},
      {"<TAMREK><VERSION>TAMR_2.0</VERSION><HEADER>" + bs + "</HEADER></TAMREK>", KX_HDRPARS_ERR_FORMAT},
      {"<TAMREK><VERSION a='b'>TAMR_1.0</VERSION><HEADER>" + bs + "</HEADER></TAMREK>", KX_HDRPARS_ERR_FORMAT},
      {"<TAMREK><HEADER>" + bs + "</HEADER></TAMREK>", KX_HDRPARS_ERR_FORMAT},
      {"<TAMREK><VERSION>TAMR_1.0</VERSION></TAMREK>", KX_HDRPARS_ERR_FORMAT},
      {"<TAMREK><VERSION>TAMR_1.0</VERSION><HEADER></HEADER></TAMREK>", KX_HDRPARS_ERR_FORMAT},
      {"<TAMREK><VERSION>TAMR_1.0</VERSION><HEADER>text</HEADER></TAMREK>", KX_HDRPARS_ERR_FORMAT},
      {"<TAMREK><VERSION>TAMR_1.0</VERSION><HEADER x='1'>" + bs + "</HEADER></TAMREK>", KX_HDRPARS_ERR_FORMAT},
      {"<TAMREK><VERSION>TAMR_1.0</VERSION><HEADER>" + bs + "</HEADER><OTHER/></TAMREK>", KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T>a<U/></T>"), KX_HDRPARS_ERR_FORMAT},   // text, then a child
      {Wrap("<T><U/>a</T>"), KX_HDRPARS_ERR_FORMAT},   // a child, then text
      {Wrap("<T>&nbsp;</T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T>a & b</T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T>&#65;</T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T a='<'>x</T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T a='x>x</T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T a=x>x</T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T 1a='x'>x</T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T a='1' a='2'>x</T>"), KX_ZMITMAP_ERR_DUPLICATE},
      {Wrap("<T>x</U>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T>x</TT>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T>x</ T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T>x"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<>x</>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T><!-- x ---></T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T><!-- never closed </T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap("<T><![CDATA[x]]></T>"), KX_HDRPARS_ERR_FORMAT},
      {Wrap(bs) + "<!-- after -->", KX_HDRPARS_ERR_FORMAT},
      {Wrap(bs) + "junk", KX_HDRPARS_ERR_FORMAT},
  };
  for (const Case &c : cases) {
    kxtest::TestHeap heap;
    // Parse also checks that both outputs are null for these documents.
    Parsed r = Parse(heap, c.text);
    EXPECT_EQ(r.rc, c.rc) << c.text;
  }
}

TEST(HdrPars, ArgumentsAndSurrogates) {
  kxtest::TestHeap heap;
  zmitmap *map = nullptr;
  vector *maps = nullptr;
  // Empty text counts as a bad argument, whereas text of blanks is read and refused as a format
  // error.
  EXPECT_EQ(tts_kx_hdrpars_ReadHeaderText(heap.Engine(), "", &map, &maps), KX_HDRPARS_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_hdrpars_ReadHeaderText(heap.Engine(), nullptr, &map, &maps), KX_HDRPARS_ERR_INVALID_ARG);
  // With neither a file name nor a text there is nothing to read.
  EXPECT_EQ(tts_kx_hdrpars_ReadHeader(KX_HRESOURCE{nullptr, 0}, nullptr, nullptr, &map, &maps),
            KX_HDRPARS_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_hdrpars_ReadHeader(KX_HRESOURCE{nullptr, 0}, nullptr, "<x/>", nullptr, &maps),
            KX_HDRPARS_ERR_INVALID_ARG);

  // Builds a tag map straight from a broker string and a path, with no header text; it is released
  // like a parsed one.
  ASSERT_EQ(tts_kx_hdrpars_CreateSurrogateTagMap(heap.Engine(), "voice/x", "/d/x.dat", &map), 0u);
  EXPECT_EQ(Dump(map), "BROKERSTRING=voice/x;FULLPATHCOMPONENT=/d/x.dat;");
  tts_kx_hdrpars_FreeHeader(map);
  // Freeing null succeeds, so cleanup code needs no test of its own.
  EXPECT_EQ(tts_kx_hdrpars_FreeHeader(nullptr), 0u);
}

TEST(HdrPars, FailedAllocationsLeaveNothingBehind) {
  // Three roots make the parser build the vector as well as the maps, and attributes and nested
  // tags add further allocations that can fail.
  const std::string text = "<?xml version=\"1.0\"?>" + Wrap("<A x='1' y='2'>t</A><B><C>1</C><C>2</C></B>") +
                           Wrap("<D>d</D>") + Wrap("<E/>");
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    zmitmap *map = nullptr;
    vector *maps = nullptr;
    TAMR_ERROR e = tts_kx_hdrpars_ReadHeaderText(heap.Engine(), text.c_str(), &map, &maps);
    // Cleanup is done on success alone. After an error the caller holds nothing, so whatever the
    // parser had built by then must already be released.
    if (e == 0) {
      EXPECT_EQ(map, nullptr);
      EXPECT_EQ(tts_kx_vector_GetSize(maps), 3u);
      for (TAMR_U32 i = 0; i < 3; ++i) {
        void *slot = nullptr;
        tts_kx_vector_GetElemAt(maps, i, &slot);
        tts_kx_hdrpars_FreeHeader(*static_cast<zmitmap **>(slot));
      }
      tts_kx_vector_ObjClose(maps);
    }
    // The sweep gets the parser's own code, so it can tell a failed run from a complete one.
    return e;
  });
}

TEST(HdrPars, ReadsFilesThroughTheDataClass) {
  // The heap and the file set are declared before the data class that uses them, so they are
  // destroyed after it.
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("a.hdr", Wrap("<BROKERSTRING>a/b</BROKERSTRING>"));
  files.Add("two.hdr", Wrap("<A>1</A>") + Wrap("<B>2</B>"));
  files.Add("empty.hdr", "");
  files.Add("bad.hdr", "<TAMREK>");
  kxtest::TestDataClass data(heap, files);
  ASSERT_EQ(data.rc(), 0u);
  KX_HRESOURCE rsrc{};
  ASSERT_EQ(data.OpenResource(&rsrc), 0u);

  zmitmap *map = nullptr;
  vector *maps = nullptr;
  // A named file takes precedence over the text argument, which is why that text need not be a
  // valid header.
  ASSERT_EQ(tts_kx_hdrpars_ReadHeader(rsrc, "a.hdr", "ignored when a file is named", &map, &maps), 0u);
  // Reading from a file adds an HDRFILE tag holding the name that was passed.
  EXPECT_EQ(Dump(map), "BROKERSTRING=a/b;HDRFILE=a.hdr;");
  tts_kx_hdrpars_FreeHeader(map);

  ASSERT_EQ(tts_kx_hdrpars_ReadHeader(rsrc, "two.hdr", nullptr, &map, &maps), 0u);
  ASSERT_NE(maps, nullptr);
  for (TAMR_U32 i = 0; i < 2; ++i) {
    void *slot = nullptr;
    tts_kx_vector_GetElemAt(maps, i, &slot);
    zmitmap *m = *static_cast<zmitmap **>(slot);
    // With several roots in one file, both maps carry the tag.
    EXPECT_EQ(Dump(m), i == 0 ? "A=1;HDRFILE=two.hdr;" : "B=2;HDRFILE=two.hdr;");
    tts_kx_hdrpars_FreeHeader(m);
  }
  tts_kx_vector_ObjClose(maps);

  EXPECT_EQ(tts_kx_hdrpars_ReadHeader(rsrc, "missing.hdr", nullptr, &map, &maps), KX_HDRPARS_ERR_FILE_OPEN);
  // An empty file is a format error, unlike empty text passed directly, which is a bad argument.
  EXPECT_EQ(tts_kx_hdrpars_ReadHeader(rsrc, "empty.hdr", nullptr, &map, &maps), KX_HDRPARS_ERR_FORMAT);
  EXPECT_EQ(tts_kx_hdrpars_ReadHeader(rsrc, "bad.hdr", nullptr, &map, &maps), KX_HDRPARS_ERR_FORMAT);
  // Before the failing calls the vector pointer still held the vector closed above, so null here
  // shows that a failure clears the outputs.
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(maps, nullptr);
  // An empty file name falls back to the text.
  ASSERT_EQ(tts_kx_hdrpars_ReadHeader(rsrc, "", Wrap("<X>y</X>").c_str(), &map, &maps), 0u);
  // No HDRFILE tag appears, since the header came from the text.
  EXPECT_EQ(Dump(map), "X=y;");
  tts_kx_hdrpars_FreeHeader(map);
}

TEST(HdrPars, BuilderOutputReadsBackExactly) {
  kxtest::TestHeap heap;
  // Holds the five characters that have entities, plus a literal &amp; that must come back
  // unchanged: the builder has to escape its ampersand and the parser must decode just once.
  const std::string nasty = "a & b <c> 'd' \"e\" &amp;";
  kxtools::HeaderBuilder hb("pipeline/x");
  hb.Tag("T", nasty, {{"k", nasty}}).Open("COMPONENTS").Tag("C1", "xcoder").Tag("C2", "sink").Close().Section(
      "PARAMETERS", {{"frequencyhz", "22050"}});
  Parsed r = Parse(heap, hb.Build());
  EXPECT_EQ(r.rc, 0u);
  // The expected order is by name, not by insertion: T was added first but comes last.
  EXPECT_EQ(r.dump, "BROKERSTRING=pipeline/x;COMPONENTS{C1=xcoder;C2=sink;};PARAMETERS{frequencyhz=22050;};T[k=" + nasty +
                        "]=" + nasty + ";");
}

// Nesting is bounded so that hostile text cannot exhaust the stack of the
// parser, nor of whoever frees or walks the maps it builds.
TEST(HdrPars, NestingDeeperThanTheBoundIsRefused) {
  // Builds a chain of equal tags around a single x. With closed false the end tags are left out,
  // so the deepest tag meets the end of HEADER instead.
  auto nested = [](size_t levels, bool closed) {
    std::string open, close;
    for (size_t i = 0; i < levels; ++i) open += "<a>";
    if (closed) {
      for (size_t i = 0; i < levels; ++i) close += "</a>";
    }
    return Wrap(open + "x" + close);
  };
  // Root and HEADER take two of the levels.
  const size_t deepest = KX_HDRPARS_MAX_DEPTH - 2;
  {
    kxtest::TestHeap heap;
    zmitmap *map = nullptr;
    vector *maps = nullptr;
    ASSERT_EQ(tts_kx_hdrpars_ReadHeaderText(heap.Engine(), nested(deepest, true).c_str(), &map, &maps), 0u);
    size_t depth = 0;
    // Each pass goes down one child map and counts one level; the leaf has no children, so the
    // walk ends there after counting it.
    for (zmitmap *m = map; m != nullptr; ++depth) {
      void *v = nullptr;
      ASSERT_EQ(tts_kx_zmitmap_Find(m, "a", &v), 0u);
      auto *tag = static_cast<HdrTag *>(v);
      if (tag->children == nullptr) {
        EXPECT_STREQ(tag->text, "x");
      }
      m = tag->children;
    }
    EXPECT_EQ(depth, deepest);
    tts_kx_hdrpars_FreeHeader(map);
  }
  struct Case {
    size_t levels;
    bool closed;
  };
  // One level more than the bound pins the exact limit, and 200000 levels would strain a parser
  // that recursed without one. Closed or not, the answer is the same format error.
  for (const Case &c : {Case{deepest + 1, true}, Case{deepest + 1, false}, Case{200000, true}, Case{200000, false}}) {
    kxtest::TestHeap heap;
    EXPECT_EQ(Parse(heap, nested(c.levels, c.closed)).rc, KX_HDRPARS_ERR_FORMAT) << c.levels;
  }
  // The bound holds for one deep branch among shallow siblings too.
  kxtest::TestHeap heap;
  std::string deep;
  for (size_t i = 0; i < deepest; ++i) deep += "<b>";
  deep += "y";
  for (size_t i = 0; i < deepest; ++i) deep += "</b>";
  // The t element takes a level of its own, so root, HEADER, t and the chain come to one more than
  // the bound.
  EXPECT_EQ(Parse(heap, Wrap("<s>1</s><t>" + deep + "</t>")).rc, KX_HDRPARS_ERR_FORMAT);
  // Without t the same chain fits exactly, and the shallow sibling before it uses up no depth.
  EXPECT_EQ(Parse(heap, Wrap("<s>1</s>" + deep)).rc, 0u);
}
