#include "vantu_gui/controls/settings.h"

#include "foundation/os.h"
#include "foundation/string.h"

#include <QSettings>
#include <QString>

namespace qx::gui::util {

void renderWindowSettings(const std::function<void(QSettings &)> &access)
{
    // With no application name Qt keeps every value in one file named after the organisation.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("renderwindow"),
                       QString());
    access(settings);
}

bool devMode()
{
    static const bool enabled = os::getEnv(String("VANTU_DEV")) == String("1");
    return enabled;
}

} // namespace qx::gui::util
