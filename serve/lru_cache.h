#pragma once
// A small cache of the answers computed last: at most so many entries and
// so many bytes, the least recently used dropped first. Thread-safe; values
// are shared, so a dropped one lives on while an answer still uses it.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace mfixdb::serve {

template <typename Value>
class LruCache {
 public:
  LruCache(size_t maxEntries, size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  std::shared_ptr<const Value> Find(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->value;
  }

  // Keeps `value` (of about `bytes`) under `key`, unless it alone is larger
  // than the whole cache.
  void Put(const std::string& key, std::shared_ptr<const Value> value, size_t bytes) {
    if (bytes > maxBytes_ || maxEntries_ == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto it = index_.find(key); it != index_.end()) {
      bytes_ -= it->second->bytes;
      entries_.erase(it->second);
      index_.erase(it);
    }
    entries_.push_front({key, std::move(value), bytes});
    index_[key] = entries_.begin();
    bytes_ += bytes;
    while (entries_.size() > maxEntries_ || bytes_ > maxBytes_) {
      bytes_ -= entries_.back().bytes;
      index_.erase(entries_.back().key);
      entries_.pop_back();
    }
  }

  size_t bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const Value> value;
    size_t bytes;
  };
  size_t maxEntries_, maxBytes_, bytes_ = 0;
  std::list<Entry> entries_;
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
  mutable std::mutex mutex_;
};

}  // namespace mfixdb::serve
