/*
 * Shows a node's path in an editable row with a browse button, and keeps the row and the node in
 * step. Typed text and chosen files are written to the node, and the observer's inputChanged
 * signal brings the node's changes back through update(). For nodes of type "pbr" the label and
 * tool tip also report the textures that the path resolves to.
 */
#include "vantu_gui/controls/filebrowse.h"

#include "foundation/path.h"
#include "vantu_gui/controls/inputpath.h"
#include "vantu_gui/controls/pathrow.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/pbrtextureset.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qx::gui {

namespace {

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf(), int(text.length()));
}

String cs(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return String(utf8.constData(), uint64_t(utf8.size()));
}

bool isPbr(const vantu_sdk::Node &node)
{
    return node.isTypeOf(String("pbr"));
}

String composedPath(const vantu_sdk::Node &node)
{
    // asPath() is called through the handle, so a null node is answered with an empty path first.
    return node ? node->asPath() : String("");
}

} // namespace

void browseIntoNode(vantu_sdk::Node node, QWidget *parent)
{
    const fs::Path chosen = util::browseInputPath(node, parent);
    // A result that is not a file leaves the node's path untouched.
    if (!chosen.isFile())
        return;
    node.setPath(chosen.dir(), chosen.file(false),
                 chosen.extension().isEmpty() ? String("") : chosen.ext(true));
}

FileBrowse::FileBrowse(vantu_sdk::Node node, AppCtx *appCtx, QWidget *parent)
    : QWidget(parent), node(std::move(node)), appCtx(appCtx), observer(new NodeObserver())
{
    grid = new QGridLayout(this);
    grid->setMargin(0);
    grid->setSpacing(6);
    grid->setContentsMargins(0, 2, 2, 0);
    labelBox = new QGridLayout();
    labelBox->setMargin(0);
    labelBox->setSpacing(0);
    labelBox->setContentsMargins(0, 0, 0, 0);
    grid->addLayout(labelBox, 0, 0);
    label = new QLabel(this);
    labelBox->addWidget(label, 0, 0);

    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.925);
    label->setFont(font);
    label->setText(isPbr(this->node) ? QStringLiteral("Texture") : QStringLiteral("Path"));
    util::setUpAttrLabel(label);

    lineEdit = new QLineEdit(this);
    lineEdit->setAlignment(Qt::AlignRight);
    lineEdit->setObjectName(QStringLiteral("StringUI"));
    lineEdit->setMinimumWidth(30);
    lineEdit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(lineEdit, &QLineEdit::editingFinished, this, &FileBrowse::lineEditEditingFinished);

    browseButton = new QPushButton(this);
    browseButton->setFlat(true);
    browseButton->setToolTip(QStringLiteral("Browse"));
    browseButton->setCursor(Qt::PointingHandCursor);
    browseButton->setObjectName(QStringLiteral("FileBrowse"));
    // If the button took the focus, a click on it could make the line edit commit a half-typed
    // path before the browsing starts.
    browseButton->setFocusPolicy(Qt::NoFocus);
    connect(browseButton, &QPushButton::clicked, this,
            [this] { browseIntoNode(this->node, this); });

    // columnCount() is one past the last column in use, so the field goes into column 1, beside
    // the label, and the button into column 2.
    grid->addWidget(lineEdit, 0, grid->columnCount());
    grid->addWidget(browseButton, 0, grid->columnCount());

    if (this->node)
        this->node->subscribe(observer);
    connect(observer, &NodeObserver::inputChanged, this, [this] { update(); });
    update();
}

FileBrowse::~FileBrowse()
{
    util::releaseNode(node, observer);
}

void FileBrowse::update()
{
    const QString path = qs(composedPath(node));
    // The earlier value is put back at the end, so a nested call does not lift the guard while an
    // outer one is still running.
    const bool wasUpdating = updating;
    updating = true;
    // setText() moves the cursor to the end and drops the undo history, so a field that already
    // shows the path is left alone.
    if (lineEdit->text() != path)
        lineEdit->setText(path);
    if (isPbr(node)) {
        const vantu_sdk::PbrTextureSet set = vantu_sdk::PbrTextureSet::create();
        const uint64_t found = set.resolve(cs(path));
        // Three textures give "Texture [3]" in green, and a path that finds none gives "Texture
        // [0]" in red. An empty path goes back to the plain label, so that a cleared row does not
        // look like a failure.
        if (found > 0) {
            const String summary = set->summary();
            setToolTip(summary.isEmpty() ? QStringLiteral("No textures found.") : qs(summary));
            label->setText(QStringLiteral("Texture [%1]").arg(found));
            label->setStyleSheet(QStringLiteral("color: green"));
        } else {
            setToolTip(QStringLiteral("No textures found."));
            label->setText(path.isEmpty() ? QStringLiteral("Texture")
                                          : QStringLiteral("Texture [0]"));
            label->setStyleSheet(path.isEmpty() ? QStringLiteral("color: #aaffffff")
                                                : QStringLiteral("color: indianred"));
        }
    }
    updating = wasUpdating;
}

void FileBrowse::lineEditEditingFinished()
{
    if (updating)
        return;
    const QString text = lineEdit->text();
    // editingFinished also comes when the field merely loses focus; without this check, leaving an
    // unedited field would write the path again and emit textChanged.
    if (cs(text) == composedPath(node))
        return;
    node.setPath(cs(text));
    // Carries the text as typed, not the path read back from the node.
    Q_EMIT textChanged(text);
}

} // namespace qx::gui
