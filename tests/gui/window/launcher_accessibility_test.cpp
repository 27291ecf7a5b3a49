// What a screen reader finds in the window: every control's name, role and state through the
// toolkit's accessibility interfaces, and the events that announce a change.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <variant>

#include "gui/go_button.h"
#include "gui/m_button.h"
#include "gui/news_view.h"
#include "gui/x_button.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

// Reads the launcher window through Qt's accessibility interfaces, the route an assistive tool
// takes, instead of through the widgets' own getters. Messages delivered to the window change the
// status line and the bar, and the tests then compare what the interfaces report. For
// announcements, RaisedEvents puts a recording function in place of the panel's static event sink
// and restores the old one when it goes out of scope. Its list is static and shared by all
// instances, so it is emptied on construction.
class Accessibility : public ::testing::Test {
 protected:
  // Clears the saved accounts before a test builds its window, so that logins left by an earlier
  // test do not affect the controls.
  void SetUp() override { emptySavedLogins(); }
};

// What one control must report. The field text only labels a failure through SCOPED_TRACE, since
// the same assertions run for the whole table.
struct Expected {
  const char* field;
  QObject* control;
  QAccessible::Role role;
  QString name;
};

TEST_F(Accessibility, EveryControlHasANameAndRole) {
  LauncherWindow window;
  LauncherPanel& p = window.panel();
  // Has to come before the table is checked: it gives the status label the text that serves as its
  // accessible name, and the bar the value 40 that is read further down.
  ASSERT_TRUE(window.deliver(LauncherMessage::with(
      LAUNCHER_PROGRESS, {std::int64_t{40}, std::string("Checking for updates...")})));
  EXPECT_EQ(p.ubox->accessibleName(), QString("Account name"));
  // The line edit inside the combo box is an accessible object of its own, so naming the combo box
  // alone would not be enough.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(p.ubox->lineEdit())->text(QAccessible::Name),
            QString("Account name"));
  const std::vector<Expected> controls = {
      {"ubox", p.ubox, QAccessible::ComboBox, "Account name"},
      {"pbox", p.pbox, QAccessible::EditableText, "Password"},
      {"rememberMe", p.rememberMe, QAccessible::CheckBox, "Remember Me"},
      {"goButton", p.goButton, QAccessible::Button, "Play"},
      {"xButton", p.xButton, QAccessible::Button, "Close"},
      {"mButton", p.mButton, QAccessible::Button, "Minimise"},
      {"news", p.news, QAccessible::StaticText, "News"},
      {"label", p.label, QAccessible::StaticText, "Checking for updates..."},
      {"progress", p.progress, QAccessible::ProgressBar, "Game update progress"},
  };
  for (const Expected& expected : controls) {
    SCOPED_TRACE(expected.field);
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(expected.control);
    ASSERT_NE(seen, nullptr);
    ASSERT_TRUE(seen->isValid());
    EXPECT_EQ(seen->role(), expected.role);
    EXPECT_EQ(seen->text(QAccessible::Name), expected.name);
    EXPECT_FALSE(seen->text(QAccessible::Description).isEmpty()) << "says what it is for";
    EXPECT_FALSE(seen->state().invisible);
  }

  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(p.progress);
  ASSERT_NE(bar->valueInterface(), nullptr);
  EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 40);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(p.pbox)->state().passwordEdit);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(p.news)->state().readOnly);
}

TEST_F(Accessibility, RememberMeAndGoButtonStates) {
  LauncherWindow window;
  LauncherPanel& p = window.panel();
  // The interface is fetched once and asked for its state again after the change, so the second
  // answer reflects the live widget.
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(p.rememberMe);
  EXPECT_TRUE(box->state().checkable);
  EXPECT_FALSE(box->state().checked);
  p.rememberMe->setChecked(true);
  EXPECT_TRUE(box->state().checked);

  QAccessibleInterface* go = QAccessible::queryAccessibleInterface(p.goButton);
  EXPECT_TRUE(go->state().focusable);
  EXPECT_FALSE(go->state().disabled);
  ASSERT_NE(go->actionInterface(), nullptr);
  EXPECT_TRUE(
      go->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  // A screen reader's press is a click: the triple goes out and the controls lock.
  go->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // Takes the reply of the first press, so the empty result at the end of the test proves that the
  // second press, made while the controls are locked, sent nothing.
  std::vector<WindowReply> sent = window.replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Credentials>(sent[0]));
  EXPECT_TRUE(go->state().disabled) << "the locked go button reads as unavailable";
  go->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(window.replies().empty());
}

// Every accessibility event the panel raises while a test runs, with the name the status line
// had as it was raised. The toolkit passes events on only while an assistive tool listens, and
// none does on the offscreen platform, so the panel's sink is replaced.
class RaisedEvents {
 public:
  struct Raised {
    QObject* object;
    QAccessible::Event type;
    QString name;
  };

  RaisedEvents() : previous_(LauncherPanel::accessibilityEventSink) {
    all().clear();
    LauncherPanel::accessibilityEventSink = &RaisedEvents::record;
  }
  ~RaisedEvents() { LauncherPanel::accessibilityEventSink = previous_; }

  // The sink is a static function with no instance to write into, so the list lives in a
  // function-local static that it can reach.
  static std::vector<Raised>& all() {
    static std::vector<Raised> raised;
    return raised;
  }

 private:
  static void record(QAccessibleEvent* event) {
    QAccessibleInterface* from = event->accessibleInterface();
    // The name is read here, while the event is being raised. Read after the test, all entries
    // would show the label's final text. An event without an interface is recorded with an empty
    // name.
    all().push_back({event->object(), event->type(), from ? from->text(QAccessible::Name) : ""});
    // Hands the event on to the toolkit, so recording does not swallow it.
    QAccessible::updateAccessibility(event);
  }

  LauncherPanel::AccessibilityEventSink previous_;
};

TEST_F(Accessibility, EveryStatusChangeIsAnnounced) {
  LauncherWindow window;
  LauncherPanel& p = window.panel();
  // Created after the window, so events raised while the panel is being built are not in the list.
  RaisedEvents raised;
  ASSERT_TRUE(window.deliver(LauncherMessage::with(LAUNCHER_STATUS, {std::string("Authing...")})));
  ASSERT_TRUE(window.deliver(LauncherMessage::with(
      LAUNCHER_PROGRESS, {std::int64_t{55}, std::string("Downloading game files... 4 of 10")})));
  ASSERT_TRUE(window.deliver(LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS)));

  std::vector<QString> announced;
  for (const auto& event : RaisedEvents::all()) {
    EXPECT_EQ(event.object, p.label);
    EXPECT_EQ(event.type, QAccessible::NameChanged);
    announced.push_back(event.name);
  }
  // Three messages give exactly three events, all from the label. The progress message changes the
  // bar as well but must not add an event for it, and enabling the controls announces the cleared
  // status as an empty name.
  EXPECT_EQ(announced,
            (std::vector<QString>{"Authing...", "Downloading game files... 4 of 10", ""}));
  // Enabling the controls clears the text but leaves the bar's value at 55.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(p.progress)->valueInterface()->currentValue(),
            QVariant(55));
}

}  // namespace
}  // namespace fzw::test
