/*
 * Renders a text in its source language by letting the translator find nothing on this thread
 * while the text's function runs.
 */
#include "LogLanguage.h"

namespace
{
// Per thread: another thread's texts keep their language meanwhile.
thread_local bool inEnglish = false;
} // namespace

QString LogLanguage::english(const Text& text)
{
    // Restoring the earlier value, not false, keeps an outer english() call in English after a
    // nested one returns.
    const bool before = inEnglish;
    inEnglish = true;
    QString rendered = text();
    inEnglish = before;
    return rendered;
}

QString LogLanguage::translate(const char* context, const char* sourceText,
                               const char* disambiguation, int n) const
{
    // Qt takes a null string as "no translation found" and can fall back to the source text.
    if (inEnglish)
        return QString();
    return QTranslator::translate(context, sourceText, disambiguation, n);
}
