// Writing a batch of entries as the writers of the kit's own output do (the console writer `commonWriter`
// and the runtime's bare-message hook `simpleWriter`): the lines of the entries up to the next long one
// (kLongMessage bytes of message or more) gathered into one buffer and written with one write, each long
// one written on its own. The buffer is the calling thread's own, so a writer that uses this is safe from
// any thread as long as its write is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "log/log.h"

namespace kit::log {

// Writes `batch` and appends to `failed`, in order, each entry that failed:
//   append(const Entry&, std::string& buf) -> base::Error   appends the entry's line to `buf`; an entry whose
//                                                           line fails fails alone (what it appended goes)
//   write(std::string_view lines) -> base::Error           writes the lines of a run with one write; a
//                                                           failed write fails every entry it held
//   writeLong(const Entry&, std::string& buf) -> base::Error  writes a long entry's line on its own (`buf`,
//                                                           empty, may hold what goes around the message)
template <typename Append, typename Write, typename WriteLong>
void writeBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed, Append&& append,
                Write&& write, WriteLong&& writeLong) {
  thread_local std::string buf;
  for (std::size_t from = 0; from < batch.size();) {
    buf.clear();
    if (batch[from]->message.size() >= kLongMessage) {
      if (base::Error err = writeLong(*batch[from], buf); !err.ok()) failed.push_back({from, std::move(err)});
      ++from;
      continue;
    }
    std::size_t to = from;
    const std::size_t firstFailure = failed.size();
    for (; to < batch.size() && batch[to]->message.size() < kLongMessage; ++to) {
      const std::size_t mark = buf.size();
      if (base::Error err = append(*batch[to], buf); !err.ok()) {
        buf.resize(mark);
        failed.push_back({to, std::move(err)});
      }
    }
    if (base::Error err = buf.empty() ? base::Error() : write(std::string_view(buf)); !err.ok()) {
      // Every entry that was in the write failed with it.
      const std::size_t appendFailures = failed.size();
      for (std::size_t i = from, f = firstFailure; i < to; ++i) {
        if (f < appendFailures && failed[f].index == i) {
          ++f;
        } else {
          failed.push_back({i, err});
        }
      }
      std::sort(failed.begin() + static_cast<std::ptrdiff_t>(firstFailure), failed.end(),
                [](const HookFailure& a, const HookFailure& b) { return a.index < b.index; });
    }
    from = to;
  }
  // Keep no huge buffer around for the next batch.
  if (buf.capacity() > kKeptBuffer) std::string().swap(buf);
}

// Fires `hook` for the one entry `e` through its FireBatch, and gives that entry's error.
inline base::Error fireAsBatch(Hook& hook, const Entry& e) {
  const Entry* one = &e;
  std::vector<HookFailure> failed;
  hook.FireBatch({&one, 1}, failed);
  return failed.empty() ? base::Error() : std::move(failed[0].err);
}

}  // namespace kit::log
