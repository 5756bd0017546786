// The tree behind the document text a setter returned last.
//
// The module hands the store's setters one document after the other (name,
// ring tone, category, image, intercom settings) and then writes it back,
// each call taking the text the previous one returned.  So a setter keeps
// the tree behind the text it returned, with a copy of the text, and the
// next call that is handed exactly that text takes the tree instead of
// parsing the text again.  A tree is kept only when its text would parse, so that a call
// taking it answers as one that parsed the text would.  One tree is kept
// per process; whoever takes it owns it, and a call with any other text
// parses as before.
#ifndef PB_KEPT_TREE_H
#define PB_KEPT_TREE_H

#include "document.h"

namespace pbdoc {

// The tree of the text: the kept one when the text is the one kept with it
// (it is then no longer kept), else parse(text).  serialized, when given,
// tells whether the text is exactly serialize(tree) (document_editor.h).
tree take_tree(const char *text, bool *serialized = nullptr);
// Keeps the tree as the one behind text when that text would parse;
// otherwise the tree goes.  serialized: the text is serialize(tree) exactly.
void keep_tree(tree kept, const char *text, bool serialized = true);
// Whether the text parses; its tree is then kept for the next call handed
// this text.
bool parses_keeping_tree(const char *text);
// The store library makes the kept tree's slot when it loads, before its
// fork handlers (connections.cpp) exist, so that no fork catches it
// half-made; the handlers hold its mutex across a fork, so that a child
// never inherits it locked by a thread the child does not have.
void make_kept_tree();
void lock_kept_tree_for_fork();
void unlock_kept_tree_after_fork();

}  // namespace pbdoc

#endif
