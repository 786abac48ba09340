#pragma once

#include "platform/IdHTTP.h"
#include "ui_Unit1.h"

#include <QWidget>

#include <functional>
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

// Gives a client the request profile that the quotes are fetched with.
void SetQuotesRequestProfile(TIdHTTP &client);

using QuoteSink = std::function<void(const QString &quote)>;

// The quote refresh: downloads the dollar page and hands its quote to showUsd, then does the
// same for the euro page and showEur. A download's error is raised from the event loop, where
// the application object reports it, and ends the refresh.
void RefreshQuotes(TIdHTTP &client, const std::string &quotesHost, QuoteSink showUsd,
                   QuoteSink showEur);

// The main window. Its fields, the widgets from the Designer form and IdHTTP1, are owned by it.
class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

public:
  explicit TForm1(std::string_view quotesHost = QuotesHost, QWidget *parent = nullptr);

  TIdHTTP *const IdHTTP1;

public Q_SLOTS:
  // Shows the dollar quote in Edit1, then the euro quote in Edit2.
  void Button1Click();

private:
  const std::string quotesHost;
};

// The global that holds the one main window while the program runs.
extern TForm1 *Form1;
