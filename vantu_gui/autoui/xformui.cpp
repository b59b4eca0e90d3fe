/*
 * Lets the user edit a 3 x 3 or 4 x 4 matrix input either as position, rotation and scale or
 * element by element. The scene's matrix is the authority; meta values beside it record the typed
 * components, because a decomposition cannot recover every typed angle. A refresh runs through
 * update(), which fills m_current and then the controls. An edit runs from a control's signal
 * through enterUndoGroup(), applyChange() and exitUndoGroup(). m_updating marks changes made by
 * the code itself, so that signals from filling the controls do not count as edits.
 */
#include "vantu_gui/autoui/xformui.h"

#include "vantu_gui/appctx.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/autoui/xformmath.h"
#include "vantu_gui/controls/doublespin.h"
#include "vantu_gui/controls/doublevalidator.h"
#include "vantu_gui/controls/numbertext.h"
#include "vantu_gui/controls/numericlineedit.h"

#include <QGridLayout>
#include <QPushButton>

#include <cmath>

namespace qx::gui {

using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Mat3d;
using vantu_sdk::Mat4d;
using vantu_sdk::Pos3d;
using vantu_sdk::Scene;
using vantu_sdk::Vec3d;

namespace {

// One representation for all widgets of a class, for the run of the program.
bool s_mode3 = false;
// Both flags are bound by reference to m_mode of their widgets: a toggle in one widget changes the
// value for its whole class, and the others follow at their next update(). False means components,
// true the matrix.
bool s_mode4 = false;

// The rotation spins hold degrees, while m_current, the meta values and xformmath use radians: 90
// in a spin is 1.570796 in m_current.
constexpr double toDegrees = 57.29577951308232;
constexpr double toRadians = 0.017453292519943295;

// Hides the noise of trigonometry and the sign of a negative zero: cos(90 degrees) comes out near
// 6e-17 and is shown as 0. For display only; m_current keeps the raw value.
double shown(double value)
{
    return std::fabs(value) < 1e-12 ? 0.0 : value;
}

// Decides whether an edit is worth writing. A spin rounds to 6 decimals, so it is at most
// 0.0000005 off the value it was given, which stays under the limit and is no change. For
// rotations the limit is in radians, about 0.00006 degrees.
bool differs(const Vec3d &a, const Vec3d &b)
{
    return std::fabs(a.x - b.x) > 1e-6 || std::fabs(a.y - b.y) > 1e-6 || std::fabs(a.z - b.z) > 1e-6;
}

bool differs(const Pos3d &a, const Pos3d &b)
{
    return differs(Vec3d{a.x, a.y, a.z}, Vec3d{b.x, b.y, b.z});
}

// A missing or unreadable input gives zeros, whatever a failed get left in value. For a scale this
// means a singular composition, so shownComponents() does not take such a record for a regular
// stored matrix.
Vec3d readVec3(const Input &input)
{
    Vec3d value{};
    if (!input || !input->get(value, false, nullptr))
        return Vec3d{};
    return value;
}

Pos3d readPos3(const Input &input)
{
    Pos3d value{};
    if (!input || !input->get(value, false, nullptr))
        return Pos3d{};
    return value;
}

// Within what a decomposition and a composition give back, relative to the element's size.
bool sameMatrix(const double *a, const double *b, int count)
{
    // The tolerance is absolute up to a magnitude of 1 and relative above it: 1000000 and
    // 1000000.5 count as the same, since up to about 1 is allowed there, while 1 and 1.5 do not.
    for (int i = 0; i < count; ++i)
        if (std::fabs(a[i] - b[i]) > 1e-6 * std::max({1.0, std::fabs(a[i]), std::fabs(b[i])}))
            return false;
    return true;
}

// The cast is unchecked. Callers first look the object up in m_matrixNames, whose keys are the
// matrix fields and nothing else.
double typedNumber(const QObject *field)
{
    double value = 0.0;
    parseTypedNumber(static_cast<const NumericLineEdit *>(field)->text(), value);
    return value;
}

// Gives a null Scene when there is no input or the input has no node, so callers need not test
// either before they build a DisableEvents.
Scene sceneOf(const Input &input)
{
    const vantu_sdk::Node node = input ? input.node() : vantu_sdk::Node();
    return node ? Scene(node->scene()) : Scene(nullptr);
}

} // namespace

// Only stores its arguments; the subclass must call construct() afterwards. The mode is kept as a
// reference, so the flag passed in has to outlive the widget, as the two statics do.
XformUI::XformUI(int size, bool &mode, INodeEditor *editor, Input input, AppCtx *ctx,
                 SelectionManager *selMgr, QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent), m_size(size), m_mode(mode)
{
}

XformUI::~XformUI() = default;

// Builds both sets of controls, sets up the meta values and fills everything once. m_updating
// stays set until the end, because setting ranges and values can make the spins emit signals that
// would otherwise open undo groups.
void XformUI::construct()
{
    m_updating = true;
    const int n = m_size;
    m_prsGrid = new QGridLayout();
    const int spinRows = hasPosition() ? 3 : 2;
    for (int row = 0; row < spinRows; ++row)
        for (int axis = 0; axis < 3; ++axis) {
            auto *spin = new DoubleSpin(this);
            (row == spinRows - 1 ? m_scaleSpins
             : row == spinRows - 2 ? m_rotationSpins
                                   : m_positionSpins)
                .append(spin);
        }
    m_matrixGrid = new QGridLayout();
    for (int i = 0; i < n * n; ++i)
        m_fields.append(new NumericLineEdit(this));
    m_modeButton = new QPushButton(this);

    for (double &element : m_current.matrix)
        element = 0.0;
    for (int i = 0; i < n; ++i)
        m_current.matrix[i * n + i] = 1.0;
    // These defaults survive when the stored matrix is singular: decomposeMatrix() then leaves the
    // components alone, and the widget starts with no offset, no rotation and scale 1.
    m_current.position = Pos3d{};
    m_current.rotation = Vec3d{};
    m_current.scale = Vec3d{1, 1, 1};

    readMatrix(m_current.matrix);
    decomposeMatrix(m_current.matrix, m_current);

    {
        // The meta values are the widget's own record of the matrix: never an edit of the
        // scene.
        const Scene::DisableEvents quiet(sceneOf(m_input));
        Input meta = m_input.meta(String(""), AttrType::Null);
        // Must be asked before the createInput calls below, after which the answer would be yes
        // for each. The flags later tell a record of typed values from one just filled by the
        // decomposition.
        const bool hadPosition = !hasPosition() || meta.hasInput(String("pos"), AttrType::Pos3);
        const bool hadRotation = meta.hasInput(String("rot"), AttrType::Vec3);
        const bool hadScale = meta.hasInput(String("sca"), AttrType::Vec3);
        if (!hadPosition)
            meta.createInput(String("pos"), AttrType::Pos3)->setPos3(m_current.position);
        if (!hadRotation)
            meta.createInput(String("rot"), AttrType::Vec3)->setVec3(m_current.rotation);
        if (!hadScale)
            meta.createInput(String("sca"), AttrType::Vec3)->setVec3(m_current.scale);
        if (meta) {
            if (hasPosition())
                m_positionMeta = meta[String("pos")];
            m_rotationMeta = meta[String("rot")];
            m_scaleMeta = meta[String("sca")];
        }
        // Only a complete record from earlier may replace the decomposed components, and
        // shownComponents() still checks it against the stored matrix.
        if (hadPosition && hadRotation && hadScale)
            shownComponents(m_current);
        m_previous = m_current;

        // The name maps do double duty: they supply the texts for undo and redo, and their keys
        // tell applyChange() which kind of control sent a signal.
        static const char *const axes[] = {"X", "Y", "Z"};
        for (int axis = 0; axis < 3; ++axis) {
            if (hasPosition())
                m_prsNames.insert(m_positionSpins[axis], QStringLiteral("Pos. ") + QLatin1String(axes[axis]));
            m_prsNames.insert(m_rotationSpins[axis], QStringLiteral("Rot. ") + QLatin1String(axes[axis]));
            m_prsNames.insert(m_scaleSpins[axis], QStringLiteral("Scale ") + QLatin1String(axes[axis]));
        }
        // Row first, then column: in a 4 x 4 matrix M30 is element 3 * 4 + 0 = 12, the X
        // translation.
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                m_matrixNames.insert(m_fields[r * n + c], QStringLiteral("M%1%2").arg(r).arg(c));

        m_mainGrid->addLayout(m_prsGrid, 0, 1);
        m_mainGrid->addLayout(m_matrixGrid, 0, 1);

        m_modeButton->setObjectName(QStringLiteral("TransformButton"));
        m_modeButton->setToolTip(hasPosition()
                                     ? QStringLiteral("Switch between PRS and matrix representation.")
                                     : QStringLiteral("Switch between rotation/scale and matrix representation."));
        m_modeButton->setCheckable(true);
        m_modeButton->setChecked(m_mode);
        m_modeButton->resize(m_modeButton->sizeHint());
        connect(m_modeButton, &QPushButton::toggled, this, [this](bool) {
            if (m_modeButton->isChecked())
                showMatUI();
            else
                showXformUI();
        });

        m_prsGrid->setContentsMargins(0, 0, 0, 0);
        m_prsGrid->setSpacing(2);
        const auto placeSpin = [this](DoubleSpin *spin, int row, int column, double range,
                                      double step) {
            m_prsGrid->addWidget(spin, row, column);
            // changing opens an undo group and leaves it open, so a run of intermediate values
            // becomes one undo step; changed or editingFinished closes it.
            connect(spin, SIGNAL(changing(double)), this, SLOT(spinChanging(double)));
            connect(spin, SIGNAL(changed(double)), this, SLOT(spinChanged(double)));
            connect(spin, SIGNAL(editingFinished()), this, SLOT(lineEditingFinished()));
            spin->setMinimumWidth(20);
            autoui::keepNumberVisible(spin);
            spin->setRange(-range, range);
            spin->setDecimals(6);
            spin->setSingleStep(step);
            m_prsControls.append(spin);
        };
        int row = 1;
        if (hasPosition()) {
            for (int axis = 0; axis < 3; ++axis)
                placeSpin(m_positionSpins[axis], row, axis + 1, 1e11, 0.1);
            ++row;
        }
        // The range of a million degrees allows about 2777 full turns either way. The meta value
        // keeps such an angle, where a decomposition would bring it back within half a turn.
        for (int axis = 0; axis < 3; ++axis)
            placeSpin(m_rotationSpins[axis], row, axis + 1, 1e6, 1.0);
        ++row;
        for (int axis = 0; axis < 3; ++axis)
            placeSpin(m_scaleSpins[axis], row, axis + 1, 1e11, 0.1);

        m_matrixGrid->setContentsMargins(0, 0, 0, 0);
        m_matrixGrid->setSpacing(2);
        // A hard limit of the input replaces the default on its own side only: with a minimum of 0
        // and no maximum the fields accept 0 to 1000. The limits apply to matrix elements, not to
        // the spins.
        double bottom = -1000.0, top = 1000.0;
        if (m_input) {
            double limit = 0.0;
            if (m_input->hardMin(limit))
                bottom = limit;
            if (m_input->hardMax(limit))
                top = limit;
        }
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                NumericLineEdit *field = m_fields[r * n + c];
                m_matrixGrid->addWidget(field, r + 1, c);
                connect(field, SIGNAL(editingFinished()), this, SLOT(lineEditingFinished()));
                // Any number of decimals: the precision is what the fields show, and a matrix
                // holds smaller elements than that (the default camera's do).
                auto *validator = new DoubleValidator(this);
                validator->setBottom(bottom);
                validator->setTop(top);
                m_validators.append(validator);
                field->setValidator(validator);
                field->setAlignment(Qt::AlignLeft);
                m_matrixControls.append(field);
            }

        finishLayout();
        if (m_mode)
            showMatUI();
        else
            showXformUI();
        m_updating = false;
    }
}

