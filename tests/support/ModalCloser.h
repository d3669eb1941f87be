// Closes the window's modal message boxes from inside their own event loop, as a user pressing
// Ok would, and keeps what each one said. A box that comes while no closer or other answerer
// (BoxesExpected) lives fails the test at once and is closed (UnexpectedBoxes, in the test main).
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QtTest>

#include <functional>

// While one lives, modal boxes are the test's to answer.
class BoxesExpected
{
public:
    BoxesExpected() { ++count(); }
    ~BoxesExpected() { --count(); }
    BoxesExpected(const BoxesExpected&) = delete;
    BoxesExpected& operator=(const BoxesExpected&) = delete;

    static bool any() { return count() > 0; }

private:
    static int& count()
    {
        static int n = 0;
        return n;
    }
};

// Fails the running test, naming the box, when a modal box comes that nothing expects, and
// closes it so the test goes on instead of waiting for CTest's time-out.
class UnexpectedBoxes
{
public:
    UnexpectedBoxes()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [] { poll(); });
        timer_.start();
    }

private:
    static void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || BoxesExpected::any())
            return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        const QString text = box != nullptr ? box->text() : modal->windowTitle();
        QTest::qFail(qPrintable(QStringLiteral("a modal box nobody expected: \"%1\"").arg(text)),
                     __FILE__, __LINE__);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer timer_;
};

class ModalCloser
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        int buttons;
    };

    // whileOpen runs once per box, inside its event loop, before Ok is pressed.
    explicit ModalCloser(std::function<void()> whileOpen = {}) : whileOpen_(std::move(whileOpen))
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    QVector<Box> boxes;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || busy_)
            return;
        busy_ = true;
        boxes.push_back({box->windowTitle(), box->text(), box->icon(),
                         static_cast<int>(box->standardButtons())});
        if (whileOpen_)
            whileOpen_();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
        busy_ = false;
    }

    BoxesExpected expected_;
    std::function<void()> whileOpen_;
    QTimer timer_;
    bool busy_ = false;
};
