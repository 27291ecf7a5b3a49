#pragma once

#include "gui/image_button.h"

namespace fzw {

// Submits the account: the panel sends the (account, password, Remember Me) triple to the
// launcher thread and locks the login controls.
class GoButton : public ImageButton {
  Q_OBJECT

 public:
  explicit GoButton(LauncherPanel* owner);

  void Clicked() override;
  // While a login waits for the saved logins store, the button stays pressed down under a busy
  // pointer.
  void showBusy(bool busy);
  bool busy() const { return busy_; }

 private:
  bool busy_ = false;
};

}  // namespace fzw
