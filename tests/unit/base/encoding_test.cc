/*
 * Pins down the text forms of bytes and ids, and the type that carries a value or an error. Base64
 * is checked in both directions for the padded standard alphabet and the unpadded URL one, and
 * each decoder must refuse the other's form. A Uuid is made at random, from text and from raw
 * bytes, and prints in upper case whichever case was read.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/result.h"
#include "base/uuid.h"

namespace tavlio {
namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* std;
    const char* url;
  } cases[] = {{"", "", ""},         {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
               {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
               {"foobar", "Zm9vYmFy", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    Bytes b = toBytes(c.plain);
    EXPECT_EQ(base64Encode(b), c.std);
    EXPECT_EQ(base64UrlEncode(b), c.url);
    EXPECT_EQ(base64Decode(c.std), b) << c.std;
    EXPECT_EQ(base64UrlDecode(c.url), b) << c.url;
  }
  // In groups of six bits these bytes are 62, 63, 63, 62, the two values whose characters differ
  // between the alphabets.
  Bytes high = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64Encode(high), "+//+");
  EXPECT_EQ(base64UrlEncode(high), "-__-");
}

TEST(Base64, RejectsMalformedText) {
  // "Zh==" has valid length and padding, but one byte uses only 8 of its 12 bits and the 4 left
  // over are not zero; "Zg==" is the accepted spelling.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v!", "Zm9v\n", "=Zg=", "Zm=v", "-__-"})
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  // A single character carries 6 bits, too few for a byte.
  for (const char* bad : {"Z", "Zg==", "+//+", "Zh"})
    EXPECT_FALSE(base64UrlDecode(bad).has_value()) << bad;
}

TEST(Uuid, RandomIsVersion4AndRoundTrips) {
  Uuid a = Uuid::random(), b = Uuid::random();
  EXPECT_NE(a, b);
  // The high half of byte 6 holds the version, and the top two bits of byte 8 must be 10, the
  // variant.
  EXPECT_EQ(a.bytes()[6] >> 4, 4);
  EXPECT_EQ(a.bytes()[8] & 0xC0, 0x80);
  std::string s = a.string();
  EXPECT_EQ(s.size(), 36u);
  for (char c : s)
    EXPECT_FALSE(c >= 'a' && c <= 'z');
  EXPECT_EQ(Uuid::parse(s), a);
}

TEST(Uuid, ParsesEitherCaseAndRejectsOtherShapes) {
  auto u = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->string(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(u->bytes()[0], 0x6b);
  EXPECT_EQ(u->bytes()[15], 0xc8);
  EXPECT_EQ(Uuid::fromBytes(ByteView(u->bytes())), u);
  // Each text breaks one thing: no dashes, a digit short, a non-hex digit, added braces, or a
  // wrong separator at the right length.
  for (const char* bad : {"", "6ba7b8109dad11d180b400c04fd430c8", "6ba7b810-9dad-11d1-80b4-00c04fd430c",
                          "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
                          "6ba7b810+9dad-11d1-80b4-00c04fd430c8"})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  Bytes fifteen(15, 0);
  EXPECT_FALSE(Uuid::fromBytes(fifteen));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 3;
  Result<int> bad = unexpected(std::string("no"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "no");
  // With no value to hold, a default-constructed Result<void> means success.
  Result<void> fine;
  Result<void> failed = unexpected(std::string("x"));
  EXPECT_TRUE(fine.ok());
  EXPECT_FALSE(failed.ok());
}

}  // namespace
}  // namespace tavlio
