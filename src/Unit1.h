#pragma once

#include "ui_Unit1.h"

#include <QWidget>

#include <string>
#include <string_view>

// The text between the first StartMarker in Source and the first EndMarker after it, as found.
// Empty when either marker is missing there, or when any of the three is empty.
std::string ExtractBetween(std::string_view StartMarker, std::string_view Source,
                           std::string_view EndMarker);

inline constexpr std::string_view QuoteStartMarker = R"(<span class="b-quote__sgn"></span>)";
inline constexpr std::string_view QuoteEndMarker = "</td>";

// The main window. Its fields, the widgets of the Designer form, are owned by it.
class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

public:
  explicit TForm1(QWidget *parent = nullptr);
};

// The global that holds the one main window while the program runs.
extern TForm1 *Form1;
