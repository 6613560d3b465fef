// A reader for the small part of GraphQL that clients send to the simulator: one query or mutation
// with nested fields, aliases and literal arguments (no fragments, variables or directives), plus
// RE2-based extraction of argument values. Used by the GraphQL executor. Pure functions that give new
// values (the parsed document owns its texts); safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace github_sim {

struct GqlField {
  std::string alias;  // the answer's key: the alias, else the name
  std::string name;
  std::string args;  // the text between the parentheses, as written; "" without arguments
  bool hasSelections = false;
  std::vector<GqlField> selections;
  int line = 0;
  int column = 0;
};

struct GqlDocument {
  bool mutation = false;
  std::vector<GqlField> selections;
};

struct GqlParse {
  GqlDocument doc;
  std::string error;  // "" when the text was read
  int line = 0;
  int column = 0;
};

GqlParse ParseGraphql(std::string_view text);

// Argument values found anywhere in a field's argument text (nested input objects included).
// Whether `name` is given at all, its string value, its integer value.
bool HasArg(const std::string& args, const std::string& name);
std::optional<std::string> StringArg(const std::string& args, const std::string& name);
std::optional<std::int64_t> IntArg(const std::string& args, const std::string& name);

}  // namespace github_sim
