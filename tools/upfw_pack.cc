// upfw-pack: builds, signs and verifies upgrade images.
//
//   upfw-pack -o OUT [--ai-mask N] [--no-pad] [--sign KEYFILE]
//             SLOT=FILE[,version=V][,date=D][,addr=A][,flag=F][,name=N]
//                      [,crc=C][,size=S] ...
//             [--name-only SLOT[,version=V][,date=D][,addr=A][,flag=F]
//                               [,name=N]] ...
//             [--blank SLOT] ...
//   upfw-pack --keygen KEYFILE           new key pair: KEYFILE, KEYFILE.pub
//   upfw-pack --sign KEYFILE -i IMAGE [-o OUT]
//                                        signs an existing image (replacing
//                                        its signature) into OUT or in place
//   upfw-pack --verify IMAGE --key PUBFILE
//                                        exit 0 when a key of PUBFILE signed
//                                        IMAGE and nothing was changed
//   upfw-pack -h|--help | --version
//
// SLOT is cmd, bld, ker, fs, tool, bld2 or its number 0..5. Every slot carries
// its name in the header; offset and size only when a file is given. The data
// follow the 2048-byte header in slot order, each component filled up with
// 0xFF to a multiple of 2048 bytes (bld and bld2: 131072) unless --no-pad is
// given; size and crc32 cover the filled-up data. V is a.b.c.d or a number,
// D is Y/M/D or a number. crc= and size= override the computed values (to
// build deliberately broken images); --blank leaves a slot all zero, name too.
// --sign appends the signature trailer (see src/image/image_sig.h).
//
// Files are streamed, never held whole. The image is written to a temporary
// file next to OUT and renamed into place, so a failed run leaves no output.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/crc32.h"
#include "image/image_io.h"
#include "image/upfw_image.h"
#include "lib/image_signer.h"

