// The news panel against a real HTTPS server on loopback: the page, its two rewrites, clicked
// links, and every way the fetch can fail.
#include <gtest/gtest.h>

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <chrono>

#include "core/settings.h"
#include "gui/news_view.h"
#include "gui/utf8_text.h"
#include "local_file_trap.h"
#include "support/tls_test_server.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

using namespace std::chrono_literals;

// One link of each kind, in an order the tests rely on: only the double-quoted /news link and the
// single-quoted /assets address match the two rewrites. The /about, single-quoted and file links
// must come through as written.
const std::string kPage =
    "<html><body><p>The Lantern Fair returns!</p>"
    "<p><a href=\"/news/lantern-fair\">Fair</a> <a href=\"/about\">About</a> "
    "<a href='/news/quoted'>Quoted</a> <a href=\"file:///etc/passwd\">Local</a></p>"
    "<div style=\"background: url('/assets/sky.png')\">Sky</div></body></html>";

struct AnchorText {
  QString href;
  int position;  // a character inside the anchor's text
};

// Walks the blocks and, in each, the fragments, which are runs of text with one format, so a link
// in a single format gives one entry. The result is a copy in page order, so a caller may go on
// clicking while it loops over it.
std::vector<AnchorText> anchorsOf(const QTextDocument& document) {
  std::vector<AnchorText> found;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().isAnchor()) {
        // One past the start puts the cursor between the first and second characters: for "Fair"
        // at 10 it is 11, between F and a. At 10 the point would lie on the link's left edge,
        // where a click could miss it.
        found.push_back({fragment.charFormat().anchorHref(), fragment.position() + 1});
      }
    }
  }
  return found;
}

QStringList hrefsOf(const QTextDocument& document) {
  QStringList hrefs;
  for (const auto& anchor : anchorsOf(document)) hrefs << anchor.href;
  return hrefs;
}

// Clicks the first link whose address equals href exactly, so a rewritten link has to be named
// with its site base. An address that is not on the page fails the test, so that a click that
// never happened cannot pass for one that was ignored.
void clickAnchor(NewsView& view, const QString& href) {
  for (const auto& anchor : anchorsOf(*view.document())) {
    if (anchor.href != href) continue;
    QTextCursor cursor(view.document());
    cursor.setPosition(anchor.position);
    const QPoint inside = view.cursorRect(cursor).center();
    // cursorRect() answers in the viewport's coordinates, so the click goes to the viewport and
    // not to the view around it.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, inside);
    return;
  }
  ADD_FAILURE() << "no link to " << href.toStdString();
}

// A news site on loopback, trusted through SSL_CERT_FILE, whose address is the SiteBase.
class NewsSite {
 public:
  // Without a handler the server is built by its default constructor, and the tests give it canned
  // responses by path. The settings are installed in the body because base() needs the port of a
  // server that already exists.
  explicit NewsSite(TlsTestServer::Handler handler = nullptr)
      : server_(handler ? std::make_unique<TlsTestServer>(std::move(handler))
                        : std::make_unique<TlsTestServer>()),
        trust_(server_->trustCa()) {
    installWindowSettings(testResources(), base());
  }
  // Installs the settings without this site's address, so that a later test does not fetch from a
  // server that is gone.
  ~NewsSite() { installWindowSettings(testResources()); }

  std::string base() const { return "https://" + server_->hostPort(); }
  // The same path that the window asks for by itself, so a view used alone can share the window's
  // canned response.
  QUrl newsUrl() const { return QUrl(QString::fromStdString(base() + "/news/launcher")); }
  TlsTestServer& server() { return *server_; }

 private:
  // Must stay above trust_, which is initialised from the server.
  std::unique_ptr<TlsTestServer> server_;
  ScopedEnv trust_;
};

// The match is on exact text, case and quote mark included, and is a bare prefix: /newsletter is
// rewritten because it begins with /news. The case with two matches shows that every occurrence is
// replaced, not just the first.
TEST(NewsRewrites, OnlyTheTwoExactPatternsGetTheSiteBase) {
  const std::string base = "https://news.example";
  const struct {
    std::string page;
    std::string rewritten;
  } cases[] = {
      {"<a href=\"/news/1\">", "<a href=\"https://news.example/news/1\">"},
      {"<a href=\"/newsletter\">", "<a href=\"https://news.example/newsletter\">"},
      {"x{background:url('/assets/a.png')}",
       "x{background:url('https://news.example/assets/a.png')}"},
      {"<a href=\"/about\">", "<a href=\"/about\">"},
      {"<a href='/news/1'>", "<a href='/news/1'>"},
      {"url(\"/assets/a.png\")", "url(\"/assets/a.png\")"},
      {"url(/assets/a.png)", "url(/assets/a.png)"},
      {"<a HREF=\"/news/1\">", "<a HREF=\"/news/1\">"},
      {"href=\"/news href=\"/news",
       "href=\"https://news.example/news href=\"https://news.example/news"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewsView::rewriteSiteReferences(c.page, base), c.rewritten) << c.page;
  }
}

