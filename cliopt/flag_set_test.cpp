// Parsing rules, error lines and help layout of an option set, on the adapter's six options.
#include "cliopt/flag_set.h"

#include <gtest/gtest.h>

#include "cliopt/append_dash_writer.h"
#include "testsupport/string_writer.h"

namespace kit::cliopt {
namespace {

// Blocks stand in ascending order of name, not in the order the fixture registers them, so -debug
// comes before -model. Only -name shows a default, since a false flag or an empty text prints
// none. The tests compare this text whole, so a usage string changed in the fixture must be
// changed here too.
const char* const kHelp =
    "Usage of ./quillmark:\n"
    "  -debug\n"
    "    \tSet the logging level to DEBUG.\n"
    "  -json-log\n"
    "    \tSet the logs to json structure log.\n"
    "  -model\n"
    "    \tPrint the schemas and types to stdout.\n"
    "  -name string\n"
    "    \tSet adapter name. (default \"Quillmark\")\n"
    "  -new-log\n"
    "    \tA temporary option, set the logs to json structure log.\n"
    "  -stage string\n"
    "    \tSet the stage of current adapter.\n";

struct Options {
  bool model = false, debug = false, newLog = false, jsonLog = false;
  std::string stage, name;

  // Compares all six values, so a case also fails when parsing touches an option it did not name.
  bool operator==(const Options&) const = default;
};

// gtest finds this operator through the type's namespace and uses it to print both sides of a
// failed EXPECT_EQ; flags show as 0 or 1.
std::ostream& operator<<(std::ostream& os, const Options& o) {
  return os << "model=" << o.model << " debug=" << o.debug << " newLog=" << o.newLog
            << " jsonLog=" << o.jsonLog << " stage=" << o.stage << " name=" << o.name;
}

class FlagSetTest : public ::testing::Test {
 protected:
  // Registration writes the defaults straight into `opts`, so a test starts from name "Quillmark",
  // an empty stage and every flag false.
  FlagSetTest() : set("./quillmark"), out(std::make_shared<testsupport::StringWriter>()) {
    set.SetOutput(out);
    set.BoolVar(&opts.model, "model", false, "Print the schemas and types to stdout.");
    set.BoolVar(&opts.debug, "debug", false, "Set the logging level to DEBUG.");
    set.BoolVar(&opts.newLog, "new-log", false, "A temporary option, set the logs to json structure log.");
    set.BoolVar(&opts.jsonLog, "json-log", false, "Set the logs to json structure log.");
    set.StringVar(&opts.stage, "stage", "", "Set the stage of current adapter.");
    set.StringVar(&opts.name, "name", "Quillmark", "Set adapter name.");
  }
  // Declared before `set`, which keeps pointers into it: members are destroyed in reverse order,
  // so the variables outlive the set.
  Options opts;
  FlagSet set;
  // Shared with the set, so a test can read, count and clear what the set has written.
  std::shared_ptr<testsupport::StringWriter> out;
};

// Starts from the registered defaults, of which only the name differs from a fresh Options; a case
// then states just what its arguments change. The parameter is a plain function pointer, so the
// lambdas passed here cannot capture.
Options with(void (*change)(Options&)) {
  Options o;
  o.name = "Quillmark";
  change(o);
  return o;
}

// GCC 12 at -O2 and above warns falsely (-Wrestrict) on the `o.name = ""` below once its own
// std::string code is inlined here (a known GCC 12 bug); every other warning stays on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
TEST_F(FlagSetTest, Parses) {
  // `want` holds the values after parsing and `rest` the arguments left over. A repeated option
  // takes its last value: "-debug" then "-debug=false" ends as false. "--" is consumed, while a
  // lone "-" stays in `rest`.
  struct Case {
    std::vector<std::string> args;
    Options want;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, with([](Options&) {}), {}},
      {{"state.json"}, with([](Options&) {}), {"state.json"}},
      {{"-model", "--debug", "s"}, with([](Options& o) { o.model = o.debug = true; }), {"s"}},
      {{"-debug=true", "-new-log=1", "-json-log=T"},
       with([](Options& o) { o.debug = o.newLog = o.jsonLog = true; }),
       {}},
      {{"-debug", "-debug=false"}, with([](Options&) {}), {}},
      {{"-debug=False", "-debug=TRUE"}, with([](Options& o) { o.debug = true; }), {}},
      {{"-name", "Other", "s"}, with([](Options& o) { o.name = "Other"; }), {"s"}},
      {{"--name=a=b", "-name=c"}, with([](Options& o) { o.name = "c"; }), {}},
      {{"-name="}, with([](Options& o) { o.name = ""; }), {}},
      {{"-stage", "-debug"}, with([](Options& o) { o.stage = "-debug"; }), {}},  // the value is taken as is
      {{"-", "-debug"}, with([](Options&) {}), {"-", "-debug"}},                 // a lone dash stops parsing
      {{"--", "-debug", "s"}, with([](Options&) {}), {"-debug", "s"}},
      {{"s", "-debug"}, with([](Options&) {}), {"s", "-debug"}},  // nothing after the first non-option
  };
  for (const auto& c : cases) {
    // All cases share one set, so this wipes what the last one left, such as model=true after the
    // third. The junk name and debug=true are there to be overwritten: registering both options
    // again must restore "Quillmark" and false, and must replace the earlier entries.
    opts = with([](Options& o) {
      o.name = "junk";
      o.debug = true;
    });
    set.StringVar(&opts.name, "name", "Quillmark", "Set adapter name.");
    set.BoolVar(&opts.debug, "debug", false, "Set the logging level to DEBUG.");
    base::Error err = set.Parse(c.args);
    std::string args = ::testing::PrintToString(c.args);
    EXPECT_TRUE(err.ok()) << args << ": " << err.text();
    EXPECT_EQ(opts, c.want) << args;
    EXPECT_EQ(set.Args(), c.rest) << args;
    // The output is not cleared between cases, so this holds only while no successful parse has
    // printed anything.
    EXPECT_EQ(out->text(), "") << args;
  }
}
#pragma GCC diagnostic pop

TEST_F(FlagSetTest, Errors) {
  // Syntax errors quote the argument as typed ("--=x"), while an unknown option is named with one
  // dash and without its value: "--unknown=1" gives "-unknown". A rejected boolean value is quoted
  // with escapes, so a tab shows as \t.
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the error text and the line printed before the help
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--unknown=1", "s"}, "flag provided but not defined: -unknown"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-debug", "-stage"}, "flag needs an argument: -stage"},
      {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"-model="}, "invalid boolean value \"\" for -model: parse error"},
      {{"-debug=a\tb"}, "invalid boolean value \"a\\tb\" for -debug: parse error"},
  };
  for (const auto& c : cases) {
    // The output is compared whole below, so the help printed for the previous case has to go
    // first.
    out->writes.clear();
    base::Error err = set.Parse(c.args);
    std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(err.text(), c.line) << args;
    EXPECT_EQ(err.code(), base::ErrorCode::kInvalid) << args;
    EXPECT_EQ(out->text(), c.line + "\n" + kHelp) << args;
  }
}

