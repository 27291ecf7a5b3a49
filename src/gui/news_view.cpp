#include "gui/news_view.h"

#include <QImage>
#include <QTextDocument>

#include "core/settings.h"
#include "gui/launcher_styles.h"
#include "gui/utf8_text.h"
#include "gui/web_links.h"
#include "net/transport_error.h"
#include "net/url_fetch.h"

namespace fzw {

namespace {

void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
  std::size_t at = 0;
  while ((at = text.find(pattern, at)) != std::string::npos) {
    text.replace(at, pattern.size(), replacement);
    at += replacement.size();
  }
}

bool isSuccessStatus(long status) {
  return status >= 200 && status < 300;
}

}  // namespace

NewsView::NewsView(QWidget* parent) : QTextBrowser(parent) {
  setReadOnly(true);
  // The page comes from a server: its links are handed to the browser (web addresses only) and
  // the view itself never follows them.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &NewsView::openClickedLink);
  setTextBackgroundColor(Qt::transparent);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(NEWSVIEW_CSS);
  viewport()->setStyleSheet(NEWSVIEW_CSS);
  setFrameShape(QFrame::NoFrame);
  // The panel lies on a dark picture: text and links that the page leaves uncoloured are drawn
  // light, so they can be read. Colours the page sets itself still win.
  QPalette colours = palette();
  colours.setColor(QPalette::Text, QColor(0xf3, 0xe9, 0xd2));
  setPalette(colours);
  document()->setDefaultStyleSheet("a { color: #ffcf6e; }");
}

void NewsView::setUrl(const QUrl& url) {
  const std::optional<std::string> page = fetchPage(url);
  if (!page) return;
  setHtml(QString::fromStdString(rewriteSiteReferences(*page, settings().SiteBase)));
}

std::string NewsView::rewriteSiteReferences(std::string page, const std::string& siteBase) {
  replaceAll(page, "href=\"/news", "href=\"" + siteBase + "/news");
  replaceAll(page, "url('/assets", "url('" + siteBase + "/assets");
  return page;
}

std::optional<std::string> NewsView::fetchPage(const QUrl& url) {
  FetchOptions options;
  options.timeout = NEWS_FETCH_TIMEOUT;
  FetchResult reply;
  try {
    reply = fetchUrl(url.toString(QUrl::FullyEncoded).toStdString(), options);
  } catch (const TransportError&) {
    return std::nullopt;  // no news is not worth a message: the panel just stays empty
  }
  if (!isSuccessStatus(reply.status) || !isValidUtf8(reply.body)) return std::nullopt;
  return std::move(reply.body);
}

QVariant NewsView::loadResource(int type, const QUrl&) {
  // A null answer would let the document read the address as a local file, and a missing image
  // would make the image handler load the file by its name: every answer is a usable value.
  if (type == QTextDocument::ImageResource) {
    static const QImage transparentPixel = [] {
      QImage pixel(1, 1, QImage::Format_ARGB32);
      pixel.fill(Qt::transparent);
      return pixel;
    }();
    return transparentPixel;
  }
  return QString(QLatin1String(""));
}

void NewsView::openClickedLink(const QUrl& link) {
  openWebAddress(link);
}

}  // namespace fzw
