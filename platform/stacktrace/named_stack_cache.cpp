/*
 * Pairs a list of entries in order of use with a hash index whose keys point into those entries'
 * own address vectors. A lookup moves its entry to the front; an insertion evicts from the back
 * until the new entry fits. One mutex guards the list, the index and the byte total.
 */
#include "named_stack_cache.h"

#include <algorithm>

namespace {

// A node of the index and of the list, with the allocator's own headers:
// an estimate, so that many small stacks count for what they take.
constexpr size_t kBookkeepingBytes = 96;

size_t TextBytes(const std::string& line) {
  // The short-string buffer lives inside the string itself.
  return sizeof(std::string) + (line.capacity() > 15 ? line.capacity() + 1 : 0);
}

size_t EntryBytes(const std::vector<void*>& frames, const NamedStackCache::Lines& lines) {
  // Only spare slots are added here, as TextBytes counts the string object of each used one.
  size_t bytes = kBookkeepingBytes + frames.capacity() * sizeof(void*) + sizeof(NamedStackCache::Lines) +
                 (lines.capacity() - lines.size()) * sizeof(std::string);
  for (const std::string& line : lines) bytes += TextBytes(line);
  return bytes;
}

}  // namespace

bool NamedStackCache::Key::operator==(const Key& other) const {
  return count == other.count && std::equal(data, data + count, other.data);
}

size_t NamedStackCache::KeyHash::operator()(const Key& key) const {
  uint64_t hash = 1469598103934665603u;
  for (size_t i = 0; i < key.count; ++i) {
    hash ^= reinterpret_cast<uintptr_t>(key.data[i]);
    hash *= 1099511628211u;
    // Multiplying carries bits only upwards; this folds high ones back down.
    hash ^= hash >> 29;
  }
  return static_cast<size_t>(hash);
}

NamedStackCache::NamedStackCache(size_t budget_bytes) : budget_(budget_bytes) {}

std::shared_ptr<const NamedStackCache::Lines> NamedStackCache::Find(std::span<void* const> frames) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = index_.find(Key{frames.data(), frames.size()});
  if (found == index_.end()) return nullptr;
  // Relinks the node without moving it, so the iterator in the index stays valid.
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->lines;
}

void NamedStackCache::Keep(std::span<void* const> frames, Lines lines) {
  lines.shrink_to_fit();
  Entry entry{std::vector<void*>(frames.begin(), frames.end()), nullptr, 0};
  entry.bytes = EntryBytes(entry.frames, lines);
  // This also bounds the eviction below: once the list is empty bytes_ is 0, and an entry within
  // the budget fits.
  if (entry.bytes > budget_) return;
  entry.lines = std::make_shared<const Lines>(std::move(lines));
  std::lock_guard<std::mutex> guard(lock_);
  // Another thread may have named the same stack meanwhile.
  if (index_.contains(Key{frames.data(), frames.size()})) return;
  while (bytes_ + entry.bytes > budget_) DropLeastRecent();
  bytes_ += entry.bytes;
  recent_.push_front(std::move(entry));
  // The key must view the stored vector, since the caller's span may not outlive this call.
  const Entry& kept = recent_.front();
  index_.emplace(Key{kept.frames.data(), kept.frames.size()}, recent_.begin());
}

void NamedStackCache::DropLeastRecent() {
  // The caller holds lock_ and the list is not empty. The index entry goes first, as its key
  // points into frames that pop_back frees.
  const Entry& oldest = recent_.back();
  index_.erase(Key{oldest.frames.data(), oldest.frames.size()});
  bytes_ -= oldest.bytes;
  recent_.pop_back();
}

void NamedStackCache::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  index_.clear();
  recent_.clear();
  bytes_ = 0;
}

size_t NamedStackCache::Bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bytes_;
}

size_t NamedStackCache::Stacks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return recent_.size();
}
