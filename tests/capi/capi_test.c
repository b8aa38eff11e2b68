/* The C interface's failures and edges: missing and irregular files, invalid packages (the
 * loader's offset and message), null and empty buffers, the scan limit at its very end,
 * indexes out of range, memory running out (POSIX), and one package used from many threads.
 *
 *   capi_test PACKAGE FOLDER
 *
 * PACKAGE is the package of the sample definitions; FOLDER an empty folder for the files the
 * test writes. Exit status 0 when every check passed. */
#include <polderix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <direct.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

/* A sanitizer's allocator reserves address space of its own: no limit on it there. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define POLDERIX_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define POLDERIX_UNDER_SANITIZER 1
#endif
#endif

static int failures = 0;
static int passes = 0;

#define CHECK(cond)                                                             \
  do {                                                                          \
    if (cond) {                                                                 \
      ++passes;                                                                 \
    } else {                                                                    \
      ++failures;                                                               \
      printf("%s:%d: FAILED: %s (last error: %s)\n", __FILE__, __LINE__, #cond, \
             polderix_last_error());                                            \
    }                                                                           \
  } while (0)

static int starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int write_file(const char* path, const void* bytes, size_t size) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  const int ok = fwrite(bytes, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

static char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  char* bytes = malloc(1 << 20);
  *size = bytes ? fread(bytes, 1, 1 << 20, f) : 0;
  fclose(f);
  return bytes;
}

/* Whether a candidate list holds the definition with this extension. */
static int has_ext(polderix_candidates* list, const char* ext) {
  for (size_t i = 0; i < polderix_candidates_count(list); ++i) {
    polderix_candidate c;
    if (polderix_get_candidate(list, i, &c) == POLDERIX_OK && c.ext.size == strlen(ext) &&
        memcmp(c.ext.data, ext, c.ext.size) == 0) {
      return 1;
    }
  }
  return 0;
}

static const char pdf[] = "%PDF-1.7 endobj startxref";
static const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR IDAT IEND";

static void files_and_packages(const char* package_path, const char* folder) {
  polderix_package* package = (polderix_package*)1;
  char path[4096];

  /* A missing file, a folder, a null path. */
  snprintf(path, sizeof path, "%s/missing.vsk", folder);
  CHECK(polderix_open_file(path, &package) == POLDERIX_ERROR_FILE && package == NULL);
  char expected[4200];
  snprintf(expected, sizeof expected, "%s: no such file", path);
  CHECK(strcmp(polderix_last_error(), expected) == 0);
  CHECK(polderix_last_error_offset() == -1);
  CHECK(polderix_open_file(folder, &package) == POLDERIX_ERROR_FILE && package == NULL);
  snprintf(expected, sizeof expected, "%s: not a regular file", folder);
  CHECK(strcmp(polderix_last_error(), expected) == 0);
  CHECK(polderix_open_file(NULL, &package) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_open_file(package_path, NULL) == POLDERIX_ERROR_ARGUMENT);

  /* Invalid packages: the loader's offset and message. */
  size_t size = 0;
  char* bytes = read_file(package_path, &size);
  CHECK(bytes != NULL && size > 64);
  if (bytes == NULL) return;
  bytes[size] = 'x';
  CHECK(polderix_open_bytes(bytes, size + 1, &package) == POLDERIX_ERROR_INVALID_PACKAGE &&
        package == NULL);
  snprintf(expected, sizeof expected,
           "package: invalid package: %zu: expected the end of the file, found 1 byte more", size);
  CHECK(strcmp(polderix_last_error(), expected) == 0);
  CHECK(polderix_last_error_offset() == (int64_t)size);
  snprintf(path, sizeof path, "%s/long.vsk", folder);
  CHECK(write_file(path, bytes, size + 1));
  CHECK(polderix_open_file(path, &package) == POLDERIX_ERROR_INVALID_PACKAGE);
  snprintf(expected, sizeof expected, "%s: invalid package: %zu: ", path, size);
  CHECK(starts_with(polderix_last_error(), expected));
  /* Cut short anywhere, it names an offset within what is left. */
  for (size_t cut = 0; cut < size; cut += size / 7 + 1) {
    CHECK(polderix_open_bytes(bytes, cut, &package) == POLDERIX_ERROR_INVALID_PACKAGE);
    CHECK(polderix_last_error_offset() >= 0 && polderix_last_error_offset() <= (int64_t)cut);
    snprintf(expected, sizeof expected,
             "package: invalid package: %lld: ", (long long)polderix_last_error_offset());
    CHECK(starts_with(polderix_last_error(), expected));
  }
  CHECK(polderix_open_bytes(NULL, 0, &package) == POLDERIX_ERROR_INVALID_PACKAGE);
  CHECK(polderix_open_bytes(NULL, 5, &package) == POLDERIX_ERROR_ARGUMENT && package == NULL);
  CHECK(polderix_last_error_offset() == -1);

  /* The bytes are copied: the package outlives them. */
  CHECK(polderix_open_bytes(bytes, size, &package) == POLDERIX_OK && package != NULL);
  memset(bytes, 0, size);
  free(bytes);
  polderix_candidates* list = NULL;
  CHECK(polderix_identify_buffer(package, png, sizeof png - 1, POLDERIX_DEFAULT_SCAN_LIMIT,
                                 &list) == POLDERIX_OK &&
        has_ext(list, "PNG"));
  polderix_candidates_free(list);
  polderix_close(package);
}

