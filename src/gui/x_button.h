#pragma once

#include "gui/image_button.h"

namespace fzw {

// Closes the launcher window, which ends the program.
class XButton : public ImageButton {
  Q_OBJECT

 public:
  explicit XButton(LauncherPanel* owner);

  void Clicked() override;
};

}  // namespace fzw
