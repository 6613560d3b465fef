// Writing JSON by the kit's rules: declaration order, omitempty, null for absent lists and optional
// records, HTML-sensitive and line-separator escapes, invalid UTF-8 as \ufffd, two-blank indentation.
#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_utf8.h"
#include "base/text.h"

namespace kit::base {
namespace {

// Turns values into JSON text along two separate paths. Writer walks a typed value through its
// TypeInfo: value() picks the form by kind, and list, map and record call back into it for what
// they hold. Text gathers in one shared buffer, which goes to the sink in pieces between members
// when there is a sink, so finish() must come last to deliver the rest. appendJSONValue instead
// walks an nlohmann::json tree, always compact and without a sink. Both paths put keys and strings
// through appendJSONString, so escaping is the same.
void appendInt(std::string& out, std::int64_t v) {
  // The longest int64 text, -9223372036854775808, is 20 characters, so to_chars always has room
  // and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// With a sink, the text is handed over whenever a member or element ends with this much of it in hand,
// and the buffer is used again: a large document is never held whole.
constexpr std::size_t kPieceSize = 1 << 20;

class Writer {
 public:
  Writer(std::string& out, bool indent, const TextSink* sink) : out_(out), indent_(indent), sink_(sink) {
    // Size is checked only between members, so a piece can run past kPieceSize; the extra quarter
    // absorbs modest overruns without a reallocation. One very long string still goes out whole.
    if (sink_) out_.reserve(kPieceSize + kPieceSize / 4);
  }

  // Hands what is left to the sink.
  Error finish() { return sink_ ? hand() : Error{}; }

  // `v` must point to the C++ type that `t` describes, as the casts are unchecked. After an error
  // the buffer holds partial text and depth_ may still be raised, so the Writer must not be used
  // again.
  Error value(const TypeInfo& t, const void* v) {
    switch (t.kind) {
      case Kind::kInt:
        appendInt(out_, *static_cast<const std::int64_t*>(v));
        return {};
      case Kind::kFloat: {
        double d = *static_cast<const double*>(v);
        // JSON has no form for NaN or infinity, so the whole encoding fails here.
        if (std::isnan(d) || std::isinf(d))
          return Errorf(ErrorCode::kInvalid, "json: unsupported value: {}", d);
        appendFloat(out_, d, kJSONFloat);
        return {};
      }
      case Kind::kBool:
        out_ += *static_cast<const bool*>(v) ? "true" : "false";
        return {};
      case Kind::kString:
        appendJSONString(out_, *static_cast<const std::string*>(v));
        return {};
      case Kind::kOptional:
        if (!t.optHas(v)) {
          out_ += "null";
          return {};
        }
        return value(*t.elem, t.optGet(const_cast<void*>(v)));
      case Kind::kList:
        return list(t, v);
      case Kind::kMap:
        return map(t, v);
      case Kind::kRecord:
        return record(t, v);
    }
    return {};
  }

 private:
  // The buffer is emptied even when the sink fails, so that piece cannot be handed over again.
  Error hand() {
    Error err = (*sink_)(out_);
    out_.clear();
    return err;
  }

  // Between two members or elements: the place to hand the text over.
  Error boundary() { return sink_ && out_.size() >= kPieceSize ? hand() : Error{}; }

  void newline() {
    if (!indent_) return;
    out_ += '\n';
    out_.append(2 * depth_, ' ');
  }

  Error list(const TypeInfo& t, const void* v) {
    // Tested before the size, since an absent list also has size 0 and would otherwise come out as
    // [].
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
      if (auto err = boundary(); !err.ok()) return err;
      newline();
      if (auto err = value(*t.elem, t.listAt(const_cast<void*>(v), i)); !err.ok()) return err;
    }
    // Lowered before the line break, so the closing bracket lines up with the line that opened the
    // list.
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
      // The callback returns nothing and so cannot stop the walk; after a failure the remaining
      // entries are passed over and the first error is kept.
      if (!err.ok()) return;
      if (!first) out_ += ',';
      first = false;
      if (err = boundary(); !err.ok()) return;
      newline();
      member(k);
      err = value(*t.elem, e);
    });
    if (!err.ok()) return err;
    --depth_;
    newline();
    out_ += '}';
    return {};
  }

