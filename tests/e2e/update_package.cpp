// Stands in for a new version of the program in the update test: records the arguments it was
// started with beside its own executable, then ends.

#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path record = fs::read_symlink("/proc/self/exe").parent_path() / "restarted-with";
  const fs::path partial = record.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\0';
  }
  fs::rename(partial, record);  // the test sees the whole record or none
  return 0;
}
