/* The C interface from many threads when memory may run short (the memory script runs it under
 * limits of address space):
 *
 *   fault_capi_threads PACKAGE THREADS FILE...
 *
 * opens PACKAGE, then THREADS threads (as many as can be started; the calling thread works too)
 * identify every FILE from its path and from its bytes, several rounds each. Each call must end
 * with POLDERIX_OK, or with POLDERIX_ERROR_MEMORY and "out of memory" as the thread's last
 * error. Prints "ok", or "out of memory" when the package itself could not be opened, and exits
 * 0; a call that ended otherwise is printed and gives exit status 1. An abort is the fault this
 * looks for. */
#include <polderix.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kRounds = 4, kMaxThreads = 256 };

static polderix_package* package;
static char** files;
static int file_count;
static pthread_mutex_t report_lock = PTHREAD_MUTEX_INITIALIZER;
static int wrong;

static void report(const char* what, const char* file, polderix_result r) {
  pthread_mutex_lock(&report_lock);
  if (wrong++ < 5) printf("%s %s: result %d, %s\n", what, file, (int)r, polderix_last_error());
  pthread_mutex_unlock(&report_lock);
}

/* A call's result: OK or out of memory, nothing else. */
static void check(const char* what, const char* file, polderix_result r) {
  if (r == POLDERIX_OK) return;
  if (r == POLDERIX_ERROR_MEMORY && strstr(polderix_last_error(), "out of memory") != NULL) return;
  report(what, file, r);
}

static void* work(void* arg) {
  (void)arg;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < file_count; ++i) {
      polderix_candidates* list = NULL;
      check("file", files[i], polderix_identify_file(package, files[i], 4096, &list));
      polderix_candidates_free(list);
      FILE* f = fopen(files[i], "rb");
      char bytes[4096];
      const size_t size = f == NULL ? 0 : fread(bytes, 1, sizeof bytes, f);
      if (f != NULL) fclose(f);
      list = NULL;
      check("buffer", files[i], polderix_identify_buffer(package, bytes, size, 4096, &list));
      polderix_candidates_free(list);
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: fault_capi_threads PACKAGE THREADS FILE...\n");
    return 2;
  }
  const polderix_result opened = polderix_open_file(argv[1], &package);
  if (opened == POLDERIX_ERROR_MEMORY && strstr(polderix_last_error(), "out of memory") != NULL) {
    printf("out of memory\n");
    return 0;
  }
  if (opened != POLDERIX_OK) {
    printf("open: result %d, %s\n", (int)opened, polderix_last_error());
    return 1;
  }
  files = argv + 3;
  file_count = argc - 3;
  int wanted = atoi(argv[2]);
  if (wanted > kMaxThreads) wanted = kMaxThreads;
  pthread_t threads[kMaxThreads];
  int started = 0;
  while (started < wanted && pthread_create(&threads[started], NULL, work, NULL) == 0) ++started;
  work(NULL);
  for (int i = 0; i < started; ++i) pthread_join(threads[i], NULL);
  polderix_close(package);
  if (wrong > 0) return 1;
  printf("ok\n");
  return 0;
}
