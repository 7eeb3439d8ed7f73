#include "watcher/folder_layout.hpp"

#include <deque>
#include <vector>

#include "watcher/folder_relations.hpp"

namespace watcher {
namespace {

// A folder that a workflow writes into.
struct Written {
  const char* role;
  FolderPlace place;
};

// What of a workflow's folders the rule looks at, read from the disk once.
struct Places {
  std::optional<FolderPlace> input;
  bool recursive = false;
  std::vector<Written> written;  // output, error, kept originals
};

Places places_of(const model::WorkflowConfig& config) {
  Places out;
  out.recursive = config.recursive;
  if (!config.folder_in.empty()) out.input = place_of(config.folder_in);
  auto add = [&](const char* role, const std::string& folder) {
    if (!folder.empty()) out.written.push_back({role, place_of(folder)});
  };
  add("output folder", config.folder_out);
  add("error folder", config.folder_error);
  if (config.keep_originals) add("originals folder", config.folder_originals);
  return out;
}

// How a folder that one workflow writes reaches the input of another (or of itself): as that
// folder, inside it when its subfolders are watched, or holding it when the writer mirrors its
// own subfolders there (a file of a subfolder named like the way down lands in that input).
enum class Reach { None, Is, Inside, Holds };

Reach reach(const FolderPlace& folder, bool mirrors, const Places& target) {
  if (!target.input) return Reach::None;
  if (one_folder(folder, *target.input)) return Reach::Is;
  if (target.recursive && lies_inside(folder, *target.input)) return Reach::Inside;
  if (mirrors && lies_inside(*target.input, folder)) return Reach::Holds;
  return Reach::None;
}

// The first written folder of `from` that reaches the input of `to`.
const Written* feeding(const Places& from, const Places& to, Reach& how) {
  for (const auto& w : from.written) {
    how = reach(w.place, from.recursive, to);
    if (how != Reach::None) return &w;
  }
  return nullptr;
}

// Whether the files of `start` reach the input of `first`, through any chain of the others.
bool leads_back(std::size_t start, const std::vector<Places>& others, const Places& first) {
  std::vector<bool> seen(others.size(), false);
  std::deque<std::size_t> queue{start};
  seen[start] = true;
  while (!queue.empty()) {
    const auto at = queue.front();
    queue.pop_front();
    Reach how{};
    if (feeding(others[at], first, how)) return true;
    for (std::size_t next = 0; next < others.size(); ++next) {
      if (!seen[next] && feeding(others[at], others[next], how)) {
        seen[next] = true;
        queue.push_back(next);
      }
    }
  }
  return false;
}

std::optional<std::string> fault_in_itself(const Places& own) {
  for (const auto& w : own.written) {
    // Its own subfolders are not looked at: an output above the input meets it only through a
    // subfolder named like the way down.
    switch (reach(w.place, false, own)) {
      case Reach::Is:
        return "The " + std::string(w.role) + " is the input folder";
      case Reach::Inside:
        return "The " + std::string(w.role) +
               " lies inside the input folder, whose subfolders are watched";
      case Reach::None:
      case Reach::Holds:
        break;
    }
  }
  for (std::size_t i = 1; i < own.written.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (one_folder(own.written[i].place, own.written[j].place)) {
        return "The " + std::string(own.written[i].role) + " is the " + own.written[j].role;
      }
    }
  }
  return std::nullopt;
}

std::string reach_text(Reach how, const std::string& input) {
  if (how == Reach::Is) return " is " + input;
  return (how == Reach::Holds ? " holds " : " lies inside ") + input;
}

}  // namespace

std::optional<std::string> folder_layout_fault(const model::WorkflowConfig& config,
                                               std::span<const model::WorkflowConfig> others) {
  const Places own = places_of(config);
  if (auto fault = fault_in_itself(own)) return fault;
  std::vector<Places> rest;
  rest.reserve(others.size());
  for (const auto& other : others) rest.push_back(places_of(other));
  for (const auto& w : own.written) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const Reach how = reach(w.place, own.recursive, rest[i]);
      if (how == Reach::None || !leads_back(i, rest, own)) continue;
      std::string text = "The " + std::string(w.role) +
                         reach_text(how, "the input folder of workflow \"" + others[i].name + "\"");
      Reach back{};
      if (const auto* returning = feeding(rest[i], own, back)) {
        return text + ", whose " + returning->role + reach_text(back, "this input folder");
      }
      return text + ", whose files lead back to this input folder";
    }
  }
  return std::nullopt;
}

}  // namespace watcher
