// The one contract of base::Env, held by both implementations: every case below runs against the real
// Env on a temporary directory and against the fake in memory, with the same expectations. Where the two
// can only differ in how a case is set up (a program the fake scripts and the real one runs, a signal the
// fake is handed and the real one is sent), the fixture says how; what is then seen is the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/os.h"
#include "testsupport/fake_env.h"
#include "testsupport/process.h"

namespace kit::testsupport {
namespace {

using base::ErrorCode;

// What a case asks of a started program.
struct Script {
  // What the program writes to its standard output and standard error, exactly: no line break is
  // added.
  std::string out, err;
  int exitCode = 0;
  // When set, the real program writes nothing and the other fields play no part in it.
  bool untilSignalled = false;  // runs until a signal ends it
};

// One Env under test, with what differs in setting a case up.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual base::Env& env() = 0;
  // A directory of the test's own, empty, to work in.
  virtual std::string root() = 0;
  // The program and arguments to start for `script`.
  virtual std::vector<std::string> program(const Script& script) = 0;
  // A cancel signal from outside.
  virtual void sendCancel(int sig) = 0;
};

// Works on the process's real Env, so environment variables and the signal watch that a case
// changes outlast the subject; the case has to put them back itself. The umask is restored here.
class PosixSubject final : public Subject {
 public:
  // A fixed umask makes the expected modes the same for any user: 0666 becomes 0644 and 0775
  // becomes 0755. umask returns the old mask, which the destructor needs.
  PosixSubject() : mask_(::umask(022)) {}
  ~PosixSubject() override { ::umask(mask_); }
  base::Env& env() override { return base::Env::Default(); }
  std::string root() override { return tmp_.path(); }
  std::vector<std::string> program(const Script& s) override {
    // With exec, sleep takes over the shell's process, so the signal sent and the status waited
    // for are those of sleep itself, not of a shell with a child left behind.
    if (s.untilSignalled) return {"/bin/sh", "-c", "exec sleep 100"};
    // After -c and its script, sh takes the next arguments as $0, $1 and $2. The texts travel as
    // arguments and not inside the script, so a quote or a dollar sign in them arrives unchanged,
    // and printf %s adds no line break.
    return {"/bin/sh", "-c",  "printf %s \"$0\"; printf %s \"$1\" >&2; exit $2",
            s.out,     s.err, std::to_string(s.exitCode)};
  }
  // A real signal to the test process itself. Its default action would end the whole test program,
  // so a case must have the Env watching before it calls this.
  void sendCancel(int sig) override { ::kill(::getpid(), sig); }

 private:
  // Declared before tmp_, so the umask is already set when the temporary directory is made.
  mode_t mask_;
  TempDir tmp_;
};

class FakeSubject final : public Subject {
 public:
  base::Env& env() override { return fake_; }
  // The fixed path serves every case, as each subject has a fake of its own.
  std::string root() override {
    fake_.putDir("/contract");
    return "/contract";
  }
  // The command returned carries nothing of the script, which goes into the fake's `program`
  // instead. Call this just before startProcess: the next call replaces the script.
  std::vector<std::string> program(const Script& s) override {
    // killedBy is fixed to SIGTERM for a program that runs until signalled, the same signal that
    // the Processes case sends and then looks for in the wait status.
    fake_.program = {.out = s.out,
                     .err = s.err,
                     .exitCode = s.exitCode,
                     .killedBy = s.untilSignalled ? SIGTERM : 0,
                     .untilSignalled = s.untilSignalled};
    return {"/bin/sh"};
  }
  void sendCancel(int sig) override { fake_.cancel(sig); }

