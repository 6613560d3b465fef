// The account of a run: what it did on the pull request and what it did not, counted as posting and
// reconciling go on. It gives the run's last info line ("summary: ...") and, when something could not be
// done, the error line that fails the run. Owned by posting for one run and lent to the steps it calls;
// one thread at a time.
#pragma once

#include <string>

#include "base/error.h"

namespace quillmark {

struct Account {
  int posted = 0;             // review threads and table comments made for findings and table issues
  int resolved = 0;           // threads resolved: their finding is gone, or the thread is outdated
  int tablesUpdated = 0;      // table comments rewritten; the outside-the-diff table made or rewritten
  int duplicatesRemoved = 0;  // second comments of one uid taken away
  int outside = 0;            // findings outside the diff
  int skipped = 0;            // issues that cannot be shown: no file, no line, no uid, a bad table, ...

  // The failures: writes that were tried and did not succeed.
  int notPosted = 0;
  int notResolved = 0;
  int notRemoved = 0;

  // What was not tried because writing stopped (a rate limit, a token that may not write, a moved head).
  struct Left {
    int findings = 0;
    int tables = 0;
    int updates = 0;
    int resolves = 0;
    int removals = 0;
    bool any() const { return findings + tables + updates + resolves + removals > 0; }
  } left;

  // "summary: 12 posted, 3 resolved, 1 table updated, 2 duplicates removed, 4 outside the diff, 1 skipped,
  // 0 failed", and, when writing stopped with something left, "; left for the next run: 38 findings, ...".
  std::string summary() const;

  // No error when every write that was tried succeeded; else "the run is incomplete: 1 comment not posted,
  // 2 review threads not resolved, 1 comment not removed" (the parts that are 0 left out).
  kit::base::Error incomplete() const;
};

}  // namespace quillmark
