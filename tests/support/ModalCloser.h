// Closes the window's modal message boxes from inside their own event loop, as a user pressing
// Ok would, and keeps what each one said.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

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

    std::function<void()> whileOpen_;
    QTimer timer_;
    bool busy_ = false;
};