static void buffers_and_limits(polderix_package* package, const char* folder) {
  polderix_candidates* list = (polderix_candidates*)1;

  /* A null buffer is refused unless it is empty; an empty one has no candidate. */
  CHECK(polderix_identify_buffer(package, NULL, 3, POLDERIX_DEFAULT_SCAN_LIMIT, &list) ==
            POLDERIX_ERROR_ARGUMENT &&
        list == NULL);
  CHECK(polderix_identify_buffer(package, NULL, 0, POLDERIX_DEFAULT_SCAN_LIMIT, &list) ==
            POLDERIX_OK &&
        polderix_candidates_count(list) == 0);
  polderix_candidates_free(list);
  CHECK(polderix_identify_buffer(package, "", 0, 0, &list) == POLDERIX_OK &&
        polderix_candidates_count(list) == 0);
  polderix_candidates_free(list);
  CHECK(polderix_identify_buffer(NULL, pdf, 3, 0, &list) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_identify_buffer(package, pdf, 3, 0, NULL) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_identify_buffer(package, pdf, 3, -1, &list) == POLDERIX_ERROR_ARGUMENT &&
        list == NULL);
  CHECK(strcmp(polderix_last_error(), "invalid scan limit -1: it cannot be negative") == 0);
  CHECK(polderix_candidates_count(NULL) == 0);
  /* No candidate: what the bytes are. A candidate: no fallback. */
  const struct {
    const char* bytes;
    size_t size;
    const char* fallback;
  } fallbacks[] = {{"", 0, "inode/x-empty"},
                   {"just words\r\n\tand tabs", 21, "text/plain"},
                   {"nul\0byte", 8, "application/octet-stream"},
                   {pdf, sizeof pdf - 1, NULL}};
  for (size_t i = 0; i < sizeof fallbacks / sizeof fallbacks[0]; ++i) {
    CHECK(polderix_identify_buffer(package, fallbacks[i].bytes, fallbacks[i].size,
                                   POLDERIX_DEFAULT_SCAN_LIMIT, &list) == POLDERIX_OK);
    const polderix_text f = polderix_candidates_fallback(list);
    CHECK(fallbacks[i].fallback == NULL
              ? f.data == NULL
              : f.data != NULL && strcmp(f.data, fallbacks[i].fallback) == 0 &&
                    f.size == strlen(fallbacks[i].fallback));
    polderix_candidates_free(list);
  }
  CHECK(polderix_candidates_fallback(NULL).data == NULL);

  /* The scan limit: the PDF's last string ends at the last byte; one byte less and it is out
   * of reach. Patterns are not bounded by it. */
  const size_t n = sizeof pdf - 1;
  char path[4096];
  snprintf(path, sizeof path, "%s/edge", folder);
  CHECK(write_file(path, pdf, n));
  const int64_t limits[] = {(int64_t)n, (int64_t)n - 1, 0};
  for (int i = 0; i < 3; ++i) {
    const int expected = i == 0;
    CHECK(polderix_identify_buffer(package, pdf, n, limits[i], &list) == POLDERIX_OK);
    CHECK(has_ext(list, "PDF") == expected);
    polderix_candidates_free(list);
    CHECK(polderix_identify_file(package, path, limits[i], &list) == POLDERIX_OK);
    CHECK(has_ext(list, "PDF") == expected);
    polderix_candidates_free(list);
  }
  CHECK(polderix_identify_buffer(package, pdf, sizeof pdf - 1, POLDERIX_DEFAULT_SCAN_LIMIT,
                                 &list) == POLDERIX_OK);
  polderix_candidate c;
  CHECK(polderix_candidates_count(list) >= 1);
  CHECK(polderix_get_candidate(list, polderix_candidates_count(list), &c) ==
        POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_get_candidate(list, 0, NULL) == POLDERIX_ERROR_ARGUMENT);
  polderix_candidates_free(list);

  /* The explanation of a file by its path: as of its bytes, with the file errors of identify. */
  int32_t k = 0;
  size_t found = 0;
  CHECK(polderix_find_definitions(package, "pdf.vesk.xml", &k, 1, &found) == POLDERIX_OK);
  polderix_explanation* e = NULL;
  polderix_explanation_summary s;
  for (int i = 0; i < 2; ++i) {
    CHECK(polderix_explain_file(package, k, path, limits[i], &e) == POLDERIX_OK);
    CHECK(polderix_explanation_get_summary(e, &s) == POLDERIX_OK && s.candidate == (i == 0) &&
          s.string_count == 2);
    polderix_explanation_free(e);
  }
  e = (polderix_explanation*)1;
  CHECK(polderix_explain_file(package, k, folder, 0, &e) == POLDERIX_ERROR_FILE && e == NULL);
  CHECK(strstr(polderix_last_error(), ": not a regular file") != NULL);
  CHECK(polderix_explain_file(package, 0, path, 0, &e) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_explain_file(package, k, NULL, 0, &e) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_explain_file(package, k, path, -1, &e) == POLDERIX_ERROR_ARGUMENT);

  /* Files that are not there or not regular. */
  snprintf(path, sizeof path, "%s/nothing-here", folder);
  CHECK(polderix_identify_file(package, path, 0, &list) == POLDERIX_ERROR_FILE && list == NULL);
  CHECK(strstr(polderix_last_error(), ": no such file") != NULL);
  CHECK(polderix_identify_file(package, folder, 0, &list) == POLDERIX_ERROR_FILE);
  CHECK(strstr(polderix_last_error(), ": not a regular file") != NULL);
  CHECK(polderix_identify_file(package, NULL, 0, &list) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_identify_file(package, path, -5, &list) == POLDERIX_ERROR_ARGUMENT);
}

