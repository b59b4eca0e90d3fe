#pragma once

#include "foundation/mathtypes.h"
#include "foundation/string.h"
#include "vantu_gui/autoui/attrui.h"

#include <QColor>
#include <QPoint>

class QGridLayout;
class QPushButton;

namespace qx::gui {

class ColorButton;

// Where the colour dialog was last closed, for the next one to open there.
extern QPoint s_dialogPos;

// The stored (linear) colour as shown: in the input space, the display space when none is
// chosen; a texture's border colour goes from the texture's space to the display space.
// Channels are limited to 0 to 1, a channel that is not a number to 0.
math::RgbaT<double> attrColorToUI(const math::RgbaT<double> &stored, bool borderColor,
                                  const String &inputSpace, const String &displaySpace,
                                  const String &textureSpace);

// The picked colour converted back for storage; false when it is invalid or no different
// from the stored one.
bool processColorChange(const QColor &picked, const math::RgbaT<double> &stored,
                        math::RgbaT<double> &toWrite, bool borderColor, const String &inputSpace,
                        const String &displaySpace, const String &textureSpace);

class RgbaUI : public AttrUI {
    Q_OBJECT
public:
    RgbaUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
           QWidget *parent);

    void update() override;
    String textureSpace() const;

public Q_SLOTS:
    void clicked();
    void colorDropped(QColor color);

private:
    String displaySpace() const;
    math::RgbaT<double> storedColour() const;
    QColor shownColour() const;
    bool writeIfChanged(const QColor &picked);
    void chooseInputSpace();

    QGridLayout *m_innerGrid = nullptr;
    ColorButton *m_colorButton = nullptr;
    bool m_borderColor = false;
    QPushButton *m_spaceButton = nullptr;
    String m_inputSpace{""};
    vantu_sdk::Input m_inputSpaceInput;
};

} // namespace qx::gui
