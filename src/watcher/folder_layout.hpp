#pragma once
// Whether a workflow's folders hand it its own files again: its results, kept copies or failed
// files landing in an input folder whose files lead back to it, or two of its folders being one.
// Such a layout uploads the same file without end, or replaces one file by another.

#include <optional>
#include <span>
#include <string>

#include "model/workflow.hpp"

namespace watcher {

// Nothing for a layout that feeds nothing back, else the first fault found, naming the folders
// by their role and workflow. `others` are the other workflows, whether they run or not. Empty
// folder texts take no part; the originals folder counts only when originals are kept.
std::optional<std::string> folder_layout_fault(const model::WorkflowConfig& config,
                                               std::span<const model::WorkflowConfig> others);

}  // namespace watcher
