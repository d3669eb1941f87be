// Start-up: the program's identity and style, and the "language" setting that decides whether
// the window comes up in German. The settings store is a temporary directory of the test's own.
#include "Startup.h"
#include "FormTexts.h"
#include "MainWindow.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace
{

// Every file under the store with a digest of its content: equal before and after a run means
// nothing was written.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(path,
                         QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

QString translated(const FormText& text, bool german)
{
    return QString::fromUtf8(german ? text.german : text.source);
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

    QTemporaryDir store;

private slots:
    void initTestCase()
    {
        QVERIFY(store.isValid());
        // The default-constructed settings object of start-up must land in the test's store on
        // every platform, so the test pins the format and both scopes' locations.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store.filePath("user"));
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, store.filePath("system"));
    }

    void identity()
    {
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Tarnwick"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Kelvane_update"));
        QVERIFY(QCoreApplication::organizationDomain().endsWith(QLatin1String(".example")));
        QCOMPARE(QCoreApplication::applicationVersion(), QString());
        QSettings settings;
        QVERIFY2(settings.fileName().startsWith(store.path()), qPrintable(settings.fileName()));
    }

    void style()
    {
        const bool havePlastique =
            QStyleFactory::keys().contains(QStringLiteral("Plastique"), Qt::CaseInsensitive);
        QCOMPARE(QApplication::style()->name().toLower(),
                 havePlastique ? QStringLiteral("plastique") : QStringLiteral("fusion"));
    }

    void language_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: no key
        QTest::addColumn<int>("language");
        QTest::newRow("absent") << QVariant() << 0;
        QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << 1;
        QTest::newRow("number 1") << QVariant(1) << 1;
        QTest::newRow("number 2") << QVariant(2) << 2;
        QTest::newRow("text abc") << QVariant(QStringLiteral("abc")) << 0;
        QTest::newRow("empty text") << QVariant(QString()) << 0;
        QTest::newRow("number 0") << QVariant(0) << 0;
    }
    void language()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, language);
        {
            QSettings writer;
            writer.clear();
            if (stored.isValid())
                writer.setValue(QStringLiteral("language"), stored);
            writer.sync();
            QCOMPARE(writer.status(), QSettings::NoError);
        }
        const auto before = snapshot(store.path());

        // Start-up's own sequence, from the settings object to the window.
        QTranslator application;
        QTranslator toolkit;
        bool german = false;
        {
            QSettings settings;
            const int value = Startup::language(settings);
            QCOMPARE(value, language);
            Startup::installTranslators(value, application, toolkit);
            german = value == Startup::German;
            QCOMPARE(application.isEmpty(), !german);
            QCOMPARE(toolkit.isEmpty(), !german);

            MainWindow window;
            for (const FormText& text : FormTexts) {
                QObject* object =
                    *text.objectName ? window.findChild<QObject*>(text.objectName) : &window;
                QCOMPARE(object->property(text.property).toString(), translated(text, german));
            }
            for (const FormText& text : CodeTexts)
                QCOMPARE(MainWindow::tr(text.source), translated(text, german));
            // The toolkit's own buttons follow the language too.
            QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                     german ? QStringLiteral("Abbrechen") : QStringLiteral("Cancel"));
        }
        QCOMPARE(snapshot(store.path()), before);
    }
};

int main(int argc, char* argv[])
{
    // As the entry function does: identity and style before the application object.
    Startup::setIdentity();
    Startup::setStyle();
    QApplication application(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "StartupTest.moc"
