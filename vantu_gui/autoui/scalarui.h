/*
 * Declares the slider row for a single Int, UInt or Real input. Its slots take the slider's
 * gesture, write to the input and pass the gesture on through signals of the same form.
 */
#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "vantu_gui/autoui/attrui.h"

namespace qx::gui {

class NumericSlider;

class ScalarUI : public AttrUI {
    Q_OBJECT
public:
    ScalarUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
             QWidget *parent);

    void update() override;
    void setAttrValueIfChanged(double value);

    // Decimals shown per attribute key.
    static ds::HashMap<String, uint64_t> s_dynamicPrecisionValues;

Q_SIGNALS:
    void aboutToChange(double value);
    void changing(double value);
    void changed(double value);

public Q_SLOTS:
    void sliderAboutToChange(double value);
    void sliderChanging(double value);
    void sliderChanged(double value);

private:
    // Starts true so that slider signals during construction write nothing.
    bool m_updating = true;
    NumericSlider *m_slider = nullptr;
    bool m_temperature = false;
    // When false, the input is written only at the end of a drag.
    bool m_realtime = true;
};

} // namespace qx::gui
