// stable_priority_queue: a list kept in descending priority order that preserves arrival
// order among equal priorities.
#pragma once

#include "thread_util/assert.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <list>

namespace thread_util {

// Compare(a, b) is true when a is served after b (a has the lower priority).
// Not thread safe: the owner locks (queue does so under its counter's lock).
template <class T, class Container = std::list<T>, class Compare = std::less<T>>
class stable_priority_queue {
 public:
  explicit stable_priority_queue(const Compare& compare = Compare(), Container c = Container())
      : _c(std::move(c)), _comp(compare) {
    THREAD_UTIL_ASSERT(_c.size() == 0, "c.size() == 0");
  }

  // Inserts x after the last element whose priority is at least x's (binary search over the
  // list read from the back), so equal priorities keep their arrival order.
  void push(const T& x) {
    // Read from the back the list ascends; the first element there that is not lower than x
    // is the last one from the front that x must follow.
    auto last_not_lower = std::lower_bound(_c.rbegin(), _c.rend(), x,
                                           [this](const T& e, const T& v) { return _comp(e, v); });
    _c.insert(last_not_lower.base(), x);
  }

  // The element to take next. REQUIRES: !empty().
  const T& top() const { return _c.front(); }
  void pop() { _c.pop_front(); }
  bool empty() const { return _c.empty(); }
  std::size_t size() const { return _c.size(); }

 private:
  Container _c;
  Compare _comp;
};

}  // namespace thread_util
