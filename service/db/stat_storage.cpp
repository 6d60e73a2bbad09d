/*
 * Holds rows built in bulk from finished sums or added one at a time, and finds them by binary
 * search. Lookups go through LowerBound, which searches order_ and reads each row's key through
 * keyStart_; Find and operator[] then compare the key at that place, because a lower bound may
 * land on a larger key. A new row is appended and only its number is inserted into order_, so row
 * numbers stay fixed while places in the order shift.
 */
#include "service/db/stat_storage.h"

#include <algorithm>
#include <stdexcept>

namespace {

// StatGrouping's order on keys read in place.
bool KeyBelow(const std::int64_t* a, std::size_t aSize, const std::int64_t* b, std::size_t bSize) {
  // Length decides first, so {9} comes before {1, 2}. The binary search relies on order_ being
  // sorted by this same rule.
  if (aSize != bSize) return aSize < bSize;
  return std::lexicographical_compare(a, a + aSize, b, b + bSize);
}

}  // namespace

StatStorage::StatStorage(std::size_t width, std::vector<std::int64_t> keys, std::vector<StatSplitData> sums)
    : keys_(std::move(keys)), rows_(std::move(sums)) {
  const std::size_t count = rows_.size();
  // One start more than there are rows, so the last key has an end too: three rows of width 2 give
  // 0, 2, 4, 6.
  keyStart_.resize(count + 1);
  order_.resize(count);
  for (std::size_t row = 0; row <= count; ++row) keyStart_[row] = row * width;
  for (std::size_t row = 0; row < count; ++row) order_[row] = row;
  const std::int64_t* base = keys_.data();
  // All keys here have the same width, so plain element order agrees with KeyBelow.
  std::sort(order_.begin(), order_.end(), [&](std::size_t x, std::size_t y) {
    return std::lexicographical_compare(base + x * width, base + (x + 1) * width, base + y * width,
                                        base + (y + 1) * width);
  });
}

std::size_t StatStorage::LowerBound(const std::int64_t* key, std::size_t size) const {
  const auto place = std::partition_point(order_.begin(), order_.end(), [&](std::size_t row) {
    return KeyBelow(keys_.data() + keyStart_[row], keyStart_[row + 1] - keyStart_[row], key, size);
  });
  return static_cast<std::size_t>(place - order_.begin());
}

StatStorage::const_iterator StatStorage::Find(const std::int64_t* key, std::size_t size) const {
  const std::size_t place = LowerBound(key, size);
  if (place == order_.size()) return end();
  const std::size_t row = order_[place];
  const std::size_t rowSize = keyStart_[row + 1] - keyStart_[row];
  if (rowSize != size || !std::equal(key, key + size, keys_.data() + keyStart_[row])) return end();
  return const_iterator(*this, place);
}

const StatSplitData& StatStorage::at(const StatGrouping& key) const {
  const const_iterator found = find(key);
  if (found == end()) throw std::out_of_range("no statistics row of that key");
  return found->second;
}

StatSplitData& StatStorage::operator[](const StatGrouping& key) {
  const std::size_t place = LowerBound(key.data(), key.size());
  if (place < order_.size()) {
    const std::size_t row = order_[place];
    const std::size_t rowSize = keyStart_[row + 1] - keyStart_[row];
    if (rowSize == key.size() && std::equal(key.begin(), key.end(), keys_.begin() + static_cast<std::ptrdiff_t>(keyStart_[row])))
      return rows_[row];
  }
  const std::size_t row = rows_.size();
  // The key goes in before its end is recorded: after starts 0, 2, 4, another key of two numbers
  // records 6. The reference returned holds only until the next row is added.
  keys_.insert(keys_.end(), key.begin(), key.end());
  keyStart_.push_back(keys_.size());
  rows_.emplace_back();
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(place), row);
  return rows_.back();
}