static void definitions_and_explanations(polderix_package* package) {
  size_t count = 0;
  CHECK(polderix_definition_count(package, &count) == POLDERIX_OK && count > 0);
  CHECK(polderix_definition_count(NULL, &count) == POLDERIX_ERROR_ARGUMENT);
  polderix_definition d;
  CHECK(polderix_get_definition(package, 0, &d) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_get_definition(package, (int32_t)count + 1, &d) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_get_definition(package, (int32_t)count, &d) == POLDERIX_OK);
  /* Every definition reads back, texts zero-terminated. */
  int all = 1;
  for (size_t i = 1; i <= count; ++i) {
    if (polderix_get_definition(package, (int32_t)i, &d) != POLDERIX_OK || d.index != (int32_t)i ||
        d.type.data == NULL || d.type.data[d.type.size] != '\0' || d.ext.data == NULL ||
        (d.mime.data != NULL && d.mime.data[d.mime.size] != '\0')) {
      all = 0;
    }
  }
  CHECK(all);

  int32_t found[4];
  size_t n = 0;
  CHECK(polderix_find_definitions(package, "no such definition", found, 4, &n) ==
        POLDERIX_ERROR_NOT_FOUND);
  CHECK(strcmp(polderix_last_error(),
               "no definition is named 'no such definition' (an index, "
               "a file name or a file type)") == 0);
  CHECK(polderix_find_definitions(package, "1", NULL, 0, &n) == POLDERIX_OK && n == 1);
  CHECK(polderix_find_definitions(package, "ZIP archive", found, 4, &n) == POLDERIX_OK && n == 1 &&
        polderix_get_definition(package, found[0], &d) == POLDERIX_OK && d.ext.size == 3 &&
        memcmp(d.ext.data, "ZIP", 3) == 0);
  CHECK(polderix_find_definitions(package, "1", NULL, 1, &n) == POLDERIX_ERROR_ARGUMENT);

  /* An explanation of the PDF definition against the PDF at the scan limit's edge. */
  int32_t k = 0;
  CHECK(polderix_find_definitions(package, "pdf.vesk.xml", &k, 1, &n) == POLDERIX_OK);
  polderix_explanation* e = NULL;
  polderix_explanation_summary s;
  polderix_pattern_explanation p;
  polderix_string_explanation str;
  const size_t size = sizeof pdf - 1;
  CHECK(polderix_explain(package, k, pdf, size, (int64_t)size - 1, &e) == POLDERIX_OK);
  CHECK(polderix_explanation_get_summary(e, &s) == POLDERIX_OK && s.index == k && !s.candidate &&
        s.pattern_count == 1 && s.string_count == 2 && s.evidence == 20);
  CHECK(polderix_explanation_get_pattern(e, 0, &p) == POLDERIX_OK && p.position == 0 && p.matched &&
        p.found.size == 5 && memcmp(p.found.data, "%PDF-", 5) == 0);
  CHECK(polderix_explanation_get_string(e, 0, &str) == POLDERIX_OK && str.matched &&
        str.offset == 9 && str.text.size == 6 && memcmp(str.text.data, "ENDOBJ", 6) == 0);
  CHECK(polderix_explanation_get_string(e, 1, &str) == POLDERIX_OK && !str.matched &&
        str.offset == -1);
  CHECK(polderix_explanation_get_string(e, 2, &str) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_explanation_get_pattern(e, 1, &p) == POLDERIX_ERROR_ARGUMENT);
  polderix_explanation_free(e);
  CHECK(polderix_explain(package, k, pdf, size, POLDERIX_DEFAULT_SCAN_LIMIT, &e) == POLDERIX_OK);
  CHECK(polderix_explanation_get_summary(e, &s) == POLDERIX_OK && s.candidate);
  polderix_explanation_free(e);
  e = (polderix_explanation*)1;
  CHECK(polderix_explain(package, 0, pdf, size, 0, &e) == POLDERIX_ERROR_ARGUMENT && e == NULL);
  CHECK(polderix_explain(package, k, NULL, 1, 0, &e) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_explain(package, k, pdf, size, -1, &e) == POLDERIX_ERROR_ARGUMENT);
  CHECK(polderix_explanation_get_summary(NULL, &s) == POLDERIX_ERROR_ARGUMENT);

  for (int r = POLDERIX_OK; r <= POLDERIX_ERROR_INTERNAL; ++r) {
    CHECK(polderix_result_text((polderix_result)r)[0] != '\0');
  }
  /* Values no version has: a text of their own, and no undefined behaviour in the library. */
  {
    const int unknown[] = {7, 99, -1, 1 << 30};
    for (size_t i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
      CHECK(strcmp(polderix_result_text((polderix_result)unknown[i]), "unknown result") == 0);
    }
  }
  polderix_close(NULL);
  polderix_candidates_free(NULL);
  polderix_explanation_free(NULL);
}

