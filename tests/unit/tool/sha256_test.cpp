// SHA-256 and HMAC-SHA256 against published known answers, the padding
// boundaries and split updates.
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tool/sha256.h"

static void sha_start(sha_state *s) {
  memcpy(s->words, h, sizeof s->words);
  s->length = 0;
  s->fill = 0;
}

static std::string digest_hex(const std::string &message) {
  char hex[65];
  sha_hex(message.data(), message.size(), hex);
  return hex;
}

static std::string hmac(const std::string &key, const std::string &message) {
  char hex[65];
  hmac_hex(key.c_str(), message.data(), message.size(), hex);
  return hex;
}

TEST(Sha256, KnownAnswersAndPaddingBoundaries) {
  struct Case {
    std::string message;
    const char *digest;
  } cases[] = {
      // Examples of FIPS 180-4.
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Empty: the one padding block alone.
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // 55 bytes fit one padding block; from 56 the length needs a second.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const Case &c : cases) EXPECT_EQ(digest_hex(c.message), c.digest) << "length " << c.message.size();
}

TEST(Sha256, SplitUpdatesInAnySizesGiveTheSameDigest) {
  std::string message;
  for (int i = 0; i < 1000; i++) message += (char)(i * 7 + 3);
  const std::string whole = digest_hex(message);
  const size_t patterns[][6] = {
      {0, 1, 0, 63, 64, 65}, {55, 0, 9, 1, 200, 0}, {64, 64, 64, 0, 0, 1}, {3, 5, 7, 11, 13, 17},
  };
  for (const auto &sizes : patterns) {
    sha_state s;
    sha_start(&s);
    size_t at = 0;
    for (size_t i = 0; at < message.size(); i++) {
      size_t take = std::min(sizes[i % 6], message.size() - at);
      sha_add(&s, message.data() + at, take);
      at += take;
      EXPECT_LT(s.fill, 64u);
    }
    uint8_t digest[32];
    sha_end(&s, digest);
    char hex[65];
    hex_digest(digest, hex);
    EXPECT_EQ(whole, hex) << "first chunk " << sizes[0];
  }
}

TEST(Sha256, HexFormIsSixtyFourLowercaseCharactersAndANul) {
  uint8_t digest[32] = {0x00, 0x0f, 0xa5, 0xff};
  char hex[66];
  memset(hex, 'Z', sizeof hex);
  hex_digest(digest, hex);
  EXPECT_EQ(hex[64], '\0');
  EXPECT_EQ(hex[65], 'Z');
  EXPECT_EQ(strspn(hex, "0123456789abcdef"), 64u);
  EXPECT_EQ(std::string(hex, 10), "000fa5ff00");
}

TEST(HmacSha256, Rfc4231Cases) {
  std::string key4;
  for (char c = 1; c <= 25; c++) key4 += c;
  struct Case {
    std::string key, message;
    const char *mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case &c : cases) EXPECT_EQ(hmac(c.key, c.message), c.mac) << "key of " << c.key.size();
}

TEST(HmacSha256, KeysAroundTheBlockSizeAndTheSelfTestKey) {
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  struct Case {
    std::string key;
    const char *mac;
  } cases[] = {
      {"key", "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"},
      {std::string(64, 'k'), "bbbf90167fe46c7a3fa5b549325ad6428715eae339737730860fcea2c3f43d5c"},
      {std::string(65, 'k'), "63f1ed5027bf6810091903c27a414315327d40360d0e4c3086c4b303c19efd60"},
      {std::string(256, 'k'), "ce1d60dcb978bf75f4bf906cfb66a340fb22874995fdf9c0b692a24dbdd19b56"},
  };
  for (const Case &c : cases) EXPECT_EQ(hmac(c.key, fox), c.mac) << "key of " << c.key.size();
}

TEST(HmacSha256, MessageIsTakenByLengthWithAnyByte) {
  const std::string with_nul("a\0b\xff", 4);
  EXPECT_NE(hmac("key", with_nul), hmac("key", "a"));
  EXPECT_EQ(hmac("key", with_nul), "89e9982cfc73a63aa5f0de11a9be8589bc8306ae393c2fc76f345114062a1bce");
}