namespace {

constexpr uint32_t kPadUnit = 2048;
constexpr uint32_t kBootPadUnit = 131072;
constexpr size_t kBufSize = 64 * 1024;

// What the command line says about one slot.
struct SlotArgs {
  bool given = false;  // named on the command line at all
  bool blank = false;  // leave the whole entry zero
  std::string file;    // component data, empty for none
  std::string name;    // header name, the slot's own by default
  uint32_t version = 0;
  uint32_t date = 0;
  uint32_t addr = 0;
  uint32_t flag = 0;
  std::optional<uint32_t> crc;   // overrides the computed CRC-32
  std::optional<uint32_t> size;  // overrides the recorded size
};

struct Options {
  std::string out;
  std::string keygen;  // --keygen: the secret key file to make
  std::string sign;    // --sign: the secret key file to sign with
  std::string input;   // -i: an existing image to sign
  std::string verify;  // --verify: the image to check
  std::string key;     // --key: the public key file to check it with
  uint64_t ai_mask = 0;
  bool pad = true;
  SlotArgs slots[kUpfwSlots];
};

void usage(FILE* out = stderr) {
  fprintf(out,
          "usage: upfw-pack -o OUT [--ai-mask N] [--no-pad]\n"
          "         SLOT=FILE[,version=V][,date=D][,addr=A][,flag=F]"
          "[,name=N][,crc=C][,size=S] ...\n"
          "         [--name-only SLOT[,version=V][,date=D][,addr=A][,flag=F]"
          "[,name=N]] ...\n"
          "         [--blank SLOT] ... [--sign KEYFILE]\n"
          "       upfw-pack --keygen KEYFILE\n"
          "       upfw-pack --sign KEYFILE -i IMAGE [-o OUT]\n"
          "       upfw-pack --verify IMAGE --key PUBFILE\n"
          "       upfw-pack -h|--help | --version\n"
          "  SLOT: cmd bld ker fs tool bld2 (or 0..5); V: a.b.c.d or a "
          "number;\n"
          "  D: Y/M/D or a number\n");
}

// Parses an unsigned number (decimal, 0x hex or 0 octal) no larger than max.
bool parse_number(std::string_view text, uint64_t max, uint64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
    return false;
  std::string s(text);
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

bool parse_u32(std::string_view text, uint32_t* value) {
  uint64_t v;
  if (!parse_number(text, UINT32_MAX, &v)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Splits text at `sep` into exactly `n` numbers each no larger than its max.
bool parse_fields(std::string_view text, char sep, int n, const uint64_t* max,
                  uint64_t* out) {
  for (int i = 0; i < n; ++i) {
    size_t pos = text.find(sep);
    bool last = i == n - 1;
    if (last != (pos == std::string_view::npos)) return false;
    if (!parse_number(text.substr(0, pos), max[i], &out[i])) return false;
    if (!last) text.remove_prefix(pos + 1);
  }
  return true;
}

// a.b.c.d (platform, major, minor, build) or a plain number.
bool parse_version(std::string_view text, uint32_t* value) {
  if (text.find('.') == std::string_view::npos) return parse_u32(text, value);
  static const uint64_t kMax[4] = {255, 255, 255, 255};
  uint64_t f[4];
  if (!parse_fields(text, '.', 4, kMax, f)) return false;
  *value = static_cast<uint32_t>(f[0] << 24 | f[1] << 16 | f[2] << 8 | f[3]);
  return true;
}

// Y/M/D or a plain number.
bool parse_date(std::string_view text, uint32_t* value) {
  if (text.find('/') == std::string_view::npos) return parse_u32(text, value);
  static const uint64_t kMax[3] = {65535, 255, 255};
  uint64_t f[3];
  if (!parse_fields(text, '/', 3, kMax, f)) return false;
  *value = static_cast<uint32_t>(f[0] << 16 | f[1] << 8 | f[2]);
  return true;
}

int parse_slot(std::string_view text) {
  for (int i = 0; i < kUpfwSlots; ++i) {
    if (text == kUpfwSlotTable[i].name) return i;
  }
  if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + kUpfwSlots)
    return text[0] - '0';
  return -1;
}

// Applies one "key=value" setting to a slot. with_file allows the settings
// that only make sense for a component with data.
bool apply_setting(std::string_view item, bool with_file, SlotArgs* slot) {
  size_t eq = item.find('=');
  if (eq == std::string_view::npos) {
    fprintf(stderr, "upfw-pack: setting without a value: %.*s\n",
            static_cast<int>(item.size()), item.data());
    return false;
  }
  std::string_view key = item.substr(0, eq);
  std::string_view value = item.substr(eq + 1);
  bool ok = false;
  if (key == "version") {
    ok = parse_version(value, &slot->version);
  } else if (key == "date") {
    ok = parse_date(value, &slot->date);
  } else if (key == "addr") {
    ok = parse_u32(value, &slot->addr);
  } else if (key == "flag") {
    ok = parse_u32(value, &slot->flag);
  } else if (key == "name") {
    if (value.size() > static_cast<size_t>(kUpfwNameSize)) {
      fprintf(stderr, "upfw-pack: name longer than %d bytes: %.*s\n",
              kUpfwNameSize, static_cast<int>(value.size()), value.data());
      return false;
    }
    slot->name = value;
    ok = true;
  } else if (with_file && (key == "crc" || key == "size")) {
    uint32_t v;
    ok = parse_u32(value, &v);
    if (ok) (key == "crc" ? slot->crc : slot->size) = v;
  } else {
    fprintf(stderr, "upfw-pack: unknown setting: %.*s\n",
            static_cast<int>(key.size()), key.data());
    return false;
  }
  if (!ok) {
    fprintf(stderr, "upfw-pack: malformed %.*s: %.*s\n",
            static_cast<int>(key.size()), key.data(),
            static_cast<int>(value.size()), value.data());
  }
  return ok;
}

// Parses "SLOT=FILE,key=value,..." (with_file) or "SLOT,key=value,...".
bool parse_slot_arg(std::string_view arg, bool with_file, Options* opts) {
  size_t comma = arg.find(',');
  std::string_view head = arg.substr(0, comma);
  std::string_view rest =
      comma == std::string_view::npos ? "" : arg.substr(comma + 1);
  std::string_view slot_text = head;
  std::string_view file;
  if (with_file) {
    size_t eq = head.find('=');
    if (eq == std::string_view::npos) {
      fprintf(stderr, "upfw-pack: expected SLOT=FILE: %.*s\n",
              static_cast<int>(arg.size()), arg.data());
      return false;
    }
    slot_text = head.substr(0, eq);
    file = head.substr(eq + 1);
    if (file.empty()) {
      fprintf(stderr, "upfw-pack: no file for slot %.*s\n",
              static_cast<int>(slot_text.size()), slot_text.data());
      return false;
    }
  }
  int slot = parse_slot(slot_text);
  if (slot < 0) {
    fprintf(stderr, "upfw-pack: unknown slot: %.*s\n",
            static_cast<int>(slot_text.size()), slot_text.data());
    return false;
  }
  SlotArgs& s = opts->slots[slot];
  if (s.given) {
    fprintf(stderr, "upfw-pack: slot %s given twice\n",
            kUpfwSlotTable[slot].name);
    return false;
  }
  s.given = true;
  s.file = file;
  while (!rest.empty()) {
    size_t next = rest.find(',');
    if (!apply_setting(rest.substr(0, next), with_file, &s)) return false;
    rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
  }
  return true;
}

// Returns 0, 2 for a usage error, 1 for bad input (message printed) or -1
// when the help was asked for and printed.
int parse_args(int argc, char** argv, Options* opts) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool takes_value = arg == "-o" || arg == "--ai-mask" ||
                       arg == "--name-only" || arg == "--blank" ||
                       arg == "--keygen" || arg == "--sign" || arg == "-i" ||
                       arg == "--verify" || arg == "--key";
    if (takes_value && i + 1 >= argc) {
      fprintf(stderr, "upfw-pack: %s needs a value\n", argv[i]);
      usage();
      return 2;
    }
    if (arg == "-o") {
      opts->out = argv[++i];
    } else if (arg == "--keygen") {
      opts->keygen = argv[++i];
    } else if (arg == "--sign") {
      opts->sign = argv[++i];
    } else if (arg == "-i") {
      opts->input = argv[++i];
    } else if (arg == "--verify") {
      opts->verify = argv[++i];
    } else if (arg == "--key") {
      opts->key = argv[++i];
    } else if (arg == "--ai-mask") {
      uint64_t v;
      if (!parse_number(argv[++i], UINT64_MAX, &v)) {
        fprintf(stderr, "upfw-pack: malformed AI mask: %s\n", argv[i]);
        return 1;
      }
      opts->ai_mask = v;
    } else if (arg == "--no-pad") {
      opts->pad = false;
    } else if (arg == "--name-only") {
      if (!parse_slot_arg(argv[++i], false, opts)) return 1;
    } else if (arg == "--blank") {
      int slot = parse_slot(argv[++i]);
      if (slot < 0) {
        fprintf(stderr, "upfw-pack: unknown slot: %s\n", argv[i]);
        return 1;
      }
      if (opts->slots[slot].given) {
        fprintf(stderr, "upfw-pack: slot %s given twice\n",
                kUpfwSlotTable[slot].name);
        return 1;
      }
      opts->slots[slot].given = true;
      opts->slots[slot].blank = true;
    } else if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return -1;
    } else if (!arg.empty() && arg[0] == '-') {
      fprintf(stderr, "upfw-pack: unknown option: %s\n", argv[i]);
      usage();
      return 2;
    } else {
      if (!parse_slot_arg(arg, true, opts)) return 1;
    }
  }
  bool slots = std::any_of(std::begin(opts->slots), std::end(opts->slots),
                           [](const SlotArgs& a) { return a.given; });
  int modes =
      !opts->keygen.empty() + !opts->verify.empty() + !opts->input.empty();
  if (modes > 1 || (modes == 1 && slots) ||
      (!opts->keygen.empty() && (!opts->sign.empty() || !opts->out.empty())) ||
      (!opts->verify.empty() &&
       (opts->key.empty() || !opts->sign.empty() || !opts->out.empty())) ||
      (opts->verify.empty() && !opts->key.empty()) ||
      (!opts->input.empty() && opts->sign.empty())) {
    fprintf(stderr, "upfw-pack: these options do not go together\n");
    usage();
    return 2;
  }
  if (!opts->input.empty() && opts->out.empty()) opts->out = opts->input;
  if (modes == 0 && opts->out.empty()) {
    fprintf(stderr, "upfw-pack: no output file (-o OUT)\n");
    usage();
    return 2;
  }
  return 0;
}

