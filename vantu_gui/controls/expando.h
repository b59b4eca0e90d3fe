#pragma once

#include <QBrush>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QPainterPath>
#include <QPushButton>
#include <QRect>

class QGridLayout;

namespace qx::gui {

// A form's section header that shows or hides the section below it; whether a title was
// left open or closed is remembered for the life of the process.
class Expando : public QPushButton {
    Q_OBJECT
public:
    Expando(QString title, QString nodeType, bool expandedByDefault, QGridLayout *parentLayout);

    void collapse();

    QString title;
    QString nodeType;
    bool isExpanded = true;
    // The form's grid, not owned.
    QGridLayout *parentLayout;
    QGridLayout *contentLayout;
    QWidget *content;
    // Placed by the form builder.
    QList<QWidget *> widgets;
    QBrush brush;
    QRect headerRect;
    QPainterPath headerPath;
    QIcon expandedIcon;
    QIcon collapsedIcon;

    // Section title to expanded, shared by every form; kept in memory only.
    static QMap<QString, bool> s_expanded;

public Q_SLOTS:
    void clicked();

Q_SIGNALS:
    void expanded();
    void collapsed();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qx::gui
