/* speak_wav: speaks one sentence into a WAV file through the public C
 * interface of libkxtts.
 *
 *   speak_wav ENGINE_DIR OUT.wav ["sentence"]
 *
 * ENGINE_DIR is an engine directory such as the installed demo
 * (<prefix>/share/kxtts/demo). The program hands the engine its own heap
 * (malloc and free), data streams (stdio files below ENGINE_DIR) and
 * mapping functions (the same files mapped read-only, so the engine reads
 * its data in place and only the pages it touches; the windows into the
 * large coded-speech file are read one at a time), joins
 * the voice header files of ENGINE_DIR/voice/hdr_files into the broker text
 * of the install record, opens one instance on the demo speech voice
 * "demovox" at 22 kHz and writes the 16-bit PCM of the output callback into
 * OUT.wav.
 *
 * Build: cc speak_wav.c $(pkg-config --cflags --libs kxtts) -o speak_wav */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kx_tts.h>

#define RATE 22050
#define PATH_SIZE 1024
#define DIR_SIZE 512 /* the engine directory, with its final "/" */

/* ---- Heap: the C library's allocator; the handle is not used. */
static void *heap_malloc(void *heap, size_t size) { (void)heap; return malloc(size); }
static void *heap_calloc(void *heap, size_t count, size_t size) { (void)heap; return calloc(count, size); }
static void *heap_realloc(void *heap, void *block, size_t size) { (void)heap; return realloc(block, size); }
static void heap_free(void *heap, void *block) { (void)heap; free(block); }
static KX_HEAP_INTERFACE heap = {heap_malloc, heap_calloc, heap_realloc, heap_free};

/* ---- Data streams. The data class is the engine directory (ending in
 * "/"). A data name maps to a file of it: an absolute name is the file
 * itself, a name with "/" is voice/dat_files/<name, "/" as "_">.dat, and
 * "sysdct", "lid" and "clm" are common/<name>.dat. */
static int data_path(const char *dir, const char *name, char *path) {
  int n;
  if (name[0] == '/') {
    n = snprintf(path, PATH_SIZE, "%s", name);
  } else if (strchr(name, '/') != NULL) {
    char *p;
    n = snprintf(path, PATH_SIZE, "%svoice/dat_files/%s.dat", dir, name);
    for (p = path + strlen(dir) + strlen("voice/dat_files/"); *p != '\0'; ++p)
      if (*p == '/') *p = '_';
  } else if (strcmp(name, "sysdct") == 0 || strcmp(name, "lid") == 0 || strcmp(name, "clm") == 0) {
    n = snprintf(path, PATH_SIZE, "%scommon/%s.dat", dir, name);
  } else {
    return 0;
  }
  return n > 0 && n < PATH_SIZE;
}

static TAMR_ERROR stream_open(void *dataClass, void *heapHandle, const char *name, const char *mode,
                              void **stream) {
  char path[PATH_SIZE];
  (void)heapHandle;
  (void)mode; /* the engine only reads */
  if (stream == NULL || name == NULL) return 0x80000006u;
  *stream = NULL;
  if (!data_path((const char *)dataClass, name, path)) return 0x80000003u;
  *stream = fopen(path, "rb");
  return *stream != NULL ? 0 : 0x80000003u;
}
static TAMR_ERROR stream_close(void *stream) { return fclose((FILE *)stream) == 0 ? 0 : 0x80000103u; }
static size_t stream_read(void *buffer, size_t size, size_t count, void *stream) {
  return fread(buffer, size, count, (FILE *)stream);
}
static TAMR_ERROR stream_seek(void *stream, size_t offset, KX_STREAM_ORIGIN origin, KX_STREAM_DIRECTION direction) {
  long move = (long)offset * (direction == KX_STREAM_BACKWARD ? -1 : 1);
  return fseek((FILE *)stream, move, (int)origin) == 0 ? 0 : 0x80000104u;
}
static size_t stream_size(void *stream) {
  FILE *f = (FILE *)stream;
  long at = ftell(f), end;
  if (at < 0 || fseek(f, 0, SEEK_END) != 0) return 0;
  end = ftell(f);
  fseek(f, at, SEEK_SET);
  return end < 0 ? 0 : (size_t)end;
}
static TAMR_ERROR stream_error(void *stream) { return ferror((FILE *)stream) ? 0x80000004u : 0; }
static size_t stream_write(const void *buffer, size_t size, size_t count, void *stream) {
  return fwrite(buffer, size, count, (FILE *)stream);
}
static KX_DATA_STREAM_INTERFACE streams = {stream_open,  stream_close, stream_read, stream_seek,
                                           stream_size,  stream_error, stream_write};

