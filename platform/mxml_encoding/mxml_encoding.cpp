/*
 * Holds one process-wide integer in a relaxed atomic, so threads can set and read it without
 * locking.
 */
#include "platform/mxml_encoding/mxml_encoding.h"

#include <atomic>

namespace {
std::atomic<int> input_encoding{0};
}

extern "C" int mxmlGetInputEncoding(void) {
  return input_encoding.load(std::memory_order_relaxed);
}

extern "C" void mxmlSetInputEncoding(int encoding) {
  input_encoding.store(encoding, std::memory_order_relaxed);
}
