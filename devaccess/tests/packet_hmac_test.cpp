// The tag primitive against the published HMAC-SHA-224 test vectors (RFC 4231), and the
// random generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devaccess/packet_codec.h"

namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Two digits make one byte, so "0e2a" gives 0x0e and 0x2a. Writing the bound as i + 1 < size
  // also covers an empty string, where size - 1 would wrap; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> Repeat(uint8_t byte, size_t n) { return std::vector<uint8_t>(n, byte); }

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Vector {
  const char* name;
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
  std::string tag;  // hex; shorter than 28 bytes where the RFC truncates
};

// Built on the first call and kept for the rest of the run, so callers may hold references into
// it. The order matters too: CopiesAtMostTheWholeTag picks its vector by index.
const std::vector<Vector>& Rfc4231() {
  static const std::vector<Vector> v = {
      {"case 1", Repeat(0x0b, 20), Text("Hi There"),
       "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {"case 2", Text("Jefe"), Text("what do ya want for nothing?"),
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {"case 3", Repeat(0xaa, 20), Repeat(0xdd, 50),
       "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
      {"case 4", Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
       "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
      {"case 5 (truncated to 128 bits)", Repeat(0x0c, 20), Text("Test With Truncation"),
       "0e2aea68a90c8d37c988bcdb9fca6fa8"},
      {"case 6 (key longer than a block)", Repeat(0xaa, 131),
       Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
      {"case 7 (key and data longer than a block)", Repeat(0xaa, 131),
       Text("This is a test using a larger than block-size key and a larger than block-size data."
            " The key needs to be hashed before being used by the HMAC algorithm."),
       "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
  };
  return v;
}

TEST(HmacSha224, MatchesRfc4231Vectors) {
  for (const Vector& v : Rfc4231()) {
    const std::vector<uint8_t> expected = Hex(v.tag);
    // Four bytes longer than a full tag and filled with 0xEE, so a write past the requested length
    // shows. For the 16-byte case 5 the byte looked at is out[16], which a full-length copy would
    // overwrite.
    std::vector<uint8_t> out(kPacketTagLength + 4, 0xEE);
    ASSERT_TRUE(HmacSha224(v.key.data(), uint32_t(v.key.size()), v.data.data(), uint32_t(v.data.size()),
                           out.data(), uint32_t(expected.size())))
        << v.name;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + expected.size()), expected) << v.name;
    // Only the first n bytes are written.
    EXPECT_EQ(out[expected.size()], 0xEE) << v.name;
  }
}

TEST(HmacSha224, CopiesAtMostTheWholeTag) {
  // Index 1 is case 2, whose tag has all 28 bytes; the truncated case 5 has too few for the
  // comparison below.
  const Vector& v = Rfc4231()[1];
  std::vector<uint8_t> out(40, 0xEE);
  // Asking for 40 bytes still succeeds, so a true result does not mean that the whole buffer was
  // filled.
  ASSERT_TRUE(HmacSha224(v.key.data(), uint32_t(v.key.size()), v.data.data(), uint32_t(v.data.size()),
                         out.data(), 40));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 28), Hex(v.tag));
  EXPECT_EQ(out[28], 0xEE);
}

TEST(HmacSha224, EmptyKeyAndEmptyData) {
  // Reference value of HMAC-SHA-224 with an empty key over empty data.
  uint8_t out[28];
  // A null pointer is accepted for the key and for the data when the length beside it is 0.
  ASSERT_TRUE(HmacSha224(nullptr, 0, nullptr, 0, out, 28));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 28),
            Hex("5ce14f72894662213e2748d2a6ba234b74263910cedde2f5a9271524"));
}

TEST(HmacSha224, PreparedKeysGiveTheSameTags) {
  // A copy, because the shared table is const and the extra case belongs to this test alone.
  std::vector<Vector> cases = Rfc4231();
  cases.push_back({"empty key", {}, {}, "5ce14f72894662213e2748d2a6ba234b74263910cedde2f5a9271524"});
  for (const Vector& v : cases) {
    const std::vector<uint8_t> expected = Hex(v.tag);
    PreparedHmacKey prepared;
    // One Init serves both rounds below, so a tag calculation that changed the prepared states
    // would fail in the second round.
    ASSERT_TRUE(HmacSha224Init(prepared, v.key.data(), uint32_t(v.key.size()))) << v.name;
    // Each tag starts again from the prepared states: the second equals the first.
    for (int round = 0; round < 2; ++round) {
      std::vector<uint8_t> out(kPacketTagLength + 4, 0xEE);
      ASSERT_TRUE(
          HmacSha224(prepared, v.data.data(), uint32_t(v.data.size()), out.data(), uint32_t(expected.size())))
          << v.name;
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + expected.size()), expected) << v.name;
      EXPECT_EQ(out[expected.size()], 0xEE) << v.name;
    }
  }
}

TEST(HmacSha224, AnUnpreparedKeyTagsNothing) {
  // Value-initialised and not passed through HmacSha224Init, so it holds no usable states.
  PreparedHmacKey prepared{};
  uint8_t out[28];
  // The fill is not zero, so the zeros expected below must come from the failing call itself.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_FALSE(HmacSha224(prepared, out, 4, out, 28));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 28), std::vector<uint8_t>(28, 0));
}

TEST(RandomBytes, DrawsDiffer) {
  // Both start as zeros, so a draw that reported success without writing would leave them equal.
  // Two real 16-byte draws match by chance once in 2^128.
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(RandomBytes(a, sizeof a));
  ASSERT_TRUE(RandomBytes(b, sizeof b));
  EXPECT_NE(std::vector<uint8_t>(a, a + 16), std::vector<uint8_t>(b, b + 16));
  EXPECT_NE(std::vector<uint8_t>(a, a + 16), std::vector<uint8_t>(16, 0));
}

}  // namespace
