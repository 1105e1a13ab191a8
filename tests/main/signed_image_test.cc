// A camera with trusted keys: -u and -a refuse every image that none of its
// keys signed, before anything on the device changes; without the file,
// signed and unsigned images behave as they always did.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "gtest/gtest.h"
#include "main/image_trust.h"
#include "main/result_log.h"
#include "platform/sim/sim.h"
#include "run_helpers.h"
#include "support/sim_root.h"
#include "support/test_image.h"
#include "support/test_keys.h"

namespace {

// Every file of the device root but the result log, by path.
std::map<std::string, std::string> device_files(const SimRoot& dev) {
  std::map<std::string, std::string> files;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(dev.path())) {
    std::string camera = e.path().string().substr(dev.path().size());
    if (camera == kResultLogPath || !e.is_regular_file()) continue;
    files[camera] = dev.read_file(camera);
  }
  return files;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string key_lines(const std::vector<signer::SecretKey>& keys) {
  std::string text = "# camera maker\n";
  for (const auto& k : keys) text += sig_key_line(k.public_key);
  return text;
}

class TrustedCamera : public testing::Test {
 protected:
  void SetUp() override {
    image_ = dev_.path() + "/fw.bin";
    write_test_image(image_);
    sign_test_image(image_, maker_);
    signed_ = read_bytes(image_);
    dev_.write_file(kTrustedKeysPath, key_lines({maker_}));
  }

  // Runs `option` on `bytes` and expects the refusal: its code in the log
  // and as the status, `message` in the log, and the device as it was.
  void expect_refused(const std::string& option, const std::string& bytes,
                      const std::string& message) {
    write_bytes(image_, bytes);
    auto before = device_files(dev_);
    RunResult r = run_update({option, image_});
    EXPECT_EQ(r.status, kRunUntrustedImage) << r.err;
    std::string log = dev_.read_file(kResultLogPath);
    ASSERT_EQ(log.size(), 512u);
    EXPECT_EQ(log.substr(0, 5), std::string("-32\n\0", 5));
    EXPECT_NE(log.find(message, 256), std::string::npos) << log.substr(256);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // not even the gate's trace
    EXPECT_TRUE(device_files(dev_) == before) << "the device changed";
    EXPECT_FALSE(dev_.exists("/dev/shm/update"));
    dev_.remove_file(kResultLogPath);
  }

  SimRoot dev_;
  signer::SecretKey maker_ = make_test_key();
  std::string image_, signed_;
};

TEST_F(TrustedCamera, RefusesEveryImageItsKeysDidNotSign) {
  upfw_header h;
  upfw_header_decode(reinterpret_cast<const unsigned char*>(signed_.data()),
                     &h);
  const upfw_entry& ker = h.entries[kSlotKer];
  const upfw_entry& fs = h.entries[kSlotFs];
  const upfw_entry& cmd = h.entries[kSlotCmd];
  const size_t trailer_at = fs.offset + fs.size;
  auto flip = [&](size_t at) {
    std::string s = signed_;
    s[at] ^= 0x40;
    return s;
  };
  auto with_header = [&](upfw_header changed) {
    std::string s = signed_;
    upfw_header_encode(changed, reinterpret_cast<unsigned char*>(s.data()));
    return s;
  };
  upfw_header swapped = h;
  std::swap(swapped.entries[kSlotKer], swapped.entries[kSlotFs]);
  upfw_header dropped = h;
  dropped.entries[kSlotCmd].size = 0;
  write_test_image(image_);
  const std::string unsigned_image = read_bytes(image_);
  sign_test_image(image_, make_test_key());
  const std::string stranger = read_bytes(image_);

  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"header byte", flip(3 * kUpfwEntrySize + 9), "invalid: header"},
      {"cmd byte", flip(cmd.offset), "invalid: slot 0"},
      {"ker byte", flip(ker.offset + 777), "invalid: slot 2"},
      {"fs byte", flip(fs.offset + 1), "invalid: slot 3"},
      {"fs fill byte", flip(fs.offset + fs.size - 1), "invalid: slot 3"},
      {"digest list", flip(trailer_at + kSigFixedSize + 5),
       "invalid: signature"},
      {"signature", flip(signed_.size() - 5), "invalid: signature"},
      {"trailer length", flip(signed_.size() - 4), "not signed"},
      {"trailer truncated", signed_.substr(0, signed_.size() - 3),
       "not signed"},
      {"trailer missing", unsigned_image, "not signed"},
      {"untrusted key", stranger, "untrusted key"},
      {"components reordered", with_header(swapped), "invalid: header"},
      {"component dropped", with_header(dropped), "invalid: header"},
  };
  for (const char* option : {"-u", "-a"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(option) + " " + c.name);
      expect_refused(option, c.bytes, c.message);
    }
  }
}

