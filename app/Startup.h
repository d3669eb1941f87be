// What the entry function does before the window exists: the program's identity for the settings
// store, its widget style, and the German translators that the "language" setting asks for.
#pragma once

class QSettings;
class QTranslator;

class Startup
{
public:
    // The "language" value that switches the German translators on.
    static constexpr int German = 1;
    static constexpr int WindowWidth = 522;
    static constexpr int WindowHeight = 322;

    // Before the application object exists.
    static void setIdentity();
    static void setStyle();

    // The "language" value as an integer; absent, empty or not a number all give 0.
    static int language(const QSettings& settings);

    // For German: loads both catalogues and installs the application translator, then the
    // toolkit translator (asked first, being installed last). Otherwise nothing is loaded or
    // installed. Results of the loads are not examined: an empty translator changes no text.
    static void installTranslators(int language, QTranslator& application, QTranslator& toolkit);
};
