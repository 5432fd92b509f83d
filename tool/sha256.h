// SHA-256 and HMAC-SHA256, shared by GOURLO-CONFIG and the door program.
// Plain functions over a caller-owned state; every digest leaves as 64
// lowercase hexadecimal characters and a NUL.
#pragma once

#include <cstddef>
#include <cstdint>

// Running state of one SHA-256 computation. A new computation copies the
// initial hash values `h` into `words` and sets `length` and `fill` to 0:
//   sha_state s; memcpy(s.words, h, sizeof s.words); s.length = 0; s.fill = 0;
struct sha_state {
  uint32_t words[8];   // chaining value H0..H7
  uint64_t length;     // message bytes taken in so far
  uint8_t block[64];   // the next message block being collected
  uint64_t fill;       // bytes waiting in block, 0..63 between calls
};

// The eight initial hash values H0..H7 of SHA-256.
extern const uint32_t h[8];

// Runs the compression function on one 64-byte block.
void sha_block(sha_state *state, const uint8_t *block);
// Takes in length more message bytes; length may be 0.
void sha_add(sha_state *state, const void *data, size_t length);
// Pads the message and writes the 32-byte digest. The state is spent afterwards.
void sha_end(sha_state *state, uint8_t out[32]);
// Writes a 32-byte digest as 64 lowercase hexadecimal characters and a NUL.
void hex_digest(const uint8_t digest[32], char out[65]);
// SHA-256 of length bytes, written as with hex_digest.
void sha_hex(const void *data, size_t length, char out[65]);
// HMAC-SHA256 of length message bytes under the NUL-terminated key, in hex.
void hmac_hex(const char *key, const void *message, size_t length, char out[65]);
