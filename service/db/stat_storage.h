#pragma once
// The table of sums a statistics request fills: one row per grouping key,
// read in key order. A five-year table has a hundred thousand rows, so the
// keys lie side by side in one array and the rows in another, with the key
// order kept as a list of row numbers: a handful of allocations for the
// whole table instead of a few per row.
#include <cstdint>
#include <vector>

// The key of one result row: element i belongs to grouping level i.
struct StatGrouping : std::vector<std::int64_t> {
  using std::vector<std::int64_t>::vector;

  // A shorter key first; keys of equal length element by element (signed),
  // which is not std::vector's order for keys of different lengths.
  bool operator<(const StatGrouping& other) const {
    if (size() != other.size()) return size() < other.size();
    for (std::size_t i = 0; i < size(); ++i) {
      if ((*this)[i] != other[i]) return (*this)[i] < other[i];
    }
    return false;
  }
};

// A stored row's key, read in place.
class StatKey {
 public:
  StatKey(const std::int64_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::int64_t operator[](std::size_t i) const { return data_[i]; }
  const std::int64_t* begin() const { return data_; }
  const std::int64_t* end() const { return data_ + size_; }
  operator StatGrouping() const { return StatGrouping(begin(), end()); }

 private:
  const std::int64_t* data_;
  std::size_t size_;
};

// The sums of one result row.
struct StatSplitData {
  std::vector<double> values;  // one sum per split column; grows on demand
  double total = 0;            // everything added to the row

  double GetValue(std::size_t index) const { return index < values.size() ? values[index] : 0.0; }
  void Add(std::size_t column, double amount) {
    if (values.size() <= column) values.resize(column + 1, 0.0);
    values[column] += amount;
    total += amount;
  }
};

class StatStorage {
 public:
  // One row as the loops read it: `for (const auto& [key, row] : storage)`.
  struct Entry {
    StatKey first;
    const StatSplitData& second;
  };

  class const_iterator {
   public:
    const_iterator(const StatStorage& storage, std::size_t position) : storage_(&storage), position_(position) {}
    Entry operator*() const { return storage_->EntryOf(storage_->order_[position_]); }
    struct Arrow {
      Entry entry;
      const Entry* operator->() const { return &entry; }
    };
    Arrow operator->() const { return Arrow{**this}; }
    const_iterator& operator++() {
      ++position_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return position_ == other.position_; }
    bool operator!=(const const_iterator& other) const { return position_ != other.position_; }

   private:
    const StatStorage* storage_;
    std::size_t position_;
  };

  StatStorage() = default;
  // Rows summed elsewhere, in any order: row r's key is the width numbers
  // from keys[r * width], its sums are sums[r]. Keys are distinct.
  StatStorage(std::size_t width, std::vector<std::int64_t> keys, std::vector<StatSplitData> sums);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const_iterator begin() const { return const_iterator(*this, 0); }
  const_iterator end() const { return const_iterator(*this, order_.size()); }

  const_iterator find(const StatGrouping& key) const { return Find(key.data(), key.size()); }
  const_iterator find(const StatKey& key) const { return Find(key.begin(), key.size()); }
  std::size_t count(const StatGrouping& key) const { return find(key) == end() ? 0 : 1; }
  // The row of key; std::out_of_range when there is none.
  const StatSplitData& at(const StatGrouping& key) const;
  // The row of key, added empty when there is none.
  StatSplitData& operator[](const StatGrouping& key);

 private:
  Entry EntryOf(std::size_t row) const {
    return Entry{StatKey(keys_.data() + keyStart_[row], keyStart_[row + 1] - keyStart_[row]), rows_[row]};
  }
  // The first place in the key order whose key is not below the given one.
  std::size_t LowerBound(const std::int64_t* key, std::size_t size) const;
  const_iterator Find(const std::int64_t* key, std::size_t size) const;

  std::vector<std::int64_t> keys_;
  std::vector<std::size_t> keyStart_{0};  // row r's key: keys_[keyStart_[r]] up to keys_[keyStart_[r + 1]]
  std::vector<StatSplitData> rows_;
  std::vector<std::size_t> order_;  // row numbers in key order
};