void XformUI::showEvent(QShowEvent *event)
{
    AttrUI::showEvent(event);
    // The button is in no layout, which would leave it at a new widget's default size,
    // covering the labels; it takes the size the style gives it.
    m_modeButton->ensurePolished();
    m_modeButton->resize(m_modeButton->sizeHint());
}

// Fills out with m_size * m_size elements, row by row, so out needs room for 9 or 16. Without a
// readable input it gives the identity, which keeps the later decomposition regular.
void XformUI::readMatrix(double *out) const
{
    const int n = m_size;
    bool read = false;
    if (n == 3) {
        Mat3d m{};
        read = m_input && m_input->get(m, false, nullptr);
        if (read)
            std::copy(m.m, m.m + 9, out);
    } else {
        Mat4d m{};
        read = m_input && m_input->get(m, false, nullptr);
        if (read)
            std::copy(m.m, m.m + 16, out);
    }
    if (!read) {
        std::fill(out, out + n * n, 0.0);
        for (int i = 0; i < n; ++i)
            out[i * n + i] = 1.0;
    }
}

void XformUI::writeMatrix(const double *matrix)
{
    if (m_size == 3) {
        Mat3d m;
        std::copy(matrix, matrix + 9, m.m);
        m_input->setMat3(m);
    } else {
        Mat4d m;
        std::copy(matrix, matrix + 16, m.m);
        m_input->setMat4(m);
    }
}

