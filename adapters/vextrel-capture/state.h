// Vextrel Capture's state record: the keys it reads from and writes into the state file. Every field
// has a JSON key and none a state tag; empty leaves are left out when written, except `completed`.
// Used by the capture workflows and the capture driver. A State is a plain value owned by whoever makes
// it (main, for a run) and is not synchronised: it is used on the main thread only.
#pragma once

#include <string>

#include "base/list.h"
#include "base/record.h"

namespace vextrel {

struct project {
  std::string Directory;
};

struct pathInfo {
  std::string Path;
};

struct user {
  std::string Name;
  std::string Password;
};

struct stream {
  std::string Name;
};

struct comparison {
  std::string Path;
};

struct results {
  comparison Comparison;
};

struct connect {
  std::string URL;
  user User;
  stream Stream;
  results Results;
};

// Command tells a list that the state file gives (also an empty one) from an absent or null one.
struct build {
  kit::base::List<std::string> Command;
};

struct vextrel {
  bool Completed = false;
  pathInfo Execution;
  connect Connect;
  pathInfo Idir;
  build Build;
  bool Local = false;
};

struct sastInfo {
  std::string StreamId;
  std::string ID;
};

struct testInfo {
  sastInfo SAST;
};

struct artifactsInfo {
  pathInfo Vextrel;
};

struct kestrum {
  std::string ServerURL;
  std::string AccessToken;
  artifactsInfo Artifacts;
  testInfo Test;
};

struct scanInfo {
  bool Pull = false;
};

struct environment {
  scanInfo Scan;
};

struct travineInfo {
  bool Diagnostics = false;
};

struct adapter {
  std::string Home;
};

struct State {
  project Project;
  vextrel Vextrel;
  kestrum Kestrum;
  environment Environment;
  travineInfo Travine;
  adapter Adapter;
};

void Describe(kit::base::Decl<project>& d);
void Describe(kit::base::Decl<pathInfo>& d);
void Describe(kit::base::Decl<user>& d);
void Describe(kit::base::Decl<stream>& d);
void Describe(kit::base::Decl<comparison>& d);
void Describe(kit::base::Decl<results>& d);
void Describe(kit::base::Decl<connect>& d);
void Describe(kit::base::Decl<build>& d);
void Describe(kit::base::Decl<vextrel>& d);
void Describe(kit::base::Decl<sastInfo>& d);
void Describe(kit::base::Decl<testInfo>& d);
void Describe(kit::base::Decl<artifactsInfo>& d);
void Describe(kit::base::Decl<kestrum>& d);
void Describe(kit::base::Decl<scanInfo>& d);
void Describe(kit::base::Decl<environment>& d);
void Describe(kit::base::Decl<travineInfo>& d);
void Describe(kit::base::Decl<adapter>& d);
void Describe(kit::base::Decl<State>& d);

}  // namespace vextrel