TEST_F(TrustedCamera, UnusableTrustedKeysRefuseEveryImage) {
  struct Case {
    const char* name;
    std::string text;  // empty name: a directory stands in the file's place
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", "hold no key"},
      {"comments only", "# no keys yet\n", "hold no key"},
      {"malformed line", key_lines({maker_}) + "ed25519 00\n",
       "malformed (line 3"},
      {"unreadable", "", "unreadable"},
  };
  for (const char* option : {"-u", "-a"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(option) + " " + c.name);
      dev_.remove_file(kTrustedKeysPath);
      if (std::string(c.name) == "unreadable") {
        std::filesystem::create_directory(dev_.host(kTrustedKeysPath));
      } else {
        dev_.write_file(kTrustedKeysPath, c.text);
      }
      expect_refused(option, signed_, c.message);
    }
  }
}

// Each read the check makes failing in turn (the image's header, the
// trusted keys, the trailer, the components): the refusal says what could
// not be read, never that the image is unsigned, and changes nothing.
TEST_F(TrustedCamera, ReadErrorInTheCheckRefusesAsUnreadable) {
  using platform::sim::Fault;
  int refused = 0;
  for (uint64_t call = 1;; ++call) {
    SCOPED_TRACE("image read " + std::to_string(call));
    write_bytes(image_, signed_);
    auto before = device_files(dev_);
    platform::sim::reset_fault_calls();
    platform::sim::set_fault({Fault::kImageRead, call, EIO, false});
    RunResult r = run_update({"-a", image_});
    platform::sim::clear_faults();
    if (r.status != kRunUntrustedImage) break;  // past the check
    ++refused;
    std::string why = dev_.read_file(kResultLogPath).substr(256);
    EXPECT_TRUE(
        why.starts_with("image not readable: ") ||
        why.starts_with("trusted keys /etc/upfw/trusted-keys unreadable"))
        << why;
    dev_.remove_file(kResultLogPath);
    auto after = device_files(dev_);
    // The simulator's event log names the injected fault.
    before.erase("/var/log/sim-events");
    after.erase("/var/log/sim-events");
    EXPECT_TRUE(after == before) << "the device changed";
  }
  EXPECT_GE(refused, 5);
}

// Under trusted keys the image is opened before the gate: something that is
// not a regular file (a FIFO planted at the image path) is refused at once.
TEST_F(TrustedCamera, ImageThatIsNoFileIsRefused) {
  std::string fifo = dev_.path() + "/fifo.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunResult r = run_update({"-u", fifo});
  EXPECT_EQ(r.status, kRunUntrustedImage);
  EXPECT_NE(r.err.find("image not readable: not a regular file"),
            std::string::npos)
      << r.err;
}

