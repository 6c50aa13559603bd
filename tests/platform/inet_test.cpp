// The URI fetch service over real files: MIME types by extension, streamed
// fetches with reply properties and the end-of-data code, mapped fetches,
// property maps with clones and iterators, and the table's unsupported
// operations.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/inet.h"
#include "platform/vector.h"
#include "platform/zmitmap.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "voice_env.h"

namespace {

using kxtest::TestHeap;

// Asks for interface version 1 through the public entry point. The out parameter is untyped, so
// the cast here is the one place where the result gets its table type.
const IInetspi *Table() {
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_inetspi_GetInterface(1, &t), 0u);
  return static_cast<const IInetspi *>(t);
}

// A service instance over a temporary folder of real files.
struct InetEnv {
  explicit InetEnv(TestHeap &heap) : files(dir.Path()), env(heap, 3, &files) {
    EXPECT_EQ(env.Open(), 0u);
    EXPECT_EQ(t->InetObjOpen(KX_HSAFE{}, env.Handle(), &inet), 0u);
  }
  // Runs before the members are destroyed, so the service closes while its voice environment and
  // stream table still exist. Maps and fetches are not tracked here: the test that opens one has
  // to release it.
  ~InetEnv() { EXPECT_EQ(t->InetObjClose(inet), 0u); }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the service opens it. Binary mode keeps them unchanged. A folder in the name has to
  // exist already, since ofstream creates none.
  void Write(const std::string &name, const std::string &bytes) {
    std::ofstream(dir.Path() + "/" + name, std::ios::binary) << bytes;
  }
  KX_HSAFE NewMap() {
    KX_HSAFE m{};
    EXPECT_EQ(t->MapCreate(env.Handle(), &m), 0u);
    return m;
  }
  std::string Text(KX_HSAFE map, const char *name) {
    KxInetValue v{};
    if (t->MapGetProperty(map, name, &v) != 0 || v.type != KX_INET_VALUE_STRING) return "<none>";
    return static_cast<const char *>(v.value);
  }

  // The order of these members matters: files is built from dir.Path(), env takes the address of
  // files, and t gets its table before the constructor body uses it. Destruction runs the other
  // way round, so the folder goes last.
  kxtest::TempDir dir;
  kxtest::TestDataStreams files;
  kxtest::VoiceEnv env;
  const IInetspi *t = Table();
  KX_HSAFE inet{};
};

// The rows fix these rules: letter case does not count, the last dot starts the extension
// ("a.b.wav"), a dot in a folder name does not ("dir.wav/file"), and the extension must match
// whole ("wav2" is unknown). Raw PCM takes its rate from the parameter, or 8000 when that is unset
// or empty.
TEST(Inet, MimeTypeByExtension) {
  TestHeap heap;
  InetEnv e(heap);
  struct Row {
    const char *name;
    const char *rate;  // "frequencyhz"; null: unset
    const char *mime;
  };
  const Row rows[] = {
      {"prompt.WAV", nullptr, "audio/x-wav"},
      {"a.b.wav", nullptr, "audio/x-wav"},
      {"x.alaw", nullptr, "audio/x-alaw-basic"},
      {"x.ulaw", nullptr, "audio/basic"},
      {"x.MuLaw", nullptr, "audio/basic"},
      {"x.tmu", nullptr, "audio/x-tamrek-audio"},
      {"raw.pcm", "22050", "audio/L16;rate=22050"},
      {"raw.l16", "16000", "audio/L16;rate=16000"},
      {"raw.pcm", nullptr, "audio/L16;rate=8000"},
      {"raw.pcm", "", "audio/L16;rate=8000"},
      {"t.txt", nullptr, "text/plain"},
      {"t.xml", nullptr, "text/xml"},
      {"t.ssml", nullptr, "application/synthesis+ssml"},
      {"d.bdc", nullptr, "application/edct-bin-dictionary"},
      {"d.dcb", nullptr, "application/edct-bin-dictionary"},
      {"d.dct", nullptr, "application/edct-text-dictionary"},
      {"d.tdc", nullptr, "application/edct-text-dictionary"},
      {"noextension", nullptr, "application/octet-stream"},
      {"odd.wav2", nullptr, "application/octet-stream"},
      {"dir.wav/file", nullptr, "application/octet-stream"},
  };
  for (const Row &r : rows) {
    // The parameter outlives a row, so each row sets or removes it. Without the removal, the
    // "raw.pcm" row with a null rate would still see the 16000 of the row before it and not the
    // default.
    if (r.rate != nullptr)
      ASSERT_EQ(e.env.SetParam("frequencyhz", r.rate), 0u);
    else
      e.env.RemoveParam("frequencyhz");
    char buffer[64];
    const TAMR_U32 n = tts_kx_inet_MimeTypeOf(r.name, e.env.Record()->pParamc, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, r.mime) << r.name;
    EXPECT_EQ(n, std::string(r.mime).size()) << r.name;
  }
  // "audio/x-wav" has 11 characters. Six bytes hold "audio" and the terminator, while the return
  // value stays 11, so a caller can detect the cut by comparing it with the buffer size. The null
  // parameter object is accepted for this type.
  char small[6];
  EXPECT_EQ(tts_kx_inet_MimeTypeOf("x.wav", nullptr, small, sizeof small), 11u);
  EXPECT_STREQ(small, "audio");
}

