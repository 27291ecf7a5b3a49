// Text from servers (the account server's banner, release notes) in the window's dialogs never
// makes the window read a local file or hand a link to the system: it is shown as plain text.
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <string>
#include <vector>

#include "core/texts.h"
#include "local_file_trap.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

// Clicks along the middle of every text line of each label, where a link would lie.
void clickAcrossLabels(QWidget& dialog) {
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->isVisible()) continue;
    const int line = label->fontMetrics().height();
    for (int y = line / 2; y < label->height(); y += line) {
      for (int x = 2; x < label->width(); x += 6) {
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(x, y));
      }
    }
  }
}

// Shows the dialog on screen (lays its text out and paints it), tries every link in it, then
// answers it.
DialogAnswerer::Answer exerciseThen(DialogAnswerer::Answer answer) {
  return [answer](QWidget* dialog) {
    dialog->grab();
    clickAcrossLabels(*dialog);
    dialog->grab();
    answer(dialog);
  };
}

struct ServerTextCase {
  const char* name;
  // The message, given the server text.
  LauncherMessage (*message)(const std::string& text);
  DialogAnswerer::Answer answer;
};

const ServerTextCase kCases[] = {
    {"ErrorBox",
     [](const std::string& text) { return LauncherMessage::with(LAUNCHER_ERROR, {text}); },
     DialogAnswerer::click(QMessageBox::Ok)},
    {"UpdateNotes",
     [](const std::string& text) {
       return LauncherMessage::with(LAUNCHER_VERSION_UPDATE, {std::string("9.9.9"), text,
                                                              std::string("file:///etc/passwd")});
     },
     DialogAnswerer::click(QMessageBox::Ok)},
    {"TwoStepPrompt",
     [](const std::string& text) { return LauncherMessage::with(LAUNCHER_REQUEST_TFA, {text}); },
     DialogAnswerer::reject()},
};

// Each kind of server text that names a local file.
std::vector<std::string> hostileTexts(const FifoTrap& image, const FifoTrap& sheet,
                                      const FifoTrap& link) {
  const std::string click(40, 'X');
  return {
      "<b>Refused</b><img src=\"" + image.path() + "\">",
      "<html><head><link rel=\"stylesheet\" href=\"" + sheet.path() +
          "\"></head><body>Refused</body></html>",
      "<p>Refused</p><img src=\"file://" + image.path() + "\">",
      "<p>Refused</p><img src=\"/dev/zero\"><link rel=\"stylesheet\" href=\"/dev/zero\">",
      "<a href=\"file://" + link.path() + "\">" + click +
          "</a><br><a href=\"file:///etc/passwd\">" + click + "</a><br><a href=\"steam://run/1\">" +
          click + "</a>",
  };
}

class ServerTextInDialogs : public ::testing::TestWithParam<ServerTextCase> {};

TEST_P(ServerTextInDialogs, IsShownAsPlainTextAndLoadsOrOpensNothing) {
  const ServerTextCase& c = GetParam();
  FifoTrap image, sheet, link;
  for (const std::string& text : hostileTexts(image, sheet, link)) {
    SCOPED_TRACE(text);
    BrowserSpy browser;
    LauncherWindow window;
    DialogAnswerer answerer(exerciseThen(c.answer));
    ASSERT_TRUE(window.deliver(c.message(text)));
    ASSERT_TRUE(answerer.answered());
    EXPECT_TRUE(answerer.seen().text.contains(QString::fromStdString(text)))
        << answerer.seen().text.toStdString();
    EXPECT_TRUE(browser.opened.empty()) << browser.opened.front().toString().toStdString();
  }
  EXPECT_FALSE(image.opened());
  EXPECT_FALSE(sheet.opened());
  EXPECT_FALSE(link.opened());
}

INSTANTIATE_TEST_SUITE_P(EverySurface, ServerTextInDialogs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every label of the window's dialogs is plain text, whatever its text looks like.
TEST(ServerTextInDialogs, LabelsArePlainText) {
  for (const ServerTextCase& c : kCases) {
    SCOPED_TRACE(c.name);
    LauncherWindow window;
    std::vector<Qt::TextFormat> formats;
    DialogAnswerer answerer([&](QWidget* dialog) {
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) formats.push_back(label->textFormat());
      }
      c.answer(dialog);
    });
    ASSERT_TRUE(window.deliver(c.message("<b>bold</b> or not")));
    ASSERT_FALSE(formats.empty());
    for (Qt::TextFormat format : formats) EXPECT_EQ(format, Qt::PlainText);
  }
}

}  // namespace
}  // namespace fzw::test