// The check judges the image the run holds open, whatever the path names
// afterwards: a file renamed into its place after the open is never read,
// so it can neither be approved for the open one nor refused for it.
TEST_F(TrustedCamera, CheckJudgesTheOpenImageNotThePath) {
  write_test_image(image_);
  const std::string unsigned_image = read_bytes(image_);
  struct Case {
    const char* name;
    const std::string* opened;
    const std::string* put_in_place;
    int code;
  };
  const Case cases[] = {
      {"unsigned open, signed put in place", &unsigned_image, &signed_,
       kRunUntrustedImage},
      {"signed open, unsigned put in place", &signed_, &unsigned_image, kRunOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(image_, *c.opened);
    ImageFile image;
    ASSERT_TRUE(image.Open(image_.c_str(), "fw.bin"));
    const std::string swap = image_ + ".new";
    write_bytes(swap, *c.put_in_place);
    ASSERT_EQ(rename(swap.c_str(), image_.c_str()), 0);
    char msg[kMessageSize] = {};
    EXPECT_EQ(require_trusted_image(&image, msg), c.code) << msg;
    EXPECT_EQ(image.verdict.state == SigState::kValid, c.code == kRunOk);
  }
}

// With two trusted keys, an image signed by either installs.
TEST_F(TrustedCamera, EitherOfTwoKeysSigns) {
  signer::SecretKey second = make_test_key();
  for (const signer::SecretKey* key : {&maker_, &second}) {
    SimRoot dev;
    dev.write_file(kTrustedKeysPath, key_lines({second, maker_}));
    std::string image = dev.path() + "/fw.bin";
    write_test_image(image);
    sign_test_image(image, *key);
    RunResult r = run_update({"-a", "-u", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(dev.env("bootcmd").find("ker2"), std::string::npos);
    EXPECT_EQ(dev.read_file("/dev/shm/update").substr(0, 100),
              std::string(100, '#'));
  }
}

// -l lists as before and adds one line for a signed image only.
TEST_F(TrustedCamera, ListingAddsTheSignatureState) {
  RunResult r = run_update({"-l", image_});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with(
      "bld2: \nversion = 43.7.0.80\nSignature: valid, signed "
      "by key " +
      sig_key_id_text(sig_key_id(maker_.public_key)) + " (trusted)\n"))
      << r.out;
  // With -a the listing reports the check the analysis already made.
  r = run_update({"-l", "-a", image_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Signature: valid, signed by key "), std::string::npos)
      << r.out;

  write_bytes(image_, signed_.substr(0, signed_.size() - 1) + "x");
  r = run_update({"-l", image_});
  EXPECT_TRUE(r.out.ends_with("bld2: \nversion = 43.7.0.80\n")) << r.out;

  dev_.remove_file(kTrustedKeysPath);
  write_bytes(image_, signed_);
  r = run_update({"-l", image_});
  EXPECT_NE(r.out.find(", not checked: no trusted keys\n"), std::string::npos)
      << r.out;
}

// A camera without trusted keys: a signed image runs exactly as the same
// image unsigned, output and device alike.
TEST(UntrustingCamera, SignedImageBehavesAsUnsigned) {
  std::vector<std::string> outputs;
  std::vector<std::map<std::string, std::string>> devices;
  for (bool sign : {false, true}) {
    SimRoot dev;
    std::string image = dev.path() + "/fw.bin";
    write_test_image(image);
    if (sign) sign_test_image(image, make_test_key());
    RunResult r = run_update({"-a", "-u", image});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out + r.err;
    size_t at;
    while ((at = out.find(dev.path())) != std::string::npos)
      out.replace(at, dev.path().size(), "ROOT");
    outputs.push_back(out);
    auto files = device_files(dev);
    files.erase("/fw.bin");
    devices.push_back(files);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_TRUE(devices[0] == devices[1]);
}

// The image file rewritten while the tool runs, after its signature was
// checked: the flash operation at which the rewrite happens decides how far
// the run got. Whatever it rewrites, nothing that key did not sign reaches
// /dev/shm or stays on flash, the bank that ran stays the one that boots,
// and the run ends with the code of the step that noticed.
TEST_F(TrustedCamera, ImageRewrittenWhileInUseInstallsNothingUnsigned) {
  upfw_header h;
  upfw_header_decode(reinterpret_cast<const unsigned char*>(signed_.data()),
                     &h);
  // Every component changed, with CRC-32s that match the change.
  std::string tampered = signed_;
  for (int slot : {kSlotCmd, kSlotKer, kSlotFs}) {
    upfw_entry& e = h.entries[slot];
    tampered[e.offset + 1] ^= 0x21;
    e.crc32 = crc32(0, tampered.data() + e.offset, e.size);
  }
  upfw_header_encode(h, reinterpret_cast<unsigned char*>(tampered.data()));
  const std::string replacement = dev_.path() + "/replacement.bin";
  write_bytes(replacement, tampered);
  const std::string ker =
      signed_.substr(h.entries[kSlotKer].offset, h.entries[kSlotKer].size);
  const std::string fs =
      signed_.substr(h.entries[kSlotFs].offset, h.entries[kSlotFs].size);

  // Where the writes of an uninterrupted install begin.
  auto first_op = [](const SimRoot& dev, const std::string& what) {
    for (const std::string& line : dev.events())
      if (line.find(": " + what) != std::string::npos)
        return std::stoull(line.substr(strlen("flash op ")));
    return 0ull;
  };
  uint64_t ker_erase = 0, fs_erase = 0;
  {
    SimRoot dev;
    dev.write_file(kTrustedKeysPath, key_lines({maker_}));
    std::string image = dev.path() + "/fw.bin";
    write_bytes(image, signed_);
    platform::sim::set_count_ops(true);
    RunResult r = run_update({"-u", image});
    platform::sim::set_count_ops(false);
    ASSERT_EQ(r.status, 0) << r.err;
    ker_erase = first_op(dev, "erase /dev/mtd4 block 0x0");
    fs_erase = first_op(dev, "erase /dev/mtd6 block 0x0");
    ASSERT_TRUE(ker_erase > 1 && fs_erase > ker_erase);
  }

  struct Case {
    const char* name;
    const char* option;
    uint64_t op;
    int status;
  };
  const Case cases[] = {
      {"-a, at the gate's environment save", "-a", 1, -1},
      {"-u, at the kernel's erase", "-u", ker_erase,
       kNandDigestMismatch | kSlotBitKer},
      {"-u, at the file system's erase", "-u", fs_erase,
       kNandDigestMismatch | kSlotBitFs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRoot dev;
    dev.write_file(kTrustedKeysPath, key_lines({maker_}));
    std::string image = dev.path() + "/fw.bin";
    write_bytes(image, signed_);
    const std::string bootargs = dev.env("bootargs");
    const std::string bootcmd = dev.env("bootcmd");
    const std::map<std::string, const std::string*> other_bank = {
        {"/dev/mtd4", &ker}, {"/dev/mtd6", &fs}};
    std::map<std::string, std::string> before;
    for (const auto& [mtd, unused] : other_bank)
      before[mtd] = dev.read_file(mtd);
    platform::sim::set_image_rewrite(c.op, replacement, image);
    RunResult r = run_update({c.option, image});
    platform::sim::set_image_rewrite(0, "", "");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(read_bytes(image), tampered) << "the rewrite did not happen";
    EXPECT_FALSE(dev.exists("/dev/shm/update"));
    EXPECT_FALSE(dev.exists("/dev/shm/update.part"));
    EXPECT_EQ(dev.env("bootargs"), bootargs);
    EXPECT_EQ(dev.env("bootcmd"), bootcmd);
    // The other bank holds what it held, the signed component or nothing.
    for (const auto& [mtd, signed_bytes] : other_bank) {
      std::string flash = dev.read_file(mtd);
      bool blank = flash.find_first_not_of('\xff') == std::string::npos;
      EXPECT_TRUE(flash == before[mtd] || blank ||
                  flash.starts_with(*signed_bytes))
          << mtd;
    }
  }
}

}  // namespace
