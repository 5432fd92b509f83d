// The chat client's JSON reader: the strict grammar check that fills a
// record's token array, and the lookups that copy root members out of it with
// bounded unescaping. Everything lives in the caller's record; nothing is
// allocated and nothing is global, so the worker and the main thread may both
// read at once.
#include "chat/chat_json.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

static int cj_value(cj_json *json, int depth);
static void cj_skip_space(cj_json *json);
static int cj_is_space(char c);
static int cj_is_escape(char c);
static int cj_is_primitive(const char *start, int length);
static int cj_is_number(const char *start, int length);
static int cj_skip_digits(const char *start, int length, int *i);
static int cj_hex_digit(char c);
static int cj_decode(const cj_json *json, const cj_token *token, char *out);

// Escapes a string may hold after a backslash (besides "u" and its four hex
// digits), each with the byte it stands for.
static const struct {
  char name;
  char byte;
} cj_escapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
};

// The literal words a primitive may be.
static const char *const cj_words[] = {"true", "false", "null"};

// Characters that end a primitive besides the end of the text.
static const char cj_primitive_ends[] = ",]} \r\n\t";

// Grammar white space: what isspace counts as space in the C locale, spelled
// out so that no locale of the program can widen it.
static int cj_is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static void cj_skip_space(cj_json *json) {
  while (cj_is_space(json->text[json->pos])) json->pos++;
}

// Value of one hexadecimal digit, or -1.
static int cj_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int cj_is_escape(char c) {
  for (const auto &escape : cj_escapes) {
    if (escape.name == c) return 1;
  }
  return 0;
}

// Moves *i past the decimal digits at start[*i]; 1 when there was at least one.
static int cj_skip_digits(const char *start, int length, int *i) {
  int first = *i;
  while (*i < length && start[*i] >= '0' && start[*i] <= '9') (*i)++;
  return *i > first;
}

// An optional "-", then "0" or a digit 1-9 with any digits, then optionally
// "." and digits, then optionally "e" or "E", a sign and digits; nothing after.
static int cj_is_number(const char *start, int length) {
  int i = 0;
  if (i < length && start[i] == '-') i++;
  if (i < length && start[i] == '0') {
    i++;
  } else if (i < length && start[i] >= '1' && start[i] <= '9') {
    cj_skip_digits(start, length, &i);
  } else {
    return 0;
  }
  if (i < length && start[i] == '.') {
    i++;
    if (!cj_skip_digits(start, length, &i)) return 0;
  }
  if (i < length && (start[i] == 'e' || start[i] == 'E')) {
    i++;
    if (i < length && (start[i] == '+' || start[i] == '-')) i++;
    if (!cj_skip_digits(start, length, &i)) return 0;
  }
  return i == length;
}

static int cj_is_primitive(const char *start, int length) {
  for (const char *word : cj_words) {
    if ((int)strlen(word) == length && memcmp(start, word, length) == 0) return 1;
  }
  return cj_is_number(start, length);
}