// Some of the rejected bytes would decode to a number if the rules were ignored: C0 AF gives 2F, a
// plain slash in two bytes, ED A0 80 gives U+D800, and F4 90 80 80 gives U+110000, one past the
// last code point. A leading byte order mark is accepted.
TEST(Utf8Check, AcceptsUtf8AndRejectsEverythingElse) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x99", true},
      {"\xef\xbb\xbf<p>", true},
      {"caf\xe9", false},               // Latin-1
      {"\xc0\xaf", false},              // overlong
      {"\xe0\x80\xaf", false},          // overlong, three bytes
      {"\xed\xa0\x80", false},          // surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xe2\x82", false},              // cut off
      {"\x80", false},                  // lone continuation
      {"\xf8\x88\x80\x80\x80", false},  // five-byte form
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(NewsView, ShowsThePageWithRewrittenLinksAndSendsNoHeadersOfItsOwn) {
  NewsSite site;
  site.server().setCannedResponse("/news/launcher", {200, {{"Content-Type", "text/html"}}, kPage});
  // The site and its response must be ready before this line: the window fetches the page while it
  // is built, and the checks below follow with no wait.
  LauncherWindow window;
  NewsView& view = *window.panel().news;

  EXPECT_TRUE(view.toPlainText().contains("The Lantern Fair returns!"));
  EXPECT_EQ(hrefsOf(*view.document()),
            (QStringList{QString::fromStdString(site.base() + "/news/lantern-fair"), "/about",
                         "/news/quoted", "file:///etc/passwd"}));
  const auto requests = site.server().requests();
  // Exactly one request also shows that the rewritten background image, which now points at this
  // server, was not fetched. It guards the indexing below as well.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/news/launcher");
  EXPECT_FALSE(requests[0].header("User-Agent").has_value());
}

TEST(NewsView, FollowsRedirects) {
  NewsSite site;
  // The Location has no host, so the fetch must also resolve it against the address it came from.
  site.server().setCannedResponse("/news/launcher",
                                  {302, {{"Location", "/news/launcher-2026"}}, ""});
  site.server().setCannedResponse("/news/launcher-2026", {200, {}, kPage});
  LauncherWindow window;
  EXPECT_TRUE(window.panel().news->toPlainText().contains("The Lantern Fair returns!"));
}

TEST(NewsView, ClickedWebLinksGoToTheBrowserAndTheViewStays) {
  NewsSite site;
  site.server().setCannedResponse("/news/launcher", {200, {}, kPage});
  BrowserSpy browser;
  LauncherWindow window;
  NewsView& view = *window.panel().news;
  // Taken before the clicks, to compare with the page after them.
  const QString shown = view.toHtml();

  clickAnchor(view, QString::fromStdString(site.base() + "/news/lantern-fair"));
  clickAnchor(view, "/about");
  clickAnchor(view, "file:///etc/passwd");

  ASSERT_EQ(browser.opened.size(), 1u) << "only the absolute web address is opened";
  EXPECT_EQ(browser.opened[0], QUrl(QString::fromStdString(site.base() + "/news/lantern-fair")));
  EXPECT_EQ(view.toHtml(), shown) << "the view never navigates";
  // A QTextBrowser that had followed a link would have a source; this one stays empty, as the page
  // is not loaded through it.
  EXPECT_TRUE(view.source().isEmpty());
}

struct FetchFailure {
  const char* name;
  TlsTestServer::Handler handler;  // null: nothing listens at all
  bool trusted = true;
};

// GoogleTest finds this by the type's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const FetchFailure& c, std::ostream* out) {
  *out << c.name;
}

// Reads the request first and sends nothing if that fails. The body goes out as given, so a case
// can send bytes that are not UTF-8.
void answer(TlsTestConnection& connection, int status, const std::string& body) {
  if (connection.readRequest()) connection.sendResponse(status, {}, body);
}

class NewsFailures : public ::testing::TestWithParam<FetchFailure> {};

TEST_P(NewsFailures, LeaveTheViewEmptyAndTheWindowStarts) {
  const FetchFailure& c = GetParam();
  std::optional<NewsSite> site;
  // Declared after site so that it is destroyed first: the later change to SSL_CERT_FILE ends
  // before the earlier one.
  std::optional<ScopedEnv> distrust;
  if (c.handler) {
    site.emplace(c.handler);
    // Takes away the certificate setting that the site has just made. The server still answers 200
    // with a page, so only the failed certificate check keeps the view empty.
    if (!c.trusted) distrust.emplace("SSL_CERT_FILE", nullptr);
  } else {
    installWindowSettings(testResources(), kDeadSiteBase);
  }

  LauncherWindow window;

  EXPECT_TRUE(window.frame->isVisible());
  EXPECT_TRUE(window.panel().news->toPlainText().isEmpty());
  EXPECT_FALSE(window.closed());
  EXPECT_TRUE(window.input.empty()) << "nothing is reported";
}