// False for a singular matrix, with into untouched. into.matrix is not written in either case, and
// a 3 x 3 matrix leaves into.position as it was, so callers must set those themselves.
bool XformUI::decomposeMatrix(const double *matrix, Value &into) const
{
    if (m_size == 3) {
        Mat3d m;
        std::copy(matrix, matrix + 9, m.m);
        return decompose(m, into.rotation, into.scale);
    }
    Mat4d m;
    std::copy(matrix, matrix + 16, m.m);
    return decompose(m, into.position, into.rotation, into.scale);
}

// Replaces value.matrix by what the components give. Needed after each change of a component,
// since nothing else keeps the two halves of a Value in step.
void XformUI::composeMatrix(Value &value) const
{
    if (m_size == 3) {
        const Mat3d m = composeXform(value.rotation, value.scale);
        std::copy(m.m, m.m + 9, value.matrix);
    } else {
        const Mat4d m = composeXform(value.position, value.rotation, value.scale);
        std::copy(m.m, m.m + 16, value.matrix);
    }
}

void XformUI::readMeta(Value &into) const
{
    // Without an input there are no meta values: the widget keeps showing the identity.
    if (!m_input)
        return;
    if (hasPosition())
        into.position = readPos3(m_positionMeta);
    into.rotation = readVec3(m_rotationMeta);
    into.scale = readVec3(m_scaleMeta);
}