TEST(Inet, StreamedFetchReportsTheFileAndEndsWithTheEndOfDataCode) {
  TestHeap heap;
  InetEnv e(heap);
  // The size is no multiple of the 300-byte buffer. If every read fills the buffer, the data
  // arrives as 300, 300, 300 and 100 bytes, and the end code comes on a further call that brings
  // nothing.
  const std::string bytes(1000, 'a');
  e.Write("Prompt.WAV", bytes);
  KX_HSAFE reply = e.NewMap(), fetch{};
  ASSERT_EQ(e.t->InetFetchOpen(e.inet, "Prompt.WAV", 0, &fetch, reply), 0u);
  KxInetValue v{};
  ASSERT_EQ(e.t->MapGetProperty(reply, KX_INET_INFO_SIZE, &v), 0u);
  EXPECT_EQ(v.type, KX_INET_VALUE_U32);
  EXPECT_EQ(v.u32, 1000u);
  EXPECT_EQ(e.Text(reply, KX_INET_INFO_NAME), "Prompt.WAV");
  EXPECT_EQ(e.Text(reply, KX_INET_INFO_MIME), "audio/x-wav");

  std::string got;
  char buffer[300];
  // The count goes both ways: capacity on the way in, bytes delivered on the way out. It has to be
  // reset before each read, or a short read would shrink the capacity offered to the next one.
  TAMR_U32 n = sizeof buffer;
  TAMR_ERROR rc = 0;
  while ((rc = e.t->InetFetchRead(e.inet, buffer, &n, fetch)) == 0) {
    ASSERT_GT(n, 0u);
    got.append(buffer, n);
    n = sizeof buffer;
  }
  EXPECT_EQ(rc, KX_INET_END_OF_DATA);
  // The end code is non-zero but does not count as a failure, so a read loop has to compare with
  // 0; testing for failure alone would never stop it.
  EXPECT_FALSE(tts_kx_err_Failed(rc));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(got, bytes);
  // Reading again after the end gives the same code, so the end is a lasting state of the fetch.
  n = sizeof buffer;
  EXPECT_EQ(e.t->InetFetchRead(e.inet, buffer, &n, fetch), KX_INET_END_OF_DATA);
  EXPECT_EQ(e.t->InetFetchClose(e.inet, fetch), 0u);
  EXPECT_EQ(e.t->MapDestroy(reply), 0u);
  EXPECT_EQ(e.files.OpenStreams(), 0);

  // Without a reply map nothing is stored, and the fetch works the same.
  ASSERT_EQ(e.t->InetFetchOpen(e.inet, "Prompt.WAV", 0, &fetch, KX_HSAFE{}), 0u);
  EXPECT_EQ(e.t->InetFetchClose(e.inet, fetch), 0u);
}