// The last argument names each test after its case, so the names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryWay, NewsFailures,
    ::testing::Values(
        FetchFailure{"NotFound", [](TlsTestConnection& c) { answer(c, 404, "<p>missing</p>"); }},
        FetchFailure{"Unavailable",
                     [](TlsTestConnection& c) { answer(c, 503, "<p>maintenance</p>"); }},
        FetchFailure{"NoServer", nullptr},
        FetchFailure{"UntrustedCertificate",
                     [](TlsTestConnection& c) { answer(c, 200, "<p>spoofed</p>"); }, false},
        FetchFailure{"NotUtf8", [](TlsTestConnection& c) { answer(c, 200, "<p>caf\xe9</p>"); }},
        FetchFailure{"ClosedAfterRequest",
                     [](TlsTestConnection& c) {
                       if (c.readRequest()) c.abort();
                     }},
        FetchFailure{"CutShort",
                     [](TlsTestConnection& c) {
                       if (!c.readRequest()) return;
                       // Promises 1000 bytes and sends 10 before closing. The status is 200, so
                       // the missing 990 bytes are the only sign that the page is incomplete.
                       c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<p>partial");
                       c.close();
                     }},
        // Bounded by the fetch's time limit.
        FetchFailure{"Stalled",
                     [](TlsTestConnection& c) {
                       if (c.readRequest()) c.stall(60s);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NewsView, AFailedFetchKeepsWhatWasShown) {
  NewsSite site;
  site.server().setCannedResponse("/news/launcher", {200, {}, kPage});
  site.server().setCannedResponse("/news/broken", {500, {}, "<p>oops</p>"});
  NewsView view;
  view.setUrl(site.newsUrl());
  // Without this the last check would prove nothing. setUrl() has finished the fetch when it
  // returns, so no wait is needed.
  ASSERT_TRUE(view.toPlainText().contains("The Lantern Fair returns!"));
  view.setUrl(QUrl(QString::fromStdString(site.base() + "/news/broken")));
  EXPECT_TRUE(view.toPlainText().contains("The Lantern Fair returns!"));
}

// A page that names local files as images or style sheets: the view reads none of them (a FIFO
// would hang the window, /dev/zero fill its memory), still shows the page's text, and a click on
// a link of another scheme opens nothing.
TEST(NewsView, LoadsNothingThePageNames) {
  // One trap for each way of naming a file, so a failure tells which of them was read. They are
  // built first because their paths go into the pages.
  FifoTrap image, sheet, background;
  const std::string pages[] = {
      "<p>Fair</p><img src=\"" + image.path() + "\">",
      "<p>Fair</p><img src=\"file://" + image.path() + "\" width=\"20\" height=\"20\">",
      "<html><head><link rel=\"stylesheet\" href=\"" + sheet.path() +
          "\"></head><body><p>Fair</p></body></html>",
      "<html><head><link rel=\"stylesheet\" href=\"/dev/zero\"></head><body><p>Fair</p>"
      "<img src=\"/dev/zero\"><img src=\"file:///dev/zero\"></body></html>",
      "<div style=\"background-image: url('" + background.path() + "')\"><p>Fair</p></div>",
      "<p>Fair <a href=\"file://" + image.path() +
          "\">local</a> <a href=\"steam://run/1\">game</a> "
          "<a href=\"javascript:alert(1)\">script</a></p>",
  };
  NewsSite site;
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    // The six pages are served as /news/0 to /news/5, and the loop below fetches them by the same
    // index.
    site.server().setCannedResponse("/news/" + std::to_string(i), {200, {}, pages[i]});
  }
  BrowserSpy browser;
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    SCOPED_TRACE(pages[i]);
    NewsView view;
    view.resize(285, 145);
    view.setUrl(QUrl(QString::fromStdString(site.base() + "/news/" + std::to_string(i))));
    view.show();
    view.grab();  // lays the page out and paints it, images and all
    EXPECT_TRUE(view.toPlainText().contains("Fair"));
    // Only the last page has links, with the file, steam and javascript schemes; for the others
    // this loop does nothing.
    for (const auto& anchor : anchorsOf(*view.document())) clickAnchor(view, anchor.href);
  }
  EXPECT_TRUE(browser.opened.empty());
  // A trap never clears its flag, so one check after the loop covers all the pages.
  EXPECT_FALSE(image.opened());
  EXPECT_FALSE(sheet.opened());
  EXPECT_FALSE(background.opened());
}

// The view has no address and no window here, so these are the properties its constructor sets.
// With no background fill and no frame, what lies behind the panel shows through.
TEST(NewsView, ReadOnlyTransparentAndFrameless) {
  NewsView view;
  EXPECT_TRUE(view.isReadOnly());
  EXPECT_FALSE(view.openLinks()) << "clicks are handled, never followed by the view";
  EXPECT_FALSE(view.openExternalLinks());
  EXPECT_EQ(view.textBackgroundColor(), QColor(Qt::transparent));
  EXPECT_FALSE(view.viewport()->autoFillBackground());
  EXPECT_EQ(view.frameShape(), QFrame::NoFrame);
}

}  // namespace
}  // namespace fzw::test
