#pragma once

#include "IdHTTP.h"
#include "Quotes.h"
#include "QuotesFormat.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <optional>

// Refreshes without a window and writes each refresh to a stream in a format, once or over
// and over. An error is a line on stderr in plain, a record in json and waybar, and a watch
// goes on through it. Whatever the portal sends, a record is one line (two in plain) with no
// control character in it.
class QuotesPrinter : public QObject {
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

private:
  void refresh();
  void refreshed(const QuotesOutcome &outcome);
  QByteArray record(const QuotesOutcome &outcome) const;
  bool write(const QByteArray &record);

  TIdHTTP client;
  const QString quotesHost;
  const QuotesPages pages;
  const QuotesFormat format;
  std::FILE *const out;
  bool watching = false;
  bool refreshing = false;
  QTimer timer;
  int refreshes = 0;
};

// The --print run: one refresh, or one every watch interval until SIGINT or SIGTERM. Returns
// the exit code.
int PrintQuotes(const QString &quotesHost, QuotesFormat format,
                std::optional<std::chrono::seconds> watch);
