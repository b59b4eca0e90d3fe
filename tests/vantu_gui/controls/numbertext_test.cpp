// Numbers as people type them: a decimal point or a decimal comma under any locale, in every
// number field, never a comma dropped so that the number comes out ten times too large.
#include "vantu_gui/controls/numbertext.h"

#include "vantu_gui/controls/doublespin.h"
#include "vantu_gui/controls/numericlineedit.h"
#include "vantu_gui/controls/numericslider.h"

#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace qx::gui {
namespace {

// The locales a person types in: the C locale (and whatever the run's environment sets, see
// the German run of these tests) and German, whose decimal mark is the comma.
const QLocale s_locales[] = {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)};

// Makes one locale the default (the locale the controls take as the user's) for a scope.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }
    DefaultLocale(const DefaultLocale &) = delete;
    DefaultLocale &operator=(const DefaultLocale &) = delete;

private:
    QLocale m_previous;
};

struct Typed {
    const char *text;
    // Empty: the text is refused.
    std::optional<double> value;
    // Typed key by key: a keystroke that would make the text unreadable is refused, so the
    // field holds the rest (empty: the same as value).
    std::optional<double> keyed = {};
};

const Typed s_typed[] = {
    {"1.5", 1.5},
    {"1,5", 1.5},
    {"-0,5", -0.5},
    {"2,25", 2.25},
    {"0.0007", 0.0007},
    {"3", 3.0},
    // A second comma, or a comma with a point, can only be grouping: never taken.
    {"1,2,3", {}, 1.23},
    {"1.234,5", {}, 1.2345},
    {"1,234.5", {}, 1.2345},
    {"abc", {}},
};

TEST(NumberText, ReadsADecimalPointOrCommaUnderEveryLocale)
{
    for (const QLocale &locale : s_locales) {
        const DefaultLocale scope(locale);
        for (const Typed &t : s_typed) {
            SCOPED_TRACE(locale.name().toStdString() + " " + t.text);
            double value = -99.0;
            const bool read = parseTypedNumber(QString::fromLatin1(t.text), value);
            ASSERT_EQ(read, t.value.has_value());
            if (read)
                EXPECT_DOUBLE_EQ(value, *t.value);
            else
                EXPECT_EQ(value, -99.0);
        }
    }
}

// Types the text key by key over what the field holds, as a person does, and commits it.
void typeKeys(QWidget *field, QLineEdit *edit, const char *text)
{
    edit->selectAll();
    QTest::keyClicks(field, QString::fromLatin1(text));
    QTest::keyClick(field, Qt::Key_Return);
}

TEST(NumberText, SlidersAndSpinBoxesTakeWhatIsTypedOrKeepTheirValue)
{
    for (const QLocale &locale : s_locales) {
        const DefaultLocale scope(locale);
        for (const Typed &t : s_typed) {
            SCOPED_TRACE(locale.name().toStdString() + " " + t.text);
            NumericSlider slider(nullptr);
            slider.resize(200, 20);
            slider.min = -10.0;
            slider.max = 10.0;
            slider.value = 0.25;
            slider.update();
            typeKeys(slider.lineEdit, slider.lineEdit, t.text);
            EXPECT_DOUBLE_EQ(slider.value, t.keyed.value_or(t.value.value_or(0.25)));

            DoubleSpin spin(nullptr);
            spin.setRange(-10.0, 10.0);
            spin.setDecimals(6);
            spin.setValue(0.25);
            typeKeys(&spin, spin.findChild<QLineEdit *>(), t.text);
            spin.interpretText();
            EXPECT_DOUBLE_EQ(spin.value(), t.keyed.value_or(t.value.value_or(0.25)));
        }
    }
}

} // namespace
} // namespace qx::gui