#ifndef _WIN32
/* Many threads on one package at once, each with its own results and error text. */
struct worker {
  polderix_package* package;
  int number;
  int wrong;
};

static void* work(void* arg) {
  struct worker* w = arg;
  for (int round = 0; round < 300; ++round) {
    polderix_candidates* list = NULL;
    const char* bytes = (round + w->number) % 2 ? pdf : png;
    const size_t size = (round + w->number) % 2 ? sizeof pdf - 1 : sizeof png - 1;
    if (polderix_identify_buffer(w->package, bytes, size, POLDERIX_DEFAULT_SCAN_LIMIT, &list) !=
            POLDERIX_OK ||
        !has_ext(list, bytes == pdf ? "PDF" : "PNG")) {
      ++w->wrong;
    }
    polderix_candidates_free(list);
    /* Odd threads fail on purpose; the even ones' error text is never theirs. */
    if (w->number % 2) {
      polderix_identify_buffer(w->package, NULL, 1, 0, &list);
      if (!starts_with(polderix_last_error(), "polderix_identify_buffer:")) ++w->wrong;
    } else if (polderix_last_error()[0] != '\0') {
      ++w->wrong;
    }
  }
  return NULL;
}

static void threads(polderix_package* package) {
  enum { kThreads = 6 };
  pthread_t t[kThreads];
  struct worker w[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    w[i].package = package;
    w[i].number = i;
    w[i].wrong = 0;
    CHECK(pthread_create(&t[i], NULL, work, &w[i]) == 0);
  }
  int wrong = 0;
  for (int i = 0; i < kThreads; ++i) {
    pthread_join(t[i], NULL);
    wrong += w[i].wrong;
  }
  CHECK(wrong == 0);
}

