/*
 * Builds the starting state for tests that quit the program mid-run, then checks what changed.
 * paired_workflow writes a server config, tokens and one folder workflow into the current home and
 * fills the input folder with numbered files. disturbed compares those inputs against content(i)
 * and lists anything found under out/ or error/.
 */
#include "support/quit_scene.hpp"

#include "app/config_file.hpp"
#include "app/token_store.hpp"
#include "app/workflows_file.hpp"
#include "model/app_config.hpp"
#include "support/test_support.hpp"
#include "support/workflow_fixture.hpp"

namespace fs = std::filesystem;

namespace testsupport {

std::string QuitScene::content(std::size_t i) { return "picture " + std::to_string(i) + "\n"; }

std::vector<std::string> QuitScene::disturbed() const {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::error_code ec;
    // The error_code form keeps exists from throwing; a missing or changed input both count.
    if (!fs::exists(inputs[i], ec) || read_file(inputs[i]) != content(i)) {
      found.push_back(inputs[i].string());
    }
  }
  for (const char* folder : {"out", "error"}) {
    std::error_code ec;
    // A missing folder sets ec, so nothing is listed for it.
    for (auto it = fs::recursive_directory_iterator(root / folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

QuitScene paired_workflow(const std::string& server_url, const fs::path& root, std::size_t files) {
  model::AppConfig config;
  config.server_url = server_url;
  config.api_base = "/webadmin/api";
  config.client_id = "c1";
  (void)app::write_config_file(config);
  app::save_tokens(std::string("tok"), std::string("ref"));

  auto wf = folder_config(root);
  std::vector<model::Workflow> list;
  list.emplace_back(wf);
  app::persist_workflows(list);

  QuitScene scene{root, {}};
  for (std::size_t i = 0; i < files; ++i) {
    // photo0.jpg, photo1.jpg and so on hold 'picture 0\n', 'picture 1\n' and so on, matching
    // content(i).
    scene.inputs.push_back(root / "in" / ("photo" + std::to_string(i) + ".jpg"));
    write_file(scene.inputs.back(), QuitScene::content(i));
  }
  return scene;
}

}  // namespace testsupport
