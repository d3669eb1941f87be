// The window's widget tree as the form builds it: names, classes, parents, order, geometry,
// properties and texts, checked on the form alone and on the update window.
#include "FormTexts.h"
#include "MainWindow.h" // and with it the form class

#include <QFont>
#include <QLayout>
#include <QMenuBar>
#include <QSizePolicy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <functional>
#include <memory>

namespace
{

// Checks widget windows against two tables, one of widgets with class, parent and geometry, the
// other of properties with expected values. The tests with a data function run twice, each time on
// a fresh window from a factory: once the form set up on a plain QMainWindow, once the real
// MainWindow, so both must satisfy the same expectations. Property values are turned into strings
// by describe() before they are compared. The two tests without a data function build their own
// window.
struct WidgetRow {
    const char* name;
    // The exact class as the meta-object names it; a subclass with its own Q_OBJECT would not
    // match.
    const char* className;
    const char* parent;
    // A null rectangle means that tree() does not check the geometry.
    QRect geometry;
};

// Creation order, which is also stacking and focus order among siblings.
const WidgetRow Tree[] = {
    {"centralwidget", "QWidget", "MainWindow", QRect()},
    {"groupBox", "QGroupBox", "centralwidget", QRect(10, 230, 171, 81)},
    {"SnEdit", "QLineEdit", "groupBox", QRect(70, 20, 91, 21)},
    {"label", "QLabel", "groupBox", QRect(10, 20, 51, 21)},
    {"VersionEdit", "QLineEdit", "groupBox", QRect(70, 50, 91, 21)},
    {"label_2", "QLabel", "groupBox", QRect(10, 50, 51, 21)},
    {"groupBox_3", "QGroupBox", "centralwidget", QRect(10, 90, 251, 131)},
    {"MidiInList", "QListWidget", "groupBox_3", QRect(10, 20, 231, 101)},
    {"groupBox_4", "QGroupBox", "centralwidget", QRect(270, 90, 241, 131)},
    {"MidiOutList", "QListWidget", "groupBox_4", QRect(10, 20, 221, 101)},
    {"ConnectButton", "QPushButton", "centralwidget", QRect(200, 240, 75, 23)},
    {"TryConText", "QLabel", "centralwidget", QRect(370, 240, 91, 21)},
    // Where the bar goes during a transfer: hints while connecting, when no bar is shown.
    {"HintText", "QLabel", "centralwidget", QRect(200, 268, 311, 44)},
    {"TransferButton", "QPushButton", "centralwidget", QRect(280, 240, 75, 23)},
    {"progressBar", "QProgressBar", "centralwidget", QRect(200, 280, 311, 23)},
    {"IconLabel", "QLabel", "centralwidget", QRect(110, 20, 311, 61)},
};

// A property in a form that compares across the types involved.
QString describe(const QVariant& value)
{
    // QVariant has no text for a size policy and would give an empty string, making different
    // policies look equal. Fixed in both directions begins "policy 0/0", Expanding by Fixed
    // "policy 7/0".
    if (value.metaType() == QMetaType::fromType<QSizePolicy>()) {
        const auto p = value.value<QSizePolicy>();
        return QStringLiteral("policy %1/%2 stretch %3/%4 hfw %5")
            .arg(p.horizontalPolicy())
            .arg(p.verticalPolicy())
            .arg(p.horizontalStretch())
            .arg(p.verticalStretch())
            .arg(p.hasHeightForWidth());
    }
    if (value.metaType() == QMetaType::fromType<QFont>()) {
        // Only the size may be the widget's own; everything else comes from its parent.
        const auto f = value.value<QFont>();
        // The resolve mask has a bit for each attribute set explicitly. Whatever remains once the
        // size bit is cleared was set beyond the size, so pointSize8() gives "font 8pt own size",
        // and a font that is also bold would end in "more".
        return QStringLiteral("font %1pt own %2")
            .arg(f.pointSize())
            .arg(f.resolveMask() & ~uint(QFont::SizeResolved) ? "more" : "size");
    }
    // The flags are written as one number: AlignLeft with AlignVCenter is 1 + 128 = 129.
    if (value.metaType() == QMetaType::fromType<Qt::Alignment>())
        return QStringLiteral("align %1").arg(int(value.value<Qt::Alignment>()));
    // Simple values use QVariant's own conversion: the number 24 becomes "24", a bool "true" or
    // "false".
    return value.toString();
}

QVariant fixedPolicy()
{
    return QVariant::fromValue(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
}

// Sets nothing but the size; any further attribute would change the description from "size" to
// "more" and fail the comparison.
QVariant pointSize8()
{
    QFont font;
    font.setPointSize(8);
    return font;
}

// AlignTrailing has the same value as AlignRight, so this comes to 2 + 128 = 130 in describe().
QVariant rightCentred()
{
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
}

struct PropertyRow {
    const char* name; // empty: the window itself
    const char* property;
    // A QVariant, so that one table can hold flags, numbers, texts, fonts and policies.
    QVariant expected;
};

// These are the values of a window straight from its factory, before anything has been clicked or
// connected to a device.
const PropertyRow Properties[] = {
    {"", "objectName", QStringLiteral("MainWindow")},
    {"", "size", QSize(522, 322)},
    {"", "sizePolicy", fixedPolicy()},
    {"centralwidget", "sizePolicy",
     QVariant::fromValue(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred))},
    {"SnEdit", "enabled", true},
    {"SnEdit", "sizePolicy", fixedPolicy()},
    {"SnEdit", "font", pointSize8()},
    {"SnEdit", "readOnly", true},
    // Shown for reading and copying: the mouse may select them, Tab passes them by.
    {"SnEdit", "focusPolicy", QVariant::fromValue(Qt::ClickFocus)},
    {"VersionEdit", "focusPolicy", QVariant::fromValue(Qt::ClickFocus)},
    {"SnEdit", "text", QString()},
    {"VersionEdit", "enabled", true},
    {"VersionEdit", "font", pointSize8()},
    {"VersionEdit", "readOnly", true},
    {"VersionEdit", "text", QString()},
    // Left at the line edit's own default.
    {"VersionEdit", "sizePolicy",
     QVariant::fromValue(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed))},
    {"label", "alignment", rightCentred()},
    {"label", "wordWrap", true},
    {"label_2", "alignment", rightCentred()},
    {"label_2", "wordWrap", true},
    {"TryConText", "alignment", QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter)},
    {"TryConText", "wordWrap", false},
    {"HintText", "wordWrap", true},
    {"IconLabel", "alignment", QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter)},
    {"MidiInList", "count", 0},
    {"MidiOutList", "count", 0},
    {"progressBar", "value", 24},
    {"progressBar", "minimum", 0},
    {"progressBar", "maximum", 100},
};

