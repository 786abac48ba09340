// Instruction counts, which repeat from run to run where times do not: one process serves the
// pages, another does refreshes under callgrind, which counts only the refreshes
// (--collect-atstart=no; this program switches collection on and off around them).
//
//   quotes_instructions serve SIZE            serves SIZE-byte pages; prints HOST:PORT, runs
//                                             until stdin ends
//   quotes_instructions client|loop|plain HOST N
//                                             N refreshes of both pages after a warm-up
#include "PageServer.h"
#include "Refreshes.h"

#include <QCoreApplication>

#include <valgrind/callgrind.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {
template <typename Refresh> int measure(Refresh &&refresh, int count) {
  for (int i = 0; i < 3; ++i)
    if (!refresh())
      return 1;
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < count; ++i)
    if (!refresh())
      return 1;
  CALLGRIND_TOGGLE_COLLECT;
  return 0;
}
} // namespace

int main(int argc, char *argv[]) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) {
    const PageServer server(QuotesPage(std::stoul(argv[2])),
                            ContentTypeOf(PageCharset::Windows1251));
    std::cout << server.HostAndPort() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: quotes_instructions serve SIZE | client|loop|plain HOST N\n");
    return 2;
  }
  QCoreApplication application(argc, argv);
  const std::string host = argv[2];
  const int count = std::stoi(argv[3]);
  if (mode == "client")
    return measure(ClientRefresh(host), count);
  PlainHandle plain(host);
  if (mode == "loop") {
    LoopDownload download(plain);
    return measure([&] { return RefreshBoth(plain, download); }, count);
  }
  if (mode == "plain") {
    auto download = [&plain](const std::string &url) { return PerformDownload(plain, url); };
    return measure([&] { return RefreshBoth(plain, download); }, count);
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
