#pragma once

// Style sheets of the launcher window. The window is drawn over a dark background picture, so
// text is white and the boxes are near-black. The font is the one shipped with the window
// (ShippedFont).
namespace fzw {

inline constexpr const char* LAUNCHER_CSS =
    "QProgressBar { color: white; } "
    "QMainWindow { background: transparent; font-family: \"Liberation Sans\"; }";

inline constexpr const char* LINEEDIT_CSS =
    "QLineEdit { font-size: 13px; border: none; background-color: #181818; color: white; }";

inline constexpr const char* LABEL_CSS = "QLabel { color:white; font-size: 13px; }";

inline constexpr const char* CHECKBOX_CSS = "QCheckBox { color:white; font-size: 13px; }";

inline constexpr const char* NEWSVIEW_CSS =
    "QTextBrowser { background: transparent; border: 0; } "
    "QTextEdit { background: transparent; border: 0; }";

inline constexpr const char* COMBOBOX_CSS =
    "QComboBox { border: none; background-color: #181818; color: white; }";

// Every entry of the account box's drop-down list is 40 pixels high.
inline constexpr const char* COMBOBOX_LIST_CSS = "QListView::item{height: 40px}";

}  // namespace fzw
