// Reading JSON into declared records in one pass over the text, with no tree in between: each value goes
// straight into the field its key names (exact key first, else ignoring ASCII letter case). Values under
// keys that name no field are checked and skipped, whatever they hold; null leaves scalars and records
// unchanged and makes lists and optional records absent; a value of the wrong kind fails the whole read
// (the first such error is reported once the whole text has been checked). Containers are tracked on
// the heap, never on the call stack, so any depth of nesting reads.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/json_scan.h"
#include "base/quote.h"

namespace kit::base {
namespace {

std::string typeName(const TypeInfo& t) {
  switch (t.kind) {
    case Kind::kInt:
      return "int64";
    case Kind::kFloat:
      return "float64";
    case Kind::kString:
    case Kind::kBool:
      return t.name;
    case Kind::kRecord:
      return t.name.empty() ? "struct" : t.name;
    case Kind::kOptional:
      return fmt::format("*{}", typeName(*t.elem));
    case Kind::kList:
      return fmt::format("[]{}", typeName(*t.elem));
    case Kind::kMap:
      return fmt::format("map[string]{}", typeName(*t.elem));
  }
  return "?";
}

// An integer as written (no fraction, no exponent) that fits 64 bits.
bool parseInt(std::string_view text, std::int64_t& v) {
  bool negative = text[0] == '-';
  std::uint64_t n = 0;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    n = n * 10 + d;
  }
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (n > kMax + 1) return false;
    v = n == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
  } else {
    if (n > kMax) return false;
    v = static_cast<std::int64_t>(n);
  }
  return true;
}

// A number as the nearest double; false when it is too large for one (a tiny one reads as zero).
bool parseFloat(std::string_view text, double& v) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc::result_out_of_range) return true;
  v = std::strtod(std::string(text).c_str(), nullptr);
  return !std::isinf(v);
}

// Where the next value goes: its type and storage, or no type when the value is skipped.
struct Slot {
  const TypeInfo* type = nullptr;
  void* target = nullptr;
};

// An open object or array that is read into a record, a map or a list.
struct Frame {
  const TypeInfo* type;  // Record, Map or List
  void* target;
  const FieldInfo* field = nullptr;  // Record: the field of the current key, if any
  std::string key;                   // Map: the current key
};

// A list with this many elements read counts the rest before it reads on.
constexpr std::size_t kCountRestAfter = 1024;
// How far the reader goes on between two reports of the text it is done with.
constexpr std::size_t kPassedEvery = 1 << 20;

class RecordReader {
 public:
  RecordReader(std::string_view text, const TypeInfo& t, void* target, const DecodeOptions& options)
      : s_(text), root_{&t, target}, options_(options) {}

  // Reads one value into the root; with `whole`, nothing but white space may follow it.
  Error read(bool whole) {
    if (s_.refuseByteOrderMark() && run() && whole && s_.peek() != -1) {
      s_.unexpected(JSONContext::kValue, "end of input");
    }
    return s_.failed() ? s_.error() : typeErr_;
  }

 private:
  enum class Step { kValue, kKey, kAfterValue };

  bool run() {
    Step step = Step::kValue;
    Slot slot = root_;
    for (;;) {
      switch (step) {
        case Step::kValue:
          if (!value(slot, step)) return false;
          if (step == Step::kValue) slot = elementSlot();
          break;
        case Step::kKey:
          if (!key()) return false;
          slot = memberSlot();
          step = Step::kValue;
          break;
        case Step::kAfterValue: {
          if (frames_.empty() && skipped_.empty()) return true;
          if (options_.passed && s_.offset() >= nextPassed_) {
            options_.passed(s_.offset());
            nextPassed_ = s_.offset() + kPassedEvery;
          }
          int c = s_.peek();
          bool array = topIsArray();
          if (c == ',') {
            s_.skip();
            step = array ? Step::kValue : Step::kKey;
            if (array) slot = elementSlot();
          } else if (c == (array ? ']' : '}')) {
            s_.skip();
            close();
          } else {
            s_.unexpected(array ? JSONContext::kArray : JSONContext::kObject, array ? "']'" : "'}'");
            return false;
          }
          break;
        }
      }
    }
  }

