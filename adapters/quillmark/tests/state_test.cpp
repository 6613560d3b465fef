// Quillmark's state record: the schema model it prints and the way the state file reads into it and
// is written back from it.
#include "adapters/quillmark/state.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "sdk/model.h"
#include "testsupport/mock_logger.h"

namespace quillmark {
namespace {

// Compared character by character, so a changed key, description or order in the state's model has
// to be changed here too, down to the trailing space in the description of `uid`. As a raw string
// it keeps the backslashes before the quotes in `commenter.outsideDiff`, just as JSON escapes
// them. The literal starts with a line break, which the test skips. `Record` lists only `columns`:
// its `resolved` member is not part of the model.
constexpr const char* kModel = R"(
{
  "name": "Quillmark",
  "type": "ConfigureExecutable",
  "stage": "STAGE_PLACE_HOLDER",
  "config": {
    "command": [
      "quillmark"
    ],
    "require": null,
    "optional": [
      "commenter.reporters",
      "commenter.outsideDiff",
      "github.repository.name",
      "github.user.token",
      "github.api.url",
      "commenter.issues.*",
      "environment.scan.pull",
      "github.repository.pull.number",
      "github.repository.owner.name",
      "github.repository.branch.name",
      "github.repository.pull.head.sha"
    ],
    "produce": null
  },
  "types": {
    "CommentTable": {
      "description": {
        "description": "The description about the table",
        "type": "string"
      },
      "heads": {
        "description": "The heads of the table",
        "type": "[]string"
      },
      "records": {
        "description": "The records of the table",
        "type": "[]Record"
      }
    },
    "CommenterIssue": {
      "comment": {
        "description": "The string comment details",
        "type": "string"
      },
      "commentTable": {
        "description": "The table comment details",
        "type": "CommentTable"
      },
      "commentType": {
        "description": "The comment content type, could be string or table",
        "type": "string"
      },
      "file": {
        "description": "The relative path to the file that necessitates a comment",
        "type": "string"
      },
      "from": {
        "description": "The reporter of the issue",
        "type": "string"
      },
      "lineNumber": {
        "description": "The line of the blob in the pull request diff that the comment applies to",
        "type": "int"
      },
      "uid": {
        "description": "The unique ID of the issue ",
        "type": "string"
      }
    },
    "Record": {
      "columns": {
        "description": "The columns of the table",
        "type": "[]string"
      }
    }
  },
  "model": {
    "commenter.issues": {
      "description": "The issues from other adapters that consumed by Quillmark to create review comments.",
      "type": "[]CommenterIssue"
    },
    "commenter.outsideDiff": {
      "description": "How findings on lines the pull request does not change are shown: in one table comment (empty, the default), or \"log\": a warning for each",
      "type": "string"
    },
    "commenter.reporters": {
      "description": "The reporters (the from of issues) this run speaks for: only the comments of these reporters are reconciled, those of others are left as they are; empty: every comment of Quillmark's",
      "type": "[]string"
    },
    "environment.scan.pull": {
      "description": "A boolean represents if the pipeline is triggered by a MR/PR event",
      "type": "bool"
    },
    "github.api.url": {
      "description": "API URL for Github",
      "type": "string"
    },
    "github.repository.branch.name": {
      "description": "Branch name for the Github repository",
      "type": "string"
    },
    "github.repository.name": {
      "description": "Name of the Github repository",
      "type": "string"
    },
    "github.repository.owner.name": {
      "description": "Owner name for the Github repository",
      "type": "string"
    },
    "github.repository.pull.head.sha": {
      "description": "The head commit of the pull request that the findings were found on: when the pull request has moved on to another commit, the run changes nothing on it",
      "type": "string"
    },
    "github.repository.pull.number": {
      "description": "The GitHub pull request number of the current run",
      "type": "int"
    },
    "github.user.token": {
      "description": "Access token for Github API authentication",
      "type": "string",
      "isSensitive": true
    }
  }
}
)";

TEST(QuillmarkState, PrintsItsModel) {
  kit::testsupport::MockLogger logs;
  // The mock takes the place of the default logger before the model is built, so that whatever is
  // logged on the way is caught and can be checked at the end.
  kit::log::Entry previous = kit::log::replaceDefault(logs.entry());
  kit::sdk::AdapterModel model = kit::sdk::NewAdapterModel({"./quillmark", "-model"});
  // Name and type are set by hand here, and both appear in the expected text; the rest of the
  // model is filled from the `State` type by the call below.
  model.Name = "Quillmark";
  model.Type = "ConfigureExecutable";
  ASSERT_EQ(kit::sdk::parseStructTagsFromState(model, kit::base::typeOf<State>()).text(), "");
  auto text = kit::base::EncodeJSON(model, true);
  ASSERT_TRUE(text.ok()) << text.error().text();
  // The encoded text ends without a line break while the literal ends with one, so one is added;
  // `kModel + 1` steps over the break that follows the opening parenthesis.
  EXPECT_EQ(*text + "\n", std::string(kModel + 1));
  EXPECT_EQ(logs.GetLogs(), std::vector<std::string>{});
  // The default logger is shared by the whole process and `logs` ends with this test, so the
  // previous one is put back for the tests that follow.
  kit::log::replaceDefault(previous);
}

// Each case reads an issue list into a state and writes it out again. `uid`, `from` and
// `commentType` are written even when empty, while `file`, `lineNumber`, `comment` and
// `commentTable` are dropped at their zero values. A table that is present but empty is not the
// same as a null one: it comes back as {}, whereas null drops the key.
TEST(QuillmarkState, IssuesWrittenBack) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;  // the issue list as written back
  } cases[] = {
      {"empty issue keeps uid, from and commentType", R"([{}])",
       R"([{"uid":"","from":"","commentType":""}])"},
      {"zero and empty values left out",
       R"([{"uid":"u","file":"","lineNumber":0,"from":"f","commentType":"string","comment":"",)"
       R"("commentTable":null}])",
       R"([{"uid":"u","from":"f","commentType":"string"}])"},
      {"string issue",
       R"([{"uid":"u","file":"a.go","lineNumber":3,"from":"f","commentType":"string","comment":"c"}])",
       R"([{"uid":"u","file":"a.go","lineNumber":3,"from":"f","commentType":"string","comment":"c"}])"},
      {"table issue, empty table members left out",
       R"([{"uid":"u","commentType":"table","commentTable":{"description":"","heads":[],"records":[]}}])",
       R"([{"uid":"u","from":"","commentType":"table","commentTable":{}}])"},
      {"table rows never carry resolved",
       R"([{"commentTable":{"heads":["h"],"records":[{"columns":["a"],"resolved":true}]}}])",
       R"([{"uid":"","from":"","commentType":"",)"
       R"("commentTable":{"heads":["h"],"records":[{"columns":["a"]}]}}])"},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, so that no issue of an earlier case can show up in a later
    // result.
    State s;
    // Wraps the list in the keys the state reads it from: [{}] becomes
    // {"commenter":{"issues":[{}]}}.
    std::string doc = std::string(R"({"commenter":{"issues":)") + c.in + "}}";
    ASSERT_TRUE(kit::base::DecodeJSON(doc, s).ok()) << c.name;
    // Only the list is encoded, so the expected texts need not repeat the state's other keys.
    auto out = kit::base::EncodeJSON(s.Commenter.Issues, false);
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

// `resolved` lives in memory only, and both directions are checked: a true in the file does not
// reach the row, and a true set in code does not reach the output. The key is not an error either,
// since decoding must still succeed.
TEST(QuillmarkState, ResolvedIsNeverRead) {
  State s;
  ASSERT_TRUE(
      kit::base::DecodeJSON(
          R"({"commenter":{"issues":[{"commentTable":{"records":[{"columns":["a","b"],"resolved":true}]}}]}})",
          s)
          .ok());
  // The index and the dereference rely on the decoding asserted above: without an issue, a table
  // and a row there would be nothing to refer to.
  const Record& row = s.Commenter.Issues[0].CommentTable->Records[0];
  EXPECT_FALSE(row.resolved);
  // The columns next to the ignored key must still arrive whole and in order.
  EXPECT_EQ(row.Columns.items(), (std::vector<std::string>{"a", "b"}));

  Record set;
  set.resolved = true;
  // A column list that was never filled is written as null and its key stays, unlike the empty
  // `heads` and `records` of a table, which are left out.
  EXPECT_EQ(*kit::base::EncodeJSON(set, false), R"({"columns":null})");
}

// Only the repository's name is given, so every other value has to come from the defaults: empty
// strings, 0, false and empty lists. Decoding succeeds although `commenter` and `environment` are
// missing altogether.
TEST(QuillmarkState, MissingKeysReadAsEmpty) {
  State s;
  ASSERT_TRUE(kit::base::DecodeJSON(R"({"github":{"repository":{"name":"r"}}})", s).ok());
  EXPECT_EQ(s.Github.Repository.Name, "r");
  EXPECT_TRUE(s.Commenter.Issues.empty());
  // Written back whole, the state names its keys even when they are empty, unlike the optional
  // keys of an issue, and lists that were never set appear as null and not []. The keys do not
  // follow the alphabet as those in the printed model do: `name` comes first, then `pull`, `owner`
  // and `branch`. The text is compared exactly, so a new key that is written when empty has to be
  // added here at its place.
  EXPECT_EQ(
      *kit::base::EncodeJSON(s, false),
      R"({"github":{"repository":{"name":"r","pull":{"number":0,"head":{"sha":""}},"owner":{"name":""},)"
      R"("branch":{"name":""}},"user":{"token":""},"api":{"url":""}},)"
      R"("commenter":{"issues":null,"reporters":null,"outsideDiff":""},)"
      R"("environment":{"scan":{"pull":false}}})");
}

}  // namespace
}  // namespace quillmark