  // Decides what omitempty drops. An optional counts as empty only when it holds nothing, so one
  // holding 0 is still written; a present but empty list is dropped like an absent one, and a
  // record is never dropped.
  static bool isEmptyValue(const TypeInfo& t, const void* v) {
    switch (t.kind) {
      case Kind::kInt:
        return *static_cast<const std::int64_t*>(v) == 0;
      case Kind::kFloat:
        return *static_cast<const double*>(v) == 0;
      case Kind::kBool:
        return !*static_cast<const bool*>(v);
      case Kind::kString:
        return static_cast<const std::string*>(v)->empty();
      case Kind::kOptional:
        return !t.optHas(v);
      case Kind::kList:
        return t.listSize(v) == 0;
      case Kind::kMap:
        return t.mapEmpty(v);
      case Kind::kRecord:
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
      // The brace waits for the first member that is kept, because any leading fields may be
      // skipped. With a omitted, b = 1 and c = 2, b brings the brace and c the comma:
      // {"b":1,"c":2}. If nothing is kept, {} is written below without line breaks.
      out_ += any ? ',' : '{';
      if (!any) ++depth_;
      any = true;
      if (auto err = boundary(); !err.ok()) return err;
      newline();
      member(f.objectKey());
      if (auto err = value(*f.type, fv); !err.ok()) return err;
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

  std::string& out_;  // the text not yet handed over
  bool indent_;
  const TextSink* sink_;  // null: the whole text stays in out_
  // How many lists, maps and records are open; newline() indents by two blanks for each.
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
    // Kept apart from the signed case so that values above the int64 maximum, such as
    // 18446744073709551615, keep their digits.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      appendFloat(out, v.get<double>(), kJSONFloat);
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
    // Binary data has no JSON form.
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
  }
}

}  // namespace

// Copies unescaped text in runs: bytes from `start` to `i` are pending until an escape or the end
// flushes them. For a"b, the quote at 1 flushes a, adds \" and sets start to 2; the last flush
// adds b.
void appendJSONString(std::string& out, std::string_view text) {
  // Bytes that are written as they are without a second look: printable ASCII but " \ < > &.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return t;
  }();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  out.reserve(out.size() + size + 2);
  out += '"';
  std::size_t start = 0;
  auto flush = [&](std::size_t i) { out.append(text.data() + start, i - start); };
  for (std::size_t i = 0; i < size;) {
    unsigned char c = s[i];
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          appendHex(out, c, 2);
      }
      start = ++i;
      continue;
    }
    // Passing only the bytes that remain keeps a sequence cut off at the end from being read past
    // it.
    std::size_t n = utf8Len(s + i, size - i);
    if (n == 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 is E2 80 A8 and U+2029 is E2 80 A9; masking the lowest bit matches both. JSON allows
    // them raw, but some JavaScript parsers take them for line ends.
    if (n == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8) {
      flush(i);
      out += s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      start = i += 3;
      continue;
    }
    i += n;
  }
  flush(size);
  out += '"';
}

Result<std::string> encodeJSON(const TypeInfo& t, const void* value, bool indent) {
  std::string out;
  Writer w(out, indent, nullptr);
  if (auto err = w.value(t, value); !err.ok()) return err;
  return out;
}

// On failure the sink may already have received earlier pieces, so the caller must treat what it
// got as incomplete; text still in the buffer is not delivered.
Error encodeJSONTo(const TypeInfo& t, const void* value, bool indent, const TextSink& sink) {
  std::string out;
  Writer w(out, indent, &sink);
  if (auto err = w.value(t, value); !err.ok()) return err;
  return w.finish();
}

std::string encodeJSONValue(const nlohmann::json& value) {
  std::string out;
  appendJSONValue(out, value);
  return out;
}

}  // namespace kit::base
