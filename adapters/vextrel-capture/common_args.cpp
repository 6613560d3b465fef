// The arguments both workflows share: project directory, intermediate directory, analysis location,
// and the build-command section.
#include "adapters/vextrel-capture/workflow.h"

namespace vextrel {

// Turns the state into two parts of the tool's argument list, the shared options and the
// build-command section.
std::vector<std::string> getCommonArgs(State& state, CaptureOps& ops) {
  std::vector<std::string> args;
  if (!state.Project.Directory.empty()) {
    args.push_back("--project-dir");
    args.push_back(state.Project.Directory);
  }
  // The joined path goes back into the state through this reference, so call this once per state:
  // "/out" becomes "/out/idir", and a second call would give "/out/idir/idir".
  std::string& idir = state.Vextrel.Idir.Path;
  if (!idir.empty()) {
    ops.idirPathSetByUser = true;
    idir = ops.filepathJoin({idir, "idir"});
  } else {
    idir = ops.filepathJoin({state.Adapter.Home, "idir"});
  }
  args.push_back("--dir");
  args.push_back(idir);
  args.push_back("-o");
  args.push_back(state.Vextrel.Local ? "analyze.location=local" : "analyze.location=connect");
  return args;
}

std::vector<std::string> getBuildCommand(const State& state) {
  const kit::base::List<std::string>& command = state.Vextrel.Build.Command;
  // Without a configured command, no "--" is given either.
  if (!command.present()) return {};
  std::vector<std::string> section{"--"};
  section.insert(section.end(), command.begin(), command.end());
  return section;
}

}  // namespace vextrel
