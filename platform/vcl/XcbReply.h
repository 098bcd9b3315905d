// Replies of the X server through xcb, which the caller frees: held so that they always are.
// For the layer's own sources only.
#pragma once

#include <cstdlib>
#include <memory>

namespace vcl {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace vcl
