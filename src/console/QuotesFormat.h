#pragma once

// How --print writes a refresh: plain is the two lines "USD: <quote>" and "EUR: <quote>";
// json one object {"usd", "eur", "host", "fetched_at"} a line, or {"error", "host", "at"};
// waybar the object a waybar custom module reads, {"text", "tooltip", "class"}.
enum class QuotesFormat { Plain, Json, Waybar };
