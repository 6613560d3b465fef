// The two line formats of log entries: the human-readable console line and the one-object-per-line JSON
// form, with the time layout both share. Used by the console writer, the start-up logger and
// testsupport's MockLogger. Formatters keep no state (ConsoleFormatter's Color is set when it is made, then
// only read), so one formatter is safe from any thread; lines come back by value or go into the caller's
// buffer.
#pragma once

#include <string>
#include <string_view>

#include "log/log.h"

namespace kit::log {

// "time [logger]extras LEVEL: message", plus a newline unless the message ends with one.
// With Color, the level word of panic, fatal and error is red and that of warning yellow.
class ConsoleFormatter : public Formatter {
 public:
  ConsoleFormatter() = default;
  explicit ConsoleFormatter(bool color) : Color(color) {}
  bool Color = false;

  base::Result<std::string> Format(const Entry& e) const override;  // never fails
  base::Error AppendTo(const Entry& e, std::string& out) const override;
  // Hands the line's start and then the message itself to `sink`; the line end stays in `out`.
  base::Error AppendLong(const Entry& e, std::string& out, LineSink& sink) const override;

 private:
  // Everything before the message: "time [logger]extras LEVEL: ".
  void appendPrefix(const Entry& e, std::string& out) const;
};

// One compact JSON object per line: every field (errors as their text; the keys time, msg and level
// renamed to fields.time, fields.msg, fields.level), then time, msg and level; keys in ascending byte
// order. Fails only for a number with no JSON form (NaN, infinities).
class JSONFormatter : public Formatter {
 public:
  base::Result<std::string> Format(const Entry& e) const override;
  base::Error AppendTo(const Entry& e, std::string& out) const override;
  // Escapes the message in pieces of about 64 KiB, each handed to `sink` with what precedes it.
  base::Error AppendLong(const Entry& e, std::string& out, LineSink& sink) const override;

 private:
  base::Error append(const Entry& e, std::string& out, LineSink* sink) const;
};

// Appends `t` in the layout "2006-01-02 15:04:05.0000 MST": local date and time, four digits of the
// second's fraction (truncated), then the zone abbreviation or, for a zone without one, +hhmm.
void appendTime(std::string& out, Clock::time_point t);

// The level word in upper case (UNKNOWN outside panic..trace), red or yellow as described above.
std::string colorfulLevel(bool color, Level l);

// " [a] [b] " for the extras field "a,b", " [] " for an empty one, "" without the field.
std::string getExtraLoggerNameInfo(const Fields& fields);

// The field's value when `key` is present, else `defaultValue`.
FieldValue getFieldWithDefault(const Fields& fields, std::string_view key, FieldValue defaultValue);

// A value's default text form: text as it is, true/false, decimal integers, floats as floatText,
// an error's text ("<nil>" for no error).
void appendFieldText(std::string& out, const FieldValue& v);

}  // namespace kit::log