TEST(Inet, StreamedFetchFailures) {
  TestHeap heap;
  InetEnv e(heap);
  e.Write("a.pcm", std::string(100, 'x'));
  KX_HSAFE fetch{};
  // Fetch mode 1 is refused even though the file exists, and the refused mode is written to the
  // log under 526.
  EXPECT_EQ(e.t->InetFetchOpen(e.inet, "a.pcm", 1, &fetch, KX_HSAFE{}), KX_INET_ERR_NOT_SUPPORTED);
  ASSERT_NE(e.env.log.FindPublic(526), nullptr);
  EXPECT_EQ(e.env.log.FindPublic(526)->Value("fetchMode"), "1");

  // The name is the URI as it stands: a scheme stays part of it.
  EXPECT_EQ(e.t->InetFetchOpen(e.inet, "file://a.pcm", 0, &fetch, KX_HSAFE{}), kxtest::kStreamNotFound);
  ASSERT_NE(e.env.log.FindPublic(527), nullptr);
  EXPECT_EQ(e.env.log.FindPublic(527)->Value("file"), "file://a.pcm");
  // With a folder named "file:" the URI becomes a real path, because POSIX treats the double slash
  // as one. The open then succeeds, and the reply still carries the name exactly as it was passed.
  ASSERT_EQ(mkdir((e.dir.Path() + "/file:").c_str(), 0700), 0);
  e.Write("file:/b.pcm", "yz");
  KX_HSAFE reply = e.NewMap();
  ASSERT_EQ(e.t->InetFetchOpen(e.inet, "file://b.pcm", 0, &fetch, reply), 0u);
  EXPECT_EQ(e.Text(reply, KX_INET_INFO_NAME), "file://b.pcm");
  EXPECT_EQ(e.t->InetFetchClose(e.inet, fetch), 0u);

  // A read that brings nothing before the end is an error, not the end.
  ASSERT_EQ(e.t->InetFetchOpen(e.inet, "a.pcm", 0, &fetch, KX_HSAFE{}), 0u);
  e.files.FailReadAt(1);
  char buffer[10];
  TAMR_U32 n = sizeof buffer;
  EXPECT_EQ(e.t->InetFetchRead(e.inet, buffer, &n, fetch), KX_INET_ERR_READ);
  // The count is zeroed on the error as well, so a caller that looks only at the count takes no
  // stale bytes from the buffer.
  EXPECT_EQ(n, 0u);
  EXPECT_NE(e.env.log.FindPublic(529), nullptr);
  // A failing close is logged and not returned.
  e.files.FailCloseAt(1);
  EXPECT_EQ(e.t->InetFetchClose(e.inet, fetch), 0u);
  EXPECT_NE(e.env.log.FindPublic(530), nullptr);

  // A reply map that is no map: 528, and the file is closed again.
  EXPECT_EQ(e.t->InetFetchOpen(e.inet, "a.pcm", 0, &fetch, KX_HSAFE{&n, 1}), KX_INET_ERR_INVALID_HANDLE);
  EXPECT_NE(e.env.log.FindPublic(528), nullptr);
  // The handle still carried the value of an earlier open, so the null shows that a failing open
  // clears its output.
  EXPECT_EQ(fetch.pHandleData, nullptr);
  EXPECT_EQ(e.files.OpenStreams(), 0);
  EXPECT_EQ(e.t->MapDestroy(reply), 0u);

  // Wrong handles.
  EXPECT_EQ(e.t->InetFetchOpen(KX_HSAFE{e.inet.pHandleData, 1603}, "a.pcm", 0, &fetch, KX_HSAFE{}),
            KX_INET_ERR_INVALID_HANDLE);
  // A pointer to plain memory is refused as a fetch, just as the genuine service pointer was
  // refused above when paired with another number.
  EXPECT_EQ(e.t->InetFetchRead(e.inet, buffer, &n, KX_HSAFE{buffer, 1606}), KX_INET_ERR_INVALID_HANDLE);
  // Reopening needs nothing but a valid service handle; the empty handle is refused like any other
  // wrong one.
  EXPECT_EQ(e.t->InetObjReopen(e.inet), 0u);
  EXPECT_EQ(e.t->InetObjReopen(KX_HSAFE{}), KX_INET_ERR_INVALID_HANDLE);
}