  // Reads the value at the cursor into `slot`. An object or array that is not empty is left open, and
  // `step` says what comes next: its first key or element (Key or Value), else AfterValue.
  bool value(Slot slot, Step& step) {
    int c = s_.peek();
    step = Step::kAfterValue;
    switch (c) {
      case '{':
      case '[': {
        bool array = c == '[';
        open(array, scalar(slot));
        s_.skip();
        if (s_.peek() == (array ? ']' : '}')) {
          s_.skip();
          close();
        } else {
          step = array ? Step::kValue : Step::kKey;
        }
        return true;
      }
      case '"': {
        const TypeInfo* t = scalar(slot).type;
        bool keep = t && t->kind == Kind::kString;
        std::string_view text;
        if (!s_.string(JSONContext::kValue, keep, text)) return false;
        if (keep) {
          *static_cast<std::string*>(slot.target) = std::string(text);  // sized to fit, no spare room
        } else if (t) {
          mismatch("string", *t);
        }
        return true;
      }
      case 't':
      case 'f': {
        if (!s_.literal(JSONContext::kValue, c == 't' ? "true" : "false")) return false;
        slot = scalar(slot);
        if (slot.type && slot.type->kind == Kind::kBool) {
          *static_cast<bool*>(slot.target) = c == 't';
        } else if (slot.type) {
          mismatch("bool", *slot.type);
        }
        return true;
      }
      case 'n':
        if (!s_.literal(JSONContext::kValue, "null")) return false;
        null(slot);
        return true;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(scalar(slot));
        s_.unexpected(JSONContext::kValue, "'[', '{', or a literal");
        return false;
    }
  }

  bool number(Slot slot) {
    std::string_view text;
    bool integral = false;
    if (!s_.number(JSONContext::kValue, text, integral)) return false;
    if (!slot.type) return true;
    if (slot.type->kind == Kind::kInt) {
      if (!integral || !parseInt(text, *static_cast<std::int64_t*>(slot.target))) {
        mismatch("number " + std::string(text), *slot.type);
      }
    } else if (slot.type->kind == Kind::kFloat) {
      if (!parseFloat(text, *static_cast<double*>(slot.target)))
        mismatch("number " + std::string(text), *slot.type);
    } else {
      mismatch("number", *slot.type);
    }
    return true;
  }

  // null goes through optionals without creating them: it makes the outermost one absent.
  static void null(Slot slot) {
    if (!slot.type) return;
    switch (slot.type->kind) {
      case Kind::kList:
        slot.type->listSetNull(slot.target);
        break;
      case Kind::kOptional:
        slot.type->optReset(slot.target);
        break;
      case Kind::kMap:
        slot.type->mapClear(slot.target);
        break;
      default:
        break;
    }
  }

  // The slot for a value that is not null: optionals on the way are created.
  static Slot scalar(Slot slot) {
    while (slot.type && slot.type->kind == Kind::kOptional) {
      slot.target = slot.type->optEmplace(slot.target);
      slot.type = slot.type->elem;
    }
    return slot;
  }

  void open(bool array, Slot slot) {
    if (slot.type) {
      Kind k = slot.type->kind;
      if (array ? k == Kind::kList : k == Kind::kRecord || k == Kind::kMap) {
        if (array) slot.type->listSetEmpty(slot.target);
        frames_.push_back({slot.type, slot.target, nullptr, {}});
        return;
      }
      mismatch(array ? "array" : "object", *slot.type);
    }
    skipped_.push_back(array);
  }

  void close() {
    if (!skipped_.empty()) {
      skipped_.pop_back();
    } else {
      if (uidFrame_ && *uidFrame_ == frames_.size() - 1) nameTheUid();
      frames_.pop_back();
    }
  }

  bool topIsArray() const {
    return skipped_.empty() ? frames_.back().type->kind == Kind::kList : static_cast<bool>(skipped_.back());
  }

  // Reads a key and its colon, and remembers the field or map key it names.
  bool key() {
    if (s_.peek() != '"') {
      s_.unexpected(JSONContext::kObjectKey, "string literal");
      return false;
    }
    bool keep = skipped_.empty();
    std::string_view text;
    if (!s_.string(JSONContext::kObjectKey, keep, text)) return false;
    if (keep) {
      Frame& f = frames_.back();
      if (f.type->kind == Kind::kRecord) {
        f.field = f.type->fieldFor(text);
        if (!f.field && frames_.size() == 1 && options_.unknownKey) options_.unknownKey(text);
      } else {
        f.key.assign(text);
      }
    }
    if (s_.peek() != ':') {
      s_.unexpected(JSONContext::kObjectSeparator, "':'");
      return false;
    }
    s_.skip();
    return true;
  }