using WindowFactory = std::function<std::unique_ptr<QMainWindow>()>;

// The form without any code of MainWindow. A check that fails only for the update window therefore
// points to that class and not to the form.
std::unique_ptr<QMainWindow> formOnPlainWindow()
{
    // The form object itself is not needed afterwards: the widgets belong to the window.
    auto window = std::make_unique<QMainWindow>();
    Ui_MainWindow form;
    form.setupUi(window.get());
    return window;
}

std::unique_ptr<QMainWindow> updateWindow()
{
    return std::make_unique<MainWindow>();
}

// Looks through all descendants, not just direct children, and returns null if none has the name;
// properties() checks for that before it reads.
QObject* target(QMainWindow* window, const char* name)
{
    if (*name == '\0')
        return window;
    return window->findChild<QObject*>(QString::fromLatin1(name));
}

} // namespace

// Lets a factory be a column of test data. The macro specialises a Qt template and so has to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(WindowFactory)

class LayoutTest : public QObject
{
    Q_OBJECT

private:
    // Not a slot, so Qt Test does not take it for a test. The rows carry functions instead of
    // windows: each test builds its own and cannot see changes made by another.
    void addWindows()
    {
        QTest::addColumn<WindowFactory>("make");
        // The explicit WindowFactory is needed because the type streamed in must be the column's
        // type; the bare function name would arrive as a function pointer.
        QTest::newRow("form on a plain window") << WindowFactory(formOnPlainWindow);
        QTest::newRow("update window") << WindowFactory(updateWindow);
    }

private slots:
    void tree_data() { addWindows(); }
    void tree()
    {
        QFETCH(WindowFactory, make);
        const auto window = make();
        QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
        QHash<QString, QStringList> childOrder;
        for (const WidgetRow& row : Tree) {
            const QString name = QString::fromLatin1(row.name);
            auto* widget = window->findChild<QWidget*>(name);
            QVERIFY2(widget, row.name);
            // findChild stops at one match, so the count is what catches a second widget of the
            // same name.
            QCOMPARE(window->findChildren<QWidget*>(name).size(), 1);
            QCOMPARE(widget->metaObject()->className(), row.className);
            QVERIFY2(widget->parentWidget(), row.name);
            QCOMPARE(widget->parentWidget()->objectName(), QString::fromLatin1(row.parent));
            QCOMPARE(widget->windowType(), Qt::Widget);
            QVERIFY(!widget->isWindow());
            // Only centralwidget has no rectangle in the table: the main window's layout places
            // it, which onlyACentralWidget() checks.
            if (!row.geometry.isNull())
                QCOMPARE(widget->geometry(), row.geometry);
            // Collects the expected children of each parent in table order, for example SnEdit,
            // label, VersionEdit, label_2 for groupBox. Moving a row in the table changes this
            // expectation.
            childOrder[QString::fromLatin1(row.parent)] << name;
        }
        // Siblings in creation order, and no named widget beyond the form's.
        for (auto it = childOrder.cbegin(); it != childOrder.cend(); ++it) {
            // findChild searches below the window and never returns the window itself, so that
            // parent is handled apart.
            auto* parent = it.key() == QLatin1String("MainWindow")
                               ? window.get()
                               : window->findChild<QWidget*>(it.key());
            QStringList named;
            for (QObject* child : parent->children()) {
                // Layouts, unnamed helpers and widgets that Qt names with "qt_" are not part of
                // the form and are passed over.
                if (child->isWidgetType() && !child->objectName().isEmpty() &&
                    !child->objectName().startsWith(QLatin1String("qt_")))
                    named << child->objectName();
            }
            // Comparing whole lists catches a wrong order and an additional named widget alike.
            QCOMPARE(named, it.value());
        }
        // Having the right parent and name is not enough; the widget must also have been set as
        // the window's central widget.
        QCOMPARE(window->centralWidget(), window->findChild<QWidget*>("centralwidget"));
    }

