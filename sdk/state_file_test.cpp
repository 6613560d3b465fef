// Reading and replacing the state file through the real Env: error texts, modes, links, and files never
// left cut short.
#include "sdk/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/json.h"

// The fixture records are this file's own (unnamed namespace): other files of the same test program
// declare records of the same names.
namespace {
namespace fixture {

struct Doc {
  std::string Name;
  double Ratio = 0;
};
inline void Describe(kit::base::Decl<Doc>& d) {
  d.name("Doc");
  d.field("Name", &Doc::Name, "name");
  d.field("Ratio", &Doc::Ratio, "ratio,omitempty");
}

}  // namespace fixture
}  // namespace

namespace kit::sdk {
namespace {

namespace fs = std::filesystem;
using fixture::Doc;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Replaces the content of the file at `path` with `content`, as a save does where no file was read.
base::Error writeStateFile(base::Env& env, const std::string& path, std::string_view content) {
  return env.replaceFile(
      path, [content](const std::function<base::Error(std::string_view)>& put) { return put(content); },
      nullptr);
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/state_file_testXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    oldMask = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  // The names in the directory, to see that no temporary file is left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir;
  mode_t oldMask = 0;
  base::Env& env = base::Env::Default();
};

TEST_F(StateFileTest, ReadErrorsNameThePath) {
  writeFile(dir + "/bad.json", "{\"name\": 1}");
  writeFile(dir + "/junk.json", "not json");
  struct Case {
    std::string path;
    std::string want;  // the error's text, or its beginning when it ends with "*"
  } cases[] = {
      {dir + "/missing.json", "open " + dir + "/missing.json: no such file or directory"},
      {dir, "read " + dir + ": is a directory"},
      {dir + "/bad.json", "json: *"},
      {dir + "/junk.json", "json: *"},
  };
  for (const auto& c : cases) {
    Doc d;
    base::Error err = readStateFile(env, c.path, base::typeOf<Doc>(), &d);
    if (c.want.back() == '*') {
      EXPECT_EQ(err.text().substr(0, c.want.size() - 1), c.want.substr(0, c.want.size() - 1)) << c.path;
    } else {
      EXPECT_EQ(err.text(), c.want) << c.path;
    }
  }
}

TEST_F(StateFileTest, SaveWritesTheWholeRecordAndLoadReadsItBack) {
  std::string path = dir + "/state.json";
  writeFile(path, R"({"name": "old", "other": {"kept": false}})");
  StateFile file = stateFileOf({"prog", "-debug", path});
  Doc d;
  ASSERT_TRUE(Load(env, file, d).ok());
  EXPECT_EQ(d.Name, "old");
  d.Name = "<new>";
  d.Ratio = 1.5;
  ASSERT_TRUE(Save(env, file, d).ok());
  EXPECT_EQ(readFile(path), "{\n  \"name\": \"\\u003cnew\\u003e\",\n  \"ratio\": 1.5\n}\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
}

// The text is written out as it is encoded, so a value with no JSON form may turn up after megabytes of
// it have reached the new file: that file goes, and the state file stays as it was.
TEST_F(StateFileTest, SaveOfARecordWithNoJSONFormLeavesTheFileAlone) {
  const std::string old = "{\"name\": \"old\"}\n";
  struct Case {
    std::string name;
    std::size_t nameSize;  // of the record's name, written before the number that fails
    bool exists;
    bool hardLinked;
  } cases[] = {
      {"small record", 3, true, false},
      {"megabytes written first", 3 << 20, true, false},
      {"missing file", 3 << 20, false, false},
      {"hard-linked file", 3 << 20, true, true},
  };
  std::string path = dir + "/state.json", other = dir + "/other.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    fs::remove(other);
    if (c.exists) writeFile(path, old);
    if (c.hardLinked) fs::create_hard_link(path, other);
    Doc d;
    d.Name = std::string(c.nameSize, 'n');
    d.Ratio = std::nan("");
    EXPECT_EQ(Save(env, StateFile{path, std::nullopt}, d).text(), "json: unsupported value: nan");
    if (c.exists) {
      EXPECT_EQ(readFile(path), old);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    if (c.hardLinked) {
      EXPECT_EQ(readFile(other), old);
    }
    std::vector<std::string> want;
    if (c.hardLinked) want.push_back("other.json");
    if (c.exists) want.push_back("state.json");
    EXPECT_EQ(entries(), want);
  }
}

// A large file is read through a mapping whose pages go as they are read; a syntax error near its end is
// still placed by line and column, as in the same text held in memory.
TEST_F(StateFileTest, LargeFilesReadLikeSmallOnes) {
  std::string list;
  for (int i = 0; i < 600000; ++i) list += "1234567,\n";
  std::string good = "{\"other\": [" + list + "0],\n\"name\": \"big\", \"ratio\": 2.5}";
  std::string bad = "{\"other\": [" + list + "0],\n\"name\": \"big\", \"ratio\": }";
  ASSERT_GT(good.size(), std::size_t{5} << 20);
  std::string path = dir + "/state.json";

  writeFile(path, good);
  Doc d;
  ASSERT_TRUE(readStateFile(env, path, base::typeOf<Doc>(), &d).ok());
  EXPECT_EQ(d.Name, "big");
  EXPECT_EQ(d.Ratio, 2.5);

  writeFile(path, bad);
  Doc fromFile, fromMemory;
  base::Error err = readStateFile(env, path, base::typeOf<Doc>(), &fromFile);
  EXPECT_EQ(err.text(), base::decodeJSON(bad, base::typeOf<Doc>(), &fromMemory).text());
  EXPECT_NE(err.text().find("line 600002, column"), std::string::npos) << err.text();
}

TEST_F(StateFileTest, ReplacingKeepsModeAndLinks) {
  std::string path = dir + "/state.json";
  writeFile(path, "old content that is longer than the new one");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(writeStateFile(env, path, "new\n").ok());
  EXPECT_EQ(readFile(path), "new\n");
  EXPECT_EQ(modeOf(path), 0640u);

  std::string fresh = dir + "/fresh.json";
  ASSERT_TRUE(writeStateFile(env, fresh, "{}\n").ok());
  EXPECT_EQ(readFile(fresh), "{}\n");
  EXPECT_EQ(modeOf(fresh), 0644u);  // 0666 less the umask

  std::string link = dir + "/link.json";
  fs::create_symlink("state.json", link);
  ASSERT_TRUE(writeStateFile(env, link, "through the link\n").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(path), "through the link\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"fresh.json", "link.json", "state.json"}));
}

// What another user who may rename entries does while the new state is written (between the checks at
// the start of the save and its rename): the save goes into the directory the state was read from or
// nowhere, never through a link or into a directory swapped in meanwhile.
TEST_F(StateFileTest, ChangesDuringTheSaveRedirectNothing) {
  const std::string sub = dir + "/sub", moved = dir + "/moved", theirs = dir + "/theirs";
  const std::string path = sub + "/state.json";
  struct Case {
    std::string name;
    std::function<void()> during;  // while the new content is written
    std::string error;             // its start when it ends with "*"
    std::string readNowAt;         // where the file read is now, "" when it was removed: left as it was
  } cases[] = {
      {"the directory swapped for a link to theirs",
       [&] {
         fs::rename(sub, moved);
         fs::create_directory_symlink(theirs, sub);
       },
       "save " + path + ": not the file the state was read from", moved + "/state.json"},
      {"the file swapped for a link to theirs",
       [&] {
         fs::remove(path);
         fs::create_symlink(theirs + "/state.json", path);
       },
       "save " + path + ": not the file the state was read from", ""},
      {"the temporary file swapped for theirs",
       [&] {
         for (const auto& e : fs::directory_iterator(sub)) {
           if (e.path().filename().string().rfind(".state.json.tmp", 0) != 0) continue;
           fs::copy_file(theirs + "/state.json", dir + "/planted");
           fs::rename(dir + "/planted", e.path());
         }
       },
       "save " + path + ": the temporary file *", path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& d : {sub, moved, theirs}) fs::remove_all(d);
    fs::create_directory(sub);
    fs::create_directory(theirs);
    writeFile(path, "old");
    writeFile(theirs + "/state.json", "their file");
    base::FileIdentity read;
    ASSERT_TRUE(env.readFile(
                       path, [](std::string_view, const auto&) { return base::Error(); }, &read)
                    .ok());
    base::Error err = env.replaceFile(
        path,
        [&](const std::function<base::Error(std::string_view)>& put) {
          if (base::Error e = put("new"); !e.ok()) return e;
          c.during();
          return base::Error();
        },
        &read);
    if (c.error.back() == '*') {
      EXPECT_EQ(err.text().substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1));
    } else {
      EXPECT_EQ(err.text(), c.error);
    }
    if (!c.readNowAt.empty()) {
      EXPECT_EQ(readFile(c.readNowAt), "old");
    }
    EXPECT_EQ(readFile(theirs + "/state.json"), "their file");
    for (const auto& d : {sub, moved}) {
      if (!fs::is_directory(d) || fs::is_symlink(d)) continue;
      // Nothing of the save's own is left (what they put at its temporary name is theirs).
      for (const auto& e : fs::directory_iterator(d)) {
        EXPECT_TRUE(e.path().filename().string().find(".tmp") == std::string::npos ||
                    readFile(e.path()) == "their file")
            << "left: " << e.path();
      }
    }
  }
}

TEST_F(StateFileTest, WriteErrorsNameThePath) {
  fs::create_directory(dir + "/sub");
  base::Error err = writeStateFile(env, dir + "/sub", "{}\n");
  EXPECT_EQ(err.text(), "open " + dir + "/sub: is a directory");
  err = writeStateFile(env, dir + "/none/state.json", "{}\n");
  EXPECT_EQ(err.text(), "open " + dir + "/none/state.json: no such file or directory");
}

// Permission bits do not stop the superuser, so these cases need an ordinary user.
TEST_F(StateFileTest, ReadOnlyDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not apply to root";
  std::string path = dir + "/state.json";
  writeFile(path, "old content");
  ::chmod(dir.c_str(), 0555);
  // No file may be made beside it: the file is written in place.
  ASSERT_TRUE(writeStateFile(env, path, "new\n").ok());
  EXPECT_EQ(readFile(path), "new\n");
  // A read-only file is not replaced either.
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(writeStateFile(env, path, "newer\n").text(), "open " + path + ": permission denied");
  EXPECT_EQ(readFile(path), "new\n");
}

TEST_F(StateFileTest, ReadOnlyFileInWritableDirectoryIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not apply to root";
  std::string path = dir + "/state.json";
  writeFile(path, "old content");
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(writeStateFile(env, path, "new\n").text(), "open " + path + ": permission denied");
  EXPECT_EQ(readFile(path), "old content");
}

}  // namespace
}  // namespace kit::sdk
