// The schema model: what an adapter requires, may use and produces, walked breadth-first from the
// declared state record and printed as JSON under -model. Used by the adapter runtime and the programs'
// state tests; the model records are themselves declared records, so they print through the JSON writer.
// The walk only reads the process-wide type graph and fills the model it is given, which is the
// caller's; its warnings go to the default logger. Safe from any thread for models of their own; the
// runtime walks once, on the main thread. GetCommandName reads the command line it is given.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/list.h"
#include "base/record.h"

namespace kit::sdk {

struct CustomField {
  std::string Description;
  std::string Type;
  bool IsSensitive = false;
};

struct AdapterConfig {
  base::List<std::string> Command;
  base::List<std::string> Require;
  base::List<std::string> Optional;
  base::List<std::string> Produce;
};

struct AdapterModel {
  std::string Name;
  std::string Type;
  std::string Stage;
  AdapterConfig Config;
  std::map<std::string, std::map<std::string, CustomField>> Types;
  std::map<std::string, CustomField> Model;
};

void Describe(base::Decl<CustomField>& d);
void Describe(base::Decl<AdapterConfig>& d);
void Describe(base::Decl<AdapterModel>& d);

// The eight leaf type names: int, float, string, bool, []string, []int, []bool, []float.
bool IsSupportedTypes(const base::TypeInfo& t);
// The type naming rule (list mark, inline records named after their namespace, declared names).
std::string travineTypeName(std::string_view ns, const base::TypeInfo& t);
std::string makeNamespace(std::string_view parent, std::string_view current);

// The last element of argument 0 of `args` (a command line, the program path first) after removing
// trailing slashes; "." when there is none.
std::string GetCommandName(const std::vector<std::string>& args);

// Stage "STAGE_PLACE_HOLDER", Command = [GetCommandName(args)], other lists absent, maps empty.
AdapterModel NewAdapterModel(const std::vector<std::string>& args);

// The breadth-first walk over the record type `state`: fills `model` in place and stops at the first
// error; warnings go to the default logger.
base::Error parseStructTagsFromState(AdapterModel& model, const base::TypeInfo& state);

}  // namespace kit::sdk
