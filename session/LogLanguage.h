// Support reads the log in English, whatever language the window speaks. The program's own
// catalogue is installed through this translator, which translates nothing while english()
// renders a text on that thread; every other time it answers from the catalogue it loaded.
#pragma once

#include <QString>
#include <QTranslator>

#include <functional>

class LogLanguage : public QTranslator
{
    Q_OBJECT

public:
    // A text that can be rendered again, in the window's language or in English.
    using Text = std::function<QString()>;

    using QTranslator::QTranslator;

    static QString english(const Text& text);

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
};
