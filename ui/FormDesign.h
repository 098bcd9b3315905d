// How the windows build their designs: a named component of the form, placed in its parent.
#pragma once

#include <type_traits>

#include "platform/vcl/Controls.h"

template <class T>
T* MakeComponent(TComponent* owner, TWinControl* parent, const char* name) {
  auto* c = new T(owner);
  c->SetName(name);
  if constexpr (std::is_base_of_v<TControl, T>) {
    if (parent) c->SetParent(parent);
  }
  return c;
}
