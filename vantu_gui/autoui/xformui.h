#pragma once

#include "vantu_gui/autoui/attrui.h"

#include <QList>
#include <QMap>

class QGridLayout;
class QPushButton;

namespace qx::gui {

class DoubleSpin;
class DoubleValidator;
class NumericLineEdit;

// A matrix input shown either as position, rotation (degrees) and scale or as its elements.
// The shown components live in the input's meta values, so that what was typed (angles past
// 180 degrees, negative scales) is shown again as typed; the matrix is composed from them.
class XformUI : public AttrUI {
    Q_OBJECT
public:
    void update() override;
    void updateInternal(vantu_sdk::Input input) override;

    void showXformUI();
    void showMatUI();
    void applyChange();
    void exitUndoGroup();
    void getUndoRedoDesc(String &redoText, String &undoText);

    // Which representation the widget shows now: false components, true matrix elements.
    bool showsMatrix() const { return m_shownMode; }

public Q_SLOTS:
    void spinChanging(double value);
    void spinChanged(double value);
    void lineEditingFinished();

protected:
    // size is 3 or 4; mode is the representation shared by every widget of the class.
    XformUI(int size, bool &mode, INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx,
            SelectionManager *selMgr, QWidget *parent);
    ~XformUI() override;

    // Builds the controls; the subclass constructor calls it once.
    void construct();
    void showEvent(QShowEvent *event) override;

private:
    struct Value {
        double matrix[16];
        vantu_sdk::Pos3d position;
        vantu_sdk::Vec3d rotation;
        vantu_sdk::Vec3d scale;
    };

    bool hasPosition() const { return m_size == 4; }
    void readMatrix(double *out) const;
    void writeMatrix(const double *matrix);
    bool decomposeMatrix(const double *matrix, Value &into) const;
    void composeMatrix(Value &value) const;
    void readMeta(Value &into) const;
    // The components to show: the meta values while they compose the input's matrix, else the
    // matrix's decomposition; false (into unchanged) when the one chosen is singular.
    bool shownComponents(Value &into) const;
    void switchMode(bool matrix);
    bool enterUndoGroup();

    const int m_size;
    bool &m_mode;
    bool m_shownMode = false;
    QGridLayout *m_prsGrid = nullptr;
    QList<DoubleSpin *> m_positionSpins;
    QList<DoubleSpin *> m_rotationSpins;
    QList<DoubleSpin *> m_scaleSpins;
    QList<QWidget *> m_prsControls;
    QGridLayout *m_matrixGrid = nullptr;
    QList<NumericLineEdit *> m_fields;
    QList<QWidget *> m_matrixControls;
    QMap<QObject *, QString> m_prsNames;
    QMap<QObject *, QString> m_matrixNames;
    QPushButton *m_modeButton = nullptr;
    // One per field: a field's repair restores its own element.
    QList<DoubleValidator *> m_validators;
    vantu_sdk::Input m_positionMeta;
    vantu_sdk::Input m_rotationMeta;
    vantu_sdk::Input m_scaleMeta;
    Value m_current;
    Value m_previous;
    bool m_enteringGroup = false;
    bool m_exitingGroup = false;
    bool m_inGroup = false;
    bool m_updating = true;
};

// A Mat3 input: rotation and scale, or nine elements.
class Xform3UI : public XformUI {
    Q_OBJECT
public:
    Xform3UI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
             QWidget *parent);
};

// A Mat4 input: position, rotation and scale, or sixteen elements.
class Xform4UI : public XformUI {
    Q_OBJECT
public:
    Xform4UI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
             QWidget *parent);
};

} // namespace qx::gui
