// The transform widgets: components kept in meta values, matrix fields, one undo step per
// gesture with texts naming the component, and the representation shared by a class.
#include "vantu_gui/autoui/xformui.h"

#include "attrwidgettest.h"
#include "darkstylescope.h"
#include "qtprint.h"
#include "vantu_gui/autoui/xformmath.h"
#include "vantu_gui/controls/doublespin.h"
#include "vantu_gui/controls/numericlineedit.h"
#include "vantu_gui/sceneobserver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace qx::gui {
namespace {

using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Mat3d;
using vantu_sdk::Mat4d;
using vantu_sdk::Node;
using vantu_sdk::Pos3d;
using vantu_sdk::Vec3d;

constexpr double degree = 0.017453292519943295;

class XformWidget : public test::AttrWidgetTest {
protected:
    void TearDown() override
    {
        // The representation is shared by every widget of a class for the run: leave it as
        // the next test expects it.
        Xform4UI reset(nullptr, Input(), &ctx, nullptr, &form);
        reset.showXformUI();
        Xform3UI reset3(nullptr, Input(), &ctx, nullptr, &form);
        reset3.showXformUI();
    }

    // The matrix input of a transform's first motion step.
    Input stepMatrix(const Node &xform)
    {
        Input steps = in(xform, "steps");
        return Input(Input(steps->input(uint64_t(0)))->input(String("xform")));
    }
    static QList<DoubleSpin *> spins(QWidget *widget) { return widget->findChildren<DoubleSpin *>(); }
    static QList<NumericLineEdit *> fields(QWidget *widget)
    {
        return widget->findChildren<NumericLineEdit *>();
    }
    static Mat4d mat4(const Input &input)
    {
        Mat4d m{};
        input->get(m, false, nullptr);
        return m;
    }
    static Vec3d metaVec3(const Input &input, const char *name)
    {
        Vec3d v{};
        Input(input.meta(String(""), AttrType::Null))[String(name)]->get(v, false, nullptr);
        return v;
    }
    static bool hasMeta(const Input &input, const char *name, AttrType type)
    {
        return Input(input.meta(String(""), AttrType::Null)).hasInput(String(name), type);
    }
    // One press-and-hold on a spin box arrow: intermediate values, then the release.
    static void hold(DoubleSpin *spin, std::initializer_list<double> values)
    {
        for (double value : values) {
            spin->setValue(value);
            Q_EMIT spin->changing(value);
        }
        Q_EMIT spin->changed(spin->value());
    }
    static void type(NumericLineEdit *field, const QString &text)
    {
        field->setText(text);
        Q_EMIT field->editingFinished();
    }
};

TEST_F(XformWidget, NewWidgetKeepsTheDecomposedMatrixInMetaValuesQuietly)
{
    Node xform = make("xform");
    Input matrix = stepMatrix(xform);
    matrix->setMat4(composeXform(Pos3d{1, 2, 3}, Vec3d{0, 30 * degree, 0}, Vec3d{2, 2, 2}));
    SceneObserver observer;
    scene->subscribe(&observer);
    QSignalSpy changes(&observer, &SceneObserver::inputChanged);
    const size_t steps = undoSteps();

    Xform4UI widget(nullptr, matrix, &ctx, nullptr, &form);
    scene->unsubscribe(&observer);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_TRUE(hasMeta(matrix, "pos", AttrType::Pos3));
    EXPECT_NEAR(metaVec3(matrix, "rot").y, 30 * degree, 1e-12);
    EXPECT_NEAR(metaVec3(matrix, "sca").x, 2, 1e-12);
    const QList<DoubleSpin *> s = spins(&widget);
    ASSERT_EQ(s.size(), 9);
    EXPECT_DOUBLE_EQ(s[2]->value(), 3);
    EXPECT_NEAR(s[4]->value(), 30, 1e-6);
    EXPECT_DOUBLE_EQ(s[8]->value(), 2);
    EXPECT_EQ(fields(&widget).size(), 16);
    EXPECT_FALSE(s[0]->isHidden());
    EXPECT_TRUE(fields(&widget)[0]->isHidden());
}

TEST_F(XformWidget, StoredComponentsAreShownAsTyped)
{
    Node dome = make("imageDome");
    Input matrix = in(dome, "xform");
    Xform3UI first(nullptr, matrix, &ctx, nullptr, &form);
    // Typing 360 keeps 360 on show and 2 pi in the meta value; the matrix is the one of 0.
    DoubleSpin *rotX = spins(&first)[0];
    rotX->setValue(360);
    Q_EMIT rotX->editingFinished();
    EXPECT_NEAR(metaVec3(matrix, "rot").x, 2 * M_PI, 1e-12);
    Mat3d m{};
    matrix->get(m, false, nullptr);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m.m[i], Mat3d::identity.m[i], 1e-12);
    first.update();
    EXPECT_DOUBLE_EQ(rotX->value(), 360);
    // A new widget over the same input shows the stored components, not a decomposition.
    Xform3UI second(nullptr, matrix, &ctx, nullptr, &form);
    EXPECT_DOUBLE_EQ(spins(&second)[0]->value(), 360);
    // Values too small to matter show as 0.
    matrix.meta(String(""), AttrType::Null)[String("rot")]->setVec3(Vec3d{-1e-13, 0, 0});
    second.update();
    EXPECT_FALSE(spins(&second)[0]->text().startsWith(QLatin1Char('-')));
}

