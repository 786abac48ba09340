// Waits for a window's first pixel on the X display: the pixel inside the client area of a
// window at the program's place, on an Xvfb root that is black (-br). Exits 0 once it is shown,
// 1 if nothing is shown within two minutes, so that a script can stop a program at its first
// pixel however slow its start (under callgrind, on a loaded machine).
#include "DisplayPixels.h"

#include <chrono>
#include <thread>

int main() {
  const DisplayConnection display(XOpenDisplay(nullptr));
  if (!display)
    return 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!WindowShownAt(display.get())) {
    if (std::chrono::steady_clock::now() > deadline)
      return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}
