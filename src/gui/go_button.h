#pragma once

#include "gui/image_button.h"

namespace fzw {

// Submits the account: sends the (account, password, Remember Me) triple to the launcher thread and
// locks the login controls.
class GoButton : public ImageButton {
  Q_OBJECT

 public:
  explicit GoButton(LauncherPanel* owner);

  void Clicked() override;
};

}  // namespace fzw
