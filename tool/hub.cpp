// The hub transport and setup of GOURLO-CONFIG: http sends one request to the
// Zulmar hub by running curl with a request file and a reply file in /tmp,
// and setup switches score sharing on or off, enrolling the BBS at the hub
// when no usable hub secret is kept.
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/tool.h"

// ---- curl's fixed options, before the reply file's path ----
// "-q" stays first so that no configuration file of the user is read; an HTTP
// error status makes curl exit non-zero.
static const char *const kCurlOptions[] = {
    "curl", "-q", "--fail", "--silent", "--show-error", "--max-time", "20", "--proto", "=http,https", "--output",
};

// Removes the request's temporary files (either may be unmade) and stops.
[[noreturn]] static void http_die(const char *reply_path, const char *body_path, const char *message) {
  if (reply_path) unlink(reply_path);
  if (body_path) unlink(body_path);
  die(message);
}

// Starts curl on the request and waits for it: 1 when it ended normally with
// status 0, 0 on any other outcome, -1 when it could not be started.
static int run_curl(const char *url, const char *reply_path, const char *body_path, const char *signature) {
  char signature_header[128], body_file_arg[kPathBytes];
  snprintf(signature_header, sizeof signature_header, "X-Zulmar-Signature: %s", signature ? signature : "");
  snprintf(body_file_arg, sizeof body_file_arg, "@%s", body_path ? body_path : "");
  const char *argv[20];
  int n = 0;
  for (const char *arg : kCurlOptions) argv[n++] = arg;
  argv[n++] = reply_path;
  if (body_path) {
    argv[n++] = "--header";
    argv[n++] = "Content-Type: application/json";
    if (signature) {
      argv[n++] = "--header";
      argv[n++] = signature_header;
    }
    argv[n++] = "--data-binary";
    argv[n++] = body_file_arg;
  }
  argv[n++] = url;
  argv[n] = nullptr;
  assert(n < (int)(sizeof argv / sizeof argv[0]));

  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    execvp("curl", (char *const *)argv);
    _exit(127);  // not exit: the parent's exit handlers (the sync lock) are not the child's
  }
  int status;
  pid_t waited;
  do waited = waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);
  return waited == child && status == 0 ? 1 : 0;
}

char *http(const char *url, const char *body, const char *signature) {
  char reply_path[] = "/tmp/gourlo-reply-XXXXXX";
  char body_path[] = "/tmp/gourlo-body-XXXXXX";

  int fd = mkstemp(reply_path);
  if (fd < 0) die("Cannot create HTTP response file");
  close(fd);

  if (body) {
    fd = mkstemp(body_path);
    if (fd < 0) http_die(reply_path, nullptr, "Cannot create HTTP request file");
    FILE *file = fdopen(fd, "wb");
    if (!file) {
      close(fd);
      http_die(reply_path, body_path, "Cannot open HTTP request");
    }
    size_t length = strlen(body);
    bool written = fwrite(body, 1, length, file) == length;
    if (fclose(file) != 0 || !written) http_die(reply_path, body_path, "Cannot write HTTP request");
  }

  int delivered = run_curl(url, reply_path, body ? body_path : nullptr, signature);
  if (delivered < 0) http_die(reply_path, body ? body_path : nullptr, "Cannot start curl");
  if (body) unlink(body_path);
  if (!delivered) {
    unlink(reply_path);
    return nullptr;
  }

  FILE *file = fopen(reply_path, "rb");
  long size = -1;
  if (file && fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size < 0 || size > kMaxJsonBytes) {
    if (file) fclose(file);
    unlink(reply_path);
    return nullptr;
  }
  rewind(file);
  char *reply = (char *)malloc((size_t)size + 1);
  if (!reply) {
    fclose(file);
    http_die(reply_path, nullptr, "Out of memory");
  }
  size_t got = fread(reply, 1, (size_t)size, file);
  fclose(file);
  unlink(reply_path);
  if (got != (size_t)size) {
    free(reply);
    return nullptr;
  }
  reply[size] = '\0';
  if (!json_is_object(reply)) {
    free(reply);
    return nullptr;
  }
  return reply;
}

