// What may stand where the program looks for its modules: a module of another build (both entry
// tables, with another identity), one of this build whose transport makes no downloader, one
// that needs a symbol nothing defines, and a library that is no module at all. Each leaves a mark
// in the file QUOTES_TEST_MARK names wherever it is loaded and whenever anything of it is called,
// so that a test sees what ran.
#include "Downloader.h"
#include "WindowModule.h"

#include <cstdio>
#include <cstdlib>

namespace {
void leaveMark(const char *what) {
  if (const char *mark = std::getenv("QUOTES_TEST_MARK"))
    if (std::FILE *file = std::fopen(mark, "a")) {
      std::fprintf(file, "%s\n", what);
      std::fclose(file);
    }
}

[[gnu::constructor]] void loaded() {
  leaveMark("loaded");
}

#ifdef QUOTES_STAND_IN_IDENTITY
#ifdef QUOTES_STAND_IN_MISSING
// Defined nowhere: a module that needs it cannot be loaded.
extern "C" void quotes_stand_in_missing();
#endif

Downloader *makeNoDownloader(const TIdHTTP *) {
  leaveMark("transport called");
#ifdef QUOTES_STAND_IN_MISSING
  quotes_stand_in_missing();
#endif
  return nullptr;
}

int windowMain(int *, char **, const QuotesWindowSettings *) {
  leaveMark("window called");
  return 0;
}
#endif
} // namespace

#ifdef QUOTES_STAND_IN_IDENTITY
extern "C" Q_DECL_EXPORT const QuotesTransportModule quotes_transport_module{
    .identity = {.interfaceVersion = QuotesTransportModule::InterfaceVersion,
                 .buildIdentity = QUOTES_STAND_IN_IDENTITY},
    .makeDownloader = &makeNoDownloader};

extern "C" Q_DECL_EXPORT const QuotesWindowModule quotes_window_module{
    .identity = {.interfaceVersion = QuotesWindowModule::InterfaceVersion,
                 .buildIdentity = QUOTES_STAND_IN_IDENTITY},
    .windowMain = &windowMain};
#endif
