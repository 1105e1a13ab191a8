// Signed images: the trailer parser, the key-list format, and the check of a
// signed image against each way it can be altered.
#include "image/image_sig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_test_util.h"
#include "support/test_keys.h"

using image_test::pattern;
using image_test::read_file;
using image_test::ScratchRoot;
using image_test::write_file;

namespace {

std::array<std::optional<SigDigest>, kUpfwSlots> two_digests() {
  std::array<std::optional<SigDigest>, kUpfwSlots> d;
  d[kSlotKer] = sig_digest("ker", 3);
  d[kSlotFs] = sig_digest("fs", 2);
  return d;
}

std::vector<uint8_t> valid_trailer() {
  SigSignature sig;
  sig.fill(0x5A);
  return sig_trailer_encode(SigKeyId{1, 2, 3, 4, 5, 6, 7, 8},
                            sig_digest("header", 6), two_digests(), sig);
}

TEST(SigTrailerTest, RoundTrip) {
  std::vector<uint8_t> bytes = valid_trailer();
  ASSERT_EQ(bytes.size(), kSigMinTrailer + 2 * kSigRecordSize);
  SigTrailer t;
  std::string why;
  ASSERT_TRUE(sig_trailer_parse(bytes, &t, &why)) << why;
  EXPECT_EQ(t.key_id, (SigKeyId{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(t.header_digest, sig_digest("header", 6));
  EXPECT_EQ(t.digests, two_digests());
  EXPECT_EQ(t.signature[0], 0x5A);
  EXPECT_EQ(t.signed_bytes,
            sig_signed_bytes(t.key_id, t.header_digest, t.digests));
}

// Every field the parser must hold to its one valid form.
TEST(SigTrailerTest, RefusesEveryMalformedField) {
  constexpr size_t r0 = kSigFixedSize, r1 = kSigFixedSize + kSigRecordSize;
  struct Case {
    const char* name;
    void (*mutate)(std::vector<uint8_t>*);
  };
  const Case cases[] = {
      {"magic", [](auto* b) { (*b)[3] ^= 1; }},
      {"version", [](auto* b) { (*b)[8] = 2; }},
      {"version high byte", [](auto* b) { (*b)[9] = 1; }},
      {"algorithm", [](auto* b) { (*b)[10] = 2; }},
      {"count above slots", [](auto* b) { (*b)[11] = 7; }},
      {"count below records", [](auto* b) { (*b)[11] = 1; }},
      {"length field", [](auto* b) { b->back() ^= 1; }},
      {"length field low byte", [](auto* b) { (*b)[b->size() - 4] += 1; }},
      {"slot out of range", [](auto* b) { (*b)[r1] = 6; }},
      {"slots out of order", [](auto* b) { std::swap((*b)[r0], (*b)[r1]); }},
      {"slot repeated", [](auto* b) { (*b)[r1] = (*b)[r0]; }},
      {"reserved byte", [](auto* b) { (*b)[r0 + 2] = 1; }},
      {"truncated", [](auto* b) { b->erase(b->begin()); }},
      {"one byte more", [](auto* b) { b->insert(b->begin() + 20, 0); }},
      {"empty", [](auto* b) { b->clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = valid_trailer();
    c.mutate(&bytes);
    SigTrailer t;
    std::string why;
    EXPECT_FALSE(sig_trailer_parse(bytes, &t, &why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(SigKeyListTest, Lines) {
  const std::string hex(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    int keys;  // -1: malformed
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"comments and blank lines", "# maker\n\n#\n", 0},
      {"one key", "ed25519 " + hex + "\n", 1},
      {"no final newline", "ed25519 " + hex, 1},
      {"two keys", "# a\ned25519 " + hex + "\ned25519 " + hex + "\n", 2},
      {"short key", "ed25519 " + hex.substr(1) + "\n", -1},
      {"long key", "ed25519 " + hex + "a\n", -1},
      {"not hex", "ed25519 " + hex.substr(1) + "g\n", -1},
      {"two blanks", "ed25519  " + hex + "\n", -1},
      {"trailing text", "ed25519 " + hex + " maker\n", -1},
      {"carriage return", "ed25519 " + hex + "\r\n", -1},
      {"other algorithm", "rsa " + hex + "\n", -1},
      {"indented comment", " # maker\n", -1},
      {"bad line after a key", "ed25519 " + hex + "\nx\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SigPublicKey> keys;
    std::string why;
    bool ok = sig_parse_key_list(c.text, &keys, &why);
    EXPECT_EQ(ok, c.keys >= 0) << why;
    if (ok) {
      EXPECT_EQ(static_cast<int>(keys.size()), c.keys);
    }
  }
}

TEST(SigKeyListTest, KeyLineParsesBack) {
  signer::SecretKey key = make_test_key();
  std::vector<SigPublicKey> keys;
  std::string why;
  ASSERT_TRUE(sig_parse_key_list(sig_key_line(key.public_key), &keys, &why));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], key.public_key);
}

// A signed image: cmd, ker (with 0xFF fill) and fs, then the trailer.
class SignedImage : public testing::Test {
 protected:
  void SetUp() override {
    image_test::ImageBuilder b;
    b.add(kSlotCmd, "cmd", pattern(100, 1));
    std::string ker = pattern(3000, 2) + std::string(1096, '\xFF');
    b.add(kSlotKer, "ker", ker);
    b.add(kSlotFs, "fs", pattern(6144, 3));
    b.entry(kSlotTool) = {};
    snprintf(b.entry(kSlotTool).name, 8, "tool");  // named, no data
    path_ = root_.path("fw.bin");
    b.write(path_);
    sign_test_image(path_, key_);
    signed_ = read_file(path_);
    header_ = b.header();
  }

  SigVerdict check(const std::string& bytes) {
    write_file(path_, bytes);
    return sig_check_image(path_.c_str(), keys_);
  }

  ScratchRoot root_;
  signer::SecretKey key_ = make_test_key();
  std::vector<SigPublicKey> keys_ = {key_.public_key};
  std::string path_, signed_;
  upfw_header header_;
};

TEST_F(SignedImage, ValidCarriesHeaderAndDigests) {
  SigVerdict v = check(signed_);
  ASSERT_EQ(v.state, SigState::kValid) << v.detail;
  EXPECT_EQ(std::string(v.header.begin(), v.header.end()),
            signed_.substr(0, kUpfwHeaderSize));
  EXPECT_EQ(v.key_id, sig_key_id(key_.public_key));
  const upfw_entry& ker = header_.entries[kSlotKer];
  std::string data = signed_.substr(ker.offset, ker.size);
  ComponentDigest streamed;  // fed in pieces, as a writer feeds it
  streamed.update(data.data(), 1000);
  streamed.update(data.data() + 1000, data.size() - 1000);
  EXPECT_EQ(v.digests[kSlotKer], streamed.finish());
  EXPECT_FALSE(v.digests[kSlotTool].has_value());
  EXPECT_FALSE(v.digests[kSlotBld].has_value());
}

// Every alteration of a signed image is found, and named for what it is.
TEST_F(SignedImage, EveryAlterationIsFound) {
  const size_t trailer_at =
      signed_.size() - (kSigMinTrailer + 3 * kSigRecordSize);
  const upfw_entry& ker = header_.entries[kSlotKer];
  const upfw_entry& fs = header_.entries[kSlotFs];
  const upfw_entry& cmd = header_.entries[kSlotCmd];
  auto flip = [&](size_t at) {
    std::string s = signed_;
    s[at] ^= 0x01;
    return s;
  };
  auto with_header = [&](upfw_header h) {
    std::string s = signed_;
    upfw_header_encode(h, reinterpret_cast<unsigned char*>(s.data()));
    return s;
  };
  upfw_header swapped = header_;
  std::swap(swapped.entries[kSlotKer].offset, swapped.entries[kSlotFs].offset);
  std::swap(swapped.entries[kSlotKer].size, swapped.entries[kSlotFs].size);
  upfw_header dropped = header_;
  dropped.entries[kSlotCmd].offset = 0;
  write_file(path_, signed_);
  sign_test_image(path_, make_test_key());
  const std::string other_signed = read_file(path_);
  struct Case {
    const char* name;
    std::string bytes;
    SigState state;
  };
  const Case cases[] = {
      {"header version byte", flip(2 * kUpfwEntrySize + 8),
       SigState::kHeaderChanged},
      {"header reserved byte", flip(1000), SigState::kHeaderChanged},
      {"cmd byte", flip(cmd.offset + 50), SigState::kComponentChanged},
      {"ker byte", flip(ker.offset), SigState::kComponentChanged},
      {"ker fill byte", flip(ker.offset + ker.size - 1),
       SigState::kComponentChanged},
      {"fs last byte", flip(fs.offset + fs.size - 1),
       SigState::kComponentChanged},
      {"digest list", flip(trailer_at + kSigFixedSize + kSigRecordSize + 10),
       SigState::kBadSignature},
      {"header digest", flip(trailer_at + 30), SigState::kBadSignature},
      {"key id", flip(trailer_at + 12), SigState::kUnknownKey},
      {"signature", flip(signed_.size() - 10), SigState::kBadSignature},
      {"trailer length", flip(signed_.size() - 4), SigState::kUnsigned},
      {"trailer truncated", signed_.substr(0, signed_.size() - 1),
       SigState::kUnsigned},
      {"trailer missing", signed_.substr(0, trailer_at), SigState::kUnsigned},
      {"byte before the trailer",
       signed_.substr(0, trailer_at) + "x" + signed_.substr(trailer_at),
       SigState::kLayoutChanged},
      {"components swapped", with_header(swapped), SigState::kHeaderChanged},
      {"component dropped", with_header(dropped), SigState::kHeaderChanged},
      {"untrusted key", other_signed, SigState::kUnknownKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SigVerdict v = check(c.bytes);
    EXPECT_EQ(static_cast<int>(v.state), static_cast<int>(c.state)) << v.detail;
  }
}

// A trailer that the trusted key did sign but that leaves a present
// component out (a faulty signer) still does not pass.
TEST_F(SignedImage, SignedListMustNameEveryPresentSlot) {
  const size_t trailer_at =
      signed_.size() - (kSigMinTrailer + 3 * kSigRecordSize);
  SigTrailer t;
  std::string why;
  std::string raw = signed_.substr(trailer_at);
  ASSERT_TRUE(sig_trailer_parse(
      {reinterpret_cast<const uint8_t*>(raw.data()), raw.size()}, &t, &why));
  t.digests[kSlotCmd].reset();
  std::vector<uint8_t> message =
      sig_signed_bytes(t.key_id, t.header_digest, t.digests);
  SigSignature sig;
  crypto_sign_ed25519_detached(sig.data(), nullptr, message.data(),
                               message.size(), key_.bytes.data());
  std::vector<uint8_t> trailer =
      sig_trailer_encode(t.key_id, t.header_digest, t.digests, sig);
  SigVerdict v = check(signed_.substr(0, trailer_at) +
                       std::string(trailer.begin(), trailer.end()));
  EXPECT_EQ(static_cast<int>(v.state),
            static_cast<int>(SigState::kLayoutChanged))
      << v.detail;
}

// Signing again (another key) replaces the trailer instead of stacking one
// more behind it; either of two trusted keys is enough.
TEST_F(SignedImage, ResignReplacesTrailer) {
  signer::SecretKey other = make_test_key();
  write_file(path_, signed_);
  sign_test_image(path_, other);
  EXPECT_EQ(read_file(path_).size(), signed_.size());
  keys_ = {key_.public_key, other.public_key};
  EXPECT_EQ(sig_check_image(path_.c_str(), keys_).state, SigState::kValid);
  keys_ = {key_.public_key};
  EXPECT_EQ(sig_check_image(path_.c_str(), keys_).state, SigState::kUnknownKey);
}

}  // namespace