// Appends one component file to the image at the current position, filled up
// to `unit` bytes with 0xFF when unit > 1. Returns true with the data's length
// and CRC-32 (over the filled-up data), or false after printing the reason.
bool append_component(int out, const std::string& file, uint32_t unit,
                      uint64_t* length, uint32_t* crc) {
  int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fprintf(stderr, "upfw-pack: %s: %s\n", file.c_str(), strerror(errno));
    return false;
  }
  static unsigned char buf[kBufSize];
  uint64_t n = 0;
  uint32_t c = 0;
  for (;;) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "upfw-pack: %s: %s\n", file.c_str(), strerror(errno));
      close(in);
      return false;
    }
    if (r == 0) break;
    if (write_full(out, buf, static_cast<size_t>(r)) != 0) {
      fprintf(stderr, "upfw-pack: write: %s\n", strerror(errno));
      close(in);
      return false;
    }
    c = crc32(c, buf, static_cast<size_t>(r));
    n += static_cast<uint64_t>(r);
  }
  close(in);
  if (n == 0) {
    fprintf(stderr, "upfw-pack: %s: component file is empty\n", file.c_str());
    return false;
  }
  uint64_t fill = (unit - n % unit) % unit;
  memset(buf, 0xFF, sizeof buf);
  while (fill > 0) {
    size_t step = fill < sizeof buf ? static_cast<size_t>(fill) : sizeof buf;
    if (write_full(out, buf, step) != 0) {
      fprintf(stderr, "upfw-pack: write: %s\n", strerror(errno));
      return false;
    }
    c = crc32(c, buf, step);
    n += step;
    fill -= step;
  }
  *length = n;
  *crc = c;
  return true;
}