 private:
  FakeEnv fake_;
};

// Each case runs once per parameter, on a fixture and a subject made anew. Cases reach the Env
// through env() and build their paths with p(), so that nothing in them depends on which Env it
// is.
class EnvContract : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The parameter is a const char*; without the std::string, == would compare addresses and not
    // text.
    if (std::string(GetParam()) == "posix") {
      subject = std::make_unique<PosixSubject>();
    } else {
      subject = std::make_unique<FakeSubject>();
    }
    // Asked for once and kept, because for the fake the call also makes the directory.
    root = subject->root();
  }

  // `rel` has no leading slash: with the root "/contract", p("a/b") is "/contract/a/b".
  std::string p(const std::string& rel) const { return root + "/" + rel; }
  // The content of the file at `path`, read through the Env.
  std::string content(const std::string& path) {
    // Copied inside the callback, so the text outlasts the read that the view belongs to. A failed
    // read is recorded as a test failure and gives what was copied, normally nothing.
    std::string got;
    base::Error err = env().readFile(
        path,
        [&](std::string_view text, const std::function<void(std::size_t)>&) {
          got = text;
          return base::Error();
        },
        nullptr);
    EXPECT_TRUE(err.ok()) << path << ": " << err.text();
    return got;
  }
  // Gives the whole st_mode, file type included, so a caller masks it with 07777 to compare
  // permissions: a regular file of mode 0640 gives 0100640. A failed stat gives 0, which is
  // neither a file nor a directory.
  mode_t modeOf(const std::string& path) {
    auto st = env().stat(path);
    EXPECT_TRUE(st.ok()) << path << ": " << st.error().text();
    return st.ok() ? st->st_mode : 0;
  }
  // A content that hands over `t` in a single put and passes on its error. The lambda holds its
  // own copy, since it runs only when replaceFile calls it.
  static base::FileContent text(std::string t) {
    return [t](const std::function<base::Error(std::string_view)>& put) { return put(t); };
  }
  base::Env& env() { return subject->env(); }

  std::unique_ptr<Subject> subject;
  std::string root;
};

TEST_P(EnvContract, Files) {
  const std::string f = p("f");
  // The umask 022 takes nothing from 0640, so the mode is seen below as it was asked for.
  ASSERT_TRUE(env().writeFile(f, "hello", 0640).ok());
  EXPECT_EQ(content(f), "hello");
  auto st = env().stat(f);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(S_ISREG(st->st_mode));
  EXPECT_EQ(st->st_size, 5);
  EXPECT_EQ(st->st_mode & 07777, 0640u);

  // Read with the plain descriptor function, so the fake too must give a descriptor that works
  // outside the Env.
  auto fd = env().open(f);
  ASSERT_TRUE(fd.ok());
  std::string read;
  ASSERT_TRUE(base::os::readAll(fd->get(), read, f).ok());
  EXPECT_EQ(read, "hello");

  // writeFile only makes new files: a name already taken fails, where replaceFile would put new
  // content there.
  base::Error again = env().writeFile(f, "other", 0600);
  EXPECT_EQ(again.text(), "open " + f + ": file exists");
  EXPECT_EQ(again.code(), ErrorCode::kExists);
  EXPECT_EQ(content(f), "hello") << "nothing written over it";

  ASSERT_TRUE(env().remove(f).ok());
  EXPECT_TRUE(env().remove(f).ok()) << "a file already gone counts as removed";
  // The four calls run while the array is filled, after the file was removed above; the loop then
  // checks text and code together. Each text names the call that failed and the path as given.
  struct {
    base::Error err;
    std::string want;
  } missing[] = {
      {env().stat(f).error(), "stat " + f + ": no such file or directory"},
      {env().open(f).error(), "open " + f + ": no such file or directory"},
      {env().readFile(
           f, [](std::string_view, const auto&) { return base::Error(); }, nullptr),
       "open " + f + ": no such file or directory"},
      {env().writeFile(p("none/f"), "x", 0600), "open " + p("none/f") + ": no such file or directory"},
  };
  for (const auto& m : missing) {
    EXPECT_EQ(m.err.text(), m.want);
    EXPECT_EQ(m.err.code(), ErrorCode::kNotFound) << m.want;
  }
}

