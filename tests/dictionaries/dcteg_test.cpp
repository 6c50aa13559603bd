// The user-dictionary engine: loads of every form in memory and by URI,
// duplicates and refused types, the priority list, the language filter
// and formatting of lookups, the external callback, the multi-word index,
// trace records, releases and fault sweeps.
#include <gtest/gtest.h>

#include "dcteg_fixture.h"
#include "platform/safeh.h"

using dctegtest::Cdct;
using dctegtest::DctegTest;
using dctegtest::Edct;
using dctegtest::Result;
using dctegtest::TestLookup;

namespace {

// These tests drive the engine through its interface table and an object handle: a test opens the
// engine, loads dictionaries built in memory or fetched by URI, looks words up and compares the
// return code, text, type and reported language. A failure must leave its mark in three places, so
// the tests check the code, the logged message and the state left behind. Dictionaries that share
// a key but differ in their answer show which one replied. The last two tests set up their own
// environment, because one needs a new heap for each run and the other checks what happens before
// an engine exists.
const char *const kTomato = "tomato\tphonetic\tt@.'mA.to&U\tenu\nTTS\torthographic\ttext to speech\tenu\n";

// Dictionaries that hold the same word with different answers.
std::string Answering(const std::string &text, const char *language = "enu") {
  // The answer names its dictionary: every archive made here has the single key "word", so the
  // text a lookup returns tells which one the engine chose.
  return Edct(std::string("word\tphonetic\t") + text + "\t" + language + "\n");
}

// ---- loads ----

TEST_F(DctegTest, EveryFormLoadsInMemoryAndAnswers) {
  Open();
  TestLookup app;
  char tomato[] = "t@'meIto";
  app.language = "enu";
  // The size handed over with the answer includes the closing NUL, since sizeof counts it.
  app.answers = {{"tomato", {{KX_TRANSITEM_PHONETIC, tomato, sizeof tomato}}}};
  struct Row {
    std::string data;
    const char *type;
    std::string want;
  };
  const Row rows[] = {
      {Edct(kTomato), "application/edct-bin-dictionary", "t@.'mA.to&U"},
      {Edct(kTomato), "application/octet-stream", "t@.'mA.to&U"},
      {Cdct({{u"tomato", "t@'mA:toU"}}), "application/cdct-bin-dictionary", "t@'mA:toU"},
      {std::string(), "application/x-parlovane-userdct-pointer", "t@'meIto"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    KX_HSAFE d{};
    // Empty data marks the row served by the application's object: the request then carries a
    // reference in its data field and no size, as there are no bytes to parse.
    if (r.data.empty()) {
      UDctLoadRequest q{};
      q.data = app.Ref();
      q.contentType = r.type;
      ASSERT_EQ(t->LoadDictionary(h, &q, &d), 0u);
    } else {
      ASSERT_EQ(Load(r.data, r.type, nullptr, &d), 0u);
    }
    EXPECT_EQ(d.u32Check, KX_DCTEG_DCT_CHECK);
    Result l = Lookup("tomato");
    EXPECT_EQ(l.rc, 0u);
    EXPECT_EQ(l.out, r.want);
    // Type 1 stands for a phonetic answer; an orthographic one gives 4.
    EXPECT_EQ(l.type, 1u);
    EXPECT_EQ(l.language, nullptr);
    // Unloading inside the loop keeps a single dictionary listed, so a row cannot be answered by
    // the one before it.
    EXPECT_EQ(t->UnloadDictionary(h, d), 0u);
  }
  EXPECT_EQ(app.listsOut, 0);
}

TEST_F(DctegTest, UriLoadsTakeTheTypeFromTheRequestOrTheFetch) {
  Open();
  files.Add("user.bdc", Edct(kTomato));
  files.Add("user.cdct", Cdct({{u"tomato", "t@'mA:toU"}}, "deu"));
  KX_HSAFE a{}, b{};
  // The request names no type: the service types ".bdc" as an editable archive.
  ASSERT_EQ(LoadUri("user.bdc", nullptr, "user.bdc", &a), 0u);
  Result l = Lookup("tomato");
  EXPECT_EQ(l.out, "t@.'mA.to&U");
  EXPECT_EQ(l.uri, "user.bdc");
  ASSERT_EQ(t->UnloadDictionary(h, a), 0u);
  // The request's type wins over the fetched one ("application/octet-stream"),
  // and its mode is kept: a deu dictionary answers an enu word.
  ASSERT_EQ(LoadUri("user.cdct", "application/cdct-bin-dictionary;mode=langoverwriting", nullptr, &b), 0u);
  l = Lookup("tomato", "enu");
  EXPECT_EQ(l.rc, 0u);
  EXPECT_EQ(l.out, "t@'mA:toU");
  // The word was asked for as enu, so the differing language of the dictionary is reported back.
  EXPECT_STREQ(l.language, "deu");
  EXPECT_EQ(l.uri, "user.cdct");
}

TEST_F(DctegTest, UriLoadFailuresReleaseTheFetch) {
  kxtest::FakeInet fake;
  fake.Add("a.bin", Edct(kTomato));
  Open(false, &fake);
  // Neither the request nor the fetch gives a type.
  fake.SetContentType(nullptr);
  EXPECT_EQ(LoadUri("a.bin", nullptr), 0x85003d22u);
  EXPECT_NE(env.log.FindPublic(KX_DCTEG_MSG_FETCH_NO_TYPE), nullptr);
  EXPECT_EQ(env.log.FindPublic(KX_DCTEG_MSG_FETCH_NO_TYPE)->Value("uri"), "a.bin");
  // An empty type counts as no type, in the fetch and in the request alike, and gives the same
  // code as null.
  fake.SetContentType("");
  EXPECT_EQ(LoadUri("a.bin", ""), 0x85003d22u);
  // A type of none of the forms is refused once the data is there.
  EXPECT_EQ(LoadUri("a.bin", "text/plain"), 0x85002007u);
  // The logged type is neither the request's "text/plain" nor the empty type the fetch gives at
  // this point.
  EXPECT_EQ(env.log.FindPublic(KX_DCTEG_MSG_LOAD_CONTENT_TYPE)->Value("contentType"), "application/octet-stream");
  // Fetched bytes are never taken for an application's object.
  EXPECT_EQ(LoadUri("a.bin", "application/x-parlovane-userdct-pointer"), 0x85002007u);
  // A failing fetch returns its code.
  EXPECT_EQ(LoadUri("missing", "application/edct-bin-dictionary"), 0x80000014u);
  // The fetch's own type is used when the request has none.
  fake.SetContentType("application/edct-bin-dictionary");
  EXPECT_EQ(LoadUri("a.bin", nullptr), 0u);
  // Six loads fetched, and five results came back to be freed: "missing" delivered nothing to
  // free. The five include the load that succeeded, so the fetched bytes are released once the
  // dictionary is built and not held until it is unloaded.
  EXPECT_EQ(fake.fetched.size(), 6u);
  EXPECT_EQ(fake.freed, 5);
  EXPECT_EQ(fake.open, 0);
  EXPECT_EQ(Lookup("TTS").out, "text to speech");
}

TEST_F(DctegTest, UriLoadWithoutTheFetcher) {
  Open(false);
  // With no fetcher registered the load fails with a code of its own, before the missing content
  // type can matter.
  EXPECT_EQ(LoadUri("user.bdc", nullptr), 0x85002001u);
  EXPECT_NE(env.log.FindPublic(KX_DCTEG_MSG_NO_INET), nullptr);
  // Memory loads do not need it.
  EXPECT_EQ(Load(Edct(kTomato), "application/edct-bin-dictionary", nullptr), 0u);
}

TEST_F(DctegTest, DuplicatesAndRefusedRequests) {
  Open();
  const std::string archive = Edct(kTomato);
  EXPECT_EQ(Load(archive, "application/edct-bin-dictionary", "mine"), 0u);
  // Names are compared, not contents: the same archive loads again below under an empty name.
  EXPECT_EQ(Load(archive, "application/edct-bin-dictionary", "mine"), 0x85002013u);
  EXPECT_TRUE(env.log.HasText("dcteg_LoadDictionary failed, already loaded: mine"));
  // Without a name there is nothing to compare.
  EXPECT_EQ(Load(archive, "application/edct-bin-dictionary", ""), 0u);
  EXPECT_EQ(Load(archive, "application/edct-bin-dictionary", ""), 0u);
  // A URI that names a loaded dictionary.
  EXPECT_EQ(LoadUri("mine", nullptr), 0x85002418u);
  // No file was added under "mine", so the refusal above came from the list of loaded names and
  // not from a failed fetch. The URI form has its own duplicate code, 0x85002418 against
  // 0x85002013 for data in memory.
  files.Add("user.bdc", archive);
  EXPECT_EQ(LoadUri("user.bdc", nullptr, "user.bdc"), 0u);
  EXPECT_EQ(LoadUri("user.bdc", nullptr, "user.bdc"), 0x85002418u);

  // The handle starts with a junk pointer, so finding null afterwards proves that a refused load
  // clears the caller's handle.
  KX_HSAFE d{(void *)1, 1};
  EXPECT_EQ(Load(archive, "text/plain", "x", &d), 0x85002416u);
  EXPECT_EQ(d.pHandleData, nullptr);
  const auto *p = env.log.FindPublic(KX_DCTEG_MSG_LOAD_CONTENT_TYPE);
  ASSERT_NE(p, nullptr);
  // The message gives "Unknown" here even though the request was named "x".
  EXPECT_EQ(p->Value("name"), "Unknown");
  EXPECT_EQ(p->Value("contentType"), "text/plain");
  // For data in memory a missing type is refused like an unrecognised one, with 0x85002416; a URI
  // load reports an unrecognised type as 0x85002007.
  EXPECT_EQ(Load(archive, nullptr, "y"), 0x85002416u);
  // This request has a type but neither data nor URI, so there is nothing to load from.
  UDctLoadRequest empty{};
  empty.contentType = "application/edct-bin-dictionary";
  EXPECT_EQ(t->LoadDictionary(h, &empty, &d), 0x85002007u);
  EXPECT_NE(env.log.FindPublic(KX_DCTEG_MSG_NO_DATA), nullptr);
  d = KX_HSAFE{(void *)1, 1};
  EXPECT_EQ(t->LoadDictionary(h, nullptr, &d), 0x85002007u);
  EXPECT_EQ(d.pHandleData, nullptr);
  EXPECT_EQ(t->LoadDictionary(h, &empty, nullptr), 0x85002007u);
  // A handle is a pointer with a check number. The pointer is the engine's own, but 753 is not its
  // number, so the call is refused before the request is looked at.
  EXPECT_EQ(t->LoadDictionary(KX_HSAFE{h.pHandleData, 753}, &empty, &d), KX_SAFEH_ERR_INVALID_HANDLE);
}

TEST_F(DctegTest, DamagedDictionariesAreRefusedWithTheirBuilder) {
  Open();
  // This dictionary is the witness: it must still answer after every failed load below.
  MustLoad(Answering("good"), "application/edct-bin-dictionary", "good");
  std::string archive = Edct(kTomato);
  std::string compiled = Cdct({{u"tomato", "t@'mA:toU"}});
  struct Row {
    std::string data;
    const char *type;
    TAMR_U32 message;
  };
  // The message identifies the builder that the content type selected. Both cross pairs are here,
  // a compiled dictionary sent to the archive reader and an archive sent to the compiled reader,
  // besides cut and random data.
  const Row rows[] = {
      {archive.substr(0, archive.size() / 2), "application/edct-bin-dictionary", KX_DCTEG_MSG_EDCT_BUILD},
      {std::string(40, 'x'), "application/edct-bin-dictionary", KX_DCTEG_MSG_EDCT_BUILD},
      {compiled, "application/edct-bin-dictionary", KX_DCTEG_MSG_EDCT_BUILD},
      {compiled.substr(0, compiled.size() - 9), "application/cdct-bin-dictionary", KX_DCTEG_MSG_CDCT_BUILD},
      {archive, "application/cdct-bin-dictionary", KX_DCTEG_MSG_CDCT_BUILD},
  };
  for (const Row &r : rows) {
    env.log.Clear();
    const TAMR_ERROR e = Load(r.data, r.type, "bad");
    // The low twelve bits carry the builder's own error, so just the upper part is fixed.
    EXPECT_EQ(e & 0xFFFFF000u, 0x85003000u) << std::hex << e;
    const auto *p = env.log.FindPublic(r.message);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value("name"), "bad");
    // The log holds the builder's code in hexadecimal, and the returned error is that code plus
    // 0x1EA0 in its low bits. A logged 5, for example, gives 0x1EA5, which belongs to a return
    // value of 0x85003EA5.
    EXPECT_EQ(std::stoul(p->Value("code"), nullptr, 16) + 0x1EA0u, e & 0x1FFFu);
  }
  // The failed loads left the list as it was.
  Result l = Lookup("word");
  EXPECT_EQ(l.rc, 0u);
  EXPECT_EQ(l.out, "good");
  // The name "bad" must be free again: had a failed load left it in the list, this one would
  // return the duplicate code 0x85002013.
  KX_HSAFE d{};
  EXPECT_EQ(Load(Answering("again"), "application/edct-bin-dictionary", "bad", &d), 0u);
}

TEST_F(DctegTest, AnArchiveNotReadToItsEnd) {
  Open();
  // The archive itself is complete and only the eight bytes after it are too many, so this has its
  // own code outside the 0x85003000 range of the builders.
  EXPECT_EQ(Load(Edct(kTomato) + "trailing", "application/edct-bin-dictionary", "long"), 0x85002019u);
  ASSERT_NE(env.log.FindPublic(KX_DCTEG_MSG_EDCT_NOT_READ), nullptr);
  EXPECT_EQ(env.log.FindPublic(KX_DCTEG_MSG_EDCT_NOT_READ)->Value("name"), "long");
  // The dictionary had been read by then, but it must not stay in the list.
  EXPECT_EQ(t->IsDictActive(h), 0u);
}

// ---- the priority list ----

TEST_F(DctegTest, PrioritiesDecideWhoAnswers) {
  Open();
  KX_HSAFE a = MustLoad(Answering("a"), "application/edct-bin-dictionary", "a");
  KX_HSAFE b = MustLoad(Answering("b"), "application/edct-bin-dictionary", "b");
  KX_HSAFE c = MustLoad(Answering("c"), "application/edct-bin-dictionary", "c");
  // Without priorities the latest load answers first.
  EXPECT_EQ(Lookup("word").out, "c");
  // A loaded dictionary is enabled.
  EXPECT_EQ(t->EnableDictionary(h, a, 5), 0x8500241au);
  EXPECT_TRUE(env.log.HasText("dcteg_EnableDictionary failed, already enabled: a"));
  // An enabled dictionary cannot be given a number directly; it has to be disabled first and
  // enabled again with the priority.
  EXPECT_EQ(t->DisableDictionary(h, a), 0u);
  EXPECT_EQ(t->DisableDictionary(h, a), 0x8500240du);
  EXPECT_TRUE(env.log.HasText("dcteg_DisableDictionary failed, already disabled: a"));
  EXPECT_EQ(t->EnableDictionary(h, a, 5), 0u);
  EXPECT_EQ(Lookup("word").out, "a");
  // Priority 5 is taken: b stays disabled, and c answers after a.
  EXPECT_EQ(t->DisableDictionary(h, b), 0u);
  EXPECT_EQ(t->EnableDictionary(h, b, 5), 0x85002419u);
  EXPECT_EQ(env.log.FindPublic(KX_DCTEG_MSG_ENABLE)->Value("name"), "b");
  EXPECT_EQ(t->DisableDictionary(h, a), 0u);
  // Disabling a gave up its number and b is still disabled after the refused call, which leaves c
  // as the one enabled dictionary.
  EXPECT_EQ(Lookup("word").out, "c");
  // Once a gave 5 up, b takes it and answers before every unnumbered one.
  EXPECT_EQ(t->EnableDictionary(h, b, 5), 0u);
  EXPECT_EQ(Lookup("word").out, "b");
  // Lower numbers come first; 0 is a number like any other.
  EXPECT_EQ(t->EnableDictionary(h, a, 0), 0u);
  // At this point a holds 0, b holds 5 and c has no number.
  EXPECT_EQ(Lookup("word").out, "a");
  EXPECT_EQ(t->DisableDictionary(h, a), 0u);
  EXPECT_EQ(t->DisableDictionary(h, b), 0u);
  EXPECT_EQ(t->EnableDictionary(h, b, 0xFFFFFFFEu), 0u);
  EXPECT_EQ(t->EnableDictionary(h, a, 7), 0u);
  EXPECT_EQ(Lookup("word").out, "a");
  EXPECT_EQ(t->UnloadDictionary(h, a), 0u);
  // c is still enabled without a number, so b answering shows that even 0xFFFFFFFE ranks before
  // the unnumbered ones.
  EXPECT_EQ(Lookup("word").out, "b");
  // Disabling everything leaves only the disabled.
  EXPECT_EQ(t->DisableAllDictionaries(h), 0u);
  // The dictionaries stay loaded, but a lookup passes over disabled ones and reports not found.
  EXPECT_EQ(Lookup("word").rc, 0x85002014u);
  EXPECT_EQ(t->EnableDictionary(h, c, 1), 0u);
  EXPECT_EQ(Lookup("word").out, "c");
  // Handles of dictionaries that are gone or were never ours are refused.
  EXPECT_EQ(t->UnloadDictionary(h, a), 0x85002014u);
  EXPECT_NE(env.log.FindPublic(KX_DCTEG_MSG_NOT_LISTED), nullptr);
  EXPECT_EQ(t->EnableDictionary(h, a, 3), 0x85002014u);
  EXPECT_EQ(t->DisableDictionary(h, a), 0x85002014u);
  // The pointer is c's, but the check number is the engine's, so the handle fails before the list
  // is searched. A handle with the right number that is no longer listed gives 0x85002014 instead.
  EXPECT_EQ(t->EnableDictionary(h, KX_HSAFE{c.pHandleData, KX_DCTEG_CHECK}, 3), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->UnloadDictionary(h, KX_HSAFE{}), KX_SAFEH_ERR_INVALID_HANDLE);
}

TEST_F(DctegTest, ActivityCountsEnabledDictionariesThenTheCallback) {
  Open();
  EXPECT_EQ(t->IsDictActive(h), 0u);
  // An invalid handle gives 0 here and not an error code, since the return value is the activity
  // itself.
  EXPECT_EQ(t->IsDictActive(KX_HSAFE{}), 0u);
  auto callback = [](uint64_t, const char *, TAMR_U16 *, char *) -> TAMR_ERROR { return 0; };
  ASSERT_EQ(t->SetExternalCallback(h, callback, 0), 0u);
  // A callback alone makes the engine active, as it can answer without any dictionary; setting
  // null takes it away again.
  EXPECT_EQ(t->IsDictActive(h), 1u);
  ASSERT_EQ(t->SetExternalCallback(h, nullptr, 0), 0u);
  KX_HSAFE d = MustLoad(Edct(kTomato), "application/edct-bin-dictionary");
  EXPECT_EQ(t->IsDictActive(h), 1u);
  EXPECT_EQ(t->DisableAllDictionaries(h), 0u);
  // A dictionary that is loaded but disabled does not count.
  EXPECT_EQ(t->IsDictActive(h), 0u);
  EXPECT_EQ(t->EnableDictionary(h, d, 2), 0u);
  EXPECT_EQ(t->IsDictActive(h), 1u);
}

// ---- lookups ----

TEST_F(DctegTest, LanguageFilterOfStandardAndOverwritingDictionaries) {
  Open();
  const std::string deu = Edct("haus\tphonetic\th'a&Us\tdeu\n");
  KX_HSAFE d = MustLoad(deu, "application/edct-bin-dictionary", "deu");
  struct Row {
    const char *language;  // of the word; null: none
    const char *langcode;
    TAMR_ERROR rc;
  };
  // A word with a plain language needs a dictionary of that language, in any letter case; a word
  // with none is judged by "langcode". The suffix "_lid" accepts either: "fra_lid" finds the deu
  // entry when the voice is deu, but not when it is enu.
  const Row standard[] = {
      {"eng", "enu", 0x85002014u}, {nullptr, "eng", 0x85002014u}, {"deu", "enu", 0},
      {"DEU", "enu", 0},           {nullptr, "deu", 0},           {"deu_lid", "enu", 0},
      {"fra_lid", "deu", 0},       {"fra_lid", "enu", 0x85002014u},
  };
  for (const Row &r : standard) {
    SCOPED_TRACE(std::string(r.language ? r.language : "(none)") + " " + r.langcode);
    // The parameter changes after the dictionary was loaded, so the filter has to go by the value
    // in force at the lookup.
    ASSERT_EQ(SetParam("langcode", r.langcode), 0u);
    Result l = Lookup("haus", r.language);
    EXPECT_EQ(l.rc, r.rc);
  }
  // Without this the next load would be refused as a duplicate, since it uses the name "deu"
  // again.
  ASSERT_EQ(t->UnloadDictionary(h, d), 0u);
  // Overwriting: answers whatever the word's language, and says which it is.
  MustLoad(deu, "application/edct-bin-dictionary;mode=langoverwriting", "deu");
  ASSERT_EQ(SetParam("langcode", "eng"), 0u);
  // The cast gives both list elements one type; a bare nullptr beside a string literal would not
  // let the loop's list type be deduced.
  for (const char *language : {"eng", (const char *)nullptr}) {
    Result l = Lookup("haus", language);
    EXPECT_EQ(l.rc, 0u);
    EXPECT_STREQ(l.language, "deu");
  }
  Result same = Lookup("haus", "Deu");
  // The language is reported only when it differs from the word's, and that comparison ignores
  // letter case too.
  EXPECT_EQ(same.language, nullptr);
}

TEST_F(DctegTest, IdentifiedLanguagesAreAnsweredInThemAndInTheVoicesLanguage) {
  Open();
  MustLoad(Edct("chat\tphonetic\tSa\tfra\n"), "application/edct-bin-dictionary", "fra");
  MustLoad(Edct("cat\tphonetic\tk{t\tenu\n"), "application/edct-bin-dictionary", "enu");
  // The caller's language text is read, never written, also with a long
  // "langcode" (which neither changes).
  for (const char *langcode : {"enu", "enu_with_a_long_variant_name_that_goes_on"}) {
    ASSERT_EQ(SetParam("langcode", langcode), 0u);
    const char word[] = "fra_lid";
    Result a = Lookup("chat", word);
    EXPECT_EQ(a.rc, 0u);
    // The answer is in the identified language itself, so there is nothing to report; "cat" below
    // is answered in the voice's language and says so.
    EXPECT_EQ(a.language, nullptr);
    EXPECT_STREQ(word, "fra_lid");
    Result b = Lookup("cat", word);
    EXPECT_EQ(b.rc, 0u);
    // This also holds in the second round, where the enu dictionary has to match a "langcode" that
    // merely begins with "enu".
    EXPECT_STREQ(b.language, "enu");
    EXPECT_EQ(env.Param("langcode"), langcode);
  }
}

TEST_F(DctegTest, TranscriptionsAreJoinedCutAndChecked) {
  Open();
  MustLoad(Edct("either\tphonetic\t('i|'a&I|'e&I).D@`\tenu\nTTS\torthographic\ttext to speech\tenu\n"),
           "application/edct-bin-dictionary");
  // The group in the entry holds three alternatives, each of which is joined to the shared ending,
  // and the results are separated by byte 0x12. That makes 6 + 8 + 8 characters and two
  // separators, 24 in all.
  const std::string all = "'i.D@`\x12'a&I.D@`\x12'e&I.D@`";
  EXPECT_EQ(Lookup("either").out, "'i.D@`");
  ASSERT_EQ(SetParam("numberoutputtranscriptions", "2"), 0u);
  EXPECT_EQ(Lookup("either").out, all.substr(0, all.rfind('\x12')));
  // Asking for more transcriptions than the entry has is no error; all three come back.
  ASSERT_EQ(SetParam("numberoutputtranscriptions", "9"), 0u);
  Result l = Lookup("either");
  EXPECT_EQ(l.out, all);
  EXPECT_EQ(l.type, 1u);
  // The output and its NUL must fit.
  EXPECT_EQ(Lookup("either", nullptr, (TAMR_U16)(all.size() + 1)).rc, 0u);
  // A length of 24 leaves no room for the NUL, so the lookup fails rather than cutting the text;
  // 25 was enough.
  EXPECT_EQ(Lookup("either", nullptr, (TAMR_U16)all.size()).rc, 0x85002009u);
  Result o = Lookup("TTS");
  EXPECT_EQ(o.out, "text to speech");
  EXPECT_EQ(o.type, 4u);
  // "text to speech" is 14 characters long and needs 15 with its NUL.
  EXPECT_EQ(Lookup("TTS", nullptr, 14).rc, 0x85002009u);
  EXPECT_EQ(Lookup("").rc, 0x85002007u);
  EXPECT_EQ(Lookup(nullptr).rc, 0x85002007u);
}

TEST_F(DctegTest, ExternalCallbackIsTheLastResort) {
  Open();
  TestLookup app;
  char fa[] = "fa";
  app.answers = {{"known", {{KX_TRANSITEM_PHONETIC, fa, sizeof fa}}}};
  UDctLoadRequest q{};
  q.data = app.Ref();
  // The overwriting mode keeps the language filter out of this test.
  q.contentType = "application/x-parlovane-userdct-pointer;mode=langoverwriting";
  KX_HSAFE d{};
  ASSERT_EQ(t->LoadDictionary(h, &q, &d), 0u);
  // No callback: the last consulted dictionary's code, or not found.
  app.failWith = (int)0x80001234;
  EXPECT_EQ(Lookup("other").rc, 0x80001234u);
  // This code means that the dictionary has no such entry, so the engine turns it into its own
  // not-found code, while other failures are passed on unchanged.
  app.failWith = KX_OOC_DATA;
  EXPECT_EQ(Lookup("other").rc, 0x85002014u);
  app.failWith = 0;
  // An answer type the engine cannot format.
  char odd[] = "x";
  app.answers.push_back({"odd", {{2, odd, 1}}});
  EXPECT_EQ(Lookup("odd").rc, 0x85002014u);
  EXPECT_EQ(env.log.FindPublic(KX_DCTEG_MSG_TRANSCRIPTION_TYPE)->Value("contentType"), "2");
  // The string is static because the callback must be a plain function pointer, so the lambda
  // cannot capture a local.
  static std::string asked;
  auto callback = [](uint64_t user, const char *key, TAMR_U16 *length, char *out) -> TAMR_ERROR {
    asked = std::string(key) + " " + std::to_string(user) + " " + std::to_string(*length);
    std::strcpy(out, "cb");
    *length = 2;
    return 0;
  };
  ASSERT_EQ(t->SetExternalCallback(h, callback, 77), 0u);
  Result l = Lookup("other", nullptr, 50);
  EXPECT_EQ(l.rc, 0u);
  EXPECT_EQ(l.out, "cb");
  // The key, the user value and the caller's buffer size reach the callback as they were given.
  EXPECT_EQ(asked, "other 77 50");
  EXPECT_EQ(Lookup("known").out, "fa");
  EXPECT_EQ(app.listsOut, 0);
  ASSERT_EQ(t->DisableDictionary(h, d), 0u);
  // With its dictionary disabled even a known word falls through to the callback.
  EXPECT_EQ(Lookup("known").out, "cb");
}

TEST_F(DctegTest, LookupsCheckTheirHandle) {
  Open();
  MustLoad(Edct(kTomato), "application/edct-bin-dictionary");
  TAMR_U16 length = 10, maximum = 0;
  char out[10];
  TAMR_U32 type = 0;
  const char *language = nullptr;
  const KX_HSAFE wrong{h.pHandleData, KX_DCTEG_DCT_CHECK};
  // The two lookup calls report an empty handle as 0x85002008 and a handle with another check
  // number as invalid.
  EXPECT_EQ(t->Lookup_Utf8(KX_HSAFE{}, "tomato", &length, out, &type, &language, nullptr, 0), 0x85002008u);
  EXPECT_EQ(t->Lookup_Utf8(wrong, "tomato", &length, out, &type, &language, nullptr, 0), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->LookupMultiWordLengths(KX_HSAFE{}, "new", &length, out, &maximum), 0x85002008u);
  EXPECT_EQ(t->LookupMultiWordLengths(wrong, "new", &length, out, &maximum), KX_SAFEH_ERR_INVALID_HANDLE);
  // The handle is good this time, and the answer's 11 characters with the NUL do not fit into 10
  // bytes.
  EXPECT_EQ(t->Lookup_Utf8(h, "tomato", &length, out, &type, &language, nullptr, 0), 0x85002009u);
}

// ---- the multi-word index ----

TEST_F(DctegTest, MultiWordLengthsOfAFirstWord) {
  Open();
  KX_HSAFE a = MustLoad(Edct("new york city\tphonetic\tn\tenu\nnew year\tphonetic\tn\tenu\n"
                             "New Deal\tphonetic\tn\tenu\nnewt\tphonetic\tn\tenu\n"),
                        "application/edct-bin-dictionary", "a");
  // The maximum is read as well as written: it is raised when a longer key is found and never
  // lowered, as the value 5 below shows.
  TAMR_U16 maximum = 1;
  TAMR_ERROR rc = 0;
  // Keys in the order the dictionary lists them (byte order, upper case
  // first): New Deal, new year, new york city.
  EXPECT_EQ(MultiWord("new", 64, &maximum, &rc), " 2 2 3 ");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(maximum, 3);
  maximum = 5;
  MultiWord("new", 64, &maximum);
  EXPECT_EQ(maximum, 5);
  // "newt" exists only as a single word. It is not listed under "new" either, because the first
  // word must match as a whole.
  EXPECT_EQ(MultiWord("newt", 64, &maximum, &rc), "");
  EXPECT_EQ(rc, 0x85002014u);
  // A compiled dictionary's keys join in, disabled or not.
  MustLoad(Cdct({{u"new  moon", "n"}, {u"NEW ERA x y", "n"}}), "application/cdct-bin-dictionary", "b");
  ASSERT_EQ(t->DisableDictionary(h, a), 0u);
  maximum = 0;
  // Each dictionary contributes a block with its own leading and trailing space, hence the two
  // spaces in the middle. The repeated space in "new  moon" does not count as a word, so that key
  // gives 2.
  EXPECT_EQ(MultiWord("new", 64, &maximum), " 4 2  2 2 3 ");
  EXPECT_EQ(maximum, 4);
  // An entry that does not fit is left out; the rest still counts.
  maximum = 0;
  EXPECT_EQ(MultiWord("new", 7, &maximum), " 4 2 ");
  EXPECT_EQ(maximum, 4);
  // The block " 4 2 " needs 6 bytes with its NUL, so it fits in 7 but not in 5. A block goes in
  // whole or not at all, and with none written the call reports not found.
  EXPECT_EQ(MultiWord("new", 5, &maximum, &rc), "");
  EXPECT_EQ(rc, 0x85002014u);
}

TEST_F(DctegTest, MultiWordCountsFollowTheKeysOrder) {
  Open();
  MustLoad(Edct("new amsterdam city\tphonetic\tn\tenu\nnew year\tphonetic\tn\tenu\n"),
           "application/edct-bin-dictionary");
  TAMR_U16 maximum = 1;
  // "new amsterdam city" sorts before "new year", so 3 comes first. This tells key order apart
  // from counts sorted by size, which would look the same for the archive in the test above.
  EXPECT_EQ(MultiWord("new", 64, &maximum), " 3 2 ");
  EXPECT_EQ(maximum, 3);
}

// ---- trace records and releases ----

TEST_F(DctegTest, TraceRecordsOnlyWithASubscriber) {
  Open();
  auto ids = [&] {
    std::vector<TAMR_U32> v;
    for (const auto &r : env.log.Traces()) v.push_back(r.id);
    return v;
  };
  KX_HSAFE d = MustLoad(Edct(kTomato), "application/edct-bin-dictionary", "quiet");
  // The last argument chooses the trace record of a lookup: 1 writes record 108, 2 writes 111 and
  // 0 writes none. Here nothing is written even with 1, because no one listens.
  Lookup("tomato", nullptr, 256, 1);
  EXPECT_EQ(t->UnloadDictionary(h, d), 0u);
  EXPECT_TRUE(ids().empty());

  env.log.SetLevel(4);
  d = MustLoad(Edct(kTomato), "application/edct-bin-dictionary", "loud");
  // Loading writes one record for each entry, in the order of the lines in the source text.
  ASSERT_EQ(ids(), (std::vector<TAMR_U32>{102, 102}));
  const auto &entry = env.log.Traces()[0].pairs;
  EXPECT_EQ(entry, (kxtest::TestLog::Pairs{{"USERDCTKEY", "tomato"}, {"USERDCTVALUE", "t@.'mA.to&U"},
                                           {"USERDCTTYPE", "P"}}));
  EXPECT_EQ(env.log.Traces()[1].pairs, (kxtest::TestLog::Pairs{{"USERDCTKEY", "TTS"},
                                                               {"USERDCTVALUE", "text to speech"},
                                                               {"USERDCTTYPE", "O"}}));
  env.log.Clear();
  Lookup("tomato", nullptr, 256, 1);
  Lookup("absent", nullptr, 256, 2);
  Lookup("tomato", nullptr, 256, 0);
  EXPECT_EQ(ids(), (std::vector<TAMR_U32>{108, 111}));
  EXPECT_EQ(env.log.Traces()[0].pairs,
            (kxtest::TestLog::Pairs{{"NAME", "loud"}, {"IN", "tomato"}, {"OUT", "t@.'mA.to&U"}, {"RETC", "0"}}));
  // 2231377940 is the decimal form of 0x85002014, so a lookup that finds nothing is traced with
  // its code.
  EXPECT_EQ(env.log.Traces()[1].pairs[2], (std::pair<std::string, std::string>{"RETC", "2231377940"}));
  env.log.Clear();
  EXPECT_EQ(t->UnloadDictionary(h, d), 0u);
  // An unload is bracketed by two records with the same number, the first marked BEG and the
  // second END with the return code.
  ASSERT_EQ(ids(), (std::vector<TAMR_U32>{103, 103}));
  EXPECT_EQ(env.log.Traces()[0].pairs, (kxtest::TestLog::Pairs{{"BEG", ""}, {"NAME", "loud"}}));
  EXPECT_EQ(env.log.Traces()[1].pairs, (kxtest::TestLog::Pairs{{"END", ""}, {"RETC", "0"}}));
}

TEST_F(DctegTest, CloseReleasesEverythingLoaded) {
  Open();
  files.Add("u.bdc", Edct(kTomato));
  // The keys of two words make sure that both the archive and the compiled form have multi-word
  // index entries to release.
  MustLoad(Edct("a b\tphonetic\tx\tenu\n"), "application/edct-bin-dictionary", "a");
  MustLoad(Cdct({{u"c d", "x"}}), "application/cdct-bin-dictionary", "c");
  ASSERT_EQ(LoadUri("u.bdc", nullptr), 0u);
  Close();
  // TearDown's heap check covers records, names, indexes and objects; the
  // service reference is given back.
  EXPECT_EQ(tts_kx_objc_UnregisterObject(env.Registry(), "INET"), 0u);
  // The registration is already gone, so the fixture's flag has to say so.
  inetRegistered = false;
}

// ---- fault sweeps ----

TEST(DctegFaults, OpenLoadEachFormAndLookup) {
  // The dictionaries are built outside the sweep, so the heap under test serves the engine and its
  // environment, not the builders.
  const std::string archive = Edct("new york\tphonetic\tn\tenu\ntomato\tphonetic\tt@\tenu\n");
  const std::string compiled = Cdct({{u"new york", "n"}, {u"tomato", "t@"}});
  for (int form = 0; form < 4; ++form) {
    SCOPED_TRACE(form);
    const long runs = kxtest::FaultSweep(
        [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
          // Everything is created inside the function, so each run starts from nothing and has
          // released its objects by the time it returns.
          kxtest::TestDataStreams files;
          files.Add("u.bdc", archive);
          kxtest::VoiceEnv env(heap, 4, &files);
          TAMR_ERROR e = env.Open();
          if (e == 0) e = env.SetParam("langcode", "enu");
          if (e != 0) return e;
          const void *table = nullptr;
          tts_kx_dcteg_GetInterface(0, &table);
          const auto *t = static_cast<const IDcteg *>(table);
          const IInetspi *inet = nullptr;
          KX_HSAFE hInet{};
          tts_kx_inetspi_GetInterface(1, &table);
          inet = static_cast<const IInetspi *>(table);
          if ((e = inet->InetObjOpen(KX_HSAFE{}, env.Handle(), &hInet)) != 0) return e;
          const KxObjcObject o{KX_OBJC_KIND_INTERFACE, inet, hInet, 0};
          e = tts_kx_objc_RegisterObject(env.Registry(), "INET", &o);
          KX_HSAFE h{};
          // From here on e guards each step, with no early return, because the cleanup at the end
          // must run whichever step failed.
          if (e == 0) e = t->ObjOpen(KX_HSAFE{}, env.Handle(), &h);
          TestLookup app;
          app.language = "enu";
          if (e == 0) {
            UDctLoadRequest q{};
            KX_HSAFE d{};
            switch (form) {
              case 0: q.data = archive.data(); q.size = (TAMR_U32)archive.size();
                q.contentType = "application/edct-bin-dictionary"; break;
              case 1: q.data = compiled.data(); q.size = (TAMR_U32)compiled.size();
                q.contentType = "application/cdct-bin-dictionary"; break;
              case 2: q.data = app.Ref(); q.contentType = "application/x-parlovane-userdct-pointer"; break;
              default: q.uri = "u.bdc"; break;
            }
            q.name = "n";
            e = t->LoadDictionary(h, &q, &d);
            if (e == 0) {
              char out[64];
              TAMR_U16 length = sizeof out;
              TAMR_U32 type = 0;
              const char *language = "enu";
              e = t->Lookup_Utf8(h, "tomato", &length, out, &type, &language, nullptr, 1);
              // The application object was given no answers, so not found is its regular result;
              // it is turned into success to keep it apart from a real failure.
              if (form == 2 && e == 0x85002014u) e = 0;
            }
          }
          // The engine is closed first, since it may hold a reference to the registered service;
          // then the registration goes, and the service itself is closed last. The unregister
          // result is not checked because registering may have been the step that failed.
          if (h.pHandleData != nullptr) {
            EXPECT_EQ(t->ObjClose(h), 0u);
          }
          tts_kx_objc_UnregisterObject(env.Registry(), "INET");
          EXPECT_EQ(inet->InetObjClose(hInet), 0u);
          return e;
        },
        100000, true);
    // The lower bound catches a sweep that stops before it has got far into the engine.
    EXPECT_GT(runs, 20);
  }
}

TEST(Dcteg, InterfaceVersionsAndOpenArguments) {
  const void *table = nullptr;
  // 0x102 is accepted while 3 is refused, so the version is not simply compared with an upper
  // limit.
  for (TAMR_U32 v : {0u, 1u, 2u, 0x102u}) EXPECT_EQ(tts_kx_dcteg_GetInterface(v, &table), 0u) << v;
  EXPECT_EQ(tts_kx_dcteg_GetInterface(3, &table), 0x85002001u);
  // The calls before had filled the pointer, so null shows that a refused version clears it.
  EXPECT_EQ(table, nullptr);
  tts_kx_dcteg_GetInterface(2, &table);
  const auto *t = static_cast<const IDcteg *>(table);
  // The engine offers no reopen, so this slot must be tested before it is called.
  EXPECT_EQ(t->pfNoReopen, nullptr);
  KX_HSAFE h{(void *)1, 1};
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  EXPECT_EQ(t->ObjOpen(KX_HSAFE{}, KX_HSAFE{}, &h), 0x85002007u);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_EQ(t->ObjOpen(KX_HSAFE{}, env.Handle(), nullptr), 0x85002007u);
  EXPECT_EQ(t->ObjOpen(KX_HSAFE{}, KX_HSAFE{env.Record(), 1234}, &h), 0x85002007u);
  // The very next allocation fails, which hits the engine's own object; the error must still be
  // logged and returned.
  heap.FailAt(1);
  EXPECT_EQ(t->ObjOpen(KX_HSAFE{}, env.Handle(), &h), 0x8500200au);
  EXPECT_NE(env.log.FindPublic(KX_DCTEG_MSG_NO_MEMORY), nullptr);
  EXPECT_EQ(t->ObjClose(KX_HSAFE{}), KX_SAFEH_ERR_INVALID_HANDLE);
}

}  // namespace