// Writes the whole image to the open descriptor `out`.
bool write_image(int out, const Options& opts) {
  unsigned char raw[kUpfwHeaderSize] = {};
  if (write_full(out, raw, sizeof raw) != 0) {
    fprintf(stderr, "upfw-pack: write: %s\n", strerror(errno));
    return false;
  }
  upfw_header header;
  header.ai_mask = opts.ai_mask;
  uint64_t pos = kUpfwHeaderSize;
  for (int i = 0; i < kUpfwSlots; ++i) {
    const SlotArgs& s = opts.slots[i];
    upfw_entry& e = header.entries[i];
    if (s.blank) continue;
    const char* name = s.name.empty() ? kUpfwSlotTable[i].name : s.name.c_str();
    snprintf(e.name, sizeof e.name, "%s", name);
    e.version = s.version;
    e.date = s.date;
    e.addr = s.addr;
    e.flag = s.flag;
    if (s.file.empty()) continue;
    uint32_t unit = !opts.pad                           ? 1
                    : (i == kSlotBld || i == kSlotBld2) ? kBootPadUnit
                                                        : kPadUnit;
    uint64_t length = 0;
    uint32_t crc = 0;
    if (!append_component(out, s.file, unit, &length, &crc)) return false;
    if (pos + length > UINT32_MAX) {
      fprintf(stderr, "upfw-pack: image larger than 4 GiB\n");
      return false;
    }
    e.offset = static_cast<uint32_t>(pos);
    e.size = s.size.value_or(static_cast<uint32_t>(length));
    e.crc32 = s.crc.value_or(crc);
    pos += length;
  }
  upfw_header_encode(header, raw);
  if (pwrite(out, raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    fprintf(stderr, "upfw-pack: write: %s\n", strerror(errno));
    return false;
  }
  return true;
}

// Copies the whole file `path` to the open descriptor `out`.
bool copy_image(const std::string& path, int out) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fprintf(stderr, "upfw-pack: %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  static unsigned char buf[kBufSize];
  bool ok = true;
  for (;;) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (r > 0 && write_full(out, buf, static_cast<size_t>(r)) != 0)) {
      fprintf(stderr, "upfw-pack: %s: %s\n", path.c_str(), strerror(errno));
      ok = false;
    }
    if (r <= 0) break;
  }
  close(in);
  return ok;
}

