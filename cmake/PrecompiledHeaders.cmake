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

# ccache caches units built with a precompiled header only when told that the header's macros
# and __TIME__ may be ignored; the targets below pass that on their own launcher, so every build
# folder configured with ccache gets it, whatever its shell sets.
set(vantu_pch_launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
if(vantu_pch_launcher)
    list(GET vantu_pch_launcher 0 vantu_first)
    get_filename_component(vantu_first "${vantu_first}" NAME)
    if(vantu_first STREQUAL "ccache")
        set(vantu_pch_launcher env CCACHE_SLOPPINESS=pch_defines,time_macros ${vantu_pch_launcher})
    endif()
endif()

# vantu_precompile_headers(target header...): the standard library list and the given headers.
function(vantu_precompile_headers target)
    if(VANTU_PCH)
        target_precompile_headers(${target} PRIVATE ${VANTU_PCH_STD} ${ARGN})
        if(vantu_pch_launcher)
            set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${vantu_pch_launcher}")
        endif()
    endif()
endfunction()
