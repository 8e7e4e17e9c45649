/*
 * Checks the digests, the keyed digest and the Base64 functions of core::hashing against published
 * values and against each other. Digests are compared as hex text, so a mismatch prints readably.
 * The file digest is held against the in-memory one, which the known vectors cover. Base64 is
 * tested in both directions with one table, and a second table lists texts the decoder must
 * refuse.
 */
#include "core/hashing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

namespace h = core::hashing;

std::string hex(const h::Bytes& b) { return h::to_hex(b); }

TEST(Hashing, ShaKnownVectors) {
  EXPECT_EQ(hex(h::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(h::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(h::sha384("")),
            "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
  EXPECT_EQ(hex(h::sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

TEST(Hashing, HmacSha256Rfc4231) {
  // The key is built with an explicit count of 20 bytes. It and the next key are shorter than the
  // 64-byte block of SHA-256, unlike the 131-byte key further down.
  EXPECT_EQ(hex(h::hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex(h::hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Keys longer than the block are hashed first.
  EXPECT_EQ(hex(h::hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Hashing, FileDigestMatchesInMemoryDigestAcrossBuffers) {
  std::string data;
  // The cast keeps the low byte, and as 31 is odd the pattern runs through all 256 values before
  // repeating. 300,000 is no multiple of a power-of-two buffer such as 4096 (73 * 4096 + 992), so
  // the last read is a partial one.
  for (int i = 0; i < 300'000; ++i) data += static_cast<char>(i * 31);
  std::string path = ::testing::TempDir() + "/hashing_test_file.bin";
  std::ofstream(path, std::ios::binary) << data;
  auto digest = h::sha256_file(path);
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, h::sha256(data));
  std::remove(path.c_str());

  auto missing = h::sha256_file(::testing::TempDir() + "/no-such-file");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no-such-file"), std::string::npos);
}

// plain owns its bytes as a std::string because one row holds NULs, which need an explicit length.
struct Base64Case {
  std::string_view name;
  std::string plain;
  std::string_view standard;
  std::string_view url;
};
class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, EncodesAndDecodesBothAlphabets) {
  const auto& c = GetParam();
  EXPECT_EQ(h::base64_encode(c.plain), c.standard);
  EXPECT_EQ(h::base64url_encode(c.plain), c.url);
  // One decoder takes both forms: the standard alphabet with padding and the URL alphabet without
  // it.
  EXPECT_EQ(h::base64_decode(c.standard), c.plain);
  EXPECT_EQ(h::base64_decode(c.url), c.plain);
}

// The rows from "f" to "foobar" pass through the three possible endings: one byte left over gives
// two padding signs, two give one, and a full group of three gives none.
INSTANTIATE_TEST_SUITE_P(Hashing, Base64,
                         ::testing::Values(Base64Case{"empty", "", "", ""}, Base64Case{"f", "f", "Zg==", "Zg"},
                                           Base64Case{"fo", "fo", "Zm8=", "Zm8"},
                                           Base64Case{"foo", "foo", "Zm9v", "Zm9v"},
                                           Base64Case{"foob", "foob", "Zm9vYg==", "Zm9vYg"},
                                           Base64Case{"fooba", "fooba", "Zm9vYmE=", "Zm9vYmE"},
                                           Base64Case{"foobar", "foobar", "Zm9vYmFy", "Zm9vYmFy"},
                                           Base64Case{"alphabet_differs", "\xfb\xff\xbf", "+/+/", "-_-_"},
                                           Base64Case{"nul_bytes", std::string("\0\0", 2), "AAA=", "AAA"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hashing, Base64RoundTripsEveryByte) {
  std::string all;
  // 256 is 85 * 3 + 1, so this round trip also ends in an incomplete group.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(h::base64_decode(h::base64_encode(all)), all);
  EXPECT_EQ(h::base64_decode(h::base64url_encode(all)), all);
}

class Base64Garbage : public ::testing::TestWithParam<std::string_view> {};

TEST_P(Base64Garbage, IsRefused) { EXPECT_FALSE(h::base64_decode(GetParam())) << GetParam(); }

// A single leftover character holds 6 bits and cannot form a byte, which rules out "Z" and
// "Zm9vY". Padding may be absent, but if present it must be complete and at the end. Blanks and
// line ends are refused, not skipped.
INSTANTIATE_TEST_SUITE_P(Hashing, Base64Garbage,
                         ::testing::Values("Z", "Zm9vY", "Zg=", "Zg===", "Zm9=v", "Zm9v!", "Zm9 v", "Zm9v\n", "=",
                                           "===="));

}  // namespace
