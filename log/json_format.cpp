// The JSON line format: one compact object per entry, keys in ascending byte order.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/json.h"
#include "log/format.h"

namespace kit::log {
namespace {

// The entry's own keys and where a field of the same name goes instead.
struct Reserved {
  std::string_view key;
  std::string_view renamed;
};
constexpr Reserved kReserved[] = {{"time", "fields.time"}, {"msg", "fields.msg"}, {"level", "fields.level"}};

enum class Own { kNone, kTime, kMsg, kLevel };

struct Member {
  std::string_view key;
  const FieldValue* value;  // a field's value, or null for the entry's own time, msg or level
  Own own;
};

// Why `v` has no JSON form (NaN and infinite numbers), or no error.
base::Error unsupported(const FieldValue& v) {
  const double* d = std::get_if<double>(&v);
  if (!d || std::isfinite(*d)) return {};
  return base::Error::New(base::ErrorCode::kInvalid,
                          "json: unsupported value: " + base::floatText(*d, base::kShortFloat));
}

base::Error marshalError(const base::Error& err) {
  return base::Error::WithCause("failed to marshal fields to JSON, " + err.text(), err);
}

// Numbers as a JSON encoder writes them.
base::Error appendNumber(std::string& out, double d) {
  if (base::Error err = unsupported(d); !err.ok()) return err;
  base::appendFloat(out, d, base::kJSONFloat);
  return {};
}

base::Error appendValue(std::string& out, const FieldValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) {
    base::appendJSONString(out, *s);
  } else if (auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, r.ptr);
  } else if (auto* d = std::get_if<double>(&v)) {
    return appendNumber(out, *d);
  } else if (auto* e = std::get_if<base::Error>(&v)) {
    if (!e->ok()) {
      base::appendJSONString(out, e->text());
    } else {
      out += "null";
    }
  }
  return {};
}

constexpr std::size_t kPiece = 64 * 1024;

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Appends the escaped text of `s`, without the quotes, handing `out` to `sink` whenever it has grown to
// kPiece. `s` is escaped in pieces cut before a byte that starts a character, or after three
// continuation bytes in a row (no character, and no invalid sequence replaced as one, spans that place),
// so each piece is escaped exactly as within the whole.
base::Error appendEscapedInPieces(std::string& out, std::string_view s, LineSink& sink) {
  std::string piece;
  while (!s.empty()) {
    std::size_t cut = std::min(s.size(), kPiece);
    for (int k = 0; k < 3 && cut < s.size() && continuationByte(s[cut]); ++k) ++cut;
    piece.clear();
    base::appendJSONString(piece, s.substr(0, cut));
    out.append(piece, 1, piece.size() - 2);
    s.remove_prefix(cut);
    if (out.size() >= kPiece) {
      if (base::Error err = sink.put(out); !err.ok()) return err;
      out.clear();
    }
  }
  return {};
}

}  // namespace

base::Error JSONFormatter::AppendTo(const Entry& e, std::string& out) const {
  return append(e, out, nullptr);
}

base::Error JSONFormatter::AppendLong(const Entry& e, std::string& out, LineSink& sink) const {
  return append(e, out, &sink);
}

base::Error JSONFormatter::append(const Entry& e, std::string& out, LineSink* sink) const {
  thread_local std::vector<Member> members;
  members.clear();
  for (const auto& [key, value] : e.fields) {
    std::string_view k = key;
    bool skip = false;
    for (const auto& r : kReserved) {
      if (k == r.key) {
        k = r.renamed;
      } else if (k == r.renamed && e.fields.count(r.key)) {
        skip = true;  // replaced by the renamed field
      }
    }
    if (!skip) members.push_back({k, &value, Own::kNone});
  }
  members.push_back({"time", nullptr, Own::kTime});
  members.push_back({"msg", nullptr, Own::kMsg});
  members.push_back({"level", nullptr, Own::kLevel});
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  if (sink) {  // nothing may fail once part of the line has gone out
    for (const Member& m : members) {
      if (base::Error err = m.value ? unsupported(*m.value) : base::Error(); !err.ok())
        return marshalError(err);
    }
  }

  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (i) out += ',';
    base::appendJSONString(out, m.key);
    out += ':';
    switch (m.own) {
      case Own::kNone:
        if (auto err = appendValue(out, *m.value); !err.ok()) return marshalError(err);
        break;
      case Own::kTime:
        out += '"';
        appendTime(out, e.time.value_or(Clock::now()));
        out += '"';
        break;
      case Own::kMsg:
        if (sink) {
          out += '"';
          if (base::Error err = appendEscapedInPieces(out, e.message, *sink); !err.ok()) return err;
          out += '"';
        } else {
          base::appendJSONString(out, e.message);
        }
        break;
      case Own::kLevel:
        out += '"';
        out += LevelName(e.level);
        out += '"';
        break;
    }
  }
  out += "}\n";
  return {};
}

base::Result<std::string> JSONFormatter::Format(const Entry& e) const {
  std::string out;
  if (auto err = AppendTo(e, out); !err.ok()) return err;
  return out;
}

}  // namespace kit::log
