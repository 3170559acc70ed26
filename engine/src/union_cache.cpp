// union_cache.cpp: the working set's memory of overlays already computed.
#include <cstdint>
#include <utility>

#include "geometry.h"

namespace mapengine::detail {

namespace {

// Enough for every union of several long regions; about 8 MiB at most.
constexpr std::size_t kUnionCacheWords = std::size_t{1} << 20;

std::size_t Ordinates(const std::vector<Rings>& polygons) noexcept {
  std::size_t n = 0;
  for (const Rings& rings : polygons) {
    for (const Ring& ring : rings) n += 2 * ring.size();
  }
  return n;
}

}  // namespace

std::size_t UnionCache::KeyHash::operator()(const Key& key) const noexcept {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the words
  for (const std::uint64_t w : key) {
    h ^= w;
    h *= 1099511628211ULL;
    h ^= h >> 29;
  }
  return static_cast<std::size_t>(h);
}

const std::vector<Rings>* UnionCache::Find(const Key& key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : &found->second;
}

void UnionCache::Keep(Key key, std::vector<Rings> result) {
  const std::size_t words = key.size() + Ordinates(result);
  if (words > kUnionCacheWords) return;
  if (words_ + words > kUnionCacheWords) Clear();
  words_ += words;
  entries_.emplace(std::move(key), std::move(result));
}

void UnionCache::Clear() noexcept {
  entries_.clear();
  words_ = 0;
}

}  // namespace mapengine::detail