TEST_F(XformWidget, HoldingAnArrowIsOneUndoStepNamingTheComponent)
{
    Node xform = make("xform");
    Input matrix = stepMatrix(xform);
    Xform4UI widget(nullptr, matrix, &ctx, nullptr, &form);
    DoubleSpin *rotY = spins(&widget)[4];
    const size_t steps = undoSteps();
    hold(rotY, {15, 30, 45});
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_NEAR(mat4(matrix).m[2], -std::sin(45 * degree), 1e-12);
    EXPECT_EQ(QString::fromUtf8(scene->undoList()[0].buf()), QStringLiteral("Matrix : Rot. Y = 0"));
    scene->undo(1);
    EXPECT_NEAR(mat4(matrix).m[2], 0.0, 1e-12);
    EXPECT_EQ(QString::fromUtf8(scene->redoList()[0].buf()), QStringLiteral("Matrix : Rot. Y = 45"));
    // Taking the step back also brings the shown components back.
    EXPECT_NEAR(metaVec3(matrix, "rot").y, 0.0, 1e-12);
    widget.update();
    EXPECT_NEAR(rotY->value(), 0.0, 1e-9);
}

TEST_F(XformWidget, MatrixFieldsWriteWhatChangedAndNeverASingularMatrix)
{
    Node xform = make("xform");
    Input matrix = stepMatrix(xform);
    Xform4UI widget(nullptr, matrix, &ctx, nullptr, &form);
    widget.showMatUI();
    const QList<NumericLineEdit *> f = fields(&widget);
    EXPECT_FALSE(f[0]->isHidden());
    EXPECT_TRUE(spins(&widget)[0]->isHidden());
    EXPECT_EQ(f[0]->text(), QStringLiteral("1"));

    const size_t steps = undoSteps();
    type(f[13], QStringLiteral("5"));
    EXPECT_DOUBLE_EQ(mat4(matrix).m[13], 5);
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(QString::fromUtf8(scene->undoList()[0].buf()), QStringLiteral("Matrix : M31 = 0"));
    Pos3d position{};
    Input(matrix.meta(String(""), AttrType::Null))[String("pos")]->get(position, false, nullptr);
    EXPECT_DOUBLE_EQ(position.y, 5);

    // The same value again changes nothing and leaves no step.
    type(f[13], QStringLiteral("5"));
    EXPECT_EQ(undoSteps(), steps + 1);
    // A zero diagonal element makes the matrix singular: nothing is written.
    type(f[5], QStringLiteral("0"));
    EXPECT_DOUBLE_EQ(mat4(matrix).m[5], 1);
    EXPECT_EQ(undoSteps(), steps + 1);
}

TEST_F(XformWidget, WidgetsOfAClassNeverShowBothRepresentations)
{
    Node xform = make("xform");
    in(xform, "steps")->appendElement();
    Input first = stepMatrix(xform);
    Input second(Input(in(xform, "steps")->input(uint64_t(1)))->input(String("xform")));
    Xform4UI a(nullptr, first, &ctx, nullptr, &form);
    Xform4UI b(nullptr, second, &ctx, nullptr, &form);
    const auto visible = [](const auto &controls) {
        int count = 0;
        for (QWidget *control : controls)
            count += control->isHidden() ? 0 : 1;
        return count;
    };
    a.findChild<QPushButton *>(QStringLiteral("TransformButton"))->toggle();
    EXPECT_TRUE(a.showsMatrix());
    // The other widget follows at its next refresh: matrix fields only, in the one cell they
    // share with the spin boxes, and its button says so.
    b.update();
    EXPECT_TRUE(b.showsMatrix());
    EXPECT_EQ(visible(fields(&b)), 16);
    EXPECT_EQ(visible(spins(&b)), 0);
    EXPECT_TRUE(b.findChild<QPushButton *>(QStringLiteral("TransformButton"))->isChecked());
    const QList<QLabel *> labels = b.findChildren<QLabel *>(QStringLiteral("AttrLabel"));
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel *label) { return label->text() == QLatin1String("Transform"); }));
    a.findChild<QPushButton *>(QStringLiteral("TransformButton"))->toggle();
    b.update();
    EXPECT_EQ(visible(fields(&b)), 0);
    EXPECT_EQ(visible(spins(&b)), 9);
}

