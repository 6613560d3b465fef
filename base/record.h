// Record declarations: each record type is declared once (name, fields with JSON and state tags,
// descriptions), and the kit derives from that one declaration the state file reader and writer,
// the schema model walk and the API client's JSON codec. Used by both programs and the whole kit.
//
// A record declares itself with a free function found by argument-dependent lookup:
//
//   struct pullRequest { std::int64_t Number = 0; };
//   inline void Describe(kit::base::Decl<pullRequest>& d) {
//     d.name("pullRequest");
//     d.field("Number", &pullRequest::Number, "number", "optional");
//     d.desc("NumberDesc", "The GitHub pull request number of the current run");
//   }
//
// A record that never calls d.name() is an inline record (it has no name of its own).
// typeOf<T>() is safe from any thread: the first call builds T's description once (a function-local
// static; the registry behind it is locked), and later calls only read it. The TypeInfo graph belongs
// to that process-wide registry: the references and pointers typeOf and the graph hand out stay valid,
// and unchanged, until the process ends. A Decl lives only inside the Describe call it is handed to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/list.h"

namespace kit::base {

enum class Kind { kInt, kFloat, kString, kBool, kRecord, kOptional, kList, kMap };

struct TypeInfo;

struct FieldInfo {
  std::string name;      // the declared field name, e.g. "LineNumber"
  std::string jsonTag;   // "lineNumber,omitempty", "-" or ""
  std::string stateTag;  // "optional,sensitive" or ""
  const TypeInfo* type = nullptr;
  std::size_t offset = 0;  // byte offset of the member inside its record

  // The JSON key: the tag up to its first comma (may be empty).
  std::string_view jsonKey() const;
  // The key the JSON codec reads and writes the field under: the JSON key, or the field name when the
  // tag gives none.
  std::string_view objectKey() const;
  bool omitEmpty() const;
  void* in(void* record) const { return static_cast<char*>(record) + offset; }
  const void* in(const void* record) const { return static_cast<const char*>(record) + offset; }
};

struct TypeInfo {
  Kind kind = Kind::kRecord;
  // Leaves: "int", "float", "string", "bool". Records: the declared name, empty for inline records.
  // Lists, optionals and maps: empty (see travineTypeName in the schema model).
  std::string name;
  const TypeInfo* elem = nullptr;                          // element of List, Optional and Map
  std::vector<FieldInfo> fields;                           // Record only, in declaration order
  std::vector<std::pair<std::string, std::string>> descs;  // Record only: operation name -> text

  // List operations.
  std::size_t (*listSize)(const void*) = nullptr;
  void* (*listAt)(void*, std::size_t) = nullptr;
  void* (*listAppend)(void*) = nullptr;  // appends a default element, makes the list present
  bool (*listIsNull)(const void*) = nullptr;
  void (*listSetNull)(void*) = nullptr;
  void (*listSetEmpty)(void*) = nullptr;
  void (*listReserve)(void*, std::size_t) = nullptr;  // room for that many elements in all
  // Optional operations.
  bool (*optHas)(const void*) = nullptr;
  void* (*optGet)(void*) = nullptr;
  void* (*optEmplace)(void*) = nullptr;  // keeps an existing value, else creates a default one
  void (*optReset)(void*) = nullptr;
  // Map operations (keys are texts, kept in ascending byte order).
  void* (*mapSlot)(void*, const std::string&) = nullptr;  // the value under the key, created if missing
  void (*mapClear)(void*) = nullptr;
  void (*mapForEach)(const void*, const std::function<void(const std::string&, const void*)>&) = nullptr;
  bool (*mapEmpty)(const void*) = nullptr;

