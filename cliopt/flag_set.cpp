// Option registration, the parsing rules and the help text of an option set.
#include "cliopt/flag_set.h"

#include <unistd.h>

#include <string_view>

#include "base/quote.h"

namespace kit::cliopt {
namespace {

// The accepted spellings of a flag's value; anything else is not a flag value.
bool parseBool(std::string_view v, bool& out) {
  // Spellings are compared exactly, so "tRUE" and "yes" are refused. `out` is written on a match
  // alone, which lets a refused value leave the option as it was.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) {
      out = true;
      return true;
    }
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) {
      out = false;
      return true;
    }
  }
  return false;
}

// The usage text of a help block, each further line indented like the first.
void appendUsage(std::string& b, std::string_view usage) {
  for (char c : usage) {
    b += c;
    if (c == '\n') b += "    \t";
  }
}

}  // namespace

const base::Error& ErrHelp() {
  static const base::Error kHelp = base::Error::New(base::ErrorCode::kCancelled, "flag: help requested");
  return kHelp;
}

FlagSet::FlagSet(std::string name)
    : name_(std::move(name)), output_(std::make_shared<base::FdWriter>(STDERR_FILENO)) {}

void FlagSet::Init(std::string name) { name_ = std::move(name); }

void FlagSet::BoolVar(bool* p, std::string name, bool value, std::string usage) {
  *p = value;
  // The default is stored as text because parsing later overwrites *p, and the help must still
  // show the original. Exactly one of the two pointers is set; parseOne and PrintDefaults tell
  // flags from text options by it.
  formal_[std::move(name)] = Flag{std::move(usage), value ? "true" : "false", p, nullptr};
}

void FlagSet::StringVar(std::string* p, std::string name, std::string value, std::string usage) {
  *p = value;
  formal_[std::move(name)] = Flag{std::move(usage), std::move(value), nullptr, p};
}

void FlagSet::Arg(std::string name, std::string usage) {
  args_.emplace_back(std::move(name), std::move(usage));
}

base::Error FlagSet::Parse(const std::vector<std::string>& args) {
  rest_ = args;
  base::Error err;
  while (parseOne(err)) {
  }
  return err;
}

bool FlagSet::parseOne(base::Error& err) {
  if (rest_.empty()) return false;
  const std::string s = rest_.front();
  // A lone "-" or a plain word stays in rest_, so Args() begins with it.
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the options
      rest_.erase(rest_.begin());
      return false;
    }
  }
  std::string name = s.substr(dashes);
  // For "---x" the name is "-x", and for "--=x" it is "=x"; both stop here, before the argument is
  // taken off rest_.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err = failf("bad flag syntax: " + s);
    return false;
  }
  rest_.erase(rest_.begin());

  bool hasValue = false;
  std::string value;
  // The first "=" splits the argument: "--name=a=b" gives the name "name" and the value "a=b".
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Looked up after the registered options, so an option registered as "h" or "help" takes
    // precedence over the built-in help.
    if (name == "help" || name == "h") {
      Usage();
      err = ErrHelp();
    } else {
      err = failf("flag provided but not defined: -" + name);
    }
    return false;
  }
  Flag& f = it->second;
  if (f.boolVal) {
    // A flag never takes the next argument: in "-debug false" the flag becomes true and "false"
    // ends parsing as the first non-option.
    if (!hasValue) {
      *f.boolVal = true;
    } else if (!parseBool(value, *f.boolVal)) {
      err = failf("invalid boolean value " + base::Quote(value) + " for -" + name + ": parse error");
      return false;
    }
    return true;
  }
  if (!hasValue && !rest_.empty()) {  // the value is the next argument, whatever it looks like
    value = rest_.front();
    rest_.erase(rest_.begin());
    hasValue = true;
  }
  // Reached when a text option is the last argument. "-name=" does not fail here, since it has a
  // value, the empty one.
  if (!hasValue) {
    err = failf("flag needs an argument: -" + name);
    return false;
  }
  *f.textVal = value;
  return true;
}

void FlagSet::print(std::string_view text) const {
  // A help or error line that cannot be written has nowhere else to go; Parse's result says what went
  // wrong all the same.
  (void)output_->Write(text);
}

base::Error FlagSet::failf(std::string msg) {
  print(msg + "\n");
  Usage();
  return base::Error::New(base::ErrorCode::kInvalid, std::move(msg));
}

void FlagSet::Usage() const {
  print("Usage of " + name_ + ":\n");  // the name as given, even an empty one
  PrintDefaults();
}

void FlagSet::UsageLine(std::string_view program) const {
  std::string line = "usage: " + std::string(program) + " [options]";
  for (const auto& a : args_) line += " " + a.first;
  print(line + "\n");
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, f] : formal_) {
    std::string b = "  -" + name;
    if (f.textVal) b += " string";
    // A one-letter flag keeps its usage on the same line.
    b += b.size() <= 4 ? "\t" : "\n    \t";
    appendUsage(b, f.usage);
    if (f.textVal && !f.defValue.empty()) {
      b += " (default " + base::Quote(f.defValue) + ")";
    } else if (f.boolVal && f.defValue != "false") {
      b += " (default " + f.defValue + ")";
    }
    b += '\n';
    print(b);
  }
  for (const auto& [name, usage] : args_) {
    std::string b = "  " + name + "\n    \t";
    appendUsage(b, usage);
    print(b + "\n");
  }
}

}  // namespace kit::cliopt
