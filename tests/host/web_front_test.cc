// The web front's checks of what a browser sends: the Origin of the
// terminal's upgrade, the rows the page asks for, and the board's name made
// safe for the page.
#include <gtest/gtest.h>

#include "host/web_connection.h"
#include "host/web_pages.h"

namespace host {
namespace {

TEST(WebFront, TheUpgradeMustComeFromTheAllowedOrigin) {
  struct Case {
    const char* origin;
    const char* host;
    const char* allowed;
    bool ok;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", "", true},     // the page's own host
      {"https://bbs.example.org", "bbs.example.org", "", true},  // behind a TLS proxy
      {"HTTP://BBS.example.org", "bbs.example.org", "", true},   // case does not matter
      {"http://elsewhere.example", "127.0.0.1:8080", "", false},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", "", false},    // another port is another origin
      {"http://127.0.0.1:8080.evil", "127.0.0.1:8080", "", false},
      {"", "127.0.0.1:8080", "", false},                         // no Origin: no browser page
      {"null", "127.0.0.1:8080", "", false},
      {"http://127.0.0.1:8080", "", "", false},
      {"https://bbs.example.org", "127.0.0.1:8080", "https://bbs.example.org", true},  // the setting
      {"http://127.0.0.1:8080", "127.0.0.1:8080", "https://bbs.example.org", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OriginAllowed(c.origin, c.host, c.allowed), c.ok) << c.origin << " / " << c.host << " / " << c.allowed;
  }
}

TEST(WebFront, ThePageTellsItsRows) {
  const std::pair<const char*, int> cases[] = {
      {"/ws", 25},         {"/ws?rows=25", 25},  {"/ws?rows=40", 40},       {"/ws?x=1&rows=30", 30},
      {"/ws?rows=1", 2},   {"/ws?rows=500", 99}, {"/ws?rows=", 25},         {"/ws?rows=2x", 25},
      {"/ws?rows=-5", 25}, {"/ws?cols=80", 25},  {"/ws?rows=99999999999", 25},
  };
  for (const auto& [target, rows] : cases) EXPECT_EQ(RowsAsked(target), rows) << target;
}

TEST(WebFront, TheBoardsNameIsPlainTextOnThePage) {
  EXPECT_EQ(HtmlEscaped("Harbour Light <BBS> & \"Friends\" 'n' co"),
            "Harbour Light &lt;BBS&gt; &amp; &quot;Friends&quot; &#39;n&#39; co");
}

}  // namespace
}  // namespace host
