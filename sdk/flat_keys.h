// Keys written flat: a state file whose outermost object holds "github.repository.name" where the
// record reads {"github": {"repository": {"name": ...}}}. The reader skips such a key like any key that
// names no field; the runtime warns about those that would name one of the record's keys if nested,
// showing the nested form. Pure functions over the record declarations; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"

namespace kit::sdk {

// The nested form of `key` when its dot-separated parts (two or more, none empty) name, from the record
// `t` down through records and optional records, one of its fields, each part matched as the state
// file's reader matches keys (TypeInfo::fieldFor): {"github": {"repository": {"name": ...}}}, with the
// declared keys and "..." for the value. None otherwise, also where a part would reach into a list.
std::optional<std::string> nestedFormOf(const base::TypeInfo& t, std::string_view key);

}  // namespace kit::sdk