#ifndef POLDERIX_UNDER_SANITIZER
/* Memory running out inside the library is a result, never an abort: in a child process
 * whose address space is limited to what it has mapped plus room, the package is opened and a
 * file read as far as the scan limit asks (8 MiB, its strings at the end), piece by piece, so
 * that the room it needs does not grow with the scan limit. The child's status: 0 when both
 * worked, 1 when one of them reported POLDERIX_ERROR_MEMORY, 2 for anything else. */
static int limited(const char* package_path, const char* big, size_t room) {
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    FILE* statm = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == NULL || fscanf(statm, "%lu", &pages) != 1) _exit(3);
    fclose(statm);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + room;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    polderix_package* package = NULL;
    polderix_result r = polderix_open_file(package_path, &package);
    if (r == POLDERIX_OK) {
      polderix_candidates* list = NULL;
      r = polderix_identify_file(package, big, 1 << 30, &list);
      if (r == POLDERIX_OK && !has_ext(list, "PDF")) _exit(2);
      if (r == POLDERIX_ERROR_MEMORY && strstr(polderix_last_error(), "out of memory") == NULL) {
        _exit(2);
      }
      polderix_candidates_free(list);
      polderix_close(package);
    }
    _exit(r == POLDERIX_OK ? 0 : r == POLDERIX_ERROR_MEMORY ? 1 : 2);
  }
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

/* Threads that first call the library after the heap is used up: each call ends with a result
 * (POLDERIX_OK, or POLDERIX_ERROR_MEMORY with "out of memory" as the thread's last error), never
 * an abort. In a child process the threads are started, then the address space is limited to
 * what is mapped and every block malloc still gives is taken; then the threads call. The child's
 * status: 0 when every call ended so, 2 otherwise. */
enum { kLateThreads = 8 };
static pthread_barrier_t heap_used_up;

static void* late_caller(void* arg) {
  polderix_package* package = arg;
  pthread_barrier_wait(&heap_used_up);
  int wrong = 0;
  for (int round = 0; round < 20; ++round) {
    polderix_candidates* list = NULL;
    const polderix_result r =
        polderix_identify_buffer(package, png, sizeof png - 1, POLDERIX_DEFAULT_SCAN_LIMIT, &list);
    if (r == POLDERIX_OK) {
      if (!has_ext(list, "PNG")) wrong = 1;
    } else if (r != POLDERIX_ERROR_MEMORY ||
               strstr(polderix_last_error(), "out of memory") == NULL) {
      wrong = 1;
    }
    polderix_candidates_free(list);
  }
  return wrong ? package : NULL;
}

