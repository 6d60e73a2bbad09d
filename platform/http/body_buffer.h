#pragma once
// The bytes of one request body as they arrive. A small body lives on the
// heap; a large one in memory pages of its own, which grow in place (never
// copied, never sized from a length the client only declared) and go back to
// the system the moment the body is dropped. So the memory the server counts
// for bodies is the memory they hold, whatever the allocator keeps for reuse.
#include <cstddef>
#include <string>
#include <string_view>

class BodyBuffer {
 public:
  BodyBuffer() = default;
  explicit BodyBuffer(std::string_view text);
  ~BodyBuffer();
  BodyBuffer(BodyBuffer&& other) noexcept;
  BodyBuffer& operator=(BodyBuffer&& other) noexcept;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // The capacity Append(more) would leave: the present one when the bytes
  // fit, else about twice the need, but at most `ceiling` when that is
  // enough (the body's declared length or its size limit).
  size_t CapacityFor(size_t more, size_t ceiling) const;
  // Appends, growing to CapacityFor(data.size(), ceiling). Throws
  // std::bad_alloc when the system has no memory for it.
  void Append(std::string_view data, size_t ceiling);
  // Drops the bytes and gives their memory back.
  void Clear();

  std::string_view View() const;
  size_t Size() const { return size_; }
  size_t Capacity() const;

 private:
  std::string small_;      // while the body fits kSmallLimit
  char* pages_ = nullptr;  // a private mapping beyond it
  size_t mapped_ = 0;
  size_t size_ = 0;
};
