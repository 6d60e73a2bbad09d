/*
 * Keeps a body in small_ until the capacity needed passes kSmallLimit, then moves it once into an
 * anonymous mapping that mremap enlarges. pages_ tells which store is in use: while it is set,
 * small_ is empty and size_ alone gives the length.
 */
#include "platform/http/body_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Form posts are small; only the rare large upload takes pages of its own.
constexpr size_t kSmallLimit = 64 * 1024;

size_t PageRounded(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes, 70000 becomes 18 pages, or 73728 bytes.
  return (bytes + page - 1) / page * page;
}

}  // namespace

BodyBuffer::BodyBuffer(std::string_view text) { Append(text, text.size()); }

BodyBuffer::~BodyBuffer() { Clear(); }

// The other buffer is left without a mapping, so its destructor does not unmap the pages taken
// over here.
BodyBuffer::BodyBuffer(BodyBuffer&& other) noexcept
    : small_(std::move(other.small_)),
      pages_(std::exchange(other.pages_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      size_(std::exchange(other.size_, 0)) {}

BodyBuffer& BodyBuffer::operator=(BodyBuffer&& other) noexcept {
  if (this != &other) {
    Clear();
    small_ = std::move(other.small_);
    pages_ = std::exchange(other.pages_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

size_t BodyBuffer::Capacity() const { return pages_ != nullptr ? mapped_ : small_.capacity(); }

// With 40000 bytes held in a capacity of 40000 and 10000 more to come, doubling gives 80000; a
// ceiling of 60000 cuts that to 60000. A need above the ceiling is still met, as the ceiling
// limits only the spare room.
size_t BodyBuffer::CapacityFor(size_t more, size_t ceiling) const {
  const size_t need = size_ + more;
  if (need <= Capacity()) return Capacity();
  size_t grown = std::max(need, 2 * Capacity());
  if (need <= ceiling) grown = std::min(grown, ceiling);
  return grown <= kSmallLimit ? grown : PageRounded(grown);
}

// data must not point into this buffer, and earlier views end here, since growing can move the
// bytes.
void BodyBuffer::Append(std::string_view data, size_t ceiling) {
  if (data.empty()) return;
  const size_t capacity = CapacityFor(data.size(), ceiling);
  if (capacity <= kSmallLimit) {
    small_.reserve(capacity);
    small_.append(data);
    size_ = small_.size();
    return;
  }
  if (pages_ == nullptr) {
    void* fresh = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) throw std::bad_alloc();
    pages_ = static_cast<char*>(fresh);
    mapped_ = capacity;
    std::memcpy(pages_, small_.data(), small_.size());
    // Swapping with an empty string frees the heap block, which clear() would keep.
    std::string().swap(small_);
  } else if (capacity > mapped_) {
    // If this fails the old mapping is still valid, and the members are unchanged when the
    // exception leaves.
    void* moved = mremap(pages_, mapped_, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    pages_ = static_cast<char*>(moved);
    mapped_ = capacity;
  }
  std::memcpy(pages_ + size_, data.data(), data.size());
  size_ += data.size();
}

void BodyBuffer::Clear() {
  if (pages_ != nullptr) munmap(pages_, mapped_);
  pages_ = nullptr;
  mapped_ = 0;
  std::string().swap(small_);
  size_ = 0;
}

std::string_view BodyBuffer::View() const {
  return pages_ != nullptr ? std::string_view(pages_, size_) : std::string_view(small_);
}
