// FlagSet: a set of named command-line options (flags and text options) with their parsing rules,
// error lines and generated help text. The adapter runtime registers its options on the process-wide
// set (CommandLine) and parses the command line once, on the main thread.
// A set writes its options' values through the pointers it is given, so the variables they point to
// belong to the caller and must outlive the set's Parse. It shares its output writer; Output() and Args()
// give references into the set, valid until the output is replaced or the next Parse.
// One thread at a time: a set takes no lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/writer.h"

namespace kit::cliopt {

// The error Parse gives after -h or -help (the help text has been printed); its code, kCancelled, tells it
// from the faults, whose code is kInvalid.
const base::Error& ErrHelp();

class FlagSet {
 public:
  explicit FlagSet(std::string name);

  // Sets the name shown in "Usage of <name>:".
  void Init(std::string name);
  // Where help and error lines go; standard error unless set.
  void SetOutput(std::shared_ptr<base::Writer> w) { output_ = std::move(w); }
  base::Writer& Output() const { return *output_; }

  // Registers an option bound to `*p` and sets `*p` to `value`. A name registered again replaces the
  // earlier option.
  void BoolVar(bool* p, std::string name, bool value, std::string usage);
  void StringVar(std::string* p, std::string name, std::string value, std::string usage);
  // Names an argument that follows the options, for the help: shown after the options, in the order
  // given, and in the usage line.
  void Arg(std::string name, std::string usage);

  // Parses `args` (the command line without the program path) up to the first argument that is not an
  // option, or up to and including "--". On -h or -help prints the help text and fails with ErrHelp; on
  // any other fault prints the error line, then the help text, and fails with that line's text (the code
  // kInvalid). The caller ends the process, if it must: 0 after help, 2 after a fault.
  base::Error Parse(const std::vector<std::string>& args);
  // The arguments that were not parsed.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <name>:" and the defaults, each in one write.
  void Usage() const;
  // "usage: <program> [options] <arg>...\n" and the defaults, each in one write.
  void UsageLine(std::string_view program) const;
  // One block per option in ascending order of name: "  -name[ string]\n    \tusage[ (default ...)]\n";
  // then one per argument: "  name\n    \tusage\n".
  void PrintDefaults() const;

 private:
  struct Flag {
    std::string usage;
    std::string defValue;  // as text: "true"/"false" for flags
    bool* boolVal = nullptr;
    std::string* textVal = nullptr;
  };
  // Parses the option at the front of rest_. False when parsing stops; `err` is set on a fault.
  bool parseOne(base::Error& err);
  base::Error failf(std::string msg);
  // Writes `text` to the output.
  void print(std::string_view text) const;

  std::string name_;
  std::shared_ptr<base::Writer> output_;
  std::map<std::string, Flag> formal_;
  std::vector<std::pair<std::string, std::string>> args_;  // name, usage
  std::vector<std::string> rest_;
};

}  // namespace kit::cliopt
