// The queue record's fields, the escape rewrite of received texts and the
// buffer sizes announced to the engine: nothing is written past a field or
// announced past a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "escrewrite.h"
#include "msgrecord.h"
#include "outbuffers.h"

namespace {

// Checks that values too large for a fixed buffer are refused or held to its size. fillRecord puts
// text, file name, language and voice into the record's fields, fieldText reads them back, and
// escapeSection rewrites the text inside its own field. The limits are tried from both sides, at
// the last length that fits and one character beyond it. The last test applies the same idea to
// the output buffers, where the announced size is held down to what was allocated.
TEST(MessageRecord, ValuesUpToTheFieldsFit) {
  mymsgbuf record;
  std::string text(kMsgTextMax, 't'), file(254, 'f');
  testing::internal::CaptureStdout();
  ASSERT_TRUE(fillRecord(record, 1, text, 2, file, "ENUS", "VoiceName"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(record.mtype, 1);
  EXPECT_EQ(record.mprocess, 2);
  EXPECT_EQ(fieldText(record.mtext), text);
  EXPECT_EQ(fieldText(record.moutFile), file);
  EXPECT_EQ(fieldText(record.mvoice), "VoiceName");
  EXPECT_EQ(fieldText(record.mlang), "ENUS");
  EXPECT_EQ(kMsgPayloadSize, 4056u);
}

// Each of the first four cases passes a single limit by one character, and the message names the
// actual length and the limit. The NUL case builds its string with an explicit length of 3, since
// the literal alone would end after the a.
TEST(MessageRecord, LongerValuesAreRefused) {
  struct Case {
    std::string text, file, lang, voice, message;
  };
  const Case cases[] = {
      {std::string(kMsgTextMax + 1, 't'), "", "", "", "The text is too long for the message: 3774 characters, at most 3773.\n"},
      {"hi", std::string(255, 'f'), "", "", "The output file name is too long for the message: 255 characters, at most 254.\n"},
      {"hi", "", "", "VoiceNameX", "The voice is too long for the message: 10 characters, at most 9.\n"},
      {"hi", "", "ENUSA", "", "The language is too long for the message: 5 characters, at most 4.\n"},
      {std::string("a\0b", 3), "", "", "", "The text holds a NUL character and cannot be sent.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    mymsgbuf record;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fillRecord(record, 1, c.text, 1, c.file, c.lang, c.voice));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
  }
}

// Five bytes hold four characters and the terminator, so "ENU" fits and "ENUSA" does not. The
// length is checked before anything is written, which is why the old value survives.
TEST(MessageRecord, CopyFieldLeavesAFieldUntouchedWhenTooLong) {
  char field[5];
  ASSERT_TRUE(copyField(field, "ENU"));
  EXPECT_FALSE(copyField(field, "ENUSA"));
  EXPECT_STREQ(field, "ENU");
  // A received field without terminator reads only to the field's end.
  mymsgbuf record;
  // No field has a terminator now, so fieldText must stop by the array's size.
  std::memset(&record, 'x', sizeof record);
  EXPECT_EQ(fieldText(record.mlang), "xxxxx");
  EXPECT_EQ(fieldText(record.mtext).size(), sizeof record.mtext);
}

// Three replacements are at work: "##" becomes escape and backslash, "\audio(play=" becomes the
// quoted audio form, and ".wav)" becomes "22.wav" with a closing quote. In "###" the leftmost pair
// is taken and the third sign stays.
TEST(EscapeRewrite, Rules) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Hello world", "Hello world"},
      {"##pause=300\\ go", "\x1b\\pause=300\\ go"},
      {"a ###b", "a \x1b\\#b"},
      {"Ring \\audio(play=bell.wav)", "Ring (\x1b\\audio=\"bell22.wav\""},
      {"x.wav) and .wav)", "x22.wav\" and 22.wav\""},
      {"##\\audio(play=/s/a.wav)##", "\x1b\\(\x1b\\audio=\"/s/a22.wav\"\x1b\\"},
  };
  for (const Case &c : cases) EXPECT_EQ(escapeRewrite(c.in), c.out) << c.in;
  // Matches do not overlap and are taken from the left, so "aaa" leaves one a over. An empty
  // pattern changes nothing.
  EXPECT_EQ(replace("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(replace("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace("abc", "", "x"), "abc");
}

TEST(EscapeRewrite, ResultNeverPassesTheTextField) {
  mymsgbuf record;
  // Two characters longer per ".wav)": a text at the limit that grows is refused.
  std::string fits = std::string(kMsgTextMax - 7, 'a') + ".wav)";
  ASSERT_TRUE(copyField(record.mtext, fits));
  ASSERT_TRUE(escapeSection(record.mtext, sizeof record.mtext));
  EXPECT_EQ(fieldText(record.mtext).size(), kMsgTextMax);
  EXPECT_EQ(fieldText(record.mtext).substr(kMsgTextMax - 8), "a22.wav\"");

  // One character more than before: 3772 characters grow by two to 3774, past the limit of 3773,
  // so the field must keep its old text.
  std::string grows = std::string(kMsgTextMax - 6, 'a') + ".wav)";
  ASSERT_TRUE(copyField(record.mtext, grows));
  // Marker bytes that would show a write running over into this field.
  std::memset(record.moutFile, 'G', sizeof record.moutFile);
  EXPECT_FALSE(escapeSection(record.mtext, sizeof record.mtext));
  EXPECT_EQ(fieldText(record.mtext), grows);
  EXPECT_EQ(record.moutFile[0], 'G');

  // Shortening rules always fit.
  std::string shrinks = std::string(kMsgTextMax - 12, 'b') + "\\audio(play=";
  ASSERT_TRUE(copyField(record.mtext, shrinks));
  EXPECT_TRUE(escapeSection(record.mtext, sizeof record.mtext));
  // The 12 characters of "\audio(play=" become 10, so a full field ends two short of its limit.
  EXPECT_EQ(fieldText(record.mtext).size(), kMsgTextMax - 2);
}

// Announce returns the smaller of the requested size and the allocated one: 4096 passes unchanged,
// 50000 comes back as 31290. After Release the capacity is 0, so nothing can be announced for
// memory that is gone.
TEST(OutputBuffers, AnnouncementsNeverPassTheAllocation) {
  OutputBuffers buffers;
  ASSERT_TRUE(buffers.Allocate(31290));
  EXPECT_EQ(buffers.PcmCapacity(), 31290u);
  EXPECT_EQ(buffers.MarkCapacity(), 81920u);
  EXPECT_NE(buffers.Pcm(), nullptr);
  EXPECT_NE(buffers.Marks(), nullptr);
  EXPECT_EQ(buffers.Announce(4096), 4096u);
  EXPECT_EQ(buffers.Announce(31290), 31290u);
  // A second size configured larger, or a re-read that raised the first.
  EXPECT_EQ(buffers.Announce(50000), 31290u);
  buffers.Release();
  EXPECT_EQ(buffers.Announce(4096), 0u);
  EXPECT_EQ(buffers.MarkCapacity(), 0u);
}

}  // namespace