TEST(Inet, MappedFetchHoldsTheWholeFileUntilFreed) {
  TestHeap heap;
  InetEnv e(heap);
  // Set before the fetch because the MIME type of raw PCM is built from this parameter; the 11025
  // returns in the type string below.
  ASSERT_EQ(e.env.SetParam("frequencyhz", "11025"), 0u);
  std::string bytes;
  // Since 7 is odd, the low byte runs through all 256 values before it repeats: 0, 7, 14 and so
  // on, with i = 37 giving 259, stored as 3. Zero bytes and line-end bytes are therefore in the
  // data, and text handling would damage them.
  for (int i = 0; i < 5000; ++i) bytes.push_back((char)(i * 7));
  e.Write("speech.pcm", bytes);
  KX_HSAFE fetch{};
  const char *absolute = nullptr, *type = nullptr;
  const void *data = nullptr;
  TAMR_U32 size = 0;
  ASSERT_EQ(e.t->InetFetch(e.inet, "speech.pcm", KX_HSAFE{}, 1, &fetch, &absolute, &type, &data, &size), 0u);
  EXPECT_STREQ(absolute, "speech.pcm");
  EXPECT_STREQ(type, "audio/L16;rate=11025");
  // The size has to be right before the next line uses it as the length of the data. The content
  // holds zero bytes, so no terminator could mark its end.
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ(std::string(static_cast<const char *>(data), size), bytes);
  EXPECT_EQ(e.t->InetFetchFree(e.inet, fetch), 0u);
  EXPECT_EQ(e.files.OpenStreams(), 0);

  // The file name is optional; the other outputs are not.
  ASSERT_EQ(e.t->InetFetch(e.inet, "speech.pcm", KX_HSAFE{}, 0, &fetch, nullptr, &type, &data, &size), 0u);
  // Some callers keep the fetch as a bare pointer: only that word is read.
  EXPECT_EQ(e.t->InetFetchFree(e.inet, KX_HSAFE{fetch.pHandleData, 0}), 0u);
  EXPECT_EQ(e.t->InetFetch(e.inet, "speech.pcm", KX_HSAFE{}, 0, &fetch, nullptr, nullptr, &data, &size),
            KX_INET_ERR_INVALID_ARG);
  EXPECT_EQ(e.t->InetFetch(e.inet, nullptr, KX_HSAFE{}, 0, &fetch, nullptr, &type, &data, &size),
            KX_INET_ERR_INVALID_ARG);
  // The stream's own error code is passed through unchanged, the failure is logged, and the fetch
  // handle comes back null.
  EXPECT_EQ(e.t->InetFetch(e.inet, "missing.wav", KX_HSAFE{}, 0, &fetch, nullptr, &type, &data, &size),
            kxtest::kStreamNotFound);
  EXPECT_NE(e.env.log.FindPublic(527), nullptr);
  EXPECT_EQ(fetch.pHandleData, nullptr);
  int other = 0;
  // Freeing may ignore the number of a fetch handle, but a null pointer is still refused. The
  // service handle gets the full check, so one that points at an int fails.
  EXPECT_EQ(e.t->InetFetchFree(e.inet, KX_HSAFE{nullptr, 1606}), KX_INET_ERR_INVALID_HANDLE);
  EXPECT_EQ(e.t->InetFetchFree(KX_HSAFE{&other, 1602}, fetch), KX_INET_ERR_INVALID_HANDLE);
}

