#include "sync/merge/line_merge.h"

#include <git2/common.h>
#include <git2/global.h>
#include <git2/merge.h>

namespace pel {

namespace {

// libgit2 keeps process-wide state (its allocator among it) that must be set up before any
// call; it is set up once and kept for the life of the process.
class Libgit2Library {
 public:
  Libgit2Library() { git_libgit2_init(); }
  ~Libgit2Library() { git_libgit2_shutdown(); }
  Libgit2Library(const Libgit2Library&) = delete;
  Libgit2Library& operator=(const Libgit2Library&) = delete;
};

void ensure_libgit2() {
  static Libgit2Library library;
}

// Owns what git_merge_file fills in, the merged (or marked-up) text among it.
class MergeFileResult {
 public:
  MergeFileResult() = default;
  ~MergeFileResult() { git_merge_file_result_free(&result_); }
  MergeFileResult(const MergeFileResult&) = delete;
  MergeFileResult& operator=(const MergeFileResult&) = delete;

  git_merge_file_result* get() { return &result_; }
  const git_merge_file_result& operator*() const { return result_; }

 private:
  git_merge_file_result result_{};
};

git_merge_file_input input_of(std::string_view text) {
  git_merge_file_input input = GIT_MERGE_FILE_INPUT_INIT;
  input.ptr = text.empty() ? "" : text.data();
  input.size = text.size();
  return input;
}

}  // namespace

std::optional<std::string> merge_lines(std::string_view base, std::string_view ours,
                                       std::string_view theirs) {
  ensure_libgit2();
  auto base_input = input_of(base);
  auto our_input = input_of(ours);
  auto their_input = input_of(theirs);
  git_merge_file_options options = GIT_MERGE_FILE_OPTIONS_INIT;
  options.ancestor_label = "original";
  options.our_label = "ours";
  options.their_label = "theirs";
  options.flags = GIT_MERGE_FILE_STYLE_DIFF3;

  MergeFileResult result;
  // A failure of the merge itself (texts it cannot handle) is a conflict too: the user decides.
  if (git_merge_file(result.get(), &base_input, &our_input, &their_input, &options) != 0 ||
      !(*result).automergeable) {
    return std::nullopt;
  }
  if ((*result).len == 0) return std::string();
  return std::string((*result).ptr, (*result).len);
}

}  // namespace pel
