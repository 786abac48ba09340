#pragma once

#include "platform/IdHTTP.h"
#include "ui_Unit1.h"

#include <QWidget>

#include <string>
#include <string_view>

// The text between the first StartMarker in Source and the first EndMarker after it, as found.
// Empty when either marker is missing there, or when any of the three is empty.
std::string ExtractBetween(std::string_view StartMarker, std::string_view Source,
                           std::string_view EndMarker);

// The portal the quotes come from, unless the command line names another (HOST[:PORT]).
extern const std::string_view QuotesHost;
inline constexpr std::string_view UsdQuotesPath = "/quotes/1.html";
inline constexpr std::string_view EurQuotesPath = "/quotes/23.html";
inline constexpr std::string_view QuoteStartMarker = R"(<span class="b-quote__sgn"></span>)";
inline constexpr std::string_view QuoteEndMarker = "</td>";

// The main window. Its fields, the widgets from the Designer form and IdHTTP1, are owned by it.
class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

public:
  explicit TForm1(std::string_view quotesHost = QuotesHost, QWidget *parent = nullptr);

  TIdHTTP *const IdHTTP1;

public Q_SLOTS:
  // Downloads the dollar page, shows its quote, then does the same for the euro.
  void Button1Click();

private:
  QUrl quotesUrl(std::string_view path) const;

  const std::string quotesHost;
};

// The global that holds the one main window while the program runs.
extern TForm1 *Form1;
