#include "Unit1.h"

TForm1 *Form1 = nullptr;

std::string ExtractBetween(std::string_view StartMarker, std::string_view Source,
                           std::string_view EndMarker) {
  if (StartMarker.empty() || Source.empty() || EndMarker.empty())
    return {};
  const std::size_t start = Source.find(StartMarker);
  if (start == std::string_view::npos)
    return {};
  const std::string_view rest = Source.substr(start + StartMarker.size());
  const std::size_t end = rest.find(EndMarker);
  if (end == std::string_view::npos)
    return {};
  return std::string(rest.substr(0, end));
}

TForm1::TForm1(QWidget *parent) : QWidget(parent) {
  setupUi(this);
  move(217, 147);
  // The labels fit their text, whatever font stands in for Tahoma here.
  Label1->adjustSize();
  Label2->adjustSize();
}
