#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace qx::gui::test {

// Answers the next modal widget of type T, from the event loop that shows it: polls for the
// application's modal widget (or what find gives, such as the active popup) and hands it to
// answer once. Stops polling when it goes, so a
// box that never opens leaves nothing behind; answered() says whether one opened.
template <class T> class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(T &)> answer,
                         QWidget *(*find)() = &QApplication::activeModalWidget)
        : m_answer(std::move(answer))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, find] {
            T *modal = qobject_cast<T *>(find());
            if (!modal)
                return;
            m_timer.stop();
            m_answered = true;
            m_answer(*modal);
        });
        m_timer.start(5);
    }

    bool answered() const { return m_answered; }

private:
    std::function<void(T &)> m_answer;
    QTimer m_timer;
    bool m_answered = false;
};

} // namespace qx::gui::test