static int threads_after_the_heap(const char* package_path) {
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    polderix_package* package = NULL;
    if (polderix_open_file(package_path, &package) != POLDERIX_OK) _exit(3);
    pthread_t t[kLateThreads];
    if (pthread_barrier_init(&heap_used_up, NULL, kLateThreads + 1) != 0) _exit(3);
    for (int i = 0; i < kLateThreads; ++i) {
      if (pthread_create(&t[i], NULL, late_caller, package) != 0) _exit(3);
    }
    FILE* statm = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == NULL || fscanf(statm, "%lu", &pages) != 1) _exit(3);
    fclose(statm);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    void* taken = NULL; /* the blocks taken, each holding the one before */
    for (size_t size = 1u << 20; size >= sizeof(void*); size /= 2) {
      void* block;
      while ((block = malloc(size)) != NULL) {
        *(void**)block = taken;
        taken = block;
      }
    }
    pthread_barrier_wait(&heap_used_up);
    int wrong = 0;
    for (int i = 0; i < kLateThreads; ++i) {
      void* result = NULL;
      pthread_join(t[i], &result);
      if (result != NULL) wrong = 1;
    }
    _exit(wrong ? 2 : 0);
  }
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) return -1;
  if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

/* A file of 3 GiB (sparse: it takes no room) whose header is another RIFF form is refused from
 * its first bytes, in a child whose address space could not hold the file: the invalid
 * package's offset (8) is the child's status, POLDERIX_ERROR_MEMORY gives 1, anything else 2. */
static int limited_open(const char* path) {
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = (rlim_t)1 << 31;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    polderix_package* package = NULL;
    const polderix_result r = polderix_open_file(path, &package);
    if (r == POLDERIX_ERROR_INVALID_PACKAGE) _exit((int)polderix_last_error_offset());
    _exit(r == POLDERIX_ERROR_MEMORY ? 1 : 2);
  }
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif

static void memory(const char* package_path, const char* folder) {
#ifndef POLDERIX_UNDER_SANITIZER
  char movie[4096];
  snprintf(movie, sizeof movie, "%s/movie.vsk", folder);
  FILE* f = fopen(movie, "wb");
  CHECK(f != NULL);
  if (f == NULL) return;
  CHECK(fwrite("RIFF\xf8\xff\xff\xbf"
               "AVI LIST",
               1, 16, f) == 16);
  CHECK(fclose(f) == 0);
  CHECK(truncate(movie, (off_t)3 << 30) == 0);
  CHECK(limited_open(movie) == 8);
  remove(movie);
  char big[4096];
  snprintf(big, sizeof big, "%s/big.pdf", folder);
  const size_t size = 8u << 20;
  char* bytes = calloc(size, 1);
  CHECK(bytes != NULL);
  if (bytes == NULL) return;
  memcpy(bytes, "%PDF-", 5);
  memcpy(bytes + size - 16, "endobj startxref", 16);
  CHECK(write_file(big, bytes, size));
  free(bytes);
  CHECK(limited(package_path, big, 256u << 20) == 0);
  CHECK(limited(package_path, big, 1u << 20) == 0);
  CHECK(limited(package_path, big, 0) == 1);
  for (int trial = 0; trial < 3; ++trial) CHECK(threads_after_the_heap(package_path) == 0);
#else
  (void)package_path;
  (void)folder;
#endif
}
#endif

static int set_variable(const char* name, const char* value) {
#ifdef _WIN32
  return _putenv_s(name, value == NULL ? "" : value) == 0;
#else
  return value == NULL ? unsetenv(name) == 0 : setenv(name, value, 1) == 0;
#endif
}

/* The number of definitions of a package opened by the default places, or 0 when it fails. */
static size_t default_count(void) {
  polderix_package* p = NULL;
  size_t n = 0;
  if (polderix_open_default(&p) != POLDERIX_OK) return 0;
  if (polderix_definition_count(p, &n) != POLDERIX_OK) n = 0;
  polderix_close(p);
  return n;
}

/* Since 1.1: several packages as one, the packages of the default places, and the name's
 * extension as the last resort, with the warning of a name that the content contradicts. */
