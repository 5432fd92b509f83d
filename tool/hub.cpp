// The hub transport and setup of GOURLO-CONFIG: http sends one request to the
// Zulmar hub by running curl with a request file and a reply file in /tmp,
// and setup switches score sharing on or off, enrolling the BBS at the hub
// when no usable hub secret is kept.
#include <errno.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/tool.h"

// ---- curl's fixed options, before the size limit and the reply file ----
// "-q" stays first so that no configuration file of the user is read; an HTTP
// error status makes curl exit non-zero. curl writes the answer's status code
// on its standard output (a pipe), so that only a 2xx answer is a reply.
static const char *const kCurlOptions[] = {
    "curl", "-q", "--fail", "--silent", "--show-error", "--max-time", "20", "--proto", "=http,https",
};

// Removes the request's temporary files (either may be unmade) and stops.
[[noreturn]] static void http_die(const char *reply_path, const char *body_path, const char *message) {
  if (reply_path) unlink(reply_path);
  if (body_path) unlink(body_path);
  die(message);
}

// Starts curl on the request and waits for it: 1 when it ended normally with
// status 0 after a 2xx answer, 0 on any other outcome, -1 when it could not
// be started.
static int run_curl(const char *url, const char *reply_path, const char *body_path, const char *signature) {
  char signature_header[128], body_file_arg[kPathBytes], max_reply[24];
  snprintf(signature_header, sizeof signature_header, "X-Zulmar-Signature: %s", signature ? signature : "");
  snprintf(body_file_arg, sizeof body_file_arg, "@%s", body_path ? body_path : "");
  snprintf(max_reply, sizeof max_reply, "%ld", kMaxJsonBytes);
  const char *argv[24];
  int n = 0;
  for (const char *arg : kCurlOptions) argv[n++] = arg;
  argv[n++] = "--max-filesize";
  argv[n++] = max_reply;
  argv[n++] = "--write-out";
  argv[n++] = kCurlStatusFormat;
  argv[n++] = "--output";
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

  int status_pipe[2];
  if (pipe(status_pipe) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(status_pipe[0]);
    close(status_pipe[1]);
    return -1;
  }
  if (child == 0) {
    close(status_pipe[0]);
    if (dup2(status_pipe[1], STDOUT_FILENO) < 0) _exit(127);
    close(status_pipe[1]);
    // --max-filesize only stops a reply that announces its length; the file
    // size limit stops one that does not, before it can fill /tmp.
    const struct rlimit reply_limit = {(rlim_t)kMaxJsonBytes + 1, (rlim_t)kMaxJsonBytes + 1};
    if (setrlimit(RLIMIT_FSIZE, &reply_limit) != 0) _exit(127);
    execvp("curl", (char *const *)argv);
    _exit(127);  // not exit: the parent's exit handlers (the sync lock) are not the child's
  }
  close(status_pipe[1]);
  char answer[8];
  size_t got = 0;
  for (;;) {
    ssize_t n_read = read(status_pipe[0], answer + got, sizeof answer - got);
    if (n_read < 0 && errno == EINTR) continue;
    if (n_read <= 0) break;
    got += (size_t)n_read;
    if (got == sizeof answer) break;  // more than a status code: not a 2xx answer
  }
  close(status_pipe[0]);
  int status;
  pid_t waited;
  do waited = waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);
  return waited == child && status == 0 && answered_2xx(answer, got) ? 1 : 0;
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
  char *reply = nullptr;
  read_result got = file ? read_whole(file, &reply) : read_short;
  unlink(reply_path);
  if (got == read_no_memory) die("Out of memory");
  if (got != read_done || !json_is_object(reply)) {
    free(reply);
    return nullptr;
  }
  return reply;
}