TEST_F(XformWidget, ModeButtonStaysClearOfTheLabels)
{
    const test::DarkStyleScope dark;
    Xform4UI widget(nullptr, stepMatrix(make("xform")), &ctx, nullptr, &form);
    widget.resize(460, 90);
    form.resize(480, 100);
    form.show();
    QApplication::processEvents();
    auto *button = widget.findChild<QPushButton *>(QStringLiteral("TransformButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_LE(button->height(), 2 * widget.fontMetrics().height());
    int labels = 0;
    for (QLabel *label : widget.findChildren<QLabel *>(QStringLiteral("AttrLabel"))) {
        if (label->text().isEmpty() || label->isHidden())
            continue;
        ++labels;
        const int advance = label->fontMetrics().horizontalAdvance(label->text());
        const QRect text(label->geometry().right() - advance, label->geometry().top(), advance,
                         label->geometry().height());
        EXPECT_FALSE(button->geometry().intersects(text)) << label->text().toStdString();
    }
    EXPECT_EQ(labels, 3);
    form.hide();
}

// At the width of a docked Editor the spin boxes show their whole numbers
// ("115.0", not "115.("), in the application's style; wide, they keep their arrows.
TEST_F(XformWidget, SpinBoxesShowTheirWholeNumbersInANarrowRow)
{
    const test::DarkStyleScope dark;
    Input matrix = stepMatrix(make("xform"));
    Mat4d value = Mat4d::identity;
    value.m[12] = 115.0;
    value.m[13] = -20.5;
    value.m[14] = 0.125;
    ASSERT_TRUE(matrix->setMat4(value));
    Xform4UI widget(nullptr, matrix, &ctx, nullptr, &form);
    const QList<DoubleSpin *> all = spins(&widget);
    ASSERT_EQ(all.size(), 9);
    form.show();
    struct Case {
        int width;
        bool arrows;
    };
    // 300 is about the docked Editor's row at its narrowest.
    for (const Case c : {Case{300, false}, Case{640, true}}) {
        SCOPED_TRACE(c.width);
        widget.resize(c.width, 90);
        QApplication::processEvents();
        for (DoubleSpin *spin : all) {
            SCOPED_TRACE(spin->text().toStdString());
            const QLineEdit *edit = spin->findChild<QLineEdit *>();
            ASSERT_NE(edit, nullptr);
            EXPECT_GE(edit->width(), spin->fontMetrics().horizontalAdvance(spin->text()) + 4);
        }
        EXPECT_EQ(all[0]->buttonSymbols() == QAbstractSpinBox::UpDownArrows, c.arrows);
    }
    form.hide();
}

TEST_F(XformWidget, ConnectedMatrixShowsNoControlsInEitherMode)
{
    Node xform = make("xform");
    Node sun = make("sun");
    Node dome = make("imageDome");
    Input orientation = in(dome, "xform");
    ASSERT_TRUE(orientation.connect(vantu_sdk::Output(sun->output(String("outXform")))));
    Xform3UI widget(nullptr, orientation, &ctx, nullptr, &form);
    for (bool matrixMode : {true, false}) {
        SCOPED_TRACE(matrixMode);
        matrixMode ? widget.showMatUI() : widget.showXformUI();
        for (QWidget *control : spins(&widget))
            EXPECT_TRUE(control->isHidden());
        for (QWidget *control : fields(&widget))
            EXPECT_TRUE(control->isHidden());
    }
}

TEST_F(XformWidget, EmptyInputShowsIdentityAndWritesNothing)
{
    Xform4UI widget(nullptr, Input(), &ctx, nullptr, &form);
    EXPECT_DOUBLE_EQ(spins(&widget)[6]->value(), 1);
    const size_t steps = undoSteps();
    hold(spins(&widget)[0], {1, 2});
    EXPECT_EQ(undoSteps(), steps);
    const auto *validator = qobject_cast<const QDoubleValidator *>(fields(&widget)[0]->validator());
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->bottom(), -1000);
    EXPECT_EQ(validator->top(), 1000);
    // More decimals than are shown: a matrix holds smaller elements than its precision.
    QString small = QStringLiteral("0.0007");
    int position = 0;
    EXPECT_EQ(validator->validate(small, position), QValidator::Acceptable);
}

TEST_F(XformWidget, ComponentsFollowAMatrixChangedAnotherWay)
{
    Node xform = make("xform");
    Input matrix = stepMatrix(xform);
    Xform4UI widget(nullptr, matrix, &ctx, nullptr, &form);
    // Typed here: the meta values record the position (5, 2, 3).
    const double typed[] = {5, 2, 3};
    for (int axis = 0; axis < 3; ++axis) {
        spins(&widget)[axis]->setValue(typed[axis]);
        Q_EMIT spins(&widget)[axis]->editingFinished();
    }
    // Another way (an SDK write, a script, a file whose meta values disagree) moves, turns
    // and scales the object.
    matrix->setMat4(composeXform(Pos3d{7, 8, 9}, Vec3d{0, 0, 90 * degree}, Vec3d{2, 2, 2}));

    const double expected[] = {7, 8, 9, 0, 0, 90, 2, 2, 2};
    Xform4UI rebuilt(nullptr, matrix, &ctx, nullptr, &form);
    for (QWidget *shown : {static_cast<QWidget *>(&widget), static_cast<QWidget *>(&rebuilt)}) {
        SCOPED_TRACE(shown == &widget ? "refreshed" : "rebuilt");
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(spins(shown)[i]->value(), expected[i], 1e-6) << i;
    }

    // One component typed keeps the others as the matrix has them.
    DoubleSpin *scaleX = spins(&rebuilt)[6];
    scaleX->setValue(3);
    Q_EMIT scaleX->editingFinished();
    const Mat4d want = composeXform(Pos3d{7, 8, 9}, Vec3d{0, 0, 90 * degree}, Vec3d{3, 2, 2});
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(mat4(matrix).m[i], want.m[i], 1e-9) << i;
    // The record of what is shown agrees with the matrix again.
    EXPECT_NEAR(metaVec3(matrix, "rot").z, 90 * degree, 1e-9);
    EXPECT_NEAR(metaVec3(matrix, "sca").x, 3, 1e-12);
    widget.update();
    EXPECT_NEAR(spins(&widget)[6]->value(), 3, 1e-9);
    EXPECT_NEAR(spins(&widget)[0]->value(), 7, 1e-9);
}

TEST_F(XformWidget, MatrixFieldsTakeADecimalCommaAndSmallElements)
{
    Node xform = make("xform");
    Input matrix = stepMatrix(xform);
    Xform4UI widget(nullptr, matrix, &ctx, nullptr, &form);
    widget.showMatUI();
    const QList<NumericLineEdit *> f = fields(&widget);
    // Typed key by key and committed, as a person does.
    const auto typeKeys = [](NumericLineEdit *field, const char *text) {
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(text));
        QTest::keyClick(field, Qt::Key_Return);
    };
    const QLocale previous;
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        typeKeys(f[13], "1,5");
        typeKeys(f[12], "0.0007");
        typeKeys(f[14], "-0,25");
        EXPECT_DOUBLE_EQ(mat4(matrix).m[13], 1.5);
        EXPECT_DOUBLE_EQ(mat4(matrix).m[12], 0.0007);
        EXPECT_DOUBLE_EQ(mat4(matrix).m[14], -0.25);
        // Written back in the user's decimal mark.
        const QChar point = locale.decimalPoint();
        const QString shown = QLatin1Char('1') + point + QLatin1Char('5');
        EXPECT_EQ(f[13]->text(), shown);
        EXPECT_EQ(f[12]->text(), QLatin1Char('0') + point + QStringLiteral("0007"));
        // An emptied field gets its element back instead of a zero.
        f[13]->clear();
        QTest::keyClick(f[13], Qt::Key_Return);
        EXPECT_DOUBLE_EQ(mat4(matrix).m[13], 1.5);
        EXPECT_EQ(f[13]->text(), shown);
        matrix->setMat4(Mat4d::identity);
    }
    QLocale::setDefault(previous);
}

} // namespace
} // namespace qx::gui
