#pragma once
// Choosing a name that nothing in a folder holds yet, also while other runs choose at once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace watcher {

// Offers `take` the first of "name", "stem (2).ext", "stem (3).ext", ... that names nothing in
// `folder`, each shortened to at most `limit` bytes; while `take` answers that the name was taken
// meanwhile (by another run), the next free one. `take` must refuse to replace, so two runs never
// end on one name. Answers the name offered last.
std::string take_free_name(const std::filesystem::path& folder, std::string_view name,
                           std::size_t limit, const std::function<bool(const std::string&)>& take);

}  // namespace watcher
