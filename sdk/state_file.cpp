// Reading the state file into a record, and writing the record back into the file that was read.
#include "sdk/state_file.h"

#include <optional>

#include "base/args.h"

namespace kit::sdk {
namespace {

// The state file that loadState read last: through which Env, its path and identity. The runtime loads
// and saves on its main thread only.
struct LoadedFile {
  const base::Env* env;
  std::string path;
  base::FileIdentity identity;
};
std::optional<LoadedFile>& loadedStateFile() {
  static std::optional<LoadedFile> loaded;
  return loaded;
}

// The identity of the file at `path` when loadState read it through `env`; nullptr otherwise.
const base::FileIdentity* readThrough(const base::Env& env, const std::string& path) {
  const std::optional<LoadedFile>& loaded = loadedStateFile();
  return loaded && loaded->env == &env && loaded->path == path ? &loaded->identity : nullptr;
}

}  // namespace

std::string statePath() {
  const auto& args = base::Args();
  return args.empty() ? std::string() : args.back();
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

base::Error writeStateFile(base::Env& env, const std::string& path, std::string_view content) {
  return env.replaceFile(
      path, [content](const std::function<base::Error(std::string_view)>& put) { return put(content); },
      nullptr);
}

base::Error loadState(base::Env& env, const base::TypeInfo& t, void* data, const UnknownKeys& unknownKeys) {
  const std::string path = statePath();
  base::FileIdentity read;
  base::Error err = readStateFile(env, path, t, data, &read, unknownKeys);
  if (read.ino != 0 || read.dev != 0) loadedStateFile() = LoadedFile{&env, path, std::move(read)};
  return err;
}

base::Error checkStateWritable(base::Env& env) {
  const std::string path = statePath();
  return env.checkWritable(path, readThrough(env, path));
}

base::Error saveState(base::Env& env, const base::TypeInfo& t, const void* data) {
  const std::string path = statePath();
  return env.replaceFile(
      path,
      [&](const std::function<base::Error(std::string_view)>& put) {
        if (base::Error err = base::encodeJSONTo(t, data, true, put); !err.ok()) return err;
        return put("\n");
      },
      readThrough(env, path));
}

}  // namespace kit::sdk