TEST_P(EnvContract, ReplacingAFile) {
  const std::string f = p("state.json");
  // With no identity given, nothing is checked about which file is at the path; here there is none
  // yet, and one is made.
  ASSERT_TRUE(env().replaceFile(f, text("first"), nullptr).ok());
  EXPECT_EQ(content(f), "first");
  EXPECT_EQ(modeOf(f) & 07777, 0644u) << "a new file: 0666 less the umask";
  EXPECT_TRUE(env().checkWritable(f, nullptr).ok());

  // The callback ignores the text, as only the identity of the file is wanted from this read.
  base::FileIdentity read;
  ASSERT_TRUE(env()
                  .readFile(
                      f, [](std::string_view, const auto&) { return base::Error(); }, &read)
                  .ok());
  ASSERT_TRUE(env().replaceFile(f, text("second"), &read).ok());
  EXPECT_EQ(content(f), "second");
  EXPECT_EQ(env().replaceFile(f, text("again"), &read).text(),
            "save " + f + ": not the file the state was read from")
      << "the identity of one read serves one replacement";
  // The identity was used up by the replacement above, so the file is read again to get one that
  // fits the file now at the path.
  ASSERT_TRUE(env()
                  .readFile(
                      f, [](std::string_view, const auto&) { return base::Error(); }, &read)
                  .ok());
  EXPECT_TRUE(env().checkWritable(f, &read).ok());

  // A content that fails leaves the file as it was.
  base::Error failed = env().replaceFile(
      f, [](const auto&) { return base::Error::New(ErrorCode::kInvalid, "no text"); }, &read);
  // The content's own error comes back as it is, with no path or "save" put before it.
  EXPECT_EQ(failed.text(), "no text");
  EXPECT_EQ(content(f), "second");

  // Another file put at the path is not the one that was read (held open meanwhile, so that the new
  // file cannot be given its number).
  auto held = env().open(f);
  ASSERT_TRUE(held.ok());
  // Removed first, because writeFile refuses a name that is taken.
  ASSERT_TRUE(env().remove(f).ok());
  ASSERT_TRUE(env().writeFile(f, "planted", 0644).ok());
  EXPECT_EQ(env().replaceFile(f, text("third"), &read).text(),
            "save " + f + ": not the file the state was read from");
  EXPECT_EQ(content(f), "planted");
}