// Parses one value at pos into the next token and returns its index, or -1
// when the value is refused. Keys, members and elements are one level deeper.
static int cj_value(cj_json *json, int depth) {
  if (depth >= cj_max_depth || json->count >= cj_max_tokens) return -1;
  cj_skip_space(json);
  const char *text = json->text;
  int index = json->count++;
  cj_token *token = &json->tokens[index];
  token->start = json->pos;
  token->type = (unsigned char)text[json->pos];

  if (token->type == '"') {
    int p = json->pos + 1;
    while (text[p] != '"') {
      if ((unsigned char)text[p] < 0x20) return -1;  // a control byte or the end of the text
      if (text[p] != '\\') {
        p++;
      } else if (text[p + 1] == 'u') {
        for (int i = 2; i < 6; i++) {
          if (cj_hex_digit(text[p + i]) < 0) return -1;
        }
        p += 6;
      } else if (cj_is_escape(text[p + 1])) {
        p += 2;
      } else {
        return -1;
      }
    }
    json->pos = p + 1;
    token->end = json->pos;
    token->next = index + 1;
    return index;
  }

  if (token->type == '{' || token->type == '[') {
    int object = token->type == '{';
    char close = object ? '}' : ']';
    json->pos++;
    cj_skip_space(json);
    if (text[json->pos] == close) {
      json->pos++;
    } else {
      for (;;) {
        if (object) {
          cj_skip_space(json);
          if (text[json->pos] != '"' || cj_value(json, depth + 1) < 0) return -1;
          cj_skip_space(json);
          if (text[json->pos] != ':') return -1;
          json->pos++;
        }
        if (cj_value(json, depth + 1) < 0) return -1;
        cj_skip_space(json);
        if (text[json->pos] == ',') {
          json->pos++;
          continue;
        }
        if (text[json->pos] != close) return -1;
        json->pos++;
        break;
      }
    }
    token->end = json->pos;
    token->next = json->count;
    return index;
  }

  if (token->type == '\0') return -1;
  int p = json->pos;
  while (text[p] != '\0' && strchr(cj_primitive_ends, text[p]) == nullptr) p++;
  int length = p - json->pos;
  if (length < 1 || length > cj_max_primitive || !cj_is_primitive(text + json->pos, length)) return -1;
  json->pos = p;
  token->end = p;
  token->next = index + 1;
  return index;
}

int cj_parse(cj_json *json, const char *text) {
  memset(json, 0, sizeof *json);
  json->text = text;
  if (cj_value(json, 0) < 0) return 0;
  cj_skip_space(json);
  if (text[json->pos] != '\0') return 0;
  return json->tokens[0].type == '{';
}

// Token text of a parsed token into out (when out is not null); returns its
// length, or -1 when a "\u" escape is outside 1..127. The parse has already
// checked every escape's form.
static int cj_decode(const cj_json *json, const cj_token *token, char *out) {
  const char *text = json->text;
  if (token->type != '"') {
    int length = token->end - token->start;
    if (out) memcpy(out, text + token->start, length);
    return length;
  }
  int length = 0;
  for (int p = token->start + 1; p < token->end - 1; length++) {
    char c = text[p++];
    if (c == '\\') {
      char name = text[p++];
      c = name;
      if (name == 'u') {
        int value = 0;
        for (int i = 0; i < 4; i++) value = value * 16 + cj_hex_digit(text[p++]);
        if (value < 1 || value > 127) return -1;
        c = (char)value;
      } else {
        for (const auto &escape : cj_escapes) {
          if (escape.name == name) c = escape.byte;
        }
      }
    }
    if (out) out[length] = c;
  }
  return length;
}

int cj_token_text(const cj_json *json, int index, char *out, size_t size) {
  assert(index >= 0 && index < json->count);
  const cj_token *token = &json->tokens[index];
  int length = cj_decode(json, token, nullptr);
  if (length < 0 || (size_t)length >= size) return 0;
  cj_decode(json, token, out);
  out[length] = '\0';
  return 1;
}

int cj_member(const cj_json *json, const char *key) {
  if (json->tokens[0].type != '{') return -1;
  for (int k = 1; k < json->tokens[0].next; k = json->tokens[k + 1].next) {
    assert(json->tokens[k].type == '"');
    char name[cj_key_size];
    if (!cj_token_text(json, k, name, sizeof name)) return -1;
    if (strcmp(name, key) == 0) return k + 1;
  }
  return -1;
}

int cj_get(const cj_json *json, const char *key, char *out, size_t size) {
  int value = cj_member(json, key);
  return value >= 0 && cj_token_text(json, value, out, size);
}

int64_t cj_number(const cj_json *json, const char *key) {
  int value = cj_member(json, key);
  char number[cj_number_size];
  if (value < 0 || !cj_token_text(json, value, number, sizeof number)) return 0;
  return strtoll(number, nullptr, 10);
}
