#pragma once

#include <chrono>

// How --print writes a refresh: plain is the two lines "USD: <quote>" and "EUR: <quote>";
// line one line for bars that read a line at a time; json one object a line; waybar the object
// a waybar custom module reads; i3blocks the three lines i3blocks reads (full text, short
// text, colour).
enum class QuotesFormat { Plain, Line, Json, Waybar, I3blocks };

// The shortest --watch interval: a status bar needs no more, and a portal deserves no less.
inline constexpr std::chrono::seconds MinWatchInterval{1};
// The longest: a day, which no wait of the watch's backoff can overflow.
inline constexpr std::chrono::seconds MaxWatchInterval{86'400};