TEST_P(EnvContract, Directories) {
  ASSERT_TRUE(env().mkdirAll(p("a/b/c"), 0755).ok());
  EXPECT_TRUE(env().mkdirAll(p("a/b"), 0755).ok()) << "an existing directory is no error";
  EXPECT_TRUE(S_ISDIR(modeOf(p("a/b/c"))));
  EXPECT_EQ(modeOf(p("a/b/c")) & 07777, 0755u);
  ASSERT_TRUE(env().writeFile(p("a/file"), "", 0644).ok());
  // The error names the part of the path that is in the way, "a/file", and not the whole path
  // asked for.
  EXPECT_EQ(env().mkdirAll(p("a/file/d"), 0755).text(), "mkdir " + p("a/file") + ": not a directory");

  // The walk: each directory before its entries, in byte order, links not followed.
  ASSERT_TRUE(env().writeFile(p("a/B"), "", 0644).ok());
  auto dir = env().openDir(p("a"));
  ASSERT_TRUE(dir.ok());
  // The target is relative to the link's own directory, so it names a/b. A walk that followed
  // links would show c a second time, under a/link.
  ASSERT_TRUE(env().makeLinkAt(dir->get(), "link", "b", p("a/link")).ok());
  std::vector<std::string> seen;
  ASSERT_TRUE(
      env()
          .filepathWalk(p("a"),
                        [&](const std::string& path, const struct ::stat* info, const base::Error& err) {
                          EXPECT_TRUE(err.ok()) << path;
                          // Marks each entry with its kind: a slash for a directory, @ for a link,
                          // nothing for others, and ? when there is no stat result.
                          std::string kind = !info                    ? "?"
                                             : S_ISDIR(info->st_mode) ? "/"
                                             : S_ISLNK(info->st_mode) ? "@"
                                                                      : "";
                          // Cuts off the root and the slash after it, so both Envs give the same
                          // list: "/contract/a/b" is seen as "a/b/".
                          seen.push_back(path.substr(root.size() + 1) + kind);
                          return base::Error();
                        })
          .ok());
  // "B" comes before "b" because its byte is smaller (0x42 against 0x62); an order that ignores
  // case or follows a locale could differ.
  EXPECT_EQ(seen, (std::vector<std::string>{"a/", "a/B", "a/b/", "a/b/c/", "a/file", "a/link@"}));

  // A walk of nothing is one visit with the error; a visit's error ends the walk.
  std::vector<std::string> errors;
  // The visit returns the error it was given, and that is why the walk itself ends with it.
  base::Error walked = env().filepathWalk(
      p("none"), [&](const std::string&, const struct ::stat* info, const base::Error& err) {
        EXPECT_EQ(info, nullptr);
        errors.push_back(err.text());
        return err;
      });
  EXPECT_EQ(errors, std::vector<std::string>{"lstat " + p("none") + ": no such file or directory"});
  EXPECT_EQ(walked.code(), ErrorCode::kNotFound);
  int visits = 0;
  base::Error stop = base::Error::New(ErrorCode::kCancelled, "stop");
  EXPECT_TRUE(env()
                  .filepathWalk(p("a"),
                                [&](const std::string&, const struct ::stat*, const base::Error&) {
                                  ++visits;
                                  return stop;
                                })
                  .is(stop));
  // The walk ends at "a" itself, its first visit, and the five entries below are not visited.
  EXPECT_EQ(visits, 1);

  // An empty directory is removed like a file; one with entries is not.
  EXPECT_TRUE(env().remove(p("a/b/c")).ok());
  EXPECT_EQ(env().stat(p("a/b/c")).error().code(), ErrorCode::kNotFound);
  // Only c was removed, so "a" still holds B, b, file and link.
  EXPECT_EQ(env().remove(p("a")).text(), "remove " + p("a") + ": directory not empty");
}

TEST_P(EnvContract, Links) {
  ASSERT_TRUE(env().writeFile(p("target"), "through", 0600).ok());
  auto dir = env().openDir(root);
  ASSERT_TRUE(dir.ok());
  // The descriptor and the name say where the link is made, the third argument is the target text
  // to store, and the last is the path that an error names.
  ASSERT_TRUE(env().makeLinkAt(dir->get(), "link", "target", p("link")).ok());
  // The target need not exist: a link is made without looking at it.
  ASSERT_TRUE(env().makeLinkAt(dir->get(), "dangling", p("nowhere"), p("dangling")).ok());

  auto target = env().readLink(p("link"));
  ASSERT_TRUE(target.ok());
  // The stored text comes back as written, not resolved to a full path.
  EXPECT_EQ(*target, "target");
  EXPECT_EQ(*env().readLink(p("dangling")), p("nowhere"));
  EXPECT_TRUE(S_ISREG(modeOf(p("link")))) << "stat follows the link";
  EXPECT_EQ(content(p("link")), "through");

  struct {
    base::Error err;
    std::string want;
    // What a caller can branch on without reading the text: a missing file gives kNotFound, a
    // taken name kExists, and a reason with no code of its own here, such as an invalid argument,
    // kIO.
    ErrorCode code;
  } cases[] = {
      {env().readLink(p("target")).error(), "readlink " + p("target") + ": invalid argument", ErrorCode::kIO},
      {env().readLink(p("none")).error(), "readlink " + p("none") + ": no such file or directory",
       ErrorCode::kNotFound},
      {env().stat(p("dangling")).error(), "stat " + p("dangling") + ": no such file or directory",
       ErrorCode::kNotFound},
      {env().makeLinkAt(dir->get(), "link", "x", p("link")), "symlink " + p("link") + ": file exists",
       ErrorCode::kExists},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.text(), c.want);
    EXPECT_EQ(c.err.code(), c.code) << c.want;
  }
}

