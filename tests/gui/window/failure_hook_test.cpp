// A failure that escapes a handler on the main thread: reported on standard error, in the log
// and in crash.txt, then shown in the error box, after which the window closes.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <stdexcept>

#include "core/log.h"
#include "core/settings.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

// Drives an exception from a Qt handler through to its reports, once per throw site. The fixture
// collects log records in memory and removes any earlier crash.txt, then the test makes the site
// throw and runs the event loop until the window has closed. The site's own text is what ties the
// reports together: it must turn up in the captured standard error, in the trace of the log record
// and in crash.txt. The dialog answerer has to exist before the throw, because the box opens while
// the test is still waiting.
class ThrowingWidget : public QWidget {
 protected:
  void mousePressEvent(QMouseEvent*) override {
    throw std::runtime_error("press handler broke: widget");
  }
};

struct ThrowSite {
  const char* name;
  std::function<void(QWidget& thrower)> fail;  // makes a main-thread handler throw
  const char* what;
};

void PrintTo(const ThrowSite& c, std::ostream* out) {
  *out << c.name;
}

class FailureHook : public ::testing::TestWithParam<ThrowSite> {
 protected:
  // The sink captures this fixture, so TearDown has to put the previous one back before records_
  // is destroyed.
  void SetUp() override {
    previousSink_ = setLogSink([this](const LogRecord& record) { records_.push_back(record); },
                               LogLevel::Debug);
    std::filesystem::remove(settings().PatcherBaseDir / "crash.txt");
  }
  void TearDown() override { setLogSink(previousSink_, LogLevel::Warning); }

  std::vector<LogRecord> records_;
  LogSink previousSink_;
};

TEST_P(FailureHook, ReportsTheFailureThenShowsTheErrorAndCloses) {
  const ThrowSite& site = GetParam();
  LauncherWindow window;
  ThrowingWidget thrower;
  thrower.show();
  // Starts as true so that the check at the end fails if the answerer's callback never runs.
  bool closedWhileBoxOpen = true;
  DialogAnswerer answerer(DialogAnswerer::click(QMessageBox::Ok),
                          [&] { closedWhileBoxOpen = window.closed(); });

  testing::internal::CaptureStderr();
  site.fail(thrower);
  ASSERT_TRUE(waitUntil([&] { return window.closed(); }));
  const std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_NE(errors.find(site.what), std::string::npos) << errors;
  // The sink listens from Debug upwards, so one additional log line of any level on this path
  // fails the test.
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].level, LogLevel::Error);
  EXPECT_EQ(records_[0].name, "root");
  EXPECT_EQ(records_[0].message, "A crash has been encountered");
  EXPECT_NE(records_[0].trace.find(site.what), std::string::npos);
  EXPECT_NE(readFile(settings().PatcherBaseDir / "crash.txt").find(site.what), std::string::npos);

  ASSERT_TRUE(answerer.answered());
  EXPECT_FALSE(closedWhileBoxOpen) << "the window closes only after the box";
  EXPECT_EQ(answerer.seen().title, QString("Yipes!"));
  EXPECT_EQ(answerer.seen().text, QString("Encountered a fatal error. Details saved to crash.txt"));
}

// The timer fires from the event loop, so this throws during the later wait, after fail has
// returned.
void throwFromTimer(QWidget&) {
  QTimer::singleShot(0, [] { throw std::runtime_error("timer broke: tick"); });
}

void throwFromPress(QWidget& thrower) {
  QTest::mouseClick(&thrower, Qt::LeftButton);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, FailureHook,
    ::testing::Values(ThrowSite{"TimerCallback", throwFromTimer, "timer broke: tick"},
                      ThrowSite{"WidgetEvent", throwFromPress, "press handler broke: widget"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fzw::test
