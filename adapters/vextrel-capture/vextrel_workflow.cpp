// The Vextrel workflow: the tool scans the build and commits the analysis to a Vextrel Connect server.
#include <fmt/format.h>

#include "adapters/vextrel-capture/workflow.h"

namespace vextrel {

kit::base::Error VextrelWorkflow::ConnectEnv() {
  const user& u = state->Vextrel.Connect.User;
  // Both or neither: with only a name or only a password nothing is set, and the result is still
  // success.
  if (u.Name.empty() || u.Password.empty()) return {};
  if (kit::base::Error err = setFromState(kConnectUserVar, "vextrel.connect.user.name", u.Name, *ops);
      !err.ok())
    return err;
  // A failure here leaves the user name variable already set.
  return setFromState(kConnectPasswordVar, "vextrel.connect.user.password", u.Password, *ops);
}

kit::base::Result<std::vector<std::string>> VextrelWorkflow::ConnectArgs() {
  std::vector<std::string> args{"scan"};
  for (std::string& a : getCommonArgs(*state, *ops)) args.push_back(std::move(a));

  // A reference into the state, so the report path stored below outlives this call.
  connect& c = state->Vextrel.Connect;
  if (!c.URL.empty()) {
    args.push_back("-o");
    args.push_back(fmt::format("commit.connect.url={}", c.URL));
  }
  // Unlike the URL, whose option is simply left out when empty, the stream is required. By now
  // getCommonArgs may already have changed the state.
  if (c.Stream.Name.empty()) {
    return kit::base::Error::New(
        kit::base::ErrorCode::kInvalid,
        "the resource \"vextrel.connect.stream.name\" cannot be empty when running Vextrel Connect Workflow");
  }
  args.push_back("-o");
  args.push_back(fmt::format("commit.connect.stream={}", c.Stream.Name));

  if (state->Environment.Scan.Pull) {
    auto dir = ops->mkdirTemp("", "");
    if (!dir.ok()) return dir.error();
    // For a directory /tmp/x the state and the option both get /tmp/x/report.json.
    c.Results.Comparison.Path = ops->filepathJoin({*dir, "report.json"});
    args.push_back("-o");
    args.push_back(fmt::format("commit.connect.comparison-report={}", c.Results.Comparison.Path));
  }

  // Must come last: the section opens with "--", so an option added after it would land among the
  // build command's items.
  for (std::string& a : getBuildCommand(*state)) args.push_back(std::move(a));
  return args;
}

}  // namespace vextrel