// Chooses between the typed components and those of the stored matrix. A typed Y rotation of 120
// degrees decomposes as 60 with half a turn about X and Z; as long as the record composes to the
// stored matrix, the 120 is what is shown. On false, into is unchanged.
bool XformUI::shownComponents(Value &into) const
{
    Value meta = into;
    readMeta(meta);
    composeMatrix(meta);
    double stored[16];
    readMatrix(stored);
    // When the record matches, split serves only as a test for a singular matrix and is then
    // dropped: into takes meta, with the angles as typed.
    Value split = meta;
    if (!m_input || sameMatrix(meta.matrix, stored, m_size * m_size)) {
        // A singular composition (a zero scale typed) leaves the controls as they are.
        if (!decomposeMatrix(meta.matrix, split))
            return false;
        into = meta;
        return true;
    }
    // The matrix was changed another way (an SDK write, a file whose meta values disagree):
    // what the scene holds wins over the record of what was typed.
    std::copy(stored, stored + m_size * m_size, split.matrix);
    if (!decomposeMatrix(stored, split))
        return false;
    into = split;
    return true;
}

// Hides one set of controls and renames the rows, but does not show the other set; update() does
// that, as it knows whether the input UI is visible at all.
void XformUI::switchMode(bool matrix)
{
    // Both representations share one cell of the row: the one not chosen is always hidden,
    // also when another widget of the class changed the shared choice.
    m_shownMode = matrix;
    const QList<QWidget *> &hidden = matrix ? m_prsControls : m_matrixControls;
    for (QWidget *control : hidden)
        control->hide();
    if (m_modeButton->isChecked() != matrix) {
        // Without the blocker setChecked would emit toggled, whose handler calls showMatUI() or
        // showXformUI() and so comes back here.
        const QSignalBlocker block(m_modeButton);
        m_modeButton->setChecked(matrix);
    }
    if (matrix) {
        setLabel(0, QStringLiteral("Transform"));
        for (int row = 1; row < m_size; ++row)
            setLabel(row, QString());
    } else {
        // The components take one row less than the matrix: with a position the labels fill rows 0
        // to 2 and row 3 loses its label, without one they fill 0 and 1 and row 2 loses it.
        int row = 0;
        if (hasPosition())
            setLabel(row++, QStringLiteral("Position"));
        setLabel(row++, QStringLiteral("Rotation"));
        setLabel(row++, QStringLiteral("Scale"));
        removeLabel(row);
    }
}

