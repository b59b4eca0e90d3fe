#pragma once

#include "vantu_gui/windows/renderwindow.h"

namespace qx::gui {

// One window type per application mode. Nothing tells them apart: each behaves exactly like
// the main window, and a meta-object query names RenderWindow.

class FramelessRenderWindow : public RenderWindow {
public:
    explicit FramelessRenderWindow(const Args &args) : RenderWindow(args) {}
    ~FramelessRenderWindow() override = default;
};

class FramelessSceneWindow : public RenderWindow {
public:
    explicit FramelessSceneWindow(const Args &args) : RenderWindow(args) {}
    ~FramelessSceneWindow() override = default;
};

class FramelessNodeWindow : public RenderWindow {
public:
    explicit FramelessNodeWindow(const Args &args) : RenderWindow(args) {}
    ~FramelessNodeWindow() override = default;
};

class FramelessMaterialWindow : public RenderWindow {
public:
    explicit FramelessMaterialWindow(const Args &args) : RenderWindow(args) {}
    ~FramelessMaterialWindow() override = default;
};

} // namespace qx::gui
