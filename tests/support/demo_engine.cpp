// The demo engine directory through the public functions.
#include "demo_engine.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "tools/cmudict.h"

namespace kxtest {

namespace {

bool Slurp(const std::filesystem::path &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}


}  // namespace

std::string DemoHeaders(const std::string &demoDir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(demoDir + "/voice/hdr_files", ec))
    if (e.path().extension() == ".hdr") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto &f : files) {
    std::string doc;
    if (!Slurp(f, &doc)) return "";
    text += doc;
  }
  return text;
}

DemoEngine::DemoEngine(const std::string &demoDir, size_t bufferBytes, const std::string &moreHeaders)
    : headers_(DemoHeaders(demoDir) + moreHeaders), install_(heap_, headers_), pcm_(bufferBytes), markBuf_(64) {
  std::error_code ec;
  bool any = false;
  for (const auto &e : std::filesystem::directory_iterator(demoDir + "/voice/dat_files", ec)) {
    if (e.path().extension() != ".dat") continue;
    std::string name = e.path().stem().string(), bytes;
    if (!Slurp(e.path(), &bytes)) continue;
    std::replace(name.begin(), name.end(), '_', '/');
    install_.Files().Add(name, std::move(bytes));
    any = true;
  }
  loaded_ = headers_.size() > moreHeaders.size() && any;
}

TAMR_ERROR DemoEngine::Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
  auto *self = static_cast<DemoEngine *>(user);
  auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
  if (msg->eMessage == KX_MSG_OUTBUFREQ) {
    out->pOutPcmBuf = self->pcm_.data();
    out->cntPcmBufLen = self->pcm_.size();
    out->pMrkList = self->markBuf_.data();
    out->cntMrkListLen = self->markBuf_.size() * sizeof(KX_MARKINFO);
  } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
    ++self->buffers;
    if (!self->gotFirst && out->cntPcmBufLen > 0) {
      self->gotFirst = true;
      self->firstBuffer = Clock::now();
    }
    const size_t n = out->cntPcmBufLen / 2;
    self->sampleCount += n;
    if (self->keepSamples) {
      const size_t at = self->samples.size();
      self->samples.resize(at + n);
      std::memcpy(self->samples.data() + at, out->pOutPcmBuf, n * 2);
    }
    for (size_t i = 0; i < out->cntMrkListLen && i < self->markBuf_.size(); ++i) {
      const KX_MARKINFO &m = out->pMrkList[i];
      DemoMark d;
      d.type = m.eMrkType;
      d.srcPos = m.cntSrcPos;
      d.srcLen = m.cntSrcTextLen;
      d.destPos = m.cntDestPos;
      d.destLen = m.cntDestLen;
      d.phoneme = m.usPhoneme;
      d.id = m.ulMrkId;
      d.param = m.ulParam;
      if (m.szPromptID != nullptr) d.text = m.szPromptID;
      self->marks.push_back(d);
    }
  } else if (msg->eMessage == KX_MSG_ENDPROCESS) {
    self->ended = true;
  }
  return 0;
}

TAMR_ERROR DemoEngine::Open(const std::string &voice, TAMR_U16 kHz, const std::vector<KX_PARAM> &extra) {
  TAMR_ERROR e = engine_.Open(&inst_);
  KX_OUTDEVINFO dev{this, &DemoEngine::Callback};
  if (e == 0) e = kx_ttsSetOutDevice(inst_, &dev);
  std::vector<KX_PARAM> params{TextParam(KX_PARAM_LANGUAGE, "english"), TextParam(KX_PARAM_VOICE, voice),
                               NumberParam(KX_PARAM_FREQUENCY, kHz), NumberParam(KX_PARAM_TYPE_OF_CHAR, 2)};
  params.insert(params.end(), extra.begin(), extra.end());
  if (e == 0) e = SetParams(params);
  return e;
}

TAMR_ERROR DemoEngine::SetParams(const std::vector<KX_PARAM> &params) {
  return kx_ttsSetParamList(inst_, params.data(), static_cast<TAMR_U16>(params.size()));
}

TAMR_ERROR DemoEngine::Speak(const std::string &text) {
  samples.clear();
  sampleCount = 0;
  marks.clear();
  buffers = 0;
  ended = false;
  gotFirst = false;
  started = Clock::now();
  const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  return kx_ttsProcessText2Speech(inst_, &in);
}

std::string DemoEngine::Diagnostics() const {
  std::string out;
  auto &self = const_cast<DemoEngine &>(*this);
  for (const auto &t : self.install_.Log().Texts())
    out += "log " + t.module + " (" + std::to_string(t.level) + "): " + t.text + "\n";
  for (const auto &p : self.install_.Log().Publics()) {
    out += "message " + p.module + " " + std::to_string(p.id) + ":";
    for (const auto &kv : p.pairs) out += " " + kv.first + "=" + kv.second;
    out += "\n";
  }
  for (const auto &o : self.install_.Files().OpenLog())
    if (!self.install_.Files().Exists(o.first)) out += "missing data: " + o.first + "\n";
  return out;
}

std::string DemoVoiceCodes(const std::string &sourceDir, const std::string &wzp) {
  std::ifstream in(sourceDir + "/lang/enu/arpabet.txt", std::ios::binary);
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, char> codes;
  std::string error, out;
  if (!kxtools::ParseVoiceCodes(table, &codes, &error)) return "";
  if (wzp.find(' ') != std::string::npos) return kxtools::WzpToVoiceCodes(wzp, codes, &out, &error) ? out : "";
  for (size_t i = 0; i < wzp.size();) {
    size_t best = 0;
    char code = 0;
    for (const auto &[symbol, c] : codes)
      if (symbol.size() > best && wzp.compare(i, symbol.size(), symbol) == 0) {
        best = symbol.size();
        code = c;
      }
    if (best == 0) return "";
    out.push_back(code);
    i += best;
  }
  return out;
}

}  // namespace kxtest