// The old m_updating is put back rather than cleared, because construct() calls this with the flag
// already set and relies on it afterwards.
void XformUI::showXformUI()
{
    const bool was = m_updating;
    m_updating = true;
    m_mode = false;
    switchMode(false);
    update();
    m_updating = was;
}

void XformUI::showMatUI()
{
    const bool was = m_updating;
    m_updating = true;
    m_mode = true;
    switchMode(true);
    update();
    m_updating = was;
}

// Reads the scene again and fills both sets of controls, the hidden one too. When the matrix is
// singular it returns early, and spins and fields keep what they showed.
void XformUI::update()
{
    const bool was = m_updating;
    m_updating = true;
    // m_shownMode is what this widget last laid out, m_mode the choice shared by its class; they
    // differ after another widget was toggled.
    if (m_shownMode != m_mode)
        switchMode(m_mode);
    const bool visible = showInputUI();
    for (QWidget *control : m_mode ? m_matrixControls : m_prsControls)
        control->setVisible(visible);
    // Skipped inside an edit or a mode switch: m_previous must keep the values from before the
    // edit, which the undo text needs.
    if (!was)
        m_previous = m_current;
    if (!visible) {
        m_updating = was;
        return;
    }
    if (m_mode) {
        readMatrix(m_current.matrix);
        if (!decomposeMatrix(m_current.matrix, m_current)) {
            m_updating = was;
            return;
        }
    } else if (!shownComponents(m_current)) {
        m_updating = was;
        return;
    }
    if (hasPosition()) {
        m_positionSpins[0]->setValue(shown(m_current.position.x));
        m_positionSpins[1]->setValue(shown(m_current.position.y));
        m_positionSpins[2]->setValue(shown(m_current.position.z));
    }
    m_rotationSpins[0]->setValue(shown(m_current.rotation.x * toDegrees));
    m_rotationSpins[1]->setValue(shown(m_current.rotation.y * toDegrees));
    m_rotationSpins[2]->setValue(shown(m_current.rotation.z * toDegrees));
    m_scaleSpins[0]->setValue(shown(m_current.scale.x));
    m_scaleSpins[1]->setValue(shown(m_current.scale.y));
    m_scaleSpins[2]->setValue(shown(m_current.scale.z));
    // The text is a shortened form, while the validator receives the element at full precision.
    for (int i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->setText(formatShort(shown(m_current.matrix[i]), 6));
        m_validators[i]->value = m_current.matrix[i];
    }
    m_updating = was;
}

// Brings the record in line with the stored matrix when the widget's own input is the one named;
// other inputs are ignored. A singular matrix has no components, so the last record stays.
void XformUI::updateInternal(Input input)
{
    if (m_input ? !(input == m_input) : bool(input))
        return;
    double matrix[16];
    readMatrix(matrix);
    if (!decomposeMatrix(matrix, m_current))
        return;
    const Scene::DisableEvents quiet(sceneOf(m_input));
    if (hasPosition())
        m_positionMeta->setPos3(m_current.position);
    m_rotationMeta->setVec3(m_current.rotation);
    m_scaleMeta->setVec3(m_current.scale);
}

