// Declarations of Vextrel Capture's state records: JSON keys only (no state tags, no descriptions).
#include "adapters/vextrel-capture/state.h"

namespace vextrel {

// Each field call ties a JSON key to a member through its pointer; the first argument repeats the
// member's name as text. Renaming a member therefore touches both, while the key has to stay as
// the state file spells it. With `omitempty` an empty value is left out when the record is
// written.
void Describe(kit::base::Decl<project>& d) {
  d.name("project");
  d.field("Directory", &project::Directory, "directory,omitempty");
}

// Shared by vextrel.execution, vextrel.idir and kestrum.artifacts.vextrel, so a key added here
// turns up in those three places.
void Describe(kit::base::Decl<pathInfo>& d) {
  d.name("pathInfo");
  d.field("Path", &pathInfo::Path, "path,omitempty");
}

void Describe(kit::base::Decl<user>& d) {
  d.name("user");
  d.field("Name", &user::Name, "name,omitempty");
  d.field("Password", &user::Password, "password,omitempty");
}

void Describe(kit::base::Decl<stream>& d) {
  d.name("stream");
  // From the root this key reads vextrel.connect.stream.name, the path that the error for an empty
  // stream name quotes; a change here has to be made there too.
  d.field("Name", &stream::Name, "name,omitempty");
}

void Describe(kit::base::Decl<comparison>& d) {
  d.name("comparison");
  d.field("Path", &comparison::Path, "path,omitempty");
}

void Describe(kit::base::Decl<results>& d) {
  d.name("results");
  d.field("Comparison", &results::Comparison, "comparison");
}

void Describe(kit::base::Decl<connect>& d) {
  d.name("connect");
  d.field("URL", &connect::URL, "url,omitempty");
  d.field("User", &connect::User, "user");
  d.field("Stream", &connect::Stream, "stream");
  d.field("Results", &connect::Results, "results");
}

void Describe(kit::base::Decl<build>& d) {
  d.name("build");
  d.field("Command", &build::Command, "command,omitempty");
}

void Describe(kit::base::Decl<vextrel>& d) {
  d.name("vextrel");
  // Without `omitempty` false is written as well, so a reader of the state file can tell a run
  // that did not complete from a record that lacks the key.
  d.field("Completed", &vextrel::Completed, "completed");
  d.field("Execution", &vextrel::Execution, "execution");
  d.field("Connect", &vextrel::Connect, "connect");
  d.field("Idir", &vextrel::Idir, "idir");
  d.field("Build", &vextrel::Build, "build");
  // For a flag, false is the empty value: it is left out here, unlike in `completed` above.
  d.field("Local", &vextrel::Local, "local,omitempty");
}

void Describe(kit::base::Decl<sastInfo>& d) {
  d.name("sastInfo");
  d.field("StreamId", &sastInfo::StreamId, "streamId,omitempty");
  d.field("ID", &sastInfo::ID, "id,omitempty");
}

void Describe(kit::base::Decl<testInfo>& d) {
  d.name("testInfo");
  d.field("SAST", &testInfo::SAST, "sast");
}

void Describe(kit::base::Decl<artifactsInfo>& d) {
  d.name("artifactsInfo");
  d.field("Vextrel", &artifactsInfo::Vextrel, "vextrel");
}

void Describe(kit::base::Decl<kestrum>& d) {
  d.name("kestrum");
  // The key is `serverUrl`, not the member's spelling `ServerURL`; the two are matched by this
  // line alone.
  d.field("ServerURL", &kestrum::ServerURL, "serverUrl,omitempty");
  d.field("AccessToken", &kestrum::AccessToken, "accessToken,omitempty");
  d.field("Artifacts", &kestrum::Artifacts, "artifacts");
  d.field("Test", &kestrum::Test, "test");
}

void Describe(kit::base::Decl<scanInfo>& d) {
  d.name("scanInfo");
  d.field("Pull", &scanInfo::Pull, "pull,omitempty");
}

void Describe(kit::base::Decl<environment>& d) {
  d.name("environment");
  d.field("Scan", &environment::Scan, "scan");
}

void Describe(kit::base::Decl<travineInfo>& d) {
  d.name("travineInfo");
  d.field("Diagnostics", &travineInfo::Diagnostics, "diagnostics,omitempty");
}

void Describe(kit::base::Decl<adapter>& d) {
  d.name("adapter");
  d.field("Home", &adapter::Home, "home,omitempty");
}

// The root record. Keys nest by member, so State::Environment.Scan.Pull is found at
// environment.scan.pull.
void Describe(kit::base::Decl<State>& d) {
  d.name("State");
  d.field("Project", &State::Project, "project");
  d.field("Vextrel", &State::Vextrel, "vextrel");
  d.field("Kestrum", &State::Kestrum, "kestrum");
  d.field("Environment", &State::Environment, "environment");
  d.field("Travine", &State::Travine, "travine");
  d.field("Adapter", &State::Adapter, "adapter");
}

}  // namespace vextrel