TEST_F(FlagSetTest, Help) {
  // Neither name is registered, yet both work with one dash or two, and the value in "-help=x" is
  // ignored.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"-help=x", "s"}, {"--h"}}) {
    out->writes.clear();
    base::Error err = set.Parse(args);
    EXPECT_EQ(err.code(), base::ErrorCode::kCancelled) << args[0];
    EXPECT_TRUE(err.is(ErrHelp())) << args[0];
    EXPECT_EQ(out->text(), kHelp) << args[0];
  }
  // Each option block is one write, so a decorating stream sees whole blocks.
  ASSERT_EQ(out->writes.size(), 7u);
  // The seven writes are the heading and six options. Index 0 is the heading, then debug,
  // json-log, model and, at 4, name.
  EXPECT_EQ(out->writes[4], "  -name string\n    \tSet adapter name. (default \"Quillmark\")\n");
}

// A flag with a one-letter name keeps its usage on the same line after a tab, as -v shows; -q
// takes a value, so its usage moves to the next line. Further usage lines get the same indent, and
// the default follows the last one. Quotes inside a text default are escaped.
TEST(FlagSetLayout, ShortNamesMultiLineUsageAndDefaults) {
  auto out = std::make_shared<testsupport::StringWriter>();
  FlagSet set("");
  set.SetOutput(out);
  bool v = false, on = false;
  std::string text;
  set.BoolVar(&v, "v", false, "verbose");
  set.BoolVar(&on, "on", true, "first\nsecond");
  set.StringVar(&text, "q", "a\"b", "quoted");
  set.Usage();
  EXPECT_EQ(out->text(),
            "Usage of :\n"
            "  -on\n    \tfirst\n    \tsecond (default true)\n"
            "  -q string\n    \tquoted (default \"a\\\"b\")\n"
            "  -v\tverbose\n");
}

