#pragma once
// The deep-link plug-in's view of the launch: which command-line arguments are links of the
// schemes the program claims.

#include <string>
#include <vector>

namespace shell {

// The arguments (argv[0] excluded) that are URLs of one of the schemes, in their order.
std::vector<std::string> links_from_args(const std::vector<std::string>& args,
                                         const std::vector<std::string>& schemes);

}  // namespace shell
