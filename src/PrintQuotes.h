#pragma once

#include "Quotes.h"
#include "platform/ErrorReport.h"
#include "platform/IdHTTP.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <optional>

// How --print writes a refresh: plain is the two lines "USD: <quote>" and "EUR: <quote>";
// json one object {"usd", "eur", "host", "fetched_at"} a line, or {"error", "host", "at"};
// waybar the object a waybar custom module reads, {"text", "tooltip", "class"}.
enum class QuotesFormat { Plain, Json, Waybar };

// Refreshes without a window and writes each refresh to a stream in a format, once or over
// and over. While it lives it takes the run's error report: an error is a line on stderr in
// plain, a record in json and waybar, and a watch goes on through it. Whatever the portal
// sends, a record is one line (two in plain) with no control character in it.
class QuotesPrinter : public QObject, public TErrorReport {
  Q_OBJECT

public:
  QuotesPrinter(const QString &quotesHost, QuotesFormat format, std::FILE *out = stdout,
                QObject *parent = nullptr);

  // Refreshes once, then ends the event loop: exit code 0 once both quotes are written, 1 on
  // an error.
  void PrintOnce();
  // Refreshes now and then every interval, on one connection with its cookies, never two at
  // once, until the event loop ends.
  void Watch(std::chrono::milliseconds interval);

  // How many refreshes have ended, well or not.
  int Refreshes() const { return refreshes; }

  void ShowException(const QString &message) override;

private:
  void refresh();
  void writeQuotes(const QString &eur);
  bool write(const QByteArray &record);
  void ended(int exitCode);

  TIdHTTP client;
  const QString quotesHost;
  const QuotesPages pages;
  const QuotesFormat format;
  std::FILE *const out;
  bool watching = false;
  QTimer timer;
  QString usd;
  int refreshes = 0;
  TErrorReportScope errors{*this};
};

// The --print run: one refresh, or one every watch interval until SIGINT or SIGTERM. Returns
// the exit code.
int PrintQuotes(const QString &quotesHost, QuotesFormat format,
                std::optional<std::chrono::seconds> watch);