TEST(Inet, PropertyMapsStoreCopiesAndRefuseTypesTheyCannotHold) {
  TestHeap heap;
  InetEnv e(heap);
  KX_HSAFE map = e.NewMap();
  char text[] = "http://host/base";
  KxInetValue s{KX_INET_VALUE_STRING, text};
  ASSERT_EQ(e.t->MapSetProperty(map, "inet.urlBase", &s), 0u);
  text[0] = 'X';  // the map holds its own copy
  EXPECT_EQ(e.Text(map, "inet.urlBase"), "http://host/base");
  // Value-initialised, so the type word is 0 and the number is held in u32.
  KxInetValue n{};
  n.u32 = 42;
  ASSERT_EQ(e.t->MapSetProperty(map, "count", &n), 0u);
  // Replacing keeps one entry and changes the type with the value.
  ASSERT_EQ(e.t->MapSetProperty(map, "inet.urlBase", &n), 0u);
  KxInetValue got{};
  ASSERT_EQ(e.t->MapGetProperty(map, "inet.urlBase", &got), 0u);
  EXPECT_EQ(got.type, 0u);
  EXPECT_EQ(got.u32, 42u);
  EXPECT_EQ(e.t->MapFreeParam(map, &got), 0u);
  // Storing the string again picks up the changed first letter: the copy is taken at the time of
  // the call, and a number can be replaced by a string as well as the reverse.
  ASSERT_EQ(e.t->MapSetProperty(map, "inet.urlBase", &s), 0u);
  EXPECT_EQ(e.Text(map, "inet.urlBase"), "Xttp://host/base");

  // The value of these types is a plain 64-bit word. The pattern differs in every byte, so a loss
  // or swap of either half would show.
  for (TAMR_U32 type : {1u, 3u, 4u, 7u}) {
    KxInetValue v{};
    v.type = type;
    v.u64 = 0x1122334455667788ull;
    EXPECT_EQ(e.t->MapSetProperty(map, "plain", &v), 0u) << type;
    ASSERT_EQ(e.t->MapGetProperty(map, "plain", &got), 0u);
    EXPECT_EQ(got.type, type);
    EXPECT_EQ(got.u64, 0x1122334455667788ull);
  }
  for (TAMR_U32 type : {5u, 6u, 8u, 0xffffffffu}) {
    KxInetValue v{};
    v.type = type;
    EXPECT_EQ(e.t->MapSetProperty(map, "bad", &v), KX_INET_ERR_NOT_SUPPORTED) << type;
  }
  // Preset to a value no map returns, so the checks below show that a failed lookup clears the
  // output. The lookup also shows that the refused sets stored nothing under "bad".
  got.type = 9;
  EXPECT_EQ(e.t->MapGetProperty(map, "bad", &got), KX_ZMITMAP_ERR_NOT_FOUND);
  EXPECT_EQ(got.type, 0u);
  EXPECT_EQ(got.value, nullptr);

  // A clone is independent of its source.
  KX_HSAFE clone{};
  ASSERT_EQ(e.t->MapClone(e.env.Handle(), map, &clone), 0u);
  ASSERT_EQ(e.t->MapDeleteProperty(map, "count"), 0u);
  EXPECT_EQ(e.t->MapDeleteProperty(map, "count"), KX_ZMITMAP_ERR_NOT_FOUND);
  ASSERT_EQ(e.t->MapGetProperty(clone, "count", &got), 0u);
  EXPECT_EQ(got.u32, 42u);
  // The arguments run source map, source name, target map, target name. Here the property goes
  // back from the clone into the original under a new name.
  ASSERT_EQ(e.t->MapCloneProperty(clone, "inet.urlBase", map, "copied"), 0u);
  EXPECT_EQ(e.Text(map, "copied"), "Xttp://host/base");
  EXPECT_EQ(e.t->MapCloneProperty(clone, "absent", map, "x"), KX_ZMITMAP_ERR_NOT_FOUND);

  // Iteration in name order, then the map's end code.
  KX_HSAFE it{};
  // The clone holds three entries: "copied" went only into the original map, and "bad" was never
  // stored. "inet.urlBase" was set first but is expected second, so the order comes from the names
  // and not from the insertion.
  ASSERT_EQ(e.t->MapIteratorCreate(clone, &it), 0u);
  std::vector<std::string> names;
  const char *name = nullptr;
  TAMR_ERROR rc = 0;
  while ((rc = e.t->MapGetNextProperty(it, &name, &got)) == 0) names.push_back(name);
  // Only the low 13 bits are compared, which leaves the upper part of the code open.
  EXPECT_EQ(rc & 0x1fff, 0x17u);
  EXPECT_EQ(names, (std::vector<std::string>{"count", "inet.urlBase", "plain"}));
  EXPECT_EQ(e.t->MapIteratorDestroy(it), 0u);
  EXPECT_EQ(e.t->MapIteratorDestroy(KX_HSAFE{it.pHandleData, 1603}), KX_INET_ERR_INVALID_HANDLE);

  EXPECT_EQ(e.t->MapGetProperty(KX_HSAFE{map.pHandleData, 1604}, "count", &got), KX_INET_ERR_INVALID_HANDLE);
  EXPECT_EQ(e.t->MapSetProperty(KX_HSAFE{}, "x", &n), KX_INET_ERR_INVALID_HANDLE);
  EXPECT_EQ(e.t->MapDestroy(clone), 0u);
  EXPECT_EQ(e.t->MapDestroy(map), 0u);
}