/* ---- Mapping: a file of the same names mapped whole at its open; a
 * window is a pointer into it and needs no unmapping. A large file (the
 * coded speech, read a unit at a time from all over it) is not mapped: each
 * window is read with pread into a buffer of its own, freed (or kept for the
 * next window) when the engine gives it back. The kernel maps the cached
 * pages around each page fault, so a long text read through one whole-file
 * mapping would leave most of such a file resident; a mapping of each window
 * costs a map, an unmap and a fault per unit. */
#define OWN_WINDOWS_FROM ((size_t)4 << 20) /* bytes */

typedef struct Window {
  struct Window *next;
  unsigned char *bytes; /* as given to the engine */
  size_t capacity;
} Window;

typedef struct {
  void *base; /* NULL for an empty or a large file */
  size_t size;
  int fd;          /* a large file: kept open, not mapped; else -1 */
  Window *windows; /* windows of a large file not given back yet */
  Window *spare;   /* the last window given back, for the next one */
} Mapping;

static TAMR_ERROR mapping_open(void *dataClass, void *heapHandle, const char *name, void **mapping) {
  char path[PATH_SIZE];
  struct stat st;
  Mapping *m;
  int fd;
  (void)heapHandle;
  if (mapping == NULL || name == NULL) return 0x80000006u;
  *mapping = NULL;
  if (!data_path((const char *)dataClass, name, path)) return 0x80000003u;
  if ((fd = open(path, O_RDONLY | O_NONBLOCK)) < 0) return 0x80000003u;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (m = calloc(1, sizeof *m)) == NULL) {
    close(fd);
    return 0x80000003u;
  }
  m->size = (size_t)st.st_size;
  m->fd = -1;
  if (m->size >= OWN_WINDOWS_FROM) {
    m->fd = fd;
  } else if (m->size > 0) {
    m->base = mmap(NULL, m->size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m->base == MAP_FAILED) {
      close(fd);
      free(m);
      return 0x80000003u;
    }
  }
  if (m->fd < 0) close(fd); /* the mapping keeps the file */
  *mapping = m;
  return 0;
}
static TAMR_ERROR mapping_close(void *mapping) {
  Mapping *m = (Mapping *)mapping;
  if (m == NULL) return 0x80000006u;
  while (m->windows != NULL) {
    Window *w = m->windows;
    m->windows = w->next;
    free(w->bytes);
    free(w);
  }
  if (m->spare != NULL) free(m->spare->bytes);
  free(m->spare);
  if (m->fd >= 0) close(m->fd);
  if (m->base != NULL) munmap(m->base, m->size);
  free(m);
  return 0;
}
static TAMR_ERROR mapping_map(void *mapping, size_t offset, size_t *size, const void **address) {
  Mapping *m = (Mapping *)mapping;
  Window *w;
  if (address != NULL) *address = NULL;
  if (m == NULL || size == NULL || address == NULL) return 0x80000006u;
  if (offset >= m->size) return 0x8000010fu;
  /* 0 asks for everything from the offset on; no window passes the end */
  if (*size == 0 || *size > m->size - offset) *size = m->size - offset;
  if (m->fd < 0) {
    *address = (const unsigned char *)m->base + offset;
    return 0;
  }
  w = m->spare;
  m->spare = NULL;
  if (w == NULL && (w = calloc(1, sizeof *w)) == NULL) return 0x8000010fu;
  if (w->capacity < *size) {
    unsigned char *bytes = realloc(w->bytes, *size);
    if (bytes == NULL) {
      free(w->bytes);
      free(w);
      return 0x8000010fu;
    }
    w->bytes = bytes;
    w->capacity = *size;
  }
  if (pread(m->fd, w->bytes, *size, (off_t)offset) != (ssize_t)*size) {
    free(w->bytes);
    free(w);
    return 0x8000010fu;
  }
  w->next = m->windows;
  m->windows = w;
  *address = w->bytes;
  return 0;
}
static TAMR_ERROR mapping_unmap(void *mapping, const void *address) {
  Mapping *m = (Mapping *)mapping;
  Window **at;
  if (m == NULL || address == NULL) return 0x80000006u;
  if (m->fd < 0) return 0;
  for (at = &m->windows; *at != NULL; at = &(*at)->next) {
    Window *w = *at;
    if (w->bytes == address) {
      *at = w->next;
      if (m->spare != NULL) free(m->spare->bytes);
      free(m->spare);
      m->spare = w;
      return 0;
    }
  }
  return 0x80000006u;
}
static TAMR_ERROR mapping_freeze(void *mapping) { return mapping == NULL ? 0x80000006u : 0; }
static KX_DATA_MAPPING_INTERFACE mappings = {mapping_open, mapping_close, mapping_map, mapping_unmap, mapping_freeze};

