// The registry of one run: it owns every engine object (tokens, the token
// stream, nodes, ranges and the copies made by cloning). Nothing is freed
// one by one during a run; the cleanup destroys all of them in one pass, so
// a parse or a game abandoned by the error exit leaves nothing to unwind.
// An object whose constructor fails is freed by the new-expression and never
// enters the registry, so it is freed exactly once.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace cql {

class Deleteable {
 public:
  virtual ~Deleteable() = default;

 protected:
  Deleteable() = default;
  Deleteable(const Deleteable&) = default;
  Deleteable& operator=(const Deleteable&) = default;
};

class Registry {
 public:
  template <class T, class... Args>
  T* make(Args&&... args) {
    // Room first, so that the push below cannot fail after the new; the
    // room grows by doubling (growing it by one would copy the whole list at
    // every object, quadratic in a query's objects).
    if (objects_.size() == objects_.capacity()) objects_.reserve(2 * objects_.capacity() + 64);
    T* object = new T(std::forward<Args>(args)...);
    objects_.emplace_back(object);
    return object;
  }
  std::size_t size() const { return objects_.size(); }
  // Destroys every object; answers how many.
  std::size_t cleanup() {
    const std::size_t n = objects_.size();
    objects_.clear();
    objects_.shrink_to_fit();
    return n;
  }

 private:
  std::vector<std::unique_ptr<Deleteable>> objects_;
};

}  // namespace cql