// What the copy helpers make: each entry by name in a directory held open, never over anything that has
// the name (a dangling link included), with the modes asked for less the umask, and setMode exact.
TEST_P(EnvContract, EntriesMadeInADirectoryHeldOpen) {
  auto top = env().openDir(root);
  ASSERT_TRUE(top.ok());
  // The result holds the new directory's open descriptor and the mode it really got: 0775 less the
  // umask 022 is 0755.
  auto made = env().makeDirAt(top->get(), "d", 0775, p("d"));
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(made->mode, 0755u);
  EXPECT_EQ(modeOf(p("d")) & 07777, 0755u);

  ASSERT_TRUE(env().writeFile(p("src"), "copied bytes", 0644).ok());
  auto src = env().open(p("src"));
  ASSERT_TRUE(src.ok());
  auto file = env().createFileAt(made->fd.get(), "f", 0666, p("d/f"));
  ASSERT_TRUE(file.ok()) << file.error().text();
  // The destination comes first, then the source. The result is the number of bytes copied, and
  // "copied bytes" has 12.
  auto copied = env().osCopyFile(file->get(), src->get());
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, 12);
  EXPECT_EQ(content(p("d/f")), "copied bytes");
  EXPECT_EQ(modeOf(p("d/f")) & 07777, 0644u);
  ASSERT_TRUE(env().setMode(file->get(), 0600, p("d/f")).ok());
  EXPECT_EQ(modeOf(p("d/f")) & 07777, 0600u);
  ASSERT_TRUE(env().setMode(made->fd.get(), 0500, p("d")).ok());
  EXPECT_EQ(modeOf(p("d")) & 07777, 0500u);
  // Gives the owner write permission back: without it an ordinary user could not make d/g below.
  ASSERT_TRUE(env().setMode(made->fd.get(), 0755, p("d")).ok());

  // The hard case for making a file only if the name is free: a create that followed the link
  // would find no file at its target and make one there. The last check of this case looks for
  // that.
  ASSERT_TRUE(env().makeLinkAt(top->get(), "dangling", p("nowhere"), p("dangling")).ok());
  auto byPath = env().createFileAt(AT_FDCWD, p("d/g"), 0600, p("d/g"));
  ASSERT_TRUE(byPath.ok()) << "AT_FDCWD takes the name as a path";
  EXPECT_TRUE(S_ISREG(modeOf(p("d/g"))));

  struct {
    base::Error err;
    std::string want;
    ErrorCode code;
  } cases[] = {
      {env().makeDirAt(top->get(), "d", 0755, p("d")).error(), "mkdir " + p("d") + ": file exists",
       ErrorCode::kExists},
      {env().createFileAt(made->fd.get(), "f", 0600, p("d/f")).error(), "open " + p("d/f") + ": file exists",
       ErrorCode::kExists},
      {env().createFileAt(top->get(), "dangling", 0600, p("dangling")).error(),
       "open " + p("dangling") + ": file exists", ErrorCode::kExists},
      {env().makeDirAt(top->get(), "dangling", 0755, p("dangling")).error(),
       "mkdir " + p("dangling") + ": file exists", ErrorCode::kExists},
      {env().createFileAt(AT_FDCWD, p("none/f"), 0600, p("none/f")).error(),
       "open " + p("none/f") + ": no such file or directory", ErrorCode::kNotFound},
      {env().openDir(p("none")).error(), "open " + p("none") + ": no such file or directory",
       ErrorCode::kNotFound},
      {env().openDir(p("src")).error(), "open " + p("src") + ": not a directory", ErrorCode::kIO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.text(), c.want);
    EXPECT_EQ(c.err.code(), c.code) << c.want;
  }
  EXPECT_EQ(env().stat(p("nowhere")).error().code(), ErrorCode::kNotFound) << "nothing made through a link";
}

