/*
 * Links the bytes of a name with the lossy text shown for it. Two functions reject a path by
 * throwing when it holds a NUL, one only if lower-case hex digits follow it. The others split a
 * path into components, detect the replacement mark, and resolve a shown component to its byte
 * name. No state is kept and no folder is read here: the caller supplies the names to match
 * against.
 */
#include "fs/shown_names.h"

#include "util/app_error.h"
#include "util/json_read.h"

namespace pel {

namespace {
constexpr std::string_view kReplacementMark = "\xEF\xBF\xBD";
}  // namespace

void refuse_unreachable_path(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return;
  const std::string_view bytes = text.substr(nul + 1);
  // Only a non-empty tail of lower-case hex counts: "a\0ff" is refused, while "a\0" and "a\0FF"
  // return here, though refuse_nul would throw for them.
  if (bytes.empty() || bytes.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return;
  throw AppError::invalid(json_excerpt(text.substr(0, nul)) +
                          ": the name is not valid UTF-8 and another item of its folder is "
                          "shown the same way");
}

void refuse_nul(std::string_view text, std::string_view context) {
  if (text.find('\0') != std::string_view::npos) {
    throw AppError::io_text(std::filesystem::path(json_excerpt(context)),
                            std::make_error_code(std::errc::invalid_argument),
                            "file name contained an unexpected NUL byte");
  }
}

bool has_replacement_mark(std::string_view text) {
  return text.find(kReplacementMark) != std::string_view::npos;
}

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // For "/a/" start runs 0, 1, 3; the spans at 0 and 3 are empty and add nothing, then start = 4
  // ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

std::optional<std::string> match_shown_name(const std::vector<std::string>& names,
                                            std::string_view shown, std::string_view folder) {
  std::optional<std::string> match;
  std::size_t count = 0;
  for (const auto& name : names) {
    if (lossy_utf8(name) != shown) continue;
    // The first match is kept while counting goes on, because different bytes can share one lossy
    // text and the error reports the total.
    if (!match) match = name;
    ++count;
  }
  if (count > 1) {
    std::string where = lossy_utf8(folder);
    if (where.empty() || where.back() != '/') where += '/';
    throw AppError::invalid(where + std::string(shown) + " stands for " + std::to_string(count) +
                            " items whose names are not valid UTF-8");
  }
  return match;
}

}  // namespace pel