// True when the caller may apply an edit, also when a group is already open from an earlier
// changing signal. False while the code itself is updating or while a group is being opened or
// closed.
bool XformUI::enterUndoGroup()
{
    if (m_updating || m_enteringGroup || m_exitingGroup)
        return false;
    if (!m_inGroup) {
        // Guards against signals that arrive while pushUndoGroup() runs: they are turned away
        // instead of opening a second group.
        m_enteringGroup = true;
        pushUndoGroup();
        m_inGroup = true;
        m_enteringGroup = false;
    }
    return true;
}

void XformUI::spinChanging(double)
{
    if (enterUndoGroup())
        applyChange();
}

void XformUI::spinChanged(double)
{
    if (!enterUndoGroup())
        return;
    applyChange();
    exitUndoGroup();
}

// The only route for matrix fields. A spin gets here too when it merely loses focus; if it still
// agrees with the scene and the record, applyChange() writes nothing.
void XformUI::lineEditingFinished()
{
    if (!enterUndoGroup())
        return;
    applyChange();
    exitUndoGroup();
}

// Must be called directly from a slot, since sender() is what tells which control was edited. The
// three spins of the edited component are read together; the other components come from the scene.
void XformUI::applyChange()
{
    if (m_updating || m_enteringGroup || m_exitingGroup)
        return;
    m_updating = true;
    // Resets the flag on each of the many returns below. Clearing it is right here because the
    // test above has already left if it was set.
    struct Clear {
        bool &flag;
        ~Clear() { flag = false; }
    } clear{m_updating};

    QObject *from = sender();
    if (!from)
        return;
    if (m_prsNames.contains(from)) {
        auto *spin = static_cast<DoubleSpin *>(from);
        // The components the user did not touch stay as the matrix has them now, also when
        // it was changed another way since the last refresh.
        Value before = m_current;
        if (m_input && shownComponents(before)) {
            m_current.position = before.position;
            m_current.rotation = before.rotation;
            m_current.scale = before.scale;
        }
        bool changed = false;
        if (m_positionSpins.contains(spin)) {
            m_current.position = Pos3d{m_positionSpins[0]->value(), m_positionSpins[1]->value(),
                                       m_positionSpins[2]->value()};
            changed = differs(m_current.position, before.position);
        }
        if (m_rotationSpins.contains(spin)) {
            m_current.rotation = Vec3d{m_rotationSpins[0]->value() * toRadians,
                                       m_rotationSpins[1]->value() * toRadians,
                                       m_rotationSpins[2]->value() * toRadians};
            changed = differs(m_current.rotation, before.rotation);
        }
        if (m_scaleSpins.contains(spin)) {
            m_current.scale = Vec3d{m_scaleSpins[0]->value(), m_scaleSpins[1]->value(),
                                    m_scaleSpins[2]->value()};
            changed = differs(m_current.scale, before.scale);
        }
        // Without an input there is nothing to write.
        if (!m_input)
            return;
        const bool positionStale =
            hasPosition() && differs(m_current.position, readPos3(m_positionMeta));
        const bool rotationStale = differs(m_current.rotation, readVec3(m_rotationMeta));
        const bool scaleStale = differs(m_current.scale, readVec3(m_scaleMeta));
        if (!changed && !positionStale && !rotationStale && !scaleStale)
            return;
        composeMatrix(m_current);
        {
            // Every meta value that disagrees is written, so the record matches the matrix.
            const Scene::DisableEvents quiet(m_ctx ? m_ctx->scene() : Scene(nullptr));
            if (positionStale)
                m_positionMeta->setPos3(m_current.position);
            if (rotationStale)
                m_rotationMeta->setVec3(m_current.rotation);
            if (scaleStale)
                m_scaleMeta->setVec3(m_current.scale);
        }
        // If only the record was behind, the matrix already agrees and is not written. The record
        // goes first, so that a refresh during this write finds both in agreement and keeps the
        // typed angles.
        if (changed)
            writeMatrix(m_current.matrix);
        return;
    }
    if (!m_matrixNames.contains(from))
        return;
    const int index = m_fields.indexOf(static_cast<NumericLineEdit *>(from));
    // Only the edited element is taken from its text; the others keep their full precision instead
    // of the shortened form on display.
    m_current.matrix[index] = typedNumber(from);
    // A singular result is not written, but m_current.matrix keeps the typed element until a
    // refresh. From the identity, 0 in M00 gives determinant 0 and waits; with 1 in M01 and then
    // in M10 it becomes -1, and the whole matrix is written.
    Value split = m_current;
    if (!decomposeMatrix(m_current.matrix, split))
        return;
    m_current.position = split.position;
    m_current.rotation = split.rotation;
    m_current.scale = split.scale;
    if (hasPosition() && differs(readPos3(m_positionMeta), m_current.position))
        m_positionMeta->setPos3(m_current.position);
    if (differs(readVec3(m_rotationMeta), m_current.rotation))
        m_rotationMeta->setVec3(m_current.rotation);
    if (differs(readVec3(m_scaleMeta), m_current.scale))
        m_scaleMeta->setVec3(m_current.scale);
    double stored[16];
    readMatrix(stored);
    for (int i = 0; i < m_size * m_size; ++i)
        if (std::fabs(stored[i] - m_current.matrix[i]) > 1e-6) {
            writeMatrix(m_current.matrix);
            break;
        }
}

