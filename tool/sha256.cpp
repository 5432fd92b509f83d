// SHA-256 and HMAC-SHA256: the system's only cryptography. The hub checks
// every signature made here, so results must match the published algorithms
// byte for byte. No state lives outside the caller's sha_state, so the chat
// worker thread and the door's main thread may hash at the same time.
#include "tool/sha256.h"

#include <cstring>

// Not static, so that sync.cpp's event_id can copy it into a fresh state just as sha_hex and
// hmac_hex do here; every computation must start from these values.
const uint32_t h[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Round constants: the first 32 bits of the fractional parts of the cube
// roots of the first 64 primes.
static const uint32_t k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static const char x[] = "0123456789abcdef";

// Every call here passes bits between 2 and 25, so the left shift by 32 - bits never reaches 32.
static uint32_t rotr(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

void sha_block(sha_state *state, const uint8_t *block) {
  // The message schedule: 16 words taken from the block, then 48 derived from earlier ones.
  uint32_t w[64];
  // Bytes are read big-endian, so block bytes 0..3 become w[0] with byte 0 highest.
  for (int i = 0; i < 16; i++)
    w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
           (uint32_t)block[4 * i + 2] << 8 | (uint32_t)block[4 * i + 3];
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The working variables start from the current chaining value; hh stands for the eighth because
  // h names the initial values.
  uint32_t a = state->words[0], b = state->words[1], c = state->words[2], d = state->words[3];
  uint32_t e = state->words[4], f = state->words[5], g = state->words[6], hh = state->words[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the round result back into the old chaining value lets the next block, or sha_end,
  // continue from it.
  state->words[0] += a;
  state->words[1] += b;
  state->words[2] += c;
  state->words[3] += d;
  state->words[4] += e;
  state->words[5] += f;
  state->words[6] += g;
  state->words[7] += hh;
}

void sha_add(sha_state *state, const void *data, size_t length) {
  const uint8_t *bytes = (const uint8_t *)data;
  // The total is counted before buffering because sha_end encodes it as the message bit length.
  state->length += length;
  while (length > 0) {
    // Fills the block only up to its 64 bytes: with fill 60 and 10 new bytes, 4 complete and
    // compress the block, and the other 6 start the next one.
    size_t take = 64 - state->fill;
    if (take > length) take = length;
    memcpy(state->block + state->fill, bytes, take);
    state->fill += take;
    bytes += take;
    length -= take;
    if (state->fill == 64) {
      sha_block(state, state->block);
      state->fill = 0;
    }
  }
}

void sha_end(sha_state *state, uint8_t out[32]) {
  // The 0x80 marker always fits because fill is at most 63 between calls. The last 8 bytes must
  // hold the length, so with fill 57 after the marker the rest is zeroed, compressed, and a fresh
  // block begins.
  state->block[state->fill++] = 0x80;
  if (state->fill > 56) {
    memset(state->block + state->fill, 0, 64 - state->fill);
    sha_block(state, state->block);
    state->fill = 0;
  }
  memset(state->block + state->fill, 0, 56 - state->fill);
  // Bits, not bytes, stored big-endian in bytes 56..63.
  uint64_t bits = state->length * 8;
  for (int i = 0; i < 8; i++) state->block[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
  sha_block(state, state->block);
  // The digest is the eight chaining words, each written high byte first.
  for (int i = 0; i < 8; i++) {
    out[4 * i] = (uint8_t)(state->words[i] >> 24);
    out[4 * i + 1] = (uint8_t)(state->words[i] >> 16);
    out[4 * i + 2] = (uint8_t)(state->words[i] >> 8);
    out[4 * i + 3] = (uint8_t)state->words[i];
  }
}

void hex_digest(const uint8_t digest[32], char out[65]) {
  for (int i = 0; i < 32; i++) {
    out[2 * i] = x[digest[i] >> 4];
    out[2 * i + 1] = x[digest[i] & 15];
  }
  out[64] = '\0';
}

void sha_hex(const void *data, size_t length, char out[65]) {
  sha_state s;
  memcpy(s.words, h, sizeof s.words);
  s.length = 0;
  s.fill = 0;
  sha_add(&s, data, length);
  uint8_t digest[32];
  sha_end(&s, digest);
  hex_digest(digest, out);
}

void hmac_hex(const char *key, const void *message, size_t length, char out[65]) {
  uint8_t key_block[64] = {0};
  size_t key_length = strlen(key);
  sha_state s;
  // A key of up to 64 bytes is used as it is, zero-padded; a longer one is replaced by its 32-byte
  // SHA-256, the rest of key_block staying zero.
  if (key_length <= 64) {
    memcpy(key_block, key, key_length);
  } else {
    memcpy(s.words, h, sizeof s.words);
    s.length = 0;
    s.fill = 0;
    sha_add(&s, key, key_length);
    sha_end(&s, key_block);
  }

  uint8_t pad[64], inner[32], outer[32];
  // Inner hash: the key block XOR 0x36, then the message.
  for (int i = 0; i < 64; i++) pad[i] = key_block[i] ^ 0x36;
  memcpy(s.words, h, sizeof s.words);
  s.length = 0;
  s.fill = 0;
  sha_add(&s, pad, 64);
  sha_add(&s, message, length);
  sha_end(&s, inner);

  // Outer hash: the key block XOR 0x5c, then the 32-byte inner digest; s is reset before each of
  // the up to three computations.
  for (int i = 0; i < 64; i++) pad[i] = key_block[i] ^ 0x5c;
  memcpy(s.words, h, sizeof s.words);
  s.length = 0;
  s.fill = 0;
  sha_add(&s, pad, 64);
  sha_add(&s, inner, 32);
  sha_end(&s, outer);
  hex_digest(outer, out);
}
