// The schema model: type names, the command name, and the breadth-first walk over a declared state
// record that fills an AdapterModel (resources in Config and Model, custom types in Types).
#include "sdk/model.h"

#include <array>
#include <deque>
#include <utility>

#include "base/path.h"
#include "log/log.h"

namespace kit::sdk {

void Describe(base::Decl<CustomField>& d) {
  d.name("CustomField");
  d.field("Description", &CustomField::Description, "description");
  d.field("Type", &CustomField::Type, "type");
  d.field("IsSensitive", &CustomField::IsSensitive, "isSensitive,omitempty");
}

void Describe(base::Decl<AdapterConfig>& d) {
  d.name("AdapterConfig");
  d.field("Command", &AdapterConfig::Command, "command");
  d.field("Require", &AdapterConfig::Require, "require");
  d.field("Optional", &AdapterConfig::Optional, "optional");
  d.field("Produce", &AdapterConfig::Produce, "produce");
}

void Describe(base::Decl<AdapterModel>& d) {
  d.name("AdapterModel");
  d.field("Name", &AdapterModel::Name, "name");
  d.field("Type", &AdapterModel::Type, "type");
  d.field("Stage", &AdapterModel::Stage, "stage");
  d.field("Config", &AdapterModel::Config, "config");
  d.field("Types", &AdapterModel::Types, "types");
  d.field("Model", &AdapterModel::Model, "model");
}

namespace {

// The leaf type names; every other field type is walked as a record.
constexpr std::array<std::string_view, 8> supportedTypes = {"int",      "float", "string", "bool",
                                                            "[]string", "[]int", "[]bool", "[]float"};

// The type under every list and optional layer.
const base::TypeInfo& innermost(const base::TypeInfo& t) {
  const base::TypeInfo* p = &t;
  while (p->kind == base::Kind::kList || p->kind == base::Kind::kOptional) p = p->elem;
  return *p;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes of non-ASCII characters count as letters: they neither start a new word nor change case.
bool isWordChar(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "scan.extra-args" -> "ScanExtra-Args", "results.items.*" -> "ResultsItems".
std::string nameFromNamespace(std::string_view ns) {
  if (ns.ends_with(".*")) ns.remove_suffix(2);
  std::string out;
  out.reserve(ns.size());
  bool wordStart = true;
  for (char c : ns) {
    if (c == '.') {
      wordStart = true;
      continue;
    }
    out += wordStart ? upper(c) : c;
    wordStart = !isWordChar(c);
  }
  return out;
}

// One queued field of the walk.
struct bfsTask {
  std::string Namespace;             // the field's dotted key
  const base::FieldInfo* Field;      // the field's declaration
  const base::TypeInfo* ParentType;  // the record type that declares the field
  bool OnlyParseType;                // inside a list of records: only described in Types
};

// Maps have no place in a schema (the host has no way to describe their keys): a map-valued field,
// or a list of or reference to maps, is passed over like a "-" field, silently, wherever it appears.
bool isMapField(const base::FieldInfo& f) { return innermost(*f.type).kind == base::Kind::kMap; }

// The field's JSON key, or "" when the field is to be skipped (a warning when it has no key).
std::string getValidJSONTag(const base::TypeInfo& parent, const base::FieldInfo& field) {
  std::string_view key = field.jsonKey();
  if (key.empty()) {
    log::Warnf("Field {} in {} do not have JSON tag", field.name, travineTypeName("", parent));
    return "";
  }
  if (key == "-") return "";
  return std::string(key);
}

struct StateTag {
  std::string stateType;
  bool sensitive = false;
};

// Splits the state tag into its state type and the sensitive mark; nothing is trimmed.
base::Result<StateTag> getValidStateTag(std::string_view ns, const base::FieldInfo& field) {
  std::vector<std::string_view> parts;
  std::string_view rest = field.stateTag;
  for (auto comma = rest.find(','); comma != std::string_view::npos; comma = rest.find(',')) {
    parts.push_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
  parts.push_back(rest);
  if (parts.size() > 2) {
    return base::Errorf(base::ErrorCode::kInvalid,
                        "parse resource '{}' state tag '{}' error: the correct syntax should be "
                        "'state:\"stateType[,sensitive]\"' or 'state:\"sensitive\"'",
                        ns, field.stateTag);
  }
  if (parts.size() == 2) {
    if (parts[1] != "sensitive") {
      return base::Errorf(
          base::ErrorCode::kInvalid,
          "parse resource '{}' state tag error: invalid sensitive tag '{}', it can only be 'sensitive'", ns,
          parts[1]);
    }
    return StateTag{std::string(parts[0]), true};
  }
  if (parts[0] == "sensitive") return StateTag{"", true};
  return StateTag{std::string(parts[0]), false};
}

// The text of the field's description operation on its parent record type. Operations are declared
// as texts, so a wrong signature cannot be declared and only a missing operation is an error.
base::Result<std::string> parseDescription(std::string_view /*ns*/, const base::TypeInfo& parent,
                                           const base::FieldInfo& field) {
  std::string op = field.name + "Desc";
  if (const std::string* text = parent.findDesc(op)) return *text;
  return base::Errorf(base::ErrorCode::kInvalid,
                      "cant find description method for {}, please define a method '{}() string' in {}",
                      field.name, op, travineTypeName("", parent));
}

// The description, or "" after logging why there is none.
std::string descriptionOrWarn(std::string_view ns, const base::TypeInfo& parent,
                              const base::FieldInfo& field) {
  auto desc = parseDescription(ns, parent, field);
  if (!desc.ok()) {
    log::Warnf("{}", desc.error().text());
    return "";
  }
  return *desc;
}

base::Result<CustomField> createCustomField(std::string_view ns, const base::TypeInfo& parent,
                                            const base::FieldInfo& field) {
  auto tag = getValidStateTag(ns, field);
  if (!tag.ok()) return tag.error();
  CustomField cf;
  cf.Type = travineTypeName(ns, *field.type);
  cf.Description = descriptionOrWarn(ns, parent, field);
  cf.IsSensitive = tag->sensitive;
  return cf;
}

base::Error addFieldToModel(std::string_view ns, AdapterModel& model, const base::TypeInfo& parent,
                            const base::FieldInfo& field) {
  auto tag = getValidStateTag(ns, field);
  if (!tag.ok()) return tag.error();
  const std::string& stateType = tag->stateType;
  if (stateType.empty())
    return base::Errorf(base::ErrorCode::kInvalid, "add resource '{}' to model error: should have state tag",
                        ns);
  if (stateType == "produce") {
    model.Config.Produce.push_back(std::string(ns));
  } else if (stateType == "require") {
    if (ns.ends_with("*")) {
      return base::Errorf(base::ErrorCode::kInvalid,
                          "parse state type of resource '{}' error, custom type can not be require resources",
                          ns);
    }
    model.Config.Require.push_back(std::string(ns));
  } else if (stateType == "optional") {
    model.Config.Optional.push_back(std::string(ns));
  } else {
    return base::Errorf(
        base::ErrorCode::kInvalid,
        "parse state type of resource '{}' error: invalid state type '{}', available types are produce, "
        "optional, "
        "require",
        ns, stateType);
  }
  CustomField cf;
  cf.Type = travineTypeName(ns, *field.type);
  cf.Description = descriptionOrWarn(ns, parent, field);
  cf.IsSensitive = tag->sensitive;
  std::string_view key = ns;
  if (key.ends_with(".*")) key.remove_suffix(2);
  model.Model[std::string(key)] = std::move(cf);
  return {};
}

// Takes one task off the queue: describes its record, queues its record-valued fields and adds its
// leaves (or, when tagged, the field itself) to the model.
base::Error walkTask(const bfsTask& task, AdapterModel& model, std::deque<bfsTask>& queue) {
  const bool tagged = !task.Field->stateTag.empty();
  const base::TypeInfo* t = task.Field->type;
  bool isList = false;
  // Lists and references are looked through to their record, layer by layer.
  while (t->kind == base::Kind::kList || t->kind == base::Kind::kOptional) {
    if (t->kind == base::Kind::kList) {
      if (!tagged && !task.OnlyParseType) {
        return base::Errorf(base::ErrorCode::kInvalid,
                            "parse {} of type {} error: array custom type must have state tag",
                            task.Namespace, travineTypeName("", *task.Field->type));
      }
      isList = true;
    }
    t = t->elem;
  }
  const base::TypeInfo& record = *t;
  const bool describe = task.OnlyParseType || tagged;

  std::map<std::string, CustomField> customType;
  for (const base::FieldInfo& g : record.fields) {
    std::string key = getValidJSONTag(record, g);
    if (key.empty() || isMapField(g)) continue;
    std::string ns = makeNamespace(task.Namespace, key);
    if (describe) {
      auto cf = createCustomField(ns, record, g);
      if (!cf.ok()) return cf.error();
      customType[key] = std::move(*cf);
    }
    if (!IsSupportedTypes(*g.type)) {
      queue.push_back({std::move(ns), &g, &record, isList || task.OnlyParseType});
    } else if (!describe) {
      if (auto err = addFieldToModel(ns, model, record, g); !err.ok()) return err;
    }
  }
  if (describe) model.Types[travineTypeName(task.Namespace, record)] = std::move(customType);
  if (tagged && !task.OnlyParseType) {
    return addFieldToModel(task.Namespace + ".*", model, *task.ParentType, *task.Field);
  }
  return {};
}

}  // namespace

bool IsSupportedTypes(const base::TypeInfo& t) {
  std::string name = travineTypeName("", t);
  for (std::string_view s : supportedTypes) {
    if (name == s) return true;
  }
  return false;
}

std::string travineTypeName(std::string_view ns, const base::TypeInfo& t) {
  // A list, or a reference to one, carries the list mark.
  const base::TypeInfo* p = &t;
  while (p->kind == base::Kind::kOptional) p = p->elem;
  std::string mark = p->kind == base::Kind::kList ? "[]" : "";
  const base::TypeInfo& base = innermost(t);
  if (base.isInline()) {
    // An inline record reached without a namespace has no name to show; "inline" stands in for it.
    return mark + (ns.empty() ? std::string("inline") : nameFromNamespace(ns));
  }
  if (base.kind == base::Kind::kMap) return mark + "map[string]" + travineTypeName("", *base.elem);
  return mark + base.name;
}

std::string makeNamespace(std::string_view parent, std::string_view current) {
  if (parent.empty()) return std::string(current);
  std::string out;
  out.reserve(parent.size() + 1 + current.size());
  out.append(parent).append(".").append(current);
  return out;
}

std::string GetCommandName(const std::vector<std::string>& args) {
  std::string_view path = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  return base::splitPath(path).name;
}

AdapterModel NewAdapterModel(const std::vector<std::string>& args) {
  AdapterModel m;
  m.Stage = "STAGE_PLACE_HOLDER";
  m.Config.Command.push_back(GetCommandName(args));
  return m;
}

base::Error parseStructTagsFromState(AdapterModel& model, const base::TypeInfo& state) {
  const base::TypeInfo* r = &state;
  if (r->kind == base::Kind::kOptional) r = r->elem;
  if (r->kind != base::Kind::kRecord) {
    return base::Errorf(base::ErrorCode::kInvalid, "The state {} should be a pointer to a struct",
                        travineTypeName("", state));
  }
  std::deque<bfsTask> queue;
  for (const base::FieldInfo& f : r->fields) {
    std::string key = getValidJSONTag(*r, f);
    if (key.empty() || isMapField(f)) continue;
    if (IsSupportedTypes(*f.type))
      return base::Errorf(base::ErrorCode::kInvalid, "cannot have first level resources: {}", f.name);
    queue.push_back({std::move(key), &f, r, false});
  }
  while (!queue.empty()) {
    bfsTask task = std::move(queue.front());
    queue.pop_front();
    if (auto err = walkTask(task, model, queue); !err.ok()) return err;
  }
  return {};
}

}  // namespace kit::sdk