// Closes the group opened by enterUndoGroup(). The texts are made before m_previous is
// overwritten, since they quote the old value from it; after a drag from 1 to 5 undo names 1 and
// redo 5.
void XformUI::exitUndoGroup()
{
    if (!m_inGroup || m_exitingGroup)
        return;
    m_exitingGroup = true;
    String redoText(""), undoText("");
    getUndoRedoDesc(redoText, undoText);
    popUndoGroup(redoText, undoText);
    m_previous = m_current;
    m_inGroup = false;
    m_exitingGroup = false;
}

void XformUI::getUndoRedoDesc(String &redoText, String &undoText)
{
    QObject *from = sender();
    double now = 0.0, before = 0.0;
    QString name;
    if (from && m_prsNames.contains(from)) {
        auto *spin = static_cast<DoubleSpin *>(from);
        name = m_prsNames.value(from);
        now = spin->value();
        // indexOf gives -1 for the lists that do not hold the spin, so the maximum is its axis:
        // for the Y scale, max(-1, -1, 1) = 1.
        const int axis = std::max({int(m_positionSpins.indexOf(spin)), int(m_rotationSpins.indexOf(spin)),
                                   int(m_scaleSpins.indexOf(spin))});
        const auto pick = [axis](double x, double y, double z) { return axis == 0 ? x : axis == 1 ? y : z; };
        if (m_positionSpins.contains(spin))
            before = pick(m_previous.position.x, m_previous.position.y, m_previous.position.z);
        else if (m_rotationSpins.contains(spin))
            before = pick(m_previous.rotation.x, m_previous.rotation.y, m_previous.rotation.z) * toDegrees;
        else
            before = pick(m_previous.scale.x, m_previous.scale.y, m_previous.scale.z);
    } else if (from && m_matrixNames.contains(from)) {
        name = m_matrixNames.value(from);
        now = typedNumber(from);
        before = m_previous.matrix[m_fields.indexOf(static_cast<NumericLineEdit *>(from))];
    } else {
        redoText = String("");
        undoText = String("");
        return;
    }
    const String head = m_input.label(String("auto")) + String(" : ") + autoui::toSdk(name) + String(" = ");
    // As shown: a negative zero from a decomposition reads as 0.
    redoText = head + String(shown(now));
    undoText = head + String(shown(before));
}

Xform3UI::Xform3UI(INodeEditor *editor, Input input, AppCtx *ctx, SelectionManager *selMgr,
                   QWidget *parent)
    : XformUI(3, s_mode3, editor, std::move(input), ctx, selMgr, parent)
{
    // construct() depends on m_size and m_mode, which the base constructor has set by now. With
    // s_mode3 the 3 x 3 widgets switch together, apart from the 4 x 4 ones.
    construct();
}

Xform4UI::Xform4UI(INodeEditor *editor, Input input, AppCtx *ctx, SelectionManager *selMgr,
                   QWidget *parent)
    : XformUI(4, s_mode4, editor, std::move(input), ctx, selMgr, parent)
{
    construct();
}

} // namespace qx::gui
