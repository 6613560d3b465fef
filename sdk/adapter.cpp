// The lifecycle steps of the adapter runtime.
#include "sdk/adapter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/json.h"
#include "base/quote.h"
#include "base/signals.h"
#include "base/text.h"
#include "cliopt/append_dash_writer.h"
#include "cliopt/command_line.h"
#include "log/log.h"
#include "sdk/flat_keys.h"
#include "sdk/simple_writer.h"

namespace kit::sdk {
namespace {

// `text` with its control characters escaped (base::EscapeControls), but for a final line break, which
// ends the line.
void escapeControls(std::string& text) {
  const bool lineEnd = !text.empty() && text.back() == '\n';
  std::string_view body(text.data(), text.size() - (lineEnd ? 1 : 0));
  // Plain printable ASCII, as nearly every message is, stays as it is.
  if (std::all_of(body.begin(), body.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return;
  std::string escaped = base::EscapeControls(body);
  if (lineEnd) escaped += '\n';
  text = std::move(escaped);
}

}  // namespace

// Carries an adapter process from its command line to its exit code. start() runs the setup steps
// in a fixed order, because later steps read what earlier ones left in the members: command-line
// options, then the host's logging section, then the logger, and only then the steps that report
// errors through it. finish() takes over after the adapter function, saves the record and turns a
// late failure into a nonzero code. Apart from the option parser's own exit, these steps end the
// process through quit().
void Describe(base::Decl<logOption>& d) {
  d.name("logOption");
  d.field("Debug", &logOption::Debug, "debug");
  d.field("JSONLog", &logOption::JSONLog, "jsonlog");
  d.field("NewLog", &logOption::NewLog, "newlog");
}
void Describe(base::Decl<TravineSection>& d) { d.field("Log", &TravineSection::Log, "log"); }
void Describe(base::Decl<TravineOption>& d) {
  d.name("TravineOption");
  d.field("Travine", &TravineOption::Travine, "travine");
}

AdapterRuntime::AdapterRuntime(std::string adapterName, std::string adapterType,
                               const base::TypeInfo& schemaType, void* schema, base::Env& env,
                               std::vector<std::string> args, RuntimeOptions options)
    : schemaType(schemaType),
      originSchema(schema),
      args(std::move(args)),
      stateFile(stateFileOf(this->args)),
      parsedModel(NewAdapterModel(this->args)),
      defaultName(adapterName),
      env(env),
      options(options) {
  parsedModel.Name = std::move(adapterName);
  parsedModel.Type = std::move(adapterType);
}

void AdapterRuntime::start() {
  base::os::IgnoreOutputSignals();
  initOptions();
  checkCommandLine();
  loadTravineOptions();
  initLogger();
  handleModel();
  load();
}

void AdapterRuntime::initOptions() {
  cliopt::FlagSet& set = cliopt::CommandLine();
  set.Init(args.empty() ? std::string() : args[0]);
  // The Env's standard error outlives the runtime: it is borrowed, not shared.
  set.SetOutput(std::make_shared<cliopt::appendDashWriter>(
      std::shared_ptr<base::Writer>(std::shared_ptr<void>(), &env.standardError())));
  set.BoolVar(&model, "model", false, "Print the schemas and types to stdout.");
  set.BoolVar(&debug, "debug", false, "Set the logging level to DEBUG.");
  set.BoolVar(&newLog, "new-log", false,
              "Set the logs to formatted console lines (JSON lines with -json-log).");
  set.BoolVar(&jsonLog, "json-log", false, "Set the logs to json structure log.");
  set.StringVar(&stage, "stage", "", "Set the stage of current adapter.");
  set.StringVar(&name, "name", defaultName, "Set adapter name.");
  set.BoolVar(&version, "version", false, "Print the version to stdout.");
  if (options.offersDryRun)
    set.BoolVar(&dryRun, "dry-run", false, "Log what the run would do, doing none of it.");
  set.Arg("statefile",
          "The JSON state file: read at the start, written back at the end. Always the last argument.");
  base::Error err = set.Parse(args.size() > 1 ? std::vector<std::string>(args.begin() + 1, args.end())
                                              : std::vector<std::string>());
  // The parser has printed the help, or the fault and the help, already.
  if (!err.ok()) quit(err.code() == base::ErrorCode::kCancelled ? 0 : 2);
}

void AdapterRuntime::checkCommandLine() {
  if (version) {
    // A version line that cannot be written has nowhere else to go; the exit code is the version's.
    (void)env.standardOutput().Write(programName() + " " + KIT_VERSION + "\n");
    quit(0);
  }
  if (!stateFileGiven() && needsStateFile()) {
    cliopt::CommandLine().UsageLine(programName());
    quit(2);
  }
}

bool AdapterRuntime::stateFileGiven() const { return !cliopt::CommandLine().Args().empty(); }

std::string AdapterRuntime::programName() const {
  std::string n = base::asciiLower(defaultName);
  for (char& c : n) {
    if (c == ' ') c = '-';
  }
  return n;
}

void AdapterRuntime::loadTravineOptions() {
  if (!stateFileGiven()) return;
  TravineOption opts;
  // Logging is not set up yet: on a failure the command line stays in force, and the load says why.
  if (!readStateFile(env, stateFile.path, base::typeOf<TravineOption>(), &opts).ok()) return;
  travine = opts;
  debug = debug || opts.Travine.Log.Debug;
  newLog = newLog || opts.Travine.Log.NewLog;
  jsonLog = jsonLog || opts.Travine.Log.JSONLog;
}

void AdapterRuntime::initLogger() {
  std::shared_ptr<log::Hook> hook;
  if (newLog) {
    hook = log::NewConsoleWriter(debug ? log::Level::kDebug : log::Level::kInfo, jsonLog, env);
  } else {
    // The Env's standard output outlives the runtime: it is borrowed, not shared.
    hook = std::make_shared<simpleWriter>(
        std::shared_ptr<base::Writer>(std::shared_ptr<void>(), &env.standardOutput()));
  }
  log::Init(name, {hook});
  if (options.inertLogLines && !(newLog && jsonLog)) log::getOriginalLogger()->SetMask(escapeControls);
  // A log that can no longer be written is said once, at the end (finish), not once per line.
  log::getOriginalLogger()->CountFailuresOnly();
}

void AdapterRuntime::handleModel() {
  if (schemaType.kind != base::Kind::kRecord || originSchema == nullptr) {
    log::Errorf("The schema struct {} is not a pointer", travineTypeName("", schemaType));
    quit(1);
  }
  // Under -model the process ends before load(), so a model can be printed without a state file.
  if (!model) return;
  if (base::Error err = parseStructTagsFromState(parsedModel, schemaType); !err.ok()) {
    log::Error(err);
    quit(1);
  }
  auto text = base::encodeJSON(base::typeOf<AdapterModel>(), &parsedModel, true);
  if (!text.ok()) {
    log::Errorf("marshal parsed model error: {}", text.error().text());
    quit(1);
  }
  text->push_back('\n');
  // As with the version: a model that cannot be printed has nowhere else to go.
  (void)env.standardOutput().Write(*text);
  quit(0);
}

void AdapterRuntime::load() {
  std::set<std::string> warned;
  base::Error err = loadState(env, stateFile, schemaType, originSchema,
                              [&](std::string_view key) { warnFlatKey(key, warned); });
  if (!err.ok()) {
    log::Error(err);
    quit(1);
  }
  // Found now rather than after the work, whose result could not be kept.
  if (base::Error err = checkStateWritable(env, stateFile); !err.ok()) {
    log::Errorf("the state file cannot be written back: {}", err.text());
    quit(1);
  }
}

void AdapterRuntime::warnFlatKey(std::string_view key, std::set<std::string>& warned) {
  if (key.find('.') == std::string_view::npos) return;
  std::optional<std::string> nested = nestedFormOf(schemaType, key);
  if (!nested) nested = nestedFormOf(base::typeOf<TravineOption>(), key);
  if (!nested || !warned.insert(*nested).second) return;
  log::Warnf("the state file's key {} is not read: keys are nested objects, write it as {}", base::Quote(key),
             *nested);
}

void AdapterRuntime::finish(int code, const base::Error& err) {
  if (!err.ok()) log::Error(err);
  if (base::Error saveErr = saveState(env, stateFile, schemaType, originSchema); !saveErr.ok()) {
    log::Error(saveErr);
    if (code == 0) code = 1;
  }
  // A cancel signal that came after the adapter function looked for one last (during the save).
  if (int sig = env.cancelledBy(); sig != 0 && code == 0) {
    log::Errorf("cancelled by signal: {}", ::strsignal(sig));
    code = 1;
  }
  if (reportLostLines() && code == 0) code = 1;
  quit(code);
}

bool AdapterRuntime::reportLostLines() {
  log::Logger::Failures lost = log::getOriginalLogger()->failures();
  if (lost.entries == 0) return false;
  std::string line = fmt::format("{} log line{} could not be written: {}\n", lost.entries,
                                 lost.entries == 1 ? "" : "s", lost.first.text());
  // Only when standard error takes it now: it may be the same pipe as the output that was lost. A line
  // that cannot be written changes nothing: the exit code says the run failed.
  base::Writer& err = env.standardError();
  if (err.Ready(std::chrono::seconds(1))) (void)err.Write(line);
  return true;
}

void AdapterRuntime::quit(int code) {
  env.exit(code);
  std::abort();  // an Env whose exit returned: the lifecycle cannot go on
}

}  // namespace kit::sdk
