#pragma once

#include "gui/image_button.h"

namespace fzw {

// Minimises the launcher window.
class MButton : public ImageButton {
  Q_OBJECT

 public:
  explicit MButton(LauncherPanel* owner);

  void Clicked() override;
};

}  // namespace fzw
