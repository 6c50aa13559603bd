// Writes the seed inputs of the decoder fuzz targets (layout in
// dec_fuzz.h) from the builders: decoder_seeds CORPUS-FOLDER writes into
// its dec_155mrf22, dec_vssq5, dec_sch1 and dec_1175mrf22 folders, and the
// polyphone voice fonts of vfnt512.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "poly_fixture.h"
#include "tools/sch1_builder.h"
#include "tools/source_text.h"
#include "tools/vssq5_encode.h"

namespace {

std::string Input(const std::string &init, uint32_t first, uint16_t count, uint8_t room,
                  const std::string &stream) {
  std::string s{(char)(init.size() & 0xff), (char)(init.size() >> 8)};
  s += init;
  s += std::string{(char)(first & 0xff),
                   (char)((first >> 8) & 0xff),
                   (char)((first >> 16) & 0xff),
                   (char)(first >> 24),
                   (char)(count & 0xff),
                   (char)(count >> 8),
                   (char)room};
  return s + stream;
}

std::vector<int16_t> Tone(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (int16_t)(8000 * std::sin(0.07 * i) + 2000 * std::sin(0.9 * i));
  return v;
}

bool Write(const std::string &folder, const std::string &name, const std::string &bytes) {
  return kxtools::WriteWholeFile(folder + "/" + name, bytes);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decoder_seeds CORPUS-FOLDER\n");
    return 2;
  }
  const std::string root = argv[1];
  bool ok = true;
  // 155mrf22: one of each mode, a request after warm-up frames, bad data.
  const kxtest::Mrf22Codebook book = kxtest::Mrf22SmallCodebook();
  const std::string m = root + "/dec_155mrf22";
  for (unsigned mode : {0u, 1u, 3u}) {
    const int variant = kxtest::Mrf22Variant(mode);
    std::string stream;
    for (unsigned f = 0; f < 8; ++f) stream += kxtest::Mrf22Frame(variant, kxtest::Mrf22QuietFrame(f));
    ok = ok && Write(m, "mode" + std::to_string(mode),
                     Input(kxtest::Mrf22InitData(mode, 0, book), 0, 700, 100, stream));
    ok = ok && Write(m, "warm_up_mode" + std::to_string(mode),
                     Input(kxtest::Mrf22InitData(mode, 4, book), 1600, 600, 250, stream));
  }
  kxtest::Mrf22FrameSpec far = kxtest::Mrf22QuietFrame(3);
  far.sub[0].lag = 511;
  far.lsp[0] = 3;
  ok = ok && Write(m, "far_lag",
                   Input(kxtest::Mrf22InitData(1, 0, book), 0, 640, 200,
                         kxtest::Mrf22Frame(15, kxtest::Mrf22QuietFrame(0)) + kxtest::Mrf22Frame(15, far)));
  const std::string init = kxtest::Mrf22InitData(1, 0, book);
  ok = ok &&
       Write(m, "short_codebook", Input(init.substr(0, init.size() - 1), 0, 10, 10, std::string(28, 'x')));
  // vssq5: tones in frames of 8 and 320, a refused frame, a bad frame size.
  const std::string v = root + "/dec_vssq5";
  for (unsigned n : {8u, 320u}) {
    const kxtools::Vssq5Coded c = kxtools::Vssq5Encode(Tone(1000), n);
    ok = ok && Write(v, "tone" + std::to_string(n), Input(c.init, 13, 900, 17, c.frames));
  }
  const kxtools::Vssq5Coded c8 = kxtools::Vssq5Encode(Tone(64), 8);
  std::string bad = c8.frames;
  bad[16] = (char)89;
  ok = ok && Write(v, "step_index_past_table", Input(c8.init, 0, 64, 64, bad));
  ok = ok && Write(v, "frame_size_12", Input(kxtools::Vssq5Init(12), 0, 12, 12, std::string(10, 'x')));
  // sch1: a coded tone in two chunks, a null payload size, a request past the end.
  const std::string s = root + "/dec_sch1";
  kxtools::Sch1Options o;
  o.chunkStarts = {0, 1000};
  const kxtools::Sch1Coded sc = kxtools::Sch1Encode(Tone(1600), o);
  ok = ok && Write(s, "tone", Input(sc.init, 200, 1200, 150, sc.bytes));
  ok = ok && Write(s, "second_chunk", Input(sc.init, 1100, 400, 255, sc.bytes));
  ok = ok && Write(s, "past_the_end", Input(sc.init, 1600, 10, 10, sc.bytes));
  std::string nullSize = sc.bytes;
  nullSize[0] = nullSize[1] = 0;
  ok = ok && Write(s, "null_payload_size", Input(sc.init, 0, 100, 100, nullSize));
  // 1175mrf22: chunks of each mode, a far start, a frame with five leading
  // ones, a cut chunk.
  const std::string p = root + "/dec_1175mrf22";
  for (int mode : {15, 16, 17, 18, 23}) {
    std::string chunk = kxtest::M1175StartFrame(0, {{3, 0x12345, 20}, {5, 0x23456, 20}, {9, 0x34567, 20}, {1, 7, 9}});
    for (unsigned f = 0; f < 6; ++f) chunk += kxtest::M1175Frame(kxtest::M1175QuietFrame(mode, f));
    ok = ok && Write(p, "mode" + std::to_string(mode), std::string{0, 0, 0} + chunk);
    if (mode == 16) {
      ok = ok && Write(p, "lead1_from_700", std::string{1, (char)0xbc, 2} + chunk);
      ok = ok && Write(p, "cut", std::string{0, 0, 0} + chunk.substr(0, chunk.size() - 7));
      ok = ok && Write(p, "five_ones", std::string{0, 0, 0} + chunk.substr(0, 16) + std::string(20, '\x1f'));
    }
  }
  std::string fixed;
  for (unsigned f = 0; f < 6; ++f) fixed += kxtest::M1175Frame(kxtest::M1175QuietFrame(21, f));
  ok = ok && Write(p, "codec_mode2", std::string{8, 0, 0} + kxtest::M1175StartFrame(0, {}) + fixed);
  // vfnt512: a font of two chunks, one with a self-naming entry, one with a
  // wrong coder.
  using kxtest::polyfix::Chunk;
  const std::string f = root + "/vfnt512";
  kxtools::PolyVfntSpec font = kxtest::polyfix::Font({Chunk({400, 300, 500}, 1), Chunk({250, 350}, 7)});
  ok = ok && Write(f, "two_chunks", kxtools::BuildPolyVfnt(font));
  kxtools::PolyVfntSpec loop = font;
  loop.entryOverrides = {{1, {0, 0, 300, 1}}};
  ok = ok && Write(f, "self_predecessor", kxtools::BuildPolyVfnt(loop));
  kxtools::PolyVfntSpec count = font;
  count.entryCount = 40;
  ok = ok && Write(f, "count_past_table", kxtools::BuildPolyVfnt(count));
  kxtools::PolyVfntSpec coder = font;
  coder.vinf[2].second = "155mrf22";
  ok = ok && Write(f, "other_coder", kxtools::BuildPolyVfnt(coder));
  if (!ok) std::fprintf(stderr, "decoder_seeds: cannot write into %s\n", root.c_str());
  return ok ? 0 : 1;
}
