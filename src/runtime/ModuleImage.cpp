#include "ModuleImage.h"

#include "Translations.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

using Translations::translate;

// The program's own ELF header, which the linker places at the start of its first segment: a
// module must be of the same class, byte order and machine.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {
// Far more than any module has; a header that claims more is not sane.
constexpr std::size_t MostProgramHeaders = 64;
constexpr std::uint64_t LargestNotes = 64 * 1024;

// Reads exactly size bytes at offset; a file that ends first is cut short.
enum class Read { Done, Short, Failed };
Read readAt(int file, void *into, std::size_t size, std::uint64_t offset) {
  auto *bytes = static_cast<char *>(into);
  while (size > 0) {
    const ssize_t got = pread(file, bytes, size, off_t(offset));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return Read::Failed;
    if (got == 0)
      return Read::Short;
    bytes += got;
    size -= std::size_t(got);
    offset += std::uint64_t(got);
  }
  return Read::Done;
}

// The end of [offset, offset + size), or none where it would not fit in 64 bits.
bool endOf(std::uint64_t offset, std::uint64_t size, std::uint64_t &end) {
  return !__builtin_add_overflow(offset, size, &end);
}

ModuleImage damaged(QString damage) {
  return {ModuleImage::State::Damaged, 0, std::move(damage)};
}

ModuleImage cutShort(std::uint64_t size, std::uint64_t needed) {
  return damaged(translate("Modules", "it is cut short (%L1 bytes of the %L2 its headers describe)")
                     .arg(qulonglong(size))
                     .arg(qulonglong(needed)));
}

ModuleImage insane() {
  return damaged(translate("Modules", "its headers contradict themselves"));
}

// Whether the notes read from one note segment hold the module's own, and of which build.
ModuleImage::State noteIn(const std::vector<char> &notes, std::size_t alignment,
                          PackageModule module, std::uint32_t interfaceVersion,
                          const char *buildIdentity) {
  static constexpr char owner[] = "quotes";
  const auto aligned = [alignment](std::size_t size) {
    return (size + alignment - 1) / alignment * alignment;
  };
  std::size_t at = 0;
  // A note's padding may reach past the last one: at can pass the end.
  while (at <= notes.size() && notes.size() - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes.data() + at, sizeof header);
    const std::size_t name = at + sizeof header;
    if (header.n_namesz > notes.size() - name)
      break;
    const std::size_t description = name + aligned(header.n_namesz);
    if (description > notes.size() || header.n_descsz > notes.size() - description)
      break;
    if (header.n_type == std::uint32_t(module) && header.n_namesz == sizeof owner &&
        std::memcmp(notes.data() + name, owner, sizeof owner) == 0) {
      const char *const text = notes.data() + description;
      std::uint32_t version = 0;
      if (header.n_descsz <= sizeof version)
        return ModuleImage::State::OtherBuild;
      std::memcpy(&version, text, sizeof version);
      const char *const identity = text + sizeof version;
      const std::size_t room = header.n_descsz - sizeof version;
      const bool ours = version == interfaceVersion && std::memchr(identity, 0, room) &&
                        std::strcmp(identity, buildIdentity) == 0;
      return ours ? ModuleImage::State::Ours : ModuleImage::State::OtherBuild;
    }
    at = description + aligned(header.n_descsz);
  }
  return ModuleImage::State::NotAModule;
}
} // namespace

ModuleImage CheckModuleImage(int file, PackageModule module, std::uint32_t interfaceVersion,
                             const char *buildIdentity) {
  const auto failed = [] { return ModuleImage{ModuleImage::State::Unreadable, errno, {}}; };
  struct stat status {};
  if (fstat(file, &status) != 0)
    return failed();
  const auto size = std::uint64_t(status.st_size);

  ElfW(Ehdr) header;
  switch (readAt(file, &header, sizeof header, 0)) {
  case Read::Failed:
    return failed();
  case Read::Short:
    // Too short for an ELF header: a library cut short, or no library at all.
    if (size >= SELFMAG) {
      char magic[SELFMAG];
      if (readAt(file, magic, SELFMAG, 0) == Read::Done && std::memcmp(magic, ELFMAG, SELFMAG) == 0)
        return cutShort(size, sizeof header);
    }
    return {};
  case Read::Done:
    break;
  }
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != __ehdr_start.e_ident[EI_CLASS] ||
      header.e_ident[EI_DATA] != __ehdr_start.e_ident[EI_DATA] ||
      header.e_machine != __ehdr_start.e_machine || header.e_type != ET_DYN)
    return {};
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
      header.e_ehsize != sizeof header || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      header.e_phnum == 0 || header.e_phnum > MostProgramHeaders ||
      (header.e_shnum != 0 && header.e_shentsize != sizeof(ElfW(Shdr))))
    return insane();

  // Every part the headers place in the file must lie within it: the program headers, each
  // segment, and the section headers (which come last, so that a copy cut anywhere short
  // loses them).
  std::uint64_t needed = 0;
  std::uint64_t end = 0;
  if (!endOf(header.e_phoff, std::uint64_t(header.e_phnum) * sizeof(ElfW(Phdr)), end))
    return insane();
  needed = std::max(needed, end);
  if (!endOf(header.e_shoff, std::uint64_t(header.e_shnum) * header.e_shentsize, end))
    return insane();
  needed = std::max(needed, end);
  if (needed > size)
    return cutShort(size, needed);

  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (readAt(file, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff) !=
      Read::Done)
    return failed();
  bool loadable = false;
  for (const ElfW(Phdr) & segment : segments) {
    if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC && segment.p_type != PT_NOTE)
      continue;
    if (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz)
      return insane();
    if (!endOf(segment.p_offset, segment.p_filesz, end))
      return insane();
    needed = std::max(needed, end);
    loadable = loadable || segment.p_type == PT_LOAD;
  }
  if (!loadable)
    return insane();
  if (needed > size)
    return cutShort(size, needed);

  for (const ElfW(Phdr) & segment : segments) {
    if (segment.p_type != PT_NOTE || segment.p_filesz > LargestNotes)
      continue;
    std::vector<char> notes(segment.p_filesz);
    if (readAt(file, notes.data(), notes.size(), segment.p_offset) != Read::Done)
      return failed();
    const ModuleImage::State state =
        noteIn(notes, segment.p_align == 8 ? 8 : 4, module, interfaceVersion, buildIdentity);
    if (state != ModuleImage::State::NotAModule)
      return {state, 0, {}};
  }
  return {};
}

ExecutableFolder ExecutableFolderOf(const QByteArray &executable, bool startedByLoader) {
  const QString named = QFile::decodeName(executable);
  if (startedByLoader)
    return {{},
            translate("Modules", "cannot tell which folder the program runs from: the dynamic "
                                 "loader %1 started it; start the program by its own path")
                .arg(named)};
  // The kernel names a file that was renamed over or removed with " (deleted)" after it, and
  // one outside the process's root by a path that is not absolute.
  if (!named.startsWith(u'/') || named.endsWith(u" (deleted)"))
    return {{},
            translate("Modules", "cannot tell which folder the program runs from: the kernel "
                                 "names no file for it (%1)")
                .arg(named)};
  return {named.left(std::max(qsizetype(1), named.lastIndexOf(u'/'))), {}};
}
