/*
 * Implements component ownership. Each component registers with its owner when it is built, and an
 * owner frees the components it owns, newest first, when it is destroyed.
 */
#include "platform/vcl/Classes.h"

#include "platform/vcl/Native.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  if (FOwner) FOwner->Insert(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  DestroyComponents();
  if (FOwner) FOwner->Remove(this);
}

// The loop ends because each freed component's destructor removes it from this list.
void TComponent::DestroyComponents() {
  // Newest first, each leaving the list as it goes.
  while (!FComponents.empty()) Free(FComponents.back());
}

void TComponent::Remove(TComponent* c) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), c), FComponents.end());
}

// Searches direct children only and returns the first match.
TComponent* TComponent::FindComponent(const AnsiString& name) const {
  for (TComponent* c : FComponents)
    if (c->Name() == name) return c;
  return nullptr;
}

void Free(TComponent* component) {
  // Null is ignored.
  if (!component) return;
  component->BeforeDestruction();
  delete component;
}