// Registering -debug between the two arguments checks that options still come first and that
// arguments keep their call order instead of being sorted.
TEST(FlagSetLayout, ArgumentsFollowTheOptionsAndMakeTheUsageLine) {
  auto out = std::make_shared<testsupport::StringWriter>();
  FlagSet set("./p");
  set.SetOutput(out);
  bool debug = false;
  set.Arg("statefile", "the state\nsecond line");
  set.BoolVar(&debug, "debug", false, "debug");
  set.Arg("more", "x");
  const std::string defaults =
      "  -debug\n    \tdebug\n"
      "  statefile\n    \tthe state\n    \tsecond line\n"
      "  more\n    \tx\n";
  set.Usage();
  EXPECT_EQ(out->text(), "Usage of ./p:\n" + defaults);
  out->writes.clear();
  // The program name comes from this call, not from the set's own "./p".
  set.UsageLine("p");
  EXPECT_EQ(out->text(), "usage: p [options] statefile more\n" + defaults);
  EXPECT_EQ(out->writes.size(), 4u) << "the line, then one write per block";
}

// Only data that begins with two spaces and a dash is split: the prefix goes out as "  --", then
// the remainder, even when that is empty. A dash further on, as in the error line, is left alone.
TEST(AppendDashWriter, DoublesTheDashOfHelpBlocks) {
  struct Case {
    std::string data;
    std::vector<std::string> writes;
  } cases[] = {
      {"  -name string\n", {"  --", "name string\n"}},
      {"  -", {"  --", ""}},
      {"  x", {"  x"}},
      {"  ", {"  "}},
      {"flag provided but not defined: -x\n", {"flag provided but not defined: -x\n"}},
      {"Usage of ./p:\n", {"Usage of ./p:\n"}},
  };
  for (const auto& c : cases) {
    auto inner = std::make_shared<testsupport::StringWriter>();
    appendDashWriter w(inner);
    auto n = w.Write(c.data);
    ASSERT_TRUE(n.ok()) << c.data;
    // The count is of the caller's bytes, without the added dash: "  -name string\n" reports 15
    // although 16 reach the inner stream.
    EXPECT_EQ(*n, c.data.size()) << c.data;
    EXPECT_EQ(inner->writes, c.writes) << c.data;
  }
}

// A stream that always fails: the decorator still reports the whole length and no error.
class FailingWriter final : public base::Writer {
 public:
  base::Result<std::size_t> Write(std::string_view) override {
    return base::Error::New(base::ErrorCode::kIO, "write failed");
  }
};

TEST(AppendDashWriter, IgnoresErrorsOfTheStream) {
  appendDashWriter w(std::make_shared<FailingWriter>());
  // One input takes the split path with two inner writes, the other passes through in one, so a
  // failure is ignored on both.
  for (std::string_view data : {"  -x\n", "plain\n"}) {
    auto n = w.Write(data);
    ASSERT_TRUE(n.ok()) << data;
    EXPECT_EQ(*n, data.size()) << data;
  }
}

}  // namespace
}  // namespace kit::cliopt
