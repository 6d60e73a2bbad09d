#pragma once
// Call stacks already named, by their raw return addresses. The same error
// thrown again from the same place has the same addresses, and its text is
// taken from here instead of being looked up again (which takes the loader's
// lock for every frame and the debug information's for the whole stack).
// Held to a budget of bytes: the stacks used least recently go first.
// Safe to use from any thread.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class NamedStackCache {
 public:
  using Lines = std::vector<std::string>;

  explicit NamedStackCache(size_t budget_bytes);

  // The lines kept for exactly these addresses; null when there are none.
  std::shared_ptr<const Lines> Find(std::span<void* const> frames);

  // Keeps the lines for these addresses, dropping the stacks used least
  // recently to make room; a stack that alone exceeds the budget is not kept.
  void Keep(std::span<void* const> frames, Lines lines);

  void Clear();

  // What the kept stacks take (their addresses, text and bookkeeping).
  size_t Bytes() const;
  size_t Stacks() const;

 private:
  struct Entry {
    std::vector<void*> frames;
    std::shared_ptr<const Lines> lines;
    size_t bytes;
  };
  // Points into an entry's frames (list nodes never move) or a query's.
  struct Key {
    void* const* data;
    size_t count;
    bool operator==(const Key& other) const;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };

  void DropLeastRecent();

  const size_t budget_;
  mutable std::mutex lock_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
  size_t bytes_ = 0;
};