TEST(Inet, TableHoldsEveryOperationAndTheUnbuiltOnesAnswerNotSupported) {
  const void *t = nullptr;
  // A refused version also clears the output pointer. The next call passes 0x100, whose low byte
  // is 0, so version 0 is accepted alongside version 1.
  EXPECT_EQ(tts_kx_inetspi_GetInterface(2, &t), KX_INET_ERR_NOT_SUPPORTED);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(tts_kx_inetspi_GetInterface(0x100, &t), 0u);  // only the low byte counts
  const IInetspi *table = Table();
  // Views the table as an array of function pointers, because callers depend on the position of an
  // operation as well as on its name. Inserting or moving a member shifts the slots and breaks
  // these checks.
  auto slots = reinterpret_cast<void (*const *)(void)>(table);
  // The first four slots stay null; slots 4 to 49 must all be filled, so that calling an operation
  // that is not built gives an error code and not a jump through null.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slots[i], nullptr) << i;
  for (int i = 4; i < 50; ++i) EXPECT_NE(slots[i], nullptr) << i;
  // The release of a mapped fetch sits where the dictionary service calls it.
  EXPECT_EQ(reinterpret_cast<const void *>(slots[14]), reinterpret_cast<const void *>(table->InetFetchFree));
  for (KxInetNotSupportedFn f :
       {table->InetSetCookieJar, table->InetGetCookieJar, table->InetSetProxyRules, table->MapCreateHandle,
        table->MapToSOAPString, table->MapFromSOAPString, table->VectorCreate, table->VectorLength,
        table->VectorFromSOAPString, table->CacheObjOpen, table->CacheUnlock, table->InetErrorQueueStart,
        table->InetErrorQueueFree})
    EXPECT_EQ(f(KX_HSAFE{}, 1, nullptr), KX_INET_ERR_NOT_SUPPORTED);

  TestHeap heap;
  InetEnv e(heap);
  zmitstring *s = nullptr;
  // The URI comes back as passed, with its space not escaped. The string belongs to the caller,
  // who closes it.
  ASSERT_EQ(table->InetGetAbsoluteURI(e.inet, "http://host/a b", &s), 0u);
  EXPECT_STREQ(tts_kx_zmitstring_CStr(s), "http://host/a b");
  EXPECT_EQ(tts_kx_zmitstring_ObjClose(s), 0u);
}

TEST(Inet, OpensSurviveEveryAllocationFailure) {
  // The folder and the file are made once, outside the sweep, because the runs only read them. The
  // streams and the environment are built anew inside, so each run starts from a clean state on
  // its own heap.
  kxtest::TempDir dir;
  std::ofstream(dir.Path() + "/x.wav", std::ios::binary) << std::string(300, 'w');
  const IInetspi *t = Table();
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    kxtest::TestDataStreams files(dir.Path());
    kxtest::VoiceEnv env(heap, 3, &files);
    TAMR_ERROR e = env.Open();
    if (e != 0) return e;
    KX_HSAFE inet{}, map{}, fetch{}, clone{};
    if ((e = t->InetObjOpen(KX_HSAFE{}, env.Handle(), &inet)) != 0) return e;
    e = t->MapCreate(env.Handle(), &map);
    // Each step runs only if the one before it succeeded, so e keeps the first error and the sweep
    // sees the allocation failure itself.
    if (e == 0) e = t->InetFetchOpen(inet, "x.wav", 0, &fetch, map);
    if (e == 0) e = t->InetFetchClose(inet, fetch);
    if (e == 0) e = t->MapClone(env.Handle(), map, &clone);
    if (e == 0) {
      const char *type = nullptr;
      const void *data = nullptr;
      TAMR_U32 size = 0;
      e = t->InetFetch(inet, "x.wav", KX_HSAFE{}, 0, &fetch, nullptr, &type, &data, &size);
      if (e == 0) e = t->InetFetchFree(inet, fetch);
    }
    // The results of these closes are dropped on purpose, so that they cannot replace e. A handle
    // that was never filled is still null and is skipped.
    if (clone.pHandleData != nullptr) t->MapDestroy(clone);
    if (map.pHandleData != nullptr) t->MapDestroy(map);
    t->InetObjClose(inet);
    return e;
  }, 100000, true);
}

}  // namespace
