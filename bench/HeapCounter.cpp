/*
 * Replaces the C allocation functions with ones that forward to glibc's __libc_ entry points and
 * keep process-wide atomic counts on the way. Blocks are measured with malloc_usable_size, so the
 * byte counts are what glibc set aside, not what was asked for. To measure one piece of work,
 * reset the peak before it and read the peak after it.
 */
#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void *counted(void *pointer) {
  if (pointer) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t now = live.fetch_add(malloc_usable_size(pointer), std::memory_order_relaxed) +
                            malloc_usable_size(pointer);
    std::size_t high = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads high, so the loop also ends once another thread has stored a peak
    // at least as large as now.
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
  }
  return pointer;
}

void uncount(void *pointer) {
  if (pointer)
    live.fetch_sub(malloc_usable_size(pointer), std::memory_order_relaxed);
}
} // namespace

extern "C" {
void *malloc(std::size_t size) {
  return counted(__libc_malloc(size));
}
void *calloc(std::size_t count, std::size_t size) {
  return counted(__libc_calloc(count, size));
}
void *realloc(void *pointer, std::size_t size) {
  // The old block's size must be read first, since realloc may free the block.
  uncount(pointer);
  return counted(__libc_realloc(pointer, size));
}
void free(void *pointer) {
  uncount(pointer);
  __libc_free(pointer);
}
void *memalign(std::size_t alignment, std::size_t size) {
  return counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
  return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void **result, std::size_t alignment, std::size_t size) {
  *result = counted(__libc_memalign(alignment, size));
  return *result ? 0 : ENOMEM;
}
}

std::size_t HeapCounter::Allocations() {
  return allocations.load();
}
std::size_t HeapCounter::LiveBytes() {
  return live.load();
}
std::size_t HeapCounter::PeakBytes() {
  return peak.load();
}
void HeapCounter::ResetPeak() {
  // The peak restarts from the bytes live now, not from zero.
  peak.store(live.load());
}
