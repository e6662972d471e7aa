#pragma once
// What a long playlist holds (its chunks of entries, the reply made of them)
// is deleted on a global queue's thread, wherever its last holder lets go:
// freeing tens of thousands of clips held the port's thread for a quarter of
// a second and more, and a free into a heap that another thread is tidying
// waits for all of it.

#include <memory>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace standin {

// A shared_ptr deleter; the object is deleted at once when the queue refuses it.
struct DeleteOffThread {
  template <typename T>
  void operator()(T* object) const {
    if (!platform::DispatchQueue::global().async([object] { delete object; })) delete object;
  }
};

template <typename T, typename... Arguments>
std::shared_ptr<T> makeDeletedOffThread(Arguments&&... arguments) {
  return std::shared_ptr<T>(new T(std::forward<Arguments>(arguments)...), DeleteOffThread{});
}

}  // namespace standin
