// A probe between the module and the XML library's mxmlLoadString: the test
// binary defines mxmlLoadString itself (and exports it), so the module's
// loads come here first; each records the input encoding in force and then
// goes on to the library's own function.
#ifndef LOAD_PROBE_H
#define LOAD_PROBE_H

#include <vector>

namespace load_probe {
void reset();
// The input encoding seen by each load since reset(), in call order.
std::vector<int> encodings();
}  // namespace load_probe

#endif
