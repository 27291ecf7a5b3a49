#pragma once

#include <QUrl>

namespace fzw {

// True for an absolute http or https address with a host. Addresses that come from a server (news
// links, the launcher download page) are handed to the system browser only when this holds, so a
// page cannot make the launcher open local files or start other programs through URL handlers.
bool isWebAddress(const QUrl& url);

// Opens `url` in the default web browser when it is a web address; returns whether it did.
bool openWebAddress(const QUrl& url);

}  // namespace fzw
