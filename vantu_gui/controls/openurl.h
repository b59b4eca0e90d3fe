#pragma once

#include <functional>

class QUrl;

namespace qx::gui::util {

// Hands an address to the desktop, replaceable so that tests start no browser.
using UrlOpener = std::function<bool(const QUrl &url)>;

// An empty opener restores the desktop's: xdg-open started directly, without a shell.
void setUrlOpener(UrlOpener opener);
// Opens url through the opener; false when it could not be handed over. An invalid or empty
// address opens nothing.
bool openUrl(const QUrl &url);

} // namespace qx::gui::util
