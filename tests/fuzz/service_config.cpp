// Fuzz target of the service's configuration reader: arbitrary text read as
// the configuration file; string settings stay within their length and
// numbers within their ranges, and no read leaves the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config.h"
#include "escrewrite.h"
#include "msgrecord.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  ConfigText text;
  text.SetText(bytes);
  ServiceConfig c;
  ApplyConfig(text, c);
  for (const std::string *s : {&c.defLang, &c.defVoice, &c.vop, &c.langExtra, &c.escExtra, &c.lidLang})
    Check(s->size() <= kConfigStringMax);
  Check(c.charType >= 1 && c.charType <= 2);
  Check(c.volume <= 100);
  Check(c.speechrate >= 5 && c.speechrate <= 400);
  Check(c.pitch >= 50 && c.pitch <= 200);
  Check(c.initmode >= 3 && c.initmode <= 12);
  Check(c.inputLen >= 25 && c.inputLen <= 2500);
  Check(c.pcm_buf_size >= 1 && c.pcm_buf_size <= 50000);
  Check(c.buffer_size >= 1 && c.buffer_size <= 1073741824);
  Check(c.period_size >= 1 && c.period_size <= 2);

  // Keys and sections taken from the input itself, with a small maximum.
  std::string s;
  std::string_view section = bytes.substr(0, 4), key = bytes.size() > 4 ? bytes.substr(4, 3) : std::string_view();
  int n = text.ReadConfigString(section, key, s, 5, "d");
  Check(s.size() <= 5 && n <= 5);
  size_t p = 0;
  while (p < text.Text().size()) {
    size_t next = text.SkipLine(p);
    Check(next > p && next <= text.Text().size());
    p = next;
  }

  // The same bytes as a received message text.
  mymsgbuf record;
  if (copyField(record.mtext, bytes.substr(0, kMsgTextMax))) {
    std::string before(fieldText(record.mtext));
    if (escapeSection(record.mtext, sizeof record.mtext))
      Check(fieldText(record.mtext) == escapeRewrite(before));
    else
      Check(fieldText(record.mtext) == before);
  }
  return 0;
}
