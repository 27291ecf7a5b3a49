#pragma once

#include <string>

// Numbers as the launcher writes them into texts, log lines, file names and requests: always with
// "." as the decimal mark and no grouping. The C library's formatting follows the locale the
// toolkit adopts from the desktop at start (a German desktop writes "1,2"), and a stream follows
// the global C++ locale; these follow neither.
namespace fzw {

// The shortest text that reads back as `value` ("1.5", "2").
std::string numberText(double value);
// `value` rounded to `decimals` places after the point ("1.2" for 1.25 with one place, as printf
// rounds).
std::string numberText(double value, int decimals);

}  // namespace fzw