  bool isInline() const { return kind == Kind::kRecord && name.empty(); }
  // The description text of the named operation, or none.
  const std::string* findDesc(std::string_view op) const;
  // Record only: the field that the object key `key` names, as the JSON reader matches keys: the field
  // whose key is `key`, else the first whose key equals it but for the case of ASCII letters; never a
  // field marked "-". Null when no field matches.
  const FieldInfo* fieldFor(std::string_view key) const;
};

template <typename T>
const TypeInfo& typeOf();

// The declaration builder handed to a record's Describe function.
template <typename R>
class Decl {
 public:
  explicit Decl(TypeInfo& t) : t_(t) {}
  void name(std::string n) { t_.name = std::move(n); }
  template <typename M>
  void field(std::string name, M R::*member, std::string jsonTag = "", std::string stateTag = "") {
    static const R kProbe{};
    FieldInfo f;
    f.name = std::move(name);
    f.jsonTag = std::move(jsonTag);
    f.stateTag = std::move(stateTag);
    f.type = &typeOf<M>();
    f.offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(kProbe.*member)) -
                                        reinterpret_cast<const char*>(&kProbe));
    t_.fields.push_back(std::move(f));
  }
  void desc(std::string op, std::string text) { t_.descs.emplace_back(std::move(op), std::move(text)); }

 private:
  TypeInfo& t_;
};

namespace detail {

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<List<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// Registry of built types, one entry per C++ type.
TypeInfo* lookupType(std::type_index key, bool& created);

template <typename T>
void fill(TypeInfo& t) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    t.kind = Kind::kInt;
    t.name = "int";
  } else if constexpr (std::is_same_v<T, double>) {
    t.kind = Kind::kFloat;
    t.name = "float";
  } else if constexpr (std::is_same_v<T, std::string>) {
    t.kind = Kind::kString;
    t.name = "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    t.kind = Kind::kBool;
    t.name = "bool";
  } else if constexpr (IsList<T>::value) {
    using E = typename T::value_type;
    t.kind = Kind::kList;
    t.elem = &typeOf<E>();
    t.listSize = [](const void* p) { return static_cast<const T*>(p)->size(); };
    t.listAt = [](void* p, std::size_t i) -> void* { return &(*static_cast<T*>(p))[i]; };
    t.listAppend = [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); };
    t.listIsNull = [](const void* p) { return static_cast<const T*>(p)->isNull(); };
    t.listSetNull = [](void* p) { static_cast<T*>(p)->setNull(); };
    t.listSetEmpty = [](void* p) { static_cast<T*>(p)->setEmpty(); };
    t.listReserve = [](void* p, std::size_t n) { static_cast<T*>(p)->reserve(n); };
  } else if constexpr (IsOptional<T>::value) {
    using E = typename T::value_type;
    t.kind = Kind::kOptional;
    t.elem = &typeOf<E>();
    t.optHas = [](const void* p) { return static_cast<const T*>(p)->has_value(); };
    t.optGet = [](void* p) -> void* { return &**static_cast<T*>(p); };
    t.optEmplace = [](void* p) -> void* {
      auto* o = static_cast<T*>(p);
      if (!o->has_value()) o->emplace();
      return &**o;
    };
    t.optReset = [](void* p) { static_cast<T*>(p)->reset(); };
  } else if constexpr (IsMap<T>::value) {
    using E = typename T::mapped_type;
    t.kind = Kind::kMap;
    t.elem = &typeOf<E>();
    t.mapSlot = [](void* p, const std::string& k) -> void* { return &(*static_cast<T*>(p))[k]; };
    t.mapClear = [](void* p) { static_cast<T*>(p)->clear(); };
    t.mapForEach = [](const void* p, const std::function<void(const std::string&, const void*)>& fn) {
      for (const auto& [k, v] : *static_cast<const T*>(p)) fn(k, &v);
    };
    t.mapEmpty = [](const void* p) { return static_cast<const T*>(p)->empty(); };
  } else {
    static_assert(std::is_class_v<T> && std::is_default_constructible_v<T>,
                  "record types must be default-constructible classes");
    t.kind = Kind::kRecord;
    Decl<T> d(t);
    Describe(d);  // found by argument-dependent lookup
  }
}

}  // namespace detail

// The runtime type description of T, built on first use.
template <typename T>
const TypeInfo& typeOf() {
  static const TypeInfo* cached = [] {
    bool created = false;
    TypeInfo* t = detail::lookupType(std::type_index(typeid(T)), created);
    if (created) detail::fill<T>(*t);
    return t;
  }();
  return *cached;
}

}  // namespace kit::base
