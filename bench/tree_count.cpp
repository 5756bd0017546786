#include "bench/tree_count.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <mxml.h>

#include "bench/next_definition.h"
#include "entry/load.h"

namespace {

using load_string_fn = mxml_node_t *(*)(mxml_node_t *, const char *, mxml_load_cb_t);
using delete_fn = void (*)(mxml_node_t *);
using remove_fn = void (*)(mxml_node_t *);

bool counting = false;
long peak = 0;
sortlist_node *const *parked_list = nullptr;
long parked_peak = -1;
// The node last taken out of a loading holder: the module's loaded tree
// once the holder is released.
const mxml_node_t *taken_from_holder = nullptr;

void count_parked() {
  long parked = 0;
  for (const sortlist_node *node = *parked_list; node; node = node->next) ++parked;
  if (parked > parked_peak) parked_peak = parked;
}

std::unordered_set<const mxml_node_t *> &trees() {
  static std::unordered_set<const mxml_node_t *> live;
  return live;
}

bool is_load_holder(mxml_node_t *node) {
  const char *name = node ? mxmlGetElement(node) : nullptr;
  return name && std::strcmp(name, load_holder_name) == 0;
}

void count_new_tree(const mxml_node_t *tree) {
  trees().insert(tree);
  const long alive = static_cast<long>(trees().size());
  if (alive > peak) peak = alive;
  if (parked_list) count_parked();
}

}  // namespace

void start_tree_count(sortlist_node *const *list) {
  trees().clear();
  peak = 0;
  parked_list = list;
  parked_peak = list ? 0 : -1;
  counting = true;
}

tree_count stop_tree_count() {
  counting = false;
  return {peak, parked_peak, static_cast<long>(trees().size())};
}

extern "C" mxml_node_t *mxmlLoadString(mxml_node_t *top, const char *text, mxml_load_cb_t cb) {
  static const load_string_fn load = next_definition<load_string_fn>("mxmlLoadString");
  mxml_node_t *tree = load(top, text, cb);
  if (counting && tree && !top) count_new_tree(tree);
  return tree;
}

extern "C" void mxmlDelete(mxml_node_t *node) {
  static const delete_fn release = next_definition<delete_fn>("mxmlDelete");
  if (counting) {
    trees().erase(node);
    if (is_load_holder(node) && taken_from_holder) count_new_tree(taken_from_holder);
    taken_from_holder = nullptr;
  }
  release(node);
}

// The module loads below a holder element and takes the loaded top node out
// of it before it releases the holder: the last node taken out is the tree.
extern "C" void mxmlRemove(mxml_node_t *node) {
  static const remove_fn remove = next_definition<remove_fn>("mxmlRemove");
  if (counting && node && is_load_holder(mxmlGetParent(node))) taken_from_holder = node;
  remove(node);
}
