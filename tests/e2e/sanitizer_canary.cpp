// A stand-in for the service that fails its start as the service does (a
// line on standard error, exit code 1), after the fault that
// PLANDORU_CANARY_FAULT names, built with the flags of the service. The
// fixture must fail a test on the sanitizer report of each fault.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  const char* fault = std::getenv("PLANDORU_CANARY_FAULT");
  const int seen = fault == nullptr ? 0 : static_cast<int>(std::strlen(fault));
  if (fault != nullptr && std::strcmp(fault, "overflow") == 0) {
    volatile int big = INT_MAX;
    std::printf("%d\n", big + seen);
  } else if (fault != nullptr && std::strcmp(fault, "heap") == 0) {
    char* block = static_cast<char*>(std::malloc(4));
    volatile char past = block[seen];
    std::printf("%d\n", past);
    std::free(block);
  }
  std::fprintf(stderr, "Cannot listen on port 1\n");
  return 1;
}
