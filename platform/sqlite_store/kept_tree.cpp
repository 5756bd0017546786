/*
 * One mutex-guarded slot holds a parsed tree with a copy of its text. take_tree moves the tree out
 * on an exact text match and otherwise parses, after releasing the lock. keep_tree fills the slot,
 * dropping the tree held before.
 */
#include "kept_tree.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace pbdoc {
namespace {

struct kept {
  std::mutex mutex;
  std::string text;
  tree top;
  bool serialized = false;
};

// Never destroyed, as calls may come at exit; the tree and the text go
// when the library is unloaded (a host that loads it again gets a new slot).
kept *existing = nullptr;

kept &slot() {
  alignas(kept) static unsigned char storage[sizeof(kept)];
  static kept *k = existing = new (storage) kept;
  return *k;
}

__attribute__((destructor)) void drop_at_unload() {
  // Null until slot() first runs, so unloading never builds a slot just to empty it.
  if (!existing) return;
  // Waiting here could hang the exit if another thread holds the mutex.
  std::unique_lock guard(existing->mutex, std::try_to_lock);
  if (!guard.owns_lock()) return;
  existing->top.reset();
  std::string().swap(existing->text);
}

}  // namespace

void make_kept_tree() { (void)slot(); }

void lock_kept_tree_for_fork() { slot().mutex.lock(); }

void unlock_kept_tree_after_fork() { slot().mutex.unlock(); }

tree take_tree(const char *text, bool *serialized) {
  if (serialized) *serialized = false;
  if (!text) return nullptr;
  {
    kept &k = slot();
    std::lock_guard guard(k.mutex);
    // A take leaves text behind but top null, so a second call with the same text parses.
    if (k.top && std::strcmp(k.text.c_str(), text) == 0) {
      if (serialized) *serialized = k.serialized;
      return std::move(k.top);
    }
  }
  return parse(text);
}

void keep_tree(tree kept_top, const char *text, bool serialized) {
  if (!kept_top || !text || !is_loadable(text)) return;
  kept &k = slot();
  std::lock_guard guard(k.mutex);
  try {
    k.text = text;
  } catch (...) {
    // The caller's tree is dropped too, as kept_top goes out of scope.
    k.top.reset();
    return;
  }
  k.top = std::move(kept_top);
  k.serialized = serialized;
}

bool parses_keeping_tree(const char *text) {
  bool serialized = false;
  tree top = take_tree(text, &serialized);
  if (!top) return false;
  keep_tree(std::move(top), text, serialized);
  return true;
}

}  // namespace pbdoc
