// The console line format and the default text form of field values.
#include <array>
#include <charconv>
#include <cstdint>

#include "log/format.h"

namespace kit::log {
namespace {

// Indexed by the numeric value of Level, so the order must match the enum: 0 is PANIC, 6 is TRACE.
constexpr std::array<std::string_view, 7> kUpperNames = {"PANIC", "FATAL", "ERROR", "WARNING",
                                                         "INFO",  "DEBUG", "TRACE"};

void appendLevelWord(std::string& out, bool color, Level l) {
  // The cast to unsigned turns a negative level into a huge number, so the single bound check
  // below catches values off either end of the table.
  auto n = static_cast<std::uint32_t>(l);
  std::string_view word = n < kUpperNames.size() ? kUpperNames[n] : std::string_view("UNKNOWN");
  if (color && n <= 3) {
    out += n <= 2 ? "\33[31m" : "\33[33m";
    out += word;
    out += "\33[0m";
  } else {
    out += word;
  }
}

void appendExtras(std::string& out, const Fields& fields) {
  auto it = fields.find(std::string_view("extras"));
  if (it == fields.end()) return;
  const std::string* text = std::get_if<std::string>(&it->second);
  std::string converted;
  // A field that isn't text is converted first; `converted` is declared outside this block so that
  // `text` can still point to it in the loop.
  if (!text) {
    appendFieldText(converted, it->second);
    text = &converted;
  }
  out += " [";
  for (char c : *text) {
    // Each comma closes one bracket and opens the next, with no trimming or skipping of empty
    // parts: "a,,b" gives " [a] [] [b] ".
    if (c == ',') {
      out += "] [";
    } else {
      out += c;
    }
  }
  out += "] ";
}

}  // namespace

void appendFieldText(std::string& out, const FieldValue& v) {
  struct Visitor {
    std::string& out;
    void operator()(const std::string& s) { out += s; }
    void operator()(bool b) { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) {
      // The longest value, -9223372036854775808, takes 20 characters, so the conversion always
      // fits and its error code needs no check. No NUL is written; r.ptr marks the end.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, i);
      out.append(buf, r.ptr);
    }
    void operator()(double d) { base::appendFloat(out, d, base::kShortFloat); }
    void operator()(const base::Error& e) {
      out += !e.ok() ? std::string_view(e.text()) : std::string_view("<nil>");
    }
  };
  std::visit(Visitor{out}, v);
}

std::string colorfulLevel(bool color, Level l) {
  std::string out;
  appendLevelWord(out, color, l);
  return out;
}

std::string getExtraLoggerNameInfo(const Fields& fields) {
  std::string out;
  appendExtras(out, fields);
  return out;
}

FieldValue getFieldWithDefault(const Fields& fields, std::string_view key, FieldValue defaultValue) {
  auto it = fields.find(key);
  return it == fields.end() ? std::move(defaultValue) : it->second;
}

void ConsoleFormatter::appendPrefix(const Entry& e, std::string& out) const {
  // An entry without a time gets the moment of formatting, so formatting it twice can give
  // different lines.
  appendTime(out, e.time.value_or(Clock::now()));
  out += " [";
  auto name = e.fields.find(std::string_view("logger"));
  if (name == e.fields.end()) {
    out += "unknown";
  } else {
    appendFieldText(out, name->second);
  }
  out += ']';
  appendExtras(out, e.fields);
  // Added even after extras, which end in a blank of their own: "[app] [a]  INFO: " has two blanks
  // before the level, "[app] INFO: " one.
  out += ' ';
  appendLevelWord(out, Color, e.level);
  out += ": ";
}

base::Error ConsoleFormatter::AppendTo(const Entry& e, std::string& out) const {
  appendPrefix(e, out);
  out += e.message;
  // The empty check must come first, as back() on an empty string is undefined.
  if (e.message.empty() || e.message.back() != '\n') out += '\n';
  return {};
}

base::Error ConsoleFormatter::AppendLong(const Entry& e, std::string& out, LineSink& sink) const {
  appendPrefix(e, out);
  if (base::Error err = sink.put(out); !err.ok()) return err;
  // The prefix has gone out, so it must leave the buffer, or the caller would write it again with
  // the line end.
  out.clear();
  if (base::Error err = sink.put(e.message); !err.ok()) return err;
  if (e.message.empty() || e.message.back() != '\n') out += '\n';
  return {};
}

base::Result<std::string> ConsoleFormatter::Format(const Entry& e) const {
  std::string out;
  if (base::Error err = AppendTo(e, out); !err.ok()) return err;
  return out;
}

}  // namespace kit::log
