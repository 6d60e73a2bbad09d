/* Preloaded into the service by test_https: counts the reads of a TLS
   session's last alert, and those made after the session was freed (which
   it refuses, so the test never reads freed memory itself). Its counts go to
   the file TLS_SHIM_REPORT names when the service exits. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gnutls/gnutls.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#define KEPT 4096

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static gnutls_session_t freed[KEPT]; /* the latest freed, a ring */
static size_t freed_next;
static long reads, reads_of_freed, frees;

static int find_freed(gnutls_session_t session) {
  for (size_t i = 0; i < KEPT; ++i) {
    if (freed[i] == session) return (int)i;
  }
  return -1;
}

int gnutls_init(gnutls_session_t* session, unsigned int flags) {
  int (*real)(gnutls_session_t*, unsigned int) = dlsym(RTLD_NEXT, "gnutls_init");
  const int result = real(session, flags);
  if (result == 0) {
    pthread_mutex_lock(&mutex);
    const int i = find_freed(*session); /* its memory taken again */
    if (i >= 0) freed[i] = NULL;
    pthread_mutex_unlock(&mutex);
  }
  return result;
}

void gnutls_deinit(gnutls_session_t session) {
  void (*real)(gnutls_session_t) = dlsym(RTLD_NEXT, "gnutls_deinit");
  pthread_mutex_lock(&mutex);
  ++frees;
  freed[freed_next++ % KEPT] = session;
  pthread_mutex_unlock(&mutex);
  real(session);
}

gnutls_alert_description_t gnutls_alert_get(gnutls_session_t session) {
  gnutls_alert_description_t (*real)(gnutls_session_t) = dlsym(RTLD_NEXT, "gnutls_alert_get");
  pthread_mutex_lock(&mutex);
  ++reads;
  const int gone = session != NULL && find_freed(session) >= 0;
  if (gone) ++reads_of_freed;
  pthread_mutex_unlock(&mutex);
  return gone ? GNUTLS_A_CLOSE_NOTIFY : real(session);
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("TLS_SHIM_REPORT");
  FILE* f = path ? fopen(path, "w") : NULL;
  if (f == NULL) return;
  fprintf(f, "%ld %ld %ld\n", reads, reads_of_freed, frees);
  fclose(f);
}
