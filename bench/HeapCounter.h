#pragma once

#include <cstddef>

// Counts the process's heap allocations and tracks its peak of live heap bytes. Every malloc
// of the process goes through it (it replaces malloc and friends in the benchmark binary), so
// curl's, Qt's and ours are all counted.
namespace HeapCounter {
std::size_t Allocations();
std::size_t LiveBytes();
// The highest LiveBytes() since the last ResetPeak().
std::size_t PeakBytes();
void ResetPeak();
} // namespace HeapCounter
