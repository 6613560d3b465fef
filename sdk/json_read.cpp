// Reading JSON into declared records: the document is streamed (no intermediate tree) and mapped onto
// the record by JSON key, exact match first, else ignoring ASCII letter case. Unknown keys are skipped,
// null leaves scalars and records unchanged and makes lists and optional records absent, and a value of
// the wrong kind fails the whole read (the first such error is reported once the document is read).
#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>

#include "sdk/json.h"

namespace kit::sdk {
namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string_view keyOf(const FieldInfo& f) {
  std::string_view k = f.jsonKey();
  return k.empty() ? std::string_view(f.name) : k;
}

const FieldInfo* findField(const TypeInfo& t, std::string_view key) {
  const FieldInfo* folded = nullptr;
  for (const auto& f : t.fields) {
    if (f.jsonTag == "-") continue;
    std::string_view k = keyOf(f);
    if (k == key) return &f;
    if (!folded && equalFoldASCII(k, key)) folded = &f;
  }
  return folded;
}

std::string typeName(const TypeInfo& t) {
  switch (t.kind) {
    case Kind::Int:
      return "int64";
    case Kind::Float:
      return "float64";
    case Kind::String:
    case Kind::Bool:
      return t.name;
    case Kind::Record:
      return t.name.empty() ? "struct" : t.name;
    case Kind::Optional:
      return "*" + typeName(*t.elem);
    case Kind::List:
      return "[]" + typeName(*t.elem);
    case Kind::Map:
      return "map[string]" + typeName(*t.elem);
  }
  return "?";
}

class Reader : public nlohmann::json_sax<nlohmann::json> {
 public:
  Reader(const TypeInfo& t, void* target) : rootType_(&t), root_(target) {}

  Error result() const { return syntaxErr_ ? syntaxErr_ : typeErr_; }

  bool null() override {
    Slot s = next();
    if (!s.type) return true;
    // Go through optionals without creating them: null makes the outermost one absent.
    switch (s.type->kind) {
      case Kind::List:
        s.type->listSetNull(s.target);
        break;
      case Kind::Optional:
        s.type->optReset(s.target);
        break;
      case Kind::Map:
        s.type->mapClear(s.target);
        break;
      default:
        break;
    }
    return true;
  }

  bool boolean(bool v) override {
    Slot s = scalarSlot();
    if (!s.type) return true;
    if (s.type->kind != Kind::Bool) return mismatch("bool", s);
    *static_cast<bool*>(s.target) = v;
    return true;
  }

  bool number_integer(number_integer_t v) override {
    Slot s = scalarSlot();
    if (!s.type) return true;
    if (s.type->kind == Kind::Int) {
      *static_cast<std::int64_t*>(s.target) = v;
    } else if (s.type->kind == Kind::Float) {
      *static_cast<double*>(s.target) = static_cast<double>(v);
    } else {
      return mismatch("number", s);
    }
    return true;
  }

  bool number_unsigned(number_unsigned_t v) override {
    Slot s = scalarSlot();
    if (!s.type) return true;
    if (s.type->kind == Kind::Int) {
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return mismatch("number " + std::to_string(v), s);
      }
      *static_cast<std::int64_t*>(s.target) = static_cast<std::int64_t>(v);
    } else if (s.type->kind == Kind::Float) {
      *static_cast<double*>(s.target) = static_cast<double>(v);
    } else {
      return mismatch("number", s);
    }
    return true;
  }

  bool number_float(number_float_t v, const string_t& text) override {
    Slot s = scalarSlot();
    if (!s.type) return true;
    if (s.type->kind == Kind::Float) {
      *static_cast<double*>(s.target) = v;
    } else if (s.type->kind == Kind::Int) {
      return mismatch("number " + text, s);
    } else {
      return mismatch("number", s);
    }
    return true;
  }