  Slot memberSlot() {
    if (!skipped_.empty()) return {};
    Frame& f = frames_.back();
    if (f.type->kind == Kind::kMap) return {f.type->elem, f.type->mapSlot(f.target, f.key)};
    if (!f.field) return {};
    return {f.field->type, f.field->in(f.target)};
  }

  Slot elementSlot() {
    if (!skipped_.empty()) return {};
    Frame& f = frames_.back();
    // A long list makes room for the rest of its elements at once: growing it step by step would
    // copy it and take fresh memory each time.
    if (f.type->listSize(f.target) == kCountRestAfter) {
      f.type->listReserve(f.target, kCountRestAfter + s_.countElements());
    }
    return {f.type->elem, f.type->listAppend(f.target)};
  }

  // Where the value being read sits, for messages: the root's type name, then each field's key and
  // map key on the way ("State.job.code").
  std::string path() const {
    std::string p = root_.type->name;
    for (const Frame& f : frames_) {
      if (f.type->kind == Kind::kRecord) {
        if (!p.empty()) p += '.';
        p += f.field->objectKey();
      } else if (f.type->kind == Kind::kMap) {
        p += '.';
        p += f.key;
      }
    }
    return p;
  }

  // Where the value being read sits, as its keys from the root down with the index of each list
  // element on the way ("job.steps[2].code"); empty at the root.
  std::string place() const {
    std::string p;
    for (const Frame& f : frames_) {
      switch (f.type->kind) {
        case Kind::kRecord:
        case Kind::kMap:
          if (!p.empty()) p += '.';
          p += f.type->kind == Kind::kMap ? std::string_view(f.key) : f.field->objectKey();
          break;
        case Kind::kList:
          p += fmt::format("[{}]", f.type->listSize(f.target) - 1);  // the element being read is the last
          break;
        default:
          break;
      }
    }
    return p;
  }

  // The innermost open record that is a list's element and has a text field keyed uid, if any.
  std::optional<std::size_t> elementWithUid() const {
    for (std::size_t i = frames_.size(); i-- > 1;) {
      const Frame& f = frames_[i];
      if (f.type->kind != Kind::kRecord || frames_[i - 1].type->kind != Kind::kList) continue;
      const FieldInfo* uid = f.type->fieldFor("uid");
      if (uid && uid->type->kind == Kind::kString) return i;
    }
    return std::nullopt;
  }

  void mismatch(const std::string& what, const TypeInfo& t) {
    if (!typeErr_.ok()) return;
    std::string p = path();
    std::string text = "json: cannot unmarshal " + what + " into field " + (p.empty() ? "(root)" : p) +
                       " of type " + typeName(t);
    if (options_.namePlace) {
      if (std::string at = place(); !at.empty()) text += ": key " + at;
      uidFrame_ = elementWithUid();  // its uid may come after the value: named once the element is read
    }
    typeErr_ = Error::New(ErrorCode::kInvalid, std::move(text));
  }

  // Adds the uid of the element that held the value of the wrong kind, now that it has been read whole.
  void nameTheUid() {
    const Frame& f = frames_[*uidFrame_];
    uidFrame_.reset();
    const auto& uid = *static_cast<const std::string*>(f.type->fieldFor("uid")->in(f.target));
    if (!uid.empty())
      typeErr_ = Error::New(ErrorCode::kInvalid, typeErr_.text() + " (uid " + Quote(uid) + ")");
  }

  JSONScanner s_;
  Slot root_;
  const DecodeOptions& options_;
  std::size_t nextPassed_ = kPassedEvery;
  std::vector<Frame> frames_;
  std::vector<bool> skipped_;  // containers read past, innermost last: true for an array
  Error typeErr_;
  std::optional<std::size_t> uidFrame_;  // the frame whose uid the type error is still to name
};

const DecodeOptions kPlainDecode;

}  // namespace

Error decodeJSON(std::string_view text, const TypeInfo& t, void* target) {
  return RecordReader(text, t, target, kPlainDecode).read(true);
}

Error decodeJSON(std::string_view text, const TypeInfo& t, void* target, const DecodeOptions& options) {
  return RecordReader(text, t, target, options).read(true);
}

Error decodeJSONPrefix(std::string_view text, const TypeInfo& t, void* target) {
  return RecordReader(text, t, target, kPlainDecode).read(false);
}

}  // namespace kit::base
