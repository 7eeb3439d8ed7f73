#pragma once
// Who may call the program from a page: only the embedded page, in the window "main".

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Nothing when a call from the window labelled `window_label`, showing the embedded page when
// `embedded_page` is true, may go on; otherwise the text the call is answered with. A refusal is
// logged at Warn.
std::optional<std::string> refused_caller(std::string_view window_label, bool embedded_page);

}  // namespace shell