// Members of the Hub credential file that setup fills only when they have no value.
static const struct {
  const char *path, *value;
} kCredentialDefaults[] = {
    {"$.outbox", "data/interbbs-outbox.tsv"},
    {"$.state", "data/interbbs-sync.sqlite"},
};

// The BBS display name is 1 to 20 bytes without CR, LF, TAB, double quote or
// backslash; the domain is not empty and has no CR, LF or TAB.
static bool setup_arguments_valid(const char *bbs, const char *domain) {
  size_t length = strlen(bbs);
  return length >= 1 && length <= 20 && !bbs[strcspn(bbs, "\r\n\t\"\\")] && domain[0] &&
         !domain[strcspn(domain, "\r\n\t")];
}

char *enrollment_secret(const char *reply) {
  char *secret = json_query(kJsonExtract, reply, "$.secret");
  if (secret && strlen(secret) < kMinSecret) {
    free(secret);
    secret = nullptr;
  }
  return secret;
}

// Enrolls identity at the hub under url and returns the new hub secret.
static char *enroll(const char *url, const char *identity) {
  char *body = strdup("{}");
  if (!body) die("Out of memory");
  set(&body, "$.bbs", identity, false);
  set(&body, "$.game", "gourlo", false);
  char request_url[kUrlBytes];
  if ((size_t)snprintf(request_url, sizeof request_url, "%s/v1/enroll/auto", url) >= sizeof request_url)
    die("Automatic enrollment failed; configuration unchanged");
  char *reply = http(request_url, body, nullptr);
  free(body);
  if (!reply) die("Automatic enrollment failed; configuration unchanged");
  char *secret = enrollment_secret(reply);
  free(reply);
  if (!secret) die("Invalid enrollment credential; configuration unchanged");
  return secret;
}

void setup(const char *bbs, const char *domain, const char *share) {
  char *settings = read_json(kSettingsPath, true);
  char *credential = read_json(kCredentialPath, true);
  char *kept_identity = json_query(kJsonExtract, credential, "$.bbs");
  char *kept_secret = json_query(kJsonExtract, credential, "$.secret");
  char *kept_url = json_query(kJsonExtract, credential, "$.url");
  // An empty identity names nobody; enrolling or keeping it would be useless.
  if (kept_identity && !kept_identity[0]) {
    free(kept_identity);
    kept_identity = nullptr;
  }

  if (!setup_arguments_valid(bbs, domain)) die("BBS display name must be 1-20 bytes; domain must be nonempty");
  if (kept_identity && kept_secret && strcmp(kept_identity, bbs) != 0)
    fprintf(stderr, "Keeping enrolled BBS identity: %s\n", kept_identity);
  const char *identity = kept_identity ? kept_identity : bbs;
  bool on = strcmp(share, "Y") == 0;

  if (on) {
    const char *url = kept_url ? kept_url : kDefaultScoresUrl;
    if (strncmp(url, "https://", 8) != 0)
      die("Setup requires HTTPS; existing custom settings are preserved during upgrades");
    char *secret = kept_secret && strlen(kept_secret) >= kMinSecret ? strdup(kept_secret) : enroll(url, identity);
    if (!secret) die("Out of memory");
    set(&credential, "$.url", url, false);
    set(&credential, "$.bbs", identity, false);
    set(&credential, "$.game", "gourlo", false);
    set(&credential, "$.secret", secret, false);
    free(secret);
    for (const auto &member : kCredentialDefaults) {
      char *value = json_query(kJsonExtract, credential, member.path);
      if (!value) set(&credential, member.path, member.value, false);
      free(value);
    }
    save_json(kCredentialPath, credential);
  }

  set(&settings, "$.bbs_name", bbs, false);
  set(&settings, "$.score_sharing.enabled", on ? "true" : "false", true);
  set(&settings, "$.score_sharing.domain", domain, false);
  set(&settings, "$.score_sharing.bbs_name", identity, false);
  save_json(kSettingsPath, settings);

  free(settings);
  free(credential);
  free(kept_identity);
  free(kept_secret);
  free(kept_url);
  puts("Configuration saved. Existing scores and synchronization state preserved.");
}
