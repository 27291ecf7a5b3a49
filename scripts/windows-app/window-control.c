/* Finds a control of a top-level window under Wine, for a test that then clicks it through X as
 * a player would: xdotool sees top-level windows only, and Wine draws a window's controls
 * inside it.
 *
 *   window-control.exe <window title> <control text>   prints the centre of the first shown,
 *                                                       enabled control with that text (its
 *                                                       line breaks read as spaces, since a
 *                                                       label may be wrapped to its width), in
 *                                                       screen coordinates; exit 1 when none
 *   window-control.exe <window title> --list           prints every control: class, shown,
 *                                                       enabled, text
 */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

struct Search {
  const wchar_t* text;
  int list;
  int found;
  RECT rect;
};

/* The text with each line break (CR, LF or CR LF) read as one space. */
static void unwrap(wchar_t* text) {
  wchar_t* out = text;
  for (const wchar_t* in = text; *in; ++in) {
    if (*in == L'\r' && in[1] == L'\n') continue;
    *out++ = (*in == L'\r' || *in == L'\n') ? L' ' : *in;
  }
  *out = 0;
}

static BOOL CALLBACK visit(HWND control, LPARAM context) {
  struct Search* search = (struct Search*)context;
  wchar_t text[512] = L"", kind[64] = L"";
  GetWindowTextW(control, text, 512);
  unwrap(text);
  GetClassNameW(control, kind, 64);
  const int shown = IsWindowVisible(control) ? 1 : 0;
  const int enabled = IsWindowEnabled(control) ? 1 : 0;
  if (search->list) {
    wprintf(L"%ls\t%d\t%d\t%ls\n", kind, shown, enabled, text);
    return TRUE;
  }
  if (shown && enabled && wcscmp(text, search->text) == 0) {
    GetWindowRect(control, &search->rect);
    search->found = 1;
    return FALSE;
  }
  return TRUE;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: window-control <window title> <control text>|--list\n");
    return 2;
  }
  HWND window = FindWindowW(NULL, argv[1]);
  if (!window) return 1;
  struct Search search = {argv[2], wcscmp(argv[2], L"--list") == 0, 0, {0, 0, 0, 0}};
  EnumChildWindows(window, visit, (LPARAM)&search);
  if (search.list) return 0;
  if (!search.found) return 1;
  wprintf(L"%ld %ld\n", (search.rect.left + search.rect.right) / 2,
          (search.rect.top + search.rect.bottom) / 2);
  return 0;
}
