#pragma once
// A workflow on the four folders in/, out/, originals/ and error/ under one root.

#include <filesystem>

#include "model/workflow.hpp"

namespace testsupport {

inline model::WorkflowConfig folder_config(const std::filesystem::path& root,
                                           bool recursive = false) {
  model::WorkflowConfig c;
  c.id = "w1";
  c.name = "Portraits";
  c.channel_name = "Portrait";
  c.channel_id = 7;
  c.folder_in = (root / "in").string();
  c.folder_out = (root / "out").string();
  c.folder_originals = (root / "originals").string();
  c.folder_error = (root / "error").string();
  c.active = true;
  c.recursive = recursive;
  return c;
}

}  // namespace testsupport
