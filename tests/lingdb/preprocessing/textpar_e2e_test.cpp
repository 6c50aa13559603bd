// End to end through the public functions on the demo engine directory of
// this build: the front-end voice delivers the text parser's text stream,
// the loopback voice beside it still echoes its input.
#include <gtest/gtest.h>

#include <string>

#include "demo_fixture.h"

using demotest::Demo;

TEST(TextParserEndToEnd, FrontEndVoiceDeliversTheTextWithoutEscapes) {
  Demo d;
  ASSERT_EQ(d.Open("demofe"), 0u);
  ASSERT_EQ(d.Speak("Hello \x1b\\pause=300\\there, \x1b\\mrk=middle\\dear world.\x1b\\mrk=end\\"), 0u);
  EXPECT_EQ(d.out.bytes, "Hello there, dear world.");
  EXPECT_EQ(d.out.ends, 1);
  // A second request on the same instance starts afresh.
  ASSERT_EQ(d.Speak(std::string(300, 'x') + "\x1b\\lang=normal\\\x1b\\tn=spell\\" + std::string(200, 'y')),
            0u);
  EXPECT_EQ(d.out.bytes, std::string(300, 'x') + std::string(200, 'y'));
}

TEST(TextParserEndToEnd, LoopbackVoiceBesideItStillEchoes) {
  Demo d;
  ASSERT_EQ(d.Open("demo"), 0u);
  const std::string text = "Hello \x1b\\pause=300\\world.";
  ASSERT_EQ(d.Speak(text), 0u);
  EXPECT_EQ(d.out.bytes, text);
}
