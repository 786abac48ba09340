// What may stand where the program looks for its modules: a module of another build or of a
// newer interface (both notes and entry tables, with another identity or version), one of this
// build whose transport makes no downloader, one that needs a symbol nothing defines, one with
// this build's notes and no entry table, and a library that is no module at all. Each leaves a
// mark in the file QUOTES_TEST_MARK names wherever it is loaded and whenever anything of it is
// called, so that a test sees what ran.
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

#if defined(QUOTES_STAND_IN_IDENTITY) && !defined(QUOTES_STAND_IN_NO_TABLE)
#ifdef QUOTES_STAND_IN_MISSING
// Defined nowhere: a module that needs it cannot be loaded.
extern "C" void quotes_stand_in_missing();
#endif

Downloader *makeNoDownloader() {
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
#ifndef QUOTES_STAND_IN_VERSION_STEP
#define QUOTES_STAND_IN_VERSION_STEP 0
#endif
QUOTES_MODULE_NOTE(transportNote, PackageModule::Transport,
                   QuotesTransportModule::InterfaceVersion + QUOTES_STAND_IN_VERSION_STEP,
                   QUOTES_STAND_IN_IDENTITY);
QUOTES_MODULE_NOTE(windowNote, PackageModule::Window,
                   QuotesWindowModule::InterfaceVersion + QUOTES_STAND_IN_VERSION_STEP,
                   QUOTES_STAND_IN_IDENTITY);
#endif

#if defined(QUOTES_STAND_IN_IDENTITY) && !defined(QUOTES_STAND_IN_NO_TABLE)
extern "C" Q_DECL_EXPORT const QuotesTransportModule quotes_transport_module{.makeDownloader =
                                                                                 &makeNoDownloader};

extern "C" Q_DECL_EXPORT const QuotesWindowModule quotes_window_module{.windowMain = &windowMain};
#endif