/* ---- The broker text: every file of <dir>voice/hdr_files/, joined. */
static char *read_headers(const char *dir) {
  char folder[PATH_SIZE], path[PATH_SIZE];
  char *text = calloc(1, 1);
  size_t length = 0;
  struct dirent *entry;
  DIR *d;
  snprintf(folder, sizeof folder, "%svoice/hdr_files/", dir);
  d = opendir(folder);
  if (d == NULL || text == NULL) {
    fprintf(stderr, "speak_wav: cannot read %s\n", folder);
    if (d != NULL) closedir(d);
    free(text);
    return NULL;
  }
  while ((entry = readdir(d)) != NULL) {
    FILE *f;
    long size;
    char *grown;
    if (entry->d_name[0] == '.') continue;
    if (strlen(folder) + strlen(entry->d_name) >= sizeof path) continue;
    strcpy(path, folder);
    strcat(path, entry->d_name);
    if ((f = fopen(path, "rb")) == NULL) continue;
    if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0 &&
        (grown = realloc(text, length + (size_t)size + 1)) != NULL) {
      text = grown;
      length += fread(text + length, 1, (size_t)size, f);
      text[length] = '\0';
    }
    fclose(f);
  }
  closedir(d);
  return text;
}

/* ---- Output: the engine asks for a buffer, fills it and hands it back. */
struct output {
  FILE *wav;
  unsigned long bytes;
  short pcm[4096];
  KX_MARKINFO marks[16];
};

static void put_u32(unsigned char *p, unsigned long v) {
  p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); p[2] = (unsigned char)(v >> 16); p[3] = (unsigned char)(v >> 24);
}

/* The 44-byte RIFF/WAVE header of 16-bit mono PCM at RATE Hz. */
static void write_wav_header(FILE *wav, unsigned long bytes) {
  unsigned char h[44];
  memcpy(h, "RIFF", 4); put_u32(h + 4, 36 + bytes); memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16); h[20] = 1; h[21] = 0; h[22] = 1; h[23] = 0;
  put_u32(h + 24, RATE); put_u32(h + 28, RATE * 2); h[32] = 2; h[33] = 0; h[34] = 16; h[35] = 0;
  memcpy(h + 36, "data", 4); put_u32(h + 40, bytes);
  fseek(wav, 0, SEEK_SET);
  fwrite(h, 1, sizeof h, wav);
}

static TAMR_ERROR on_output(KX_HINSTANCE instance, void *user, KX_CALLBACKMSG *msg) {
  struct output *out = (struct output *)user;
  KX_OUTDATA *data = (KX_OUTDATA *)msg->pParam;
  (void)instance;
  if (msg->eMessage == KX_MSG_OUTBUFREQ && data != NULL) {
    data->eAudioFormat = KX_16LINEAR;
    data->pOutPcmBuf = out->pcm;
    data->cntPcmBufLen = sizeof out->pcm;
    data->pMrkList = out->marks;
    data->cntMrkListLen = sizeof out->marks;
  } else if (msg->eMessage == KX_MSG_OUTBUFDONE && data != NULL) {
    size_t bytes = data->cntPcmBufLen < sizeof out->pcm ? data->cntPcmBufLen : sizeof out->pcm;
    /* WAV data is little-endian, as the samples are on the hosts this runs on. */
    if (fwrite(out->pcm, 1, bytes, out->wav) != bytes) return 0x80000004u;
    out->bytes += (unsigned long)bytes;
  }
  return 0;
}