// Writes the image (packed from components, or copied from -i) to a
// temporary file next to OUT, signs it when asked, and renames it into
// place. Returns the exit status.
int write_output(const Options& opts) {
  signer::SecretKey key;
  std::string err;
  if (!opts.sign.empty() && !signer::load_secret_key(opts.sign, &key, &err)) {
    fprintf(stderr, "upfw-pack: %s\n", err.c_str());
    return 1;
  }
  std::string tmp = opts.out + ".tmp-XXXXXX";
  int out = mkstemp(tmp.data());
  if (out < 0) {
    fprintf(stderr, "upfw-pack: %s: %s\n", tmp.c_str(), strerror(errno));
    return 1;
  }
  // mkstemp creates the file private; give it the mode a new file gets.
  mode_t mask = umask(0);
  umask(mask);
  bool ok =
      opts.input.empty() ? write_image(out, opts) : copy_image(opts.input, out);
  if (ok && !opts.sign.empty() && !signer::sign_image_fd(out, key, &err)) {
    fprintf(stderr, "upfw-pack: cannot sign: %s\n", err.c_str());
    ok = false;
  }
  sodium_memzero(key.bytes.data(), key.bytes.size());
  if (ok && fchmod(out, 0666 & ~mask) != 0) {
    fprintf(stderr, "upfw-pack: %s: %s\n", tmp.c_str(), strerror(errno));
    ok = false;
  }
  if (ok && fsync(out) != 0) {
    fprintf(stderr, "upfw-pack: %s: %s\n", tmp.c_str(), strerror(errno));
    ok = false;
  }
  if (close(out) != 0 && ok) {
    fprintf(stderr, "upfw-pack: %s: %s\n", tmp.c_str(), strerror(errno));
    ok = false;
  }
  if (ok && rename(tmp.c_str(), opts.out.c_str()) != 0) {
    fprintf(stderr, "upfw-pack: %s: %s\n", opts.out.c_str(), strerror(errno));
    ok = false;
  }
  if (!ok) {
    unlink(tmp.c_str());
    return 1;
  }
  return 0;
}

// --verify: the same check a camera with these trusted keys makes.
int verify_image(const Options& opts) {
  std::vector<SigPublicKey> keys;
  std::string err;
  if (!signer::load_public_keys(opts.key, &keys, &err)) {
    fprintf(stderr, "upfw-pack: %s\n", err.c_str());
    return 1;
  }
  SigVerdict v = sig_check_image(opts.verify.c_str(), keys);
  if (v.state == SigState::kValid) {
    printf("%s: %s\n", opts.verify.c_str(), v.detail.c_str());
    return 0;
  }
  fprintf(stderr, "upfw-pack: %s: %s\n", opts.verify.c_str(),
          v.state == SigState::kUnsigned ? "not signed" : v.detail.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("upfw-pack %s\n", UPDATE_PROJECT_VERSION);
    return 0;
  }
  Options opts;
  int rc = parse_args(argc, argv, &opts);
  if (rc != 0) return rc < 0 ? 0 : rc;
  if (!opts.keygen.empty()) {
    std::string err;
    if (!signer::generate_key_pair(opts.keygen, &err)) {
      fprintf(stderr, "upfw-pack: %s\n", err.c_str());
      return 1;
    }
    return 0;
  }
  if (!opts.verify.empty()) return verify_image(opts);
  return write_output(opts);
}
