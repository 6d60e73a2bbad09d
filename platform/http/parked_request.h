#pragma once
// A request whose handler has handed a slow part of its work (a password
// check) to threads of their own. Meanwhile the request holds no worker; when
// the work is done, Resume puts it back in line and the handler runs again
// on the same request, finding the work's result where it left it.
//
// The work asks Abandoned() before it starts: a request whose connection
// was dropped, or whose server stops, is answered without it.
#include <functional>
#include <mutex>

class ParkedRequest {
 public:
  // Puts the request back in line for a worker; only the first call counts.
  // Safe from any thread, also before the handler's run has ended.
  void Resume();
  bool Abandoned() const;

  // For the server. Attach gives what Resume runs; it returns true when the
  // request was resumed already (the caller then goes on at once; `resume`
  // is not kept), false when it waits or was given up. Abandon gives the
  // request up unless it was resumed already, and returns true when it did:
  // the caller answers it now, and a later Resume does nothing.
  bool Attach(std::function<void()> resume);
  bool Abandon();

 private:
  mutable std::mutex mutex_;
  bool resumed_ = false;
  bool abandoned_ = false;
  std::function<void()> resume_;
};