static void text_param(KX_PARAM *p, KX_PARAMID id, const char *value) {
  memset(p, 0, sizeof *p);
  p->eID = id;
  snprintf(p->uValue.szStringValue, sizeof p->uValue.szStringValue, "%s", value);
}
static void number_param(KX_PARAM *p, KX_PARAMID id, TAMR_U16 value) {
  memset(p, 0, sizeof *p);
  p->eID = id;
  p->uValue.usValue = value;
}

static int failed(const char *call, TAMR_ERROR e) {
  if (e == 0) return 0;
  fprintf(stderr, "speak_wav: %s failed: 0x%08lx\n", call, (unsigned long)e);
  return 1;
}

int main(int argc, char **argv) {
  const char *sentence = argc > 3 ? argv[3] : "The quick brown fox jumps over the lazy dog.";
  static struct output out;
  char dir[DIR_SIZE];
  char *headers;
  KX_INSTALL install;
  KX_HSPEECH speech = {NULL, 0};
  KX_HINSTANCE instance = {NULL, 0};
  KX_OUTDEVINFO device;
  KX_PARAM params[5];
  KX_INTEXT text;
  int status = 1;

  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s ENGINE_DIR OUT.wav [\"sentence\"]\n", argv[0]);
    return 2;
  }
  if (strlen(argv[1]) + 2 > sizeof dir) {
    fprintf(stderr, "speak_wav: the engine directory's name is too long\n");
    return 2;
  }
  snprintf(dir, sizeof dir, "%s%s", argv[1], argv[1][0] != '\0' && argv[1][strlen(argv[1]) - 1] == '/' ? "" : "/");
  if ((headers = read_headers(dir)) == NULL) return 1;
  if ((out.wav = fopen(argv[2], "wb")) == NULL) {
    fprintf(stderr, "speak_wav: cannot write %s\n", argv[2]);
    free(headers);
    return 1;
  }
  write_wav_header(out.wav, 0);

  /* The install record: the application's functions, the header text. */
  memset(&install, 0, sizeof install);
  install.fmtVersion = KX_INSTALL_FMT_VERSION;
  install.pBinBrokerInfo = headers;
  install.pIHeap = &heap;
  install.pIDataStream = &streams;
  install.pIDataMapping = &mappings;
  install.hDataClass = dir;

  device.pUserData = &out;
  device.pfOutNotify = on_output;
  text_param(&params[0], KX_PARAM_LANGUAGE, "english");
  text_param(&params[1], KX_PARAM_VOICE, "demovox");
  number_param(&params[2], KX_PARAM_FREQUENCY, RATE / 1000);
  number_param(&params[3], KX_PARAM_TYPE_OF_CHAR, 2); /* UTF-8 */
  number_param(&params[4], KX_PARAM_VOLUME, 80);
  text.eTextFormat = KX_NORM_TEXT;
  text.cntTextLength = strlen(sentence);
  text.szInText = sentence;

  if (!failed("kx_ttsInitialize", kx_ttsInitialize(&install, &speech))) {
    if (!failed("kx_ttsOpen", kx_ttsOpen(speech, NULL, NULL, &instance))) {
      if (!failed("kx_ttsSetOutDevice", kx_ttsSetOutDevice(instance, &device)) &&
          !failed("kx_ttsSetParamList", kx_ttsSetParamList(instance, params, 5)) &&
          !failed("kx_ttsProcessText2Speech", kx_ttsProcessText2Speech(instance, &text)))
        status = 0;
      failed("kx_ttsClose", kx_ttsClose(instance));
    }
    failed("kx_ttsUnInitialize", kx_ttsUnInitialize(speech));
  }
  write_wav_header(out.wav, out.bytes);
  if (fclose(out.wav) != 0) status = 1;
  free(headers);
  if (status == 0)
    printf("%s: %lu samples, %.2f s at %d Hz\n", argv[2], out.bytes / 2, out.bytes / 2.0 / RATE, RATE);
  return status;
}
