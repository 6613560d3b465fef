// Writing JSON by the kit's rules: declaration order, omitempty, null for absent lists and optional
// records, HTML-sensitive and line-separator escapes, invalid UTF-8 as \ufffd, two-blank indentation.
#include <nlohmann/json.hpp>

#include <cmath>
#include <charconv>

#include "sdk/json.h"

namespace kit::sdk {
namespace {

// Turns data in memory into JSON text by two routes that share the string and float routines.
// encodeJSON hands a type description and an untyped pointer to Writer, which recurses through the
// value and appends to a single string. encodeJSONValue walks an nlohmann tree instead, compactly
// and without leaving members out. An error in Writer ends the walk, and encodeJSON returns it in
// place of the partial text.
constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not valid UTF-8.
std::size_t utf8Len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = s.size() - i;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, so they fall through to the final return 0, as does
  // a continuation byte with no lead byte. The size test comes first so that no byte past the end
  // is read.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && (b(i + 1) & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Float text: shortest round-trip digits in plain notation, or in exponent notation for very small or
// large magnitudes (exponent without padding when negative, at least two digits when positive).
void appendFloat(std::string& out, double v) {
  char buf[64];
  double a = std::fabs(v);
  // Zero is kept out of the exponent branch and prints as plain digits. The limits also bound the
  // length of the fixed form below, so that it fits in buf.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    // to_chars pads the exponent to two digits, so 1e-7 arrives as "1e-07"; erasing the character
    // two places after the e leaves "1e-7". "1e-10" does not match and stays whole.
    if (e != std::string::npos && s.compare(e, 3, "e-0") == 0) s.erase(e + 2, 1);
    out += s;
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

class Writer {
 public:
  Writer(std::string& out, bool indent) : out_(out), indent_(indent) {}

  // Picks the cast from t.kind alone, so t must describe the object behind v. Containers call back
  // into this method for their elements. On an error the text already appended stays in out_, and
  // the caller has to discard it.
  Error value(const TypeInfo& t, const void* v) {
    switch (t.kind) {
      case Kind::Int:
        out_ += std::to_string(*static_cast<const std::int64_t*>(v));
        return {};
      case Kind::Float: {
        double d = *static_cast<const double*>(v);
        if (std::isnan(d) || std::isinf(d)) return Errorf("json: unsupported value: {}", d);
        appendFloat(out_, d);
        return {};
      }
      case Kind::Bool:
        out_ += *static_cast<const bool*>(v) ? "true" : "false";
        return {};
      case Kind::String:
        appendJSONString(out_, *static_cast<const std::string*>(v));
        return {};
      case Kind::Optional:
        if (!t.optHas(v)) {
          out_ += "null";
          return {};
        }
        // The accessor takes a non-const pointer; the cast only satisfies its signature, as
        // nothing is written through the result.
        return value(*t.elem, t.optGet(const_cast<void*>(v)));
      case Kind::List:
        return list(t, v);
      case Kind::Map:
        return map(t, v);
      case Kind::Record:
        return record(t, v);
    }
    return {};
  }

 private:
  void newline() {
    if (!indent_) return;
    out_ += '\n';
    out_.append(2 * depth_, ' ');
  }

  Error list(const TypeInfo& t, const void* v) {
    // A null list and an empty one are different values here: null against [].
    if (t.listIsNull(v)) {
      out_ += "null";
      return {};
    }
    std::size_t n = t.listSize(v);
    if (n == 0) {
      out_ += "[]";
      return {};
    }
    out_ += '[';
    ++depth_;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out_ += ',';
      newline();
      if (auto err = value(*t.elem, t.listAt(const_cast<void*>(v), i))) return err;
    }
    // Lowered before the line break so that the closing bracket lines up with the line that opened
    // the list.
    --depth_;
    newline();
    out_ += ']';
    return {};
  }

  Error map(const TypeInfo& t, const void* v) {
    if (t.mapEmpty(v)) {
      out_ += "{}";
      return {};
    }
    out_ += '{';
    ++depth_;
    bool first = true;
    Error err;
    t.mapForEach(v, [&](const std::string& k, const void* e) {
      // The callback cannot stop the iteration, so after a first error the remaining entries are
      // passed over without output.
      if (err) return;
      if (!first) out_ += ',';
      first = false;
      newline();
      member(k);
      err = value(*t.elem, e);
    });
    if (err) return err;
    --depth_;
    newline();
    out_ += '}';
    return {};
  }

  static bool isEmptyValue(const TypeInfo& t, const void* v) {
    switch (t.kind) {
      case Kind::Int:
        return *static_cast<const std::int64_t*>(v) == 0;
      case Kind::Float:
        return *static_cast<const double*>(v) == 0;
      case Kind::Bool:
        return !*static_cast<const bool*>(v);
      case Kind::String:
        return static_cast<const std::string*>(v)->empty();
      case Kind::Optional:
        return !t.optHas(v);
      case Kind::List:
        return t.listSize(v) == 0;
      case Kind::Map:
        return t.mapEmpty(v);
      // A record counts as non-empty even when its fields are all omitted; it then prints as {}.
      case Kind::Record:
        return false;
    }
    return false;
  }

  Error record(const TypeInfo& t, const void* v) {
    bool any = false;
    for (const auto& f : t.fields) {
      if (f.jsonTag == "-") continue;
      const void* fv = f.in(v);
      if (f.omitEmpty() && isEmptyValue(*f.type, fv)) continue;
      // The brace waits for the first field that is really written. If they are all skipped,
      // depth_ has not moved and the record closes as {} on one line.
      out_ += any ? "," : "{";
      if (!any) ++depth_;
      any = true;
      newline();
      std::string_view key = f.jsonKey();
      // A field without a JSON key is written under its declared name.
      member(key.empty() ? std::string_view(f.name) : key);
      if (auto err = value(*f.type, fv)) return err;
    }
    if (!any) {
      out_ += "{}";
      return {};
    }
    --depth_;
    newline();
    out_ += '}';
    return {};
  }

  void member(std::string_view key) {
    appendJSONString(out_, key);
    out_ += indent_ ? ": " : ":";
  }

  std::string& out_;
  bool indent_;
  // Number of containers open at this point; newline() indents two blanks for each.
  std::size_t depth_ = 0;
};

void appendJSONValue(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    // Kept apart from the signed case so that values above the int64 maximum keep their digits.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      appendFloat(out, v.get<double>());
      break;
    case nlohmann::json::value_t::string:
      appendJSONString(out, v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        appendJSONValue(out, e);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      // nlohmann::json holds object members sorted by key, so they come out in that order, not in
      // the order they were read.
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, k);
        out += ':';
        appendJSONValue(out, e);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t start = 0;
  auto flush = [&](std::size_t i) { out.append(s.data() + start, i - start); };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    std::size_t n = utf8Len(s, i);
    if (n == 0) {
      flush(i);
      out += "\\ufffd";
      // Only one byte is skipped, so the next one is examined afresh and may begin a valid
      // sequence.
      start = ++i;
      continue;
    }
    // Matches E2 80 A8 and E2 80 A9, U+2028 and U+2029; masking the lowest bit covers both. JSON
    // allows them raw, but older JavaScript treats them as line ends inside string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      start = i += 3;
      continue;
    }
    // Other valid multi-byte characters stay in the run and are copied unchanged.
    i += n;
  }
  flush(s.size());
  out += '"';
}

Result<std::string> encodeJSON(const TypeInfo& t, const void* value, bool indent) {
  std::string out;
  Writer w(out, indent);
  if (auto err = w.value(t, value)) return err;
  return out;
}

std::string encodeJSONValue(const nlohmann::json& value) {
  std::string out;
  appendJSONValue(out, value);
  return out;
}

}  // namespace kit::sdk
