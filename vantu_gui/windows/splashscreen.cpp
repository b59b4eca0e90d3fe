#include "vantu_gui/windows/splashscreen.h"

#include "engine/engine.h"
#include "foundation/time.h"
#include "vantu_gui/controls/messagebox.h"
#include "vantu_gui/startup.h"

#include <QByteArray>
#include <QColor>
#include <QDialog>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSvgRenderer>

namespace qx::gui {

namespace {

const int Width = 800;
const int Height = 463;

} // namespace

SplashScreen::SplashScreen(QWidget *parent) : QSplashScreen(QPixmap(), Qt::WindowFlags())
{
    // A parent keeps the window a splash screen, owned (and deleted) by that parent.
    if (parent)
        setParent(parent, windowFlags());

    QByteArray svg;
    QFile file(QStringLiteral(":/res/splashscreen.svg"));
    if (file.open(QIODevice::ReadOnly))
        svg = file.readAll();

    m_background = QImage(Width, Height, QImage::Format_ARGB32);
    m_background.fill(QColor(160, 128, 128, 170));
    {
        QSvgRenderer renderer(svg);
        QPainter painter(&m_background);
        renderer.render(&painter);
    }
    setPixmap(QPixmap::fromImage(m_background));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(0, 7, 12, 0);

    m_link = new QLabel(this);
    QFont linkFont = m_link->font();
    linkFont.setPointSizeF(linkFont.pointSizeF() * 0.85);
    m_link->setFont(linkFont);
    m_link->setText(QStringLiteral(
        "<a href=\"#\" style=\"color:rgb(160,160,160);\">3rd-Party License Info</a>"));
    m_link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                    Qt::LinksAccessibleByKeyboard);
    m_link->setContextMenuPolicy(Qt::NoContextMenu);
    m_link->setToolTip(
        QStringLiteral("View license information for third-party libraries used in Vantu."));
    layout->addWidget(m_link, 0, 0, Qt::AlignRight | Qt::AlignTop);
    connect(m_link, &QLabel::linkActivated, this, [this] { showNotices(); });

    m_closeTimer.setInterval(5000);
    m_closeTimer.setSingleShot(true);
    connect(&m_closeTimer, &QTimer::timeout, this, &QWidget::close);
    m_closeTimer.start();
}

SplashScreen::~SplashScreen() = default;

void SplashScreen::showNotices()
{
    String notices = vantu_sdk::Engine::thirdPartyLicenseInfo();
    if (notices.isEmpty())
        notices = String("Failed to retrieve embedded license text\n");

    // The splash goes away below: the notices belong to the main window when there is one.
    QWidget *owner = util::dialogParent(nullptr);
    QDialog dialog(owner == this ? nullptr : owner);
    auto *layout = new QGridLayout(&dialog);
    auto *text = new QPlainTextEdit(&dialog);
    text->setObjectName(QStringLiteral("BufferView"));
    text->setWordWrapMode(QTextOption::NoWrap);
    text->setPlainText(QString::fromLatin1(notices.buf(), int(notices.length())));
    layout->addWidget(text);
    dialog.resize(750, 400);
    dialog.setWindowTitle(QStringLiteral("Vantu 3rd-party License Info"));
    dialog.setWindowIcon(QIcon(QStringLiteral(":/res/vantu.ico")));

    close();
    dialog.exec();
}

void SplashScreen::drawContents(QPainter *painter)
{
    painter->drawPixmap(QRect(0, 0, width(), height()), pixmap());

    painter->setPen(QColor(160, 160, 160));
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 0.8);

    const int x = 15;
    int y = 25;
    font.setWeight(QFont::Bold);
    painter->setFont(font);
    painter->drawText(QPoint(x, y),
                      QStringLiteral("Vantu ") + QString::fromUtf8(versionText().buf()));

    font.setWeight(QFont::Normal);
    painter->setFont(font);
    const int step = QFontMetrics(font).height() + 2;
    y += step;
    painter->drawText(
        QPoint(x, y),
        QStringLiteral("Copyright %1 the Vantu authors.").arg(qulonglong(sys::Time::year())));
    y += step;
    painter->drawText(QPoint(x, y), QStringLiteral("Spectral, physically based rendering."));
}

} // namespace qx::gui