static void lists_and_names(const char* package_path, const char* folder) {
  polderix_package* one = NULL;
  polderix_package* two = NULL;
  size_t n = 0;
  size_t n2 = 0;
  const char* paths[] = {package_path, package_path};
  CHECK(polderix_open_file(package_path, &one) == POLDERIX_OK &&
        polderix_definition_count(one, &n) == POLDERIX_OK && n > 0);
  CHECK(polderix_open_files(paths, 2, &two) == POLDERIX_OK &&
        polderix_definition_count(two, &n2) == POLDERIX_OK && n2 == 2 * n);
  /* The PNG of each package, the first package's first among equals. */
  polderix_candidates* list = NULL;
  polderix_candidate a;
  polderix_candidate b;
  CHECK(polderix_identify_buffer(two, png, sizeof png - 1, POLDERIX_DEFAULT_SCAN_LIMIT, &list) ==
            POLDERIX_OK &&
        polderix_candidates_count(list) == 2 &&
        polderix_get_candidate(list, 0, &a) == POLDERIX_OK &&
        polderix_get_candidate(list, 1, &b) == POLDERIX_OK && b.index == a.index + (int32_t)n &&
        a.evidence == b.evidence);
  polderix_candidates_free(list);
  polderix_close(two);
  two = (polderix_package*)1;
  const char* with_null[] = {package_path, NULL};
  CHECK(polderix_open_files(paths, 0, &two) == POLDERIX_ERROR_ARGUMENT && two == NULL);
  CHECK(polderix_open_files(with_null, 2, &two) == POLDERIX_ERROR_ARGUMENT);
  char missing[4096];
  snprintf(missing, sizeof missing, "%s/missing.vsk", folder);
  const char* with_missing[] = {package_path, missing};
  CHECK(polderix_open_files(with_missing, 2, &two) == POLDERIX_ERROR_FILE && two == NULL &&
        strstr(polderix_last_error(), "missing.vsk: no such file") != NULL);

  /* POLDERIX_PACKAGE as a list, empty parts passed over; else the user's package. */
  char list_value[8300];
  snprintf(list_value, sizeof list_value, "%s%c%c%s", package_path,
#ifdef _WIN32
           ';', ';',
#else
           ':', ':',
#endif
           package_path);
  CHECK(set_variable("POLDERIX_PACKAGE", list_value) && default_count() == 2 * n);
  char data[4096];
  char user[4200];
  snprintf(data, sizeof data, "%s/data", folder);
  snprintf(user, sizeof user, "%s/data/polderix/veskdefs.vsk", folder);
  char* bytes = NULL;
  size_t size = 0;
  FILE* f = fopen(package_path, "rb");
  if (f != NULL) {
    bytes = malloc(1 << 20);
    size = bytes == NULL ? 0 : fread(bytes, 1, 1 << 20, f);
    fclose(f);
  }
  char folders[4200];
  snprintf(folders, sizeof folders, "%s/polderix", data);
  /* The folders may be left from an earlier run: the write below says whether they are there. */
#ifdef _WIN32
  _mkdir(data);
  _mkdir(folders);
#else
  mkdir(data, 0755);
  mkdir(folders, 0755);
#endif
  CHECK(size > 0 && write_file(user, bytes, size));
  free(bytes);
  /* The system package may be there too: the user's comes first, and adds n. */
  CHECK(set_variable("POLDERIX_PACKAGE", NULL) && set_variable("XDG_DATA_HOME", data) &&
        default_count() >= n);
  CHECK(set_variable("POLDERIX_PACKAGE", missing) && default_count() == 0 &&
        strstr(polderix_last_error(), "missing.vsk: no such file") != NULL);
  set_variable("POLDERIX_PACKAGE", NULL);
  set_variable("XDG_DATA_HOME", NULL);

  /* The name's extension: only when nothing matches by content, never for an empty file, and
     a binary type (PNG) never for bytes that are text. */
  static const char cut[] = "\x89PNG\r\n\x1a\n\0\0\0\x0d";
  const struct {
    const char* bytes;
    size_t size;
    const char* name;
    int basis; /* of the best candidate; -1: none */
    const char* ext;
    const char* warning;
  } cases[] = {
      {cut, sizeof cut - 1, "x.PNG", POLDERIX_BASIS_EXTENSION, "PNG", NULL},
      {cut, sizeof cut - 1, "dir.pdf/x.tar.png", POLDERIX_BASIS_EXTENSION, "PNG", NULL},
      {cut, sizeof cut - 1, NULL, -1, NULL, NULL},
      {cut, sizeof cut - 1, "x.unknown", -1, NULL, NULL},
      {cut, sizeof cut - 1, ".png", -1, NULL, NULL},
      {cut, sizeof cut - 1, "png.", -1, NULL, NULL},
      {"", 0, "empty.png", -1, NULL, NULL},
      {"plain words\n", 12, "notes.png", -1, NULL, NULL},
      {pdf, sizeof pdf - 1, "a.png", POLDERIX_BASIS_CONTENT, "PDF",
       "extension mismatch: .png, content: Portable Document Format"},
      {pdf, sizeof pdf - 1, "a.PDF", POLDERIX_BASIS_CONTENT, "PDF", NULL},
      {pdf, sizeof pdf - 1, "a.unknown", POLDERIX_BASIS_CONTENT, "PDF", NULL},
  };
  char path[4096];
  snprintf(path, sizeof path, "%s/sample", folder);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    CHECK(write_file(path, cases[i].bytes, cases[i].size));
    for (int by_path = 0; by_path < 2; ++by_path) {
      const polderix_result r =
          by_path
              ? polderix_identify_file_named(one, path, cases[i].name, POLDERIX_DEFAULT_SCAN_LIMIT,
                                             &list)
              : polderix_identify_buffer_named(one, cases[i].bytes, cases[i].size, cases[i].name,
                                               POLDERIX_DEFAULT_SCAN_LIMIT, &list);
      const polderix_text w = polderix_candidates_warning(list);
      CHECK(r == POLDERIX_OK && polderix_candidate_basis(list, 0) == cases[i].basis &&
            (cases[i].ext == NULL || has_ext(list, cases[i].ext)) &&
            (cases[i].warning == NULL ? w.data == NULL
                                      : w.data != NULL && strcmp(w.data, cases[i].warning) == 0));
      if (cases[i].basis == POLDERIX_BASIS_EXTENSION) {
        CHECK(polderix_get_candidate(list, 0, &a) == POLDERIX_OK && a.evidence == 0 &&
              polderix_candidates_fallback(list).data == NULL);
      }
      polderix_candidates_free(list);
    }
  }
  /* polderix_identify_file takes the path's name; polderix_identify_buffer none. */
  snprintf(path, sizeof path, "%s/cut.png", folder);
  CHECK(write_file(path, cut, sizeof cut - 1));
  CHECK(polderix_identify_file(one, path, POLDERIX_DEFAULT_SCAN_LIMIT, &list) == POLDERIX_OK &&
        polderix_candidate_basis(list, 0) == POLDERIX_BASIS_EXTENSION && has_ext(list, "PNG"));
  CHECK(polderix_candidate_basis(list, polderix_candidates_count(list)) == -1);
  polderix_candidates_free(list);
  CHECK(polderix_candidate_basis(NULL, 0) == -1 && polderix_candidates_warning(NULL).data == NULL);
  polderix_close(one);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: capi_test PACKAGE FOLDER\n");
    return 2;
  }
  files_and_packages(argv[1], argv[2]);
  polderix_package* package = NULL;
  if (polderix_open_file(argv[1], &package) != POLDERIX_OK) {
    printf("FAILED: open %s: %s\n", argv[1], polderix_last_error());
    return 1;
  }
  buffers_and_limits(package, argv[2]);
  definitions_and_explanations(package);
#ifndef _WIN32
  /* Before the threads, whose memory arenas would stay mapped in the child. */
  memory(argv[1], argv[2]);
  threads(package);
#endif
  /* After the trials of memory, which measure the room the process has mapped. */
  lists_and_names(argv[1], argv[2]);
  polderix_close(package);
  printf("capi_test: %d checks passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