TEST_P(EnvContract, TemporaryDirectoriesAndTMPDIR) {
  // On the real Env the variable belongs to the whole process, so it is put back at the end. An
  // unset variable also reads as empty and is then left unset.
  const std::string saved = env().getEnv("TMPDIR");
  ASSERT_TRUE(env().mkdirAll(p("tmp"), 0755).ok());
  ASSERT_TRUE(env().setEnv("TMPDIR", p("tmp")).ok());
  // An empty directory argument means $TMPDIR; a directory that is given is used whatever $TMPDIR
  // says, as the third call shows.
  auto a = env().mkdirTemp("", "pre");
  auto b = env().mkdirTemp("", "pre");
  auto c = env().mkdirTemp(root, "other_");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_NE(*a, *b);
  for (const std::string& made : {*a, *b}) {
    // rfind with position 0 tries only the start of the string, so a result of 0 means "begins
    // with".
    EXPECT_EQ(made.rfind(p("tmp/pre"), 0), 0u) << made << ": under $TMPDIR, named by the prefix";
    // Compares the whole mode, so the type and the permissions are checked at once.
    EXPECT_EQ(modeOf(made), S_IFDIR | 0700u) << made;
  }
  EXPECT_EQ(c->rfind(p("other_"), 0), 0u) << *c;

  ASSERT_TRUE(env().setEnv("TMPDIR", p("gone")).ok());
  base::Error err = env().mkdirTemp("", "pre").error();
  // The text shows the name as a pattern, with * for the part that would have been made up.
  EXPECT_EQ(err.text(), "mkdirtemp " + p("gone") + "/pre*: no such file or directory");
  EXPECT_EQ(err.code(), ErrorCode::kNotFound);

  ASSERT_TRUE(env().unsetEnv("TMPDIR").ok());
  auto inTmp = env().mkdirTemp("", "kit_contract_");
  ASSERT_TRUE(inTmp.ok());
  EXPECT_EQ(inTmp->rfind("/tmp/kit_contract_", 0), 0u) << *inTmp << ": /tmp without $TMPDIR";
  // On the real Env this directory lies in /tmp, outside the test's root, so the case removes it
  // itself.
  EXPECT_TRUE(env().remove(*inTmp).ok());
  if (!saved.empty()) {
    ASSERT_TRUE(env().setEnv("TMPDIR", saved).ok());
  }
}

TEST_P(EnvContract, Environment) {
  const std::string key = "KIT_ENV_CONTRACT";
  EXPECT_EQ(env().getEnv(key), "");
  // The value has an equals sign of its own, so an Env that keeps "key=value" text must split it
  // at the first one only.
  ASSERT_TRUE(env().setEnv(key, "one=two").ok());
  EXPECT_EQ(env().getEnv(key), "one=two");
  // Setting an empty value succeeds, though getEnv cannot tell it from a variable that is not set.
  ASSERT_TRUE(env().setEnv(key, "").ok());
  EXPECT_EQ(env().getEnv(key), "");
  ASSERT_TRUE(env().unsetEnv(key).ok());
  EXPECT_TRUE(env().unsetEnv(key).ok()) << "unset twice";
  EXPECT_EQ(env().getEnv(key), "");
}

// Reads everything from `fd` until its end.
std::string drain(int fd) {
  std::string all;
  // Returns only once the writing end of the pipe is closed everywhere, normally when the program
  // has ended.
  EXPECT_TRUE(base::os::readAll(fd, all, "pipe").ok());
  return all;
}

