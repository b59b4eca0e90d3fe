# Precompiled headers for the targets whose units spend most of their parse time in the same
# third-party headers: the standard library, GoogleTest and Qt. Only headers that do not change
# while we work go in, so editing our own headers never rebuilds a precompiled header.
option(VANTU_PCH "Precompile the standard library, GoogleTest and Qt headers for the test and interface targets" ON)

set(VANTU_PCH_STD
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <numbers> <optional>
    <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(VANTU_PCH_QT
    <QAction> <QApplication> <QColor> <QGridLayout> <QLabel> <QLineEdit> <QMenu> <QPainter>
    <QPushButton> <QSettings> <QString> <QStringList> <QTimer> <QWidget>)

# vantu_precompile_headers(target header...): the standard library list and the given headers.
function(vantu_precompile_headers target)
    if(VANTU_PCH)
        target_precompile_headers(${target} PRIVATE ${VANTU_PCH_STD} ${ARGN})
    endif()
endfunction()