    void properties_data() { addWindows(); }
    void properties()
    {
        QFETCH(WindowFactory, make);
        const auto window = make();
        for (const PropertyRow& row : Properties) {
            QObject* object = target(window.get(), row.name);
            QVERIFY2(object, row.name);
            const QVariant actual = object->property(row.property);
            // An unknown property name gives an invalid variant, so a misspelt row fails here
            // instead of comparing as an empty text.
            QVERIFY2(actual.isValid(), row.property);
            // Both sides go through describe(): a widget's font also carries what it inherits, and
            // would not equal the bare expected font.
            QCOMPARE(describe(actual), describe(row.expected));
        }
    }

    void sourceTexts_data() { addWindows(); }
    void sourceTexts()
    {
        QFETCH(WindowFactory, make);
        const auto window = make();
        // No translator is installed in this test, so the properties must show the source texts.
        // They are read as UTF-8 because of characters such as the ellipsis in "Connecting…".
        for (const FormText& text : FormTexts)
            QCOMPARE(target(window.get(), text.objectName)->property(text.property).toString(),
                     QString::fromUtf8(text.source));
    }

    void onlyACentralWidget_data() { addWindows(); }
    void onlyACentralWidget()
    {
        QFETCH(WindowFactory, make);
        const auto window = make();
        // Laid out as for showing; painting is not needed for geometry.
        window->layout()->activate();
        // menuWidget() only looks, whereas menuBar() would create a menu bar if there were none.
        // The searches by type below avoid the same effect of statusBar().
        QVERIFY(window->menuWidget() == nullptr);
        QVERIFY(window->findChildren<QMenuBar*>().isEmpty());
        QVERIFY(window->findChildren<QStatusBar*>().isEmpty());
        QVERIFY(window->findChildren<QToolBar*>().isEmpty());
        // With no bars to take space, the central widget fills the whole window of 522 by 322.
        QCOMPARE(window->centralWidget()->geometry(), QRect(0, 0, 522, 322));
    }

    // The form's connection by name must find nothing to connect: the buttons act only through
    // what the window's initialisation connects.
    void noConnectionsByName_data() { addWindows(); }
    // A slot called on_ConnectButton_clicked, for instance, would be connected by setupUi. The
    // update window passes only as long as its construction connects nothing to these clicks.
    void noConnectionsByName()
    {
        QFETCH(WindowFactory, make);
        const auto window = make();
        for (const char* name : {"ConnectButton", "TransferButton"}) {
            auto* button = window->findChild<QAbstractButton*>(name);
            // Disconnecting everything reports whether there was anything to disconnect.
            QVERIFY2(!QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr),
                     name);
        }
    }

    // setupUi names the window "MainWindow" only if it has no name yet; the widgets are created in
    // it either way.
    void existingNameIsKept()
    {
        QMainWindow window;
        window.setObjectName(QStringLiteral("Other"));
        Ui_MainWindow form;
        form.setupUi(&window);
        QCOMPARE(window.objectName(), QStringLiteral("Other"));
        QCOMPARE(form.centralwidget->parentWidget(), &window);
    }

    void lineEditsAreReadOnlyToTheUser()
    {
        MainWindow window;
        for (QLineEdit* edit : {window.SnEdit, window.VersionEdit}) {
            // Read-only stops the user's editing, not setText() from code.
            edit->setText(QStringLiteral("0A1-23456-78"));
            edit->setFocus();
            // With everything selected, an editable field would replace the whole text by "x", so
            // one key is enough to show the difference. The selection must survive as well, since
            // it is what the user copies.
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("x"));
            QTest::keyClick(edit, Qt::Key_Backspace);
            QCOMPARE(edit->text(), QStringLiteral("0A1-23456-78"));
            QCOMPARE(edit->selectedText(), QStringLiteral("0A1-23456-78"));
        }
    }
};

// Widgets need the QApplication that this main creates; the QCoreApplication of a guiless main
// would not do.
QTEST_MAIN(LayoutTest)
#include "LayoutTest.moc"
