#pragma once
// curl opens its connections without close-on-exec; these transfers open theirs with it, so no
// program we start inherits a connection to a server.

#include <curl/curl.h>

namespace api_client {

void open_sockets_close_on_exec(CURL* easy);

}  // namespace api_client
