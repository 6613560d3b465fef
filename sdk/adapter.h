// The adapter runtime: New parses the command line, reads the host's logging options, sets up logging,
// prints the schema model under -model and loads the state record; Run calls the adapter function,
// saves the record and ends the process with the function's code. Used by each program's main.
// Ownership: the state record and the Env are the caller's; the runtime keeps a reference to both from
// New until the process ends, so they must live that long. The Adapter that New hands out belongs to
// the caller (Run ends the process, so a program never frees it).
// Threads: one Adapter per process, used on the main thread. New runs before any other thread starts
// (it replaces the default logger and registers options on the process-wide set, neither of which is
// locked); the adapter function may start threads, which must end before it returns, as Run saves the
// record and ends the process.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/record.h"
#include "log/log.h"
#include "sdk/adapter_sdk.h"
#include "sdk/model.h"
#include "sdk/state_file.h"

namespace kit::sdk {

// The host's logging options, read from travine.log in the state file.
struct logOption {
  bool Debug = false;
  bool JSONLog = false;
  bool NewLog = false;
};
struct TravineSection {
  logOption Log;
};
struct TravineOption {
  TravineSection Travine;
};
void Describe(base::Decl<logOption>& d);
void Describe(base::Decl<TravineSection>& d);
void Describe(base::Decl<TravineOption>& d);

// What a program asks of the runtime beyond what every adapter gets.
struct RuntimeOptions {
  // Console and bare log lines show the control characters of every message escaped as %q escapes them
  // (base::EscapeControls; a message's final line break still ends its line), so that a value from
  // outside (the state file, an API's answer) can neither add a line nor carry an escape sequence. JSON
  // lines are left alone: their form escapes them already. It is set as the default logger's mask
  // (log::Logger::SetMask), which a mask that the program sets later replaces.
  bool inertLogLines = false;
  // The program has a dry run: -dry-run is registered (and shown in the option list like the others) and
  // handed to the adapter function as RunContext::dryRun. Without it the option is unknown (exit 2).
  bool offersDryRun = false;
};

// The running adapter apart from its record's type: the record is reached as (schemaType, originSchema).
// Every step reads and writes the state file, prints, logs, looks for a cancel signal and ends the
// process through `env`, never directly: a test hands it an Env of its own. The command line is the one
// the program's entry hands it (main's, program path first).
class AdapterRuntime {
 public:
  // The model named adapterName and typed adapterType, reaching the outside world through `env`, for the
  // command line `args`.
  AdapterRuntime(std::string adapterName, std::string adapterType, const base::TypeInfo& schemaType,
                 void* schema, base::Env& env, std::vector<std::string> args, RuntimeOptions options = {});
  AdapterRuntime(const AdapterRuntime&) = delete;
  AdapterRuntime& operator=(const AdapterRuntime&) = delete;

  // The steps of New after construction, in order. Returns only when the record is loaded.
  void start();
  // Registers the options (-dry-run only when the program offers it; the state file named for the help)
  // on the process-wide option set, whose help and errors go to the Env's standard error, and parses the
  // command line; after -h it quits with 0, after a parse error with 2.
  void initOptions();
  // Under -version prints the program's name and version on the Env's standard output and quits with 0.
  // Otherwise, when no state file is given (nothing follows the options) and the run needs one, prints
  // the usage line and the option list on standard error and quits with 2.
  void checkCommandLine();
  // Whether the command line gives a state file: an argument follows the options.
  bool stateFileGiven() const;
  // Whether the run reads a state file: every run but the one that prints the model.
  bool needsStateFile() const { return !model; }
  // The program's name: the display name in lower case, blanks as dashes ("vextrel-capture").
  std::string programName() const;
  // ORs travine.log.* of the state file into debug, newLog and jsonLog; any failure is ignored silently,
  // and without a state file there is nothing to read.
  void loadTravineOptions();
  // Sets up the default logger named `name` with one hook on the Env's standard output: the console
  // writer under newLog, else the bare-message writer (with inert lines when the options ask for them).
  void initLogger();
  // Checks the record and, under -model, walks it (parseStructTagsFromState), prints the model on the
  // Env's standard output and quits.
  void handleModel();
  // Fills the record from the state file and checks that the file can be written back; quits with 1
  // when either fails, before any work is done (so nothing is saved then). Warns about each outermost key
  // of the file that holds a dot and would name one of the record's keys (or the host options) if nested.
  void load();
  // The warning for the outermost key `key` of the state file, which names no field, when it is such a
  // flat key; each nested form is warned about once (`warned`).
  void warnFlatKey(std::string_view key, std::set<std::string>& warned);
  // What Run does after the function: logs `err`, saves, and quits with `code`; 1 instead of 0 for a
  // failed save, for a cancel signal that came (see signals.h), and for log lines that could not be
  // written, which are counted in one line on standard error.
  [[noreturn]] void finish(int code, const base::Error& err);
  // Writes the line that counts the log lines that could not be written, if any, on the Env's standard
  // error when it takes it within a second; whether there were.
  bool reportLostLines();
  // Ends the process with `code` (the Env's exit).
  [[noreturn]] void quit(int code);

  const base::TypeInfo& schemaType;
  void* originSchema;
  std::vector<std::string> args;  // the command line, the program path first
  StateFile stateFile;            // the last argument, and which file was read there
  AdapterModel parsedModel;
  std::string defaultName;
  base::Env& env;
  bool version = false;
  bool dryRun = false;
  RuntimeOptions options;
  bool model = false;
  bool debug = false;
  bool newLog = false;
  bool jsonLog = false;
  std::string stage;
  std::string name;
  TravineOption travine;
};

// The running adapter for the state record type T.
template <typename T>
class Adapter final : public AdapterSDK<T>, public AdapterRuntime {
 public:
  Adapter(std::string adapterName, std::string adapterType, T* schema, base::Env& env,
          std::vector<std::string> args, RuntimeOptions options = {})
      : AdapterRuntime(std::move(adapterName), std::move(adapterType), base::typeOf<T>(), schema, env,
                       std::move(args), options) {}

  // Calls `fn` once with the record, saves the record and ends the process with the function's code.
  [[noreturn]] void Run(AdapterFunc<T> fn) override {
    auto [code, err] = runAdapterFunc(fn, static_cast<T*>(originSchema), RunContext{env, dryRun});
    finish(code, err);
  }
};

// The process's Adapter, reaching the outside world through `env` (a program's main gives
// base::Env::Default()), for the command line `args` (main's argv, the program path first) and set up as
// `options` ask, ready to run. Ends the process on a parse error, -h, -model, a failed load, or a state
// file that cannot be written back.
template <typename T>
std::unique_ptr<AdapterSDK<T>> New(std::string adapterName, std::string adapterType, T* schema,
                                   base::Env& env, std::vector<std::string> args,
                                   RuntimeOptions options = {}) {
  auto adapter = std::make_unique<Adapter<T>>(std::move(adapterName), std::move(adapterType), schema, env,
                                              std::move(args), options);
  adapter->start();
  return adapter;
}

}  // namespace kit::sdk