  bool string(string_t& v) override {
    Slot s = scalarSlot();
    if (!s.type) return true;
    if (s.type->kind != Kind::String) return mismatch("string", s);
    *static_cast<std::string*>(s.target) = std::move(v);
    return true;
  }

  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    Slot s = scalarSlot();
    if (!s.type) {
      pushSkip();
      return true;
    }
    if (s.type->kind == Kind::Record) {
      frames_.push_back({Frame::Record, s.type, s.target, nullptr, {}, s.path});
    } else if (s.type->kind == Kind::Map) {
      frames_.push_back({Frame::Map, s.type, s.target, nullptr, {}, s.path});
    } else {
      mismatch("object", s);
      pushSkip();
    }
    return true;
  }

  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (f.kind == Frame::Record) {
      f.field = findField(*f.type, k);
    } else if (f.kind == Frame::Map) {
      f.key = std::move(k);
    }
    return true;
  }

  bool end_object() override {
    frames_.pop_back();
    return true;
  }

  bool start_array(std::size_t) override {
    Slot s = scalarSlot();
    if (!s.type) {
      pushSkip();
      return true;
    }
    if (s.type->kind == Kind::List) {
      s.type->listSetEmpty(s.target);
      frames_.push_back({Frame::List, s.type, s.target, nullptr, {}, s.path});
    } else {
      mismatch("array", s);
      pushSkip();
    }
    return true;
  }

  bool end_array() override {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's bracketed exception id; keep its description of the fault.
    if (!what.empty() && what[0] == '[') {
      auto close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    // And drop the text of the token it stopped in: that is part of the document, which may be a
    // secret (a token whose string has a raw line break, say), and error texts end up in the log.
    if (auto lastRead = what.find("; last read: "); lastRead != std::string::npos) what.erase(lastRead);
    syntaxErr_ = Error::New("json: " + what);
    return false;
  }

 private:
  struct Frame {
    enum Kind { Record, List, Map, Skip } kind = Skip;
    const TypeInfo* type = nullptr;
    void* target = nullptr;
    const FieldInfo* field = nullptr;  // Record: the field of the last key, if any
    std::string key;                   // Map: the last key
    std::string path;                  // where this container sits, for messages
  };

  struct Slot {
    const TypeInfo* type = nullptr;  // null: skip the value
    void* target = nullptr;
    std::string path;
  };

  void pushSkip() {
    Frame f;
    f.kind = Frame::Skip;
    frames_.push_back(std::move(f));
  }

  // Where the next value goes.
  Slot next() {
    if (frames_.empty()) {
      if (rootUsed_) return {};
      rootUsed_ = true;
      return {rootType_, root_, rootType_->name};
    }
    Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::Record: {
        const FieldInfo* field = f.field;
        f.field = nullptr;
        if (!field) return {};
        std::string path = f.path.empty() ? std::string(keyOf(*field)) : f.path + "." + std::string(keyOf(*field));
        return {field->type, field->in(f.target), std::move(path)};
      }
      case Frame::List:
        return {f.type->elem, f.type->listAppend(f.target), f.path};
      case Frame::Map:
        return {f.type->elem, f.type->mapSlot(f.target, f.key), f.path + "." + f.key};
      case Frame::Skip:
        return {};
    }
    return {};
  }

  // The slot for a value that is not null: optionals on the way are created.
  Slot scalarSlot() {
    Slot s = next();
    while (s.type && s.type->kind == Kind::Optional) {
      s.target = s.type->optEmplace(s.target);
      s.type = s.type->elem;
    }
    return s;
  }

  bool mismatch(const std::string& what, const Slot& s) {
    if (!typeErr_) {
      typeErr_ = Error::New("json: cannot unmarshal " + what + " into field " +
                            (s.path.empty() ? std::string("(root)") : s.path) + " of type " + typeName(*s.type));
    }
    return true;
  }

  const TypeInfo* rootType_;
  void* root_;
  bool rootUsed_ = false;
  std::vector<Frame> frames_;
  Error syntaxErr_;
  Error typeErr_;
};

Error decode(std::string_view text, const TypeInfo& t, void* target, bool strict) {
  Reader r(t, target);
  nlohmann::json::sax_parse(text.begin(), text.end(), &r, nlohmann::json::input_format_t::json, strict);
  return r.result();
}

}  // namespace

Error decodeJSON(std::string_view text, const TypeInfo& t, void* target) { return decode(text, t, target, true); }

Error decodeJSONPrefix(std::string_view text, const TypeInfo& t, void* target) {
  return decode(text, t, target, false);
}

}  // namespace kit::sdk