TEST_P(EnvContract, Processes) {
  auto cmd = subject->program({.out = "to out", .err = "to err", .exitCode = 3, .untilSignalled = false});
  // The first element is the program and the rest its arguments; for the fake that rest is empty.
  auto started = env().startProcess(cmd[0], {cmd.begin() + 1, cmd.end()}, {});
  ASSERT_TRUE(started.ok()) << started.error().text();
  base::Process& proc = **started;
  // Reading one pipe to its end before the other works because the texts are short. A program that
  // filled the error pipe meanwhile would wait for a reader, and its output would never end.
  EXPECT_EQ(drain(proc.outFd()), "to out");
  EXPECT_EQ(drain(proc.errFd()), "to err");
  // With true, wait blocks until the program has ended. The value is a raw wait status, to be
  // taken apart with the W macros.
  auto status = proc.wait(true);
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_TRUE(WIFEXITED(**status));
  EXPECT_EQ(WEXITSTATUS(**status), 3);

  cmd = subject->program({.out = "", .err = "", .exitCode = 0, .untilSignalled = true});
  // `proc` must not be used from here on, as the assignment gives up the process it refers to.
  started = env().startProcess(cmd[0], {cmd.begin() + 1, cmd.end()}, {});
  ASSERT_TRUE(started.ok()) << started.error().text();
  base::Process& running = **started;
  auto before = running.wait(false);
  // Two separate answers: ok() says that the wait itself worked, has_value() whether the program
  // has ended.
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->has_value()) << "still running";
  running.signal(SIGTERM);
  status = running.wait(true);
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_TRUE(WIFSIGNALED(**status));
  EXPECT_EQ(WTERMSIG(**status), SIGTERM);
}

TEST_P(EnvContract, CancelSignals) {
  ASSERT_FALSE(env().watchingCancelSignals());
  EXPECT_EQ(env().cancelSignalFd(), -1);
  EXPECT_EQ(env().cancelledBy(), 0);
  // Has to come before the signals are sent, which would otherwise end the real test process.
  ASSERT_TRUE(env().watchCancelSignals().ok());
  EXPECT_TRUE(env().watchCancelSignals().ok()) << "watching already";
  EXPECT_TRUE(env().watchingCancelSignals());
  EXPECT_GE(env().cancelSignalFd(), 0);
  EXPECT_EQ(env().takeCancelSignal(), 0) << "none pending";

  // Sent in the order 15, 2 but taken as 2 first, so the result cannot be mistaken for the order
  // of sending.
  subject->sendCancel(SIGTERM);
  subject->sendCancel(SIGINT);
  EXPECT_EQ(env().takeCancelSignal(), SIGINT) << "the lower number first, as the kernel hands them";
  EXPECT_EQ(env().cancelledBy(), SIGINT) << "the first one taken, the others taken too";
  // The one take above emptied everything pending, so SIGTERM is not handed out later and
  // cancelledBy stays at SIGINT.
  EXPECT_EQ(env().takeCancelSignal(), 0);

  // Both signals have been taken by now, so none is pending when the watch ends. Stopping also
  // resets the Env, which on the real side the whole process shares, for the cases after this one.
  env().stopWatchingCancelSignals();
  EXPECT_FALSE(env().watchingCancelSignals());
  EXPECT_EQ(env().cancelSignalFd(), -1);
  EXPECT_EQ(env().cancelledBy(), 0) << "forgotten";
}

TEST_P(EnvContract, Clock) {
  auto first = env().now();
  auto second = env().now();
  // Equal readings pass, so a clock that stands still between two calls is allowed; one that goes
  // back is not.
  EXPECT_LE(first, second);
}

// SetUp picks the subject by these names: "posix" gives the real Env and any other name the fake.
INSTANTIATE_TEST_SUITE_P(Envs, EnvContract, ::testing::Values("posix", "fake"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Ends each test's name with the Env, as in
                           // Envs/EnvContract.Files/fake, where the default would be a bare index.
                           // Such a name may hold only letters, digits and underscores.
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace kit::testsupport