// Members of the Hub credential file that setup fills only when they have no value.
static const struct {
  const char *path, *value;
} kCredentialDefaults[] = {
    {"$.outbox", kDefaultOutbox},
    {"$.state", kDefaultState},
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
  set(&body, "$.game", kGameId, false);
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

// The temporary files of both settings files, made before an enrollment so
// that a hub secret is never issued to a setup that cannot save it. One still
// open (holding nothing yet) is removed on every way out; one that holds a
// newly issued secret is left for the next setup when its save fails.
static save_slot setup_slots[2] = {{"", -1}, {"", -1}};

static void setup_slots_discard(void) {
  for (save_slot &slot : setup_slots) slot_discard(&slot);
}

// A credential document that a setup killed after its enrollment left in a
// temporary file beside the Hub credential file: taken into *credential when
// it is a JSON object holding a usable hub secret.
static bool recovered_credential(const char *name, void *credential) {
  FILE *file = fopen(name, "rb");
  char *text = nullptr;
  if (!file || read_whole(file, &text) != read_done || !json_is_object(text)) {
    free(text);
    return false;
  }
  char *secret = enrollment_secret(text);
  if (!secret) {
    free(text);
    return false;
  }
  free(secret);
  free(*(char **)credential);
  *(char **)credential = text;
  return true;
}

// Saves the credential document with its newly issued secret: first into the
// temporary file made beforehand, made durable, then over the Hub credential
// file. When the last steps fail, the temporary file stays, holding the secret.
static void save_enrolled_credential(const char *credential) {
  char *pretty = json_query(kJsonPretty, credential);
  bool saved = pretty && slot_fill(&setup_slots[0], pretty);
  free(pretty);
  if (!saved || !slot_commit(&setup_slots[0], kCredentialPath, 1, 0600)) die("Cannot safely save configuration");
}

void setup(const char *bbs, const char *domain, const char *share) {
  bool on = strcmp(share, "Y") == 0;
  // Setup is run by hand, one at a time: a temporary file beside a settings
  // file now belongs to a setup that no longer runs.
  leftovers_remove(kSettingsPath);
  char *settings = read_json(kSettingsPath, true);
  char *credential = read_json(kCredentialPath, true);
  char *kept_secret = json_query(kJsonExtract, credential, "$.secret");
  if (on && (!kept_secret || strlen(kept_secret) < kMinSecret) &&
      leftovers_each(kCredentialPath, recovered_credential, &credential)) {
    free(kept_secret);
    kept_secret = json_query(kJsonExtract, credential, "$.secret");
  }
  char *kept_identity = json_query(kJsonExtract, credential, "$.bbs");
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

  // The settings document is built first, so a file that cannot take the
  // new values stops setup before the hub is asked or anything is saved.
  set(&settings, "$.bbs_name", bbs, false);
  set(&settings, "$.score_sharing.enabled", on ? "true" : "false", true);
  set(&settings, "$.score_sharing.domain", domain, false);
  set(&settings, "$.score_sharing.bbs_name", identity, false);

  if (on) {
    const char *url = kept_url ? kept_url : kDefaultScoresUrl;
    if (strncmp(url, "https://", 8) != 0)
      die("Setup requires HTTPS; existing custom settings are preserved during upgrades");
    set(&credential, "$.url", url, false);
    set(&credential, "$.bbs", identity, false);
    set(&credential, "$.game", kGameId, false);
    // A secret still to be issued holds its place until it comes.
    bool usable = kept_secret && strlen(kept_secret) >= kMinSecret;
    set(&credential, "$.secret", usable ? kept_secret : "", false);
    for (const auto &member : kCredentialDefaults) {
      char *value = json_query(kJsonExtract, credential, member.path);
      if (!value) set(&credential, member.path, member.value, false);
      free(value);
    }
    if (usable) {
      save_json(kCredentialPath, credential);
    } else {
      atexit(setup_slots_discard);
      if (!slot_open(&setup_slots[0], kCredentialPath, 0600) || !slot_open(&setup_slots[1], kSettingsPath, 0600))
        die("Cannot safely save configuration");
      char *secret = enroll(url, identity);
      set(&credential, "$.secret", secret, false);
      free(secret);
      save_enrolled_credential(credential);
    }
    // The secret is in the Hub credential file now; a copy that a killed
    // setup left is no longer needed.
    leftovers_remove(kCredentialPath);
  }

  save_json(kSettingsPath, settings, &setup_slots[1]);

  free(settings);
  free(credential);
  free(kept_identity);
  free(kept_secret);
  free(kept_url);
  puts("Configuration saved. Existing scores and synchronization state preserved.");
}
