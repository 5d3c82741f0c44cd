// What every connection of the web front shares: the board, the front's
// hooks, the files it serves and whom it lets in.
#pragma once

#include <atomic>
#include <string>

#include "host/services.h"
#include "host/web_front.h"
#include "host/web_pages.h"

namespace host {

struct WebContext {
  BoardServices& board;
  const WebFrontHooks& hooks;
  WebPages pages;
  std::string origin;            // the allowed Origin; empty: the request's own host
  std::atomic<int> open{0};      // connections open now
};

}  // namespace host
