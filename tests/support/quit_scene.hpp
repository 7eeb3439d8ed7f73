#pragma once
// What closing the program with files in flight starts from: a home paired with a server and one
// active workflow whose input folder holds files, as the program finds them at its start.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct QuitScene {
  std::filesystem::path root;  // in/, out/, originals/ and error/ of the workflow
  std::vector<std::filesystem::path> inputs;

  // The content written into input file `i`.
  static std::string content(std::size_t i);
  // The input files that no longer hold what was written, and any file in out/ or error/.
  std::vector<std::string> disturbed() const;
};

// Writes config.json, tokens.json and workflows.json into the current home (on-premises flavour
// at `server_url`) and `files` small files into the workflow's input folder under `root`.
QuitScene paired_workflow(const std::string& server_url, const std::filesystem::path& root,
                          std::size_t files);

}  // namespace testsupport
