// Reading the state file into a record, and writing the record back into the file that was read.
#include "sdk/state_file.h"

namespace kit::sdk {

StateFile stateFileOf(const std::vector<std::string>& args) {
  return {args.empty() ? std::string() : args.back(), std::nullopt};
}

base::Error readStateFile(base::Env& env, const std::string& path, const base::TypeInfo& t, void* data,
                          base::FileIdentity* read, const UnknownKeys& unknownKeys) {
  return env.readFile(
      path,
      [&](std::string_view content, const std::function<void(std::size_t)>& letGo) {
        base::DecodeOptions options;
        options.passed = letGo;  // the reader lets go of the text it has passed about a megabyte at a time
        options.unknownKey = unknownKeys;
        options.namePlace = true;
        return base::decodeJSON(content, t, data, options);
      },
      read);
}

base::Error loadState(base::Env& env, StateFile& file, const base::TypeInfo& t, void* data,
                      const UnknownKeys& unknownKeys) {
  base::FileIdentity read;
  base::Error err = readStateFile(env, file.path, t, data, &read, unknownKeys);
  if (read.ino != 0 || read.dev != 0) file.read = std::move(read);
  return err;
}

base::Error checkStateWritable(base::Env& env, const StateFile& file) {
  return env.checkWritable(file.path, file.read ? &*file.read : nullptr);
}

base::Error saveState(base::Env& env, const StateFile& file, const base::TypeInfo& t, const void* data) {
  return env.replaceFile(
      file.path,
      [&](const std::function<base::Error(std::string_view)>& put) {
        if (base::Error err = base::encodeJSONTo(t, data, true, put); !err.ok()) return err;
        return put("\n");
      },
      file.read ? &*file.read : nullptr);
}

}  // namespace kit::sdk
