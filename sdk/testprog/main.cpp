// A tiny adapter that the runtime's process tests start through the real command line. Its state is
// one container "job" (name, code, notes); it returns job.code and notes that it ran. The variable
// TESTPROG_ACTION picks extra work: "log" logs one line per level, "dir" puts a directory where the
// state file was (so the save fails), "grow" makes the state large (to run into a file-size limit), "sh"
// runs the shell command in TESTPROG_SH (to change the state file while the adapter runs). With
// TESTPROG_WATCH set, the cancel signals are watched from the start, as vextrel-capture does.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/env.h"
#include "log/log.h"
#include "sdk/adapter.h"

namespace testprog {

struct JobInfo {
  std::string Name;
  std::int64_t Code = 0;
  kit::base::List<std::string> Notes;
};
void Describe(kit::base::Decl<JobInfo>& d) {
  d.name("Job");
  d.field("Name", &JobInfo::Name, "name", "optional");
  d.field("Code", &JobInfo::Code, "code", "optional");
  d.field("Notes", &JobInfo::Notes, "notes,omitempty", "produce");
  d.desc("NameDesc", "The job's name");
  d.desc("CodeDesc", "The exit code to end with");
  d.desc("NotesDesc", "What the run did");
}

struct State {
  JobInfo Job;
};
void Describe(kit::base::Decl<State>& d) {
  d.name("State");
  d.field("Job", &State::Job, "job");
}

// `statePath`: the state file the command line names.
int work(State& s, const kit::sdk::RunContext&, const std::string& statePath) {
  const char* env = std::getenv("TESTPROG_ACTION");
  std::string action = env ? env : "";
  if (action == "log") {
    kit::log::Default().Log(kit::log::Level::kTrace, "trace line");
    kit::log::Debugf("debug line");
    kit::log::Info("info line");
    kit::log::Warnf("warning {}", "line");
    kit::log::Error("error line");
    kit::log::Info("ends with a break\n");
  } else if (action == "dir") {
    if (::unlink(statePath.c_str()) != 0 || ::mkdir(statePath.c_str(), 0755) != 0) return 99;
  } else if (action == "sh") {
    const char* cmd = std::getenv("TESTPROG_SH");
    if (!cmd || std::system(cmd) != 0) return 98;
  } else if (action == "grow") {
    s.Job.Notes.push_back(std::string(100000, 'x'));
  }
  s.Job.Notes.push_back("ran");
  return static_cast<int>(s.Job.Code);
}

}  // namespace testprog

int main(int argc, char** argv) {
  kit::base::Env& env = kit::base::Env::Default();
  // Should the watch not be had, the cancel signals keep their default action, as the tests then see.
  if (std::getenv("TESTPROG_WATCH")) (void)env.watchCancelSignals();
  testprog::State s;
  kit::sdk::New("Testprog", "ConfigureExecutable", &s, env, std::vector<std::string>(argv, argv + argc))
      ->Run([path = std::string(argv[argc - 1])](testprog::State& st, const kit::sdk::RunContext& context) {
        return testprog::work(st, context, path);
      });
}
