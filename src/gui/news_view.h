#pragma once

#include <QTextBrowser>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <optional>
#include <string>

namespace fzw {

// The news panel: a read-only, frameless, transparent rich-text view that fetches one page itself
// when it is given its address. Clicked web links go to the system browser; the view never
// navigates.
class NewsView : public QTextBrowser {
  Q_OBJECT

 public:
  // A dead news server may hold up the window's start by this much at most.
  static constexpr std::chrono::seconds NEWS_FETCH_TIMEOUT{5};

  explicit NewsView(QWidget* parent = nullptr);

  // Fetches the page at `url` (blocking) and shows it with its site-relative news links and asset
  // references made absolute. When the page cannot be had (no connection, an error status, a
  // time-out, a body that is not UTF-8) the view keeps what it showed before.
  void setUrl(const QUrl& url);

  // The two rewrites of the page text, in order: `href="/news` and `url('/assets` get `siteBase`
  // inserted before the slash. Nothing else is touched.
  static std::string rewriteSiteReferences(std::string page, const std::string& siteBase);

 protected:
  // The page comes from a server: nothing it references is loaded, neither local files (a FIFO
  // would hang the window, /dev/zero fill its memory) nor anything else. Images are drawn as one
  // transparent pixel and style sheets as empty, so the text control never goes looking for the
  // resource itself.
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  static std::optional<std::string> fetchPage(const QUrl& url);
  void openClickedLink(const QUrl& link);
};

}  // namespace fzw
