// The check of a module's file before it is mapped, fed any bytes as the file: it must never
// read outside what it was given, loop, or call a file whole whose segments reach beyond its end.
#include "ModuleImage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// The end of the furthest segment the headers place in the file, as a loader would map it.
std::uint64_t segmentsEnd(const std::uint8_t *data, std::size_t size) {
  ElfW(Ehdr) header;
  if (size < sizeof header)
    return 0;
  std::memcpy(&header, data, sizeof header);
  std::uint64_t end = 0;
  for (std::size_t index = 0; index < header.e_phnum; ++index) {
    const std::uint64_t at = header.e_phoff + index * sizeof(ElfW(Phdr));
    if (at < header.e_phoff || at + sizeof(ElfW(Phdr)) > size)
      return UINT64_MAX;
    ElfW(Phdr) segment;
    std::memcpy(&segment, data + at, sizeof segment);
    if (segment.p_type == PT_LOAD)
      end = std::max(end, segment.p_offset + segment.p_filesz < segment.p_offset
                              ? UINT64_MAX
                              : segment.p_offset + segment.p_filesz);
  }
  return end;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const int file = memfd_create("module", MFD_CLOEXEC);
  if (file < 0 || write(file, data, size) != ssize_t(size))
    std::abort();
  const ModuleImage image = CheckModuleImage(file, PackageModule::Transport, 3, "identity");
  close(file);
  if ((image.state == ModuleImage::State::Ours || image.state == ModuleImage::State::OtherBuild) &&
      segmentsEnd(data, size) > size)
    std::abort();
  return 0;
}
